/*
 * Builds the menu bar as plain data from a CommandState. menus lists the commands of each menu,
 * and for each one item gathers its title, keys and enabled rule into a CommandItem. The state is
 * only read and nothing is kept between calls, so a changed selection, connection or setting shows
 * up only when the functions are asked again. Whether a command needs a session is a separate
 * question from whether it is enabled.
 */
#include "Window/CommandModel.hpp"

#include "L10n.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace CommandModel {

namespace {

using enum Command;

// The values follow the member order of CommandItem.
CommandItem item(Command command, const CommandState& state)
{
    return {CommandItem::Kind::command, command, title(command, state), shortcuts(command), isEnabled(command, state)};
}

// A default CommandItem is a separator. Its command member still holds newWindow, so kind has to
// be looked at before command.
CommandItem separator() { return {}; }

// False without a session. Rules that go on to read state.session rely on this being tested first.
bool connected(const CommandState& state) { return state.session && state.session->connected; }

// Without a session this is false too, so "not remote" does not mean that a local side is active.
bool remoteActive(const CommandState& state)
{
    return state.session && state.session->activeSide == PaneSide::remote;
}

// The first selected item is a file (not a folder).
bool firstIsFile(const QList<FileItem>& selection) { return !selection.isEmpty() && !selection.front().isDirectory; }

} // namespace

// The lists fix the order of the entries; an empty optional among the commands stands for a
// separator.
QList<CommandMenu> menus(const CommandState& state)
{
    const auto items = [&state](std::initializer_list<std::optional<Command>> commands) {
        QList<CommandItem> list;
        for (const std::optional<Command>& command : commands)
            list.append(command ? item(*command, state) : separator());
        return list;
    };
    // Kept apart from the other menus because its last entry is conditional: three commands and a
    // separator, then the update check if it is configured.
    QList<CommandItem> helpItems = items({help, licenses, std::nullopt, about});
    // Without an update framework the item is absent, not disabled.
    if (state.updatesConfigured)
        helpItems.append(item(checkForUpdates, state));
    return {
        {L(u"Datei"_s, u"File"_s),
         items({newWindow, quickConnect, newBookmark, disconnect, std::nullopt, newFolder, std::nullopt, settings,
                std::nullopt, closeWindow, quit})},
        {L(u"Datei-Aktionen"_s, u"File Actions"_s),
         items({rename, duplicate, remove, permissions, std::nullopt, quickLook, editInEditor, viewZipContents,
                std::nullopt, filterList, searchSubfolders, reload})},
        {L(u"Übertragung"_s, u"Transfer"_s),
         items({upload, download, synchronize, std::nullopt, pauseAll, resumeAll, clearFinished, std::nullopt,
                openTerminal, mount})},
        {L(u"Darstellung"_s, u"View"_s),
         items({toggleSidebar, toggleLocalSide, toggleFocusMode, toggleBottomPanel, toggleHiddenFiles, std::nullopt})},
        {L(u"Hilfe"_s, u"Help"_s), helpItems},
    };
}

