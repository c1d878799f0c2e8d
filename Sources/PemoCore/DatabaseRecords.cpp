/*
 * Translates between SQLite rows and the JSON form of records, guided by a table's column layout.
 * Reading goes from readRow() through readValue() for each column that is not NULL; writing goes
 * from Statements through bindRecord() to bind(), with SQL text built from the same layout. Both
 * directions bring UUIDs and dates into one form and throw RecordCodingError for a value that does
 * not fit its column. Statements keeps prepared statements by key and cleans each one before it is
 * used again.
 */
#include "DatabaseRecords.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QByteArray>
#include <QTimeZone>

#include <cmath>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace pemo::DatabaseRecords {

namespace {

// The noreturn promise matters: the switch cases below end in fail() without a break, and
// readValue() ends in it without a return. If it could return, control would run into the next
// case.
[[noreturn]] void fail(const TableLayout& table, const ColumnLayout& column, const QString& reason)
{
    throw RecordCodingError(QString::fromLatin1(table.name),
                            u"column “"_s + QString::fromLatin1(column.name) + u"”: "_s + reason);
}

QString quoted(const char* identifier) { return u"\""_s + QString::fromLatin1(identifier) + u"\""_s; }

std::optional<QUuid> uuidFromText(const QString& text)
{
    const QUuid id = QUuid::fromString(text);
    // QUuid::fromString() answers unreadable text with the null UUID, so a null result is accepted
    // only for the plain hyphenated spelling of that UUID. The same zeros in braces are refused.
    if (!id.isNull() || text == "00000000-0000-0000-0000-000000000000"_L1)
        return id;
    return std::nullopt;
}

// Seconds since 1970 as a date, to the millisecond; nothing beyond the range of dates.
std::optional<QDateTime> dateFromSeconds(double seconds)
{
    // The bound keeps the product below at 1e17 or less, well inside 64 bits, so the rounding
    // cannot overflow. NaN and the infinities are turned away here too.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return std::nullopt;
    // Halves round away from zero: 2.0625 seconds become 2062.5 and then 2063 milliseconds.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), QTimeZone::utc());
}

// Goes by the type actually stored, since SQLite's ordinary tables can hold a value of another
// type than the column declares. NULL has no case here, so the caller must filter it out first.
Json readValue(const SQLite::Column& value, const TableLayout& table, const ColumnLayout& column)
{
    const int type = value.getType();
    switch (column.encoding) {
    case ColumnEncoding::uuid:
        // A BLOB of another length matches neither branch and ends in fail().
        if (type == SQLite::BLOB && value.getBytes() == 16) {
            const QByteArray bytes(static_cast<const char*>(value.getBlob()), 16);
            return uuidString(QUuid::fromRfc4122(bytes)).toStdString();
        }
        if (type == SQLite::TEXT) {
            if (const auto id = uuidFromText(QString::fromStdString(value.getString())))
                return uuidString(*id).toStdString();
        }
        fail(table, column, u"not a UUID"_s);
    case ColumnEncoding::text:
        if (type == SQLite::TEXT || type == SQLite::BLOB)
            return value.getString();
        fail(table, column, u"not a text"_s);
    case ColumnEncoding::integer:
        if (type == SQLite::INTEGER)
            return static_cast<qint64>(value.getInt64());
        if (type == SQLite::FLOAT) {
            const double number = value.getDouble();
            // The limit lies just under 2^63, about 9.22e18, so the cast is always defined. 3.0 is
            // read as 3, while 3.5 is refused.
            if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18)
                return static_cast<qint64>(number);
        }
        fail(table, column, u"not a whole number"_s);
    case ColumnEncoding::boolean:
        if (type == SQLite::INTEGER)
            return value.getInt64() != 0;
        if (type == SQLite::FLOAT)
            return value.getDouble() != 0.0;
        fail(table, column, u"not a Boolean"_s);
    case ColumnEncoding::date: {
        std::optional<QDateTime> date;
        if (type == SQLite::TEXT)
            date = parseStoredDate(QString::fromStdString(value.getString()));
        else if (type == SQLite::INTEGER || type == SQLite::FLOAT)
            date = dateFromSeconds(value.getDouble());
        if (!date)
            fail(table, column, u"not a date"_s);
        // Whichever form was stored, the record sees the one text that formatStoredDate() writes.
        return formatStoredDate(*date).toStdString();
    }
    case ColumnEncoding::textList:
        if (type == SQLite::TEXT) {
            // With exceptions switched off, malformed text yields a discarded value, which is not
            // an array and so reaches fail() like any other wrong JSON.
            Json list = Json::parse(value.getString(), nullptr, false);
            if (list.is_array())
                return list;
        }
        fail(table, column, u"not a JSON list"_s);
    }
    fail(table, column, u"unknown encoding"_s);
}

} // namespace

