/*
 * Turns symbol names and MIME types into icons of the desktop's theme. A symbol is looked up in a
 * constant table that gives a theme name and a fallback, while a MIME type gets its names from
 * Qt's MIME database. Both then take the same path: resolve() tries the theme names in order and
 * ends with a bundled picture, and cached() keeps the result. The three icon functions each own a
 * static cache without a lock, so they belong on one thread.
 */
#include "IconNames.hpp"

#include <QHash>
#include <QMimeDatabase>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pemo::Icons {

namespace {

using enum StandardIcon;

// Several symbols may share a theme name, but each symbol should stand here once: find() builds a
// hash from the rows, and a later row would replace an earlier one with the same symbol. The last
// column matters only when the theme has no icon, and bundled() has pictures for just two of its
// values, folder and file.
constexpr SymbolIcon table[] = {
    // Files and folders
    {u"folder", u"folder", folder},
    {u"doc", u"text-x-generic", file},
    {u"folder.badge.plus", u"folder-new", newFolder},
    {u"doc.zipper", u"package-x-generic", file},
    {u"doc.on.doc", u"edit-copy", file},
    {u"doc.on.clipboard", u"edit-copy", file},
    {u"plus.square.on.square", u"edit-copy", file},
    {u"shippingbox", u"package-x-generic", file},
    {u"list.bullet.rectangle", u"view-list", file},
    {u"trash", u"user-trash", trash},
    {u"pencil", u"document-edit", none},
    {u"square.and.pencil", u"document-edit", none},
    {u"eye", u"view-reveal", none},
    {u"arrow.up.forward.app", u"document-open", goForward},
    {u"lock.shield", u"document-properties", none},
    {u"text.alignleft", u"format-justify-left", none},
    // Transfers and navigation
    {u"arrow.up.circle", u"go-up", goUp},
    {u"arrow.up.circle.fill", u"go-up", goUp},
    {u"arrow.down.circle", u"go-down", goDown},
    {u"arrow.down.circle.fill", u"go-down", goDown},
    {u"arrow.right.circle", u"go-next", goForward},
    {u"arrow.up.arrow.down", u"network-transmit-receive", none},
    {u"arrow.clockwise", u"view-refresh", reload},
    {u"arrow.triangle.2.circlepath", u"emblem-synchronizing", reload},
    {u"chevron.up", u"pan-up", goUp},
    {u"chevron.down", u"pan-down", goDown},
    {u"play.fill", u"media-playback-start", play},
    {u"pause.fill", u"media-playback-pause", pause},
    {u"xmark.octagon", u"process-stop", critical},
    {u"minus.circle", u"list-remove", none},
    {u"plus", u"list-add", none},
    {u"tray", u"folder-download", folder},
    // Connections and places
    {u"bolt.horizontal", u"network-wired", network},
    {u"bolt.horizontal.circle", u"network-wired", network},
    {u"server.rack", u"network-server", network},
    {u"globe", u"web-browser", network},
    {u"network", u"network-workgroup", network},
    {u"externaldrive.connected.to.line.below", u"drive-harddisk", drive},
    {u"cloud", u"folder-remote", network},
    {u"house", u"user-home", home},
    {u"building.2", u"network-workgroup", network},
    {u"laptopcomputer", u"computer", computer},
    {u"terminal", u"utilities-terminal", none},
    {u"eject", u"media-eject", none},
    {u"lock", u"changes-prevent", none},
    {u"lock.fill", u"channel-secure", none},
    {u"lock.open.trianglebadge.exclamationmark", u"channel-insecure", warning},
    {u"key", u"dialog-password", question},
    {u"hammer", u"applications-engineering", none},
    {u"paintbrush", u"applications-graphics", none},
    {u"gearshape", u"preferences-system", none},
    {u"wrench.and.screwdriver", u"preferences-system", none},
    {u"wand.and.stars", u"applications-science", none},
    {u"sparkles", u"starred", none},
    {u"bookmark", u"bookmark-new", none},
    {u"keyboard", u"input-keyboard", none},
    {u"macwindow", u"window-new", none},
    // States
    {u"star", u"non-starred", none},
    {u"star.fill", u"starred", none},
    {u"clock", u"document-open-recent", none},
    {u"checkmark.circle", u"emblem-ok", apply},
    {u"checkmark.shield", u"security-high", apply},
    {u"exclamationmark.octagon", u"dialog-error", critical},
    {u"exclamationmark.triangle", u"dialog-warning", warning},
    {u"exclamationmark.triangle.fill", u"dialog-warning", warning},
    {u"info.circle", u"dialog-information", information},
    {u"hand.raised", u"action-unavailable", critical},
    {u"xmark", u"window-close", close},
    {u"xmark.circle", u"edit-clear", close},
    {u"circle.fill", u"media-record", none},
    {u"circle.dashed", u"content-loading", none},
    {u"scope", u"find-location", none},
    {u"rectangle", u"view-paged", none},
    {u"rectangle.split.2x1", u"view-dual", none},
    {u"questionmark.circle", u"help-browser", help},
};

// Gives the table row of a symbol, or null when the table has none, so callers must test the
// result.
const SymbolIcon* find(const QString& symbol)
{
    // Built on the first call and kept. The stored pointers stay valid because the table is
    // constant and lives as long as the program.
    static const QHash<QString, const SymbolIcon*> bySymbol = [] {
        QHash<QString, const SymbolIcon*> map;
        for (const SymbolIcon& entry : table)
            map.insert(QString::fromUtf16(entry.symbol), &entry);
        return map;
    }();
    // value() returns a default-constructed pointer, which is null, for a missing key.
    return bySymbol.value(symbol);
}

// Our own pictures, for the icons every file table row needs.
QIcon bundled(StandardIcon icon)
{
    // Adds two sizes to one icon, so "folder" loads folder-16.png and folder-32.png from the
    // resources and Qt picks the closer one when painting.
    const auto load = [](const QString& name) {
        QIcon result;
        for (const int size : {16, 32})
            result.addFile(u":/icons/%1-%2.png"_s.arg(name).arg(size), QSize(size, size));
        return result;
    };
    static const QIcon folderIcon = load(u"folder"_s);
    static const QIcon fileIcon = load(u"file"_s);
    switch (icon) {
    case StandardIcon::folder: return folderIcon;
    case StandardIcon::file: return fileIcon;
    // The null icon tells the caller that it has to draw standardIcon() from the widget style
    // itself.
    default: return {};
    }
}

// The order of the names decides: the first one the theme has wins, and an empty list goes
// straight to the bundled picture.
QIcon resolve(const QStringList& names, StandardIcon fallback)
{
    for (const QString& name : names) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return bundled(fallback);
}

// Icons are looked up once per name: a table asks again for every row it paints.
template <typename Resolve> QIcon cached(QHash<QString, QIcon>& cache, const QString& key, Resolve resolveIcon)
{
    // The test is for the key, not for a usable icon, so a null icon is remembered too and a
    // symbol without a picture is not searched for again.
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    return cache.insert(key, resolveIcon()).value();
}

// Adwaita draws most actions only in their symbolic form.
QStringList withSymbolic(const QString& name) { return {name, name + u"-symbolic"_s}; }

} // namespace

