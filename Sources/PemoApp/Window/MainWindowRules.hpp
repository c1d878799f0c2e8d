#pragma once

// The main window's own rules, without widgets: its subtitle (its title is the bookmark's,
// Bookmarks/BookmarkTitle.hpp), its toolbar's buttons with their enabled states, the
// encryption badge's verdict, and the texts of the bottom panel and the activity banner.

#include <QList>
#include <QString>

#include <optional>

#include "Models.hpp"
#include "Session/SessionModel.hpp"
#include "Tint.hpp"

namespace pemo {

class RemoteFileSystem;

enum class ToolbarButton { quickConnect, upload, download, synchronize, terminal, localSide, focus, disconnect };

// The session's connection as the window shows it.
enum class WindowConnection { disconnected, connecting, connected, failed };

// What the toolbar reads of the settings and the window's session.
struct ToolbarState {
    WindowConnection connection = WindowConnection::disconnected;
    bool localSelection = false;  // not empty
    bool remoteSelection = false; // not empty
    bool singlePaneMode = false;
    bool focusMode = false;
};

struct ToolbarItem {
    ToolbarButton button;
    QString title;
    QString symbol;
    QString tooltip;
    bool enabled;
};

struct EncryptionVerdict {
    bool encrypted = false;
    QString title;
    QString symbol;
    Tint tint = Tint::green;
    QString tooltip;

    bool operator==(const EncryptionVerdict&) const = default;
};

namespace MainWindowRules {

QString subtitle(const std::optional<Bookmark>& bookmark, WindowConnection connection);

// The buttons in their order; Disconnect only while connected. The tooltips name the keys of
// the menu commands they share.
QList<ToolbarItem> toolbar(const ToolbarState& state);

// The encryption badge beside the toolbar: nothing unless the window is connected to a
// bookmark. The open connection decides when there is one; without it the bookmark's own
// rule does.
std::optional<EncryptionVerdict> encryptionVerdict(const SessionModel::Status& status,
                                                   const std::optional<Bookmark>& bookmark,
                                                   const RemoteFileSystem* connection);

// ---- The panel under the panes ----
// As a screen reader names it.
QString panelTitle();
QString tabTitle(SessionModel::BottomTab tab);
QString exportTitle();
QString clearTitle();
QString hideTitle();

// The activity banner's button.
QString cancelTitle();

} // namespace MainWindowRules

} // namespace pemo
