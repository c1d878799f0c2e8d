/*
 * Turns window frames and split dividers into stored values and back, and colour text into a
 * number, all as plain calculations that keep no state between calls. A frame written by encode
 * comes back through decode into restoredFrame, which rejects unusable values, fits the rest to a
 * screen and steps it clear of other windows. For dividers, savedValue and restoredPosition are
 * inverses as long as both get the same mode. An empty optional tells the caller to leave its
 * geometry alone.
 */
#include "Window/WindowMemory.hpp"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace WindowFrameMemory {

namespace {

constexpr int minimumWidth = 200;
constexpr int minimumHeight = 150;
constexpr int minimumOverlap = 120;
constexpr int cascadeStep = 26;
constexpr int sameCorner = 2;

// The frame cut to the area's size and moved as little as it takes to lie within it.
QRect fittedInto(const QRect& frame, const QRect& area)
{
    // Cutting the size first keeps the upper bound of both clamps from falling below the lower
    // one, which std::clamp requires. With an area 1920 wide from 0, a frame at x 1800 and 400
    // wide moves to x 1520.
    const QSize size(std::min(frame.width(), area.width()), std::min(frame.height(), area.height()));
    const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

qint64 overlapArea(const QRect& a, const QRect& b)
{
    const QRect overlap = a.intersected(b);
    // Widened before multiplying, so the product cannot overflow int.
    return overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
}

} // namespace

QString key(const QString& name)
{
    return u"windowFrame."_s + name;
}

QString encode(const QRect& frame)
{
    return u"{{%1, %2}, {%3, %4}}"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> decode(const QString& text)
{
    QString digits = text;
    // Braces are dropped wherever they stand, so "1, 2, 3, 4" reads the same as "{{1, 2}, {3,
    // 4}}".
    digits.remove(u'{').remove(u'}');
    const QStringList parts = digits.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

std::optional<QRect> restoredFrame(const std::optional<QString>& stored, const QList<QRect>& screens,
                                   const QList<QRect>& otherWindows)
{
    if (!stored)
        return std::nullopt;
    const std::optional<QRect> frame = decode(*stored);
    if (!frame || frame->width() < minimumWidth || frame->height() < minimumHeight)
        return std::nullopt;
    // Takes the first screen with enough overlap, not the one with the largest, so the order of
    // screens matters here, unlike in fitted.
    const auto screen = std::find_if(screens.begin(), screens.end(), [&](const QRect& area) {
        const QRect overlap = area.intersected(*frame);
        return overlap.width() >= minimumOverlap && overlap.height() >= minimumOverlap;
    });
    if (screen == screens.end())
        return std::nullopt;

    QRect candidate = fittedInto(*frame, *screen);
    // Each window pushes the candidate at most once, so this ends.
    QList<bool> pushed(otherWindows.size(), false);
    // The scan restarts after each step because the new corner may meet a window already passed
    // over. With others at (126, 126) and (100, 100), a candidate at (100, 100) goes to (126,
    // 126), then to (152, 152).
    for (bool moved = true; moved;) {
        moved = false;
        for (qsizetype i = 0; i < otherWindows.size(); ++i) {
            const QRect& other = otherWindows[i];
            if (!pushed[i] && std::abs(other.left() - candidate.left()) < sameCorner &&
                std::abs(other.top() - candidate.top()) < sameCorner) {
                pushed[i] = true;
                candidate.translate(cascadeStep, cascadeStep);
                moved = true;
                break;
            }
        }
    }
    return candidate;
}

QRect fitted(const QRect& frame, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return frame;
    const auto most = std::max_element(screens.begin(), screens.end(), [&](const QRect& a, const QRect& b) {
        return overlapArea(a, frame) < overlapArea(b, frame);
    });
    // The largest overlap can still be zero, when the frame lies off every screen.
    return fittedInto(frame, overlapArea(*most, frame) > 0 ? *most : screens.front());
}

bool shouldSave(bool tracking, bool visible, bool minimized, bool fullScreen)
{
    return tracking && visible && !minimized && !fullScreen;
}

} // namespace WindowFrameMemory

namespace SplitPositionMemory {

namespace {

constexpr int minimumUsable = 100;

} // namespace

QString key(const QString& name)
{
    return u"splitPosition."_s + name;
}

std::optional<int> restoredPosition(Mode mode, int paneCount, int extent, int divider,
                                    std::optional<double> stored, int currentFirst)
{
    const int usable = extent - divider;
    // Written as a negated comparison so that NaN is refused too.
    if (paneCount != 2 || usable <= minimumUsable || !stored || !(*stored > 0))
        return std::nullopt;
    // With extent 1007 and divider 7, a stored fraction of 0.3 gives 300 and a stored trailing
    // length of 250 gives 750.
    const double position = mode == Mode::leadingFraction ? std::clamp(*stored, 0.05, 0.95) * usable : usable - *stored;
    // A trailing length that fills the usable length or exceeds it leaves no room for the first
    // pane.
    if (!(position > 0) || std::abs(currentFirst - position) <= 1)
        return std::nullopt;
    return int(std::lround(position));
}

std::optional<double> savedValue(Mode mode, int paneCount, int extent, int divider, int firstLength, int lastLength)
{
    const int usable = extent - divider;
    if (paneCount != 2 || usable <= minimumUsable)
        return std::nullopt;
    // The fraction is stored unclamped; its limits apply on restoring. The check above also keeps
    // the divisor above zero.
    return mode == Mode::leadingFraction ? double(firstLength) / usable : double(lastLength);
}

} // namespace SplitPositionMemory

quint32 colorFromHex(const QString& text)
{
    constexpr quint32 fallback = 0x3B82F6;
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u'#')
        ++begin;
    while (end > begin && text[end - 1] == u'#')
        --end;
    const QString digits = text.mid(begin, end - begin);
    // Checked by hand because toULongLong in base 16 would also accept a "0x" prefix.
    const bool hex = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    if (!hex)
        return fallback;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok || value > 0xFFFFFFFFull)
        return fallback;
    // "#80112233" gives 0x112233. Short forms are not expanded: "#abc" gives 0x000ABC.
    return quint32(value & 0xFFFFFF);
}

} // namespace pemo
