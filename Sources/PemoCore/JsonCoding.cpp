/*
 * Converts dates, whole numbers, UUIDs and strings between their Qt types and JSON, refusing
 * values that would otherwise be changed silently. Dates take a hand-written path for the fixed
 * 23-character form first and fall back to Qt's slower parsing and formatting only when that path
 * declines. The nlohmann serializers at the end call these functions, so readField and writeField
 * reach them through the library. Unreadable input surfaces as a nlohmann exception, except in
 * parseStoredDate, which returns nothing.
 */
#include "JsonCoding.hpp"

#include <QTimeZone>

#include <limits>

namespace pemo {

namespace {

// Writes number as exactly width digits; false when it does not fit.
bool putDigits(QChar*& out, int number, int width)
{
    if (number < 0)
        return false;
    // Filled from the right, so 7 in width 2 becomes "07". Digits left over mean the number was
    // too wide: 12345 in width 4 leaves 1 and gives false.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + number % 10);
        number /= 10;
    }
    out += width;
    return number == 0;
}

// The digits of text[from, from + width); -1 unless all are ASCII digits.
int digitsAt(QStringView text, qsizetype from, qsizetype width)
{
    int number = 0;
    for (qsizetype i = from; i < from + width; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        number = number * 10 + (c - u'0');
    }
    return number;
}

// The stored form exactly, read field by field: every record write and read passes here.
std::optional<QDateTime> parseStoredForm(QStringView text)
{
    if (text.size() != 23 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' || text[13] != u':'
        || text[16] != u':' || text[19] != u'.')
        return std::nullopt;
    const QDate day(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    // A clock field with a non-digit arrives as -1, which QTime rejects just as it does hour 24.
    const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3));
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, QTimeZone::utc());
}

} // namespace

QString formatStoredDate(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    // An invalid date gives a null string rather than an error.
    if (!utc.isValid())
        return QString();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // 17 digits and 6 separators make 23. The characters start uninitialized, so the text may be
    // returned only after every put has succeeded.
    QString text(23, Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&](int number, int width, char16_t after) {
        if (!putDigits(out, number, width))
            return false;
        if (after)
            *out++ = QChar(after);
        return true;
    };
    // The puts share out, so they must run in this order; && guarantees that and stops at the
    // first number that does not fit.
    if (put(day.year(), 4, u'-') && put(day.month(), 2, u'-') && put(day.day(), 2, u' ') && put(time.hour(), 2, u':')
        && put(time.minute(), 2, u':') && put(time.second(), 2, u'.') && put(time.msec(), 3, 0))
        return text;
    // Years outside 1–9999, as Qt writes them.
    return utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> parseStoredDate(const QString& text)
{
    if (auto stored = parseStoredForm(text))
        return stored;
    // The fields are read as UTC ones directly: going through local time would cost a time
    // zone lookup per date and lose or shift an hour that the local clock skips.
    const QString trimmed = text.trimmed();
    const QDate day = QDate::fromString(trimmed.left(10), QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) {
        if (trimmed.size() == 10)
            return QDateTime(day, QTime(0, 0), QTimeZone::utc());
        // Index 10 exists here: a valid day took ten characters, and a text of exactly ten has
        // already returned.
        if (trimmed[10] == u' ' || trimmed[10] == u'T') {
            const QString clock = trimmed.mid(11);
            // Each format must match the whole clock text, so "10:20" fails the first two and is
            // read by the third with zero seconds.
            for (const auto* format : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
                const QTime time = QTime::fromString(clock, QString::fromLatin1(format));
                if (time.isValid())
                    return QDateTime(day, time, QTimeZone::utc());
            }
        }
    }
    // Texts with a zone reach this point, as no clock format above accepts a suffix:
    // "2024-05-01T12:00:00+02:00" becomes 10:00 UTC.
    QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso.toUTC();
    return std::nullopt;
}

qint64 wholeNumber(const Json& value)
{
    if (!value.is_number_integer())
        throw Json::type_error::create(302, "type must be a whole number", &value);
    // Compared as unsigned, before the conversion: 9223372036854775808 is one above the signed
    // maximum and would turn negative.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        throw Json::out_of_range::create(406, "whole number out of range", &value);
    return value.get<qint64>();
}

// Being no template, this overload wins over the generic readField for qint64 fields, which brings
// in the strict check.
void readField(const Json& json, const char* key, qint64& value)
{
    value = wholeNumber(json.at(key));
}

void readField(const Json& json, const char* key, std::optional<qint64>& value)
{
    // A missing key and an explicit null both clear the value, but a present value of the wrong
    // type still throws.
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
    // fromString returns the null UUID for malformed text too, so only the text itself tells a
    // genuine all-zero UUID from a failure.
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
