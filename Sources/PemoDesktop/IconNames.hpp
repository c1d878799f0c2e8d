#pragma once

// Icons by the symbol names that the application's tables and menus store, drawn from the
// desktop's icon theme. A symbol the theme lacks falls back to a picture of our own, and
// one we have none for to a standard icon of the widget style, which the windows pick by
// standardIcon().

#include <QIcon>
#include <QString>
#include <QStringList>

#include <span>

namespace pemo::Icons {

// The widget style's icons a symbol can fall back to; the windows map them onto QStyle.
enum class StandardIcon {
    none,
    file,
    folder,
    newFolder,
    goUp,
    goDown,
    goForward,
    reload,
    trash,
    computer,
    network,
    drive,
    home,
    information,
    question,
    warning,
    critical,
    apply,
    close,
    play,
    pause,
    help,
};

struct SymbolIcon {
    const char16_t* symbol;    // as the application stores it, e.g. "arrow.up.circle"
    const char16_t* themeName; // freedesktop icon-theme name, e.g. "go-up"
    StandardIcon fallback;
};

// Every symbol the application uses.
std::span<const SymbolIcon> symbolIcons();

// The theme names to try for a symbol, best first: its name and the name's symbolic form.
// Empty for a symbol that the table does not know.
QStringList themeNames(const QString& symbol);
StandardIcon standardIcon(const QString& symbol);

// The theme names of a MIME type's icon: its own, its generic one, the plain document.
QStringList contentTypeThemeNames(const QString& mimeType);
StandardIcon contentTypeStandardIcon(const QString& mimeType);

// From the theme, else our own picture; a null icon when neither has one. Cached per name.
QIcon themeIcon(const QString& symbol);
// For drawing a symbol in one colour of our choosing: the theme's one-colour (symbolic) form
// first, as a full-colour icon tinted is a filled shape. Cached per name.
QIcon tintableSymbolIcon(const QString& symbol);
QIcon contentTypeIcon(const QString& mimeType);

} // namespace pemo::Icons
