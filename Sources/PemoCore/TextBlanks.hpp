#pragma once

#include <QChar>
#include <QString>

namespace pemo {

// Blanks are tabs and every Unicode space separator; line breaks are not blanks.
bool isBlank(QChar character);
// The text without blanks at either end.
QString trimmedBlanks(const QString& text);

} // namespace pemo
