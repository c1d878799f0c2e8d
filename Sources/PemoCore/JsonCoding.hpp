#pragma once

// Keyed-record coding shared by every record: keys are the field names, written in
// declaration order, optionals only when present; a missing required key makes the
// whole record unreadable (nlohmann::json throws).

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

#include "RawValue.hpp"

namespace pemo {

using Json = nlohmann::ordered_json;

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC: the stored text form of a date.
QString formatStoredDate(const QDateTime& date);
// Reads the stored form, other ISO-like date texts, or nothing when unreadable.
std::optional<QDateTime> parseStoredDate(const QString& text);

QString uuidString(const QUuid& id);

template <typename T> void writeField(Json& json, const char* key, const T& value) { json[key] = value; }

template <typename T> void writeField(Json& json, const char* key, const std::optional<T>& value)
{
    if (value)
        json[key] = *value;
}

template <typename T> void readField(const Json& json, const char* key, T& value)
{
    json.at(key).get_to(value);
}

template <typename T> void readField(const Json& json, const char* key, std::optional<T>& value)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        value.reset();
    else
        value = it->template get<T>();
}

// Whole JSON numbers within the signed 64-bit range only: the library would otherwise take
// a Boolean as 1, cut a fraction, or wrap a large unsigned value.
qint64 wholeNumber(const Json& value);
void readField(const Json& json, const char* key, qint64& value);
void readField(const Json& json, const char* key, std::optional<qint64>& value);

} // namespace pemo

namespace nlohmann {

template <> struct adl_serializer<QString> {
    static void to_json(ordered_json& json, const QString& value);
    static void from_json(const ordered_json& json, QString& value);
};

template <> struct adl_serializer<QUuid> {
    static void to_json(ordered_json& json, const QUuid& value);
    static void from_json(const ordered_json& json, QUuid& value);
};

template <> struct adl_serializer<QDateTime> {
    static void to_json(ordered_json& json, const QDateTime& value);
    static void from_json(const ordered_json& json, QDateTime& value);
};

} // namespace nlohmann

namespace pemo {

// A stored enumeration is a text naming one of its cases; anything else makes the record
// that holds it unreadable.
template <typename E> E readCase(const Json& json)
{
    const auto value = fromRaw<E>(json.get<QString>());
    if (!value)
        throw Json::other_error::create(501, "text names no case", &json);
    return *value;
}

} // namespace pemo

// Defines qHash, to_json and from_json of an enumeration whose raw value is its text, as
// declared beside it: hashed and stored as that text, read back through readCase.
#define PEMO_TEXT_CASE_CODING(Type)                                                          \
    size_t qHash(Type value, size_t seed) { return qHash(toRaw(value), seed); }              \
    void to_json(Json& json, Type value) { json = toRaw(value); }                            \
    void from_json(const Json& json, Type& value) { value = readCase<Type>(json); }
