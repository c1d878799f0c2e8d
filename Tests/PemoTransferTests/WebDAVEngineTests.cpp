// Folders and files through the whole engine against the Apache WebDAV test server: a folder
// tree up and down again, and a download paused midway that resumes with a range request in
// a new engine.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "../Support/WebDAVServer.hpp"
#include "ActivityLog.hpp"
#include "Database.hpp"
#include "HTTP/WebDAVFileSystem.hpp"
#include "PemoError.hpp"
#include "TransferEngine.hpp"
#include "TransferPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr qint64 pausedFileSize = qint64(40) << 20;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::global();
    generator->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator->generate());
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Every file and folder below root by its relative path: the file's SHA-256, "/" for a folder.
QMap<QString, QByteArray> treeOf(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        tree.insert(relative, it.fileInfo().isDir() ? QByteArray("/") : sha256Of(path));
    }
    return tree;
}

// The backend unchanged, except that the first download of the run is slowed so that the test
// can pause it midway; notes the offsets downloads start at.
class SlowFirstDownload : public RemoteFileSystem {
public:
    explicit SlowFirstDownload(std::shared_ptr<RemoteFileSystem> fs) : m_fs(std::move(fs)) {}

    QList<qint64> offsets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offsets;
    }

    bool isEncrypted() const override { return m_fs->isEncrypted(); }
    bool preservesModificationDates() const override { return m_fs->preservesModificationDates(); }
    bool uploadsAtomically() const override { return m_fs->uploadsAtomically(); }
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
    {
        return m_fs->serverChecksum(path, stop);
    }
    QString homeDirectory(std::stop_token stop) override { return m_fs->homeDirectory(stop); }
    QList<FileItem> list(const QString& path, std::stop_token stop) override { return m_fs->list(path, stop); }
    FileItem stat(const QString& path, std::stop_token stop) override { return m_fs->stat(path, stop); }
    void createDirectory(const QString& path, std::stop_token stop) override { m_fs->createDirectory(path, stop); }
    void removeFile(const QString& path, std::stop_token stop) override { m_fs->removeFile(path, stop); }
    void removeDirectory(const QString& path, std::stop_token stop) override { m_fs->removeDirectory(path, stop); }
    void rename(const QString& from, const QString& to, std::stop_token stop) override { m_fs->rename(from, to, stop); }
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override
    {
        m_fs->setPermissions(path, mode, stop);
    }
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override
    {
        m_fs->setModificationDate(path, date, stop);
    }
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        bool first = false;
        {
            const std::lock_guard lock(m_mutex);
            first = m_offsets.isEmpty();
            m_offsets.append(resumeFrom);
        }
        if (!first) {
            m_fs->download(remotePath, localPath, resumeFrom, progress, stop);
            return;
        }
        m_fs->download(remotePath, localPath, resumeFrom, [&](qint64 position) {
            if (progress)
                progress(position);
            if (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }, stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        m_fs->upload(localPath, remotePath, resumeFrom, progress, stop);
    }
    void disconnect() override { m_fs->disconnect(); }

private:
    const std::shared_ptr<RemoteFileSystem> m_fs;
    mutable std::mutex m_mutex;
    QList<qint64> m_offsets;
};

std::optional<TransferRecord> recordIn(TransferEngine& engine, const QUuid& id)
{
    for (const auto& snapshot : engine.snapshot())
        if (snapshot.id() == id)
            return snapshot.record;
    return std::nullopt;
}

} // namespace

class WebDAVEngineTests : public QObject {
    Q_OBJECT

    std::optional<testing::WebDAVServer> m_server;
    QString m_base; // this run's folder on the server
    QTemporaryDir m_local;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    std::shared_ptr<WebDAVFileSystem> backend(bool useTLS)
    {
        return std::make_shared<WebDAVFileSystem>(m_server->host, m_server->port(useTLS), useTLS, m_server->user,
                                                  m_server->password, m_base, false, true);
    }

    QString disk(const QString& serverPath) const { return m_server->localPath(serverPath); }

