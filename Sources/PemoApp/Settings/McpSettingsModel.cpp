/*
 * Holds the AI access settings in memory, answers the controls from there and passes every change
 * to the database in background jobs. Grants live in two hashes, one as stored and one with
 * changes still to be written, and readers get the unwritten one first. The setters edit a copy of
 * the current grant and hand it to save, which starts one writer per bookmark or leaves the change
 * to the one already running. The switch and the log are instead written first and then read back
 * with load. The jobs work on copies and the shared database pointer; members change only outside
 * them.
 */
#include "Settings/McpSettingsModel.hpp"

#include "Async/Background.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

McpGrant defaultGrant(const QUuid& bookmarkID)
{
    return McpGrant{bookmarkID, McpAccess::off, QString(), QStringList(), false};
}

// Other white space, such as a no-break space or a line break, does not count and stays in the
// text.
bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

std::shared_ptr<McpSettingsModel> McpSettingsModel::create(std::shared_ptr<PemoDatabase> db,
                                                           std::shared_ptr<Prompts> prompts, QString home)
{
    // The constructor is private, so std::make_shared cannot reach it. The model must be owned by
    // a shared_ptr, because its flows call shared_from_this, which throws without one.
    return std::shared_ptr<McpSettingsModel>(new McpSettingsModel(std::move(db), std::move(prompts), std::move(home)));
}

McpSettingsModel::McpSettingsModel(std::shared_ptr<PemoDatabase> db, std::shared_ptr<Prompts> prompts, QString home)
    : m_db(std::move(db)), m_prompts(std::move(prompts)), m_home(std::move(home))
{
}

McpGrant McpSettingsModel::grant(const QUuid& bookmarkID) const
{
    if (const auto unsaved = m_unsaved.constFind(bookmarkID); unsaved != m_unsaved.constEnd())
        return *unsaved;
    // value() inserts nothing, so asking for an unknown bookmark does not make hasStoredGrant
    // true.
    return m_grants.value(bookmarkID, defaultGrant(bookmarkID));
}

QCoro::Task<void> McpSettingsModel::load()
{
    // Keeps the model alive across the wait, even if its owner lets go of it meanwhile.
    auto self = shared_from_this();
    struct Read {
        bool enabled = false;
        QList<McpGrant> grants;
        QList<McpLogEntry> entries;
    };
    // Each load takes a number. If load 2 starts while load 1 is still reading, m_loads is 2 when
    // load 1 resumes, and 1 != 2 makes it leave without touching anything or signalling.
    const quint64 number = ++m_loads;
    auto reading = background({}, [db = m_db](std::stop_token) {
        Read read;
        read.enabled = db->mcpEnabled();
        // Grants and log are tried separately, so that failing to read one does not cost the
        // other.
        try {
            read.grants = db->mcpGrants();
        } catch (...) {
        }
        try {
            read.entries = db->mcpLog(logLimit);
        } catch (...) {
        }
        return read;
    });
    Read read = co_await std::move(reading);
    if (number != m_loads)
        co_return;
    m_enabled = read.enabled;
    m_grants.clear();
    // Of several grants for the same bookmark the first one read counts. m_unsaved is left alone,
    // so a change still being written stays visible through a reload.
    for (const McpGrant& grant : read.grants)
        if (!m_grants.contains(grant.bookmarkID))
            m_grants.insert(grant.bookmarkID, grant);
    m_entries = std::move(read.entries);
    Q_EMIT changed();
}

QCoro::Task<void> McpSettingsModel::setEnabled(bool enabled)
{
    auto self = shared_from_this();
    auto writing = background({}, [db = m_db, enabled](std::stop_token) -> std::optional<QString> {
        try {
            db->setMcpEnabled(enabled);
            return std::nullopt;
        } catch (...) {
            return userMessage(std::current_exception());
        }
    });
    // Success clears an earlier error. load does not touch m_error, so after a failure the message
    // stays while the switch returns to its stored state; the signal for both comes from the load.
    m_error = co_await std::move(writing);
    auto loading = load();
    co_await std::move(loading);
}

// Only this field changes: folders and the hidden-files choice survive switching the access off
// and on again.
QCoro::Task<void> McpSettingsModel::setAccess(QUuid bookmarkID, McpAccess access)
{
    return change(bookmarkID, [access](McpGrant& grant) { grant.access = access; });
}

QCoro::Task<void> McpSettingsModel::setAllowHidden(QUuid bookmarkID, bool allow)
{
    return change(bookmarkID, [allow](McpGrant& grant) { grant.allowHidden = allow; });
}

QCoro::Task<void> McpSettingsModel::commitServerFolder(QUuid bookmarkID, QString folder)
{
    return change(bookmarkID, [folder](McpGrant& grant) { grant.remoteRoot = folder; });
}

