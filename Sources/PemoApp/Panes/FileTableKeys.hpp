#pragma once

// The keys a file table handles itself; every other key keeps the table's standard meaning.

#include <Qt>

#include <optional>

namespace pemo {

enum class FileTableKeyAction {
    rename,  // the one selected item
    preview, // the first selected item
    open,    // the first selected item
    goUp,
};

// Return and Enter rename exactly one selected item, Space previews the first selected one,
// whatever modifiers are held; Alt+Down opens the first selected item and Alt+Up always goes
// up, other modifiers held with Alt not mattering. Nothing when the key or its condition does
// not apply.
std::optional<FileTableKeyAction> fileTableKeyAction(int key, Qt::KeyboardModifiers modifiers, qsizetype selected);

} // namespace pemo
