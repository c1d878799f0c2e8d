// The real main window offscreen: its places and their sizes, the menu bar and the toolbar
// without a session, the settings they switch in every window, and a screenshot for review.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include "../PemoAppTests/AppTestSupport.hpp"
#include "../PemoAppTests/RunTask.hpp"
#include "../Support/LanguageScope.hpp"
#include "AppState.hpp"
#include "IconTheme.hpp"
#include "Keychain.hpp"
#include "MainWindow.hpp"
#include "MainWindows.hpp"
#include "PemoTableView.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

namespace {

void saveGrab(QWidget* widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/windows"_s;
    QDir().mkpath(folder);
    widget->grab().save(folder + u'/' + name + u".png"_s);
}

QToolButton* buttonOf(MainWindow& window, ToolbarButton button)
{
    auto* toolbar = window.findChild<QToolBar*>(u"toolbar"_s);
    return qobject_cast<QToolButton*>(toolbar->widgetForAction(window.action(button)));
}

} // namespace

class MainWindowTests : public QObject {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<AppState> app;

    std::shared_ptr<AppState> startedState()
    {
        auto state = AppState::create({std::make_shared<testing::ScriptedPrompts>(),
                                       std::make_shared<testing::CountingOpener>(),
                                       std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        return state;
    }

    // A window on screen, closed (and so deleted) by the caller's scope.
    std::unique_ptr<MainWindow> shown()
    {
        auto window = std::make_unique<MainWindow>(app, AppWindows{});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("the window was not shown");
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setUpIconTheme();
        folder = std::make_unique<QTemporaryDir>();
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        qputenv("XDG_CONFIG_HOME", folder->filePath(u"config"_s).toUtf8());
        QCoreApplication::setOrganizationName(u"ftp-pemo"_s);
        QCoreApplication::setApplicationName(u"ftp-pemo"_s);
    }

    void init() { app = startedState(); }

    void cleanup()
    {
        app->quit();
        QVERIFY(testing::released(app));
    }

    void theWindowPlacesEachViewWithItsSizes()
    {
        const auto window = shown();
        QCOMPARE(window->size(), QSize(1240, 780));
        QCOMPARE(window->minimumSize(), QSize(900, 560));
        QCOMPARE(window->windowTitle(), u"ftp-pemo — Not connected"_s);
        QCOMPARE(window->subtitle(), u"Not connected"_s);

        QVERIFY(window->sidebar()->isVisible());
        QVERIFY(window->sidebar()->width() >= 190 && window->sidebar()->width() <= 320);
        QVERIFY(window->bottomPanel()->isVisible());
        QVERIFY(window->bottomPanel()->height() >= 110);
        QVERIFY(!window->focusView()->isVisible());
        for (PemoTableView* table : {window->localTable(), window->remoteTable()}) {
            QVERIFY(table->isVisible());
            QVERIFY(table->width() >= 280);
            QVERIFY(table->parentWidget()->height() >= 220);
        }
        // Local on the left, the server on the right, the panel under both.
        QVERIFY(window->localTable()->mapTo(window.get(), QPoint()).x()
                < window->remoteTable()->mapTo(window.get(), QPoint()).x());
        QVERIFY(window->bottomPanel()->mapTo(window.get(), QPoint()).y()
                > window->remoteTable()->mapTo(window.get(), QPoint()).y());
        QCOMPARE(window->localTable()->accessibleName(), u"Local files"_s);
        QCOMPARE(window->remoteTable()->accessibleName(), u"Files on the server"_s);
        saveGrab(window.get(), u"main-window-not-connected"_s);
    }

    void withoutAConnectionTheMenuAndToolbarOfferOnlyWhatCanRun()
    {
        const auto window = shown();
        QStringList menus;
        for (QAction* menu : window->menuBar()->actions())
            menus << menu->text();
        QCOMPARE(menus, (QStringList{u"File"_s, u"File Actions"_s, u"Transfer"_s, u"View"_s, u"Help"_s}));
        for (const Command command : {Command::disconnect, Command::rename, Command::remove, Command::upload,
                                      Command::download, Command::synchronize, Command::openTerminal, Command::mount})
            QVERIFY(!window->action(command)->isEnabled());
        for (const Command command : {Command::quickConnect, Command::newFolder, Command::reload, Command::pauseAll,
                                      Command::toggleHiddenFiles})
            QVERIFY(window->action(command)->isEnabled());
        QVERIFY(!window->action(Command::checkForUpdates));

        QVERIFY(!buttonOf(*window, ToolbarButton::upload)->isEnabled());
        QVERIFY(!buttonOf(*window, ToolbarButton::synchronize)->isEnabled());
        QVERIFY(buttonOf(*window, ToolbarButton::synchronize)->isVisible());
        QVERIFY(buttonOf(*window, ToolbarButton::quickConnect)->isEnabled());
        QVERIFY(!window->action(ToolbarButton::disconnect)->isVisible());
        QCOMPARE(buttonOf(*window, ToolbarButton::quickConnect)->toolTip(), u"Quick Connect (Ctrl+K)"_s);
        QVERIFY(!buttonOf(*window, ToolbarButton::quickConnect)->icon().isNull());

        // Disabled commands do nothing, also through their keys; the queue items run.
        QTest::keyClick(window.get(), Qt::Key_U, Qt::ControlModifier);
        window->run(Command::resumeAll);
        window->run(Command::pauseAll);
        window->run(Command::clearFinished);
        QTest::qWait(50);
        QVERIFY(app->transfers().isEmpty());
    }

    void theLocalSideAndHiddenFilesSwitchEveryWindowAndAreKept()
    {
        const auto first = shown();
        const auto second = shown();
        QVERIFY(first->localTable()->isVisible());
        QTest::mouseClick(buttonOf(*first, ToolbarButton::localSide), Qt::LeftButton);
        QVERIFY(app->settings().singlePaneMode);
        QVERIFY(!first->localTable()->isVisible());
        QVERIFY(!second->localTable()->isVisible());
        QVERIFY(second->remoteTable()->isVisible());
        QCOMPARE(second->action(Command::toggleLocalSide)->text(), u"Show Local Side"_s);

        // Its key, in the window in front.
        QApplication::setActiveWindow(second.get());
        QTest::keyClick(second.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(app->settings().showHiddenFiles);
        QCOMPARE(first->action(Command::toggleHiddenFiles)->text(), u"Hide Hidden Files"_s);

        // The settings are stored: a restarted application state reads them back.
        QVERIFY(QTest::qWaitFor([&] {
            auto again = startedState();
            const bool kept = again->settings().singlePaneMode && again->settings().showHiddenFiles;
            again->quit();
            return testing::released(again) && kept;
        }, 5000));
        first->run(Command::toggleLocalSide);
        first->run(Command::toggleHiddenFiles);
        QVERIFY(first->localTable()->isVisible());
        QCOMPARE(second->action(Command::toggleLocalSide)->text(), u"Hide Local Side"_s);
    }

    void linksGoToTheWindowInFront()
    {
        MainWindows windows(app, {});
        QVERIFY(!windows.keyWindow());
        // With no window open a link opens one.
        windows.deliver({u"ftp-pemo://connect?bookmark=00000000-0000-0000-0000-000000000000"_s});
        QPointer<MainWindow> first = windows.keyWindow();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        first->run(Command::newWindow);
        QVERIFY(QTest::qWaitFor([&] { return windows.keyWindow() != first; }, 2000));
        QPointer<MainWindow> second = windows.keyWindow();
        QApplication::setActiveWindow(first);
        QVERIFY(QTest::qWaitFor([&] { return windows.keyWindow() == first; }, 2000));
        first->close();
        QVERIFY(QTest::qWaitFor([&] { return !first; }, 2000));
        QCOMPARE(windows.keyWindow(), second.data());
        second->close();
        QVERIFY(QTest::qWaitFor([&] { return !second; }, 2000));
    }
};

QTEST_MAIN(MainWindowTests)
#include "MainWindowTests.moc"
