#include "DatabaseSchema.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cstring>
#include <stdexcept>

namespace pemo {

namespace DatabaseSchema {

std::vector<DatabaseMigration> migrations()
{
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
    };
}

QStringList recordedIdentifiers(SQLite::Database& db)
{
    QStringList identifiers;
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::DEFERRED);
    SQLite::Statement exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    exists.bind(1, bookkeepingTable);
    if (exists.executeStep()) {
        SQLite::Statement select(db, std::string("SELECT identifier FROM \"") + bookkeepingTable + "\"");
        while (select.executeStep())
            identifiers.append(QString::fromStdString(select.getColumn(0).getString()));
    }
    exists.reset();
    transaction.commit();
    return identifiers;
}

void migrate(SQLite::Database& db, const QStringList& recorded)
{
    bool bookkeepingReady = false;
    for (const DatabaseMigration& migration : migrations()) {
        if (recorded.contains(migration.identifier))
            continue;
        if (!bookkeepingReady) {
            db.exec(std::string("CREATE TABLE IF NOT EXISTS \"") + bookkeepingTable
                    + "\" (\"identifier\" TEXT NOT NULL PRIMARY KEY)");
            bookkeepingReady = true;
        }
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        for (const char* statement : migration.statements)
            db.exec(statement);
        SQLite::Statement record(db, std::string("INSERT INTO \"") + bookkeepingTable + "\" (\"identifier\") VALUES (?)");
        record.bind(1, migration.identifier.toStdString());
        record.exec();
        transaction.commit();
    }
}

const TableLayout& table(const char* name)
{
    using E = ColumnEncoding;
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
          {"sourceModified", E::date}},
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
        if (std::strcmp(layout.name, name) == 0)
            return layout;
    }
    throw std::out_of_range(std::string("no table layout for ") + name);
}

} // namespace DatabaseSchema

} // namespace pemo
