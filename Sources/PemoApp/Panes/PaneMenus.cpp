/*
 * Builds the menu of the local or the remote pane from its selected items and turns a chosen entry
 * into a request. local() and remote() each fill a Builder from top to bottom, so the order of the
 * calls is the order of the entries, and finish() closes the list with those that need no
 * selection. Choosing an entry hands its PaneRequest to the dispatch given to the menu. command()
 * then tells whether such a request matches a Command.
 */
#include "Panes/PaneMenus.hpp"

#include <algorithm>

#include "L10n.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::PaneMenus {

namespace {

// Lives only while one menu is built: dispatch is a reference, so a Builder must not outlast the
// call that made it.
struct Builder {
    PaneSide side;
    const PaneDispatch& dispatch;
    QList<MenuEntry> entries;

    // Without items the request carries an empty list, as for upload and download, so its receiver
    // cannot read the selection from it.
    void add(const QString& title, const QString& symbol, bool enabled, PaneAction action, QList<FileItem> items = {})
    {
        // The entry can be chosen long after the Builder is gone, so the closure holds its own
        // copy of dispatch and owns the request instead of capturing this.
        entries.append(MenuEntry::action(title, symbol, enabled,
                                         [dispatch = dispatch, request = PaneRequest{action, side, std::move(items)}] {
                                             // With an empty dispatch the entry does nothing.
                                             if (dispatch)
                                                 dispatch(request);
                                         }));
    }
    void separator() { entries.append(MenuEntry::separator()); }

    // What every menu ends with: the entries that need no selection.
    QList<MenuEntry> finish()
    {
        add(L(u"Neuer Ordner …"_s, u"New Folder…"_s), u"folder.badge.plus"_s, true, PaneAction::newFolder);
        add(L(u"Aktualisieren"_s, u"Reload"_s), u"arrow.clockwise"_s, true, PaneAction::reload);
        // Moves the list out, so this must be the last call on a Builder.
        return std::move(entries);
    }
};

QString quickLookTitle()
{
    return L(u"Vorschau"_s, u"Preview"_s);
}
QString renameTitle()
{
    return L(u"Umbenennen …"_s, u"Rename…"_s);
}
QString duplicateTitle()
{
    return L(u"Duplizieren"_s, u"Duplicate"_s);
}
QString zipContentsTitle()
{
    return L(u"ZIP-Inhalt ansehen"_s, u"View ZIP contents"_s);
}

} // namespace

QList<MenuEntry> local(const QList<FileItem>& selected, bool connected, const PaneDispatch& dispatch)
{
    Builder menu{PaneSide::local, dispatch, {}};
    const bool any = !selected.isEmpty();
    // Set only for exactly one item. With two archives selected, renaming and extracting are left
    // out, while duplicating and compressing remain.
    const std::optional<FileItem> one = selected.size() == 1 ? std::optional(selected.front()) : std::nullopt;
    if (any)
        menu.add(L(u"Hochladen"_s, u"Upload"_s), u"arrow.up.circle"_s, connected, PaneAction::upload);
    if (one) {
        menu.add(L(u"Öffnen"_s, u"Open"_s), u"arrow.up.forward.app"_s, true, PaneAction::open, {*one});
        // A folder keeps this entry, but disabled.
        menu.add(quickLookTitle(), u"eye"_s, !one->isDirectory, PaneAction::quickLook, {*one});
        menu.add(renameTitle(), u"pencil"_s, true, PaneAction::rename, {*one});
    }
    if (any) {
        menu.add(duplicateTitle(), u"plus.square.on.square"_s, true, PaneAction::duplicate, selected);
        menu.add(L(u"Als ZIP komprimieren"_s, u"Compress as ZIP"_s), u"doc.zipper"_s, true, PaneAction::compress,
                 selected);
    }
    if (one && isZip(*one)) {
        menu.add(zipContentsTitle(), u"list.bullet.rectangle"_s, true, PaneAction::viewZipContents, {*one});
        menu.add(L(u"ZIP entpacken"_s, u"Extract ZIP"_s), u"shippingbox"_s, true, PaneAction::extractZip, {*one});
    }
    if (any) {
        menu.add(L(u"Im Dateimanager zeigen"_s, u"Show in file manager"_s), u"folder"_s, true,
                 PaneAction::showInFileManager, selected);
        menu.separator();
        menu.add(L(u"In den Papierkorb legen"_s, u"Move to Trash"_s), u"trash"_s, true, PaneAction::remove, selected);
        // Added only with a selection, so that a menu without one does not start with a separator.
        menu.separator();
    }
    return menu.finish();
}

