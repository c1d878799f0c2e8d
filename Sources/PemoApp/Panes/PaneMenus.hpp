#pragma once

// The context menus of the two file tables as lists of entries, built anew for the selection
// each time a menu opens. An entry's action hands a request to the window, which runs the
// menu bar's command where one does the same (so that both share one path) and the pane's
// own steps otherwise.

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "Command.hpp"
#include "MenuEntry.hpp"
#include "Models.hpp"
#include "PaneSide.hpp"

namespace pemo {

enum class PaneAction {
    upload,
    download,
    open, // a folder is entered; a local file goes to its application, a server file to the editor
    quickLook,
    rename,
    permissions,
    viewZipContents,
    extractZip,
    duplicate,
    compress,
    showInFileManager,
    copyPaths,
    remove,
    newFolder,
    reload, // the pane's own side only
};

struct PaneRequest {
    PaneAction action;
    PaneSide side;
    // The entries as the menu was built: the one entry, or the selection; empty for the
    // actions that read the selection when chosen (upload, download) or need none.
    QList<FileItem> items;

    bool operator==(const PaneRequest&) const = default;
};

using PaneDispatch = std::function<void(const PaneRequest&)>;

namespace PaneMenus {

// `selected` in listing order; Upload is enabled only while connected.
QList<MenuEntry> local(const QList<FileItem>& selected, bool connected, const PaneDispatch& dispatch);
QList<MenuEntry> remote(const QList<FileItem>& selected, const PaneDispatch& dispatch);

// The menu bar's command that does the same on the active side, when there is one. Open on
// a server file is the editor's command; a folder has none.
std::optional<Command> command(const PaneRequest& request);

// The paths one per line, in the given order, with no line feed after the last.
QString copyPathsText(const QList<FileItem>& items);
// The name's extension is "zip" in any letter case; folders included.
bool isZip(const FileItem& item);

} // namespace PaneMenus

} // namespace pemo
