/*
 * Defines the database schema twice over, as migrations that build it and as column layouts that
 * describe the finished tables, and brings a file up to date. inspect() reads which migrations a
 * file has recorded, SchemaState answers questions about that list, and migrate() runs what is
 * missing. table() then supplies the layout by which records are read and written. The two
 * descriptions must agree, so a new column needs both a migration and a layout entry. Savepoints
 * keep each read consistent and each migration whole.
 */
#include "DatabaseSchema.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pemo {

namespace DatabaseSchema {

// Order counts, since later entries alter tables that earlier ones create. A file skips whatever
// identifier it has recorded, so editing an existing entry changes new files only; a schema change
// belongs in a new entry at the end.
std::vector<DatabaseMigration> migrations()
{
    // Columns added as NOT NULL carry a default because SQLite demands one to fill existing rows;
    // those that may be NULL need none. The ON DELETE CASCADE clauses act only on connections that
    // have foreign keys switched on. "transfer" has no such reference, so its rows outlast their
    // bookmark.
    return {
        {QStringLiteral("v1"),
         {R"(CREATE TABLE "bookmark" (
    "id" BLOB NOT NULL PRIMARY KEY,
    "name" TEXT NOT NULL,
    "kind" TEXT NOT NULL,
    "host" TEXT NOT NULL,
    "port" INTEGER NOT NULL,
    "username" TEXT NOT NULL,
    "authMethod" TEXT NOT NULL,
    "privateKeyPath" TEXT NOT NULL,
    "remoteStartPath" TEXT NOT NULL,
    "localStartPath" TEXT NOT NULL,
    "colorHex" TEXT NOT NULL,
    "symbol" TEXT NOT NULL,
    "notes" TEXT NOT NULL,
    "isFavorite" BOOLEAN NOT NULL,
    "maxConcurrentTransfers" INTEGER NOT NULL,
    "createdAt" DATETIME NOT NULL
))",
          R"(CREATE TABLE "history" (
    "id" BLOB NOT NULL PRIMARY KEY,
    "bookmarkID" BLOB NOT NULL REFERENCES "bookmark"("id") ON DELETE CASCADE,
    "date" DATETIME NOT NULL
))",
          R"(CREATE INDEX "index_history_on_bookmarkID" ON "history"("bookmarkID"))",
          R"(CREATE TABLE "transfer" (
    "id" BLOB NOT NULL PRIMARY KEY,
    "bookmarkID" BLOB NOT NULL,
    "direction" TEXT NOT NULL,
    "localPath" TEXT NOT NULL,
    "remotePath" TEXT NOT NULL,
    "totalBytes" INTEGER NOT NULL,
    "transferredBytes" INTEGER NOT NULL,
    "state" TEXT NOT NULL,
    "priority" INTEGER NOT NULL,
    "errorMessage" TEXT,
    "createdAt" DATETIME NOT NULL,
    "finishedAt" DATETIME
))",
          R"(CREATE TABLE "knownHost" (
    "host" TEXT NOT NULL,
    "port" INTEGER NOT NULL,
    "keyType" TEXT NOT NULL,
    "fingerprint" TEXT NOT NULL,
    "addedAt" DATETIME NOT NULL,
    PRIMARY KEY ("host", "port")
))",
          R"(CREATE TABLE "setting" (
    "key" TEXT NOT NULL PRIMARY KEY,
    "value" TEXT NOT NULL
))"}},
        {QStringLiteral("v2"),
         {R"(ALTER TABLE "bookmark" ADD COLUMN "region" TEXT NOT NULL DEFAULT '')",
          R"(ALTER TABLE "bookmark" ADD COLUMN "plainHTTP" BOOLEAN NOT NULL DEFAULT 0)",
          R"(ALTER TABLE "bookmark" ADD COLUMN "allowInvalidCertificate" BOOLEAN NOT NULL DEFAULT 0)",
          R"(ALTER TABLE "bookmark" ADD COLUMN "agentForwarding" BOOLEAN NOT NULL DEFAULT 0)",
          R"(CREATE TABLE "syncProfile" (
    "id" BLOB NOT NULL PRIMARY KEY,
    "bookmarkID" BLOB NOT NULL REFERENCES "bookmark"("id") ON DELETE CASCADE,
    "localPath" TEXT NOT NULL,
    "remotePath" TEXT NOT NULL,
    "mode" TEXT NOT NULL,
    "deleteOrphans" BOOLEAN NOT NULL,
    "intervalMinutes" INTEGER NOT NULL,
    "lastChecked" DATETIME
))",
          R"(CREATE INDEX "index_syncProfile_on_bookmarkID" ON "syncProfile"("bookmarkID"))"}},
        {QStringLiteral("v3"),
         {R"(ALTER TABLE "bookmark" ADD COLUMN "verification" TEXT NOT NULL DEFAULT 'checksum')",
          R"(ALTER TABLE "transfer" ADD COLUMN "sourceSize" INTEGER)",
          R"(ALTER TABLE "transfer" ADD COLUMN "sourceModified" DATETIME)"}},
        {QStringLiteral("v4"),
         {R"(ALTER TABLE "bookmark" ADD COLUMN "existingFilePolicy" TEXT NOT NULL DEFAULT 'ask')"}},
        {QStringLiteral("v5"),
         {R"(CREATE TABLE "mcpGrant" (
    "bookmarkID" BLOB NOT NULL PRIMARY KEY REFERENCES "bookmark"("id") ON DELETE CASCADE,
    "access" TEXT NOT NULL,
    "remoteRoot" TEXT NOT NULL,
    "localFolders" TEXT NOT NULL,
    "allowHidden" BOOLEAN NOT NULL
))",
          R"(CREATE TABLE "mcpLog" (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "date" DATETIME NOT NULL,
    "tool" TEXT NOT NULL,
    "bookmark" TEXT NOT NULL,
    "detail" TEXT NOT NULL,
    "success" BOOLEAN NOT NULL,
    "message" TEXT NOT NULL
))"}},
        {QStringLiteral("v6"),
         {R"(ALTER TABLE "bookmark" ADD COLUMN "hiddenFilePolicy" TEXT NOT NULL DEFAULT 'ask')"}},
        {QStringLiteral("v7"),
         {R"(ALTER TABLE "transfer" ADD COLUMN "neverReplace" BOOLEAN NOT NULL DEFAULT 0)"}},
    };
}

