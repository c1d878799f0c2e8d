/*
 * Writes dates and times in local time, with word order and day names from the chosen language and
 * the clock format from the default locale.
 */
#include "DateTexts.hpp"

#include <QLocale>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// The locale's long time format without its time-zone fields.
QString mediumTimeFormat()
{
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        // A quote toggles literal text, in which a "t" is an ordinary letter and must stay.
        // Outside quotes "t" is the zone field: "h:mm:ss AP t" becomes "h:mm:ss AP" once
        // simplified has removed the blank left at the end.
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            kept.append(c);
    }
    return kept.simplified();
}

} // namespace

QString shortDateText(const QDateTime& date, const QDateTime& now)
{
    const QDateTime local = date.toLocalTime();
    const QLocale locale;
    // Counts calendar days, not spans of 24 hours: 23:50 seen at 00:10 is already yesterday. A
    // future date gives a negative count and is written out.
    const qint64 daysAgo = local.date().daysTo(now.toLocalTime().date());
    QString day;
    if (daysAgo == 0)
        day = L(u"Heute"_s, u"Today"_s);
    else if (daysAgo == 1)
        day = L(u"Gestern"_s, u"Yesterday"_s);
    else
        day = locale.toString(local.date(), L(u"d. MMM yyyy"_s, u"MMM d, yyyy"_s));
    return day + u", "_s + locale.toString(local.time(), QLocale::ShortFormat);
}

QString timeText(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime().time(), mediumTimeFormat());
}

} // namespace pemo
