// The watched synchronisations' checks on a started application state: a real database, the
// connection cache holding an in-memory server, local folders in a temporary home.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "InMemoryFileSystem.hpp"
#include "L10n.hpp"
#include "State/AppState.hpp"
#include "State/WatchedSyncs.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"
#include "Support/TestFiles.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// The server's listings wait while held.
class ListingGate final : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // The call is counted first and then waits under the lock, so a test can see from the counter
    // that a listing has arrived while it is still held. The real listing runs after the lock is
    // dropped.
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        ++listings;
        {
            std::unique_lock lock(mutex);
            listed << path;
            // The wait also ends when a stop is requested; its result is ignored, so a cancelled
            // listing goes on to the server with the same stop token instead of hanging here.
            released.wait(lock, stop, [&] { return !held; });
        }
        return ForwardingFileSystem::list(path, stop);
    }
    void hold()
    {
        const std::lock_guard lock(mutex);
        held = true;
    }
    // The flag stays down after this, so later listings pass straight through. All waiters are
    // woken because listings of several checks may be held at once.
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    // Sorted, because listings from overlapping checks arrive in no fixed order; the copy is taken
    // under the lock while other threads may still append.
    QStringList paths()
    {
        const std::lock_guard lock(mutex);
        QStringList sorted = listed;
        sorted.sort();
        return sorted;
    }
    // Atomic, because the test polls it without taking the mutex.
    std::atomic<int> listings = 0;

