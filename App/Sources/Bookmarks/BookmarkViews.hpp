#pragma once

// The bookmark editor and quick connect as window-modal dialogs. They draw their PemoApp
// models and forward every edit to them; the window that opens one (with open()) learns the
// outcome from its signals and wires a connect request to its session.

#include <QDialog>

#include <array>
#include <memory>
#include <optional>

#include "Bookmarks/BookmarkEditorModel.hpp"
#include "Bookmarks/QuickConnect.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace pemo {

class AppState;

class BookmarkEditorDialog : public QDialog {
    Q_OBJECT

public:
    // A stored bookmark or an unsaved one (an ad-hoc one, or none for a new one).
    BookmarkEditorDialog(std::shared_ptr<AppState> app, std::optional<Bookmark> bookmark, QWidget* parent = nullptr);
    ~BookmarkEditorDialog() override;

    BookmarkEditorModel& model() const { return *m_model; }
    // Cancel and Escape: nothing while a save runs (its end closes the sheet or shows why not).
    // Behind the folder question nothing of the editor can be used, and an editor that goes
    // ends that question.
    void reject() override;

Q_SIGNALS:
    // After a successful save, just before the dialog closes.
    void saved(const pemo::Bookmark& bookmark);
    // "Save and connect": the saved bookmark, for the window's session to connect.
    void connectRequested(const pemo::Bookmark& bookmark);

private:
    void build();
    void refresh();
    void chooseKey();

    std::shared_ptr<BookmarkEditorModel> m_model;
    QWidget* m_body = nullptr;
    QPushButton* m_cancel = nullptr;
    BookmarkEditorLabels m_labels;

    QFormLayout* m_server = nullptr;
    QFormLayout* m_auth = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_kind = nullptr;
    QWidget* m_notImplementedNote = nullptr;
    QWidget* m_ftpWarning = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_region = nullptr;
    QCheckBox* m_plainHTTP = nullptr;
    QWidget* m_plainHTTPWarning = nullptr;
    QCheckBox* m_certificate = nullptr;
    QWidget* m_certificateWarning = nullptr;
    QComboBox* m_method = nullptr;
    QWidget* m_keyRow = nullptr;
    QLineEdit* m_keyFile = nullptr;
    QWidget* m_systemSSHNote = nullptr;
    QCheckBox* m_agentForwarding = nullptr;
    QLineEdit* m_secret = nullptr;
    QPushButton* m_removeSecret = nullptr;
    QLineEdit* m_remoteStart = nullptr;
    QLineEdit* m_localStart = nullptr;
    QSpinBox* m_transfers = nullptr;
    QComboBox* m_verification = nullptr;
    QLabel* m_verificationHint = nullptr;
    QComboBox* m_hiddenFiles = nullptr;
    QComboBox* m_existingFiles = nullptr;
    QLabel* m_existingCaption = nullptr;
    QCheckBox* m_favorite = nullptr;
    std::array<QToolButton*, 8> m_colors{};
    std::array<QToolButton*, 12> m_symbols{};
    QPlainTextEdit* m_notes = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_saveAndConnect = nullptr;
};

class QuickConnectDialog : public QDialog {
    Q_OBJECT

public:
    QuickConnectDialog(std::shared_ptr<AppState> app, QWidget* parent = nullptr);

    QuickConnectModel& model() { return m_model; }
    QLineEdit* queryField() const { return m_query; }
    // The address row first (when the query reads as an address), then the results.
    QListWidget* list() const { return m_list; }

Q_SIGNALS:
    // The bookmark to connect to, stored or ad-hoc; the dialog has closed.
    void connectRequested(const pemo::Bookmark& bookmark);

private:
    void fill();
    void selectFromModel();
    void connectChosen();

    QuickConnectModel m_model;
    QuickConnectLabels m_labels;
    QLineEdit* m_query = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_connect = nullptr;
    bool m_filling = false;
};

} // namespace pemo
