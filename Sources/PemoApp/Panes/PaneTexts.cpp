/*
 * Supplies the wording, symbols and local path arithmetic that the file panes draw around their
 * tables. The functions keep no state: a pane calls them with its current counts, bookmark or
 * connection status and shows what comes back. An empty optional means there is nothing to show,
 * as for a footer without a selection or the server panel once connected. Wording that differs by
 * language goes through L(), German first and English second.
 */
#include "Panes/PaneTexts.hpp"

#include <QDir>
#include <QFileInfo>

#include "Bookmarks/BookmarkTitle.hpp"
#include "Command.hpp"
#include "HomeFolder.hpp"
#include "L10n.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::PaneTexts {

QString count(qsizetype visible, qsizetype total)
{
    if (visible == total)
        return L(u"%1 Objekte"_s, u"%1 items"_s).arg(visible);
    return L(u"%1 von %2 Objekten"_s, u"%1 of %2 items"_s).arg(visible).arg(total);
}

std::optional<QString> selection(const QList<FileItem>& selected)
{
    // Folders are counted as items all the same: one folder selected with two files of 300 and 200
    // bytes passes 3 and 500 to the overload below.
    qint64 bytes = 0;
    for (const FileItem& item : selected)
        if (!item.isDirectory)
            bytes += item.size;
    return selection(selected.size(), bytes);
}

std::optional<QString> selection(qsizetype count, qint64 bytes)
{
    if (count == 0)
        return std::nullopt;
    return L(u"%1 ausgewählt, %2"_s, u"%1 selected, %2"_s).arg(count).arg(Format::bytes(bytes));
}

QString localTitle()
{
    return L(u"Lokal"_s, u"Local"_s);
}

QString remoteTitle(const std::optional<Bookmark>& bookmark)
{
    return bookmark ? bookmarkTitle(bookmark) : u"Server"_s;
}

QString remoteSymbol(const std::optional<Bookmark>& bookmark)
{
    return bookmark && !bookmark->symbol.isEmpty() ? bookmark->symbol : u"server.rack"_s;
}

QString filterPlaceholder()
{
    return L(u"Filter, z. B. *.html"_s, u"Filter, e.g. *.html"_s);
}

QString pathPlaceholder()
{
    return L(u"Pfad"_s, u"Path"_s);
}

QString filterLabel(const QString& title)
{
    // The word is the same in both languages, so it needs no L().
    return u"Filter "_s + title;
}

QString pathLabel(const QString& title)
{
    return L(u"Pfad "_s, u"Path "_s) + title;
}

QString upTooltip()
{
    return L(u"Übergeordneter Ordner (Alt+Up)"_s, u"Enclosing folder (Alt+Up)"_s);
}

QString upLabel()
{
    return L(u"Übergeordneter Ordner"_s, u"Enclosing folder"_s);
}

QString reloadTooltip()
{
    // The key is read from the command, so the tooltip follows a changed shortcut. value(0) gives
    // an empty text for an empty list, where at(0) needs an entry.
    return u"%1 (%2)"_s.arg(reloadLabel(), CommandModel::shortcuts(Command::reload).value(0));
}

QString reloadLabel()
{
    return L(u"Aktualisieren"_s, u"Reload"_s);
}

QString localParent(const QString& path)
{
    // Cleaning first drops a trailing slash: "/srv/www/" becomes "/srv/www" and its parent "/srv".
    // Without it path() would only strip the slash and stay in the same folder.
    return QFileInfo(QDir::cleanPath(path)).path();
}

QString localPathEntry(const QString& text)
{
    const QString expanded = expandTilde(text);
    // Empty text stays empty instead of being resolved against the working folder. cleanPath()
    // works on the text alone: "/srv/www/../logs" becomes "/srv/logs" without following links.
    return expanded.isEmpty() ? expanded : QDir::cleanPath(QFileInfo(expanded).absoluteFilePath());
}

std::optional<RemotePanel> remotePanel(const SessionModel::Status& status, const std::optional<Bookmark>& bookmark)
{
    using Kind = SessionModel::Status::Kind;
    using Button = RemotePanel::Button;
    switch (status.kind) {
    case Kind::connected: return std::nullopt;
    case Kind::connecting:
        return RemotePanel{
            true,
            {},
            {},
            L(u"Verbinde mit %1 …"_s, u"Connecting to %1 …"_s).arg(bookmark ? bookmark->host : QString()),
            {}};
    case Kind::failed: {
        RemotePanel panel{false,
                          L(u"Verbindung fehlgeschlagen"_s, u"Connection failed"_s),
                          u"exclamationmark.triangle"_s,
                          visibleControls(status.message),
                          {}};
        // Both buttons act on a bookmark, so without one the panel shows only the message.
        if (bookmark)
            panel.buttons = {Button::tryAgain, Button::editBookmark};
        return panel;
    }
    // Leaves the switch for the panel below, which also answers a value outside the enum.
    case Kind::disconnected: break;
    }
    return RemotePanel{false,
                       L(u"Nicht verbunden"_s, u"Not connected"_s),
                       u"bolt.horizontal.circle"_s,
                       L(u"Wähle links ein Bookmark oder verbinde dich schnell mit %1."_s,
                         u"Pick a bookmark on the left or connect quickly with %1."_s)
                           .arg(u"Ctrl+K"_s),
                       {Button::quickConnect, Button::newBookmark}};
}

QString buttonTitle(RemotePanel::Button button)
{
    using Button = RemotePanel::Button;
    switch (button) {
    case Button::quickConnect: return L(u"Schnell verbinden …"_s, u"Quick Connect…"_s);
    case Button::newBookmark: return L(u"Neues Bookmark …"_s, u"New Bookmark…"_s);
    case Button::tryAgain: return L(u"Erneut versuchen"_s, u"Try again"_s);
    case Button::editBookmark: return L(u"Bookmark bearbeiten …"_s, u"Edit bookmark…"_s);
    }
    return {};
}

} // namespace pemo::PaneTexts
