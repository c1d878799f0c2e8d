#pragma once

// The existing-file sheet: one row per existing target with both sides described and a
// picker (drawn rows, see ConflictRows.hpp), the for-all buttons, the summary, Cancel
// (Escape) and Transfer (Return). Window modal. However it goes away, it answers its prompt;
// only Transfer answers with choices.

#include <QDialog>
#include <QList>

#include <memory>

#include "Panes/ConflictSheetModel.hpp"

class QComboBox;
class QLabel;
class QPushButton;

namespace pemo {

class ConflictRowList;
class ConflictRowModel;
class SessionModel;

class ConflictSheet : public QDialog {
    Q_OBJECT

public:
    ConflictSheet(std::shared_ptr<ConflictPrompt> prompt, QWidget* window);
    ~ConflictSheet() override;

    // Shows the sheet over window whenever the session holds a question (a newer question
    // replaces the one shown), and clears the session's question when the sheet goes.
    static void follow(const std::shared_ptr<SessionModel>& session, QWidget* window);

    const ConflictSheetModel& model() const { return m_model; }
    // The rows, drawn; the current one holds the only real picker.
    ConflictRowList* rows() const { return m_rows; }
    QComboBox* picker() const;
    // Replace, Skip, Keep both, Replace newer only.
    const QList<QPushButton*>& forAllButtons() const { return m_forAll; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* transferButton() const { return m_transfer; }
    QLabel* summaryLabel() const { return m_summary; }

    void reject() override;

private:
    void showSummary();

    ConflictSheetModel m_model;
    ConflictRowModel* m_rowModel = nullptr;
    ConflictRowList* m_rows = nullptr;
    QList<QPushButton*> m_forAll;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_transfer = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace pemo