namespace {

// Undone whole unless released. Nests inside a transaction, or starts one outside of it.
class Savepoint {
public:
    // The name goes into the SQL unquoted and must be a plain identifier. If this statement
    // throws, the destructor does not run, so nothing is rolled back that was never opened.
    Savepoint(SQLite::Database& db, const char* name) : m_db(db), m_name(name) { m_db.exec("SAVEPOINT " + m_name); }
    ~Savepoint()
    {
        if (m_released)
            return;
        try {
            // ROLLBACK TO undoes the changes but leaves the savepoint open. The RELEASE after it
            // closes it, and ends the transaction if the savepoint had started one.
            m_db.exec("ROLLBACK TO " + m_name);
            m_db.exec("RELEASE " + m_name);
        } catch (const SQLite::Exception&) {
            // A failed rollback leaves the enclosing transaction to be rolled back by its owner.
        }
    }
    // A copy would end the same savepoint a second time.
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void release()
    {
        m_db.exec("RELEASE " + m_name);
        // Set only once RELEASE has succeeded. An outermost release is a commit and can fail, and
        // then the destructor still rolls back.
        m_released = true;
    }

private:
    SQLite::Database& m_db;
    std::string m_name;
    bool m_released = false;
};

// The query must have a single parameter, which receives the bookkeeping table's name, and must
// return a number in its first column.
bool exists(SQLite::Database& db, const char* sql)
{
    SQLite::Statement statement(db, sql);
    statement.bind(1, bookkeepingTable);
    return statement.executeStep() && statement.getColumn(0).getInt() != 0;
}

QStringList registeredIdentifiers()
{
    QStringList identifiers;
    for (const DatabaseMigration& migration : migrations())
        identifiers.append(migration.identifier);
    return identifiers;
}

} // namespace

// Walks the registered order, so gaps are found: with v1 and v3 recorded the answer is v2.
// Recorded identifiers that are not registered play no part.
std::optional<QString> SchemaState::firstPending() const
{
    for (const QString& identifier : registeredIdentifiers()) {
        if (!recorded.contains(identifier))
            return identifier;
    }
    return std::nullopt;
}

// One match is enough. A file that records only an unregistered identifier, say v9, gives false,
// as does one with no records.
bool SchemaState::migratedBefore() const
{
    const QStringList registered = registeredIdentifiers();
    return std::any_of(registered.begin(), registered.end(),
                       [&](const QString& identifier) { return recorded.contains(identifier); });
}

// The savepoint makes the queries see the same state of the file, even if another connection
// commits in between. It changes nothing, and if a query throws, its destructor closes it.
SchemaState inspect(SQLite::Database& db)
{
    SchemaState state;
    Savepoint read(db, "inspect");
    // tbl_name also covers the bookkeeping table's own primary-key index.
    state.holdsOtherObjects = exists(db, "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE tbl_name <> ?)");
    // Asked first because preparing a SELECT on a missing table is an error, while a new file
    // simply has no records.
    if (exists(db, "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?)")) {
        SQLite::Statement select(db, std::string("SELECT identifier FROM \"") + bookkeepingTable + "\"");
        while (select.executeStep())
            state.recorded.append(QString::fromStdString(select.getColumn(0).getString()));
    }
    read.release();
    return state;
}

