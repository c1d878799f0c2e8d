#include "HomeFolder.hpp"

#include <QDir>

namespace pemo {

QString expandTilde(const QString& path)
{
    if (path == u"~" || path.startsWith(u"~/"))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace pemo
