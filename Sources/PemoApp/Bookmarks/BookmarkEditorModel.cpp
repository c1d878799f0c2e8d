/*
 * Holds the editor's working copy of a bookmark and works out from it the labels, placeholders,
 * visible rows and save permission that a form needs. The setters change the copy without emitting
 * a signal, and the text and row methods compute their answer afresh from it. Keyring reads,
 * secret removal, the folder question and saving run as detached coroutines that start on the main
 * thread, suspend while the work is done and then emit changed(). They share the busy and saving
 * counters and the folder flag, which canSave() consults. A successful save ends with saved(),
 * which also passes on whether to connect.
 */
#include "Bookmarks/BookmarkEditorModel.hpp"

#include <QLocale>

#include <utility>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "State/AppState.hpp"
#include "TLSFailure.hpp"
#include "TextBlanks.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Both portText() and readPort() go through this locale, so text that the form shows can be read
// back unchanged. With German settings, port 8080 appears as "8080" instead of "8.080", and a
// typed "8.080" is refused instead of being read as 8080.
QLocale portLocale()
{
    // Taken from the default locale at each call, so a changed default applies to the next port
    // shown or typed.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// Counts a running keyring or database call for as long as it lives.
class Busy {
public:
    // Holds a reference to the model's counter, so the model must outlive this object. The
    // coroutines ensure that by declaring self first: locals are destroyed in reverse order, so
    // the count drops before the model can be released. A counter instead of a flag lets calls
    // overlap without the first to end clearing the state of the other.
    explicit Busy(int& count) : m_count(count) { ++m_count; }
    ~Busy() { --m_count; }
    // A copy would lower the count a second time without having raised it.
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    int& m_count;
};

} // namespace

