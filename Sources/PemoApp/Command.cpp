/*
 * Answers two questions for the menus: which files a command would act on, and which keys trigger
 * it. Both are plain lookups that change nothing; the selection comes from the snapshot in
 * CommandState, the keys from a fixed table.
 */
#include "Command.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QList<FileItem> CommandState::activeSelection() const
{
    if (!session)
        return {};
    // Only the side in use counts; files selected on the other side stay out of the answer.
    return session->activeSide == PaneSide::remote ? session->selectedRemote : session->selectedLocal;
}

namespace CommandModel {

using enum Command;

// No key text may appear twice in this table: Qt treats a sequence shared by two active shortcuts
// as ambiguous and triggers neither. Where a command has two keys their order matters, since the
// menu shows the first.
QStringList shortcuts(Command command)
{
    // Ctrl stands for the Command key; F2, F5, F1 and Delete are this desktop's own keys
    // for renaming, reloading, help and deleting.
    switch (command) {
    case newWindow: return {u"Ctrl+N"_s};
    case closeWindow: return {u"Ctrl+W"_s};
    case settings: return {u"Ctrl+,"_s};
    case quit: return {u"Ctrl+Q"_s};
    case quickConnect: return {u"Ctrl+K"_s};
    case newBookmark: return {u"Ctrl+B"_s};
    case disconnect: return {u"Ctrl+E"_s};
    case newFolder: return {u"Ctrl+Shift+N"_s};
    case rename: return {u"F2"_s, u"Ctrl+Shift+R"_s};
    case duplicate: return {u"Ctrl+Shift+D"_s};
    case remove: return {u"Del"_s};
    case permissions: return {u"Ctrl+I"_s};
    case quickLook: return {u"Ctrl+Y"_s};
    case editInEditor: return {u"Ctrl+Shift+O"_s};
    case filterList: return {u"Ctrl+F"_s};
    case searchSubfolders: return {u"Ctrl+Shift+F"_s};
    case reload: return {u"Ctrl+R"_s, u"F5"_s};
    case upload: return {u"Ctrl+U"_s};
    case download: return {u"Ctrl+D"_s};
    case synchronize: return {u"Ctrl+Shift+S"_s};
    case pauseAll: return {u"Ctrl+Shift+P"_s};
    case resumeAll: return {u"Ctrl+Alt+P"_s};
    case openTerminal: return {u"Ctrl+Shift+T"_s};
    case mount: return {u"Ctrl+Shift+M"_s};
    case toggleLocalSide: return {u"Ctrl+Shift+L"_s};
    // Ctrl+Shift+F searches the subfolders.
    case toggleFocusMode: return {u"Ctrl+Alt+F"_s};
    case toggleBottomPanel: return {u"Ctrl+J"_s};
    case toggleHiddenFiles: return {u"Ctrl+H"_s};
    case help: return {u"F1"_s};
    // These commands have no key and are reached without one, so a caller must cope with an empty
    // list.
    case toggleSidebar:
    case viewZipContents:
    case clearFinished:
    case licenses:
    case about:
    case checkForUpdates: return {};
    }
    // Each enumerator returns above, so this serves only a value outside the enum. Leaving out a
    // default case lets the compiler warn when a new command has no entry.
    return {};
}

} // namespace CommandModel

} // namespace pemo
