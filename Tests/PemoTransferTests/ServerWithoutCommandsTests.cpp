// Copies through the whole engine against ProFTPD's mod_sftp, an SFTP server that runs no
// commands: it refuses the checksum shell's "exec" and closes the whole SSH connection when it
// does. Over both SSH backends the copies complete, verified by their size, the connection
// that carries them stays up, and a second connection in the same process asks no more.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::engineOver;
using testing::pendingRecord;
using testing::recordIn;
using testing::readFile;
using testing::sha256Of;
using testing::writeRandomFile;

class ServerWithoutCommandsTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    QTemporaryDir m_local;
    QString m_remote;
    QString m_knownHosts;

    std::shared_ptr<RemoteFileSystem> connect(bool systemSSH)
    {
        return testing::connectWithKey(*m_server, systemSSH, m_knownHosts);
    }

    // Commands asked of the server since offset of its log. No other test runs beside this one
    // (RUN_SERIAL) and it runs in one language only, so all of them are its own.
    int commandsAskedSince(qint64 offset) const
    {
        return int(m_server->logSince(offset).count("'exec' channel request"));
    }

    // Uploads one file and downloads another through a new engine over fs; both must end
    // completed, verified by size.
    void copyBothWays(const std::shared_ptr<RemoteFileSystem>& fs, const QString& tag)
    {
        const qint64 size = (qint64(1) << 20) + 7;
        const QString upSource = m_local.filePath(tag + u"-up.bin"_s);
        const QString downSource = m_remote + u'/' + tag + u"-down.bin"_s;
        QVERIFY(writeRandomFile(upSource, size));
        QVERIFY(writeRandomFile(downSource, size));
        const QFileInfo home(m_server->home);
        QCOMPARE(::chown(QFile::encodeName(downSource).constData(), home.ownerId(), home.groupId()), 0);
        const TransferRecord up = pendingRecord(TransferDirection::upload, upSource, m_remote + u'/' + tag + u"-up.bin"_s);
        const TransferRecord down = pendingRecord(TransferDirection::download, m_local.filePath(tag + u"-down.bin"_s),
                                                  downSource);

        auto log = std::make_shared<ActivityLog>(100);
        auto engine = engineOver(std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s)), 1, log, fs);
        engine->enqueue({up, down});
        engine->waitUntilIdle();
        const QString note = L(u"Größe geprüft"_s, u"size verified"_s);
        QVERIFY(!log->entries().isEmpty());
        for (const TransferRecord& record : {up, down}) {
            const TransferRecord done = *recordIn(*engine, record.id);
            QVERIFY2(done.state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done.errorMessage.value_or(QString())));
            QCOMPARE(sha256Of(record.localPath), sha256Of(record.remotePath));
        }
        for (const LogEntry& entry : log->entries())
            QVERIFY2(entry.message.endsWith(u", "_s + note + u')'), qPrintable(entry.message));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keys of the developer's agent have no business with the test server.
        qunsetenv("SSH_AUTH_SOCK");
        m_server = testing::requireSshServer(u"proftpd-sftp"_s);
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        const QByteArray hostKey = readFile(m_server->hostKeyEd25519).trimmed();
        m_knownHosts = m_local.filePath(u"known_hosts"_s);
        QVERIFY(testing::writeFile(m_knownHosts, "[" + m_server->host.toUtf8() + "]:"
                                                     + QByteArray::number(m_server->port) + " "
                                                     + hostKey.left(hostKey.lastIndexOf(' ')) + "\n"));
        const QFileInfo home(m_server->home);
        m_remote = m_server->home + u"/no-commands-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), home.ownerId(), home.groupId()), 0);
    }

    void cleanupTestCase()
    {
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    void copiesAreVerifiedBySize_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::newRow("sftp") << false;
        QTest::newRow("system ssh") << true;
    }
    void copiesAreVerifiedBySize()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        std::shared_ptr<RemoteFileSystem> fs;
        QVERIFY_THROWS_NO_EXCEPTION(fs = connect(systemSSH));
        copyBothWays(fs, tag + u"-first"_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fs->isConnected());
        fs->disconnect();

        // Known for the rest of the process: a new connection asks the server nothing more.
        const qint64 logOffset = m_server->logSize();
        QVERIFY_THROWS_NO_EXCEPTION(fs = connect(systemSSH));
        copyBothWays(fs, tag + u"-second"_s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fs->isConnected());
        QCOMPARE(commandsAskedSince(logOffset), 0);
        fs->disconnect();
    }
};

QTEST_GUILESS_MAIN(ServerWithoutCommandsTests)
#include "ServerWithoutCommandsTests.moc"
