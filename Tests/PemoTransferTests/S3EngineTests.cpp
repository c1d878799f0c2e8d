// A folder tree up to the s3rver test server and back down through the whole engine: planned,
// queued, copied several at a time over one shared S3 backend, and verified by the MD5 of
// each object's ETag.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "FileChecksum.hpp"
#include "HTTP/S3FileSystem.hpp"
#include "L10n.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/S3Server.hpp"
#include "Support/TestFiles.hpp"
#include "TransferEngine.hpp"
#include "TransferPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::writeRandomFile;

namespace {

// Every file below root by its relative path, with its MD5 as the server's ETag gives it; "/"
// for a folder.
QMap<QString, QByteArray> tree(const QString& root)
{
    return testing::treeOf(root, QCryptographicHash::Md5);
}

} // namespace

class S3EngineTests : public QObject {
    Q_OBJECT

    std::optional<testing::S3Server> m_server;
    // Shared by both engine runs and by the test's own calls for creating folders, walking and
    // checksums; stays null when there is no server.
    std::shared_ptr<S3FileSystem> m_fs;
    QString m_root;
    QTemporaryDir m_local;

    // Runs the records through a new engine until it is idle; every one must complete.
    void runAll(const QList<TransferRecord>& records, const std::shared_ptr<ActivityLog>& log,
                const QString& databaseName)
    {
        // Each run names its own database file, so the download engine does not start on the
        // upload's stored records.
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(databaseName));
        const auto engine = testing::engineOver(database, 3, log, m_fs);
        engine->enqueue(records);
        engine->waitUntilIdle();
        for (const auto& snapshot : engine->snapshot()) {
            QVERIFY2(snapshot.record.state == TransferState::completed,
                     qPrintable(snapshot.record.remotePath + u": "_s + snapshot.record.errorMessage.value_or(QString())));
            QCOMPARE(snapshot.record.transferredBytes, snapshot.record.totalBytes);
        }
    }

    // Completion lines of the log that name the server's MD5.
    static qsizetype md5Verified(const ActivityLog& log)
    {
        // Built through L like the other texts, so it follows the current language. The leading
        // comma and closing parenthesis tie the match to the end of the line, where the note
        // stands.
        const QString note = u", "_s + L(u"MD5 geprüft"_s, u"MD5 verified"_s) + u')';
        qsizetype count = 0;
        for (const LogEntry& entry : log.entries())
            count += entry.message.endsWith(note) ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without a server the setup ends here with m_fs null; folderRoundTrip then skips and
        // cleanupTestCase has nothing to disconnect.
        m_server = testing::requireS3Server();
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        m_fs = std::make_shared<S3FileSystem>(m_server->host, m_server->port, false, m_server->region,
                                              m_server->accessKey, m_server->secretKey, false);
        QVERIFY_THROWS_NO_EXCEPTION(m_fs->connect({}));
        // Twelve random hex digits keep this run's folder apart from those of other runs on the
        // same server.
        m_root = u"/pemo-engine-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY_THROWS_NO_EXCEPTION(m_fs->createDirectory(m_root, {}));
    }

    void cleanupTestCase()
    {
        if (m_fs)
            m_fs->disconnect();
    }

    void folderRoundTrip()
    {
        if (!m_server)
            QSKIP("no server");
        const QString source = m_local.filePath(u"album"_s);
        // 6 × 1,048,576 + 5 = 6,291,461 bytes, so the file does not end on a whole MiB. The files
        // after it cover zero bytes, a hidden name, and spaces, accents, plus and tilde in a path.
        QVERIFY(writeRandomFile(source + u"/large.bin"_s, (qint64(6) << 20) + 5));
        QVERIFY(writeRandomFile(source + u"/empty.bin"_s, 0));
        QVERIFY(writeRandomFile(source + u"/.hidden"_s, 99));
        QVERIFY(writeRandomFile(source + u"/sub dir/ünï cödé+~.txt"_s, 300'001));
        QVERIFY(writeRandomFile(source + u"/sub dir/deeper/c.txt"_s, 1));
        // Sizes run from 3 to 11,003 bytes, giving the queue a dozen small files in one folder.
        for (int i = 0; i < 12; ++i)
            QVERIFY(writeRandomFile(source + u"/sub dir/many/f%1.bin"_s.arg(i), 1000 * i + 3));
        // No file leads to this folder, so it survives the round trip only if folders are carried
        // over in their own right.
        QVERIFY(QDir().mkpath(source + u"/nothing inside"_s));
        const QMap<QString, QByteArray> expected = tree(source);
        // Folders have "/" as their value, which no hex digest can equal. Here 21 entries less 4
        // folders leave 17 files, the number of records expected in each direction.
        const qsizetype files = expected.size() - expected.values().count("/");

        const QUuid bookmark = QUuid::createUuid();
        const TransferPlan up = TransferPlanner::uploads({source}, m_root, bookmark);
        QCOMPARE(up.records.size(), files);
        // The records cover files only, so the planned folders, the empty one included, are
        // created here before the engine starts.
        for (const QString& folder : up.directories)
            m_fs->createDirectories(folder, {});
        const auto upLog = std::make_shared<ActivityLog>(1000);
        runAll(up.records, upLog, u"up.sqlite"_s);
        // A failed check inside runAll returns from runAll alone; without this test the function
        // would carry on with an incomplete upload.
        if (QTest::currentTestFailed())
            return;
        // One note per file, the empty one included: a copy verified in some other way would leave
        // the count short.
        QCOMPARE(md5Verified(*upLog), files);
        // Straight to the target name: nothing staged is left behind.
        for (const FileItem& item : m_fs->walk(m_root + u"/album"_s, {}))
            QVERIFY2(!item.name.endsWith(TransferEngine::partSuffix), qPrintable(item.path));
        // Asks the server again, outside the engine, about the name hardest to encode, and
        // compares with the digest taken from the local source.
        QCOMPARE(m_fs->serverChecksum(m_root + u"/album/sub dir/ünï cödé+~.txt"_s, {})->hex,
                 QString::fromLatin1(expected.value(u"sub dir/ünï cödé+~.txt"_s)));

        const QTemporaryDir back;
        // The download planner starts from a server item rather than a path, so the folder is
        // looked up first; the planner then lists its contents through m_fs.
        const FileItem folder = m_fs->stat(m_root + u"/album"_s, {});
        const QList<TransferRecord> down = TransferPlanner::downloads({folder}, *m_fs, back.path(), bookmark, {});
        QCOMPARE(down.size(), files);
        const auto downLog = std::make_shared<ActivityLog>(1000);
        runAll(down, downLog, u"down.sqlite"_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(md5Verified(*downLog), files);
        // Comparing whole maps catches missing, extra and altered files at once, and also requires
        // the empty folder to be back.
        QCOMPARE(tree(back.filePath(u"album"_s)), expected);
    }
};

QTEST_GUILESS_MAIN(S3EngineTests)
#include "S3EngineTests.moc"
