#pragma once

// Windows that remember their frame and split views that remember their divider, in the
// user settings, by the rules of WindowMemory.

#include <QObject>
#include <QPointer>
#include <QSize>

#include "Window/WindowMemory.hpp"

class QSplitter;
class QWidget;

namespace pemo {

// Restores the window's frame at once and again on the next pass of the event loop, then
// saves it whenever the window moves, is resized or closes; without a stored frame the window
// is only fitted onto its screen. Owned by the window.
class WindowFrameMemoryTracker : public QObject {
    Q_OBJECT

public:
    WindowFrameMemoryTracker(QWidget* window, QString name);

    void restore();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QString m_key;
    bool m_tracking = false;
};

// Keeps a splitter's divider where the user left it: restored whenever the split is shown or
// resized and when a hidden pane comes back, saved only when the user drags it while both panes
// show. Sizes before the first showing and a pane hidden for a while are not positions of the
// divider. Owned by the splitter.
class SplitPositionMemoryTracker : public QObject {
    Q_OBJECT

public:
    SplitPositionMemoryTracker(QSplitter* splitter, QString name, SplitPositionMemory::Mode mode);

    void restore();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool bothPanesShown() const;

    QSplitter* m_splitter;
    QString m_key;
    SplitPositionMemory::Mode m_mode;
};

// Moves the window, title bar included, onto the free area of the screen it covers most, cut
// to that area where it is larger; a window that nothing has placed yet is only cut, one that
// is maximised, full screen or minimised is left alone.
void fitOntoScreen(QWidget* window);
// The size, at most wanted, of a window about to open over parent whose frame, decorated as
// parent's window is, fits the free area of that window's screen.
QSize sizeOnScreenOf(const QWidget* parent, QSize wanted);
// Fits the window onto its screen whenever it is shown and again once a window manager has put
// its frame around it, which on X comes only after the showing; with a smallest size, gives it
// a minimum of at most that size that fits too.
void keepOnScreen(QWidget* window, QSize smallest = QSize());
// Gives the window its remembered frame under name; to be called before it is shown.
void rememberWindowFrame(QWidget* window, const QString& name);
// Remembers the divider of a two-pane splitter under name.
void rememberSplitPosition(QSplitter* splitter, const QString& name, SplitPositionMemory::Mode mode);

} // namespace pemo