QCoro::Task<void> McpSettingsModel::removeFolder(QUuid bookmarkID, QString folder)
{
    return change(bookmarkID, [folder](McpGrant& grant) { grant.localFolders.removeAll(folder); });
}

// Starts from grant(), which includes unwritten changes, so two quick edits add up instead of the
// second undoing the first. It is no coroutine: the edit has run before it returns, and neither
// reference needs to outlive the call.
QCoro::Task<void> McpSettingsModel::change(const QUuid& bookmarkID, const std::function<void(McpGrant&)>& edit)
{
    McpGrant changed = grant(bookmarkID);
    edit(changed);
    return save(changed);
}

QCoro::Task<void> McpSettingsModel::addFolder(QUuid bookmarkID)
{
    auto self = shared_from_this();
    const McpSettingsLabels labels = McpSettingsLabels::current();
    auto choosing = m_prompts->chooseFolder(labels.chooseFolderTitle, std::nullopt);
    const std::optional<QString> chosen = co_await std::move(choosing);
    // Cancelling leaves the grant and any earlier error as they are.
    if (!chosen)
        co_return;
    auto checking = background({}, [path = *chosen, home = m_home](std::stop_token) {
        return McpLocalFolderPolicy::approve(path, home);
    });
    const McpLocalFolderPolicy::Approval approval = co_await std::move(checking);
    // An objection is shown as the error and the grant stays unchanged. Without one, the approval
    // must carry a resolved path, which is dereferenced below.
    if (approval.objection) {
        m_error = approval.objection;
        Q_EMIT changed();
        co_return;
    }
    // The resolved path is what was checked, so it is what the grant keeps.
    McpGrant changedGrant = grant(bookmarkID);
    // The grant is fetched only after both waits, so edits made while the dialog was open are
    // kept. Two choices that resolve to the same path give one entry.
    if (changedGrant.localFolders.contains(*approval.resolvedPath))
        co_return;
    changedGrant.localFolders.append(*approval.resolvedPath);
    auto saving = save(changedGrant);
    co_await std::move(saving);
}

QCoro::Task<void> McpSettingsModel::clearLog()
{
    auto self = shared_from_this();
    auto clearing = background({}, [db = m_db](std::stop_token) {
        try {
            db->clearMcpLog();
        } catch (...) {
            // The reload shows what is stored.
        }
    });
    co_await std::move(clearing);
    auto loading = load();
    co_await std::move(loading);
}

// The change is recorded before the signal, so the controls already read the new value. If a
// writer is running for this bookmark, its loop picks the change up and the returned task is
// finished at once; awaiting it then does not mean that the grant is stored.
QCoro::Task<void> McpSettingsModel::save(McpGrant grant)
{
    m_unsaved.insert(grant.bookmarkID, grant);
    Q_EMIT changed();
    if (m_writing.contains(grant.bookmarkID))
        return []() -> QCoro::Task<void> { co_return; }();
    return writeGrants(grant.bookmarkID);
}

// Writes the newest change of the bookmark until none is left, one write at a time, so that
// an older grant never lands after a newer one.
QCoro::Task<void> McpSettingsModel::writeGrants(QUuid bookmarkID)
{
    auto self = shared_from_this();
    // Set before the first wait, so that a save arriving during the write finds it and starts no
    // second writer.
    m_writing.insert(bookmarkID);
    while (m_unsaved.contains(bookmarkID)) {
        // A copy, since m_unsaved may get a newer grant during the write. With A being written
        // while B and then C arrive, A is followed by C and B is never written.
        const McpGrant next = m_unsaved.value(bookmarkID);
        auto writing = background({}, [db = m_db, next](std::stop_token) -> std::optional<QString> {
            try {
                db->save(next);
                return std::nullopt;
            } catch (...) {
                return userMessage(std::current_exception());
            }
        });
        const std::optional<QString> failure = co_await std::move(writing);
        if (failure) {
            // The controls show the stored grant again.
            m_unsaved.remove(bookmarkID);
            m_error = failure;
            break;
        }
        m_grants.insert(bookmarkID, next);
        m_error.reset();
        // A differing grant came in during the write and stays for the next round. One changed and
        // changed back equals what was just stored and needs no further write.
        if (m_unsaved.value(bookmarkID) == next)
            m_unsaved.remove(bookmarkID);
    }
    // There is no wait between the end of the loop and this line, so no save can slip in and rely
    // on a writer that has already finished.
    m_writing.remove(bookmarkID);
    Q_EMIT changed();
}

