// The pending-synchronisation banner's rules on window sessions: which rows a window shows,
// their text, and opening a preview only once the window shows the watch's own folders.

#include <QtTest>

#include "L10n.hpp"
#include "State/WatchedSyncs.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Sync/PendingSyncs.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Longest wait for a connection or a listing; a condition met earlier ends the wait at once.
constexpr int waitMs = 30000;

} // namespace

class PendingSyncsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionFixture> fixture;
    // Created anew in init() for each test function and data row, and handed to closeAndRelease()
    // in cleanup(), so no window state carries over.
    std::shared_ptr<SessionModel> session;
    std::shared_ptr<SessionServer> server;
    Bookmark web;

    // Saves a watch for the bookmark and returns it, so that tests can compare by its id. It
    // stores no count of changes; that takes check().
    SyncProfile watch(const Bookmark& bookmark, const QString& local, const QString& remote)
    {
        const SyncProfile profile{QUuid::createUuid(), bookmark.id, local, remote, u"upload"_s, false, 15, std::nullopt};
        fixture->state->db()->save(profile);
        // The profile was written straight to the database, so the state has to reload before it
        // knows the watch.
        testing::run(fixture->state->reload());
        return profile;
    }

    // Counts as a check stores them: one per watch with changes.
    void check() { testing::run(fixture->state->checkSyncProfiles(true)); }

    // Keeps the order of the entries, so a comparison also checks the order of the rows.
    QList<QUuid> shown(const SessionModel& s) const
    {
        QList<QUuid> ids;
        for (const PendingSyncs::Entry& entry : PendingSyncs::entries(*fixture->state, s))
            ids << entry.profile.id;
        return ids;
    }

    void connectWeb()
    {
        session->connect(web);
        // The status alone is not enough: the remote pane gets its folder and listing separately.
        // The second wait therefore asks for the path and for loading to be over, so that a test
        // does not start on a half-filled pane.
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(session->pane(PaneSide::remote).path() == u"/var/www"_s
                                     && !session->pane(PaneSide::remote).loading(),
                                 waitMs);
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SessionFixture>();
        server = fixture->opener->add(u"web"_s, u"/var/www"_s);
        // The server's folders exist before any test connects, so a preview can go to them. The
        // local files below have no counterpart here, which is what gives the watches their
        // changes.
        server->files->createDirectories(u"/var/www/site"_s, {});
        server->files->createDirectories(u"/var/www/blog"_s, {});
        web = fixture->saved(u"web"_s);
        writeFile(fixture->home() + u"/Projects/a very long folder name/site/index.html"_s);
        writeFile(fixture->home() + u"/blog/post.md"_s);
        session = SessionModel::create(fixture->state);
    }

    // Qt Test calls this after a failed test too. The session is closed before the fixture goes,
    // because it was created on the fixture's state.
    void cleanup()
    {
        QVERIFY(fixture->closeAndRelease(session));
        fixture.reset();
    }

    void aConnectedWindowShowsItsBookmarksWatchesWithChanges()
    {
        // Expected first among the rows: its local folder begins with Projects, which sorts before
        // blog when capitals come before small letters.
        const SyncProfile site = watch(web, fixture->home() + u"/Projects/a very long folder name/site"_s, u"/var/www/site"_s);
        const SyncProfile blog = watch(web, fixture->home() + u"/blog"_s, u"/var/www/blog"_s);
        std::shared_ptr<SessionServer> other = fixture->opener->add(u"other"_s);
        const Bookmark otherBookmark = fixture->saved(u"other"_s);
        // Shares its local folder with the blog watch but belongs to another bookmark, so the
        // windows can be told apart by bookmark only, not by folder.
        const SyncProfile foreign = watch(otherBookmark, fixture->home() + u"/blog"_s, u"/home/user"_s);

        // Not connected: nothing, even with counts stored.
        QVERIFY(shown(*session).isEmpty());
        connectWeb();
        auto otherSession = SessionModel::create(fixture->state);
        otherSession->connect(otherBookmark);
        QTRY_COMPARE_WITH_TIMEOUT(otherSession->status(), SessionModel::Status::connected(), waitMs);
        check();
        // Proves that the foreign watch has a count, so its absence from the first window's rows
        // comes from the bookmark and not from a lack of changes.
        QVERIFY(fixture->state->pendingSync().contains(foreign.id));
        // In the order of the watches (by local folder), each window its own bookmark's.
        QCOMPARE(shown(*session), (QList<QUuid>{site.id, blog.id}));
        QCOMPARE(shown(*otherSession), QList<QUuid>{foreign.id});

        const PendingSyncs::Entry first = PendingSyncs::entries(*fixture->state, *session).front();
        // The local side is shortened to the last folder name while the remote path stays whole.
        // With index.html as the one change, the English line reads: 1 change(s) between site and
        // /var/www/site.
        QCOMPARE(PendingSyncs::line(first),
                 L(u"1 Änderung(en) zwischen %1 und %2"_s, u"1 change(s) between %1 and %2"_s)
                     .arg(QFileInfo(first.profile.localPath).fileName(), first.profile.remotePath));

        // Dismissed in one window, gone in every one.
        fixture->state->dismissPendingSync(site.id);
        // The dismissal went to the shared state with one watch's id, so the other watch of the
        // same bookmark keeps its row.
        QCOMPARE(shown(*session), QList<QUuid>{blog.id});
        // Closed here because cleanup() knows only the session held by the class.
        QVERIFY(testing::closed(otherSession));
    }

    // The preview opens on the watch's folders only: the window goes there first.
    void thePreviewOpensOnTheWatchsFolders()
    {
        const QString local = fixture->home() + u"/blog"_s;
        const SyncProfile blog = watch(web, local, u"/var/www/blog"_s);
        connectWeb();
        // After connecting, the remote pane stands in /var/www, so it has to move before the
        // preview may open on /var/www/blog.
        testing::run(PendingSyncs::openPreview(session, blog));
        QCOMPARE(session->pane(PaneSide::local).path(), local);
        QCOMPARE(session->pane(PaneSide::remote).path(), u"/var/www/blog"_s);
        QVERIFY(session->showSync());
        // The preview learns its watch through this preset, which must be the whole profile and
        // not just the two folders.
        QCOMPARE(session->takeSyncPreset(), std::optional(blog));
        QVERIFY(!session->errorMessage());

        // Already there: opened at once.
        session->setShowSync(false);
        // The flag was lowered just before; left raised from the first opening, it would let the
        // check below pass without this call doing anything.
        testing::run(PendingSyncs::openPreview(session, blog));
        QVERIFY(session->showSync());
    }

    void aPreviewThatCannotGoThereSaysWhy_data()
    {
        // Appended to the home folder in the test, while the remote column is a full path on the
        // server.
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::newRow("local folder gone") << u"/gone"_s << u"/var/www/blog"_s;
        // The local folder exists here, so the failure can come from the server side alone.
        QTest::newRow("server folder gone") << u"/blog"_s << u"/var/www/gone"_s;
    }

    void aPreviewThatCannotGoThereSaysWhy()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        const SyncProfile profile = watch(web, fixture->home() + local, remote);
        connectWeb();
        testing::run(PendingSyncs::openPreview(session, profile));
        // A failed move leaves three things: no preview, a message for the user, and no preset
        // that a later preview could pick up by mistake.
        QVERIFY(!session->showSync());
        QVERIFY(session->errorMessage().has_value());
        QVERIFY(!session->takeSyncPreset());
        // The remote pane must end in the folder it had after connecting, whichever side failed.
        // It is waited for, as the pane may settle only after the call.
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), u"/var/www"_s, waitMs);
    }
};

QTEST_GUILESS_MAIN(PendingSyncsTests)
#include "PendingSyncsTests.moc"
