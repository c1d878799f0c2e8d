#pragma once

// The AI access tab: the master switch, the grant rows of every bookmark, the registration
// snippets and the log. It draws the model of PemoApp and forwards every change to it.

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

#include "Settings/McpSettingsModel.hpp"
#include "State/AppState.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pemo {

class GrantRows;

class McpSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit McpSettingsPage(std::shared_ptr<AppState> app, QWidget* parent = nullptr);
    ~McpSettingsPage() override;

    const std::shared_ptr<McpSettingsModel>& model() const { return m_model; }
    GrantRows* rowsOf(const QUuid& bookmarkID) const { return m_rows.value(bookmarkID); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showBookmarks();
    void showModel();
    void showLog();
    void reload();

    std::shared_ptr<AppState> m_app;
    std::shared_ptr<McpSettingsModel> m_model;

    QCheckBox* m_enabled = nullptr;
    QLabel* m_error = nullptr;
    QGroupBox* m_shared = nullptr;
    QVBoxLayout* m_sharedRows = nullptr;
    QHash<QUuid, GrantRows*> m_rows;
    std::optional<QList<Bookmark>> m_shownBookmarks; // the rows are of these
    QVBoxLayout* m_logRows = nullptr;
    QPushButton* m_clearLog = nullptr;
};

// The rows of one bookmark's grant.
class GrantRows : public QWidget {
    Q_OBJECT

public:
    GrantRows(const Bookmark& bookmark, std::shared_ptr<McpSettingsModel> model, QWidget* parent = nullptr);
    ~GrantRows() override;

    void showGrant(const McpGrant& grant);

private:
    // Hands the server folder over when it changed (Return, focus loss, the field going away).
    void commitServerFolder();

    Bookmark m_bookmark;
    std::shared_ptr<McpSettingsModel> m_model;
    QComboBox* m_access = nullptr;
    QWidget* m_details = nullptr;
    QLineEdit* m_serverFolder = nullptr;
    QVBoxLayout* m_folders = nullptr;
    QCheckBox* m_allowHidden = nullptr;
};

} // namespace pemo
