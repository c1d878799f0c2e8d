/*
 * Derives what the main window shows around its panes from values passed in: the line under the
 * title, the toolbar, the encryption badge and some button texts. Results are built afresh on each
 * call, so the caller has to ask again when the connection, selection or settings change. Toolbar
 * tooltips take their keys from CommandModel, which keeps them in step with the menus.
 */
#include "Window/MainWindowRules.hpp"

#include "Window/CommandModel.hpp"
#include "L10n.hpp"
#include "RemoteFileSystem.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::MainWindowRules {

namespace {

// The tooltip's text followed by the command's key.
QString withKey(const QString& text, Command command)
{
    // value(0) gives an empty string for a command without keys, where indexing would be out of
    // range. Passing both texts to one arg call keeps a "%2" within the first from being replaced.
    return u"%1 (%2)"_s.arg(text, CommandModel::shortcuts(command).value(0));
}

} // namespace

QString title(const std::optional<Bookmark>& bookmark)
{
    if (!bookmark)
        return u"ftp-pemo"_s;
    return visibleControls(bookmark->name.isEmpty() ? bookmark->host : bookmark->name);
}

// Without a bookmark the connection is ignored. While connecting, the progress text takes the
// place of the bookmark's own subtitle; once connected, that subtitle returns with the kind of
// connection added.
QString subtitle(const std::optional<Bookmark>& bookmark, WindowConnection connection)
{
    if (!bookmark)
        return L(u"Nicht verbunden"_s, u"Not connected"_s);
    switch (connection) {
    case WindowConnection::connecting: return L(u"Verbinde …"_s, u"Connecting…"_s);
    case WindowConnection::connected: return bookmark->subtitle() + u" · "_s + displayName(bookmark->kind);
    // A failed connection reads the same as a closed one here: just the bookmark's subtitle.
    case WindowConnection::disconnected:
    case WindowConnection::failed: break;
    }
    return bookmark->subtitle();
}

// Gives seven buttons, or eight while connected. The values follow the member order of
// ToolbarItem, where title, symbol and tooltip share a type, so a swap would still compile.
QList<ToolbarItem> toolbar(const ToolbarState& state)
{
    // Only the connected state counts: while connecting or after a failure, upload stays disabled
    // even with a local selection.
    const bool connected = state.connection == WindowConnection::connected;
    QList<ToolbarItem> items{
        {ToolbarButton::quickConnect, L(u"Schnell verbinden"_s, u"Quick Connect"_s), u"bolt.horizontal"_s,
         withKey(L(u"Schnell verbinden"_s, u"Quick Connect"_s), Command::quickConnect), true},
        {ToolbarButton::upload, L(u"Hochladen"_s, u"Upload"_s), u"arrow.up.circle"_s,
         withKey(L(u"Auswahl hochladen"_s, u"Upload selection"_s), Command::upload),
         connected && state.localSelection},
        {ToolbarButton::download, L(u"Herunterladen"_s, u"Download"_s), u"arrow.down.circle"_s,
         withKey(L(u"Auswahl herunterladen"_s, u"Download selection"_s), Command::download),
         connected && state.remoteSelection},
        {ToolbarButton::synchronize, L(u"Synchronisieren"_s, u"Synchronize"_s), u"arrow.triangle.2.circlepath"_s,
         withKey(L(u"Ordner synchronisieren"_s, u"Synchronize folders"_s), Command::synchronize), connected},
        {ToolbarButton::terminal, u"Terminal"_s, u"terminal"_s,
         withKey(L(u"SSH-Terminal zu diesem Server öffnen"_s, u"Open SSH terminal to this server"_s),
                 Command::openTerminal),
         connected},
        {ToolbarButton::localSide, L(u"Lokale Seite"_s, u"Local side"_s),
         state.singlePaneMode ? u"rectangle"_s : u"rectangle.split.2x1"_s,
         withKey(L(u"Lokale Seite ein-/ausblenden"_s, u"Show/hide local side"_s), Command::toggleLocalSide), true},
        {ToolbarButton::focus, L(u"Fokus"_s, u"Focus"_s), state.focusMode ? u"scope"_s : u"circle.dashed"_s,
         withKey(L(u"Fokus-Modus: nur die aktive Übertragung"_s, u"Focus mode: only the active transfer"_s),
                 Command::toggleFocusMode),
         true},
    };
    // Appended last, so the buttons before it keep their places when the connection opens or
    // closes. Its tooltip names no key.
    if (connected)
        items.append({ToolbarButton::disconnect, L(u"Trennen"_s, u"Disconnect"_s), u"eject"_s,
                      L(u"Verbindung trennen"_s, u"Disconnect"_s), true});
    return items;
}

// connection may be null and is used only during the call. An empty result means no badge, which
// differs from a verdict of "not encrypted".
std::optional<EncryptionVerdict> encryptionVerdict(const SessionModel::Status& status,
                                                   const std::optional<Bookmark>& bookmark,
                                                   const RemoteFileSystem* connection)
{
    // Also guards the bookmark, which is dereferenced below for its rule and its kind.
    if (status.kind != SessionModel::Status::Kind::connected || !bookmark)
        return std::nullopt;
    // An open connection overrules the bookmark: if the bookmark's rule says encrypted but the
    // connection reports otherwise, the badge turns red. The kind named in the tooltip comes from
    // the bookmark in either case.
    if (connection ? connection->isEncrypted() : bookmark->isEncrypted())
        return EncryptionVerdict{true, L(u"Verschlüsselt"_s, u"Encrypted"_s), u"lock.fill"_s, Tint::green,
                                 L(u"Daten und Zugangsdaten werden verschlüsselt übertragen (%1)."_s,
                                   u"Data and credentials are transferred encrypted (%1)."_s)
                                     .arg(displayName(bookmark->kind))};
    return EncryptionVerdict{false, L(u"Unverschlüsselt"_s, u"Not encrypted"_s),
                             u"lock.open.trianglebadge.exclamationmark"_s, Tint::red,
                             L(u"Achtung: Diese Verbindung überträgt alles im Klartext."_s,
                               u"Warning: this connection sends everything in clear text."_s)};
}

QString tabTitle(SessionModel::BottomTab tab)
{
    // Any tab other than the log gets the queue's title, so a further tab would need a case of its
    // own.
    return tab == SessionModel::BottomTab::log ? L(u"Protokoll"_s, u"Log"_s) : L(u"Warteschlange"_s, u"Queue"_s);
}

QString panelTitle() { return L(u"Warteschlange und Protokoll"_s, u"Queue and log"_s); }
QString exportTitle() { return L(u"Exportieren …"_s, u"Export…"_s); }
QString clearTitle() { return L(u"Leeren"_s, u"Clear"_s); }
QString hideTitle() { return L(u"Bereich ausblenden"_s, u"Hide panel"_s); }
QString cancelTitle() { return L(u"Abbrechen"_s, u"Cancel"_s); }

} // namespace pemo::MainWindowRules
