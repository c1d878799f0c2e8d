/*
 * Stores the application's records in one SQLite database through a single connection. Opening
 * checks the recorded migrations, sets a copy aside, migrates under a write lock and only then
 * hands the connection to the private constructor. From then on, operations on rows go through
 * run(), which holds the mutex, wraps the body in one transaction and translates SQLite's
 * exceptions. Writers encode their records to JSON beforehand; readers fill a result declared
 * outside the body. A body must use the connection it is given, because calling another such
 * operation would wait for the mutex already held.
 */
#include "Database.hpp"

#include "DatabaseRecords.hpp"
#include "JsonCoding.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// How long SQLite keeps trying for a lock held by another connection, such as one in another
// process, before the call fails as busy.
constexpr int busyTimeoutMs = 5000;
constexpr const char* collationName = "localizedCaseInsensitive";

[[noreturn]] void rethrow(const SQLite::Exception& error)
{
    // The primary code is the low byte of an extended one; the toolkit's own misuse errors
    // carry -1.
    const int code = error.getErrorCode();
    // A unique-key violation, for example, has the extended code 2067, and 2067 & 0xff gives 19,
    // the general constraint code. Codes of zero or below pass unmasked, since masking -1 would
    // turn it into 255.
    throw DatabaseError(code > 0 ? code & 0xff : code, error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
}

template <typename T> const TableLayout& layoutOf() { return DatabaseSchema::table(T::databaseTableName); }

QCollator localizedCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// SQLite passes the lengths in bytes and the text without a terminator. A UTF-16 unit takes two
// bytes, so 6 bytes make a view of 3 characters. The context is the connection's collator,
// registered together with this function.
int compareLocalized(void* context, int lengthA, const void* a, int lengthB, const void* b)
{
    const auto* collator = static_cast<const QCollator*>(context);
    return collator->compare(QStringView(static_cast<const QChar*>(a), lengthA / 2),
                             QStringView(static_cast<const QChar*>(b), lengthB / 2));
}

std::string fileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Refuses, before anything is written, a file that this version must not change: one that
// holds another program's tables and no migration of this one, and one written by a newer
// version (rows written into a schema this version does not know could damage it).
void refuseUnfit(const DatabaseSchema::SchemaState& state, const QString& path)
{
    // A new, empty file has neither recorded migrations nor other objects, so it passes both
    // checks and gets the full schema.
    if (state.recorded.isEmpty() && state.holdsOtherObjects)
        throw databaseOfAnotherProgram(path);
    const std::vector<DatabaseMigration> known = DatabaseSchema::migrations();
    for (const QString& identifier : state.recorded) {
        if (std::none_of(known.begin(), known.end(),
                         [&](const DatabaseMigration& migration) { return migration.identifier == identifier; }))
            throw databaseOfNewerVersion(path);
    }
}

// Keeps the copy just made and the newest other copy of the same file name. The copy just
// made counts as the newest even when an older one carries a later date (a clock that was
// ahead), so pruning never removes the backup of this opening.
void pruneCopies(const QDir& folder, const QString& prefix, const QString& freshCopy)
{
    struct Copy {
        QString path;
        QDateTime modified; // invalid when unreadable: the distant past
    };
    std::vector<Copy> others;
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        if (name.startsWith(prefix) && name.endsWith(u".bak"_s) && path != freshCopy)
            others.push_back({path, QFileInfo(path).lastModified()});
    }
    // Newest first, with unreadable dates at the end. Validity is compared before the dates
    // themselves, so that the order stays consistent when only one of the two is valid.
    std::stable_sort(others.begin(), others.end(), [](const Copy& a, const Copy& b) {
        if (a.modified.isValid() != b.modified.isValid())
            return a.modified.isValid();
        return a.modified > b.modified;
    });
    // Index 0 is the one older copy that stays. With others from noon and from ten o'clock, the
    // noon copy is kept and the other removed; with none or one, the loop does nothing.
    for (size_t i = 1; i < others.size(); ++i)
        QFile::remove(others[i].path);
}

