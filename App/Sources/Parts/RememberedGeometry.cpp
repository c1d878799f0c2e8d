#include "Parts/RememberedGeometry.hpp"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "Parts/WindowSettings.hpp"

namespace pemo {

namespace {

WindowSettings& settings() { return WindowSettings::shared(); }

QList<QRect> availableAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

// The frame around the window's contents, none until a window manager has put one there. Read
// from the window system each time: the widget's own frame geometry may lag behind it. While the
// window manager is still building the frame, X reports it with sides below 0: not known yet.
QMargins frameMarginsOf(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    const QMargins margins = handle ? handle->frameMargins() : QMargins();
    const bool known = margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 && margins.bottom() >= 0;
    return known ? margins : QMargins();
}

class FrameOnScreen final : public QObject {
public:
    FrameOnScreen(QWidget* window, QSize smallest) : QObject(window), m_window(window), m_smallest(smallest)
    {
        keepMinimum();
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            // A window manager's frame is there once the window is exposed, which need not
            // move or resize it.
            if (QWindow* handle = m_window->windowHandle())
                handle->installEventFilter(this);
            fit();
        } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Expose)
                   && m_window->isVisible() && frameMarginsOf(m_window) != m_fittedMargins) {
            fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void keepMinimum()
    {
        if (m_smallest.isValid())
            m_window->setMinimumSize(sizeOnScreenOf(m_window, m_smallest));
    }

    void fit()
    {
        m_fittedMargins = frameMarginsOf(m_window);
        keepMinimum();
        fitOntoScreen(m_window);
    }

    QWidget* m_window;
    QSize m_smallest;
    QMargins m_fittedMargins;
};

int lengthOf(const QSplitter* splitter, const QWidget* pane)
{
    return splitter->orientation() == Qt::Horizontal ? pane->width() : pane->height();
}

} // namespace

WindowFrameMemoryTracker::WindowFrameMemoryTracker(QWidget* window, QString name)
    : QObject(window), m_window(window), m_key(WindowFrameMemory::key(name))
{
    m_window->installEventFilter(this);
    restore();
    // Once more when the window has settled, and only then saving starts.
    QTimer::singleShot(0, this, [this] {
        restore();
        m_tracking = true;
    });
}

void WindowFrameMemoryTracker::restore()
{
    QList<QRect> others;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget != m_window && widget->isVisible() && widget->isWindow())
            others.append(widget->geometry());
    const QVariant stored = settings().value(m_key);
    const auto frame = WindowFrameMemory::restoredFrame(
        stored.isValid() ? std::optional<QString>(stored.toString()) : std::nullopt, availableAreas(), others);
    if (frame)
        m_window->setGeometry(*frame);
    fitOntoScreen(m_window);
}

void WindowFrameMemoryTracker::save()
{
    if (!WindowFrameMemory::shouldSave(m_tracking, m_window->isVisible(), m_window->isMinimized(),
                                       m_window->isFullScreen()))
        return;
    settings().setValue(m_key, WindowFrameMemory::encode(m_window->geometry()));
}

bool WindowFrameMemoryTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Close))
        save();
    return QObject::eventFilter(watched, event);
}

SplitPositionMemoryTracker::SplitPositionMemoryTracker(QSplitter* splitter, QString name,
                                                       SplitPositionMemory::Mode mode)
    : QObject(splitter), m_splitter(splitter), m_key(SplitPositionMemory::key(name)), m_mode(mode)
{
    m_splitter->installEventFilter(this);
    for (int index = 0; index < m_splitter->count(); ++index)
        m_splitter->widget(index)->installEventFilter(this);
    connect(m_splitter, &QSplitter::splitterMoved, this, &SplitPositionMemoryTracker::save);
    restore();
}

bool SplitPositionMemoryTracker::bothPanesShown() const
{
    return m_splitter->count() == 2 && m_splitter->widget(0)->isVisibleTo(m_splitter) &&
           m_splitter->widget(1)->isVisibleTo(m_splitter);
}

void SplitPositionMemoryTracker::restore()
{
    if (!m_splitter->isVisible() || !bothPanesShown())
        return;
    const int extent = m_splitter->orientation() == Qt::Horizontal ? m_splitter->width() : m_splitter->height();
    const QVariant stored = settings().value(m_key);
    bool isNumber = false;
    const double value = stored.toDouble(&isNumber);
    const auto position =
        SplitPositionMemory::restoredPosition(m_mode, m_splitter->count(), extent, m_splitter->handleWidth(),
                                              isNumber ? std::optional<double>(value) : std::nullopt,
                                              lengthOf(m_splitter, m_splitter->widget(0)));
    if (!position)
        return;
    const int usable = extent - m_splitter->handleWidth();
    m_splitter->setSizes({*position, usable - *position});
}

void SplitPositionMemoryTracker::save()
{
    if (!m_splitter->isVisible() || !bothPanesShown())
        return;
    const int extent = m_splitter->orientation() == Qt::Horizontal ? m_splitter->width() : m_splitter->height();
    const auto value = SplitPositionMemory::savedValue(m_mode, m_splitter->count(), extent, m_splitter->handleWidth(),
                                                       lengthOf(m_splitter, m_splitter->widget(0)),
                                                       lengthOf(m_splitter, m_splitter->widget(1)));
    if (value)
        settings().setValue(m_key, *value);
}

bool SplitPositionMemoryTracker::eventFilter(QObject* watched, QEvent* event)
{
    // The splitter's new extent is set before it handles its resize, which keeps the sizes
    // given here.
    if (watched == m_splitter && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        restore();
    // A pane shown again is first placed by the splitter's own layout, which comes later.
    else if (watched != m_splitter && event->type() == QEvent::Show)
        QMetaObject::invokeMethod(this, &SplitPositionMemoryTracker::restore, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void fitOntoScreen(QWidget* window)
{
    // The window manager sizes a maximised, full-screen or minimised window itself.
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    // The window's frame, title bar included, goes onto the screen; its contents follow.
    const QMargins margins = frameMarginsOf(window);
    const QRect fitted =
        WindowFrameMemory::fitted(window->geometry().marginsAdded(margins), availableAreas()).marginsRemoved(margins);
    // Neither placed by the program nor framed by a window manager yet: where it goes is the
    // window manager's choice, only its size must fit.
    if (!window->testAttribute(Qt::WA_Moved) && margins.isNull()) {
        if (fitted.size() != window->size())
            window->resize(fitted.size());
    } else if (fitted != window->geometry()) {
        window->setGeometry(fitted);
    }
}

QSize sizeOnScreenOf(const QWidget* parent, QSize wanted)
{
    const QWidget* window = parent ? parent->window() : nullptr;
    const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const QMargins margins = window && window->isVisible() ? frameMarginsOf(window) : QMargins();
    const QSize decorations(margins.left() + margins.right(), margins.top() + margins.bottom());
    return wanted.boundedTo(screen->availableGeometry().size() - decorations);
}

void keepOnScreen(QWidget* window, QSize smallest)
{
    new FrameOnScreen(window, smallest);
}

void rememberWindowFrame(QWidget* window, const QString& name)
{
    new WindowFrameMemoryTracker(window, name);
}

void rememberSplitPosition(QSplitter* splitter, const QString& name, SplitPositionMemory::Mode mode)
{
    new SplitPositionMemoryTracker(splitter, name, mode);
}

} // namespace pemo
