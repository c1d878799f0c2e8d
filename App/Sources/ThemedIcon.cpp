/*
 * Tries the theme first and returns fallback when that icon is null.
 */
#include "ThemedIcon.hpp"

namespace pemo {

QIcon themedIcon(const QString& name, const QIcon& fallback)
{
    const QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? fallback : icon;
}

} // namespace pemo
