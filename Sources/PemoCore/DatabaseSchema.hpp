#pragma once

// The schema of the database file, shared with the command-line helper: the migrations
// that build it, their bookkeeping, and the column layout of every record table.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace SQLite {
class Database;
}

namespace pemo {

struct DatabaseMigration {
    QString identifier;
    // Run in order inside the migration's transaction.
    std::vector<const char*> statements;
};

// How a record field is encoded in its column.
enum class ColumnEncoding {
    uuid,     // BLOB of the 16 bytes; TEXT in the hyphenated form is read too
    text,     // TEXT
    integer,  // INTEGER
    boolean,  // INTEGER 0 or 1
    date,     // TEXT "yyyy-MM-dd HH:mm:ss.SSS" in UTC; other date texts and seconds since 1970 read too
    textList, // TEXT: compact JSON array with "/" escaped
};

struct ColumnLayout {
    const char* name; // the record's field name
    ColumnEncoding encoding;
};

struct TableLayout {
    const char* name;
    std::vector<ColumnLayout> columns; // in table order
    std::vector<const char*> primaryKey;
};

namespace DatabaseSchema {

// The table of applied migration identifiers; the helper reads the same table.
inline constexpr const char* bookkeepingTable = "grdb_migrations";

// "v1" … "v7" in registration order; built afresh on each call.
std::vector<DatabaseMigration> migrations();

// What a file says about its schema.
struct SchemaState {
    // The identifiers in the bookkeeping table, in stored order; none when it is missing.
    QStringList recorded;
    // Any table, index, view or trigger besides the bookkeeping table.
    bool holdsOtherObjects = false;

    // The first registered migration that is not recorded; none when the file is current.
    std::optional<QString> firstPending() const;
    // Some registered migration is recorded: the file was migrated before.
    bool migratedBefore() const;
};

// One consistent read of the schema state; runs inside the caller's transaction or as its own.
SchemaState inspect(SQLite::Database& db);

// Applies the registered migrations that are not among the recorded identifiers, in order,
// inside the caller's write transaction. Each is a savepoint together with its bookkeeping
// row: one that fails is undone whole and its error thrown, leaving the ones before it in
// the transaction for the caller to commit.
void migrate(SQLite::Database& db, const QStringList& recorded);

// The record tables after all migrations; throws std::out_of_range for another name.
const TableLayout& table(const char* name);

} // namespace DatabaseSchema

} // namespace pemo
