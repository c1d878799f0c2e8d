#pragma once

// The commands of the menu bar, what their rules read, and their keys: the words that the
// window's menus and the panes' menus share.

#include <QList>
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

namespace CommandModel {

// Portable key texts, the first one shown in the menu.
QStringList shortcuts(Command command);

} // namespace CommandModel

} // namespace pemo