QString serverFolderPlaceholder(const Bookmark& bookmark)
{
    if (!bookmark.remoteStartPath.isEmpty())
        return L(u"leer = "_s, u"empty = "_s) + bookmark.remoteStartPath;
    return L(u"leer = Benutzerordner"_s, u"empty = home folder"_s);
}

// The slash in the comparison keeps neighbours apart: with home /home/me, /home/me/docs becomes
// ~/docs, but /home/media stays whole. A home of / is left out, as it would turn the root itself
// into ~. The home is expected without a trailing slash.
QString abbreviatedPath(const QString& path, const QString& home)
{
    if (!home.isEmpty() && home != u"/"_s) {
        if (path == home)
            return u"~"_s;
        if (path.startsWith(home + u'/'))
            return u"~"_s + path.mid(home.size());
    }
    return path;
}

// Typing "  /www" plus a tab gives begin 2 and end 6, thus "/www", and nothing if that is the
// stored value. Blanks alone give an empty text, which differs from nothing: it clears a stored
// folder.
std::optional<QString> committedText(const QString& typed, const QString& value)
{
    qsizetype begin = 0;
    qsizetype end = typed.size();
    while (begin < end && isSpaceOrTab(typed[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(typed[end - 1]))
        --end;
    const QString trimmed = typed.mid(begin, end - begin);
    if (trimmed == value)
        return std::nullopt;
    return trimmed;
}

QString mcpLogHeadline(const McpLogEntry& entry)
{
    return entry.tool + u"  "_s + entry.bookmark;
}

QString mcpLogDetail(const McpLogEntry& entry)
{
    if (entry.success)
        return entry.detail;
    return entry.message + u"  "_s + entry.detail;
}

// Designated initializers must follow the order of the members in the struct, so a new label goes
// to the same place in both. One left out here would compile and stay empty.
McpSettingsLabels McpSettingsLabels::current()
{
    return McpSettingsLabels{
        .masterSwitch = L(u"KI-Programmen den Zugriff erlauben (MCP)"_s, u"Allow AI apps to access servers (MCP)"_s),
        .explanation =
            L(u"Eine KI wie Claude kann dann auf den unten freigegebenen Servern lesen und – wenn du es erlaubst – "
              u"schreiben. Dateinamen und gelesene Inhalte gehen dabei an den Anbieter der KI. Gelöscht wird nie."_s,
              u"An AI such as Claude can then read and – if you allow it – write on the servers shared below. File "
              u"names and file contents it reads are sent to the AI provider. It never deletes anything."_s),
        .sharedHeader = L(u"Freigaben"_s, u"Shared servers"_s),
        .noBookmarks = L(u"Noch keine Bookmarks."_s, u"No bookmarks yet."_s),
        .serverFolder = L(u"Ordner auf dem Server"_s, u"Server folder"_s),
        .localFolders = L(u"Lokale Ordner"_s, u"Local folders"_s),
        .noLocalFolders = L(u"keine – kein Hoch- und Herunterladen"_s, u"none – no uploads or downloads"_s),
        .removeFolder = L(u"Ordner entfernen"_s, u"Remove folder"_s),
        .addFolder = L(u"Ordner hinzufügen …"_s, u"Add folder…"_s),
        .chooseFolderTitle = L(u"Lokalen Ordner freigeben"_s, u"Share a local folder"_s),
        .allowHidden = L(u"Versteckte Dateien freigeben (Name beginnt mit Punkt, z. B. .env)"_s,
                         u"Share hidden files (name starts with a dot, e.g. .env)"_s),
        .setupHeader = L(u"KI-Programm einrichten"_s, u"Set up your AI app"_s),
        .commandTitle = L(u"Claude Code (im Terminal ausführen)"_s, u"Claude Code (run in Terminal)"_s),
        .configurationTitle = L(u"Claude Desktop und andere (Konfigurationsdatei)"_s,
                                u"Claude Desktop and others (configuration file)"_s),
        .keyringNote =
            L(u"Beim ersten Zugriff auf ein Passwort fragt Linux möglicherweise, ob der Helfer „pemo“ den "
              u"Schlüsselbund-Eintrag lesen darf."_s,
              u"On first access to a password, Linux may ask whether the helper “pemo” may read the keyring item."_s),
        .copy = L(u"Kopieren"_s, u"Copy"_s),
        .logHeader = L(u"Protokoll"_s, u"Log"_s),
        .noAccess = L(u"Noch keine Zugriffe."_s, u"No access yet."_s),
        .reload = L(u"Aktualisieren"_s, u"Reload"_s),
        .clearLog = L(u"Protokoll löschen"_s, u"Clear log"_s),
        .done = L(u"ausgeführt"_s, u"done"_s),
        .refusedOrFailed = L(u"abgelehnt oder fehlgeschlagen"_s, u"refused or failed"_s),
    };
}

} // namespace pemo
