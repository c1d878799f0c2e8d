#pragma once

// The shared ways of writing a date for the user.

#include <QDateTime>
#include <QString>

namespace pemo {

// Medium date and short time in local time; today's and yesterday's dates as words
// ("Heute"/"Today", "Gestern"/"Yesterday"). now: the moment the text is for.
QString shortDateText(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

// The time of day of the date in local time, with seconds and without a date or time zone,
// in the user's locale ("14:05:09", "2:05:09 PM").
QString timeText(const QDateTime& date);

} // namespace pemo
