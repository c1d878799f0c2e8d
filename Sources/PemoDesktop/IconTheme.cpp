/*
 * Extends Qt's icon search path with the "icons" folder of each generic data location, skipping
 * those already listed, and picks a theme when none is set.
 */
#include "IconTheme.hpp"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

void setUpIconTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = QDir(data).filePath(u"icons"_s);
        if (!paths.contains(icons))
            paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    // "hicolor" is the bare fallback theme of the icon-theme standard, so it is treated like no
    // theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor"_s)
        QIcon::setThemeName(u"Adwaita"_s);
}

} // namespace pemo
