#pragma once

// The main window's own rules, without widgets: its title and subtitle, its toolbar's
// buttons with their enabled states, and the permissions it hands to the sheet and back.

#include <QList>
#include <QString>

#include <optional>

#include "Models.hpp"

namespace pemo {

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

namespace MainWindowRules {

// "ftp-pemo" without a bookmark, else its name, or its host when the name is empty.
QString title(const std::optional<Bookmark>& bookmark);
QString subtitle(const std::optional<Bookmark>& bookmark, WindowConnection connection);

// The buttons in their order; Disconnect only while connected. The tooltips name the keys of
// the menu commands they share.
QList<ToolbarItem> toolbar(const ToolbarState& state);

// The mode the permissions sheet starts with: the nine permission bits; without any, 755 for
// a folder and 644 for a file.
quint16 initialPermissions(const FileItem& item);
// The mode sent for the chosen bits: the item's set-id and sticky bits are kept.
quint16 appliedPermissions(const FileItem& item, quint16 chosen);

} // namespace MainWindowRules

} // namespace pemo