QList<MenuEntry> remote(const QList<FileItem>& selected, const PaneDispatch& dispatch)
{
    Builder menu{PaneSide::remote, dispatch, {}};
    const bool any = !selected.isEmpty();
    const std::optional<FileItem> one = selected.size() == 1 ? std::optional(selected.front()) : std::nullopt;
    if (any)
        menu.add(L(u"Herunterladen"_s, u"Download"_s), u"arrow.down.circle"_s, true, PaneAction::download);
    if (one) {
        // Both titles send the same action; command() tells file from folder again by the
        // request's item.
        menu.add(one->isDirectory ? L(u"Öffnen"_s, u"Open"_s) : L(u"Im Editor bearbeiten"_s, u"Edit in editor"_s),
                 u"square.and.pencil"_s, true, PaneAction::open, {*one});
        menu.add(quickLookTitle(), u"eye"_s, !one->isDirectory, PaneAction::quickLook, {*one});
        menu.add(renameTitle(), u"pencil"_s, true, PaneAction::rename, {*one});
        menu.add(L(u"Berechtigungen …"_s, u"Permissions…"_s), u"lock.shield"_s, true, PaneAction::permissions, {*one});
        if (isZip(*one))
            menu.add(zipContentsTitle(), u"list.bullet.rectangle"_s, true, PaneAction::viewZipContents, {*one});
    }
    if (any) {
        // A single folder among the selected items disables duplicating here, unlike in the local
        // menu.
        const bool noFolder =
            std::none_of(selected.cbegin(), selected.cend(), [](const FileItem& item) { return item.isDirectory; });
        menu.add(duplicateTitle(), u"plus.square.on.square"_s, noFolder, PaneAction::duplicate, selected);
        menu.add(L(u"Pfad kopieren"_s, u"Copy path"_s), u"doc.on.clipboard"_s, true, PaneAction::copyPaths, selected);
        menu.separator();
        menu.add(L(u"Löschen …"_s, u"Delete…"_s), u"trash"_s, true, PaneAction::remove, selected);
        menu.separator();
    }
    return menu.finish();
}

// Empty when the request has no matching Command, which leaves it to the caller. The switch has no
// default, so compilers can warn when a new PaneAction is not handled.
std::optional<Command> command(const PaneRequest& request)
{
    switch (request.action) {
    case PaneAction::upload: return Command::upload;
    case PaneAction::download: return Command::download;
    case PaneAction::open:
        // The emptiness test must precede front(), which is undefined on an empty list. Only a
        // remote file becomes editInEditor; a folder or a local item gives nothing.
        if (request.side == PaneSide::remote && !request.items.isEmpty() && !request.items.front().isDirectory)
            return Command::editInEditor;
        return std::nullopt;
    case PaneAction::quickLook: return Command::quickLook;
    case PaneAction::rename: return Command::rename;
    case PaneAction::permissions: return Command::permissions;
    case PaneAction::viewZipContents: return Command::viewZipContents;
    case PaneAction::duplicate: return Command::duplicate;
    case PaneAction::remove: return Command::remove;
    case PaneAction::newFolder: return Command::newFolder;
    case PaneAction::extractZip:
    case PaneAction::compress:
    case PaneAction::showInFileManager:
    case PaneAction::copyPaths:
    case PaneAction::reload: break;
    }
    return std::nullopt;
}

// One path per line without a trailing newline: "/a" and "/b" give "/a\n/b", and no items give an
// empty text.
QString copyPathsText(const QList<FileItem>& items)
{
    QStringList paths;
    paths.reserve(items.size());
    for (const FileItem& item : items)
        paths.append(item.path);
    return paths.join(u'\n');
}

// Goes by the path's extension alone, compared exactly with lower-case "zip"; the contents are not
// read.
bool isZip(const FileItem& item)
{
    return RemotePath::fileExtension(item.path) == u"zip";
}

} // namespace pemo::PaneMenus