    // Runs the records to their end in an engine of three parallel jobs over one backend.
    void runAll(const QList<TransferRecord>& records, const std::shared_ptr<RemoteFileSystem>& fs,
                const QString& databaseName)
    {
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(databaseName));
        auto log = std::make_shared<ActivityLog>(1000);
        TransferEngine engine(
            database, 3, log, [fs](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return fs; },
            &TransferEngine::runTransfer);
        engine.enqueue(records);
        engine.waitUntilIdle();
        for (const TransferRecord& record : records) {
            const auto done = recordIn(engine, record.id);
            QVERIFY(done);
            QVERIFY2(done->state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done->errorMessage.value_or(toRaw(done->state))));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireWebDAVServer();
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        const QFileInfo root(m_server->root);
        m_uid = root.ownerId();
        m_gid = root.groupId();
        m_base = u"/engine-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(disk(m_base)));
        QCOMPARE(::chown(QFile::encodeName(disk(m_base)).constData(), m_uid, m_gid), 0);
    }

    void init()
    {
        if (!m_server)
            QSKIP("no WebDAV server");
    }

    void cleanupTestCase()
    {
        if (m_server && !m_base.isEmpty())
            QDir(disk(m_base)).removeRecursively();
    }

    void folderRoundTrip_data()
    {
        QTest::addColumn<bool>("useTLS");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void folderRoundTrip()
    {
        QFETCH(bool, useTLS);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString source = m_local.filePath(tag + u"/up/tree"_s);
        for (const QString& folder : {u"sub/deeper"_s, u"empty folder"_s, u"Ordner mit Ümlaut"_s})
            QVERIFY(QDir().mkpath(source + u'/' + folder));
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
        QCOMPARE(original.size(), files.size() + 4);

        const auto fs = backend(useTLS);
        const QUuid bookmark = QUuid::createUuid();
        const QString remote = m_base + u'/' + tag;
        const TransferPlan up = TransferPlanner::uploads({source}, remote, bookmark);
        QCOMPARE(up.records.size(), files.size());
        QVERIFY_THROWS_NO_EXCEPTION(fs->createDirectories(remote, {}));
        for (const QString& folder : up.directories)
            QVERIFY_THROWS_NO_EXCEPTION(fs->createDirectories(folder, {}));
        runAll(up.records, fs, tag + u"-up.sqlite"_s);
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
        TransferPlanner::createLocalDirectories(down.directories);
        runAll(down.records, fs, tag + u"-down.sqlite"_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(treeOf(destination + u"/tree"_s), original);
        fs->disconnect();
    }

    void pausedDownloadResumesInANewEngine()
    {
        const QString remotePath = m_base + u"/paused.bin"_s;
        QVERIFY(writeFile(disk(remotePath), randomBytes(pausedFileSize)));
        QCOMPARE(::chown(QFile::encodeName(disk(remotePath)).constData(), m_uid, m_gid), 0);
        const QByteArray digest = sha256Of(disk(remotePath));
        const QString localPath = m_local.filePath(u"paused.bin"_s);

        const auto fs = backend(false);
        const auto slowed = std::make_shared<SlowFirstDownload>(fs);
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(u"paused.sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const auto open = [&] {
            return std::make_unique<TransferEngine>(
                database, 1, log,
                [slowed](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return slowed; },
                &TransferEngine::runTransfer);
        };
        const TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::download, localPath,
                                    remotePath, 0, 0, TransferState::pending, TransferPriority::normal, std::nullopt,
                                    QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
        const qint64 logStart = m_server->accessLogSize();

        auto engine = open();
        engine->enqueue({record});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (recordIn(*engine, record.id)->transferredBytes < pausedFileSize / 4
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine->pause(record.id);
        engine->waitUntilIdle();
        QCOMPARE(recordIn(*engine, record.id)->state, TransferState::paused);
        engine.reset();

        engine = open();
        engine->restore();
        engine->resume(record.id);
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, record.id);
        QVERIFY2(done.state == TransferState::completed, qPrintable(done.errorMessage.value_or(toRaw(done.state))));
        QCOMPARE(done.transferredBytes, pausedFileSize);
        engine.reset();

        const QList<qint64> offsets = slowed->offsets();
        QCOMPARE(offsets.size(), 2);
        QCOMPARE(offsets.first(), 0);
        QVERIFY2(offsets.last() > 0 && offsets.last() < pausedFileSize, qPrintable(QString::number(offsets.last())));
        QCOMPARE(sha256Of(localPath), digest);
        QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        // The second half came as a partial answer to the range the engine resumed at.
        const QByteArray range = "bytes=" + QByteArray::number(offsets.last()) + "-";
        QVERIFY(m_server->waitForRequest(remotePath, logStart, [&](const testing::WebDAVServer::Request& request) {
            return request.method == "GET" && request.status == 206 && request.range == range;
        }));
        fs->disconnect();
    }
};

QTEST_GUILESS_MAIN(WebDAVEngineTests)
#include "WebDAVEngineTests.moc"