// Columns are matched by name, case-sensitively, so their order in the result does not matter. A
// result column the layout lacks is ignored, and a layout column the result lacks is left out just
// like a NULL.
Json readRow(const SQLite::Statement& row, const TableLayout& table)
{
    Json json = Json::object();
    const int count = row.getColumnCount();
    for (const ColumnLayout& column : table.columns) {
        for (int index = 0; index < count; ++index) {
            if (std::strcmp(row.getColumnName(index), column.name) != 0)
                continue;
            const SQLite::Column value = row.getColumn(index);
            if (!value.isNull())
                json[column.name] = readValue(value, table, column);
            // If a name occurs twice in the result, the first one counts, even when it is NULL.
            break;
        }
    }
    return json;
}

// Writes the 16 bytes in RFC 4122 order, the order readValue() expects. Key lookups must bind this
// way too, because a BLOB never equals the hyphenated TEXT form.
void bindUuid(SQLite::Statement& statement, int index, const QUuid& id)
{
    const QByteArray bytes = id.toRfc4122();
    statement.bind(index, bytes.constData(), static_cast<int>(bytes.size()));
}

std::string compactJsonText(const Json& json)
{
    const std::string text = json.dump();
    std::string escaped;
    escaped.reserve(text.size());
    // "/" occurs only inside strings in JSON text, where "\/" is its escaped form.
    for (const char c : text) {
        // The list ["/a"] becomes ["\/a"], which any JSON parser reads back as the same text.
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    return escaped;
}

// Stricter than readValue(): the JSON type must fit the encoding exactly, so a 1 is no Boolean and
// 3.0 no integer. The index counts from 1, as SQLite's parameters do.
void bind(SQLite::Statement& statement, int index, const TableLayout& table, const ColumnLayout& column,
          const Json* value)
{
    if (!value || value->is_null()) {
        // A NOT NULL column is not checked here; the constraint fails when the statement runs.
        statement.bind(index);
        return;
    }
    switch (column.encoding) {
    case ColumnEncoding::uuid:
        if (value->is_string()) {
            if (const auto id = uuidFromText(QString::fromStdString(value->get<std::string>()))) {
                bindUuid(statement, index, *id);
                return;
            }
        }
        fail(table, column, u"not a UUID"_s);
    case ColumnEncoding::text:
        if (value->is_string()) {
            statement.bind(index, value->get<std::string>());
            return;
        }
        fail(table, column, u"not a text"_s);
    case ColumnEncoding::integer:
        if (value->is_number_integer()) {
            statement.bind(index, static_cast<int64_t>(value->get<qint64>()));
            return;
        }
        fail(table, column, u"not a whole number"_s);
    case ColumnEncoding::boolean:
        if (value->is_boolean()) {
            statement.bind(index, value->get<bool>() ? 1 : 0);
            return;
        }
        fail(table, column, u"not a Boolean"_s);
    case ColumnEncoding::date:
        // An invalid date would be stored as a text no reader accepts and make the whole
        // table unreadable, so it is refused here.
        if (value->is_string()) {
            if (const auto date = parseStoredDate(QString::fromStdString(value->get<std::string>()))) {
                statement.bind(index, formatStoredDate(*date).toStdString());
                return;
            }
        }
        fail(table, column, u"not a valid date"_s);
    case ColumnEncoding::textList:
        if (value->is_array()) {
            statement.bind(index, compactJsonText(*value));
            return;
        }
        fail(table, column, u"not a list"_s);
    }
}

namespace {

void bindRecord(SQLite::Statement& statement, const TableLayout& table, const Json& record)
{
    // The position in the layout plus one is the parameter number, matching the ?1, ?2 … that
    // insertText() writes from the same list.
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnLayout& column = table.columns[i];
        // A record field without a column in the layout is passed over silently, so a new field is
        // not stored until the layout names it.
        const auto it = record.find(column.name);
        bind(statement, static_cast<int>(i + 1), table, column, it == record.end() ? nullptr : &*it);
    }
}

QString columnNames(const TableLayout& table)
{
    QStringList names;
    for (const ColumnLayout& column : table.columns)
        names.append(quoted(column.name));
    return names.join(u", "_s);
}

// For "history" this gives INSERT INTO "history" ("id", "bookmarkID", "date") VALUES (?1, ?2, ?3).
QString insertText(const TableLayout& table)
{
    QStringList parameters;
    for (size_t i = 0; i < table.columns.size(); ++i)
        parameters.append(u"?"_s + QString::number(i + 1));
    return u"INSERT INTO "_s + quoted(table.name) + u" ("_s + columnNames(table) + u") VALUES ("_s
           + parameters.join(u", "_s) + u")"_s;
}

// In the update, excluded stands for the row that could not be inserted, so no value needs binding
// twice. The conflict target is the primary key alone: for "knownHost" it is ("host", "port").
QString upsertText(const TableLayout& table)
{
    QStringList keys;
    for (const char* key : table.primaryKey)
        keys.append(quoted(key));
    QStringList assignments;
    for (const ColumnLayout& column : table.columns)
        assignments.append(quoted(column.name) + u" = excluded."_s + quoted(column.name));
    return insertText(table) + u" ON CONFLICT ("_s + keys.join(u", "_s) + u") DO UPDATE SET "_s
           + assignments.join(u", "_s);
}

} // namespace

