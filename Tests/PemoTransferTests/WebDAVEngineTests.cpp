// Folders and files through the whole engine against the Apache WebDAV test server: a folder
// tree up and down again, and a download paused midway that resumes with a range request in
// a new engine.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <thread>
#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "HTTP/WebDAVFileSystem.hpp"
#include "PemoError.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/TestFiles.hpp"
#include "Support/WebDAVServer.hpp"
#include "TransferEngine.hpp"
#include "TransferPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::engineOver;
using testing::pauseWhenHeld;
using testing::pendingRecord;
using testing::randomBytes;
using testing::recordIn;
using testing::sha256Of;
using testing::treeOf;
using testing::writeFile;

namespace {

// The cast comes before the shift, so the arithmetic is done in 64 bits: 40 << 20 is 41,943,040
// bytes. The pause test holds the download at a quarter of this, 10,485,760 bytes, which leaves
// three quarters for the second engine to fetch.
constexpr qint64 pausedFileSize = qint64(40) << 20;

// Notes the offsets downloads start at; uploads go on unnoted.
class DownloadRecorder : public testing::OffsetRecorder {
public:
    using OffsetRecorder::OffsetRecorder;

    // Naming ForwardingFileSystem passes over whatever OffsetRecorder does for an upload. The
    // offsets list therefore holds download starts alone, which the pause test relies on when it
    // counts exactly two.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, progress, stop);
    }
};

} // namespace

// The server, this run's folder on it and the local temporary folder are set up once and shared by
// the tests. Each test, and each data row, must therefore keep to names of its own for remote
// paths, local paths and database files.
class WebDAVEngineTests : public QObject {
    Q_OBJECT

    std::optional<testing::WebDAVServer> m_server;
    QString m_base; // this run's folder on the server
    // Holds the source trees, the downloads and the engines' databases; Qt removes it with the
    // test object.
    QTemporaryDir m_local;
    // Owner and group of the server's root folder, given to what the tests create directly on its
    // disk.
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    std::shared_ptr<WebDAVFileSystem> backend(bool useTLS)
    {
        return std::make_shared<WebDAVFileSystem>(m_server->host, m_server->port(useTLS), useTLS, m_server->user,
                                                  m_server->password, m_base, false, true);
    }

    // The server's files lie on a disk the test can reach, so a test can plant a file or check a
    // result without going through the WebDAV code under test.
    QString disk(const QString& serverPath) const { return m_server->localPath(serverPath); }

    // Runs the records to their end in an engine of three parallel jobs over one backend.
    void runAll(const QList<TransferRecord>& records, const std::shared_ptr<RemoteFileSystem>& fs,
                const QString& databaseName)
    {
        // The upload and the download pass different names, so the second engine starts from a
        // database without the records of the first.
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(databaseName));
        auto log = std::make_shared<ActivityLog>(1000);
        const auto engine = engineOver(database, 3, log, fs);
        engine->enqueue(records);
        // The states are read only after this wait; before it a record could still be pending or
        // running.
        engine->waitUntilIdle();
        for (const TransferRecord& record : records) {
            const auto done = recordIn(*engine, record.id);
            QVERIFY(done);
            // A failure names the local file and the stored error message, or the raw state when
            // the record carries no message.
            QVERIFY2(done->state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done->errorMessage.value_or(toRaw(done->state))));
        }
    }

