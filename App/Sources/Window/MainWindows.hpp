#pragma once

// The application's main windows: opens them, knows the one in front, and hands it the links
// that reach the application.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "Window/MainWindow.hpp"

namespace pemo {

class MainWindows final : public QObject {
    Q_OBJECT

public:
    MainWindows(std::shared_ptr<AppState> app, AppWindows windows);

    MainWindow* open();
    // The main window last in front; none when every one is closed.
    MainWindow* keyWindow() const;
    // To the key window, or to a new one when none is open; held until the application
    // state has started, since a link names a stored bookmark.
    void deliver(const QStringList& urls);
    // The application state has started: held links go out.
    void setReady();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<AppState> m_app;
    AppWindows m_windows;
    QList<QPointer<MainWindow>> m_open; // the last activated at the end
    bool m_ready = false;
    QStringList m_held;
};

} // namespace pemo
