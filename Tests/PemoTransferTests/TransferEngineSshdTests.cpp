// Downloads and uploads through the whole engine against the test sshd, over both SSH
// backends: a transfer paused midway survives the engine object and resumes in a new one, and
// many small files at once each pass their own checksum.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "../Support/EngineRuns.hpp"
#include "../Support/ForwardingFileSystem.hpp"
#include "../Support/TestFiles.hpp"
#include "../Support/TestServers.hpp"
#include "ActivityLog.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::engineOver;
using testing::OffsetRecorder;
using testing::pauseWhenHeld;
using testing::pendingRecord;
using testing::recordIn;
using testing::readFile;
using testing::sha256Of;
using testing::writeRandomFile;

namespace {

constexpr qint64 fileSize = qint64(50) << 20;

} // namespace

class TransferEngineSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    QTemporaryDir m_local;
    QString m_remote;
    QString m_knownHosts;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    std::shared_ptr<RemoteFileSystem> connect(bool systemSSH)
    {
        if (systemSSH)
            return SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user, m_server->keyEd25519,
                                                m_knownHosts, true, {}, {});
        const QString hostKey = QString::fromUtf8(readFile(m_server->hostKeyEd25519)).trimmed();
        const auto presented = HostKeyPolicy::fingerprint(hostKey);
        auto store = std::make_shared<PemoDatabase>();
        store->trust(KnownHost{m_server->host, m_server->port, presented->keyType, presented->fingerprint,
                               QDateTime::currentDateTimeUtc()});
        return SFTPFileSystem::connect(m_server->host, m_server->port,
                                       SFTPCredentials{m_server->user, std::nullopt, m_server->keyEd25519},
                                       HostKeyPolicy{store, [](const HostKeyChallenge&, std::stop_token) { return false; }}, {});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireSshServer();
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        const QByteArray hostKey = readFile(m_server->hostKeyEd25519).trimmed();
        m_knownHosts = m_local.filePath(u"known_hosts"_s);
        QFile known(m_knownHosts);
        QVERIFY(known.open(QIODevice::WriteOnly));
        known.write("[" + m_server->host.toUtf8() + "]:" + QByteArray::number(m_server->port) + " "
                    + hostKey.left(hostKey.lastIndexOf(' ')) + "\n");
        known.close();
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        m_remote = m_server->home + u"/engine-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
    }

    void cleanupTestCase()
    {
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    void pausedTransferResumesInANewEngine_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("download");
        QTest::newRow("sftp download") << false << true;
        QTest::newRow("sftp upload") << false << false;
        QTest::newRow("system ssh download") << true << true;
        QTest::newRow("system ssh upload") << true << false;
    }
    void pausedTransferResumesInANewEngine()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(bool, download);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString localPath = m_local.filePath(tag + u".bin"_s);
        const QString remotePath = m_remote + u'/' + tag + u".bin"_s;
        const QString source = download ? remotePath : localPath;
        QVERIFY(writeRandomFile(source, fileSize));
        if (download)
            QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
        const QByteArray digest = sha256Of(source);

        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        const auto recorder = std::make_shared<OffsetRecorder>(backend);
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const TransferRecord record = pendingRecord(
            download ? TransferDirection::download : TransferDirection::upload, localPath, remotePath);

        auto engine = engineOver(database, 1, log, recorder);
        recorder->holdFirstAt(fileSize / 3);
        engine->enqueue({record});
        QVERIFY(pauseWhenHeld(*engine, record.id, *recorder));
        QCOMPARE(recordIn(*engine, record.id)->state, TransferState::paused);
        engine.reset();

        engine = engineOver(database, 1, log, recorder);
        engine->restore();
        engine->resume(record.id);
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, record.id);
        QCOMPARE(done.state, TransferState::completed);
        QCOMPARE(done.transferredBytes, fileSize);
        engine.reset();

        const QList<qint64> offsets = recorder->offsets();
        QCOMPARE(offsets.size(), 2);
        QCOMPARE(offsets.first(), 0);
        QVERIFY2(offsets.last() > 0 && offsets.last() < fileSize, qPrintable(QString::number(offsets.last())));
        QCOMPARE(sha256Of(download ? localPath : remotePath), digest);
        QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        QVERIFY(!QFile::exists(remotePartPath(record)));
        // The server's own checksum, not a second download.
        const QString note = L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s);
        QVERIFY(log->entries().last().message.endsWith(u", "_s + note + u')'));
        QFile::remove(localPath);
        QFile::remove(remotePath);
        backend->disconnect();
    }

    // Many small files at once over each backend, each checked against the server's own
    // checksum of that very file; sizes about the length of the read pieces and none at all.
    void smallDownloadsEachMatchTheirServerChecksum_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::newRow("sftp") << false;
        QTest::newRow("system ssh") << true;
    }
    void smallDownloadsEachMatchTheirServerChecksum()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QUuid bookmark = QUuid::createUuid();
        QList<TransferRecord> records;
        for (const qint64 size : {0, 1, 4095, 31999, 32000, 32001, 32767, 32768, 32769, 65536, 100000}) {
            for (int copy = 0; copy < 2; ++copy) {
                const QString name = tag + u"-small-"_s + QString::number(size) + u'-' + QString::number(copy);
                const QString remotePath = m_remote + u'/' + name;
                QVERIFY(writeRandomFile(remotePath, size));
                QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
                TransferRecord record =
                    pendingRecord(TransferDirection::download, m_local.filePath(name), remotePath);
                record.bookmarkID = bookmark;
                records.push_back(record);
            }
        }
        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        auto log = std::make_shared<ActivityLog>(100);
        auto engine = engineOver(std::make_shared<PemoDatabase>(m_local.filePath(tag + u"-small.sqlite"_s)), 8, log,
                                 backend);
        engine->enqueue(records);
        engine->waitUntilIdle();
        const QString note = L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s);
        const QList<LogEntry> entries = log->entries();
        for (const TransferRecord& record : records) {
            const TransferRecord done = *recordIn(*engine, record.id);
            QVERIFY2(done.state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done.errorMessage.value_or(QString())));
            QCOMPARE(readFile(record.localPath), readFile(record.remotePath));
            const auto logged = std::find_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                return entry.message.contains(record.localPath + u" ("_s);
            });
            QVERIFY(logged != entries.end());
            QVERIFY2(logged->message.endsWith(u", "_s + note + u')'), qPrintable(logged->message));
            QFile::remove(record.localPath);
            QFile::remove(record.remotePath);
        }
        engine.reset();
        backend->disconnect();
    }
};

QTEST_GUILESS_MAIN(TransferEngineSshdTests)
#include "TransferEngineSshdTests.moc"
