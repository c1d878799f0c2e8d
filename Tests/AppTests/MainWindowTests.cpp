// The real main window offscreen: its places and their sizes, the menu bar and the toolbar
// before and after connecting, the settings they switch in every window, the window's own
// modes, its error alert, and screenshots for review.

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include "Bookmarks/BookmarkViews.hpp"
#include "Keychain.hpp"
#include "Panes/ConflictSheet.hpp"
#include "Panes/FilePane.hpp"
#include "Panes/FileTableView.hpp"
#include "Panes/PreviewWindow.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/WindowSettings.hpp"
#include "Session/ConflictPrompt.hpp"
#include "Session/SessionModel.hpp"
#include "Settings/HelpWindow.hpp"
#include "Settings/LicensesWindow.hpp"
#include "Settings/SettingsWindow.hpp"
#include "State/AppState.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Window/AppWindows.hpp"
#include "Window/MainWindow.hpp"
#include "Window/MainWindows.hpp"
#include "Window/SidebarView.hpp"
#include "Window/WindowMemory.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// Looks the toolbar up by its object name and asks it for the widget it made for the button's
// action. The window must have a toolbar of that name with the action on it: widgetForAction gives
// null for an action it does not hold, and the cast passes that null on.
QToolButton* buttonOf(MainWindow& window, ToolbarButton button)
{
    auto* toolbar = window.findChild<QToolBar*>(u"toolbar"_s);
    return qobject_cast<QToolButton*>(toolbar->widgetForAction(window.action(button)));
}

} // namespace

