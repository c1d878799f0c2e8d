#include "Window/MainWindows.hpp"

#include <QEvent>

#include "Parts/HelpKey.hpp"

namespace pemo {

MainWindows::MainWindows(std::shared_ptr<AppState> app, AppWindows windows)
    : m_app(std::move(app)), m_windows(std::move(windows))
{
    if (!m_windows.newWindow)
        m_windows.newWindow = [this] { open(); };
    new HelpKey(m_windows.help, this);
}

MainWindow* MainWindows::open()
{
    auto* window = new MainWindow(m_app, m_windows);
    window->installEventFilter(this);
    m_open.append(window);
    window->show();
    return window;
}

MainWindow* MainWindows::keyWindow() const
{
    for (auto it = m_open.crbegin(); it != m_open.crend(); ++it) {
        if (*it)
            return *it;
    }
    return nullptr;
}

void MainWindows::deliver(const QStringList& urls)
{
    if (!m_ready) {
        m_held.append(urls);
        return;
    }
    MainWindow* window = keyWindow();
    if (!window)
        window = open();
    window->raise();
    window->activateWindow();
    window->handle(urls);
}

void MainWindows::setReady()
{
    m_ready = true;
    if (!m_held.isEmpty())
        deliver(std::exchange(m_held, {}));
}

bool MainWindows::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        auto* window = static_cast<MainWindow*>(watched);
        m_open.removeIf([window](const QPointer<MainWindow>& open) { return !open || open == window; });
        m_open.append(window);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pemo