private:
    QStringList listed;
    std::mutex mutex;
    // The wait with a stop token exists only on the _any variant, not on std::condition_variable.
    std::condition_variable_any released;
    bool held = false;
};

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so every case has its
// own folder, database, server and state.
class WatchedSyncTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Kept beside the state so that a test can change the in-memory server behind an open
    // connection, or put another file system in front of it.
    std::shared_ptr<FixedOpener> opener;
    std::shared_ptr<AppState> state;
    Bookmark bookmark;

    QString local(const QString& name) const { return folder->filePath(u"local/"_s + name); }

    // Stores a watch from the local folder to /srv with an interval of 15 minutes. Without a last
    // check it is due at once. The profile goes straight into the database, so the state learns of
    // it only through the reload.
    SyncProfile watch(const QString& mode, std::optional<QDateTime> lastChecked = std::nullopt)
    {
        const SyncProfile profile{QUuid::createUuid(), bookmark.id, folder->filePath(u"local"_s), u"/srv"_s, mode, false,
                                  15, lastChecked};
        state->db()->save(profile);
        testing::run(state->reload());
        return profile;
    }

    // Messages keep the order of the log, so a test can compare the whole list with the warnings
    // it expects.
    QStringList warnings() const
    {
        QStringList lines;
        for (const LogEntry& entry : state->log()->entries())
            if (entry.level == LogEntry::Level::warning)
                lines << entry.message;
        return lines;
    }

    // A check previews a watch only when its bookmark is connected, so this has to come before any
    // check that should find changes.
    void connectServer() { testing::run(state->connection(bookmark.id)); }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        // The paths are set before the state is created and point into this case's folder; the
        // trigger test later opens the same database through PEMO_DB.
        qputenv("PEMO_DB", QFile::encodeName(folder->filePath(u"pemo.sqlite"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder->filePath(u"data"_s)));
        opener = std::make_shared<FixedOpener>();
        opener->server->createDirectory(u"/srv"_s, {});
        state = AppState::create({std::make_shared<ScriptedPrompts>(), opener, std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));
        QVERIFY(QDir().mkpath(local(QString())));
        // Three files, one of them hidden, against an empty /srv: an upload finds 3 changes, or 2
        // when hidden files are skipped.
        for (const QString& name : {u"a.txt"_s, u"b.txt"_s, u".hidden"_s})
            QVERIFY(writeFile(local(name), name.toUtf8()));
    }

    void cleanup() { QVERIFY(testing::released(state)); }

    void countsFollowTheModeAndHiddenPolicy_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<HiddenFilePolicy>("policy");
        QTest::addColumn<qint64>("count");
        QTest::newRow("upload, hidden included") << u"upload"_s << HiddenFilePolicy::include << qint64(3);
        QTest::newRow("upload, hidden asked about") << u"upload"_s << HiddenFilePolicy::ask << qint64(3);
        QTest::newRow("upload, hidden skipped") << u"upload"_s << HiddenFilePolicy::skip << qint64(2);
        QTest::newRow("an unknown mode previews as upload") << u"sideways"_s << HiddenFilePolicy::include << qint64(3);
        // The server folder is empty and the watch does not delete orphans, so a download has
        // nothing to do.
        QTest::newRow("download") << u"download"_s << HiddenFilePolicy::include << qint64(0);
    }

    void countsFollowTheModeAndHiddenPolicy()
    {
        QFETCH(QString, mode);
        QFETCH(HiddenFilePolicy, policy);
        QFETCH(qint64, count);
        bookmark.hiddenFilePolicy = policy;
        testing::run(state->save(bookmark, std::nullopt));
        const SyncProfile profile = watch(mode);

        // Not connected: nothing is checked, the list is read again.
        testing::run(state->checkSyncProfiles(true));
        QVERIFY(state->pendingSync().isEmpty());
        QVERIFY(!state->syncProfiles().first().lastChecked);

        connectServer();
        // The timer's kind of check is enough here, since a watch that was never checked is due.
        testing::run(state->checkSyncProfiles(false));
        // The default of 0 lets the download row pass although no count is pending for it.
        QCOMPARE(state->pendingSync().value(profile.id, 0), count);
        QVERIFY(state->syncProfiles().first().lastChecked);
        QCOMPARE(opener->server->nodes().size(), 2); // nothing copied: "/" and "/srv"
    }

    // The counts run 3, 3, 4, none, and the repeated 3 adds no warning, which leaves two. Then
    // d.txt alone gives 1, is dismissed and is found again, which makes four.
    void warningsComeOnlyWithANewCount()
    {
        const SyncProfile profile = watch(u"upload"_s);
        connectServer();
        const auto check = [&] { testing::run(state->checkSyncProfiles(true)); };

        check();
        QCOMPARE(state->pendingSync().value(profile.id), 3);
        check();
        QCOMPARE(state->pendingSync().value(profile.id), 3);
        QVERIFY(writeFile(local(u"c.txt"_s), "c"));
        check();
        QCOMPARE(state->pendingSync().value(profile.id), 4);
        for (const QString& name : {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u".hidden"_s})
            QVERIFY(QFile::remove(local(name)));
        check();
        // The entry itself has to go; a stored zero would fail here.
        QVERIFY(!state->pendingSync().contains(profile.id));

        QCOMPARE(warnings(), (QStringList{WatchedSyncs::changesMessage(profile, 3), WatchedSyncs::changesMessage(profile, 4)}));
        QCOMPARE(warnings().first(),
                 L(u"Überwachter Abgleich: 3 Änderung(en) zwischen "_s + profile.localPath +
                       u" und /srv. Vorschau im Fenster öffnen, um sie zu übernehmen."_s,
                   u"Watched sync: 3 change(s) between "_s + profile.localPath +
                       u" and /srv. Open the preview in the window to apply them."_s));

        // Dismissed from the banner, the same count warns again at the next finding.
        QVERIFY(writeFile(local(u"d.txt"_s), "d"));
        check();
        state->dismissPendingSync(profile.id);
        check();
        QCOMPARE(warnings().size(), 4);
    }

    void onlyDueWatchesAreCheckedByTheTimer()
    {
        // Fourteen minutes ago with an interval of fifteen: one minute short of being due.
        const QDateTime recently = QDateTime::currentDateTimeUtc().addSecs(-14 * 60);
        const SyncProfile profile = watch(u"upload"_s, recently);
        connectServer();

        testing::run(state->checkSyncProfiles(false));
        QVERIFY(state->pendingSync().isEmpty());
        QCOMPARE(state->syncProfiles().first().lastChecked, std::optional<QDateTime>(recently));

        // Passing true checks the watch although its interval has not run out.
        testing::run(state->checkSyncProfiles(true));
        QCOMPARE(state->pendingSync().value(profile.id), 3);
        QVERIFY(*state->syncProfiles().first().lastChecked > recently);

        // A failing preview (the server folder is gone) leaves everything as it was.
        const std::optional<QDateTime> checked = state->syncProfiles().first().lastChecked;
        // The connection stays open, so the check gets as far as the preview and fails there. Both
        // the time and the old count of 3 have to survive.
        opener->server->removeDirectory(u"/srv"_s, {});
        testing::run(state->checkSyncProfiles(true));
        QCOMPARE(state->syncProfiles().first().lastChecked, checked);
        QCOMPARE(state->pendingSync().value(profile.id), 3);
    }

    // The check stores the time of the check and nothing else: a database that refuses any other
    // write to a watch (what the person or the command-line helper wrote meanwhile stays) and any
    // new watch still gets it.
    void aCheckWritesOnlyTheTimeOfTheCheck()
    {
        const SyncProfile profile = watch(u"upload"_s);
        connectServer();
        {
            // A second connection to the same file, closed at the end of the block before the
            // check writes. The triggers stay in the database.
            SQLite::Database db(qgetenv("PEMO_DB").toStdString(), SQLite::OPEN_READWRITE);
            // SQLite fires UPDATE OF when a listed column is named in the SET clause, even if its
            // value stays the same. Saving the whole row would therefore abort; only a statement
            // that sets lastChecked alone gets through.
            db.exec("CREATE TRIGGER keep_watches BEFORE UPDATE OF id, bookmarkID, localPath, remotePath, mode, "
                    "deleteOrphans, intervalMinutes ON syncProfile BEGIN SELECT RAISE(ABORT, 'not the check''s'); END");
            // This also stops a check that would store the row by INSERT OR REPLACE.
            db.exec("CREATE TRIGGER no_new_watches BEFORE INSERT ON syncProfile "
                    "BEGIN SELECT RAISE(ABORT, 'not the check''s'); END");
        }

        testing::run(state->checkSyncProfiles(true));
        QCOMPARE(state->pendingSync().value(profile.id), 3);
        QVERIFY(state->syncProfiles().first().lastChecked);
        QCOMPARE(state->syncProfiles().first().mode, u"upload"_s);
    }

    void aCheckNeitherRevivesNorOverwritesAWatchAndNeverPreviewsItTwiceAtOnce()
    {
        // The gate is in place before connectServer, so the listings of the connection pass
        // through it.
        auto gate = std::make_shared<ListingGate>(opener->server);
        opener->front = gate;
        const SyncProfile edited = watch(u"upload"_s);
        // Its own id and remote path make it a separate watch whose listing can be told apart at
        // the gate.
        SyncProfile deleted = edited;
        deleted.id = QUuid::createUuid();
        deleted.remotePath = u"/other"_s;
        opener->server->createDirectory(u"/other"_s, {});
        state->db()->save(deleted);
        testing::run(state->reload());
        connectServer();

        gate->hold();
        // The task is kept and not waited for: its listing is held, so running it to its end here
        // would block the test.
        auto first = state->checkSyncProfiles(true);
        QTRY_COMPARE_WITH_TIMEOUT(gate->listings.load(), 1, waitMs);
        // A second check while the first one's preview runs previews only the other watch.
        auto second = state->checkSyncProfiles(true);
        QTRY_COMPARE_WITH_TIMEOUT(gate->listings.load(), 2, waitMs);
        // Two different paths show that the second check skipped the watch already being
        // previewed; otherwise /srv would appear twice.
        QCOMPARE(gate->paths(), (QStringList{u"/other"_s, u"/srv"_s}));

        // Meanwhile the person changes one watch and deletes the other.
        SyncProfile changed = edited;
        // Both previews still wait at the gate, so their results arrive after the edit and the
        // deletion. A check that wrote back its old copy would restore upload and 15 minutes, or
        // bring the deleted row back.
        changed.mode = u"download"_s;
        changed.intervalMinutes = 30;
        state->db()->save(changed);
        state->db()->deleteSyncProfile(deleted.id);
        // The gate opens before the tasks are awaited, as neither can finish while it is held.
        gate->release();
        testing::run(std::move(first));
        testing::run(std::move(second));

        const QList<SyncProfile> stored = state->db()->syncProfiles();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, edited.id);
        QCOMPARE(stored.first().mode, u"download"_s);
        QCOMPARE(stored.first().intervalMinutes, 30);
        // The edited copy was saved without a time, so this one comes from the check.
        QVERIFY(stored.first().lastChecked);
        QVERIFY(!state->pendingSync().contains(deleted.id));
        QCOMPARE(state->syncProfiles().size(), 1);
    }
};

QTEST_GUILESS_MAIN(WatchedSyncTests)
#include "WatchedSyncTests.moc"
