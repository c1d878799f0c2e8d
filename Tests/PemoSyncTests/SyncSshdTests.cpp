// Synchronisation end to end against the test sshd: preview, execute and the real transfer
// engine copying over SFTP until the queue is idle; deleted local files land in a real Trash
// under a temporary home.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "SyncRunner.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::writeDatedFile;

namespace {

// Fixed and in UTC, so a file written locally and one written on the server get the same
// modification time, whatever the machine's time zone.
const QDateTime T = QDateTime(QDate(2026, 2, 1), QTime(8, 0), QTimeZone::utc());

// A file that can't be opened yields a marker text instead of empty bytes, so a failed comparison
// shows "<missing>" and can't be confused with a file that exists but is empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The backend's listings one folder after another, as a backend without concurrent
// requests walks; stopAt, when listed, stops the walk's token first.
class OneListingAtATime : public testing::ForwardingFileSystem {
public:
    // Copies of a std::stop_source share one stop state, so a request made through m_stop reaches
    // the token the test took from its own source.
    OneListingAtATime(std::shared_ptr<RemoteFileSystem> fs, QString stopAt, std::stop_source stop)
        : ForwardingFileSystem(std::move(fs)), m_stopAt(std::move(stopAt)), m_stop(std::move(stop))
    {
    }
    int listingsAtOnce() const override { return 1; }
    // The request comes before the forwarded call, so the listing of m_stopAt starts with the stop
    // already made instead of racing it. An empty m_stopAt matches none of the absolute paths the
    // tests compare, and then the walk runs to its end.
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        if (path == m_stopAt)
            m_stop.request_stop();
        return ForwardingFileSystem::list(path, stop);
    }

private:
    const QString m_stopAt;
    std::stop_source m_stop;
};

// The backend as it is, its own listings at once, with the stop of OneListingAtATime.
class AsManyAsTheBackend : public OneListingAtATime {
public:
    // fs is copied to the base, not moved, because m_atOnce is initialised after the base and
    // still reads the limit through it.
    AsManyAsTheBackend(std::shared_ptr<RemoteFileSystem> fs, QString stopAt, std::stop_source stop)
        : OneListingAtATime(fs, std::move(stopAt), std::move(stop)), m_atOnce(fs->listingsAtOnce())
    {
    }
    int listingsAtOnce() const override { return m_atOnce; }

private:
    const int m_atOnce;
};

// Counts the listings under way on the backend's connection; the first listing below the
// root waits (up to a minute, so that a walk listing one at a time fails instead of hanging)
// until another one is under way beside it.
class WatchedListings : public testing::ForwardingFileSystem {
public:
    // As in AsManyAsTheBackend, fs must stay valid after the base is built, since m_atOnce is read
    // from it.
    WatchedListings(std::shared_ptr<RemoteFileSystem> fs, QString root)
        : ForwardingFileSystem(fs), m_root(std::move(root)), m_atOnce(fs->listingsAtOnce())
    {
    }
    int listingsAtOnce() const override { return m_atOnce; }
    // Counts itself in, perhaps waits, then lists with m_lock released so that other listings can
    // enter. With folders f0 and f1: the root takes the count to 1 and back to 0, f0 raises it to
    // 1 and waits, f1 raises it to 2, and m_most becomes 2, which wakes f0.
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        {
            std::unique_lock lock(m_lock);
            m_most = std::max(m_most, ++m_underWay);
            // Must follow the update of m_most, as the waiting listing checks that value when it
            // wakes.
            m_changed.notify_all();
            // The root is exempt because its subfolders are known only once its own listing has
            // returned; holding it would leave nothing to run beside it. m_held limits the wait to
            // one listing, so the others pass straight through.
            if (path != m_root && !m_held) {
                m_held = true;
                // The condition tests the peak, not the current count: m_most never falls, so an
                // overlap that ended before this thread woke still counts. A timeout or a stop
                // also ends the wait, and the listing then goes ahead with m_most unchanged.
                m_changed.wait_for(lock, stop, std::chrono::seconds(60), [this] { return m_most >= 2; });
            }
        }
        // A guard rather than a plain decrement after the call, so the count also drops when the
        // backend's listing throws.
        const auto leave = qScopeGuard([this] {
            const std::lock_guard lock(m_lock);
            --m_underWay;
        });
        return ForwardingFileSystem::list(path, stop);
    }
    int most() const
    {
        const std::lock_guard lock(m_lock);
        return m_most;
    }

