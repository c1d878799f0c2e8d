#pragma once

// The menu bar of a main window as data: every item's title, keys and enabled rule, read
// from the window's session (none outside a main window) and the application settings.
// The window turns the menus into its own menu bar and calls the session for a chosen
// command; nothing here needs a widget.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "Models.hpp"
#include "PaneSide.hpp"
#include "TransferModels.hpp"

namespace pemo {

enum class Command {
    // The platform's own items
    newWindow,
    closeWindow,
    settings,
    quit,
    toggleSidebar,
    // File
    quickConnect,
    newBookmark,
    disconnect,
    newFolder,
    // File Actions
    rename,
    duplicate,
    remove,
    permissions,
    quickLook,
    editInEditor,
    viewZipContents,
    filterList,
    searchSubfolders,
    reload,
    // Transfer
    upload,
    download,
    synchronize,
    pauseAll,
    resumeAll,
    clearFinished,
    openTerminal,
    mount,
    // View
    toggleLocalSide,
    toggleFocusMode,
    toggleBottomPanel,
    toggleHiddenFiles,
    // Help and the application
    help,
    licenses,
    about,
    checkForUpdates,
};

// What the titles and enabled states read.
struct CommandState {
    struct Session {
        bool connected = false;
        PaneSide activeSide = PaneSide::local;
        QList<FileItem> selectedLocal; // in listing order
        QList<FileItem> selectedRemote;
        bool focusMode = false;
    };

    std::optional<Session> session; // the key main window's; none without one
    AppSettings settings;
    bool updatesConfigured = false;

    // The selection of the active side; empty without a session.
    QList<FileItem> activeSelection() const;
};

struct CommandItem {
    enum class Kind { command, separator };

    Kind kind = Kind::separator;
    Command command = Command::newWindow;
    QString title;
    QStringList shortcuts; // portable key texts, the first one shown in the menu
    bool enabled = false;
};

struct CommandMenu {
    QString title;
    QList<CommandItem> items;
};

namespace CommandModel {

// The menus in their order: File, File Actions, Transfer, View, Help.
QList<CommandMenu> menus(const CommandState& state);

QString title(Command command, const CommandState& state);
QStringList shortcuts(Command command);
// Asked again when an item is chosen, so that a key cannot run a disabled command.
bool isEnabled(Command command, const CommandState& state);
// Commands that act on the session and do nothing without one.
bool needsSession(Command command);

} // namespace CommandModel

} // namespace pemo