BookmarkEditorLabels BookmarkEditorLabels::current()
{
    // Designated initialisers must follow the order in which the struct declares its fields, so a
    // new label goes to the same place in both. A field left out here compiles and gives an empty
    // text.
    return BookmarkEditorLabels{
        .serverSection = L(u"Server"_s, u"Server"_s),
        .authenticationSection = L(u"Anmeldung"_s, u"Authentication"_s),
        .foldersSection = L(u"Ordner und Übertragung"_s, u"Folders and transfer"_s),
        .appearanceSection = L(u"Darstellung"_s, u"Appearance"_s),
        .name = L(u"Name"_s, u"Name"_s),
        .namePlaceholder = L(u"z. B. Webserver Produktion"_s, u"e.g. Production web server"_s),
        .protocol = L(u"Protokoll"_s, u"Protocol"_s),
        .port = L(u"Port"_s, u"Port"_s),
        .region = L(u"Region"_s, u"Region"_s),
        .regionPlaceholder =
            L(u"z. B. eu-central-1; leer = aus dem Endpunkt"_s, u"e.g. eu-central-1; empty = from endpoint"_s),
        .ftpWarning = L(
            u"FTP überträgt Passwort und Dateien unverschlüsselt. Nimm SFTP oder FTPS, wenn der Server es anbietet."_s,
            u"FTP sends password and files unencrypted. Use SFTP or FTPS if the server offers it."_s),
        .plainHTTP = L(u"Ohne Verschlüsselung (http) – nur im eigenen lokalen Netz"_s,
                       u"Without encryption (http) – only on your own local network"_s),
        // Nothing on Linux limits plain HTTP to the local network, so the warning asks for it.
        .plainHTTPWarning =
            L(u"Passwort und Dateien gehen im Klartext über das Netz. Nur für Adressen im lokalen Netz verwenden."_s,
              u"Password and files travel in clear text. Use only for local network addresses."_s),
        .certificate = acceptInvalidCertificateTitle(),
        .certificateWarning =
            L(u"Die Identität des Servers wird dann nicht geprüft. Nur für eigene Geräte verwenden."_s,
              u"The server’s identity is then not verified. Use only for your own devices."_s),
        .method = L(u"Methode"_s, u"Method"_s),
        .keyFile = L(u"Schlüsseldatei"_s, u"Key file"_s),
        .choose = L(u"Wählen …"_s, u"Choose…"_s),
        .systemSSHNote = L(
            u"Nutzt das ssh von Linux: SSH-Agent, Einmalcodes (2FA), Sicherheitsschlüssel, RSA, ProxyJump und Einträge aus "
            u"~/.ssh/config. Bekannte Server stehen in ~/.ssh/known_hosts."_s,
            u"Uses Linux’s ssh: SSH agent, one-time codes (2FA), security keys, RSA, ProxyJump and entries from ~/.ssh/config. "
            u"Known servers are kept in ~/.ssh/known_hosts."_s),
        .agentForwarding = L(u"Agent Forwarding im Terminal (ssh -A)"_s, u"Agent forwarding in Terminal (ssh -A)"_s),
        .removeSecret =
            L(u"Gespeichertes Geheimnis aus dem Schlüsselbund entfernen"_s, u"Remove stored secret from the keyring"_s),
        .remoteStart = L(u"Startordner auf dem Server"_s, u"Start folder on server"_s),
        .remoteStartPlaceholder = L(u"leer = Benutzerordner"_s, u"empty = home folder"_s),
        .localStart = L(u"Lokaler Startordner"_s, u"Local start folder"_s),
        .localStartPlaceholder = L(u"leer = unverändert"_s, u"empty = unchanged"_s),
        .transfersPrefix = L(u"Gleichzeitige Übertragungen: "_s, u"Simultaneous transfers: "_s),
        .verification = L(u"Kontrolle nach der Übertragung"_s, u"Check after transfer"_s),
        .hiddenFiles = L(u"Versteckte Dateien in Ordnern"_s, u"Hidden files in folders"_s),
        .hiddenFilesCaption = L(
            u"Gilt beim Hoch- und Herunterladen von Ordnern. Gefragt wird nur, wenn versteckte Dateien gerade nicht angezeigt "
            u"werden. Einzeln ausgewählte Dateien werden immer übertragen, .DS_Store aus Ordnern nie."_s,
            u"Applies when uploading and downloading folders. You are only asked while hidden files are not shown. Files you "
            u"select yourself are always transferred, .DS_Store inside folders never."_s),
        .existingFiles = L(u"Datei am Ziel schon vorhanden"_s, u"File already exists at destination"_s),
        .favorite = L(u"Favorit"_s, u"Favorite"_s),
        .color = L(u"Farbe"_s, u"Color"_s),
        .symbol = L(u"Symbol"_s, u"Symbol"_s),
        .notes = L(u"Notizen"_s, u"Notes"_s),
        .cancel = L(u"Abbrechen"_s, u"Cancel"_s),
        .save = L(u"Sichern"_s, u"Save"_s),
        .saveAndConnect = L(u"Sichern und verbinden"_s, u"Save and connect"_s),
    };
}

const std::array<QString, 8>& BookmarkEditorModel::colorChoices()
{
    // The array size is fixed in the declaration too. With fewer entries than the size, the rest
    // would silently be empty strings.
    static const std::array<QString, 8> colors{u"#3B82F6"_s, u"#10B981"_s, u"#F59E0B"_s, u"#EF4444"_s,
                                               u"#8B5CF6"_s, u"#EC4899"_s, u"#6B7280"_s, u"#14B8A6"_s};
    return colors;
}

const std::array<QString, 12>& BookmarkEditorModel::symbolChoices()
{
    // Each name here needs a pair of words in symbolLabel(); without one, the button is called by
    // the raw image name.
    static const std::array<QString, 12> symbols{
        u"server.rack"_s, u"globe"_s,   u"externaldrive.connected.to.line.below"_s, u"cloud"_s,
        u"house"_s,       u"building.2"_s, u"shippingbox"_s, u"hammer"_s,
        u"paintbrush"_s,  u"terminal"_s, u"lock.shield"_s,  u"star"_s};
    return symbols;
}