// The copy is written under a temporary name and renamed into place, so that a copy of the
// final name is always whole.
void backUp(SQLite::Database& source, const QString& path, const DatabaseSchema::SchemaState& state)
{
    // A database that was never migrated has nothing worth copying, and without a pending
    // migration nothing is about to change.
    const std::optional<QString> pending = state.firstPending();
    if (!state.migratedBefore() || !pending)
        return;

    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString prefix = info.fileName() + u".vor-"_s;
    const QString copyPath = folder.filePath(prefix + *pending + u".bak"_s);
    // The temporary file lies in the same folder, so the later rename stays within one file
    // system. Its name ends in the random part and not in ".bak", so pruneCopies() does not take a
    // leftover for a finished copy.
    QTemporaryFile partial(copyPath + u".XXXXXX"_s);
    if (!partial.open())
        throw PemoError::localFile(partial.fileTemplate(), partial.errorString());
    // The copy holds the same rows, so it gets the same access as the file. Should this
    // fail, the copy is only more private than the file.
    partial.setPermissions(info.permissions());
    partial.close();
    {
        // This block ends before the rename, so that the backup is finished and the copy's
        // connection closed while the file still has its temporary name.
        SQLite::Database copy(fileName(partial.fileName()), SQLite::OPEN_READWRITE);
        copy.exec("PRAGMA foreign_keys = ON");
        SQLite::Backup backup(copy, source);
        // A step of -1 asks for all remaining pages at once. Anything but SQLITE_DONE, a busy
        // source for instance, therefore means that the copy is incomplete and must not get the
        // final name.
        const int result = backup.executeStep(-1);
        if (result != SQLITE_DONE)
            throw DatabaseError(result, result, QString::fromUtf8(sqlite3_errstr(result)));
    }
    std::error_code error;
    // A copy of the same name, left by an earlier attempt at the same pending migration, is
    // replaced here.
    std::filesystem::rename(std::filesystem::path(fileName(partial.fileName())),
                            std::filesystem::path(fileName(copyPath)), error);
    if (error)
        throw localFileError(error.value(), copyPath);
    // Up to this point a failure leaves automatic removal on, which deletes the partial file. Now
    // the file has its final name and must outlive this object. Pruning comes last, so older
    // copies go only once the new one is in place.
    partial.setAutoRemove(false);
    pruneCopies(folder, prefix, copyPath);
}

// Applies the pending migrations inside lock and commits them, also those that completed
// before one that fails.
void migrateAndCommit(SQLite::Database& db, SQLite::Transaction& lock, const QStringList& recorded)
{
    try {
        DatabaseSchema::migrate(db, recorded);
    } catch (const SQLite::Exception&) {
        try {
            lock.commit();
        } catch (const SQLite::Exception&) {
            // The migration's own failure is the one to report.
        }
        // The inner handler has ended by now, so this passes on the migration's exception and not
        // the one from the commit. Exceptions other than SQLite's skip this handler, and the
        // transaction's destructor rolls back.
        throw;
    }
    lock.commit();
}

// A current file is only read. Otherwise one write lock covers the checks, the copy and the
// migrations, and what is applied is read again under it: another opener may have migrated
// the file while this one waited.
void bringUpToDate(SQLite::Database& db, const QString& path)
{
    DatabaseSchema::SchemaState state = DatabaseSchema::inspect(db);
    refuseUnfit(state, path);
    if (!state.firstPending())
        return;
    // IMMEDIATE takes the write lock at the start and waits for another opener, up to the busy
    // timeout. The state read before it may be out of date afterwards, which is why both the
    // inspection and the refusal are repeated.
    SQLite::Transaction lock(db, SQLite::TransactionBehavior::IMMEDIATE);
    state = DatabaseSchema::inspect(db);
    refuseUnfit(state, path);
    // Another opener has done the work. Returning without a commit rolls back a transaction that
    // changed nothing and frees the lock.
    if (!state.firstPending())
        return;
    if (state.migratedBefore()) {
        // SQLite's backup cannot read from a connection inside a write transaction; a second
        // reader sees the same rows, as nothing can be committed while the lock is held.
        SQLite::Database source(fileName(path), SQLite::OPEN_READONLY, busyTimeoutMs);
        backUp(source, path, state);
    }
    migrateAndCommit(db, lock, state.recorded);
}

} // namespace