private:
    const QString m_root;
    const int m_atOnce;
    // Mutable so that the const most() can lock it; it guards the three counters below, which
    // several listing threads may touch at once.
    mutable std::mutex m_lock;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any m_changed;
    bool m_held = false;
    int m_underWay = 0;
    int m_most = 0;
};

} // namespace

// All tests share the connections, the temporary home and the folder m_remote, so each test, and
// each data row that writes files, works in a subfolder of its own name. A reused name would mix
// one test's files into another's comparison.
class SyncSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    std::shared_ptr<SFTPFileSystem> m_fs;
    // Stays empty until backend() is first asked for it, so cleanupTestCase() has to check it
    // before disconnecting.
    std::shared_ptr<SystemSSHFileSystem> m_systemSSH;
    QTemporaryDir m_home;
    QString m_remote; // this run's folder, on the server and on disk alike
    // Owner and group of the server user's home, read in initTestCase(). Files the test writes
    // directly to disk are handed over to them, so that the server sees them as its user's own.
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // Written straight to the server's disk, owned by the server's user.
    bool putOnServer(const QString& relative, const QByteArray& bytes, const QDateTime& modified)
    {
        const QString path = m_remote + u'/' + relative;
        // The missing folders are noted before mkpath, since afterwards they can't be told from
        // those that were already there. For new-there/deep/b.txt the list becomes new-there, then
        // new-there/deep. The loop ends at m_remote at the latest, which exists and was given its
        // owner in initTestCase().
        QStringList made;
        for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
            made.prepend(folder);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        for (const QString& folder : made)
            if (::chown(QFile::encodeName(folder).constData(), m_uid, m_gid) != 0)
                return false;
        // Changing the owner after the file is dated leaves its modification time alone, so the
        // date the comparison relies on survives.
        return writeDatedFile(path, bytes, modified) && ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }

    // What one execution needs. The engine is declared after the log and is therefore destroyed
    // before it.
    struct Run {
        std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>(100);
        std::unique_ptr<TransferEngine> engine;
        QUuid bookmark = QUuid::createUuid();
    };

    // Each name gets its own database file, so the queue starts empty and the counts given to
    // expectAllCompleted() cover only the transfers of the calling test.
    Run open(const QString& name)
    {
        Run run;
        auto database = std::make_shared<PemoDatabase>(m_home.filePath(name + u".sqlite"_s));
        run.engine = testing::engineOver(database, 2, run.log, m_fs);
        return run;
    }

    // Call it after waitUntilIdle(), or transfers still running fail the check. The count is
    // compared first because the loop would accept an empty queue. A failed check here leaves only
    // this helper: the test is marked as failed, but its remaining lines still run.
    static void expectAllCompleted(TransferEngine& engine, qsizetype count)
    {
        const auto queue = engine.snapshot();
        QCOMPARE(qsizetype(queue.size()), count);
        for (const TransferSnapshot& snapshot : queue)
            QVERIFY2(snapshot.record.state == TransferState::completed,
                     qPrintable(snapshot.record.remotePath + u": "_s + snapshot.record.errorMessage.value_or(QString())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireSshServer();
        if (!m_server)
            return;
        QVERIFY(m_home.isValid());
        // Set before any test runs, so that trashed files go to data/Trash under m_home, where
        // mirrorToThisComputerTrashesOrphans() looks for them, and not to the Trash of whoever
        // runs the tests.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + u"/data"_s));
        QVERIFY(QDir().mkpath(m_home.path() + u"/data"_s));
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        // Twelve hex digits of a fresh UUID keep runs against the same server home apart.
        m_remote = m_server->home + u"/sync-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        // putOnServer() changes the owner only of folders it creates itself, so this top folder
        // must be handed over here; otherwise the server's user might not be able to upload into
        // it.
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
        m_fs = testing::connectSftpWithPassword(*m_server);
        QVERIFY(m_fs);
    }

    // Runs before each test and each data row. The result is dropped, so m_server stays empty and
    // the check at the top of each test still holds.
    void init()
    {
        if (!m_server)
            testing::requireSshServer();
    }

    void cleanupTestCase()
    {
        if (m_fs)
            m_fs->disconnect();
        if (m_systemSSH)
            m_systemSSH->disconnect();
        // The check matters: QDir treats an empty path as the current directory, which would then
        // be deleted. The removal has to be explicit because m_remote lies in the server's home,
        // outside the QTemporaryDir that cleans up after itself.
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    // Each SSH backend over the test sshd.
    std::shared_ptr<RemoteFileSystem> backend(const QString& kind)
    {
        // Any kind other than "sftp" gets the system SSH backend. Qt Test doesn't run this method
        // as a test, although it stands among the slots, because it takes an argument and returns
        // a value.
        if (kind == u"sftp"_s)
            return m_fs;
        if (!m_systemSSH) {
            const QByteArray hostKey = testing::readFile(m_server->hostKeyEd25519).trimmed();
            const QString knownHosts = m_home.filePath(u"known_hosts"_s);
            // Writes one known_hosts line of the form "[host]:port type key". The public key file
            // ends in a comment field, and cutting at the last space drops it; a key file without
            // that field would lose the key itself. If the file can't be written, the empty result
            // fails the caller's QVERIFY(fs).
            if (!testing::writeFile(knownHosts, "[" + m_server->host.toUtf8() + "]:" +
                                                    QByteArray::number(m_server->port) + " " +
                                                    hostKey.left(hostKey.lastIndexOf(' ')) + "\n"))
                return {};
            m_systemSSH = SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user,
                                                       m_server->keyEd25519, knownHosts, true, {}, {});
        }
        return m_systemSSH;
    }

    // Three rows for each of two backends, six in all. Both f07/sub1 and f05 must be folders of
    // the tree the test builds, or the rows would expect an error that never comes.
    void compareListsFoldersAtOnceWithTheSameResult_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("unreadable"); // a folder the server may not list
        QTest::addColumn<QString>("stopAt");     // the folder whose listing stops the compare
        for (const QString& kind : {u"sftp"_s, u"system-ssh"_s}) {
            const QByteArray name = kind.toUtf8();
            QTest::newRow(name + " whole tree") << kind << QString() << QString();
            QTest::newRow(name + " unreadable folder") << kind << u"f07/sub1"_s << QString();
            QTest::newRow(name + " stopped mid-walk") << kind << QString() << u"f05"_s;
        }
    }

    // Runs the same comparison twice over one tree, first with one listing at a time and then with
    // as many as the backend allows, and requires the same result, or the same error, from both.
    void compareListsFoldersAtOnceWithTheSameResult()
    {
        if (!m_server)
            return;
        QFETCH(QString, backend);
        QFETCH(QString, unreadable);
        QFETCH(QString, stopAt);
        // The row's tag becomes its folder name, for example "compare-sftp-whole-tree", so that
        // rows don't see each other's files.
        const QString name = u"compare-"_s + QString(QTest::currentDataTag()).replace(u' ', u'-');
        const QString local = m_home.filePath(name);
        const QString remote = m_remote + u'/' + name;
        // Twelve folders of two levels, files in each, some of them differing, hidden ones too.
        for (int f = 0; f < 12; ++f) {
            const QString folder = u"f%1"_s.arg(f, 2, 10, QChar(u'0'));
            for (int s = 0; s < 3; ++s) {
                for (int n = 0; n < 4; ++n) {
                    // The fourth file of each subfolder is the hidden one: n = 3 gives
                    // ".file3.txt", the others "file0.txt" to "file2.txt".
                    const QString file = folder + u"/sub%1/%2file%3.txt"_s.arg(s).arg(n == 3 ? u"."_s : QString()).arg(n);
                    QVERIFY(putOnServer(name + u'/' + file, "same", T));
                    // Varies the local side. With f = 0, s = 0, n = 0 the sum is 0 and the file
                    // exists only on the server; with s = 1 it is written, and as (0 + 0) % 4 is 0
                    // it holds "changed"; with s = 1, n = 1 it matches the server. Dates are T
                    // throughout, so the changed files differ in content and length only.
                    if ((f + s + n) % 5 != 0)
                        QVERIFY(writeDatedFile(local + u'/' + file, (f + n) % 4 == 0 ? "changed" : "same", T));
                }
            }
            QVERIFY(putOnServer(name + u'/' + folder + u"/top.txt"_s, "top", T));
        }
        QVERIFY(writeDatedFile(local + u"/only-here/a.txt"_s, "here", T));
        const QString closed = remote + u'/' + unreadable;
        if (!unreadable.isEmpty())
            QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0), 0);
        // Restores access however the test ends, since a folder left at mode 0 could keep
        // cleanupTestCase() from emptying m_remote.
        const auto reopen = qScopeGuard([&] {
            if (!unreadable.isEmpty())
                ::chmod(QFile::encodeName(closed).constData(), 0755);
        });

        // this-> is required: QFETCH has declared a local variable named backend, which hides the
        // method.
        const std::shared_ptr<RemoteFileSystem> fs = this->backend(backend);
        QVERIFY(fs);
        // With a limit of 1 both runs would walk alike and the comparison would prove nothing.
        QVERIFY(fs->listingsAtOnce() > 1);
        const QString stopPath = stopAt.isEmpty() ? QString() : remote + u'/' + stopAt;
        const SyncOptions options{SyncMode::twoWay, true, 2.0, true, {}, true};
        struct Outcome {
            std::optional<SyncRunner::Preview> preview;
            std::optional<PemoError> error;
        };
        // outcome.preview is assigned only if previewDetailed returns, so after an error it stays
        // empty and the two runs can be compared by error alone.
        const auto compare = [&](RemoteFileSystem& server, std::stop_token stop) {
            Outcome outcome;
            outcome.error = testing::errorOf(
                [&] { outcome.preview = SyncRunner::previewDetailed(server, local, remote, options, stop); });
            return outcome;
        };
        std::stop_source oneStop;
        OneListingAtATime one(fs, stopPath, oneStop);
        const Outcome before = compare(one, oneStop.get_token());
        // The second run needs its own source: a stop can't be taken back, so reusing oneStop
        // would cancel this walk before it began.
        std::stop_source manyStop;
        AsManyAsTheBackend many(fs, stopPath, manyStop);
        const Outcome after = compare(many, manyStop.get_token());

        QCOMPARE(after.error, before.error);
        // Exactly the rows with an unreadable folder or a stop must fail. Without this, two runs
        // failing alike in the whole-tree row would pass as equal.
        QCOMPARE(before.error.has_value(), !unreadable.isEmpty() || !stopAt.isEmpty());
        if (!stopAt.isEmpty())
            QCOMPARE(before.error, PemoError::cancelled());
        QCOMPARE(after.preview.has_value(), before.preview.has_value());
        if (before.preview) {
            QCOMPARE(after.preview->actions, before.preview->actions);
            QCOMPARE(after.preview->destination, before.preview->destination);
            QCOMPARE(after.preview->scans.remote, before.preview->scans.remote);
            QCOMPARE(after.preview->scans.local.entries, before.preview->scans.local.entries);
            QCOMPARE(after.preview->deletionBlockedByEmptySource, before.preview->deletionBlockedByEmptySource);
            // Each of the 12 folders gives 17 entries: itself, top.txt, and three subfolders
            // counted with their four files, 3 * 5 = 15. That makes 204, hidden files included;
            // only-here is missing from the sum as it exists only locally.
            QCOMPARE(before.preview->scans.remote.size(), 12 * (1 + 1 + 3 * 5));
            QVERIFY(!before.preview->actions.isEmpty());
        }
    }

    void compareHasSeveralListingsUnderWay_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sftp") << u"sftp"_s;
        QTest::newRow("system-ssh") << u"system-ssh"_s;
    }

    // Four sibling folders give the walk something to list side by side once the root is known.
    // Equal results alone wouldn't show that listings overlap, so this test measures it.
    void compareHasSeveralListingsUnderWay()
    {
        if (!m_server)
            return;
        QFETCH(QString, backend);
        const QString name = u"under-way-"_s + backend;
        for (int f = 0; f < 4; ++f)
            QVERIFY(putOnServer(name + u"/f%1/a.txt"_s.arg(f), "a", T));
        const QString remote = m_remote + u'/' + name;
        const std::shared_ptr<RemoteFileSystem> fs = this->backend(backend);
        QVERIFY(fs);
        WatchedListings watched(fs, remote);
        const SyncOptions options{SyncMode::download, false, 2.0, true, {}, true};
        const SyncRunner::Preview preview =
            SyncRunner::previewDetailed(watched, m_home.filePath(name), remote, options, {});
        // Four folders and one file in each.
        QCOMPARE(preview.scans.remote.size(), 8);
        // If the walk listed one folder at a time, the held listing would time out, the peak would
        // stay at 1 and the test would fail here.
        QVERIFY(watched.most() >= 2);
    }

    void twoWayCarriesChangesBothWays()
    {
        if (!m_server)
            return;
        const QString local = m_home.filePath(u"two-way"_s);
        QVERIFY(writeDatedFile(local + u"/same.txt"_s, "same", T));
        QVERIFY(putOnServer(u"two-way/same.txt"_s, "same", T));
        // One hour newer than the server's copy, so this side wins and an upload is expected;
        // docs/edited-there.txt is the reverse case.
        QVERIFY(writeDatedFile(local + u"/edited-here.txt"_s, "edited on this computer", T.addSecs(3600)));
        QVERIFY(putOnServer(u"two-way/edited-here.txt"_s, "before", T));
        QVERIFY(writeDatedFile(local + u"/docs/edited-there.txt"_s, "before", T));
        QVERIFY(putOnServer(u"two-way/docs/edited-there.txt"_s, "edited on the server", T.addSecs(3600)));
        QVERIFY(writeDatedFile(local + u"/new-here/a.txt"_s, "new here", T));
        QVERIFY(putOnServer(u"two-way/new-there/deep/b.txt"_s, "new there", T));
        const QString remote = m_remote + u"/two-way"_s;
        const SyncOptions options{SyncMode::twoWay, false, 2.0, true, {}, true};

        const SyncRunner::Preview preview = SyncRunner::previewDetailed(*m_fs, local, remote, options, {});
        QStringList planned;
        for (const SyncAction& action : preview.actions)
            planned.append(toRaw(action.operation) + u' ' + action.relativePath);
        // The order counts as well: actions are expected sorted by relative path, not grouped by
        // direction. same.txt must not appear, as both copies agree.
        QCOMPARE(planned, (QStringList{u"download docs/edited-there.txt"_s, u"upload edited-here.txt"_s,
                                       u"upload new-here/a.txt"_s, u"download new-there/deep/b.txt"_s}));

        Run run = open(u"two-way"_s);
        // execute() doesn't copy the files itself: it returns the transfers, and nothing is copied
        // until they are queued on the engine.
        const SyncRunner::Outcome outcome = SyncRunner::execute(preview.actions, preview.scans, *m_fs, local, remote,
                                                                run.bookmark, run.log.get(), {});
        run.engine->enqueue(outcome.transfers);
        const SyncRunner::Summary summary = outcome.summary;
        QCOMPARE(summary, (SyncRunner::Summary{4, 0, 0, 0}));
        // Needed before the queue and the files are checked, since the engine may still be copying
        // when enqueue() returns.
        run.engine->waitUntilIdle();
        expectAllCompleted(*run.engine, 4);

        QCOMPARE(contents(m_remote + u"/two-way/edited-here.txt"_s), QByteArray("edited on this computer"));
        QCOMPARE(contents(m_remote + u"/two-way/new-here/a.txt"_s), QByteArray("new here"));
        QCOMPARE(contents(local + u"/docs/edited-there.txt"_s), QByteArray("edited on the server"));
        QCOMPARE(contents(local + u"/new-there/deep/b.txt"_s), QByteArray("new there"));
        // The copies kept their dates, so the two trees now compare equal.
        QCOMPARE(SyncRunner::preview(*m_fs, local, remote, options, {}), QList<SyncAction>{});
    }

    // Three cases: keep.txt is equal on both sides, fresh.txt exists only on the server, and
    // orphan.txt and the folder old exist only here.
    void mirrorToThisComputerTrashesOrphans()
    {
        if (!m_server)
            return;
        const QString local = m_home.filePath(u"mirror"_s);
        QVERIFY(writeDatedFile(local + u"/keep.txt"_s, "keep", T));
        QVERIFY(putOnServer(u"mirror/keep.txt"_s, "keep", T));
        QVERIFY(writeDatedFile(local + u"/orphan.txt"_s, "orphan", T));
        QVERIFY(writeDatedFile(local + u"/old/z.txt"_s, "old folder", T));
        QVERIFY(putOnServer(u"mirror/fresh.txt"_s, "fresh", T));
        const QString remote = m_remote + u"/mirror"_s;
        const SyncOptions options{SyncMode::download, true, 2.0, true, {}, true};

        const SyncRunner::Preview preview = SyncRunner::previewDetailed(*m_fs, local, remote, options, {});
        // One download and two removals. The folder old counts as a single action; its file z.txt
        // gets none of its own and moves along with it.
        QCOMPARE(preview.actions.size(), 3);
        Run run = open(u"mirror"_s);
        const SyncRunner::Outcome outcome = SyncRunner::execute(preview.actions, preview.scans, *m_fs, local, remote,
                                                                run.bookmark, run.log.get(), {});
        run.engine->enqueue(outcome.transfers);
        const SyncRunner::Summary summary = outcome.summary;
        // One transfer and two items trashed, which matches the three planned actions.
        QCOMPARE(summary, (SyncRunner::Summary{1, 2, 0, 0}));
        run.engine->waitUntilIdle();
        expectAllCompleted(*run.engine, 1);

        const QString trash = m_home.path() + u"/data/Trash"_s;
        QVERIFY(!QFileInfo::exists(local + u"/orphan.txt"_s));
        QVERIFY(!QFileInfo::exists(local + u"/old"_s));
        QCOMPARE(contents(trash + u"/files/orphan.txt"_s), QByteArray("orphan"));
        QCOMPARE(contents(trash + u"/files/old/z.txt"_s), QByteArray("old folder"));
        // The Trash keeps a .trashinfo file for each trashed item, so old has one for the folder
        // as a whole.
        QVERIFY(QFileInfo::exists(trash + u"/info/orphan.txt.trashinfo"_s));
        QVERIFY(QFileInfo::exists(trash + u"/info/old.trashinfo"_s));
        QCOMPARE(contents(local + u"/fresh.txt"_s), QByteArray("fresh"));
        QCOMPARE(contents(local + u"/keep.txt"_s), QByteArray("keep"));
        QStringList lines;
        for (const LogEntry& entry : run.log->entries())
            if (entry.level == LogEntry::Level::info)
                lines.append(entry.message);
        // L() receives both wordings, as the logged message depends on the language in use.
        QVERIFY(lines.contains(L(u"In den Papierkorb gelegt: orphan.txt"_s, u"Moved to Trash: orphan.txt"_s)));
        QVERIFY(lines.contains(L(u"In den Papierkorb gelegt: old"_s, u"Moved to Trash: old"_s)));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(SyncSshdTests)
#include "SyncSshdTests.moc"
