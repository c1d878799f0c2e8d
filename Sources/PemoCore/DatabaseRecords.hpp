#pragma once

// Rows to records and back. A record's serialised form (field names as keys) is mapped
// column by column with the encodings of its table layout, so the field names live in one
// place: the records' own coding.

#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "DatabaseError.hpp"
#include "DatabaseSchema.hpp"
#include "JsonCoding.hpp"

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace pemo::DatabaseRecords {

// The current row of a SELECT * as the serialised form of its record; a NULL column is left
// out. Throws RecordCodingError for a value its column's encoding cannot read.
Json readRow(const SQLite::Statement& row, const TableLayout& table);

template <typename T> T decode(const SQLite::Statement& row, const TableLayout& table)
{
    const Json json = readRow(row, table);
    try {
        return json.get<T>();
    } catch (const Json::exception& error) {
        throw RecordCodingError(QString::fromLatin1(table.name), QString::fromUtf8(error.what()));
    }
}

template <typename T> Json encode(const T& record) { return Json(record); }

// The statements of one connection, each prepared on its first use and kept, so that
// writing many records costs one preparation per table. Destroy before the connection.
class Statements {
public:
    explicit Statements(SQLite::Database& db);
    ~Statements();
    Statements(const Statements&) = delete;
    Statements& operator=(const Statements&) = delete;

    // One INSERT of every column that updates every column of the row with the record's
    // key instead when there is one (the row stays, so nothing referring to it goes).
    void save(const TableLayout& table, const Json& record);
    // INSERT of every column; an absent value is NULL.
    void insert(const TableLayout& table, const Json& record);
    // A fixed SQL text of this program, reset and without bindings.
    SQLite::Statement& prepared(const std::string& sql);

private:
    // Fixed SQL texts are keys of their own; a table's statements are keyed by kind and name.
    SQLite::Statement& cached(const std::string& key, const std::function<std::string()>& sql);

    SQLite::Database& m_db;
    std::map<std::string, std::unique_ptr<SQLite::Statement>> m_cache;
};

// Binds one value with the encoding of its column; nothing or null binds NULL.
void bind(SQLite::Statement& statement, int index, const TableLayout& table, const ColumnLayout& column,
          const Json* value);
void bindUuid(SQLite::Statement& statement, int index, const QUuid& id);

// Compact JSON text with every "/" written as "\/", the stored form of a list of texts.
std::string compactJsonText(const Json& json);

} // namespace pemo::DatabaseRecords
