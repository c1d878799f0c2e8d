#pragma once

// The shared ways of writing a date for the user.

#include <QDateTime>
#include <QString>

namespace pemo {

// Medium date and short time in local time; today's and yesterday's dates as words
// ("Heute"/"Today", "Gestern"/"Yesterday"). now: the moment the text is for.
QString shortDateText(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

} // namespace pemo
