// Synchronisation end to end against the test sshd: preview, execute and the real transfer
// engine copying over SFTP until the queue is idle; deleted local files land in a real Trash
// under a temporary home.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/EngineRuns.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "ActivityLog.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SyncRunner.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::writeDatedFile;

namespace {

const QDateTime T = QDateTime(QDate(2026, 2, 1), QTime(8, 0), QTimeZone::utc());

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class SyncSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    std::shared_ptr<SFTPFileSystem> m_fs;
    QTemporaryDir m_home;
    QString m_remote; // this run's folder, on the server and on disk alike
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // Written straight to the server's disk, owned by the server's user.
    bool putOnServer(const QString& relative, const QByteArray& bytes, const QDateTime& modified)
    {
        const QString path = m_remote + u'/' + relative;
        QStringList made;
        for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
            made.prepend(folder);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        for (const QString& folder : made)
            if (::chown(QFile::encodeName(folder).constData(), m_uid, m_gid) != 0)
                return false;
        return writeDatedFile(path, bytes, modified) && ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }

    struct Run {
        std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>(100);
        std::unique_ptr<TransferEngine> engine;
        QUuid bookmark = QUuid::createUuid();
    };

    Run open(const QString& name)
    {
        Run run;
        auto database = std::make_shared<PemoDatabase>(m_home.filePath(name + u".sqlite"_s));
        run.engine = testing::engineOver(database, 2, run.log, m_fs);
        return run;
    }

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
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + u"/data"_s));
        QVERIFY(QDir().mkpath(m_home.path() + u"/data"_s));
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        m_remote = m_server->home + u"/sync-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
        m_fs = testing::connectSftpWithPassword(*m_server);
        QVERIFY(m_fs);
    }

    void init()
    {
        if (!m_server)
            testing::requireSshServer();
    }

    void cleanupTestCase()
    {
        if (m_fs)
            m_fs->disconnect();
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    void twoWayCarriesChangesBothWays()
    {
        if (!m_server)
            return;
        const QString local = m_home.filePath(u"two-way"_s);
        QVERIFY(writeDatedFile(local + u"/same.txt"_s, "same", T));
        QVERIFY(putOnServer(u"two-way/same.txt"_s, "same", T));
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
        QCOMPARE(planned, (QStringList{u"download docs/edited-there.txt"_s, u"upload edited-here.txt"_s,
                                       u"upload new-here/a.txt"_s, u"download new-there/deep/b.txt"_s}));

        Run run = open(u"two-way"_s);
        const SyncRunner::Outcome outcome = SyncRunner::execute(preview.actions, preview.scans, *m_fs, local, remote,
                                                                run.bookmark, run.log.get(), {});
        run.engine->enqueue(outcome.transfers);
        const SyncRunner::Summary summary = outcome.summary;
        QCOMPARE(summary, (SyncRunner::Summary{4, 0, 0, 0}));
        run.engine->waitUntilIdle();
        expectAllCompleted(*run.engine, 4);

        QCOMPARE(contents(m_remote + u"/two-way/edited-here.txt"_s), QByteArray("edited on this computer"));
        QCOMPARE(contents(m_remote + u"/two-way/new-here/a.txt"_s), QByteArray("new here"));
        QCOMPARE(contents(local + u"/docs/edited-there.txt"_s), QByteArray("edited on the server"));
        QCOMPARE(contents(local + u"/new-there/deep/b.txt"_s), QByteArray("new there"));
        // The copies kept their dates, so the two trees now compare equal.
        QCOMPARE(SyncRunner::preview(*m_fs, local, remote, options, {}), QList<SyncAction>{});
    }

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
        QCOMPARE(preview.actions.size(), 3);
        Run run = open(u"mirror"_s);
        const SyncRunner::Outcome outcome = SyncRunner::execute(preview.actions, preview.scans, *m_fs, local, remote,
                                                                run.bookmark, run.log.get(), {});
        run.engine->enqueue(outcome.transfers);
        const SyncRunner::Summary summary = outcome.summary;
        QCOMPARE(summary, (SyncRunner::Summary{1, 2, 0, 0}));
        run.engine->waitUntilIdle();
        expectAllCompleted(*run.engine, 1);

        const QString trash = m_home.path() + u"/data/Trash"_s;
        QVERIFY(!QFileInfo::exists(local + u"/orphan.txt"_s));
        QVERIFY(!QFileInfo::exists(local + u"/old"_s));
        QCOMPARE(contents(trash + u"/files/orphan.txt"_s), QByteArray("orphan"));
        QCOMPARE(contents(trash + u"/files/old/z.txt"_s), QByteArray("old folder"));
        QVERIFY(QFileInfo::exists(trash + u"/info/orphan.txt.trashinfo"_s));
        QVERIFY(QFileInfo::exists(trash + u"/info/old.trashinfo"_s));
        QCOMPARE(contents(local + u"/fresh.txt"_s), QByteArray("fresh"));
        QCOMPARE(contents(local + u"/keep.txt"_s), QByteArray("keep"));
        QStringList lines;
        for (const LogEntry& entry : run.log->entries())
            if (entry.level == LogEntry::Level::info)
                lines.append(entry.message);
        QVERIFY(lines.contains(L(u"In den Papierkorb gelegt: orphan.txt"_s, u"Moved to Trash: orphan.txt"_s)));
        QVERIFY(lines.contains(L(u"In den Papierkorb gelegt: old"_s, u"Moved to Trash: old"_s)));
    }
};

QTEST_GUILESS_MAIN(SyncSshdTests)
#include "SyncSshdTests.moc"
