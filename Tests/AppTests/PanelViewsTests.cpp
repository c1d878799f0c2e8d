// The views around the panes of the real main window offscreen: the bottom panel's header by
// tab, Export writing the log (and a failed export answered by the error alert), Clear
// emptying every window's log, the hide button and the sidebar's Activity entries that bring
// the panel back, the activity banner whose Cancel stops a running preparation, and the
// encryption badge following the connection. Screenshots go to the build tree.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <atomic>
#include <thread>

#include "Async/Background.hpp"
#include "IconTheme.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Queue/LogView.hpp"
#include "Queue/QueueControl.hpp"
#include "Queue/TransferViews.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Window/ActivityBanner.hpp"
#include "Window/BottomPanel.hpp"
#include "Window/EncryptionBadge.hpp"
#include "Window/MainWindow.hpp"
#include "Window/SidebarView.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper limit for the polling waits below. The QTRY macros return as soon as their condition
// holds, so the long value costs time only when a test fails.
constexpr int waitMs = 30000;


// Searches below the widget that the window hands out, since that widget contains the panel and is
// not the panel itself. findChild gives null when there is none; the first test checks for that,
// and the others use the result directly.
BottomPanel* panelOf(MainWindow& window) { return window.bottomPanel()->findChild<BottomPanel*>(); }

// A preparation that runs until its token is stopped and then says so.
QCoro::Task<void> untilStopped(std::shared_ptr<std::atomic<bool>> stopped, std::stop_token stop)
{
    // The token is looked at only between pauses, so a stop is noticed after the current pause of
    // about 5 ms has ended. The pause gets an empty token of its own and is never cut short.
    // Awaiting it suspends the coroutine instead of sleeping in it.
    while (!stop.stop_requested()) {
        auto pause = background({}, [](std::stop_token) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        co_await std::move(pause);
    }
    *stopped = true;
    // Ends the task as cancelled rather than as finished. The flag has to be set before this,
    // because nothing after the throw runs.
    throw PemoError::cancelled();
}

} // namespace

class PanelViewsTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};

    // Each call opens another window on the same app, so two calls give two windows sharing one
    // log. The caller owns the window, which closes when the pointer goes out of scope at the end
    // of the test.
    std::unique_ptr<MainWindow> shown()
    {
        return testing::shownWindow(app);
    }