QString BookmarkEditorModel::symbolLabel(const QString& symbol)
{
    static const std::array<std::pair<QString, std::pair<QString, QString>>, 12> labels{{
        {u"server.rack"_s, {u"Server"_s, u"Server"_s}},
        {u"globe"_s, {u"Globus"_s, u"Globe"_s}},
        {u"externaldrive.connected.to.line.below"_s, {u"Netzlaufwerk"_s, u"Network drive"_s}},
        {u"cloud"_s, {u"Wolke"_s, u"Cloud"_s}},
        {u"house"_s, {u"Haus"_s, u"House"_s}},
        {u"building.2"_s, {u"Gebäude"_s, u"Building"_s}},
        {u"shippingbox"_s, {u"Paket"_s, u"Package"_s}},
        {u"hammer"_s, {u"Hammer"_s, u"Hammer"_s}},
        {u"paintbrush"_s, {u"Pinsel"_s, u"Paintbrush"_s}},
        {u"terminal"_s, {u"Terminal"_s, u"Terminal"_s}},
        {u"lock.shield"_s, {u"Schloss"_s, u"Lock"_s}},
        {u"star"_s, {u"Stern"_s, u"Star"_s}},
    }};
    // A linear search is enough for twelve entries. The words are chosen by L() at the time of the
    // call, so the static table holds both languages and need not be rebuilt when the language
    // changes.
    for (const auto& [name, words] : labels)
        if (name == symbol)
            return L(words.first, words.second);
    // A bookmark may carry a symbol that is not among the choices; its own name is then better
    // than an empty label.
    return symbol;
}

std::shared_ptr<BookmarkEditorModel> BookmarkEditorModel::create(std::shared_ptr<AppState> app, Bookmark bookmark)
{
    // The constructor is private, so std::make_shared cannot reach it. The model must be owned by
    // a shared_ptr, because its coroutines call shared_from_this(), which throws for an object
    // without such an owner.
    return std::shared_ptr<BookmarkEditorModel>(new BookmarkEditorModel(std::move(app), std::move(bookmark)));
}

BookmarkEditorModel::BookmarkEditorModel(std::shared_ptr<AppState> app, Bookmark bookmark)
    : m_app(std::move(app)), m_bookmark(std::move(bookmark))
{
    // Uses m_app, since the app parameter has already been moved from. Bookmarks are matched by id
    // alone, so a stored one with edited fields still counts as existing.
    for (const Bookmark& stored : m_app->bookmarks())
        if (stored.id == m_bookmark.id)
            m_isNew = false;
}

void BookmarkEditorModel::setKind(ProtocolKind kind)
{
    // The old kind has to be remembered before it is overwritten, because only a port equal to its
    // default counts as untouched. A port such as 2222 that is not the old default survives the
    // change of kind.
    const ProtocolKind old = m_bookmark.kind;
    if (m_bookmark.port == defaultPort(old))
        m_bookmark.port = defaultPort(kind);
    if (!isHTTPBased(kind))
        m_bookmark.plainHTTP = false;
    m_bookmark.kind = kind;
}

void BookmarkEditorModel::setPlainHTTP(bool on)
{
    // Setting the same value again must not touch the port. Without this return, switching off
    // what is already off would turn a deliberately typed port 80 into 443.
    if (on == m_bookmark.plainHTTP)
        return;
    m_bookmark.plainHTTP = on;
    // Only the two standard ports move. With 8080, switching in either direction leaves the port
    // alone.
    if (on && m_bookmark.port == 443)
        m_bookmark.port = 80;
    else if (!on && m_bookmark.port == 80)
        m_bookmark.port = 443;
}

void BookmarkEditorModel::setSecret(const QString& secret)
{
    m_secret = secret;
}

QString BookmarkEditorModel::portText() const
{
    return portLocale().toString(m_bookmark.port);
}

std::optional<qint64> BookmarkEditorModel::readPort(const QString& text)
{
    bool ok = false;
    // Blanks around the number are ignored, so " 22 " gives 22, while empty text or "22a" gives
    // nothing. Only the form is checked here, not the range: "70000" comes back as 70000.
    const qint64 port = portLocale().toLongLong(trimmedBlanks(text), &ok);
    return ok ? std::optional<qint64>(port) : std::nullopt;
}

void BookmarkEditorModel::setPortText(const QString& text)
{
    // Unreadable text replaces the earlier port instead of keeping it, so a save cannot quietly
    // use a number that the field no longer shows.
    m_bookmark.port = readPort(text).value_or(0);
}

