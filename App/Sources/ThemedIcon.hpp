#pragma once

#include <QIcon>
#include <QString>

namespace pemo {

// The theme's icon of that freedesktop name, else fallback (a style's standard icon).
QIcon themedIcon(const QString& name, const QIcon& fallback);

} // namespace pemo
