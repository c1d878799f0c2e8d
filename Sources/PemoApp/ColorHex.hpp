#pragma once

#include <QString>

namespace pemo {

// The 0xRRGGBB value of a stored colour text such as "#3B82F6": "#" characters at either
// end are ignored, the rest is read as one hexadecimal number and its low 24 bits are the
// red, green and blue; empty or unreadable text gives 0x3B82F6.
quint32 colorRgb(const QString& hex);

} // namespace pemo
