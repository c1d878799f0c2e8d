#pragma once

// Icons for the windows: the desktop theme's, then our own pictures, then the widget style's
// standard icons, so that no symbol is drawn as nothing.

#include <QIcon>
#include <QString>

namespace pemo {

QIcon symbolIcon(const QString& symbol);
// For drawing in a colour of our own: the theme's one-colour form first.
QIcon tintableSymbolIcon(const QString& symbol);
QIcon contentTypeIcon(const QString& mimeType);
// The program's own icon: the installed one of the theme, else the one built in.
QIcon applicationIcon();

} // namespace pemo
