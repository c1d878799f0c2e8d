/*
 * Reads a stored colour leniently, so a caller gets a usable value instead of an error.
 */
#include "ColorHex.hpp"

namespace pemo {

quint32 colorRgb(const QString& hex)
{
    qsizetype begin = 0;
    qsizetype end = hex.size();
    while (begin < end && hex[begin] == u'#')
        ++begin;
    while (end > begin && hex[end - 1] == u'#')
        --end;
    bool ok = false;
    // Empty text leaves ok false and so takes the fallback as well. A longer number such as
    // "FF3B82F6" loses its top byte to the mask.
    const quint64 value = end > begin ? hex.mid(begin, end - begin).toULongLong(&ok, 16) : 0;
    return ok ? quint32(value & 0xFFFFFF) : 0x3B82F6;
}

} // namespace pemo