// The order of the members matters. The prepared statements are declared last and so destroyed
// first, before the database they belong to closes, and the collator outlives them. SQLite keeps
// the collator's address, so a Connection must stay where it was created; it is held by pointer
// for that reason too.
struct PemoDatabase::Connection {
    Connection(const std::string& name, int busyTimeout)
        : db(name, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeout), collator(localizedCollator())
    {
        // SQLite keeps this setting per connection, and it is normally off. deleteBookmark()
        // deletes just the bookmark's own row and leaves the dependent rows to the schema.
        db.exec("PRAGMA foreign_keys = ON");
        // In the rollback journal a commit ends with the journal's deletion; EXTRA flushes
        // the folder after it, so that a power cut cannot bring the journal back and undo a
        // transaction that has returned.
        db.exec("PRAGMA synchronous = EXTRA");
        // No destructor callback is passed, because the collator is a member and SQLite must not
        // free it. Queries that name this collation work only on a connection where it has been
        // registered.
        const int result = sqlite3_create_collation_v2(db.getHandle(), collationName, SQLITE_UTF16, &collator,
                                                       compareLocalized, nullptr);
        db.check(result);
    }

    SQLite::Database db;
    QCollator collator; // read by the collation; renewed for each ordered read
    DatabaseRecords::Statements statements{db};
};

PemoDatabase::PemoDatabase(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}

PemoDatabase::~PemoDatabase() = default;

QString PemoDatabase::defaultURL()
{
    const QString fromEnvironment = qEnvironmentVariable("PEMO_DB");
    if (!fromEnvironment.isEmpty())
        return QDir::current().absoluteFilePath(fromEnvironment);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ftp-pemo/pemo.sqlite"_s;
}

// The work sits in a lambda ahead of the delegated constructor, so that SQLite's exceptions can be
// translated while no object exists yet. If anything throws, the half-opened connection is closed
// by its unique_ptr.
PemoDatabase::PemoDatabase(const QString& path)
    : PemoDatabase([&] {
          const QString absolute = QFileInfo(path).absoluteFilePath();
          const QString folder = QFileInfo(absolute).absolutePath();
          // SQLite creates a missing file but not a missing folder, so this has to come before the
          // connection.
          createLocalFolders(folder);
          try {
              auto connection = std::make_unique<Connection>(fileName(absolute), busyTimeoutMs);
              bringUpToDate(connection->db, absolute);
              return connection;
          } catch (const SQLite::Exception& e) {
              rethrow(e);
          }
      }())
{
}

PemoDatabase::PemoDatabase()
    : PemoDatabase([] {
          try {
              // Each ":memory:" connection has a database of its own, so no other connection can
              // hold a lock on it and there is nothing to wait for.
              auto connection = std::make_unique<Connection>(":memory:", 0);
              SQLite::Transaction lock(connection->db, SQLite::TransactionBehavior::IMMEDIATE);
              // The empty list says that no migration has been applied yet, so the whole schema is
              // built. There is no file, hence no check and no copy.
              migrateAndCommit(connection->db, lock, {});
              return connection;
          } catch (const SQLite::Exception& e) {
              rethrow(e);
          }
      }())
{
}

std::vector<DatabaseMigration> PemoDatabase::migrator() { return DatabaseSchema::migrations(); }

