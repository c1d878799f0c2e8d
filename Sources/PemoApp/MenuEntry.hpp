#pragma once

// One entry of a context menu as a pane describes it; the view turns the list into a menu.

#include <QString>

#include <functional>

namespace pemo {

struct MenuEntry {
    enum class Kind { action, separator };

    Kind kind = Kind::separator;
    QString title;
    QString symbol; // the icon's symbol name
    bool enabled = false;
    std::function<void()> handler;

    static MenuEntry action(QString title, QString symbol, bool enabled, std::function<void()> handler)
    {
        return {Kind::action, std::move(title), std::move(symbol), enabled, std::move(handler)};
    }
    static MenuEntry separator() { return {}; }
};

} // namespace pemo
