#pragma once

// The menu bar of a main window as data: every item's title, keys and enabled rule, read
// from the window's session (none outside a main window) and the application settings.
// The window turns the menus into its own menu bar and calls the session for a chosen
// command; nothing here needs a widget. The commands themselves, what their rules read and
// their keys are the vocabulary at the top (Command.hpp), which the panes' menus share.

#include <QList>
#include <QString>
#include <QStringList>

#include "Command.hpp"

namespace pemo {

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
// Asked again when an item is chosen, so that a key cannot run a disabled command.
bool isEnabled(Command command, const CommandState& state);
// Commands that act on the session and do nothing without one.
bool needsSession(Command command);

} // namespace CommandModel

} // namespace pemo
