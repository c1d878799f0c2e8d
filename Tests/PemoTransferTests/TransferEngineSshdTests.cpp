// Downloads and uploads through the whole engine against the test sshd, over both SSH
// backends: a transfer paused midway survives the engine object and resumes in a new one.

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <unistd.h>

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

namespace {

constexpr qint64 fileSize = qint64(50) << 20;

// Passes everything on to a real backend and notes the offsets transfers start at.
class OffsetRecorder : public RemoteFileSystem {
public:
    explicit OffsetRecorder(std::shared_ptr<RemoteFileSystem> fs) : m_fs(std::move(fs)) {}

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
        note(resumeFrom);
        m_fs->download(remotePath, localPath, resumeFrom, progress, stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        note(resumeFrom);
        m_fs->upload(localPath, remotePath, resumeFrom, progress, stop);
    }
    void disconnect() override { m_fs->disconnect(); }

private:
    void note(qint64 offset)
    {
        const std::lock_guard lock(m_mutex);
        m_offsets.append(offset);
    }

    const std::shared_ptr<RemoteFileSystem> m_fs;
    mutable std::mutex m_mutex;
    QList<qint64> m_offsets;
};

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

bool writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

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
        const QString hostKey = QString::fromUtf8(readAll(m_server->hostKeyEd25519)).trimmed();
        const auto presented = HostKeyPolicy::fingerprint(hostKey);
        auto store = std::make_shared<PemoDatabase>();
        store->trust(KnownHost{m_server->host, m_server->port, presented->keyType, presented->fingerprint,
                               QDateTime::currentDateTimeUtc()});
        return SFTPFileSystem::connect(m_server->host, m_server->port,
                                       SFTPCredentials{m_server->user, std::nullopt, m_server->keyEd25519},
                                       HostKeyPolicy{store, [](const HostKeyChallenge&) { return false; }}, {});
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireSshServer();
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        const QByteArray hostKey = readAll(m_server->hostKeyEd25519).trimmed();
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
        const auto open = [&] {
            return std::make_unique<TransferEngine>(
                database, 1, log,
                [recorder](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return recorder; },
                &TransferEngine::runTransfer);
        };
        const TransferRecord record{QUuid::createUuid(), QUuid::createUuid(),
                                    download ? TransferDirection::download : TransferDirection::upload, localPath,
                                    remotePath, 0, 0, TransferState::pending, TransferPriority::normal, std::nullopt,
                                    QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
        const auto transferred = [](TransferEngine& engine, const QUuid& id) -> std::optional<TransferRecord> {
            for (const auto& snapshot : engine.snapshot())
                if (snapshot.id() == id)
                    return snapshot.record;
            return std::nullopt;
        };

        auto engine = open();
        engine->enqueue({record});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (transferred(*engine, record.id)->transferredBytes < fileSize / 3
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        engine->pause(record.id);
        engine->waitUntilIdle();
        QCOMPARE(transferred(*engine, record.id)->state, TransferState::paused);
        engine.reset();

        engine = open();
        engine->restore();
        engine->resume(record.id);
        engine->waitUntilIdle();
        const TransferRecord done = *transferred(*engine, record.id);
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
};

QTEST_GUILESS_MAIN(TransferEngineSshdTests)
#include "TransferEngineSshdTests.moc"