// Relies on the list it is given and does not read the table again, so the list must come from the
// same transaction. With a stale one, a migration already applied would run again and fail, for
// example on CREATE TABLE "bookmark". With v1 and v3 recorded, it runs v2, then v4 to v7.
void migrate(SQLite::Database& db, const QStringList& recorded)
{
    for (const DatabaseMigration& migration : migrations()) {
        if (recorded.contains(migration.identifier))
            continue;
        // Lives for one pass of the loop. An exception from anything below undoes this migration
        // alone and leaves the loop, so no later one runs on a half-built schema.
        Savepoint step(db, "migration");
        // Inside the step, so that a file whose first migration fails keeps no bookkeeping.
        db.exec(std::string("CREATE TABLE IF NOT EXISTS \"") + bookkeepingTable
                + "\" (\"identifier\" TEXT NOT NULL PRIMARY KEY)");
        for (const char* statement : migration.statements)
            db.exec(statement);
        // Declared after the savepoint and therefore destroyed before it, so on a failure the
        // statement is already finalised when the rollback runs. The primary key also rejects an
        // identifier recorded twice.
        SQLite::Statement record(db, std::string("INSERT INTO \"") + bookkeepingTable + "\" (\"identifier\") VALUES (?)");
        record.bind(1, migration.identifier.toStdString());
        record.exec();
        // Comes last, so that the schema change and its record are kept together or not at all.
        step.release();
    }
}

// The layouts are built once, on the first call, and live until the program ends, so the returned
// reference may be kept.
const TableLayout& table(const char* name)
{
    using E = ColumnEncoding;
    // The names must match the migrated columns exactly: insertText() lists every one, and SQLite
    // refuses a statement that names an unknown column. The last list of each entry must be the
    // table's real primary key, because upsertText() uses it as conflict target. "mcpLog" has an
    // INTEGER PRIMARY KEY, so a record without an id binds NULL and SQLite assigns the next
    // number. "setting" has no layout and cannot be asked for here.
    static const std::vector<TableLayout> tables{
        {"bookmark",
         {{"id", E::uuid},
          {"name", E::text},
          {"kind", E::text},
          {"host", E::text},
          {"port", E::integer},
          {"username", E::text},
          {"authMethod", E::text},
          {"privateKeyPath", E::text},
          {"remoteStartPath", E::text},
          {"localStartPath", E::text},
          {"colorHex", E::text},
          {"symbol", E::text},
          {"notes", E::text},
          {"isFavorite", E::boolean},
          {"maxConcurrentTransfers", E::integer},
          {"createdAt", E::date},
          {"region", E::text},
          {"plainHTTP", E::boolean},
          {"allowInvalidCertificate", E::boolean},
          {"agentForwarding", E::boolean},
          {"verification", E::text},
          {"existingFilePolicy", E::text},
          {"hiddenFilePolicy", E::text}},
         {"id"}},
        {"history", {{"id", E::uuid}, {"bookmarkID", E::uuid}, {"date", E::date}}, {"id"}},
        {"transfer",
         {{"id", E::uuid},
          {"bookmarkID", E::uuid},
          {"direction", E::text},
          {"localPath", E::text},
          {"remotePath", E::text},
          {"totalBytes", E::integer},
          {"transferredBytes", E::integer},
          {"state", E::text},
          {"priority", E::integer},
          {"errorMessage", E::text},
          {"createdAt", E::date},
          {"finishedAt", E::date},
          {"sourceSize", E::integer},
          {"sourceModified", E::date},
          {"neverReplace", E::boolean}},
         {"id"}},
        {"knownHost",
         {{"host", E::text}, {"port", E::integer}, {"keyType", E::text}, {"fingerprint", E::text}, {"addedAt", E::date}},
         {"host", "port"}},
        {"syncProfile",
         {{"id", E::uuid},
          {"bookmarkID", E::uuid},
          {"localPath", E::text},
          {"remotePath", E::text},
          {"mode", E::text},
          {"deleteOrphans", E::boolean},
          {"intervalMinutes", E::integer},
          {"lastChecked", E::date}},
         {"id"}},
        {"mcpGrant",
         {{"bookmarkID", E::uuid},
          {"access", E::text},
          {"remoteRoot", E::text},
          {"localFolders", E::textList},
          {"allowHidden", E::boolean}},
         {"bookmarkID"}},
        {"mcpLog",
         {{"id", E::integer},
          {"date", E::date},
          {"tool", E::text},
          {"bookmark", E::text},
          {"detail", E::text},
          {"success", E::boolean},
          {"message", E::text}},
         {"id"}},
    };
    for (const TableLayout& layout : tables) {
        // Compares the characters, since equal names may sit at different addresses. Case counts,
        // so "Bookmark" finds nothing and ends in the exception.
        if (std::strcmp(layout.name, name) == 0)
            return layout;
    }
    throw std::out_of_range(std::string("no table layout for ") + name);
}

} // namespace DatabaseSchema

} // namespace pemo