// The given connection is itself the source of the copy, so it must not be inside a write
// transaction when this is called.
void PemoDatabase::backUpBeforeMigrating(SQLite::Database& db, const QString& path)
{
    try {
        backUp(db, path, DatabaseSchema::inspect(db));
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

// The mutex is not recursive, so body must not call run() again. When body throws, the
// transaction's destructor rolls back before the mutex is released; SQLite's exceptions leave as
// DatabaseError, others such as RecordCodingError leave unchanged.
void PemoDatabase::run(Access access, const std::function<void(Connection&)>& body)
{
    const std::lock_guard lock(m_mutex);
    try {
        // A write takes SQLite's write lock at its beginning, so waiting for another process
        // happens before body has done anything. A read starts DEFERRED and does not ask for the
        // write lock, so it does not shut out other readers.
        SQLite::Transaction transaction(m_connection->db, access == Access::write
                                                              ? SQLite::TransactionBehavior::IMMEDIATE
                                                              : SQLite::TransactionBehavior::DEFERRED);
        body(*m_connection);
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

namespace {

template <typename T> QList<T> fetchAll(SQLite::Statement& statement)
{
    QList<T> records;
    while (statement.executeStep())
        records.append(DatabaseRecords::decode<T>(statement, layoutOf<T>()));
    return records;
}

// Reads the first row and leaves the statement standing on it; a caller that wants to use the
// statement again has to reset it first.
template <typename T> std::optional<T> fetchOne(SQLite::Statement& statement)
{
    if (!statement.executeStep())
        return std::nullopt;
    return DatabaseRecords::decode<T>(statement, layoutOf<T>());
}

// An id that is not stored matches no row, which is no error.
void deleteById(DatabaseRecords::Statements& statements, const char* sql, const QUuid& id)
{
    SQLite::Statement& statement = statements.prepared(sql);
    DatabaseRecords::bindUuid(statement, 1, id);
    statement.exec();
}

constexpr const char* deleteTransferSQL = "DELETE FROM transfer WHERE id = ?";

// A missing row and a stored NULL both come back as an empty optional, so callers need not tell
// them apart.
std::optional<std::string> settingValue(SQLite::Database& db, const char* sql)
{
    SQLite::Statement statement(db, sql);
    if (!statement.executeStep())
        return std::nullopt;
    const SQLite::Column value = statement.getColumn(0);
    if (value.isNull())
        return std::nullopt;
    return value.getString();
}

// One statement serves both cases: a new key is inserted, and for an existing one the conflict on
// the key turns the insert into an update with the value just bound.
void upsertSetting(SQLite::Database& db, const char* key, const std::string& value)
{
    // The key is a fixed name of this file; only the value comes from the caller.
    SQLite::Statement statement(
        db, "INSERT INTO setting (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    statement.bind(1, key);
    statement.bind(2, value);
    statement.exec();
}

// A negative LIMIT means no limit to SQLite; a caller asking for at most a negative count
// gets nothing.
int64_t limitArgument(qint64 limit) { return std::max<qint64>(limit, 0); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Bookmarks and history

QList<Bookmark> PemoDatabase::bookmarks()
{
    QList<Bookmark> result;
    run(Access::read, [&](Connection& c) {
        // Picks up a default locale changed since the last read. The assignment replaces the
        // collator's content but not its address, which the registered collation still points to;
        // run() holds the mutex, so no comparison is under way.
        c.collator = localizedCollator();
        SQLite::Statement statement(c.db, std::string("SELECT * FROM bookmark ORDER BY name COLLATE ") + collationName);
        result = fetchAll<Bookmark>(statement);
    });
    return result;
}

void PemoDatabase::save(const Bookmark& bookmark)
{
    // Encoded ahead of run(), so that a failure here opens no transaction and the write lock is
    // held just for the write itself.
    const Json record = DatabaseRecords::encode(bookmark);
    run(Access::write, [&](Connection& c) { c.statements.save(layoutOf<Bookmark>(), record); });
}

void PemoDatabase::deleteBookmark(const QUuid& id)
{
    run(Access::write, [&](Connection& c) { deleteById(c.statements, "DELETE FROM bookmark WHERE id = ?", id); });
}

void PemoDatabase::recordConnection(const QUuid& bookmarkID, const QDateTime& date)
{
    const Json entry = DatabaseRecords::encode(HistoryEntry{QUuid::createUuid(), bookmarkID, date});
    run(Access::write, [&](Connection& c) {
        c.statements.insert(layoutOf<HistoryEntry>(), entry);
        // Runs in the insert's transaction, so the table is never seen untrimmed. With 200 rows
        // stored, the insert makes 201 and the one with the earliest date goes; that is the new
        // row itself if its date is the earliest.
        c.db.exec("DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY date DESC LIMIT 200)");
    });
}

QList<RecentBookmark> PemoDatabase::recentBookmarks(qint64 limit)
{
    // Describes the two result columns of the grouped query below, so that readRow() can convert
    // them; lastUsed is the query's own alias for MAX(date).
    static const TableLayout usage{
        "history", {{"bookmarkID", ColumnEncoding::uuid}, {"lastUsed", ColumnEncoding::date}}, {}};
    QList<RecentBookmark> result;
    run(Access::read, [&](Connection& c) {
        // Grouping yields one row per bookmark before the limit applies, so a bookmark connected
        // to three times takes up one place, with its latest date.
        SQLite::Statement recent(c.db, "SELECT bookmarkID, MAX(date) AS lastUsed FROM history GROUP BY bookmarkID "
                                       "ORDER BY lastUsed DESC LIMIT ?");
        recent.bind(1, limitArgument(limit));
        SQLite::Statement lookup(c.db, "SELECT * FROM bookmark WHERE id = ?");
        while (recent.executeStep()) {
            const Json row = DatabaseRecords::readRow(recent, usage);
            QUuid bookmarkID;
            QDateTime lastUsed;
            try {
                // Both values are read inside the try, so a column that is missing or of the wrong
                // type is reported as a fault in the history record and not as a bare JSON
                // exception.
                bookmarkID = row.at("bookmarkID").get<QUuid>();
                lastUsed = row.at("lastUsed").get<QDateTime>();
            } catch (const Json::exception& error) {
                throw RecordCodingError(u"history"_s, QString::fromUtf8(error.what()));
            }
            // The statement still stands on the row of the previous round, and SQLite refuses to
            // bind to a statement that has been stepped and not reset.
            lookup.reset();
            DatabaseRecords::bindUuid(lookup, 1, bookmarkID);
            // A history row whose bookmark is not found is skipped. The limit has been applied by
            // then, so the list can be shorter than asked for.
            if (auto bookmark = fetchOne<Bookmark>(lookup))
                result.append({std::move(*bookmark), lastUsed});
        }
    });
    return result;
}

void PemoDatabase::clearHistory()
{
    run(Access::write, [](Connection& c) { c.db.exec("DELETE FROM history"); });
}

// ---------------------------------------------------------------------------------------------
// Watched synchronisations

QList<SyncProfile> PemoDatabase::syncProfiles()
{
    QList<SyncProfile> result;
    run(Access::read, [&](Connection& c) {
        SQLite::Statement statement(c.db, "SELECT * FROM syncProfile ORDER BY localPath");
        result = fetchAll<SyncProfile>(statement);
    });
    return result;
}

void PemoDatabase::save(const SyncProfile& profile)
{
    const Json record = DatabaseRecords::encode(profile);
    run(Access::write, [&](Connection& c) { c.statements.save(layoutOf<SyncProfile>(), record); });
}

bool PemoDatabase::setLastChecked(const QUuid& profileID, const QDateTime& checked)
{
    int changed = 0;
    run(Access::write, [&](Connection& c) {
        SQLite::Statement& statement = c.statements.prepared("UPDATE syncProfile SET lastChecked = ? WHERE id = ?");
        statement.bind(1, formatStoredDate(checked).toStdString());
        DatabaseRecords::bindUuid(statement, 2, profileID);
        // The count covers the rows matched by the WHERE clause, even if the new time equals the
        // stored one, so it tells whether the profile exists. An UPDATE cannot bring back a
        // deleted row, as saving a whole record could.
        changed = statement.exec();
    });
    return changed > 0;
}

void PemoDatabase::deleteSyncProfile(const QUuid& id)
{
    run(Access::write, [&](Connection& c) { deleteById(c.statements, "DELETE FROM syncProfile WHERE id = ?", id); });
}

// ---------------------------------------------------------------------------------------------
// Transfer queue

void PemoDatabase::saveTransfer(const TransferRecord& record)
{
    const Json row = DatabaseRecords::encode(record);
    run(Access::write, [&](Connection& c) { c.statements.save(layoutOf<TransferRecord>(), row); });
}

void PemoDatabase::saveTransfers(const QList<TransferRecord>& records)
{
    writeTransfers(records, {});
}

void PemoDatabase::deleteTransfer(const QUuid& id)
{
    run(Access::write, [&](Connection& c) { deleteById(c.statements, deleteTransferSQL, id); });
}

void PemoDatabase::deleteTransfers(const QList<QUuid>& ids)
{
    writeTransfers({}, ids);
}

void PemoDatabase::writeTransfers(const QList<TransferRecord>& saves, const QList<QUuid>& deletes)
{
    // With nothing to do, the write lock is not taken at all.
    if (saves.isEmpty() && deletes.isEmpty())
        return;
    std::vector<Json> rows;
    rows.reserve(size_t(saves.size()));
    // All records are encoded before the transaction starts, so one that cannot be encoded
    // prevents every write of the call.
    for (const auto& record : saves)
        rows.push_back(DatabaseRecords::encode(record));
    run(Access::write, [&](Connection& c) {
        for (const Json& row : rows)
            c.statements.save(layoutOf<TransferRecord>(), row);
        // Deletes run after the saves, so an id found in both lists ends up deleted.
        for (const auto& id : deletes)
            deleteById(c.statements, deleteTransferSQL, id);
    });
}

QList<TransferRecord> PemoDatabase::allTransfers()
{
    QList<TransferRecord> result;
    run(Access::read, [&](Connection& c) {
        SQLite::Statement statement(c.db, "SELECT * FROM transfer ORDER BY createdAt");
        result = fetchAll<TransferRecord>(statement);
    });
    return result;
}

// ---------------------------------------------------------------------------------------------
// Known hosts

std::optional<KnownHost> PemoDatabase::knownHost(const QString& host, qint64 port)
{
    std::optional<KnownHost> result;
    run(Access::read, [&](Connection& c) {
        SQLite::Statement statement(c.db, "SELECT * FROM knownHost WHERE host = ? AND port = ?");
        // The comparison in SQL is exact, so this must fold the name as trust() does: "NAS.local"
        // finds the row stored as "nas.local".
        statement.bind(1, host.toLower().toStdString());
        statement.bind(2, static_cast<int64_t>(port));
        result = fetchOne<KnownHost>(statement);
    });
    return result;
}

void PemoDatabase::trust(const KnownHost& host)
{
    // Works on a copy, since the caller's host keeps its spelling and just the stored name is
    // lower-cased. knownHost() and forget() depend on this form.
    KnownHost stored = host;
    stored.host = host.host.toLower();
    const Json record = DatabaseRecords::encode(stored);
    run(Access::write, [&](Connection& c) { c.statements.save(layoutOf<KnownHost>(), record); });
}

void PemoDatabase::forget(const QString& host, qint64 port)
{
    run(Access::write, [&](Connection& c) {
        SQLite::Statement statement(c.db, "DELETE FROM knownHost WHERE host = ? AND port = ?");
        statement.bind(1, host.toLower().toStdString());
        statement.bind(2, static_cast<int64_t>(port));
        statement.exec();
    });
}

QList<KnownHost> PemoDatabase::allKnownHosts()
{
    QList<KnownHost> result;
    run(Access::read, [&](Connection& c) {
        SQLite::Statement statement(c.db, "SELECT * FROM knownHost ORDER BY host");
        result = fetchAll<KnownHost>(statement);
    });
    return result;
}

// ---------------------------------------------------------------------------------------------
// MCP switch, grants and log

bool PemoDatabase::mcpEnabled() noexcept
{
    // An exception leaving a noexcept function would end the program, so every failure is caught
    // here and counts as switched off.
    try {
        std::optional<std::string> value;
        run(Access::read,
            [&](Connection& c) { value = settingValue(c.db, "SELECT value FROM setting WHERE key = 'mcpEnabled'"); });
        // An empty optional is unequal to any text, so a missing row gives false, as does any
        // value other than exactly "1".
        return value == "1";
    } catch (...) {
        return false;
    }
}

void PemoDatabase::setMcpEnabled(bool enabled)
{
    run(Access::write, [&](Connection& c) { upsertSetting(c.db, "mcpEnabled", enabled ? "1" : "0"); });
}

QList<McpGrant> PemoDatabase::mcpGrants()
{
    QList<McpGrant> result;
    run(Access::read, [&](Connection& c) {
        // No order is requested, so callers must not rely on the sequence of the grants.
        SQLite::Statement statement(c.db, "SELECT * FROM mcpGrant");
        result = fetchAll<McpGrant>(statement);
    });
    return result;
}

std::optional<McpGrant> PemoDatabase::mcpGrant(const QUuid& bookmarkID)
{
    std::optional<McpGrant> result;
    run(Access::read, [&](Connection& c) {
        SQLite::Statement statement(c.db, "SELECT * FROM mcpGrant WHERE bookmarkID = ?");
        DatabaseRecords::bindUuid(statement, 1, bookmarkID);
        result = fetchOne<McpGrant>(statement);
    });
    return result;
}

void PemoDatabase::save(const McpGrant& grant)
{
    const Json record = DatabaseRecords::encode(grant);
    run(Access::write, [&](Connection& c) { c.statements.save(layoutOf<McpGrant>(), record); });
}

void PemoDatabase::appendMcpLog(const McpLogEntry& entry)
{
    const Json record = DatabaseRecords::encode(entry);
    run(Access::write, [&](Connection& c) {
        c.statements.insert(layoutOf<McpLogEntry>(), record);
        // Counts by id, not by rows: with a largest id of 2500, everything up to 1500 goes and
        // 1501 to 2500 stay. Gaps in the ids therefore leave fewer than 1000 entries. It shares
        // the insert's transaction, so the new entry already counts.
        c.db.exec("DELETE FROM mcpLog WHERE id <= (SELECT MAX(id) FROM mcpLog) - 1000");
    });
}

QList<McpLogEntry> PemoDatabase::mcpLog(qint64 limit)
{
    QList<McpLogEntry> result;
    run(Access::read, [&](Connection& c) {
        // Newest means the highest id here; the entries' own times play no part in the order.
        SQLite::Statement statement(c.db, "SELECT * FROM mcpLog ORDER BY id DESC LIMIT ?");
        statement.bind(1, limitArgument(limit));
        result = fetchAll<McpLogEntry>(statement);
    });
    return result;
}

void PemoDatabase::clearMcpLog()
{
    run(Access::write, [](Connection& c) { c.db.exec("DELETE FROM mcpLog"); });
}

// ---------------------------------------------------------------------------------------------
// Settings

AppSettings PemoDatabase::loadSettings() noexcept
{
    try {
        std::optional<std::string> value;
        run(Access::read, [&](Connection& c) { value = settingValue(c.db, "SELECT value FROM setting WHERE key = 'app'"); });
        if (value) {
            // Text that cannot be read as settings yields nothing and falls through to the
            // defaults below, as do a missing row and a failed read. The stored text is left as it
            // is until saveSettings() replaces it.
            if (auto settings = settingsFromJsonText(QString::fromStdString(*value)))
                return *settings;
        }
    } catch (...) {
    }
    return AppSettings();
}

void PemoDatabase::saveSettings(const AppSettings& settings)
{
    // The settings are stored as one JSON text under a single key, so a save replaces them as a
    // whole, and of two savers the later one wins.
    const std::string text = settingsJsonText(settings).toStdString();
    run(Access::write, [&](Connection& c) { upsertSetting(c.db, "app", text); });
}

} // namespace pemo
