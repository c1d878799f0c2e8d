/*
 * Maps a key press on a file table to an action from the key, the modifiers and the number of
 * selected rows.
 */
#include "Panes/FileTableKeys.hpp"

namespace pemo {

std::optional<FileTableKeyAction> fileTableKeyAction(int key, Qt::KeyboardModifiers modifiers, qsizetype selected)
{
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected == 1)
            return FileTableKeyAction::rename;
        break;
    case Qt::Key_Space:
        if (selected >= 1)
            return FileTableKeyAction::preview;
        break;
    // Without Alt the arrow keys give nothing here, so that they keep moving through the table.
    case Qt::Key_Down:
        if (alt && selected >= 1)
            return FileTableKeyAction::open;
        break;
    case Qt::Key_Up:
        if (alt)
            return FileTableKeyAction::goUp;
        break;
    default: break;
    }
    return std::nullopt;
}

} // namespace pemo
