// The window session against the real application state and in-memory servers: connecting
// and its start folders, superseded connects and listings, browsing both sides, reveal,
// links of the URL scheme, the standard error handling of actions and the activity banner.

#include <QtTest>

#include <QSignalSpy>

#include <thread>

#include "Async/Background.hpp"
#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "Panes/FileTableModel.hpp"
#include "RemotePath.hpp"
#include "Support/SessionTestSupport.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Long enough for a loaded machine running the sanitizer build.
constexpr int waitMs = 30000;

// One fixed time for the files on the in-memory servers and for the hand-built FileItems, so no
// expectation depends on the clock.
const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Ends a started action with the given error. The exception is kept in the returned task and
// surfaces where that task is awaited, so it reaches the session's error handling instead of
// leaving the lambda that called this.
QCoro::Task<void> failWith(PemoError error, std::stop_token)
{
    throw error;
    // Never reached, but it is what makes the function a coroutine. Without it the throw above
    // would leave the plain call before a task existed.
    co_return;
}

// Waits for its token, then ends as a stopped operation does.
QCoro::Task<void> waitForStop(std::stop_token stop)
{
    // The token is polled between short pauses. Each co_await gives control back to the event
    // loop, so the waiting macros of a test go on working while this runs. The pause gets {}
    // instead of the token, so the loop condition alone decides when the waiting ends.
    while (!stop.stop_requested()) {
        auto pause = background({}, [](std::stop_token) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        co_await std::move(pause);
    }
    // Reached once a stop was requested. Ending with the cancelled error rather than a plain
    // return lets a test see that the session treats it as quiet, not as a failure.
    throw PemoError::cancelled();
}

// An action that waits until it may go on, then ends; a stop ends it as cancelled.
QCoro::Task<void> runWhenAllowed(std::shared_ptr<std::atomic<bool>> go, std::shared_ptr<std::atomic<bool>> ended,
                                 std::stop_token stop)
{
    // The stop is looked at before every pause and once more after the loop. A stop that comes
    // together with the permission therefore still cancels, and a true "ended" proves that no stop
    // had been requested by then. Both flags are shared pointers held by value, so they outlive
    // the test function that made them.
    while (!*go) {
        throwIfCancelled(stop);
        auto pause = background({}, [](std::stop_token) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        co_await std::move(pause);
    }
    throwIfCancelled(stop);
    *ended = true;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function and every data row, so no
// test sees the session of another. A slot ending in _data supplies the rows for the slot of the
// same name without the ending. Results that arrive through the event loop are awaited with the
// QTRY macros; a plain QCOMPARE straight after a call claims that the call had its effect before
// it returned.
class SessionModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionFixture> fixture;
    // Made anew by init() on the fixture's state and released in cleanup() before the fixture
    // goes.
    std::shared_ptr<SessionModel> session;

    // Connects and returns once the start folder has been listed, so callers can compare the
    // remote items without waiting. It needs a server whose start folder is not "/", because the
    // second wait would otherwise run into its timeout.
    std::shared_ptr<SessionModel> connected(const Bookmark& bookmark)
    {
        session->connect(bookmark);
        // On failure the QTRY macros execute a plain return, which a function with a result cannot
        // contain, hence the lambda around each. A failed wait leaves only its lambda: the test is
        // marked as failed, but this helper carries on.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs); }();
        // The start folder is found after the connection is made; until then a reload lists "/".
        [&] { QTRY_VERIFY_WITH_TIMEOUT(session->pane(PaneSide::remote).path() != u"/"_s, waitMs); }();
        // The connect's own listing may still be on its way; this one shows the same folder.
        testing::run(session->loadRemote());
        return session;
    }

private Q_SLOTS:
    // Leaves a home folder with one visible file, one hidden file and one folder. Many later
    // expectations rest on exactly these three entries.
    void init()
    {
        fixture = std::make_unique<SessionFixture>();
        // The entries are written before the session is created, because it lists the home folder
        // without being asked.
        writeFile(fixture->home() + u"/notes.txt"_s);
        writeFile(fixture->home() + u"/.profile"_s);
        QDir(fixture->home()).mkpath(u"Sites"_s);
        session = SessionModel::create(fixture->state);
    }

    void cleanup()
    {
        // The session has to be closed and released while the application state it works on still
        // exists, so this comes before the fixture is reset. If it fails, the macro returns early
        // and the next init() replaces the fixture.
        QVERIFY(fixture->closeAndRelease(session));
        fixture.reset();
    }

    void aNewSessionShowsTheHomeFolder()
    {
        // The path is right as soon as the session exists, while the items follow later, so only
        // the items are waited for.
        QCOMPARE(session->pane(PaneSide::local).path(), fixture->home());
        // The expected lists are in plain character order with folders and files mixed: "Sites"
        // comes before "notes.txt" because capitals sort first. The file .profile is absent
        // because hidden files are off by default.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()),
                                  (QStringList{u"Sites"_s, u"notes.txt"_s}), waitMs);
        // Without a connection the server pane already has a path, the root, which connected()
        // relies on to notice the start folder.
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/"_s);
        QCOMPARE(session->status(), SessionModel::Status::disconnected());
        QCOMPARE(session->bottomTab(), SessionModel::BottomTab::queue);
        QVERIFY(session->showBottomPanel());
        QCOMPARE(session->activeSide(), PaneSide::local);
        QVERIFY(!session->activity());
    }

    void connectingOpensTheStartFolders_data()
    {
        QTest::addColumn<QString>("remoteStart");
        QTest::addColumn<QString>("localStart");
        QTest::addColumn<QString>("remoteShown");
        QTest::addColumn<QString>("localShown"); // below the home folder

        // An empty remote start means the server's own start folder, /home/user here. An empty
        // localShown adds nothing to the home path, so the local pane is expected to stay at home.
        QTest::newRow("home folders") << QString() << QString() << u"/home/user"_s << QString();
        // The stored "docs" is shown as it is and is not joined to /home/user, although
        // /home/user/docs exists on the server.
        QTest::newRow("relative start path kept as stored") << u"docs"_s << QString() << u"docs"_s << QString();
        // The tilde stands for the home folder: "~/Sites" has to end as the home path plus
        // "/Sites".
        QTest::newRow("local start below ~") << u"/srv"_s << u"~/Sites"_s << u"/srv"_s << u"/Sites"_s;
        // A local start folder that does not exist leaves the local pane at home, and the connect
        // still succeeds.
        QTest::newRow("missing local start ignored") << u"/srv"_s << u"~/missing"_s << u"/srv"_s << QString();
    }

    void connectingOpensTheStartFolders()
    {
        QFETCH(QString, remoteStart);
        QFETCH(QString, localStart);
        QFETCH(QString, remoteShown);
        QFETCH(QString, localShown);

        auto server = fixture->opener->add(u"Web Server"_s);
        server->files->addFile(u"/home/user/index.html"_s, "<html>", date);
        server->files->addFile(u"/srv/site.conf"_s, "conf", date);
        server->files->addFile(u"/home/user/docs/readme.md"_s, "docs", date);
        Bookmark bookmark = fixture->saved(u"Web Server"_s);
        bookmark.remoteStartPath = remoteStart;
        bookmark.localStartPath = localStart;
        // The session's first local listing is awaited before connecting, so that it cannot mix
        // with the change to the local start folder.
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::local).items().isEmpty(), waitMs);

        session->connect(bookmark);
        // Checked without waiting: connect() sets this status before it returns, and no answer can
        // be handled until the event loop runs again.
        QCOMPARE(session->status(), SessionModel::Status::connecting());
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        // Being connected does not mean that the start folder is known yet, so the path needs its
        // own wait.
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), remoteShown, waitMs);
        // The in-memory server lists absolute paths only.
        if (remoteShown.startsWith(u'/'))
            QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::remote).items().isEmpty(), waitMs);
        QCOMPARE(session->fs(), server);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), fixture->home() + localShown, waitMs);
    }

    void aFailedConnectShowsItsMessageAndACancelledOneNothing_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("refused") << false;
        QTest::newRow("question cancelled") << true;
    }

    void aFailedConnectShowsItsMessageAndACancelledOneNothing()
    {
        QFETCH(bool, cancelled);
        const PemoError error = cancelled ? PemoError::cancelled() : PemoError::authenticationFailed();
        fixture->opener->refuse(u"Files"_s, error);
        session->connect(fixture->saved(u"Files"_s));
        // A refusal ends in the failed status, which carries the message itself. A cancelled
        // question goes back to disconnected, as if nothing had been tried.
        const SessionModel::Status expected =
            cancelled ? SessionModel::Status::disconnected() : SessionModel::Status::failed(userMessage(error));
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), expected, waitMs);
        QVERIFY(!session->fs());
        // The bookmark stays set after both endings. The message lives in the status alone, so the
        // separate error message remains empty.
        QVERIFY(session->bookmark());
        QVERIFY(!session->errorMessage());

        // Neither a failed nor a connecting window lists.
        QSignalSpy changes(&session->pane(PaneSide::remote), &PaneState::changed);
        // The signal count shows that the call did nothing: a listing would at least have
        // announced the pane as loading.
        testing::run(session->loadRemote());
        QCOMPARE(changes.count(), 0);
        // Held before the connect starts, so the opening cannot finish and the status stays at
        // connecting during the next check.
        fixture->opener->hold(u"Slow"_s);
        fixture->opener->add(u"Slow"_s);
        session->connect(fixture->saved(u"Slow"_s));
        // The connect itself may have changed the pane, so counting starts again just before the
        // reload.
        changes.clear();
        testing::run(session->loadRemote());
        QCOMPARE(changes.count(), 0);
        QVERIFY(!session->pane(PaneSide::remote).loading());
        fixture->opener->release(u"Slow"_s);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
    }

    void anOlderConnectAnsweringLastIsDropped()
    {
        fixture->opener->add(u"Slow"_s, u"/slow"_s)->files->addFile(u"/slow/a.txt"_s, "a", date);
        auto fast = fixture->opener->add(u"Fast"_s, u"/fast"_s);
        fast->files->addFile(u"/fast/b.txt"_s, "b", date);
        // The hold fixes the order of the answers: Slow is asked first but cannot answer until
        // Fast has been connected and listed.
        fixture->opener->hold(u"Slow"_s);
        const Bookmark slow = fixture->saved(u"Slow"_s);
        const Bookmark quick = fixture->saved(u"Fast"_s);

        session->connect(slow);
        session->connect(quick);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"b.txt"_s}, waitMs);
        fixture->opener->release(u"Slow"_s);
        // Let the slow opening end and its answer arrive.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->state->connections().isCached(slow.id) || !fixture->state->connections().isOpening(slow.id), waitMs);
        // The test expects nothing to happen, so there is no event to wait for. The event loop
        // runs a little longer to give a wrongly accepted late answer time to show itself.
        QTest::qWait(100);
        // Bookmark, connection, path and items must all still belong to the newer connect. A late
        // answer that replaced just one of them would leave a window showing one server and
        // working on another.
        QCOMPARE(session->bookmark()->id, quick.id);
        QCOMPARE(session->fs(), fast);
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/fast"_s);
        QCOMPARE(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"b.txt"_s});
    }

    void anotherBookmarkClosesTheOldConnectionAndTheSameOneKeepsIt()
    {
        auto first = fixture->opener->add(u"One"_s);
        fixture->opener->add(u"Two"_s);
        const Bookmark one = fixture->saved(u"One"_s);
        connected(one);
        session->pane(PaneSide::remote).setSelection({u"/home/user/x"_s});

        // Connecting again to the same bookmark goes through all the steps but uses the open
        // connection, so the server must not have counted a disconnect.
        connected(one);
        QCOMPARE(first->disconnects.load(), 0);

        connected(fixture->saved(u"Two"_s));
        // The old connection is closed in its own time after the new one is up, hence the wait.
        // Once it is counted, the cache must no longer hold it either.
        QTRY_COMPARE_WITH_TIMEOUT(first->disconnects.load(), 1, waitMs);
        QVERIFY(!fixture->state->connections().isCached(one.id));

        // Disconnecting takes effect before the call returns: bookmark, connection, items and
        // selection are gone. The path is kept, so the pane still names the last folder.
        session->disconnect();
        QCOMPARE(session->status(), SessionModel::Status::disconnected());
        QVERIFY(!session->bookmark());
        QVERIFY(!session->fs());
        QVERIFY(session->pane(PaneSide::remote).items().isEmpty());
        QVERIFY(session->pane(PaneSide::remote).selection().isEmpty());
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/home/user"_s);
    }

    void navigatingTheServer()
    {
        auto server = fixture->opener->add(u"Files"_s);
        server->files->addFile(u"/var/www/index.html"_s, "<html>", date);
        server->files->addFile(u"/var/www/.env"_s, "SECRET=1", date);
        server->files->addFile(u"/var/www/about.html"_s, "<html>", date);
        server->files->addFile(u"/top.txt"_s, "t", date);
        connected(fixture->saved(u"Files"_s));

        session->pane(PaneSide::remote).setFilter(u"*.txt"_s);
        // The path is tidied before use: the doubled slash, the "." step and the slash at the end
        // go, which gives "/var/www". The server pane takes the new path at once and its items
        // follow with the listing.
        session->navigateRemote(u"//var/./www/"_s);
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/var/www"_s);
        QCOMPARE(session->pane(PaneSide::remote).filter(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()),
                                  (QStringList{u"about.html"_s, u"index.html"_s}), waitMs);
        QVERIFY(!session->pane(PaneSide::remote).loading());

        // The window's table shows the pane's listing narrowed by its filter.
        FileTableModel table(PaneSide::remote, session->id());
        // Sets the filter on the pane, fills the table from it and reads the names back row by
        // row. The filter narrows the table only, so the pane's own items stay complete between
        // the calls.
        const auto rowsWith = [&](const QString& filter) {
            session->pane(PaneSide::remote).setFilter(filter);
            showListing(table, session->pane(PaneSide::remote));
            QStringList names;
            for (int row = 0; row < table.rowCount(); ++row)
                names << table.itemAt(row)->name;
            return names;
        };
        // "*.HTML" matches both files, so case does not count. "ind" has no wildcard and still
        // finds index.html, so part of a name is enough. Three blanks count as no filter and leave
        // both rows.
        QCOMPARE(rowsWith(u"*.HTML"_s), (QStringList{u"about.html"_s, u"index.html"_s}));
        QCOMPARE(rowsWith(u"ind"_s), QStringList{u"index.html"_s});
        QCOMPARE(rowsWith(u"   "_s).size(), 2);

        // A folder that cannot be listed brings the previous one back, with one error.
        session->navigateRemote(u"/var/nothing"_s);
        // The pane moves to the new path before the listing has succeeded, so a failure has to
        // bring back the old path. The items from before must then be shown as well.
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), u"/var/www"_s, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage(), waitMs);
        // Comparing with a list of one line checks two things: the log has the same text as the
        // window, and the failure was not logged twice.
        QCOMPARE(fixture->logLines(LogEntry::Level::error), QStringList{*session->errorMessage()});
        QCOMPARE(namesOf(session->pane(PaneSide::remote).items()), (QStringList{u"about.html"_s, u"index.html"_s}));

        // Up from the top stays at the top.
        session->navigateRemote(RemotePath::parent(u"/"_s));
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/"_s);
        // "home" is listed although this test added no file below it, because the in-memory server
        // already has its start folder /home/user.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()),
                                  (QStringList{u"home"_s, u"top.txt"_s, u"var"_s}), waitMs);
    }

    void reloadingKeepsWhatIsStillListedAndFollowsTheHiddenSetting()
    {
        auto server = fixture->opener->add(u"Files"_s);
        server->files->addFile(u"/home/user/a.txt"_s, "a", date);
        server->files->addFile(u"/home/user/b.txt"_s, "b", date);
        server->files->addFile(u"/home/user/.git/config"_s, "c", date);
        connected(fixture->saved(u"Files"_s));
        QCOMPARE(namesOf(session->pane(PaneSide::remote).items()), (QStringList{u"a.txt"_s, u"b.txt"_s}));
        session->pane(PaneSide::remote).setSelection({u"/home/user/a.txt"_s, u"/home/user/b.txt"_s});
        QCOMPARE(session->pane(PaneSide::remote).selected().size(), 2);

        // The file vanishes on the server without the session being told, so only a reload can
        // notice it. Of the two selected paths, b.txt alone must be left.
        server->files->removeFile(u"/home/user/a.txt"_s, {});
        testing::run(session->loadRemote());
        QCOMPARE(session->pane(PaneSide::remote).selection(), QSet<QString>{u"/home/user/b.txt"_s});

        AppSettings settings = fixture->state->settings();
        settings.showHiddenFiles = true;
        fixture->state->setSettings(settings);
        // The explicit reload gives the test a definite end to wait for, so the items can be
        // compared without a further wait.
        testing::run(session->loadRemote());
        QCOMPARE(namesOf(session->pane(PaneSide::remote).items()), (QStringList{u".git"_s, u"b.txt"_s}));
    }

    // Switching the hidden files on or off lists both sides again; another setting lists nothing.
    void theHiddenFilesSettingListsBothSidesAgain()
    {
        auto server = fixture->opener->add(u"Files"_s);
        server->files->addFile(u"/home/user/a.txt"_s, "a", date);
        server->files->addFile(u"/home/user/.git/config"_s, "c", date);
        connected(fixture->saved(u"Files"_s));
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()), (QStringList{u"Sites"_s, u"notes.txt"_s}), waitMs);

        // Both directions are tried, on first and then off. Each side has one hidden entry of its
        // own, .profile locally and .git on the server, so a side that was not listed again would
        // show up.
        for (const bool shown : {true, false}) {
            AppSettings settings = fixture->state->settings();
            settings.showHiddenFiles = shown;
            fixture->state->setSettings(settings);
            const QStringList local = shown ? QStringList{u".profile"_s, u"Sites"_s, u"notes.txt"_s}
                                            : QStringList{u"Sites"_s, u"notes.txt"_s};
            const QStringList remote = shown ? QStringList{u".git"_s, u"a.txt"_s} : QStringList{u"a.txt"_s};
            QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()), local, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), remote, waitMs);
        }

        // A reload shows the server pane loading at once.
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::remote).loading(), waitMs);
        // The spy is attached only after loading has ended. A listing left over from the loop
        // above would otherwise be counted as a reaction to the next setting.
        QSignalSpy remoteChanged(&session->pane(PaneSide::remote), &PaneState::changed);
        AppSettings settings = fixture->state->settings();
        settings.confirmDeletes = !settings.confirmDeletes;
        fixture->state->setSettings(settings);
        QCOMPARE(remoteChanged.count(), 0);
    }

    void browsingTheLocalSide()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::local).items().isEmpty(), waitMs);
        // Selection and filter serve as witnesses: entering a folder clears both, so finding them
        // unchanged shows that the two refused paths had no effect.
        session->pane(PaneSide::local).setSelection({fixture->home() + u"/notes.txt"_s});
        session->pane(PaneSide::local).setFilter(u"notes"_s);

        // Neither a file nor a missing folder is entered.
        session->navigateLocal(fixture->home() + u"/notes.txt"_s);
        session->navigateLocal(fixture->home() + u"/missing"_s);
        QTest::qWait(100);
        QCOMPARE(session->pane(PaneSide::local).path(), fixture->home());
        QCOMPARE(session->pane(PaneSide::local).filter(), u"notes"_s);
        QCOMPARE(session->pane(PaneSide::local).selected().size(), 1);

        writeFile(fixture->home() + u"/Sites/index.html"_s);
        session->navigateLocal(fixture->home() + u"/Sites/"_s);
        // On the local side the path changes together with the items, unlike on the server side,
        // where it changes first. Once the new path is seen, the items can be compared without
        // waiting.
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), fixture->home() + u"/Sites"_s, waitMs);
        QCOMPARE(namesOf(session->pane(PaneSide::local).items()), QStringList{u"index.html"_s});
        QCOMPARE(session->pane(PaneSide::local).filter(), QString());
        QVERIFY(session->pane(PaneSide::local).selection().isEmpty());

        // The newest of quick listings wins, also when an older, larger one ends last.
        const QString big = fixture->home() + u"/big"_s;
        QDir().mkpath(big);
        // The large number of files makes this listing slow, so it is likely to end after that of
        // the small folder asked for next.
        for (int i = 0; i < 3000; ++i)
            writeFile(big + u"/f%1"_s.arg(i));
        // Repeated because the order in which two listings end varies. If the older one won, the
        // pane would show "big" with its 3000 items instead of one.
        for (int round = 0; round < 5; ++round) {
            session->navigateLocal(big);
            session->navigateLocal(fixture->home() + u"/Sites"_s);
            QTest::qWait(50);
            QCOMPARE(session->pane(PaneSide::local).path(), fixture->home() + u"/Sites"_s);
            QCOMPARE(session->pane(PaneSide::local).items().size(), 1);
        }

        // A file that appeared shows after a reload; a vanished selected one is unselected.
        session->pane(PaneSide::local).setSelection({fixture->home() + u"/Sites/index.html"_s});
        // One file comes and one goes, so the number of items stays at 1 and only the names tell
        // the old listing from the new.
        writeFile(fixture->home() + u"/Sites/new.html"_s);
        QFile::remove(fixture->home() + u"/Sites/index.html"_s);
        session->loadLocal();
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()), QStringList{u"new.html"_s}, waitMs);
        QVERIFY(session->pane(PaneSide::local).selection().isEmpty());
    }

    void revealingAnItemSelectsItInItsFolder()
    {
        auto server = fixture->opener->add(u"Files"_s);
        server->files->addFile(u"/var/www/index.html"_s, "<html>", date);
        server->files->addFile(u"/var/www/other.html"_s, "<html>", date);
        connected(fixture->saved(u"Files"_s));
        // A path from another folder, which the reveal has to replace rather than add to.
        session->pane(PaneSide::remote).setSelection({u"/home/user/x"_s});

        const FileItem remoteItem{u"index.html"_s, u"/var/www/index.html"_s, false, false, 6, date, 0644};
        session->reveal(remoteItem, PaneSide::remote);
        // Path and active side change at once. The item can only be selected when its folder has
        // been listed, so the selection is awaited.
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/var/www"_s);
        QCOMPARE(session->activeSide(), PaneSide::remote);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).selection(), QSet<QString>{u"/var/www/index.html"_s},
                                  waitMs);
        QCOMPARE(session->pane(PaneSide::remote).items().size(), 2);

        writeFile(fixture->home() + u"/Sites/page.html"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::local).items().isEmpty(), waitMs);
        session->pane(PaneSide::local).setSelection({fixture->home() + u"/notes.txt"_s});
        const QString path = fixture->home() + u"/Sites/page.html"_s;
        // The item is built from the file on disk, so the page has to be written first.
        session->reveal(LocalFileSystem::item(path), PaneSide::local);
        QCOMPARE(session->activeSide(), PaneSide::local);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), fixture->home() + u"/Sites"_s, waitMs);
        QCOMPARE(session->pane(PaneSide::local).selection(), QSet<QString>{path});
        QCOMPARE(session->pane(PaneSide::local).selected().size(), 1);
    }

    void aReloadDuringANavigationListsItsTarget_data()
    {
        QTest::addColumn<bool>("revealing");
        QTest::addColumn<bool>("byTransfer"); // the reload of a finished transfer, else Reload
        QTest::addColumn<QString>("typed");   // into the filter while the folder opens
        QTest::newRow("navigation, Reload") << false << false << QString();
        QTest::newRow("navigation, finished transfer") << false << true << QString();
        QTest::newRow("reveal, Reload") << true << false << QString();
        QTest::newRow("reveal, finished transfer") << true << true << QString();
        QTest::newRow("navigation, Reload, filter typed") << false << false << u"*.html"_s;
        QTest::newRow("reveal, finished transfer, filter typed") << true << true << u"*.html"_s;
    }

    void aReloadDuringANavigationListsItsTarget()
    {
        QFETCH(bool, revealing);
        QFETCH(bool, byTransfer);
        QFETCH(QString, typed);
        auto server = fixture->opener->add(u"Files"_s);
        server->files->addFile(u"/var/www/index.html"_s, "<html>", date);
        connected(fixture->saved(u"Files"_s));
        const QString page = fixture->home() + u"/Sites/page.html"_s;
        writeFile(page);
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::local).items().isEmpty(), waitMs);
        // The old selection and filter must not survive the navigation, even when the reload below
        // gets in between.
        session->pane(PaneSide::local).setSelection({fixture->home() + u"/notes.txt"_s});
        session->pane(PaneSide::local).setFilter(u"notes"_s);

        const FileItem remoteItem{u"index.html"_s, u"/var/www/index.html"_s, false, false, 6, date, 0644};
        // From here to the reload the event loop does not run, so no listing result can be handled
        // in between and the reload surely meets a navigation under way. It must then list the
        // target, not the folder being left.
        if (revealing) {
            session->reveal(LocalFileSystem::item(page), PaneSide::local);
            session->reveal(remoteItem, PaneSide::remote);
        } else {
            session->navigateLocal(fixture->home() + u"/Sites"_s);
            session->navigateRemote(u"/var/www"_s);
        }
        // Typed after the navigation started, so it belongs to the new folder. "*.html" also
        // matches page.html, the file waited for below.
        if (!typed.isEmpty())
            session->pane(PaneSide::local).setFilter(typed);
        if (byTransfer) {
            // A finished transfer reloads both sides through this one signal, while the other
            // branch needs one call for each side.
            Q_EMIT fixture->state->transferFinished();
        } else {
            session->loadLocal();
            session->refresh();
        }

        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), fixture->home() + u"/Sites"_s, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()), QStringList{u"page.html"_s}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"index.html"_s},
                                  waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::remote).loading(), waitMs);
        // Whatever ended last, both panes show their target with the reveal's selection.
        session->loadLocal();
        // A last complete reload of both sides would bring out a wrong folder or a lost selection
        // that the waits above happened to miss.
        testing::run(session->loadRemote());
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()), QStringList{u"page.html"_s}, waitMs);
        QCOMPARE(session->pane(PaneSide::local).path(), fixture->home() + u"/Sites"_s);
        // A reveal leaves exactly its item selected. A plain navigation leaves nothing, so
        // notes.txt from the old folder must be gone too.
        QCOMPARE(session->pane(PaneSide::local).selection(), revealing ? QSet<QString>{page} : QSet<QString>());
        // The filter from before the navigation is emptied, one typed while it ran stays.
        QCOMPARE(session->pane(PaneSide::local).filter(), typed);
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/var/www"_s);
        QCOMPARE(session->pane(PaneSide::remote).selection(),
                 revealing ? QSet<QString>{remoteItem.path} : QSet<QString>());
    }

    void aLateOpeningOfTheBookmarkLeftNeverSetsTheConnection()
    {
        auto serverA = fixture->opener->add(u"A"_s);
        auto serverB = fixture->opener->add(u"B"_s);
        const Bookmark a = fixture->saved(u"A"_s);
        const Bookmark b = fixture->saved(u"B"_s);
        connected(a);
        // Another window closed A's connection; this window's next listing opens it again.
        fixture->state->disconnect(a.id);
        // Held before the refresh asks for the connection, otherwise A could be open again before
        // the window moves on to B.
        fixture->opener->hold(u"A"_s);
        session->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(fixture->state->connections().isOpening(a.id), waitMs);

        connected(b);
        QCOMPARE(session->fs(), serverB);
        fixture->opener->release(u"A"_s);
        // The late opening is allowed to succeed and its connection is kept in the cache. What it
        // must not do is put A's connection into a window that now belongs to B.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->state->connections().isCached(a.id), waitMs);
        QCOMPARE(session->bookmark()->id, b.id);
        QCOMPARE(session->fs(), serverB);
        // One more listing shows that the session also asks for the right connection later, not
        // merely that it kept the old pointer.
        testing::run(session->loadRemote());
        QCOMPARE(session->fs(), serverB);
    }

    void finishedTransfersListTheServerAtMostTwiceAtATime()
    {
        auto server = fixture->opener->add(u"Files"_s);
        server->files->addFile(u"/home/user/a.txt"_s, "a", date);
        session->connect(fixture->saved(u"Files"_s));
        // The connect's own listing has ended once its items are shown.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"a.txt"_s}, waitMs);
        // Listings are counted from here, so those made by the connect do not matter.
        const int before = server->listings;
        // With listings held, the first one stays in flight while all 20 signals arrive. They must
        // lead to 1 running listing and 1 that follows, not to 20.
        server->holdListings();
        for (int i = 0; i < 20; ++i)
            Q_EMIT fixture->state->transferFinished();
        QTRY_COMPARE_WITH_TIMEOUT(server->listings - before, 1, waitMs);
        server->releaseListings();
        // The one in flight, then one more for everything that finished meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(server->listings - before, 2, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::remote).loading(), waitMs);
        // Another transfer that finishes lists once more.
        Q_EMIT fixture->state->transferFinished();
        QTRY_COMPARE_WITH_TIMEOUT(server->listings - before, 3, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::remote).loading(), waitMs);
        QCOMPARE(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"a.txt"_s});
    }

    void linksOfTheUrlScheme_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("connects");
        // The name is compared after "%20" has become a blank and without regard to case, so "web
        // server" finds "Web Server".
        QTest::newRow("name in other case") << u"ftp-pemo://connect?bookmark=web%20server"_s << true;
        // With two items of the same name the first decides, and the "x" after it is ignored.
        QTest::newRow("first bookmark item counts") << u"ftp-pemo://connect?bookmark=Web%20Server&bookmark=x"_s << true;
        // Scheme and host both have to match. This row and the next name an existing bookmark, so
        // they can fail for no other reason.
        QTest::newRow("other host") << u"ftp-pemo://open?bookmark=Web%20Server"_s << false;
        QTest::newRow("other scheme") << u"ftp://connect?bookmark=Web%20Server"_s << false;
        QTest::newRow("no query item") << u"ftp-pemo://connect"_s << false;
        QTest::newRow("item without value") << u"ftp-pemo://connect?bookmark"_s << false;
        QTest::newRow("unknown name") << u"ftp-pemo://connect?bookmark=Mail"_s << false;
    }

    void linksOfTheUrlScheme()
    {
        QFETCH(QString, link);
        QFETCH(bool, connects);
        fixture->opener->add(u"Web Server"_s);
        const Bookmark web = fixture->saved(u"Web Server"_s);
        // A second bookmark makes sure that the right one is picked by name, not just the one that
        // is there.
        fixture->saved(u"Other"_s);

        const QUrl url(link);
        session->handle(url);
        if (connects) {
            // The link sets the bookmark before handle() returns, and only the connecting takes
            // time.
            QVERIFY(session->bookmark());
            QCOMPARE(session->bookmark()->id, web.id);
            QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
            QVERIFY(!session->errorMessage());
        } else {
            QVERIFY(!session->bookmark());
            // The message ends with the link as it was given, with "%20" still encoded. The
            // expected text goes through L() as well, with its German and English wording.
            QCOMPARE(session->errorMessage(),
                     L(u"Zu dieser Adresse gibt es kein Bookmark: "_s, u"No bookmark matches this address: "_s) + link);
        }
    }

    void actionsReportFailuresAndStayQuietWhenCancelled()
    {
        // The cancelled action starts first, so its ending gets its chance to be reported before
        // the failure is awaited. A single error line in the log then shows that the cancellation
        // stayed quiet.
        session->perform([](std::stop_token stop) { return failWith(PemoError::cancelled(), stop); });
        session->perform([](std::stop_token stop) { return failWith(PemoError::notFound(u"/gone"_s), stop); });
        QTRY_COMPARE_WITH_TIMEOUT(session->errorMessage(), userMessage(PemoError::notFound(u"/gone"_s)), waitMs);
        QCOMPARE(fixture->logLines(LogEntry::Level::error), QStringList{*session->errorMessage()});

    }

    void closingTheWindowLetsItsActionsRunToTheirEnd()
    {
        auto go = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        session->perform([go, ended](std::stop_token stop) { return runWhenAllowed(go, ended, stop); });
        // Closed while the action is still waiting for its permission. If closing requested a
        // stop, the action would end as cancelled, "ended" would stay false and the wait below
        // would run out.
        session->close();
        *go = true;
        QTRY_VERIFY_WITH_TIMEOUT(*ended, waitMs);
        QVERIFY(fixture->logLines(LogEntry::Level::error).isEmpty());
    }

    void theActivityBanner()
    {
        const QString cancelledLine = L(u"Vorbereitung abgebrochen: Es wurde nichts übertragen."_s,
                                        u"Preparation cancelled: nothing was transferred."_s);
        // With nothing running there is nothing to cancel, so the line must not appear in the log.
        session->cancelActivity();
        QVERIFY(!fixture->logLines(LogEntry::Level::info).contains(cancelledLine));

        // A second preparation stops the first silently; the first one's end keeps its banner.
        session->performWithActivity(u"first"_s, [](std::stop_token stop) { return waitForStop(stop); });
        QCOMPARE(session->activity(), u"first"_s);
        QVERIFY(session->hasActivity());
        session->performWithActivity(u"second"_s, [](std::stop_token stop) { return waitForStop(stop); });
        QCOMPARE(session->activity(), u"second"_s);
        // Time for the first preparation to notice its stop, which it looks for about every 5 ms,
        // and to end. Its ending must not take away the banner that now belongs to the second.
        QTest::qWait(50);
        QCOMPARE(session->activity(), u"second"_s);
        QVERIFY(fixture->logLines(LogEntry::Level::error).isEmpty());

        session->cancelActivity();
        // The banner disappears with the cancel itself, while hasActivity() stays true until the
        // work has really ended, hence the wait two lines below.
        QVERIFY(!session->activity());
        // Exactly one line: the second preparation was cancelled by the user's call, whereas the
        // first was merely replaced. Logging that as well would give 2.
        QCOMPARE(fixture->logLines(LogEntry::Level::info).count(cancelledLine), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!session->hasActivity(), waitMs);
        QVERIFY(fixture->logLines(LogEntry::Level::error).isEmpty());

        // A failure is logged and shown; the banner goes. Nothing was queued, so a lost
        // connection does not point to the queue.
        session->performWithActivity(u"third"_s,
                                     [](std::stop_token stop) { return failWith(PemoError::connectionLost(), stop); });
        QTRY_VERIFY_WITH_TIMEOUT(!session->hasActivity(), waitMs);
        QVERIFY(!session->activity());
        QCOMPARE(session->errorMessage(), L(u"Die Verbindung zum Server wurde unterbrochen."_s, u"The connection to the server was lost."_s));
    }

    void aFinishedTransferRefreshesBothPanes()
    {
        auto server = fixture->opener->add(u"Files"_s);
        connected(fixture->saved(u"Files"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::local).items().isEmpty(), waitMs);
        // Both files appear without the session's knowledge, one on each side, so only the reload
        // after the transfer can show them.
        writeFile(fixture->home() + u"/arrived.txt"_s);
        server->files->addFile(u"/home/user/sent.txt"_s, "s", date);

        Q_EMIT fixture->state->transferFinished();
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()).contains(u"arrived.txt"_s), waitMs);
        // The server's start folder was empty before, so the whole list can be compared. The home
        // folder has other entries, so there the new name is only looked for.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"sent.txt"_s}, waitMs);
    }

    void theFlagsOfTheWindow()
    {
        QSignalSpy presentation(session.get(), &SessionModel::presentationChanged);
        session->setShowSearch(true);
        session->setShowSearch(true);
        session->setBottomTab(SessionModel::BottomTab::log);
        // Three calls but two signals: setting the search to the value it already has announces
        // nothing.
        QCOMPARE(presentation.count(), 2);
        QCOMPARE(toRaw(session->bottomTab()), u"log"_s);

        // The doubled slash in the server path is there to be tidied: "/srv//www" has to be shown
        // as "/srv/www".
        const SyncProfile profile{QUuid::createUuid(), QUuid::createUuid(), fixture->home() + u"/Sites"_s,
                                  u"/srv//www"_s, u"upload"_s, false, 15, std::nullopt};
        // No connection exists in this test. Both panes still move to the folders of the profile,
        // the server pane at once and the local one after its listing.
        session->openSync(profile);
        QVERIFY(session->showSync());
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/srv/www"_s);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), fixture->home() + u"/Sites"_s, waitMs);
        // The preset is handed out once. Taking it empties it, so a second call gets nothing and
        // cannot apply the same profile again.
        QCOMPARE(session->takeSyncPreset(), profile);
        QCOMPARE(session->takeSyncPreset(), std::nullopt);

        QSignalSpy focus(session.get(), &SessionModel::focusFilterRequested);
        session->requestFilterFocus();
        // The token counts the requests and a signal goes out with it, so a repeated request can
        // be told from the one before.
        QCOMPARE(session->focusFilterToken(), 1);
        QCOMPARE(focus.count(), 1);
    }
};

// Runs the tests with an event loop but without a display, which is enough because no widget is
// created. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(SessionModelTests)
#include "SessionModelTests.moc"
