#pragma once

// The synchronisation sheet of a main window: the window's two folders, the direction and
// its switches, the exclusions, the watch, and the preview with one row per planned change;
// Cancel (Escape) closes it, Synchronize (Return) runs the preview. Window modal; the
// controller holds every rule and the sheet only draws it and forwards what is chosen.
// Behind its deletion question nothing of the sheet can be used, and a sheet that goes
// ends that question as Cancel.

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QWidget;

namespace pemo {

class ElidedLabel;
class SessionModel;
class ConflictPickers;
class SyncPreviewModel;
class SyncSheetController;

class SyncSheet final : public QDialog {
    Q_OBJECT

public:
    SyncSheet(std::shared_ptr<SessionModel> session, QWidget* window);
    ~SyncSheet() override;

    SyncSheetController& controller() const { return *m_controller; }
    QComboBox* directionPicker() const { return m_direction; }
    QCheckBox* orphansSwitch() const { return m_orphans; }
    QCheckBox* hiddenSwitch() const { return m_hidden; }
    QLineEdit* excludesField() const { return m_excludes; }
    QPushButton* compareButton() const { return m_compare; }
    QCheckBox* watchSwitch() const { return m_watch; }
    QSpinBox* intervalStepper() const { return m_interval; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* blockedLabel() const { return m_blocked; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* synchronizeButton() const { return m_synchronize; }
    // The page the content area shows: progress, not compared, rows, or in sync.
    QWidget* currentPage() const;
    QWidget* progressPage() const { return m_progressPage; }
    QWidget* notComparedPage() const { return m_notComparedPage; }
    QWidget* rowsPage() const { return m_rowsPage; }
    QWidget* inSyncPage() const { return m_inSyncPage; }
    // The preview's lines, and the pickers of a conflict's line (null for any other).
    QListView* rowList() const { return m_list; }
    ConflictPickers* pickersAt(int row) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildRows();
    void refresh();

    std::shared_ptr<SyncSheetController> m_controller;
    std::shared_ptr<SessionModel> m_session;
    bool m_opened = false;

    QWidget* m_body = nullptr;

    ElidedLabel* m_localPath = nullptr;
    ElidedLabel* m_remotePath = nullptr;
    QComboBox* m_direction = nullptr;
    QCheckBox* m_orphans = nullptr;
    QCheckBox* m_hidden = nullptr;
    QLineEdit* m_excludes = nullptr;
    QPushButton* m_compare = nullptr;
    QCheckBox* m_watch = nullptr;
    QSpinBox* m_interval = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_progressPage = nullptr;
    QWidget* m_notComparedPage = nullptr;
    QWidget* m_rowsPage = nullptr;
    QWidget* m_inSyncPage = nullptr;
    QListView* m_list = nullptr;
    SyncPreviewModel* m_model = nullptr;
    QWidget* m_blockedRow = nullptr;
    QLabel* m_blockedSymbol = nullptr;
    QLabel* m_blocked = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_synchronize = nullptr;
};

} // namespace pemo
