/*
 * Parses two fixed date layouts by moving a cursor over the text from left to right, without going
 * back. Each parser gathers plain numbers, requires the cursor to stand at the end, and leaves the
 * range checks and the conversion to UTC to utcDateTime. A mismatch at any step ends the parse
 * with no value, so trailing text is refused as well.
 */
#include "HTTP/HTTPDate.hpp"

#include <QDate>
#include <QTime>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Reads fixed-width decimal fields from the front of a text.
class Cursor {
public:
    // Only a view is kept, so the text must outlive the cursor.
    explicit Cursor(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_position == m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_position]; }

    // Needs exactly count digits. On failure the cursor stays behind the digits already read and
    // value holds a partial number, so callers give up instead of trying another form.
    bool digits(int count, int& value)
    {
        value = 0;
        for (int i = 0; i < count; ++i, ++m_position) {
            if (atEnd() || m_text[m_position] < u'0' || m_text[m_position] > u'9')
                return false;
            value = value * 10 + (m_text[m_position].unicode() - u'0');
        }
        return true;
    }
    // One or two digits.
    bool shortNumber(int& value)
    {
        if (!digits(1, value))
            return false;
        int next = 0;
        // At the end of the text peek gives a null character, which lies below '0', so "6" stops
        // here with 6. "06" reads the second digit and also gives 6.
        if (peek() >= u'0' && peek() <= u'9' && digits(1, next))
            value = value * 10 + next;
        return true;
    }
    bool literal(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_position;
        return true;
    }
    bool literal(QStringView word, Qt::CaseSensitivity sensitivity = Qt::CaseSensitive)
    {
        // The cursor moves only on a match, which lets callers try several words in turn at the
        // same place.
        if (m_text.mid(m_position).startsWith(word, sensitivity)) {
            m_position += word.size();
            return true;
        }
        return false;
    }
    QStringView take(qsizetype count)
    {
        // Near the end mid returns fewer than count characters, and the cursor advances by what
        // was really there.
        const QStringView part = m_text.mid(m_position, count);
        m_position += part.size();
        return part;
    }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

// The numbers come from digit fields and cannot be negative, so upper limits suffice for the time.
// QDate refuses days such as 30 February, and a leap second written as 60 is refused too.
std::optional<QDateTime> utcDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                                     int offsetSeconds)
{
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The fields are local to the zone, so its offset is subtracted: 01:30 at +02:00 is 7200
    // seconds ahead and becomes 23:30 UTC on the day before.
    return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC).addSecs(-offsetSeconds);
}

// "+hh:mm" or "-hh:mm" after the cursor, in seconds east of UTC.
bool zoneOffset(Cursor& cursor, int& seconds, bool minutesOptional)
{
    const QChar sign = cursor.peek();
    if (sign != u'+' && sign != u'-')
        return false;
    cursor.take(1);
    int hours = 0;
    int minutes = 0;
    // The looser form takes "+1", "+01" and "+1:30". With "+0130" only "01" is consumed, and the
    // rest then fails the caller's test for the end.
    if (minutesOptional) {
        if (!cursor.shortNumber(hours))
            return false;
        if (cursor.literal(u':') && !cursor.digits(2, minutes))
            return false;
    } else if (!cursor.digits(2, hours) || !cursor.literal(u':') || !cursor.digits(2, minutes)) {
        return false;
    }
    if (hours > 23 || minutes > 59)
        return false;
    // "-05:30" gives (5 * 3600 + 30 * 60) * -1 = -19800.
    seconds = (hours * 3600 + minutes * 60) * (sign == u'-' ? -1 : 1);
    return true;
}

const QStringView weekdays[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const QStringView months[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

} // namespace

// The internet date-time of RFC 3339, with or without a fraction of a second.
std::optional<QDateTime> isoDate(QStringView text)
{
    Cursor cursor(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!cursor.digits(4, year) || !cursor.literal(u'-') || !cursor.digits(2, month) || !cursor.literal(u'-') ||
        !cursor.digits(2, day) || !cursor.literal(u'T') || !cursor.digits(2, hour) || !cursor.literal(u':') ||
        !cursor.digits(2, minute) || !cursor.literal(u':') || !cursor.digits(2, second))
        return std::nullopt;
    int msec = 0;
    if (cursor.literal(u'.')) {
        // The first digit counts hundreds of milliseconds, so ".5" gives 500 and ".25" gives 250.
        // After three digits place is 0, so further digits are consumed without effect: ".1239"
        // gives 123.
        int place = 100;
        int digit = 0;
        if (!cursor.digits(1, digit))
            return std::nullopt;
        do {
            msec += digit * place;
            place /= 10;
        } while (cursor.peek() >= u'0' && cursor.peek() <= u'9' && cursor.digits(1, digit));
    }
    int offset = 0;
    // When Z matches, the offset stays 0 and no zone is read; otherwise a signed offset with
    // two-digit hours and minutes is required.
    if (!cursor.literal(u'Z') && !zoneOffset(cursor, offset, false))
        return std::nullopt;
    if (!cursor.atEnd())
        return std::nullopt;
    return utcDateTime(year, month, day, hour, minute, second, msec, offset);
}

std::optional<QDateTime> httpDate(const QString& text)
{
    Cursor cursor(text);
    bool weekday = false;
    // Once a name has matched, the short circuit keeps later names from consuming more text. Which
    // day it was is not kept, so it is not compared with the date.
    for (const QStringView name : weekdays)
        weekday = weekday || cursor.literal(name, Qt::CaseInsensitive);
    if (!weekday || !cursor.literal(u',') || !cursor.literal(u' '))
        return std::nullopt;
    int day = 0;
    if (!cursor.shortNumber(day) || !cursor.literal(u' '))
        return std::nullopt;
    int month = 0;
    // Month 0 stands for no match yet, which ends the loop at the first hit and lets the test
    // below refuse an unknown name.
    for (int i = 0; i < 12 && month == 0; ++i) {
        if (cursor.literal(months[i], Qt::CaseInsensitive))
            month = i + 1;
    }
    int year = 0, hour = 0, minute = 0, second = 0;
    if (month == 0 || !cursor.literal(u' ') || !cursor.digits(4, year) || !cursor.literal(u' ') ||
        !cursor.digits(2, hour) || !cursor.literal(u':') || !cursor.digits(2, minute) || !cursor.literal(u':') ||
        !cursor.digits(2, second) || !cursor.literal(u' '))
        return std::nullopt;
    if (!cursor.literal(u"GMT") && !cursor.literal(u"UTC"))
        return std::nullopt;
    int offset = 0;
    // Accepts an offset after the zone name, as in "GMT+1" or "GMT+01:00", and applies it like any
    // other.
    if (!cursor.atEnd() && !zoneOffset(cursor, offset, true))
        return std::nullopt;
    if (!cursor.atEnd())
        return std::nullopt;
    return utcDateTime(year, month, day, hour, minute, second, 0, offset);
}

} // namespace pemo