private Q_SLOTS:
    // Without a server this returns early and leaves m_server empty, which init() then turns into
    // a skip of each test.
    void initTestCase()
    {
        m_server = testing::requireWebDAVServer();
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        const QFileInfo root(m_server->root);
        m_uid = root.ownerId();
        m_gid = root.groupId();
        // Id128 prints the UUID without braces or dashes, so the 12 characters are all hex digits
        // and keep the folders of different runs apart.
        m_base = u"/engine-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(disk(m_base)));
        // mkpath creates the folder as the user running the tests. It is handed to the owner of
        // the server's root; giving it to a different user needs the privilege to do so, and the
        // setup fails here without it.
        QCOMPARE(::chown(QFile::encodeName(disk(m_base)).constData(), m_uid, m_gid), 0);
    }

    // Qt Test calls this before each test function and each data row, so the skip needs to stand
    // in one place only.
    void init()
    {
        if (!m_server)
            QSKIP("no WebDAV server");
    }

    void cleanupTestCase()
    {
        // The check on m_base keeps the recursive delete from running when setup ended before this
        // run's folder had a name.
        if (m_server && !m_base.isEmpty())
            QDir(disk(m_base)).removeRecursively();
    }

    // The row name is also the tag in the local paths, the remote folder and the database names,
    // so it must be unique and usable as a path component.
    void folderRoundTrip_data()
    {
        QTest::addColumn<bool>("useTLS");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    // Uploads a tree, compares it on the server's disk, then plans a download from the server's
    // own listing and compares that with the same original. The disk check in between shows which
    // direction lost something.
    void folderRoundTrip()
    {
        QFETCH(bool, useTLS);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString source = m_local.filePath(tag + u"/up/tree"_s);
        for (const QString& folder : {u"sub/deeper"_s, u"empty folder"_s, u"Ordner mit Ümlaut"_s})
            QVERIFY(QDir().mkpath(source + u'/' + folder));
        // The sizes cover an empty file, a single byte and 6,291,457 bytes, one more than 6 MiB.
        // The names hold characters that have a meaning in a URL, such as %, # and ?, so a missing
        // or doubled escape leads to another path.
        const QList<std::pair<QString, qint64>> files = {
            {u"empty.txt"_s, 0},
            {u"one byte"_s, 1},
            {u"Grüße & 100% + ;#.txt"_s, 4099},
            {u".hidden"_s, 12},
            {u"large.bin"_s, (qint64(6) << 20) + 1},
            {u"sub/nested.bin"_s, 70001},
            {u"sub/deeper/last.txt"_s, 333},
            {u"Ordner mit Ümlaut/ä?.bin"_s, 1 << 20},
        };
        for (const auto& [name, size] : files)
            QVERIFY(writeFile(source + u'/' + name, randomBytes(size)));
        const QMap<QString, QByteArray> original = treeOf(source);
        // The tree has 8 files and 4 folders (sub, sub/deeper and the two others), so 12 entries.
        // This proves that treeOf lists folders too and that the empty one takes part in the later
        // comparisons.
        QCOMPARE(original.size(), files.size() + 4);

        const auto fs = backend(useTLS);
        const QUuid bookmark = QUuid::createUuid();
        const QString remote = m_base + u'/' + tag;
        const TransferPlan up = TransferPlanner::uploads({source}, remote, bookmark);
        QCOMPARE(up.records.size(), files.size());
        // Records exist for files only, so the target and the planned folders are made before the
        // jobs run. The empty folder would otherwise never reach the server.
        QVERIFY_THROWS_NO_EXCEPTION(fs->createDirectories(remote, {}));
        for (const QString& folder : up.directories)
            QVERIFY_THROWS_NO_EXCEPTION(fs->createDirectories(folder, {}));
        runAll(up.records, fs, tag + u"-up.sqlite"_s);
        // A failed QVERIFY inside runAll returns from runAll alone, so the test has to stop itself
        // here.
        if (QTest::currentTestFailed())
            return;
        // Byte for byte on the server's disk, with no partial file left behind.
        QCOMPARE(treeOf(disk(remote + u"/tree"_s)), original);

        const QString destination = m_local.filePath(tag + u"/down"_s);
        QVERIFY(QDir().mkpath(destination));
        FileItem folder;
        QVERIFY_THROWS_NO_EXCEPTION(folder = fs->stat(remote + u"/tree"_s, {}));
        QVERIFY(folder.isDirectory);
        TransferPlan down;
        QVERIFY_THROWS_NO_EXCEPTION(down = TransferPlanner::downloadPlan({folder}, *fs, destination, bookmark, {}));
        QCOMPARE(down.records.size(), files.size());
        // As on the way up, the folders come first, since no file record stands for the empty one.
        TransferPlanner::createLocalDirectories(down.directories);
        runAll(down.records, fs, tag + u"-down.sqlite"_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(treeOf(destination + u"/tree"_s), original);
        fs->disconnect();
    }

    // The first engine is paused while the recorder holds its download, then destroyed; a second
    // one over the same database has to finish the file from what was stored.
    void pausedDownloadResumesInANewEngine()
    {
        const QString remotePath = m_base + u"/paused.bin"_s;
        QVERIFY(writeFile(disk(remotePath), randomBytes(pausedFileSize)));
        QCOMPARE(::chown(QFile::encodeName(disk(remotePath)).constData(), m_uid, m_gid), 0);
        const QByteArray digest = sha256Of(disk(remotePath));
        const QString localPath = m_local.filePath(u"paused.bin"_s);

        const auto fs = backend(false);
        const auto recorder = std::make_shared<DownloadRecorder>(fs);
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(u"paused.sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const TransferRecord record = pendingRecord(TransferDirection::download, localPath, remotePath);
        // Taken before the first request, so the search at the end can start from this point of
        // the log.
        const qint64 logStart = m_server->accessLogSize();

        auto engine = engineOver(database, 1, log, recorder);
        // Must be set before the record is enqueued, or the download could run past the mark
        // unheld.
        recorder->holdFirstAt(pausedFileSize / 4);
        engine->enqueue({record});
        QVERIFY(pauseWhenHeld(*engine, record.id, *recorder));
        QCOMPARE(recordIn(*engine, record.id)->state, TransferState::paused);
        // The first engine is gone before the second opens, so its in-memory state cannot help the
        // resume; the database, the partial file and the recorder stay.
        engine.reset();

        engine = engineOver(database, 1, log, recorder);
        // The new engine has to load the stored records before resume() can refer to one by its
        // id.
        engine->restore();
        engine->resume(record.id);
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, record.id);
        QVERIFY2(done.state == TransferState::completed, qPrintable(done.errorMessage.value_or(toRaw(done.state))));
        QCOMPARE(done.transferredBytes, pausedFileSize);
        engine.reset();

        const QList<qint64> offsets = recorder->offsets();
        QCOMPARE(offsets.size(), 2);
        QCOMPARE(offsets.first(), 0);
        // The exact resume point is not fixed, as it depends on how much was written when the
        // pause took hold. It must only lie strictly inside the file: 0 would be a restart, the
        // full size would leave nothing to fetch.
        QVERIFY2(offsets.last() > 0 && offsets.last() < pausedFileSize, qPrintable(QString::number(offsets.last())));
        QCOMPARE(sha256Of(localPath), digest);
        QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        // The second half came as a partial answer to the range the engine resumed at.
        const QByteArray range = "bytes=" + QByteArray::number(offsets.last()) + "-";
        // Resuming at 10,485,760, for example, has to show up as "bytes=10485760-" with status
        // 206. A 200 would mean that the server ignored the range and sent the whole file.
        QVERIFY(m_server->waitForRequest(remotePath, logStart, [&](const testing::WebDAVServer::Request& request) {
            return request.method == "GET" && request.status == 206 && request.range == range;
        }));
        fs->disconnect();
    }
};

QTEST_GUILESS_MAIN(WebDAVEngineTests)
#include "WebDAVEngineTests.moc"
