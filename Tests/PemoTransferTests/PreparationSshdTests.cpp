/*
 * Takes one folder through planning, hidden file selection, conflict search and resolution, first
 * as an upload and then back as a download. The server's home is also a local folder, so remote
 * files are made and checked directly on disk. These steps only produce records and no content is
 * transferred, which is why the download half still finds exactly the server files the upload half
 * set up. The expected counts follow from fileCount and the pattern of existing files, so these
 * have to change together.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "HiddenFiles.hpp"
#include "RemotePath.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "TransferConflicts.hpp"
#include "TransferPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::writeDatedFile;

namespace {

constexpr int fileCount = 1000;
// Shared by local and remote files, so that two files of the same size also agree in their date.
const QDateTime stamp = QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);

} // namespace

// Preparing copies of a folder of 1,000 files against the real server: plan, find the
// existing targets, resolve them by policy and answers.
class PreparationSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    std::shared_ptr<SFTPFileSystem> m_fs;
    QString m_remote; // this run's folder, as seen on the server and on disk
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // Writes the file on disk and gives it to the owner of the server's home; false if either step
    // fails.
    bool makeRemoteFile(const QString& path, const QByteArray& bytes, const QDateTime& modified)
    {
        return writeDatedFile(path, bytes, modified) && ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireSshServer();
        if (!m_server)
            return;
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        m_remote = m_server->home + u"/prepare-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote + u"/bulk"_s));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
        // Creating the path made both folders under the test's own user, so each needs its owner
        // changed.
        QCOMPARE(::chown(QFile::encodeName(m_remote + u"/bulk"_s).constData(), m_uid, m_gid), 0);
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
        // Still null when the setup ended before the connection was made.
        if (m_fs)
            m_fs->disconnect();
        // QDir reads an empty path as the current directory, so without a remote folder nothing
        // may be removed.
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    void uploadFolderWithExistingTargets()
    {
        QTemporaryDir local;
        const QString source = local.filePath(u"bulk"_s);
        QVERIFY(QDir().mkpath(source));
        // Every third file exists on the server: identical, or another size, or taken with
        // the first free name too.
        for (int i = 0; i < fileCount; ++i) {
            const QString name = u"f%1.txt"_s.arg(i);
            QVERIFY(writeDatedFile(source + u'/' + name, "local", stamp));
            // Among the multiples of three, odd ones such as f3 get the same five bytes and date
            // as the local file, and even ones such as f0 and f6 get seven bytes.
            if (i % 3 == 0)
                QVERIFY(makeRemoteFile(m_remote + u"/bulk/"_s + name, i % 2 ? "local" : "server!", stamp));
        }
        // Takes the first free name for f0, so keeping both has to go on to "f0 3.txt".
        QVERIFY(makeRemoteFile(m_remote + u"/bulk/f0 2.txt"_s, "x", stamp));
        QVERIFY(writeDatedFile(source + u"/.DS_Store"_s, "junk", stamp));

        const QUuid bookmark = QUuid::createUuid();
        const TransferPlan plan = TransferPlanner::uploads({source}, m_remote, bookmark);
        // The plan still holds the .DS_Store file, hence one record more; the selection below
        // drops it even from its full set.
        QCOMPARE(plan.records.size(), fileCount + 1);
        QCOMPARE(plan.directories, QStringList{m_remote + u"/bulk"_s});
        const HiddenSelection selection = HiddenSelection::uploads(plan, {source}, m_remote);
        QCOMPARE(selection.all.records.size(), fileCount);
        const QList<TransferRecord> records = selection.result(false).records;

        std::atomic<int> reports = 0;
        // The total is 1 although there are 1,000 targets, as they all lie in one folder. The
        // counter is atomic in case the callback comes from another thread.
        const QList<TransferConflict> conflicts =
            TransferConflicts::find(records, *m_fs, [&](int, int total) {
                QCOMPARE(total, 1);
                ++reports;
            }, {});
        QCOMPARE(reports.load(), 1);
        // Rounds up, because f0 counts too: the multiples of three from 0 to 999 are 1002 / 3 =
        // 334.
        const int existing = (fileCount + 2) / 3;
        QCOMPARE(conflicts.size(), existing);

        QHash<QUuid, ConflictChoice> answers;
        int identical = 0;
        for (const TransferConflict& c : conflicts) {
            QVERIFY(RemotePath::lastComponent(c.targetPath()).startsWith(u'f'));
            // Under the ask policy only the identical files are decided without a question; the
            // others are answered with keepBoth here.
            const auto automatic = TransferConflicts::choice(c, ExistingFilePolicy::ask);
            if (automatic) {
                QCOMPARE(*automatic, ConflictChoice::skip);
                ++identical;
                answers.insert(c.id(), *automatic);
            } else {
                answers.insert(c.id(), ConflictChoice::keepBoth);
            }
        }
        // Half of the 334 are odd multiples of three, so 167 are identical.
        QCOMPARE(identical, existing / 2);

        const TransferConflicts::Resolution resolved = TransferConflicts::apply(answers, records, *m_fs, {});
        // Skipped files lose their record, leaving 1000 - 167 = 833. The 167 kept beside an
        // existing file are the protected ones.
        QCOMPARE(resolved.records.size(), fileCount - identical);
        QCOMPARE(resolved.protectedIDs.size(), existing - identical);
        QSet<QString> targets;
        for (const TransferRecord& r : resolved.records) {
            // No two records may share a target, and a renamed one must point to a name still free
            // on the server.
            QVERIFY2(!targets.contains(r.remotePath), qPrintable(r.remotePath));
            targets.insert(r.remotePath);
            if (resolved.protectedIDs.contains(r.id))
                QVERIFY2(!QFileInfo::exists(r.remotePath), qPrintable(r.remotePath));
        }
        QVERIFY(targets.contains(m_remote + u"/bulk/f0 3.txt"_s));
        QVERIFY(targets.contains(m_remote + u"/bulk/f6 2.txt"_s));

        // The other way: the server folder down into a folder holding the same names.
        QTemporaryDir downloads;
        const FileItem folder = m_fs->stat(m_remote + u"/bulk"_s, {});
        const TransferPlan down = TransferPlanner::downloadPlan({folder}, *m_fs, downloads.path(), bookmark, {});
        // The 334 files and the extra "f0 2.txt".
        QCOMPARE(down.records.size(), existing + 1);
        TransferPlanner::createLocalDirectories(down.directories);
        // Written after the directories exist and as the only local file, so it is the single
        // conflict. It is a minute older than the server's f3, which makes the newer policy
        // replace it.
        QVERIFY(writeDatedFile(downloads.filePath(u"bulk/f3.txt"_s), "local", stamp.addSecs(-60)));
        const QList<TransferConflict> back = TransferConflicts::find(down.records, *m_fs, {}, {});
        QCOMPARE(back.size(), 1);
        QCOMPARE(TransferConflicts::choice(back[0], ExistingFilePolicy::newer), std::optional(ConflictChoice::replace));
    }
};

QTEST_GUILESS_MAIN(PreparationSshdTests)
#include "PreparationSshdTests.moc"