private Q_SLOTS:
    void theHeaderShowsTheTabsOwnControls()
    {
        const auto window = shown();
        BottomPanel* panel = panelOf(*window);
        QVERIFY(panel);
        QCOMPARE(panel->tabs()->tabText(0), u"Queue"_s);
        QCOMPARE(panel->tabs()->tabText(1), u"Log"_s);
        QVERIFY(panel->summary()->isVisible());
        QVERIFY(!panel->exportButton()->isVisible());
        QCOMPARE(panel->hideButton()->toolTip(), u"Hide panel"_s);
        QCOMPARE(panel->hideButton()->accessibleName(), u"Hide panel"_s);

        // A real click on the second tab tests the way from the tab bar to the session;
        // setBottomTab further down tests the opposite way, from the session to the panel.
        QTest::mouseClick(panel->tabs()->tabBar(), Qt::LeftButton, {}, panel->tabs()->tabBar()->tabRect(1).center());
        QCOMPARE(window->session().bottomTab(), SessionModel::BottomTab::log);
        QVERIFY(!panel->summary()->isVisible());
        QVERIFY(panel->exportButton()->isVisible());
        QVERIFY(panel->clearButton()->isVisible());
        QCOMPARE(panel->exportButton()->text(), u"Export…"_s);
        QCOMPARE(panel->clearButton()->text(), u"Clear"_s);
        // In the header, right of the tabs, above the log.
        const QPoint button = panel->exportButton()->mapTo(panel, QPoint());
        // Both points are mapped to the panel first, because positions of widgets with different
        // parents cannot be compared directly.
        QVERIFY(button.y() < panel->tabs()->currentWidget()->mapTo(panel, QPoint()).y());
        QVERIFY(button.x() > panel->tabs()->tabBar()->mapTo(panel, panel->tabs()->tabBar()->tabRect(1).topRight()).x());
        app->log()->log(u"Connected to web.example.org"_s, LogEntry::Level::success);
        app->log()->log(u"Upload failed: report.pdf"_s, LogEntry::Level::error);
        // The app's list of entries catches up with the log later, so the screenshot waits until
        // both have the same size.
        QTRY_COMPARE_WITH_TIMEOUT(app->logEntries().size(), app->log()->entries().size(), waitMs);
        testing::saveGrab(window->bottomPanel(), u"bottom-panel-log"_s);
        window->session().setBottomTab(SessionModel::BottomTab::queue);
        QVERIFY(panel->summary()->isVisible());
        QVERIFY(!panel->exportButton()->isVisible());
        testing::saveGrab(window->bottomPanel(), u"bottom-panel-queue"_s);
    }

    void exportWritesTheLogAndClearEmptiesItEverywhere()
    {
        const auto window = shown();
        const auto other = shown();
        window->session().setBottomTab(SessionModel::BottomTab::log);
        BottomPanel* panel = panelOf(*window);
        app->log()->log(u"Übertragen: bericht.pdf"_s, LogEntry::Level::success);
        QTRY_COMPARE_WITH_TIMEOUT(app->logEntries().size(), app->log()->entries().size(), waitMs);

        const QString file = fixture->folder.filePath(u"protokoll.txt"_s);
        // The prepared answer to the save question. It must be set before the click that asks for
        // it.
        fixture->prompts->savePath = file;
        QTest::mouseClick(panel->exportButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), waitMs);
        QCOMPARE(fixture->prompts->saveNames, std::vector<QString>{u"ftp-pemo-protokoll.txt"_s});
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The umlaut in the entry makes the encoding matter: in UTF-8 "Ü" takes two bytes, and a
        // file written in another encoding would not decode to the same text.
        QCOMPARE(QString::fromUtf8(written.readAll()), app->log()->exportText());
        // A successful export asks nothing. This also makes sure that the single alert counted
        // below belongs to the failed export.
        QVERIFY(fixture->prompts->asked.empty());

        // A file that cannot be written is answered by the error alert.
        fixture->prompts->savePath = fixture->folder.filePath(u"missing/protokoll.txt"_s);
        // The folder "missing" was never created, so the file cannot be opened for writing.
        QTest::mouseClick(panel->exportButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->prompts->asked.size(), size_t(1), waitMs);
        QCOMPARE(fixture->prompts->asked[0].message, PromptTexts::failureTitle());
        QVERIFY(fixture->prompts->asked[0].informative.contains(u"missing"_s));

        const std::array<LogView*, 2> logs{window->bottomPanel()->findChild<LogView*>(),
                                           other->bottomPanel()->findChild<LogView*>()};
        // The second window must have rows before the click. Otherwise its count of 0 afterwards
        // would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(logs[1]->model()->rowCount() > 0, waitMs);
        QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
        // The log itself is empty as soon as the click returns, while the models of the two
        // windows may follow later and are polled.
        QVERIFY(app->log()->entries().isEmpty());
        for (LogView* log : logs)
            QTRY_COMPARE_WITH_TIMEOUT(log->model()->rowCount(), 0, waitMs);
    }

    void hiddenThePanelComesBackThroughTheActivityEntries()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        SidebarView* sidebar = window->sidebar()->findChild<SidebarView*>();
        session.setBottomTab(SessionModel::BottomTab::log);
        QTest::mouseClick(panelOf(*window)->hideButton(), Qt::LeftButton);
        QVERIFY(!session.showBottomPanel());
        QVERIFY(!window->bottomPanel()->isVisible());
        QCOMPARE(sidebar->queueEntry()->text(), u"Queue"_s);

        // The panel was hidden on the log tab, so coming back on index 0 shows that the entry also
        // chooses the tab.
        QTest::mouseClick(sidebar->queueEntry(), Qt::LeftButton);
        QVERIFY(window->bottomPanel()->isVisible());
        QCOMPARE(panelOf(*window)->tabs()->currentIndex(), 0);

        // In focus mode one click has to do three things: leave the mode, show the panel and
        // select the log.
        session.setFocusMode(true);
        QVERIFY(window->focusView()->isVisible());
        QTest::mouseClick(sidebar->logEntry(), Qt::LeftButton);
        QVERIFY(!session.focusMode());
        QVERIFY(window->bottomPanel()->isVisible());
        QCOMPARE(panelOf(*window)->tabs()->currentIndex(), 1);
    }

    void theBannersCancelStopsThePreparation()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        const QString text = u"Preparing 1234 files for the upload to /srv/www/assets/images/2026/archive "
                             u"— this takes a moment while every folder is listed"_s;
        // The lambda passes the flag on by value. The coroutine keeps its own copies of the
        // pointer and the token, so both outlive the lambda's call.
        session.performWithActivity(text, [stopped](std::stop_token stop) { return untilStopped(stopped, stop); });
        ActivityBanner* banner = window->activityBanner();
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), waitMs);
        QCOMPARE(banner->text(), text);
        QCOMPARE(banner->accessibleName(), text);
        // Long text wraps inside the card, which stays centred over the detail area.
        QVERIFY(banner->width() <= 420);
        // A single line is about one font height tall, so more than twice that height means the
        // text has wrapped.
        QVERIFY(banner->findChild<QLabel*>()->height() > 2 * banner->findChild<QLabel*>()->fontMetrics().height());
        const QRect detail = banner->parentWidget()->rect();
        // Integer rounding can shift a centre by one pixel. In a parent 801 wide the centre is
        // 400, while a card 420 wide at x 190 ends at 609 and has its centre at 399.
        QVERIFY(qAbs(banner->geometry().center().x() - detail.center().x()) <= 1);
        testing::saveGrab(window.get(), u"activity-banner"_s);

        QTest::mouseClick(banner->cancelButton(), Qt::LeftButton);
        // The banner and the activity go at once with the click, without waiting for the task,
        // whose own end is polled afterwards.
        QVERIFY(!banner->isVisible());
        QVERIFY(!session.activity());
        QTRY_VERIFY_WITH_TIMEOUT(stopped->load(), waitMs);
        QVERIFY(fixture->logLines(LogEntry::Level::info).contains(u"Preparation cancelled: nothing was transferred."_s));
    }

    void theQueueEntryCountsTheActiveJobsOfTheWholeQueue()
    {
        fixture->opener->add(u"Web"_s);
        fixture->opener->hold(u"Web"_s); // the jobs wait for their connection
        const Bookmark web = fixture->saved(u"Web"_s);
        const auto window = shown();
        SidebarView* sidebar = window->sidebar()->findChild<SidebarView*>();
        QVERIFY(!sidebar->queueBadge()->isVisible());
        QList<TransferRecord> records;
        for (const QString& name : {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}) {
            const QString path = fixture->home() + u'/' + name;
            testing::writeFile(path);
            records.append({QUuid::createUuid(), web.id, TransferDirection::upload, path, u"/home/user/"_s + name, 1, 0,
                            TransferState::pending, TransferPriority::normal, std::nullopt,
                            QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt});
        }
        // The jobs go straight to the engine and the window never connects to the bookmark, so the
        // count has to come from the queue and not from the window's session.
        app->engineForTests().enqueue(records);
        QTRY_VERIFY_WITH_TIMEOUT(sidebar->queueBadge()->isVisible(), waitMs);
        QCOMPARE(sidebar->queueBadge()->text(), u"3"_s);
        testing::saveGrab(window->sidebar(), u"sidebar-queue-count"_s);

        // Paused jobs do not count as active, so the badge goes from 3 to hidden although the
        // records were not removed here.
        sendToEngine(*app, {QueueOperation::pauseAll, {}});
        QTRY_VERIFY_WITH_TIMEOUT(!sidebar->queueBadge()->isVisible(), waitMs);
        // Released only now, because with a connection the jobs could run and change the count
        // while it is being checked.
        fixture->opener->release(u"Web"_s);
    }

    void theBadgeFollowsTheConnection()
    {
        fixture->opener->add(u"Web"_s);
        fixture->opener->hold(u"Web"_s);
        const Bookmark web = fixture->saved(u"Web"_s);
        const auto window = shown();
        auto* toolbar = window->findChild<QToolBar*>(u"toolbar"_s);
        EncryptionBadge* badge = window->encryptionBadge();
        // The badge must be the toolbar's first item. On an empty toolbar value(0) gives a null
        // action instead of reading out of range, and the comparison fails cleanly.
        QVERIFY(toolbar->widgetForAction(toolbar->actions().value(0)) == badge);
        QVERIFY(!badge->isVisible());

        window->session().connect(web);
        // The held opener keeps the session in this state, so the badge can be checked as hidden
        // during connecting without a race.
        QCOMPARE(window->session().status(), SessionModel::Status::connecting());
        QVERIFY(!badge->isVisible());
        fixture->opener->release(u"Web"_s);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), waitMs);
        QCOMPARE(badge->title()->text(), u"Encrypted"_s);
        QCOMPARE(badge->toolTip(), u"Data and credentials are transferred encrypted (SFTP (SSH))."_s);
        testing::saveGrab(toolbar, u"toolbar-encrypted"_s);

        window->session().disconnect();
        // The verdict is cleared as soon as disconnect returns, while the badge may disappear a
        // little later and is polled.
        QVERIFY(!window->encryptionBadge()->verdict());
        QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), waitMs);
    }
};

// Creates the application object and runs the private slots as tests. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PanelViewsTests)
#include "PanelViewsTests.moc"