// Most titles are fixed. Those of toggleLocalSide, toggleFocusMode and toggleHiddenFiles name what
// choosing the item will do, so they have to be fetched again after the state changes.
QString title(Command command, const CommandState& state)
{
    switch (command) {
    case newWindow: return L(u"Neues Fenster"_s, u"New Window"_s);
    case closeWindow: return L(u"Fenster schließen"_s, u"Close Window"_s);
    case settings: return L(u"Einstellungen …"_s, u"Settings…"_s);
    case quit: return L(u"ftp-pemo beenden"_s, u"Quit ftp-pemo"_s);
    case toggleSidebar: return L(u"Seitenleiste ein-/ausblenden"_s, u"Toggle Sidebar"_s);
    case quickConnect: return L(u"Schnell verbinden …"_s, u"Quick Connect…"_s);
    case newBookmark: return L(u"Neues Bookmark …"_s, u"New Bookmark…"_s);
    case disconnect: return L(u"Verbindung trennen"_s, u"Disconnect"_s);
    case newFolder: return L(u"Neuer Ordner …"_s, u"New Folder…"_s);
    case rename: return L(u"Umbenennen …"_s, u"Rename…"_s);
    case duplicate: return L(u"Duplizieren"_s, u"Duplicate"_s);
    case remove: return L(u"Löschen"_s, u"Delete"_s);
    case permissions: return L(u"Berechtigungen …"_s, u"Permissions…"_s);
    case quickLook: return L(u"Vorschau"_s, u"Preview"_s);
    case editInEditor: return L(u"Im Editor bearbeiten"_s, u"Edit in Editor"_s);
    case viewZipContents: return L(u"ZIP-Inhalt ansehen"_s, u"View ZIP Contents"_s);
    case filterList: return L(u"In dieser Liste filtern"_s, u"Filter this list"_s);
    case searchSubfolders: return L(u"In Unterordnern suchen …"_s, u"Search subfolders…"_s);
    case reload: return L(u"Aktualisieren"_s, u"Reload"_s);
    case upload: return L(u"Hochladen"_s, u"Upload"_s);
    case download: return L(u"Herunterladen"_s, u"Download"_s);
    case synchronize: return L(u"Synchronisieren …"_s, u"Synchronize…"_s);
    case pauseAll: return L(u"Alle pausieren"_s, u"Pause All"_s);
    case resumeAll: return L(u"Alle fortsetzen"_s, u"Resume All"_s);
    case clearFinished: return L(u"Erledigte entfernen"_s, u"Clear Finished"_s);
    case openTerminal: return L(u"SSH-Terminal öffnen"_s, u"Open SSH Terminal"_s);
    case mount: return L(u"Im Dateimanager als Laufwerk einbinden"_s, u"Mount as Drive in file manager"_s);
    case toggleLocalSide:
        // Single-pane mode is the state in which the local side is hidden, hence "Show" while it
        // is on.
        return state.settings.singlePaneMode ? L(u"Lokale Seite einblenden"_s, u"Show Local Side"_s)
                                             : L(u"Lokale Seite ausblenden"_s, u"Hide Local Side"_s);
    case toggleFocusMode:
        // The session is tested first, so without one the plain "Focus Mode" is shown.
        return state.session && state.session->focusMode ? L(u"Fokus-Modus beenden"_s, u"Leave Focus Mode"_s)
                                                         : L(u"Fokus-Modus"_s, u"Focus Mode"_s);
    case toggleBottomPanel:
        return L(u"Warteschlange und Protokoll ein-/ausblenden"_s, u"Toggle Queue and Log"_s);
    case toggleHiddenFiles:
        return state.settings.showHiddenFiles ? L(u"Versteckte Dateien ausblenden"_s, u"Hide Hidden Files"_s)
                                              : L(u"Versteckte Dateien einblenden"_s, u"Show Hidden Files"_s);
    case help: return L(u"ftp-pemo-Hilfe"_s, u"ftp-pemo Help"_s);
    case licenses: return L(u"Lizenzen"_s, u"Licenses"_s);
    case about: return L(u"Über ftp-pemo"_s, u"About ftp-pemo"_s);
    case checkForUpdates: return L(u"Nach Updates suchen …"_s, u"Check for Updates…"_s);
    }
    // Reached only by a value that matches no case. The switch has no default, which lets a
    // compiler warn when a new command has no title.
    return {};
}

// Does not ask needsSession: quickConnect, for instance, is enabled here even without a session,
// although needsSession is true for it. A caller that may lack a session has to check both.
bool isEnabled(Command command, const CommandState& state)
{
    const QList<FileItem> selection = state.activeSelection();
    switch (command) {
    case disconnect:
    case synchronize:
    case openTerminal:
    case mount: return connected(state);
    // Disabled in one case only: the remote side is active and there is no connection. With the
    // local side active no connection is needed.
    case newFolder: return !(remoteActive(state) && !connected(state));
    case rename: return selection.size() == 1;
    case duplicate:
    case remove: return !selection.isEmpty();
    case permissions: return remoteActive(state) && selection.size() == 1;
    // Only the first selected item counts: a file followed by folders enables this, a folder
    // followed by files does not.
    case quickLook: return firstIsFile(selection);
    case editInEditor: return remoteActive(state) && firstIsFile(selection);
    case viewZipContents:
        // The size test comes first because front() needs a non-empty list. Lower-casing lets
        // "A.ZIP" match as well.
        return selection.size() == 1 && RemotePath::fileExtension(selection.front().path).toLower() == u"zip"_s;
    // connected has already ruled out a missing session, so the dereference after it holds. The
    // local selection counts here even if the remote side is active; download mirrors this.
    case upload: return connected(state) && !state.session->selectedLocal.isEmpty();
    case download: return connected(state) && !state.session->selectedRemote.isEmpty();
    case checkForUpdates: return false; // no framework reports that a check may start
    // A command without a rule of its own is enabled at all times, and so is a newly added one
    // until it gets a case above.
    default: return true;
    }
}

bool needsSession(Command command)
{
    switch (command) {
    case newWindow:
    case closeWindow:
    case settings:
    case quit:
    case pauseAll:
    case resumeAll:
    case clearFinished:
    case toggleLocalSide:
    case toggleHiddenFiles:
    case help:
    case licenses:
    case about:
    case checkForUpdates: return false;
    // The list above names the exceptions, so a new command counts as needing a session until it
    // is added there.
    default: return true;
    }
}

} // namespace CommandModel

} // namespace pemo
