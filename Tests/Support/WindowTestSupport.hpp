#pragma once

// What the tests of the real main window share: its settings in a folder of their own, a
// window on screen, and screenshots written into the build tree for review.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "IconTheme.hpp"
#include "Window/MainWindow.hpp"

namespace pemo::testing {

// Settings under `config`, the application's names and the icon theme.
inline void setUpWindowTests(const QTemporaryDir& config)
{
    setUpIconTheme();
    qputenv("XDG_CONFIG_HOME", config.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("ftp-pemo"));
    QCoreApplication::setApplicationName(QStringLiteral("ftp-pemo"));
}

// A window on screen, closed (and so deleted) by the caller's scope.
inline std::unique_ptr<MainWindow> shownWindow(std::shared_ptr<AppState> app)
{
    auto window = std::make_unique<MainWindow>(std::move(app), AppWindows{});
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 30000))
        qFatal("the window was not shown");
    return window;
}

// Into windows/ beside the test program.
inline void saveGrab(QWidget* widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/windows");
    QDir().mkpath(folder);
    QTest::qWait(50); // lets late layouts (rows placing their widgets) settle first
    widget->grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace pemo::testing
