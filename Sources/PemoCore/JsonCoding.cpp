#include "JsonCoding.hpp"

#include <QTimeZone>

#include <limits>

namespace pemo {

QString formatStoredDate(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseStoredDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (const auto* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm",
                               "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm",
                               "yyyy-MM-dd"}) {
        QDateTime date = QDateTime::fromString(trimmed, QString::fromLatin1(format));
        if (date.isValid()) {
            date.setTimeZone(QTimeZone::utc());
            return date;
        }
    }
    QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso.toUTC();
    return std::nullopt;
}

qint64 wholeNumber(const Json& value)
{
    if (!value.is_number_integer())
        throw Json::type_error::create(302, "type must be a whole number", &value);
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        throw Json::out_of_range::create(406, "whole number out of range", &value);
    return value.get<qint64>();
}

void readField(const Json& json, const char* key, qint64& value)
{
    value = wholeNumber(json.at(key));
}

void readField(const Json& json, const char* key, std::optional<qint64>& value)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        value.reset();
    else
        value = wholeNumber(*it);
}

QString uuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace pemo

namespace nlohmann {

void adl_serializer<QString>::to_json(ordered_json& json, const QString& value)
{
    json = value.toStdString();
}

void adl_serializer<QString>::from_json(const ordered_json& json, QString& value)
{
    value = QString::fromStdString(json.get<std::string>());
}

void adl_serializer<QUuid>::to_json(ordered_json& json, const QUuid& value)
{
    json = pemo::uuidString(value).toStdString();
}

void adl_serializer<QUuid>::from_json(const ordered_json& json, QUuid& value)
{
    const QString text = QString::fromStdString(json.get<std::string>());
    const QUuid parsed = QUuid::fromString(text);
    if (parsed.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        throw ordered_json::other_error::create(501, "invalid UUID text", &json);
    value = parsed;
}

void adl_serializer<QDateTime>::to_json(ordered_json& json, const QDateTime& value)
{
    json = pemo::formatStoredDate(value).toStdString();
}

void adl_serializer<QDateTime>::from_json(const ordered_json& json, QDateTime& value)
{
    const auto parsed = pemo::parseStoredDate(QString::fromStdString(json.get<std::string>()));
    if (!parsed)
        throw ordered_json::other_error::create(501, "invalid date text", &json);
    value = *parsed;
}

} // namespace nlohmann
