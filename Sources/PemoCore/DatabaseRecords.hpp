#pragma once

// Rows to records and back. A record's serialised form (field names as keys) is mapped
// column by column with the encodings of its table layout, so the field names live in one
// place: the records' own coding.

#include <QString>
#include <QUuid>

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

// UPDATE of every column of the row with the record's key, or INSERT (no conflict clause)
// when no row has that key.
void saveByKey(SQLite::Database& db, const TableLayout& table, const Json& record);

// INSERT of every column; an absent value is NULL.
void insert(SQLite::Database& db, const TableLayout& table, const Json& record);

// Binds one value with the encoding of its column; nothing or null binds NULL.
void bind(SQLite::Statement& statement, int index, const TableLayout& table, const ColumnLayout& column,
          const Json* value);
void bindUuid(SQLite::Statement& statement, int index, const QUuid& id);

// Compact JSON text with every "/" written as "\/", the stored form of a list of texts.
std::string compactJsonText(const Json& json);

} // namespace pemo::DatabaseRecords