BookmarkEditorModel::Rows BookmarkEditorModel::rows() const
{
    const ProtocolKind kind = m_bookmark.kind;
    const bool sftp = kind == ProtocolKind::sftp;
    // All rows start hidden, and the result depends only on the bookmark and on whether a secret
    // is stored. Rows can be compared, so a caller can tell whether an edit changed the layout.
    Rows rows;
    rows.notImplementedNote = !isImplemented(kind);
    rows.ftpWarning = kind == ProtocolKind::ftp;
    rows.region = isObjectStorage(kind);
    rows.plainHTTP = isHTTPBased(kind);
    rows.plainHTTPWarning = rows.plainHTTP && m_bookmark.plainHTTP;
    // FTPS never has plain HTTP; a value left from another kind must not hide the switch.
    rows.certificate = kind == ProtocolKind::ftps || (rows.plainHTTP && !m_bookmark.plainHTTP);
    // Tied to the visible row: an accepted invalid certificate stays in the bookmark while plain
    // HTTP hides the switch, but its warning must not stand there alone.
    rows.certificateWarning = rows.certificate && m_bookmark.allowInvalidCertificate;
    rows.sftp = sftp;
    // Both privateKey and systemSSH take a key file; for systemSSH it is optional, as
    // keyFilePlaceholder() says.
    rows.keyFile = sftp && m_bookmark.authMethod != AuthMethod::password;
    rows.systemSSHNote = sftp && m_bookmark.authMethod == AuthMethod::systemSSH;
    rows.removeSecret = m_hasStoredSecret;
    return rows;
}

QString BookmarkEditorModel::title() const
{
    return m_isNew ? L(u"Neues Bookmark"_s, u"New Bookmark"_s) : L(u"Bookmark bearbeiten"_s, u"Edit Bookmark"_s);
}

QString BookmarkEditorModel::hostLabel() const
{
    return isObjectStorage(m_bookmark.kind) ? L(u"Endpunkt"_s, u"Endpoint"_s) : L(u"Adresse"_s, u"Host"_s);
}

QString BookmarkEditorModel::hostPlaceholder() const
{
    switch (m_bookmark.kind) {
    case ProtocolKind::nextcloud: return u"cloud.example.com"_s;
    case ProtocolKind::b2: return u"s3.eu-central-003.backblazeb2.com"_s;
    case ProtocolKind::s3: return u"s3.eu-central-1.amazonaws.com"_s;
    default: return u"files.example.com"_s;
    }
}

QString BookmarkEditorModel::userLabel() const
{
    return isObjectStorage(m_bookmark.kind) ? L(u"Access Key ID"_s, u"Access key ID"_s) : L(u"Benutzer"_s, u"User"_s);
}

QString BookmarkEditorModel::userPlaceholder() const
{
    const ProtocolKind kind = m_bookmark.kind;
    if (kind == ProtocolKind::ftp || kind == ProtocolKind::webdav)
        return L(u"leer = anonym"_s, u"empty = anonymous"_s);
    if (kind == ProtocolKind::sftp && m_bookmark.authMethod == AuthMethod::systemSSH)
        return L(u"leer = wie in ~/.ssh/config"_s, u"empty = as in ~/.ssh/config"_s);
    return QString();
}

QString BookmarkEditorModel::secretLabel() const
{
    const ProtocolKind kind = m_bookmark.kind;
    // The order matters: the login method is consulted only once all kinds other than SFTP have
    // returned, so a method left over from an earlier SFTP choice cannot change their label.
    if (isObjectStorage(kind))
        return L(u"Secret Access Key"_s, u"Secret access key"_s);
    if (kind == ProtocolKind::nextcloud)
        return L(u"Passwort oder App-Passwort"_s, u"Password or app password"_s);
    if (kind != ProtocolKind::sftp)
        return L(u"Passwort"_s, u"Password"_s);
    switch (m_bookmark.authMethod) {
    case AuthMethod::password: return L(u"Passwort"_s, u"Password"_s);
    case AuthMethod::privateKey: return L(u"Passphrase (falls gesetzt)"_s, u"Passphrase (if any)"_s);
    case AuthMethod::systemSSH: break;
    }
    return L(u"Passwort oder Passphrase (optional)"_s, u"Password or passphrase (optional)"_s);
}

QString BookmarkEditorModel::secretPlaceholder() const
{
    return m_hasStoredSecret ? L(u"im Schlüsselbund gespeichert – leer lassen zum Beibehalten"_s,
                                 u"stored in keyring – leave empty to keep"_s)
                             : L(u"wird im Schlüsselbund gespeichert"_s, u"stored in the keyring"_s);
}