// QtTest runs each private slot as a test of its own, in the order they stand here. The tests
// compare exact English texts, so the language scope is a member and lasts as long as the test
// object.
class MainWindowTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};

    // Builds a second application state over the fixture's prompts and opener, but with a secret
    // store of its own. The caller has to quit it and let it go, as the test of the kept settings
    // does on each try.
    std::shared_ptr<AppState> startedState()
    {
        auto state = AppState::create({fixture->prompts, fixture->opener, std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        return state;
    }

    // The caller owns the window. Held in a local variable, it is also destroyed when a failed
    // QVERIFY returns early, so it does not outlive its test.
    std::unique_ptr<MainWindow> shown() { return testing::shownWindow(app); }

    // The preview of a small text file in the home folder, once the window shows it.
    PreviewWindow* previewOfNotes(MainWindow& window)
    {
        const QString file = fixture->home() + u"/notes.txt"_s;
        testing::writeFile(file, "notes");
        // The session is only told the path; the window reacts by making the preview as its child,
        // which is why the preview is searched for below and not returned by this call.
        window.session().setPreviewPath(file);
        // The wait's condition assigns this pointer on each try, so after the wait it holds the
        // last search's result. It stays null if no preview came in time, and callers check for
        // that.
        PreviewWindow* preview = nullptr;
        (void)QTest::qWaitFor([&] { return (preview = window.findChild<PreviewWindow*>()) != nullptr; }, waitMs);
        return preview;
    }

private Q_SLOTS:
    void theWindowPlacesEachViewWithItsSizes()
    {
        const auto window = shown();
        QCOMPARE(window->size(), QSize(1240, 780));
        QCOMPARE(window->minimumSize(), QSize(900, 560));
        QCOMPARE(window->windowTitle(), u"ftp-pemo — Not connected"_s);
        QCOMPARE(window->subtitle(), u"Not connected"_s);

        QVERIFY(window->sidebar()->isVisible());
        // The widest sidebar allowed here and two panes at their least width, 320 + 280 + 280 =
        // 880, still fit the minimum window width of 900, with 20 left over.
        QVERIFY(window->sidebar()->width() >= 190 && window->sidebar()->width() <= 320);
        QVERIFY(window->bottomPanel()->isVisible());
        QVERIFY(window->bottomPanel()->height() >= 110);
        QVERIFY(!window->focusView()->isVisible());
        for (FilePane* pane : {window->localPane(), window->remotePane()}) {
            QVERIFY(pane->isVisible());
            QVERIFY(pane->width() >= 280);
            QVERIFY(pane->height() >= 220);
        }
        // Not connected, the server pane shows its panel in place of the table.
        QVERIFY(window->localTable()->isVisible());
        QVERIFY(!window->remoteTable()->isVisible());
        // Local on the left, the server on the right, the panel under both.
        QVERIFY(window->localPane()->mapTo(window.get(), QPoint()).x()
                < window->remotePane()->mapTo(window.get(), QPoint()).x());
        // A widget's own position is relative to its parent, and these need not share one, so both
        // are mapped to the window before they are compared. Only the top edges count here.
        QVERIFY(window->bottomPanel()->mapTo(window.get(), QPoint()).y()
                > window->remotePane()->mapTo(window.get(), QPoint()).y());
        QCOMPARE(window->localTable()->accessibleName(), u"Local files"_s);
        QCOMPARE(window->remoteTable()->accessibleName(), u"Files on the server"_s);
        testing::saveGrab(window.get(), u"main-window-not-connected"_s);
    }

    void withoutAConnectionTheMenuAndToolbarOfferOnlyWhatCanRun()
    {
        const auto window = shown();
        QStringList menus;
        for (QAction* menu : window->menuBar()->actions())
            menus << menu->text();
        QCOMPARE(menus, (QStringList{u"File"_s, u"File Actions"_s, u"Transfer"_s, u"View"_s, u"Help"_s}));
        // A separator only ever stands between items: nothing follows a menu's last item here.
        for (QAction* menu : window->menuBar()->actions()) {
            const QList<QAction*> items = menu->menu()->actions();
            // The emptiness test has to come first: front() and back() may not be called on an
            // empty list, and the && stops before them.
            QVERIFY2(!items.isEmpty() && !items.front()->isSeparator() && !items.back()->isSeparator(),
                     qPrintable(menu->text()));
        }
        for (const Command command : {Command::disconnect, Command::rename, Command::remove, Command::upload,
                                      Command::download, Command::synchronize, Command::openTerminal, Command::mount})
            QVERIFY(!window->action(command)->isEnabled());
        for (const Command command : {Command::quickConnect, Command::newFolder, Command::reload, Command::pauseAll,
                                      Command::toggleHiddenFiles})
            QVERIFY(window->action(command)->isEnabled());
        // Here the pointer itself must be null: this window has no action for the command at all.
        // The checks above ask an existing action whether it is enabled.
        QVERIFY(!window->action(Command::checkForUpdates));

        QVERIFY(!buttonOf(*window, ToolbarButton::upload)->isEnabled());
        QVERIFY(!buttonOf(*window, ToolbarButton::synchronize)->isEnabled());
        // Synchronize stays in view while it cannot run, but Disconnect is taken off the toolbar
        // altogether. That one is asked through its action, whose visible flag is what the window
        // switches when a session connects.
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
        // A wait for a condition cannot show that something never happens, so this gives a
        // transfer started by mistake a fixed 50 ms to turn up in the queue before the queue is
        // checked.
        QTest::qWait(50);
        QVERIFY(app->transfers().isEmpty());
    }

    void theLocalSideAndHiddenFilesSwitchEveryWindowAndAreKept()
    {
        const auto first = shown();
        const auto second = shown();
        QVERIFY(first->localTable()->isVisible());
        // Both the width on screen and the stored divider are noted before the side is hidden,
        // because hiding it must change neither what comes back nor what is remembered.
        const int localWidth = first->localPane()->width();
        const QVariant divider = WindowSettings::shared().value(SplitPositionMemory::key(u"panes"_s));
        QTest::mouseClick(buttonOf(*first, ToolbarButton::localSide), Qt::LeftButton);
        // The click in the first window changes the application's setting, and both windows follow
        // that setting. The checks use no wait, so the change has to reach every open window
        // before the click returns.
        QVERIFY(app->settings().singlePaneMode);
        QVERIFY(!first->localTable()->isVisible());
        QVERIFY(!second->localTable()->isVisible());
        QVERIFY(second->remotePane()->isVisible());
        // The item's text names what it will do next, so it reads Show while the side is hidden.
        // It is read from the second window, though the click was in the first.
        QCOMPARE(second->action(Command::toggleLocalSide)->text(), u"Show Local Side"_s);

        // Its key, in the window in front.
        QApplication::setActiveWindow(second.get());
        // A shortcut that belongs to a window fires only while that window is active, hence the
        // activation just before. The result is then read from the first window, to see that the
        // key changed the shared setting.
        QTest::keyClick(second.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(app->settings().showHiddenFiles);
        QCOMPARE(first->action(Command::toggleHiddenFiles)->text(), u"Hide Hidden Files"_s);

        // The settings are stored: a restarted application state reads them back.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each try starts a whole new state, since a state reads the stored settings when
                // it starts. The try is repeated because the settings may reach the store a little
                // after they change.
                auto again = startedState();
                const bool kept = again->settings().singlePaneMode && again->settings().showHiddenFiles;
                again->quit();
                // released() stands first so that it runs on every try, also when the settings
                // were not yet kept. Otherwise && would skip it and the next try could start
                // beside a state still alive.
                return testing::released(again) && kept;
            },
            waitMs));
        // Run from the first window, this turns both settings back, and the second window's menu
        // text below shows that the way back is shared as well.
        first->run(Command::toggleLocalSide);
        first->run(Command::toggleHiddenFiles);
        QVERIFY(first->localTable()->isVisible());
        QCOMPARE(second->action(Command::toggleLocalSide)->text(), u"Hide Local Side"_s);
        // The local side comes back as wide as it was, in this window and in the next one.
        QTRY_COMPARE_WITH_TIMEOUT(first->localPane()->width(), localWidth, waitMs);
        // This window is made after the side was hidden and shown again, so it has no earlier
        // width of its own and must take it from the stored divider.
        const auto third = shown();
        QTRY_COMPARE_WITH_TIMEOUT(third->localPane()->width(), localWidth, waitMs);
        QCOMPARE(WindowSettings::shared().value(SplitPositionMemory::key(u"panes"_s)), divider);
    }

    void linksGoToTheWindowInFront()
    {
        using Kind = SessionModel::Status::Kind;
        fixture->opener->add(u"Web"_s);
        fixture->saved(u"Web"_s);
        // The bookmark is saved as Web and the link says web, so the connection that follows also
        // shows that the name is matched without regard to case.
        const QString link = u"ftp-pemo://connect?bookmark=web"_s;
        MainWindows windows(app, {});
        // Held until the application state has started; then a window opens for it.
        windows.deliver({link});
        // No window may exist yet: a link that arrives before setReady() is kept and does not open
        // one by itself.
        QVERIFY(!windows.keyWindow());
        windows.setReady();
        // MainWindows owns its windows and deletes them once closed. A QPointer turns null when
        // that happens, which the waits at the end of this test rely on.
        QPointer<MainWindow> first = windows.keyWindow();
        QVERIFY(first && first->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return first->session().status().kind == Kind::connected; }, waitMs));

        first->run(Command::newWindow);
        QPointer<MainWindow> second = windows.keyWindow();
        QVERIFY(second && second != first);
        QApplication::setActiveWindow(second);
        QApplication::setActiveWindow(first);
        // Going to the first window and back to the second shows that keyWindow() follows
        // activation, and not simply the window opened last.
        QVERIFY(QTest::qWaitFor([&] { return windows.keyWindow() == first; }, waitMs));
        QApplication::setActiveWindow(second);
        QVERIFY(QTest::qWaitFor([&] { return windows.keyWindow() == second; }, waitMs));
        // The second window must still be disconnected before the link is delivered again, or the
        // wait after it would pass without the link having done anything.
        QCOMPARE(second->session().status().kind, Kind::disconnected);
        windows.deliver({link});
        QVERIFY(QTest::qWaitFor([&] { return second->session().status().kind == Kind::connected; }, waitMs));

        // Closing a window leaves the other's connection alone.
        first->close();
        // The window is deleted some time after close() returns, so its pointer has to be waited
        // for. Only then does keyWindow() have a single window left to name.
        QVERIFY(QTest::qWaitFor([&] { return !first; }, waitMs));
        QCOMPARE(windows.keyWindow(), second.data());
        QCOMPARE(second->session().status().kind, Kind::connected);
        second->close();
        QVERIFY(QTest::qWaitFor([&] { return !second; }, waitMs));
    }

    void connectedTheWindowFollowsItsSession()
    {
        const auto server = fixture->opener->add(u"Web"_s, u"/srv/www"_s);
        const QDateTime day(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);
        server->files->createDirectories(u"/srv/www/assets"_s, {});
        server->files->addFile(u"/srv/www/index.html"_s, QByteArray(2400, 'x'), day);
        // A line break is allowed in a file name on a server. The file must still take one row:
        // assets, index.html and this one make the three rows waited for below.
        server->files->addFile(u"/srv/www/report\nfinal.pdf"_s, QByteArray(34000, 'x'), day);
        testing::writeFile(fixture->home() + u"/notes.txt"_s);
        Bookmark bookmark = fixture->saved(u"Web"_s);

        const auto window = shown();
        const auto other = shown();
        SessionModel& session = window->session();
        // The home folder holds only notes.txt, so one row means the local listing has arrived.
        // Both listings load in the background, so neither count can be read at once.
        QVERIFY(QTest::qWaitFor([&] { return window->localTable()->model()->rowCount() == 1; }, waitMs));
        session.connect(bookmark);
        QVERIFY(QTest::qWaitFor([&] { return window->remoteTable()->model()->rowCount() == 3; }, waitMs));
        QCOMPARE(window->windowTitle(), u"Web — user@files.example.org · SFTP (SSH)"_s);
        // The other window shares the application state but has its own session, so its title and
        // its Disconnect item must not react to this connection.
        QCOMPARE(other->windowTitle(), u"ftp-pemo — Not connected"_s);
        QVERIFY(window->action(ToolbarButton::disconnect)->isVisible());
        QVERIFY(buttonOf(*window, ToolbarButton::synchronize)->isEnabled());
        QVERIFY(!buttonOf(*window, ToolbarButton::download)->isEnabled());
        QVERIFY(window->action(Command::disconnect)->isEnabled());
        QVERIFY(!other->action(Command::disconnect)->isEnabled());

        // A click selects a server row: the session learns it, the server side is active and
        // Download can run.
        auto* model = static_cast<FileTableModel*>(window->remoteTable()->model());
        // The row is found by name, so the test does not depend on how the table sorts. The search
        // has no upper bound and relies on the wait for three rows above.
        int row = 0;
        while (model->itemAt(row)->name != u"index.html"_s)
            ++row;
        // visualRect() gives coordinates inside the viewport, which starts below the column
        // header. The click therefore goes to the viewport; sent to the table itself, it would
        // land too high.
        QTest::mouseClick(window->remoteTable()->viewport(), Qt::LeftButton, {},
                          window->remoteTable()->visualRect(model->index(row, 0)).center());
        QCOMPARE(session.pane(PaneSide::remote).selection(), QSet<QString>{u"/srv/www/index.html"_s});
        QCOMPARE(session.activeSide(), PaneSide::remote);
        QVERIFY(buttonOf(*window, ToolbarButton::download)->isEnabled());
        QVERIFY(window->action(Command::permissions)->isEnabled());
        // Upload stays disabled even though a file is selected and the session is connected: the
        // selected file is on the server, which is the active side.
        QVERIFY(!window->action(Command::upload)->isEnabled());
        // At the default size every column of both tables is in view.
        window->resize(1240, 780);
        QVERIFY(QTest::qWaitFor([&] { return window->width() == 1240; }, waitMs));
        // length() is the sum of the column widths, so the table needs no sideways scrolling while
        // it is no larger than the viewport. Columns may settle after the resize, so this is
        // retried, and the message lists every width if it never fits.
        for (FileTableView* table : {window->localTable(), window->remoteTable()})
            QTRY_VERIFY2_WITH_TIMEOUT(table->horizontalHeader()->length() <= table->viewport()->width(),
                                      qPrintable(u"%1: columns %2 px in a view of %3 px (%4 %5 %6 %7), panes %8 %9"_s
                                                     .arg(table->accessibleName())
                                                     .arg(table->horizontalHeader()->length())
                                                     .arg(table->viewport()->width())
                                                     .arg(table->horizontalHeader()->sectionSize(0))
                                                     .arg(table->horizontalHeader()->sectionSize(1))
                                                     .arg(table->horizontalHeader()->sectionSize(2))
                                                     .arg(table->horizontalHeader()->sectionSize(3))
                                                     .arg(window->localPane()->width())
                                                     .arg(window->remotePane()->width())),
                                      waitMs);
        testing::saveGrab(window.get(), u"main-window-connected"_s);

        // A folder opened with the keyboard becomes the server folder.
        row = 0;
        while (model->itemAt(row)->name != u"assets"_s)
            ++row;
        // This time the selection is set in the session and not by a click, so the table has to
        // take it over before Alt+Down can open the right folder.
        session.pane(PaneSide::remote).setSelection({u"/srv/www/assets"_s});
        QTest::keyClick(window->remoteTable(), Qt::Key_Down, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([&] { return session.pane(PaneSide::remote).path() == u"/srv/www/assets"_s; }, waitMs));

        window->run(Command::disconnect);
        QVERIFY(QTest::qWaitFor([&] { return !window->action(ToolbarButton::disconnect)->isVisible(); }, waitMs));
        QCOMPARE(window->windowTitle(), u"ftp-pemo — Not connected"_s);
    }

    void focusModeAndThePanelBelongToOneWindow()
    {
        const auto window = shown();
        const auto other = shown();
        window->run(Command::toggleFocusMode);
        QVERIFY(window->focusView()->isVisible());
        QVERIFY(!window->remotePane()->isVisible());
        QVERIFY(other->remotePane()->isVisible());
        // The mode belongs to the window, so unlike the settings for the local side and hidden
        // files, the text changes in this window alone.
        QCOMPARE(window->action(Command::toggleFocusMode)->text(), u"Leave Focus Mode"_s);
        QCOMPARE(other->action(Command::toggleFocusMode)->text(), u"Focus Mode"_s);
        window->run(Command::toggleFocusMode);
        QVERIFY(window->remotePane()->isVisible());

        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(!window->bottomPanel()->isVisible());
        QVERIFY(other->bottomPanel()->isVisible());
        window->run(Command::toggleBottomPanel);
        QVERIFY(window->bottomPanel()->isVisible());

        // The panel's tabs and the session's tab are one choice, in both directions.
        auto* tabs = window->bottomPanel()->findChild<QTabWidget*>();
        QVERIFY(tabs);
        QCOMPARE(tabs->currentIndex(), 0);
        // tabRect() is in the tab bar's coordinates, so the click goes to the bar and not to the
        // tab widget. Tab 1 is the log and tab 0 the queue, as the checks around this show.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        QCOMPARE(window->session().bottomTab(), SessionModel::BottomTab::log);
        window->session().setBottomTab(SessionModel::BottomTab::queue);
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void theWindowAsksItsSessionsExistingFileQuestion()
    {
        const auto window = shown();
        const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        const TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::upload,
                                    u"/home/me/notes.txt"_s, u"/srv/notes.txt"_s, 10, 0, TransferState::pending,
                                    TransferPriority::normal, std::nullopt, date, std::nullopt, std::nullopt,
                                    std::nullopt};
        // The question has one conflict, whose two sides are 10 and 20 in size with the same date.
        // The prompt is shared with the session, and the test keeps its own reference so it can
        // still ask for the answer after the session has dropped it.
        auto prompt = std::make_shared<ConflictPrompt>(QList<TransferConflict>{{record, 10, date, 20, date}},
                                                       TransferDirection::upload, 1);
        window->session().setConflictPrompt(prompt);
        ConflictSheet* sheet = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (sheet = qobject_cast<ConflictSheet*>(QApplication::activeModalWidget())) != nullptr; },
            waitMs));
        QCOMPARE(sheet->parentWidget(), window.get());
        QCOMPARE(sheet->model().prompt(), prompt);
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Escape counts as an answer, and at once, so whoever waits on the prompt is not left
        // hanging. The session lets go of the prompt a little later, hence the wait below.
        QVERIFY(prompt->isAnswered());
        QVERIFY(QTest::qWaitFor([&] { return window->session().conflictPrompt() == nullptr; }, waitMs));
    }

    // Clicks through the window system, which holds back input from a window a modal one blocks.
    static void clickAsThePersonDoes(QWidget* window, QWidget* button)
    {
        QApplication::setActiveWindow(window);
        // The event goes to the native window, so the button's centre is first mapped into the
        // window's coordinates. The window must have been shown, as windowHandle() is null before
        // it has a native window.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
    }

    // What a screen reader meets in the window: every split and every image has a name, each
    // Tab stop is a named control, the sidebar comes before the panes, and the preview is
    // called what its title says.
    void aScreenReaderFindsEveryPartNamed()
    {
        const auto window = shown();
        const auto unnamed = [](QWidget* root) {
            QStringList found;
            for (QWidget* widget : root->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(widget);
                const bool image = label && !label->pixmap().isNull();
                // isVisibleTo() asks whether the widget would show if the root did, so parts the
                // window hides at the moment, such as the focus view, are left out.
                if (!widget->isVisibleTo(root) || !(image || qobject_cast<QSplitter*>(widget)))
                    continue;
                // Trimming makes a name of blanks count as no name. The class and its parent's
                // class are noted because an unnamed widget has nothing else to be found by.
                if (QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).trimmed().isEmpty())
                    found << QString::fromLatin1(widget->metaObject()->className()) + u" in "_s
                                 + QString::fromLatin1(widget->parentWidget()->metaObject()->className());
            }
            return found;
        };
        // Without a bookmark the sidebar might have no row to look at. The row button appears
        // after the save, so the checks wait for it.
        fixture->saved(u"Files"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!window->sidebar()->findChildren<SidebarRowButton*>().isEmpty(), waitMs);
        QVERIFY2(unnamed(window.get()).isEmpty(), qPrintable(unnamed(window.get()).join(u", "_s)));

        // Tab from the start visits named controls only, the sidebar's before the panes'.
        window->activateWindow();
        QWidget* first = window->sidebar()->findChild<QLineEdit*>(); // its search field
        first->setFocus(Qt::TabFocusReason);
        // The focus only arrives once the window is active, and focusWidget() may be null until
        // then; the walk below must begin at this field.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), first, waitMs);
        QStringList stops;
        QStringList silent;
        int firstPane = -1;
        int lastSidebar = -1;
        // Tab normally runs in a ring and the walk ends when it is back at the search field. The
        // limit of 60 ends it if the ring never returns there.
        for (int step = 0; step < 60; ++step) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (step > 0 && focused == first)
                break;
            const QString name = QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).trimmed();
            stops << QString::fromLatin1(focused->metaObject()->className()) + u" '"_s + name + u"'"_s;
            // Combo boxes are let through without a name; any other unnamed control goes on the
            // list that fails the test.
            if (name.isEmpty() && !qobject_cast<QComboBox*>(focused))
                silent << stops.last();
            // Both numbers are positions in stops: lastSidebar moves on with each sidebar control,
            // firstPane stays at the first pane control. With the sidebar at 0 to 4 and a pane at
            // 5 the order holds; a sidebar control at 6 would raise lastSidebar above 5 and fail
            // it.
            if (window->sidebar()->isAncestorOf(focused))
                lastSidebar = int(stops.size()) - 1;
            else if (firstPane < 0 && (window->localPane()->isAncestorOf(focused) || window->remotePane()->isAncestorOf(focused)))
                firstPane = int(stops.size()) - 1;
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(u", "_s)));
        QVERIFY2(firstPane >= 0 && lastSidebar < firstPane, qPrintable(stops.join(u" → "_s)));

        PreviewWindow* preview = previewOfNotes(*window);
        QVERIFY(preview);
        QTRY_COMPARE_WITH_TIMEOUT(preview->windowTitle(), u"notes.txt"_s, waitMs);
        QCOMPARE(QAccessible::queryAccessibleInterface(preview)->text(QAccessible::Name), u"notes.txt"_s);
        preview->close();
    }

    // F1 opens the help once, from the main window's menu and from every other window.
    void f1OpensTheHelpFromEveryWindow()
    {
        // The help callback only counts, so each press of F1 can be checked without a help window
        // coming to the front and taking the focus.
        int opened = 0;
        AppWindows windows;
        windows.help = [&opened] { ++opened; };
        windows.settings = [this] { showSettingsWindow(app); };
        windows.licenses = [] { showLicensesWindow(); };
        windows.about = [] { showAboutPanel(); };
        MainWindows all(app, windows);
        const QPointer<MainWindow> window = all.open();
        QVERIFY(QTest::qWaitForWindowExposed(window, waitMs));
        const auto pressF1 = [&opened](QWidget* shown, const char* what) {
            QVERIFY2(shown, what);
            QTRY_VERIFY2_WITH_TIMEOUT(shown->isVisible(), what, waitMs);
            const int before = opened;
            // A real key press goes to the control with the focus, so it is sent there, and to the
            // window only if nothing has the focus. A control that swallowed F1 would show up this
            // way.
            QTest::keyClick(shown->focusWidget() ? shown->focusWidget() : shown, Qt::Key_F1);
            QVERIFY2(opened == before + 1, what);
        };
        // The argument is only there to name the type to look for and is never read, so callers
        // pass a null pointer cast to that type.
        const auto shownWindow = []<typename Window>(Window*) -> Window* {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<Window*>(widget); found && found->isVisible())
                    return found;
            return nullptr;
        };

        pressF1(window, "main window");
        window->localTable()->setFocus();
        pressF1(window->localTable(), "main window's table");

        window->action(Command::settings)->trigger();
        auto* settings = shownWindow(static_cast<SettingsWindow*>(nullptr));
        pressF1(settings, "settings");
        settings->close();

        pressF1(showLicensesWindow(), "licences");
        showLicensesWindow()->close();
        pressF1(showHelpWindow(), "help");
        showHelpWindow()->close();
        QWidget* about = showAboutPanel();
        pressF1(about, "about");
        about->close();

        PreviewWindow* preview = previewOfNotes(*window);
        QVERIFY(preview);
        pressF1(preview, "preview");
        preview->close();

        window->action(Command::newBookmark)->trigger();
        BookmarkEditorDialog* editor = nullptr;
        // The action has to return while the dialog is still open, since the test goes on to find
        // it as the active modal widget. The assignment inside the condition leaves the found
        // dialog in editor.
        QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<BookmarkEditorDialog*>(QApplication::activeModalWidget())), waitMs);
        pressF1(editor, "bookmark editor");
        editor->reject();
        // The modal dialog must be gone before the main window is closed, because a modal dialog
        // blocks its window's input.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), waitMs);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, waitMs);
    }

    void theErrorAlertBlocksOnlyItsOwnWindow()
    {
        const auto window = shown();
        const auto other = shown();
        window->session().setErrorMessage(u"/srv/x: Permission denied"_s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto* alert = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
                return alert && alert->isVisible();
            },
            waitMs));
        // The button is looked for on the server pane's panel, which is in view because neither
        // window is connected. It is matched by its English text, and null comes back if there is
        // none.
        const auto newBookmarkButton = [](MainWindow& shownWindow) {
            for (QPushButton* button : shownWindow.remotePane()->panel()->buttons())
                if (button->text() == u"New Bookmark…"_s)
                    return button;
            return static_cast<QPushButton*>(nullptr);
        };
        clickAsThePersonDoes(window.get(), newBookmarkButton(*window));
        QVERIFY(!window->session().editingBookmark());
        // The same click in the other window must work. This also shows that the helper does reach
        // the button, so the missing edit above is due to the alert and not to a click that went
        // astray.
        clickAsThePersonDoes(other.get(), newBookmarkButton(*other));
        QTRY_VERIFY_WITH_TIMEOUT(other->session().editingBookmark(), waitMs);
        other->session().setEditingBookmark(std::nullopt);
        QApplication::activeModalWidget()->close();
    }

    void theErrorAlertShowsTheNewestMessageAndClearsIt()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        session.setErrorMessage(u"first"_s);
        session.setErrorMessage(u"/srv/x: Permission denied"_s);
        AlertDialog* alert = nullptr;
        // An alert for the first message may come up before the second one is shown, so the wait
        // also compares the text and not just whether an alert is visible.
        QVERIFY(QTest::qWaitFor(
            [&] {
                alert = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
                return alert && alert->isVisible() && alert->spec().informative == u"/srv/x: Permission denied"_s;
            },
            waitMs));
        QCOMPARE(alert->spec().message, u"That didn’t work"_s);
        const QList<AlertDialog*> alerts = window->findChildren<AlertDialog*>();
        // Only visible alerts are counted: one that was replaced may still be a child of the
        // window until it is deleted.
        QCOMPARE(std::count_if(alerts.begin(), alerts.end(), [](AlertDialog* a) { return a->isVisible(); }), 1);
        QTest::keyClick(alert, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !session.errorMessage(); }, waitMs));

        // A link the application has no bookmark for is such an error.
        window->handle({u"ftp-pemo://connect?bookmark=Nowhere"_s});
        // handle() must set the error before it returns, as nothing waits here. The message
        // repeats the whole link, so the person can see which one failed.
        QVERIFY(session.errorMessage());
        QVERIFY(session.errorMessage()->contains(u"ftp-pemo://connect?bookmark=Nowhere"_s));
        // The alert itself follows later. It is waited for and closed so that no modal window is
        // left open when the test's window is destroyed.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeModalWidget() != nullptr; }, waitMs));
        QApplication::activeModalWidget()->close();
    }
};

// Writes the main function that creates the application and runs the slots. The moc include after
// it is needed because a class with Q_OBJECT defined in a .cpp file gets its meta-object code only
// from there.
QTEST_MAIN(MainWindowTests)
#include "MainWindowTests.moc"
