#pragma once

// The bookmark editor without its widgets: the working copy of one bookmark, the rules that
// move the port with the kind and with plain HTTP, which rows the form shows, every text it
// shows, when it may be saved, and the save itself through the application state (the row in
// the database, the secret in the keyring). The editor never reads a stored secret into its
// field; it only learns whether one exists. Main thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <stop_token>

#include "Models.hpp"

namespace pemo {

class AppState;

// The fixed texts of the editor, in the language in force when built.
struct BookmarkEditorLabels {
    QString serverSection, authenticationSection, foldersSection, appearanceSection;
    QString name, namePlaceholder, protocol, port, region, regionPlaceholder;
    QString ftpWarning, plainHTTP, plainHTTPWarning, certificate, certificateWarning;
    QString method, keyFile, choose, systemSSHNote, agentForwarding, removeSecret;
    QString remoteStart, remoteStartPlaceholder, localStart, localStartPlaceholder;
    QString transfersPrefix, verification, hiddenFiles, hiddenFilesCaption, existingFiles;
    QString favorite, color, symbol, notes;
    QString cancel, save, saveAndConnect;

    static BookmarkEditorLabels current();
};

class BookmarkEditorModel : public QObject, public std::enable_shared_from_this<BookmarkEditorModel> {
    Q_OBJECT

public:
    // The swatches and symbols of the appearance rows, in their order.
    static const std::array<QString, 8>& colorChoices();
    static const std::array<QString, 12>& symbolChoices();
    // What a symbol's button is called for a person (its tooltip and accessible name): the
    // symbol's own name is an image name, never words.
    static QString symbolLabel(const QString& symbol);

    // What the form shows besides the rows every bookmark has.
    struct Rows {
        bool notImplementedNote = false;
        bool ftpWarning = false;
        bool region = false;
        bool plainHTTP = false;
        bool plainHTTPWarning = false;
        bool certificate = false;
        bool certificateWarning = false;
        bool sftp = false; // method, agent forwarding
        bool keyFile = false;
        bool systemSSHNote = false;
        bool removeSecret = false;

        bool operator==(const Rows&) const = default;
    };

    // A bookmark that is not among the stored ones (also an ad-hoc one) counts as new.
    static std::shared_ptr<BookmarkEditorModel> create(std::shared_ptr<AppState> app, Bookmark bookmark);

    const Bookmark& bookmark() const { return m_bookmark; }
    // The fields without a rule of their own, written by their controls.
    Bookmark& edit() { return m_bookmark; }
    bool isNew() const { return m_isNew; }
    const QString& secret() const { return m_secret; }
    bool hasStoredSecret() const { return m_hasStoredSecret; }
    const std::optional<QString>& error() const { return m_error; }
    // A save or the removal of the stored secret is running.
    bool isBusy() const { return m_busy > 0; }
    // A save is running: leaving now would still store the bookmark and hide a failure.
    bool isSaving() const { return m_saving > 0; }
    // The local start folder is being asked for: until the question ends the editor cannot be
    // saved, and its view lets nothing be used.
    bool isChoosingFolder() const { return m_choosingFolder; }

    // A kind still at the old kind's default port gets the new kind's default; a kind that
    // does not speak HTTP clears plain HTTP, so that no switch stays on out of sight.
    void setKind(ProtocolKind kind);
    // Switching on moves 443 to 80, switching off moves 80 to 443.
    void setPlainHTTP(bool on);
    void setSecret(const QString& secret);
    // The number as shown in the user's locale without group separators; text that is no
    // whole number gives port 0, which cannot be saved.
    QString portText() const;
    void setPortText(const QString& text);
    // A port typed in that form; nothing for text that is no whole number.
    static std::optional<qint64> readPort(const QString& text);

    Rows rows() const;
    QString title() const;
    QString hostLabel() const;
    QString hostPlaceholder() const;
    QString userLabel() const;
    QString userPlaceholder() const;
    QString secretLabel() const;
    QString secretPlaceholder() const;
    QString keyFilePlaceholder() const;
    QString notImplementedNote() const;
    QString verificationHint() const;
    QString existingFileCaption() const;
    // A row of the protocol picker: the display name, marked as planned when not implemented.
    static QString kindChoice(ProtocolKind kind);

    bool canSave() const;
    bool canSaveAndConnect() const;
    // The bookmark as it is stored: the host without blanks at either end.
    Bookmark normalised() const;
    // The typed secret; nothing when the field is empty (a stored one then stays).
    std::optional<QString> secretToStore() const;

    // Asks the keyring whether a secret is stored; a failing read counts as none.
    void loadStoredSecret();
    // Asks for the local start folder; cancelling changes nothing.
    void chooseLocalFolder();
    // The editor goes: its open folder question ends as cancelled, so that nothing of a
    // closed editor holds the application's questions.
    void close() { m_closing.request_stop(); }
    // Deletes the stored secret at once, saved or not; a failure is ignored.
    void removeStoredSecret();
    // Stores the normalised bookmark and the secret. Success emits saved(); a failure keeps
    // everything and shows its message in error().
    void save(bool connect);

Q_SIGNALS:
    // Something the form shows changed outside a control's own edit.
    void changed();
    void saved(const pemo::Bookmark& bookmark, bool connect);

private:
    BookmarkEditorModel(std::shared_ptr<AppState> app, Bookmark bookmark);

    QCoro::Task<void> readStoredSecret();
    QCoro::Task<void> deleteStoredSecret();
    QCoro::Task<void> store(bool connect);
    QCoro::Task<void> pickLocalFolder();

    std::shared_ptr<AppState> m_app;
    Bookmark m_bookmark;
    QString m_secret;
    bool m_hasStoredSecret = false;
    std::optional<QString> m_error;
    bool m_isNew = true;
    int m_busy = 0;
    int m_saving = 0;
    bool m_choosingFolder = false;
    std::stop_source m_closing;
};

} // namespace pemo
