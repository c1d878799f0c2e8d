#include "Parts/RememberedGeometry.hpp"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

#include "Parts/WindowSettings.hpp"

namespace pemo {

namespace {

WindowSettings& settings() { return WindowSettings::shared(); }

class MinimumOnScreen final : public QObject {
public:
    MinimumOnScreen(QWidget* window, QSize smallest) : QObject(window), m_window(window), m_smallest(smallest)
    {
        apply();
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() { m_window->setMinimumSize(sizeOnScreenOf(m_window, m_smallest)); }

    QWidget* m_window;
    QSize m_smallest;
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
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    QList<QRect> others;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget != m_window && widget->isVisible() && widget->isWindow())
            others.append(widget->geometry());
    const QVariant stored = settings().value(m_key);
    const auto frame = WindowFrameMemory::restoredFrame(
        stored.isValid() ? std::optional<QString>(stored.toString()) : std::nullopt, screens, others);
    if (frame) {
        m_window->setGeometry(*frame);
        fitOntoScreen(m_window);
    } else if (!m_window->testAttribute(Qt::WA_Moved)) {
        // Not yet placed: the window system places it; only its size must fit.
        const QRect area = m_window->screen()->availableGeometry();
        const QRect outer = m_window->frameGeometry();
        const QSize margins = outer.size() - m_window->size();
        const QSize size = m_window->size().boundedTo(area.size() - margins);
        if (size != m_window->size())
            m_window->resize(size);
    } else {
        fitOntoScreen(m_window);
    }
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
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    // The window's frame, title bar included, goes onto the screen; its contents follow.
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
    const QRect fitted = WindowFrameMemory::fitted(outer, screens).marginsRemoved(margins);
    if (fitted != inner)
        window->setGeometry(fitted);
}

QSize sizeOnScreenOf(const QWidget* parent, QSize wanted)
{
    const QWidget* window = parent ? parent->window() : nullptr;
    const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const QSize decorations = window && window->isVisible() ? window->frameGeometry().size() - window->size() : QSize();
    return wanted.boundedTo(screen->availableGeometry().size() - decorations);
}

void keepMinimumOnScreen(QWidget* window, QSize smallest)
{
    new MinimumOnScreen(window, smallest);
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