QString BookmarkEditorModel::keyFilePlaceholder() const
{
    return m_bookmark.authMethod == AuthMethod::systemSSH
               ? L(u"leer = Agent bzw. Standardschlüssel"_s, u"empty = agent or default keys"_s)
               : u"~/.ssh/id_ed25519"_s;
}

QString BookmarkEditorModel::notImplementedNote() const
{
    return displayName(m_bookmark.kind)
           + L(u" ist noch nicht umgesetzt: Dafür muss ftp-pemo beim Anbieter als App registriert sein."_s,
               u" is not implemented yet: ftp-pemo has to be registered as an app with the provider first."_s);
}

QString BookmarkEditorModel::verificationHint() const
{
    // Ends in a blank because one more sentence is always appended. The texts for off and full
    // hold for all kinds; only the checksum setting goes on to distinguish by protocol.
    const QString lead = L(u"Größe und unveränderte Quelle werden immer geprüft. "_s,
                           u"Size and an unchanged source are always checked. "_s);
    switch (m_bookmark.verification) {
    case TransferVerification::off:
        return lead + L(u"Vertauschte Bytes bei gleicher Größe bleiben unentdeckt."_s,
                        u"Swapped bytes at the same size go unnoticed."_s);
    case TransferVerification::full:
        return lead + L(u"Liefert der Server keine Prüfsumme, wird jede Datei noch einmal gelesen – das verdoppelt etwa die "
                        u"Übertragungszeit."_s,
                        u"If the server provides no checksum, every file is read once more – this roughly doubles the "
                        u"transfer time."_s);
    case TransferVerification::checksum: break;
    }
    if (isObjectStorage(m_bookmark.kind))
        return lead + L(u"Prüfsumme (MD5) vom Server."_s, u"Checksum (MD5) from the server."_s);
    if (m_bookmark.kind == ProtocolKind::sftp)
        return lead + L(u"Prüfsumme (SHA-256), wenn das Konto auf dem Server Befehle ausführen darf – sonst nur Größe."_s,
                        u"Checksum (SHA-256) if the account may run commands on the server – otherwise size only."_s);
    return lead + L(u"Dieses Protokoll liefert keine Prüfsumme: Für eine echte Kontrolle „Immer Prüfsumme“ wählen."_s,
                    u"This protocol provides no checksum: choose “Always checksum” for a real check."_s);
}

QString BookmarkEditorModel::existingFileCaption() const
{
    if (m_bookmark.existingFilePolicy == ExistingFilePolicy::ask)
        return L(u"Vor dem Hoch- und Herunterladen erscheint eine Liste der betroffenen Dateien. Identische Dateien (gleiche "
                 u"Größe, gleiches Datum) werden ohne Rückfrage übersprungen."_s,
                 u"Before uploading or downloading, a list of the affected files appears. Identical files (same size, same "
                 u"date) are skipped without asking."_s);
    return L(u"Gilt für Hoch- und Herunterladen ohne Rückfrage. Die Synchronisation zeigt weiterhin ihre eigene Vorschau."_s,
             u"Applies to uploads and downloads without asking. Synchronization still shows its own preview."_s);
}

QString BookmarkEditorModel::kindChoice(ProtocolKind kind)
{
    if (isImplemented(kind))
        return displayName(kind);
    return displayName(kind) + u" – "_s + L(u"geplant"_s, u"planned"_s);
}

bool BookmarkEditorModel::canSave() const
{
    // An open folder question blocks saving because its answer still has to be written into the
    // bookmark; a save before that would store the old path.
    return !isBusy() && !m_choosingFolder && m_bookmark.isValid();
}

bool BookmarkEditorModel::canSaveAndConnect() const
{
    return canSave() && isImplemented(m_bookmark.kind);
}

Bookmark BookmarkEditorModel::normalised() const
{
    // Works on a copy, so asking for the normalised form does not change the field while someone
    // is typing. Only the host is trimmed.
    Bookmark bookmark = m_bookmark;
    bookmark.host = trimmedBlanks(bookmark.host);
    return bookmark;
}