Statements::Statements(SQLite::Database& db) : m_db(db) {}

// Defined here because destroying the cached pointers needs the complete SQLite::Statement, which
// the header only declares.
Statements::~Statements() = default;

// Calls sql only when the key has no statement yet. If preparing throws, the entry stays empty and
// the next call tries again. The reference stays valid as long as this object, but a later call
// with the same key resets the same statement, so finish reading rows first.
SQLite::Statement& Statements::cached(const std::string& key, const std::function<std::string()>& sql)
{
    auto& statement = m_cache[key];
    if (!statement) {
        statement = std::make_unique<SQLite::Statement>(m_db, sql());
    } else {
        // A use that failed half-way may have left it stepped and bound. reset() would throw
        // that old failure again; it belongs to the earlier use, not to this one.
        statement->tryReset();
        // A reset alone keeps bound values, so a parameter left unbound would silently reuse the
        // one from the last call.
        statement->clearBindings();
    }
    return *statement;
}

SQLite::Statement& Statements::prepared(const std::string& sql)
{
    return cached(sql, [&] { return sql; });
}

// A row with the same key makes this throw, where save() would update it. The "insert " prefix
// keeps the two statements of a table apart in the cache.
void Statements::insert(const TableLayout& table, const Json& record)
{
    SQLite::Statement& statement =
        cached(std::string("insert ") + table.name, [&] { return insertText(table).toStdString(); });
    bindRecord(statement, table, record);
    statement.exec();
}

void Statements::save(const TableLayout& table, const Json& record)
{
    SQLite::Statement& statement =
        cached(std::string("save ") + table.name, [&] { return upsertText(table).toStdString(); });
    bindRecord(statement, table, record);
    statement.exec();
}

} // namespace pemo::DatabaseRecords
