/*
 * Builds database files in past schema states and turns any schema into a list of strings, so that
 * two schemas can be compared line by line. createSchemaAtVersion replays the first statements of
 * historicMigrations into an empty database and records their identifiers in grdb_migrations.
 * describeSchema reads a database back through SQLite's own catalogue, and expectedSchema holds
 * the text it yields once the last migration has run, so the SQL, the line format and that list
 * have to change together. The remaining functions supply record values with fixed content and
 * read files, folders and query results directly. No state is shared apart from the constant table
 * of migrations.
 */
#pragma once

// Helpers of the database tests: sample records, raw access to a database file, the
// readable description of a schema, and fixtures of every older schema version built with
// the SQL those versions wrote.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "Models.hpp"
#include "TransferModels.hpp"

namespace pemo::testing {

// Names the zone explicitly, so the instant is the same whatever the local zone of the machine
// running the tests. An impossible date, such as month 13, gives an invalid QDateTime and no
// error.
inline QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// The default id is evaluated at the call, so two calls without an id give bookmarks with
// different keys. Pass an id when other rows have to refer to the bookmark.
inline Bookmark sampleBookmark(const QString& name, const QUuid& id = QUuid::createUuid())
{
    // The values are matched by position and follow the column order of the bookmark table in
    // expectedSchema. Adjacent values of the same type, such as the three false flags near the
    // end, can be swapped without a compile error. The creation time has 250 ms, so storage that
    // drops fractions of a second gives back an unequal record.
    return Bookmark{id,
                    name,
                    ProtocolKind::sftp,
                    QStringLiteral("files.example.org"),
                    22,
                    QStringLiteral("anna"),
                    AuthMethod::password,
                    QString(),
                    QStringLiteral("/srv"),
                    QString(),
                    QStringLiteral("#3366FF"),
                    QStringLiteral("server.rack"),
                    QString(),
                    false,
                    2,
                    utc(2024, 3, 5, 14, 7, 9, 250),
                    QString(),
                    false,
                    false,
                    false,
                    TransferVerification::checksum,
                    ExistingFilePolicy::ask,
                    HiddenFilePolicy::ask};
}

// The transfer table declares no foreign key, so a row made from this record can be stored even if
// no bookmark has the given bookmarkID. The caller passes createdAt, which lets a test fix the
// relative age of several transfers.
inline TransferRecord sampleTransfer(const QUuid& bookmarkID, const QDateTime& createdAt,
                                     const QString& name = QStringLiteral("report.pdf"))
{
    // Positional again, in the order of transfer columns 0 to 13. The name is appended to both
    // folders, so the default gives /home/anna/report.pdf and /srv/report.pdf. The state is
    // pending with 0 of 4096 bytes moved, and the nullopt entries are the columns that allow NULL:
    // error message, finish time, source size and source modification time.
    return TransferRecord{QUuid::createUuid(),
                          bookmarkID,
                          TransferDirection::upload,
                          QStringLiteral("/home/anna/") + name,
                          QStringLiteral("/srv/") + name,
                          4096,
                          0,
                          TransferState::pending,
                          TransferPriority::normal,
                          std::nullopt,
                          createdAt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
}

// Returns an empty array both for an empty file and for one that can't be opened, so comparing two
// results proves nothing unless at least one is known to be non-empty.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // Opened without the Text flag, so no line endings are translated and the bytes can be
    // compared exactly.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Converts through QFile::encodeName, the same conversion Qt applies to file names, for interfaces
// that take a std::string instead of a QString.
inline std::string nativeName(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline QStringList backupNames(const QString& folder)
{
    // Gives bare file names sorted by name, without the folder. A folder that doesn't exist gives
    // an empty list, the same as one without backups.
    return QDir(folder).entryList({QStringLiteral("*.bak")}, QDir::Files, QDir::Name);
}

// Collects the first column of the result and ignores any others. Rows keep the order of the
// query, so the SQL needs an ORDER BY if a test compares the whole list. Invalid SQL throws from
// the statement's constructor.
inline QStringList column(SQLite::Database& db, const std::string& sql)
{
    QStringList values;
    SQLite::Statement statement(db, sql);
    // Values are read as text whatever their type: an integer becomes its digits, and NULL becomes
    // an empty string that can't be told from stored empty text.
    while (statement.executeStep())
        values.append(QString::fromStdString(statement.getColumn(0).getString()));
    return values;
}

// One line per table, column, foreign key and index, as SQLite reports them; two files with
// equal descriptions have the same schema in every respect the helper relies on.
inline QStringList describeSchema(SQLite::Database& db)
{
    // CHECK constraints, collations, triggers and views leave no trace in these lines, so a
    // difference in one of them goes unnoticed.
    QStringList lines;
    SQLite::Statement tables(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (tables.executeStep()) {
        const std::string table = tables.getColumn(0).getString();
        const QString sql = QString::fromStdString(tables.getColumn(1).getString());
        lines.append(QStringLiteral("table ") + QString::fromStdString(table)
                     + (sql.contains(QStringLiteral("AUTOINCREMENT"), Qt::CaseInsensitive)
                            ? QStringLiteral(" autoincrement")
                            : QString()));
        // SQLite creates this table itself once a table uses AUTOINCREMENT. Only its heading is
        // listed; without the skip its columns would follow and no longer match expectedSchema.
        if (table == "sqlite_sequence")
            continue;
        SQLite::Statement columns(db, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
        columns.bind(1, table);
        while (columns.executeStep()) {
            // A NULL here means no default was declared. Otherwise the value is the SQL text of
            // the default, quotes included, so an empty string default shows as DEFAULT '' and
            // stays distinct from none.
            const SQLite::Column defaultValue = columns.getColumn(4);
            // The number fills %1 first, then the other five are replaced in a single pass, so a
            // percent sign in a name or default isn't taken for a placeholder. The pk value is the
            // 1-based place in the primary key and 0 outside it: in knownHost, host gets pk1 and
            // port pk2.
            lines.append(QStringLiteral("  %1 %2 %3%4%5%6")
                             .arg(columns.getColumn(0).getInt())
                             .arg(QString::fromStdString(columns.getColumn(1).getString()),
                                  QString::fromStdString(columns.getColumn(2).getString()),
                                  columns.getColumn(3).getInt() ? QStringLiteral(" NOT NULL") : QString(),
                                  defaultValue.isNull()
                                      ? QString()
                                      : QStringLiteral(" DEFAULT ") + QString::fromStdString(defaultValue.getString()),
                                  columns.getColumn(5).getInt()
                                      ? QStringLiteral(" pk%1").arg(columns.getColumn(5).getInt())
                                      : QString()));
        }
        // An action the table doesn't declare is reported as NO ACTION, which is why the expected
        // lines show it for updates although the SQL mentions only ON DELETE CASCADE.
        SQLite::Statement keys(db, "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?)");
        keys.bind(1, table);
        while (keys.executeStep()) {
            lines.append(QStringLiteral("  foreign key %1 -> %2(%3) on update %4 on delete %5")
                             .arg(QString::fromStdString(keys.getColumn(0).getString()),
                                  QString::fromStdString(keys.getColumn(1).getString()),
                                  QString::fromStdString(keys.getColumn(2).getString()),
                                  QString::fromStdString(keys.getColumn(3).getString()),
                                  QString::fromStdString(keys.getColumn(4).getString())));
        }
        // Sorted by the real index name, before key indexes are renamed below. That puts
        // index_history_on_bookmarkID ahead of the sqlite_autoindex entry of the same table, as in
        // expectedSchema.
        SQLite::Statement indexes(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?) ORDER BY name");
        indexes.bind(1, table);
        while (indexes.executeStep()) {
            const std::string index = indexes.getColumn(0).getString();
            const QString origin = QString::fromStdString(indexes.getColumn(2).getString());
            QStringList indexColumns;
            // Ordered by position within the index, because (host, port) and (port, host) are
            // different indexes.
            SQLite::Statement info(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
            info.bind(1, index);
            while (info.executeStep())
                indexColumns.append(QString::fromStdString(info.getColumn(0).getString()));
            // Origin c marks an index made by CREATE INDEX, whose name is part of the schema.
            // Indexes that SQLite makes for a key have generated names, so they print as (key) and
            // are told apart by their columns and origin.
            lines.append(QStringLiteral("  index %1%2 (%3) %4")
                             .arg(origin == QStringLiteral("c") ? QString::fromStdString(index) : QStringLiteral("(key)"),
                                  indexes.getColumn(1).getInt() ? QStringLiteral(" unique") : QString(),
                                  indexColumns.join(QStringLiteral(", ")), origin));
        }
    }
    return lines;
}

// The schema after all seven migrations.
inline QStringList expectedSchema()
{
    // The order is that of describeSchema: tables by name, then columns, foreign keys and indexes.
    // Columns added by ALTER TABLE stand last in their table, so a new one belongs after the
    // highest number. mcpLog has no index line because an INTEGER PRIMARY KEY is the rowid itself
    // and needs no separate index.
    return {
        QStringLiteral("table bookmark"),
        QStringLiteral("  0 id BLOB NOT NULL pk1"),
        QStringLiteral("  1 name TEXT NOT NULL"),
        QStringLiteral("  2 kind TEXT NOT NULL"),
        QStringLiteral("  3 host TEXT NOT NULL"),
        QStringLiteral("  4 port INTEGER NOT NULL"),
        QStringLiteral("  5 username TEXT NOT NULL"),
        QStringLiteral("  6 authMethod TEXT NOT NULL"),
        QStringLiteral("  7 privateKeyPath TEXT NOT NULL"),
        QStringLiteral("  8 remoteStartPath TEXT NOT NULL"),
        QStringLiteral("  9 localStartPath TEXT NOT NULL"),
        QStringLiteral("  10 colorHex TEXT NOT NULL"),
        QStringLiteral("  11 symbol TEXT NOT NULL"),
        QStringLiteral("  12 notes TEXT NOT NULL"),
        QStringLiteral("  13 isFavorite BOOLEAN NOT NULL"),
        QStringLiteral("  14 maxConcurrentTransfers INTEGER NOT NULL"),
        QStringLiteral("  15 createdAt DATETIME NOT NULL"),
        QStringLiteral("  16 region TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("  17 plainHTTP BOOLEAN NOT NULL DEFAULT 0"),
        QStringLiteral("  18 allowInvalidCertificate BOOLEAN NOT NULL DEFAULT 0"),
        QStringLiteral("  19 agentForwarding BOOLEAN NOT NULL DEFAULT 0"),
        QStringLiteral("  20 verification TEXT NOT NULL DEFAULT 'checksum'"),
        QStringLiteral("  21 existingFilePolicy TEXT NOT NULL DEFAULT 'ask'"),
        QStringLiteral("  22 hiddenFilePolicy TEXT NOT NULL DEFAULT 'ask'"),
        QStringLiteral("  index (key) unique (id) pk"),
        QStringLiteral("table grdb_migrations"),
        QStringLiteral("  0 identifier TEXT NOT NULL pk1"),
        QStringLiteral("  index (key) unique (identifier) pk"),
        QStringLiteral("table history"),
        QStringLiteral("  0 id BLOB NOT NULL pk1"),
        QStringLiteral("  1 bookmarkID BLOB NOT NULL"),
        QStringLiteral("  2 date DATETIME NOT NULL"),
        QStringLiteral("  foreign key bookmarkID -> bookmark(id) on update NO ACTION on delete CASCADE"),
        QStringLiteral("  index index_history_on_bookmarkID (bookmarkID) c"),
        QStringLiteral("  index (key) unique (id) pk"),
        QStringLiteral("table knownHost"),
        QStringLiteral("  0 host TEXT NOT NULL pk1"),
        QStringLiteral("  1 port INTEGER NOT NULL pk2"),
        QStringLiteral("  2 keyType TEXT NOT NULL"),
        QStringLiteral("  3 fingerprint TEXT NOT NULL"),
        QStringLiteral("  4 addedAt DATETIME NOT NULL"),
        QStringLiteral("  index (key) unique (host, port) pk"),
        QStringLiteral("table mcpGrant"),
        QStringLiteral("  0 bookmarkID BLOB NOT NULL pk1"),
        QStringLiteral("  1 access TEXT NOT NULL"),
        QStringLiteral("  2 remoteRoot TEXT NOT NULL"),
        QStringLiteral("  3 localFolders TEXT NOT NULL"),
        QStringLiteral("  4 allowHidden BOOLEAN NOT NULL"),
        QStringLiteral("  foreign key bookmarkID -> bookmark(id) on update NO ACTION on delete CASCADE"),
        QStringLiteral("  index (key) unique (bookmarkID) pk"),
        QStringLiteral("table mcpLog autoincrement"),
        QStringLiteral("  0 id INTEGER pk1"),
        QStringLiteral("  1 date DATETIME NOT NULL"),
        QStringLiteral("  2 tool TEXT NOT NULL"),
        QStringLiteral("  3 bookmark TEXT NOT NULL"),
        QStringLiteral("  4 detail TEXT NOT NULL"),
        QStringLiteral("  5 success BOOLEAN NOT NULL"),
        QStringLiteral("  6 message TEXT NOT NULL"),
        QStringLiteral("table setting"),
        QStringLiteral("  0 key TEXT NOT NULL pk1"),
        QStringLiteral("  1 value TEXT NOT NULL"),
        QStringLiteral("  index (key) unique (key) pk"),
        QStringLiteral("table sqlite_sequence"),
        QStringLiteral("table syncProfile"),
        QStringLiteral("  0 id BLOB NOT NULL pk1"),
        QStringLiteral("  1 bookmarkID BLOB NOT NULL"),
        QStringLiteral("  2 localPath TEXT NOT NULL"),
        QStringLiteral("  3 remotePath TEXT NOT NULL"),
        QStringLiteral("  4 mode TEXT NOT NULL"),
        QStringLiteral("  5 deleteOrphans BOOLEAN NOT NULL"),
        QStringLiteral("  6 intervalMinutes INTEGER NOT NULL"),
        QStringLiteral("  7 lastChecked DATETIME"),
        QStringLiteral("  foreign key bookmarkID -> bookmark(id) on update NO ACTION on delete CASCADE"),
        QStringLiteral("  index index_syncProfile_on_bookmarkID (bookmarkID) c"),
        QStringLiteral("  index (key) unique (id) pk"),
        QStringLiteral("table transfer"),
        QStringLiteral("  0 id BLOB NOT NULL pk1"),
        QStringLiteral("  1 bookmarkID BLOB NOT NULL"),
        QStringLiteral("  2 direction TEXT NOT NULL"),
        QStringLiteral("  3 localPath TEXT NOT NULL"),
        QStringLiteral("  4 remotePath TEXT NOT NULL"),
        QStringLiteral("  5 totalBytes INTEGER NOT NULL"),
        QStringLiteral("  6 transferredBytes INTEGER NOT NULL"),
        QStringLiteral("  7 state TEXT NOT NULL"),
        QStringLiteral("  8 priority INTEGER NOT NULL"),
        QStringLiteral("  9 errorMessage TEXT"),
        QStringLiteral("  10 createdAt DATETIME NOT NULL"),
        QStringLiteral("  11 finishedAt DATETIME"),
        QStringLiteral("  12 sourceSize INTEGER"),
        QStringLiteral("  13 sourceModified DATETIME"),
        QStringLiteral("  14 neverReplace BOOLEAN NOT NULL DEFAULT 0"),
        QStringLiteral("  index (key) unique (id) pk"),
    };
}

// The statements with which the versions before this one created and changed their schema,
// migration by migration ("v1" is index 0).
inline const std::vector<std::vector<std::string>>& historicMigrations()
{
    // These statements stand for files that already exist, so a schema change belongs in a further
    // entry and not in an edit of an earlier one. Order matters, since later entries alter tables
    // created by the first. SQLite refuses to add a NOT NULL column without a non-null default,
    // hence the DEFAULT on those columns, while sourceSize and sourceModified allow NULL and have
    // none.
    static const std::vector<std::vector<std::string>> migrations{
        {"CREATE TABLE bookmark (id BLOB NOT NULL PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, "
         "host TEXT NOT NULL, port INTEGER NOT NULL, username TEXT NOT NULL, authMethod TEXT NOT NULL, "
         "privateKeyPath TEXT NOT NULL, remoteStartPath TEXT NOT NULL, localStartPath TEXT NOT NULL, "
         "colorHex TEXT NOT NULL, symbol TEXT NOT NULL, notes TEXT NOT NULL, isFavorite BOOLEAN NOT NULL, "
         "maxConcurrentTransfers INTEGER NOT NULL, createdAt DATETIME NOT NULL)",
         "CREATE TABLE history (id BLOB NOT NULL PRIMARY KEY, "
         "bookmarkID BLOB NOT NULL REFERENCES bookmark(id) ON DELETE CASCADE, date DATETIME NOT NULL)",
         "CREATE INDEX index_history_on_bookmarkID ON history(bookmarkID)",
         "CREATE TABLE transfer (id BLOB NOT NULL PRIMARY KEY, bookmarkID BLOB NOT NULL, direction TEXT NOT NULL, "
         "localPath TEXT NOT NULL, remotePath TEXT NOT NULL, totalBytes INTEGER NOT NULL, "
         "transferredBytes INTEGER NOT NULL, state TEXT NOT NULL, priority INTEGER NOT NULL, errorMessage TEXT, "
         "createdAt DATETIME NOT NULL, finishedAt DATETIME)",
         "CREATE TABLE knownHost (host TEXT NOT NULL, port INTEGER NOT NULL, keyType TEXT NOT NULL, "
         "fingerprint TEXT NOT NULL, addedAt DATETIME NOT NULL, PRIMARY KEY (host, port))",
         "CREATE TABLE setting (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)"},
        {"ALTER TABLE bookmark ADD COLUMN region TEXT NOT NULL DEFAULT ''",
         "ALTER TABLE bookmark ADD COLUMN plainHTTP BOOLEAN NOT NULL DEFAULT 0",
         "ALTER TABLE bookmark ADD COLUMN allowInvalidCertificate BOOLEAN NOT NULL DEFAULT 0",
         "ALTER TABLE bookmark ADD COLUMN agentForwarding BOOLEAN NOT NULL DEFAULT 0",
         "CREATE TABLE syncProfile (id BLOB NOT NULL PRIMARY KEY, "
         "bookmarkID BLOB NOT NULL REFERENCES bookmark(id) ON DELETE CASCADE, localPath TEXT NOT NULL, "
         "remotePath TEXT NOT NULL, mode TEXT NOT NULL, deleteOrphans BOOLEAN NOT NULL, "
         "intervalMinutes INTEGER NOT NULL, lastChecked DATETIME)",
         "CREATE INDEX index_syncProfile_on_bookmarkID ON syncProfile(bookmarkID)"},
        {"ALTER TABLE bookmark ADD COLUMN verification TEXT NOT NULL DEFAULT 'checksum'",
         "ALTER TABLE transfer ADD COLUMN sourceSize INTEGER",
         "ALTER TABLE transfer ADD COLUMN sourceModified DATETIME"},
        {"ALTER TABLE bookmark ADD COLUMN existingFilePolicy TEXT NOT NULL DEFAULT 'ask'"},
        {"CREATE TABLE mcpGrant (bookmarkID BLOB NOT NULL PRIMARY KEY REFERENCES bookmark(id) ON DELETE CASCADE, "
         "access TEXT NOT NULL, remoteRoot TEXT NOT NULL, localFolders TEXT NOT NULL, allowHidden BOOLEAN NOT NULL)",
         "CREATE TABLE mcpLog (id INTEGER PRIMARY KEY AUTOINCREMENT, date DATETIME NOT NULL, tool TEXT NOT NULL, "
         "bookmark TEXT NOT NULL, detail TEXT NOT NULL, success BOOLEAN NOT NULL, message TEXT NOT NULL)"},
        {"ALTER TABLE bookmark ADD COLUMN hiddenFilePolicy TEXT NOT NULL DEFAULT 'ask'"},
        {"ALTER TABLE transfer ADD COLUMN neverReplace BOOLEAN NOT NULL DEFAULT 0"},
    };
    return migrations;
}

// A file as a version that had applied the first `version` migrations left it.
inline void createSchemaAtVersion(SQLite::Database& db, int version)
{
    // Fails with an exception if the table exists, so the database has to be new. With version 0
    // this empty table is all that is created.
    db.exec("CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    // The version may be at most 7, the number of entries in historicMigrations; the index isn't
    // checked. Version 3, for example, runs entries 0 to 2 and records v1, v2 and v3, leaving a
    // bookmark table with verification but without existingFilePolicy.
    for (int i = 0; i < version; ++i) {
        // Schema changes and the identifier are committed together, one migration at a time. If a
        // statement throws, the destructor rolls back that migration and the earlier ones remain.
        // The caller must not have a transaction open, as SQLite doesn't nest BEGIN.
        SQLite::Transaction transaction(db);
        for (const std::string& statement : historicMigrations()[static_cast<size_t>(i)])
            db.exec(statement);
        SQLite::Statement record(db, "INSERT INTO grdb_migrations (identifier) VALUES (?)");
        // Identifiers count from 1 while the list counts from 0, so index 0 is recorded as v1.
        // bind copies the text, so passing a temporary string is fine.
        record.bind(1, "v" + std::to_string(i + 1));
        record.exec();
        transaction.commit();
    }
}

} // namespace pemo::testing