std::optional<QString> BookmarkEditorModel::secretToStore() const
{
    // Nothing means "leave the keyring as it is" here, whereas deleteStoredSecret() passes nothing
    // to the keyring to delete the entry. An empty field must therefore not become an empty
    // secret.
    if (m_secret.isEmpty())
        return std::nullopt;
    return m_secret;
}

void BookmarkEditorModel::loadStoredSecret()
{
    detach(readStoredSecret(), {});
}

QCoro::Task<void> BookmarkEditorModel::readStoredSecret()
{
    // Keeps the model alive across the suspension, since the caller may drop its last reference
    // before the keyring answers.
    auto self = shared_from_this();
    // The keychain and account are fetched on the main thread and captured, so the pool thread
    // never touches the model. The empty stop token means that this read cannot be cancelled.
    auto reading = background({}, [keychain = m_app->keychain(), account = m_bookmark.keychainAccount()](std::stop_token) {
        try {
            return keychain->secret(account).has_value();
        } catch (...) {
            return false;
        }
    });
    m_hasStoredSecret = co_await std::move(reading);
    Q_EMIT changed();
}

void BookmarkEditorModel::chooseLocalFolder()
{
    if (!m_choosingFolder)
        detach(pickLocalFolder(), {});
}

QCoro::Task<void> BookmarkEditorModel::pickLocalFolder()
{
    auto self = shared_from_this();
    // Set before the first suspension, so a second click finds it in chooseLocalFolder() and opens
    // no second question.
    m_choosingFolder = true;
    Q_EMIT changed();
    // The token belongs to the whole model: close() ends the question through it, and once stopped
    // it stays stopped.
    auto choosing =
        m_app->prompts().chooseFolder(BookmarkEditorLabels::current().localStart, std::nullopt, m_closing.get_token());
    const std::optional<QString> folder = co_await std::move(choosing);
    m_choosingFolder = false;
    // No value means cancelled, and the earlier path stays.
    if (folder)
        m_bookmark.localStartPath = *folder;
    Q_EMIT changed();
}

void BookmarkEditorModel::removeStoredSecret()
{
    // Cleared before the deletion has finished, so the removal row and the "stored in keyring"
    // placeholder go at once. The signal comes after detach(), when the coroutine has already
    // raised the busy count.
    m_hasStoredSecret = false;
    detach(deleteStoredSecret(), {});
    Q_EMIT changed();
}

QCoro::Task<void> BookmarkEditorModel::deleteStoredSecret()
{
    auto self = shared_from_this();
    const Busy busy(m_busy);
    auto deleting = background({}, [keychain = m_app->keychain(), account = m_bookmark.keychainAccount()](std::stop_token) {
        try {
            keychain->setSecret(std::nullopt, account);
        } catch (...) {
            // The next opening of the editor shows what is stored.
        }
    });
    co_await std::move(deleting);
    Q_EMIT changed();
}

void BookmarkEditorModel::save(bool connect)
{
    // Checked again here, so a shortcut or a late click cannot start a second save while one is
    // running.
    if (!canSave() || (connect && !canSaveAndConnect()))
        return;
    // Written back before store() takes its copy, so the form shows the same trimmed host that is
    // stored.
    m_bookmark = normalised();
    detach(store(connect), {});
    Q_EMIT changed();
}

QCoro::Task<void> BookmarkEditorModel::store(bool connect)
{
    auto self = shared_from_this();
    // A snapshot: edits made through edit() while the save is suspended change neither what is
    // stored nor what saved() reports.
    const Bookmark bookmark = m_bookmark;
    bool stored = false;
    {
        // Both counters live only in this block, so they are lowered before the signals below and
        // listeners already find the model idle. The signal inside the block announces the busy
        // state.
        const Busy busy(m_busy);
        const Busy writing(m_saving);
        Q_EMIT changed();
        try {
            auto saving = m_app->save(bookmark, secretToStore());
            co_await std::move(saving);
            stored = true;
        } catch (...) {
            m_error = userMessage(std::current_exception());
        }
    }
    // Emitted on success and on failure, outside the try block, so an exception from a listener is
    // not shown as a failed save. saved() follows last, and self keeps the model alive even if its
    // receiver closes the editor.
    Q_EMIT changed();
    if (stored)
        Q_EMIT saved(bookmark, connect);
}

} // namespace pemo