std::span<const SymbolIcon> symbolIcons() { return table; }

// For "trash" this gives "user-trash" and then "user-trash-symbolic".
QStringList themeNames(const QString& symbol)
{
    const SymbolIcon* entry = find(symbol);
    return entry ? withSymbolic(QString::fromUtf16(entry->themeName)) : QStringList();
}

StandardIcon standardIcon(const QString& symbol)
{
    const SymbolIcon* entry = find(symbol);
    return entry ? entry->fallback : StandardIcon::none;
}

QStringList contentTypeThemeNames(const QString& mimeType)
{
    // Folders skip the MIME database, so they get the same names as the "folder" symbol and look
    // alike in both uses.
    if (mimeType == u"inode/directory"_s)
        return withSymbolic(u"folder"_s);
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForName(mimeType);
    QStringList names;
    // An unknown type adds no names here and is left with the plain document name alone.
    if (type.isValid()) {
        names.append(type.iconName());
        names.append(type.genericIconName());
    }
    names.append(u"text-x-generic"_s);
    // The generic name can equal the type's own name or the plain document; dropping repeats keeps
    // the first, so the order of preference stands.
    names.removeDuplicates();
    return names;
}

StandardIcon contentTypeStandardIcon(const QString& mimeType)
{
    // Whatever is not a folder counts as a file, so a content type always ends at a bundled
    // picture when the theme has nothing.
    return mimeType == u"inode/directory"_s ? StandardIcon::folder : StandardIcon::file;
}

QIcon themeIcon(const QString& symbol)
{
    static QHash<QString, QIcon> cache;
    // The names are worked out inside the lambda, so a cached symbol costs one hash lookup.
    return cached(cache, symbol, [&] { return resolve(themeNames(symbol), standardIcon(symbol)); });
}

QIcon tintableSymbolIcon(const QString& symbol)
{
    // A cache apart from the one in themeIcon(), because the same symbol can resolve to a
    // different icon here.
    static QHash<QString, QIcon> cache;
    return cached(cache, symbol, [&] {
        QStringList names = themeNames(symbol);
        // themeNames() puts the symbolic form last; reversed, "go-up-symbolic" is tried before
        // "go-up".
        std::reverse(names.begin(), names.end());
        return resolve(names, standardIcon(symbol));
    });
}

QIcon contentTypeIcon(const QString& mimeType)
{
    static QHash<QString, QIcon> cache;
    return cached(cache, mimeType,
                  [&] { return resolve(contentTypeThemeNames(mimeType), contentTypeStandardIcon(mimeType)); });
}

} // namespace pemo::Icons
