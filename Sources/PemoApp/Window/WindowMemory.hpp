#pragma once

// The rules by which windows remember their frames and split views their dividers (stored
// in the user settings under "windowFrame.<name>" and "splitPosition.<name>"), without any
// widget: the windows hand in their geometry and apply what comes out. Rectangles are in
// screen coordinates with the origin top left.

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace pemo {

namespace WindowFrameMemory {

QString key(const QString& name);
// The stored text of a frame, read back by decode.
QString encode(const QRect& frame);
std::optional<QRect> decode(const QString& text);

// The frame to give a window from its stored text: nothing when there is none, it is smaller
// than 200 × 150, or it overlaps no screen (their available areas, in order) by at least
// 120 × 120; otherwise the stored frame cut to that screen and moved onto it, then moved 26
// right and 26 down past every other window whose top-left corner lies within 2 of it.
std::optional<QRect> restoredFrame(const std::optional<QString>& stored, const QList<QRect>& screens,
                                   const QList<QRect>& otherWindows);

// The frame cut to the screen it overlaps most (the first screen when it overlaps none) and
// moved as little as it takes to lie on it.
QRect fitted(const QRect& frame, const QList<QRect>& screens);

// Only a window that is tracked, shown, not minimised and not full screen is saved.
bool shouldSave(bool tracking, bool visible, bool minimized, bool fullScreen);

} // namespace WindowFrameMemory

namespace SplitPositionMemory {

enum class Mode {
    leadingFraction, // the first pane's share of the usable length
    trailingLength,  // the second pane's length
};

QString key(const QString& name);

// Where the divider goes for a stored value: nothing when the split has other than two panes,
// its usable length (extent minus the divider) is 100 or less, the value is not above 0, the
// position is not above 0, or the divider lies within 1 of it already. A fraction is kept
// within 0.05…0.95.
std::optional<int> restoredPosition(Mode mode, int paneCount, int extent, int divider,
                                    std::optional<double> stored, int currentFirst);

// The value to store for the panes' lengths; nothing for a split that is not remembered.
std::optional<double> savedValue(Mode mode, int paneCount, int extent, int divider, int firstLength, int lastLength);

} // namespace SplitPositionMemory

// The colour of a bookmark as 0xRRGGBB: "#" runs at both ends are dropped and the rest read
// as hexadecimal (at most 32 bits, the top 8 ignored); anything else gives 0x3B82F6.
quint32 colorFromHex(const QString& text);

} // namespace pemo
