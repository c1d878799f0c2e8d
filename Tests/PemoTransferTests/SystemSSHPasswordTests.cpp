// Copies through the whole engine over the system ssh signed in with a password only (no key,
// no agent), on both SSH test servers. Whether the server runs commands is asked over a
// connection of its own, which signs in as the transfers' did, through the connection's
// questions, but marked as asked with nobody to show them to. Where the stored password
// answers them, OpenSSH's copies are verified by its SHA-256 and mod_sftp's (it runs no
// commands) by their size; where nothing may answer, that connection's copies are verified by
// their size and nothing is learned of the server. The connection that carries the copies
// stays up throughout, and the person is never asked anything after it has opened.
//
// A process of its own: what a process learns of a server holds for its later connections,
// so each server's first connection here has to be this test's.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/EngineRuns.hpp"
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

namespace {

// The password's questions as the application answers them: the person types it when asked,
// and a question with nobody to show it to gets the stored password, if there is one.
class PasswordAnswers {
public:
    PasswordAnswers(QString password, bool stored) : m_password(std::move(password)), m_stored(stored) {}

    SSHPromptHandler handler()
    {
        return [this](const SSHPromptRequest& request, std::stop_token) -> std::optional<QString> {
            const std::lock_guard lock(m_mutex);
            if (request.kind != SSHPromptRequest::Kind::secret)
                return std::nullopt;
            if (request.unattended) {
                ++m_unattended;
                return m_stored ? std::optional(m_password) : std::nullopt;
            }
            if (m_open)
                ++m_personAskedWhileOpen;
            return m_password;
        };
    }

    // From here on a question for the person would interrupt the transfers.
    void opened()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
    }
    int unattended() const
    {
        const std::lock_guard lock(m_mutex);
        return m_unattended;
    }
    int personAskedWhileOpen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_personAskedWhileOpen;
    }

private:
    const QString m_password;
    const bool m_stored;
    mutable std::mutex m_mutex;
    bool m_open = false;
    int m_unattended = 0;
    int m_personAskedWhileOpen = 0;
};

// Answers the person's questions with the password and holds every unattended one until it is
// told to stop (or the test gives up on that and releases it).
class HeldAnswers {
public:
    explicit HeldAnswers(QString password) : m_password(std::move(password)) {}

    SSHPromptHandler handler()
    {
        return [this](const SSHPromptRequest& request, std::stop_token stop) -> std::optional<QString> {
            if (!request.unattended)
                return request.kind == SSHPromptRequest::Kind::secret ? std::optional(m_password) : std::nullopt;
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, stop, [&] { return m_released; });
            return std::nullopt;
        };
    }

    bool held()
    {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const QString m_password;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_held = false;
    bool m_released = false;
};

} // namespace

class SystemSSHPasswordTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_local;
    QStringList m_remoteFolders;

    // A known-hosts file naming the server and a fresh folder of the server's user on it.
    bool prepare(const testing::SshServer& server, QString& knownHosts, QString& remote)
    {
        const QByteArray hostKey = readFile(server.hostKeyEd25519).trimmed();
        knownHosts = m_local.filePath(u"known_hosts-"_s + server.name);
        if (!testing::writeFile(knownHosts, "[" + server.host.toUtf8() + "]:" + QByteArray::number(server.port) + " "
                                                + hostKey.left(hostKey.lastIndexOf(' ')) + "\n"))
            return false;
        remote = server.home + u"/password-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        m_remoteFolders.append(remote);
        const QFileInfo home(server.home);
        return QDir().mkpath(remote) && ::chown(QFile::encodeName(remote).constData(), home.ownerId(), home.groupId()) == 0;
    }

    // Uploads one file and downloads another through a new engine over fs; both must end
    // completed with the note `verified` in their log lines.
    void copyBothWays(const std::shared_ptr<RemoteFileSystem>& fs, const testing::SshServer& server,
                      const QString& remote, const QString& tag, const QString& verified)
    {
        const qint64 size = (qint64(1) << 20) + 7;
        const QString upSource = m_local.filePath(tag + u"-up.bin"_s);
        const QString downSource = remote + u'/' + tag + u"-down.bin"_s;
        QVERIFY(writeRandomFile(upSource, size));
        QVERIFY(writeRandomFile(downSource, size));
        const QFileInfo home(server.home);
        QCOMPARE(::chown(QFile::encodeName(downSource).constData(), home.ownerId(), home.groupId()), 0);
        const TransferRecord up = pendingRecord(TransferDirection::upload, upSource, remote + u'/' + tag + u"-up.bin"_s);
        const TransferRecord down = pendingRecord(TransferDirection::download, m_local.filePath(tag + u"-down.bin"_s),
                                                  downSource);

        auto log = std::make_shared<ActivityLog>(100);
        auto engine = engineOver(std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s)), 1, log, fs);
        engine->enqueue({up, down});
        engine->waitUntilIdle();
        for (const TransferRecord& record : {up, down}) {
            const TransferRecord done = *recordIn(*engine, record.id);
            QVERIFY2(done.state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done.errorMessage.value_or(QString())));
            QCOMPARE(sha256Of(record.localPath), sha256Of(record.remotePath));
        }
        QCOMPARE(log->entries().size(), qsizetype(2));
        for (const LogEntry& entry : log->entries())
            QVERIFY2(entry.message.endsWith(u", "_s + verified + u')'), qPrintable(entry.message));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keys of the developer's agent have no business with the test servers.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY(m_local.isValid());
    }

    void cleanupTestCase()
    {
        for (const QString& folder : m_remoteFolders)
            QDir(folder).removeRecursively();
    }

    // First: it needs a server this process has learned nothing of. A question of the probe
    // still waiting for its answer does not hold up closing the connection, and the probe
    // then teaches nothing of the server (the next test sees it asked again).
    void closingEndsAProbeWaitingForAnAnswer()
    {
        const auto server = testing::requireSshServer(u"sshd"_s);
        if (!server)
            return;
        QString knownHosts;
        QString remote;
        QVERIFY(prepare(*server, knownHosts, remote));
        const QString file = remote + u"/held.bin"_s;
        QVERIFY(writeRandomFile(file, 1000));

        HeldAnswers answers(server->password);
        std::shared_ptr<SystemSSHFileSystem> fs;
        QVERIFY_THROWS_NO_EXCEPTION(fs = SystemSSHFileSystem::connect(server->host, server->port, server->user,
                                                                      std::nullopt, knownHosts, true,
                                                                      answers.handler(), {}));
        std::optional<FileChecksum> checksum;
        std::atomic<bool> closed = false;
        std::jthread asking;
        std::jthread closing;
        // Also after a failed check, the question is let go before the threads are joined.
        struct Release {
            HeldAnswers& answers;
            ~Release() { answers.release(); }
        } release{answers};
        asking = std::jthread([&] { checksum = fs->serverChecksum(file, {}); });
        QTRY_VERIFY_WITH_TIMEOUT(answers.held(), 60000);
        closing = std::jthread([&] {
            fs->disconnect();
            closed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(closed, 60000);
        asking.join();
        QVERIFY(!checksum);
        QVERIFY(!fs->isConnected());
    }

    void copiesAreVerifiedAsTheServerAllows_data()
    {
        QTest::addColumn<QString>("serverName");
        for (const QString& server : testing::sshServerNames())
            QTest::newRow(server.toUtf8().constData()) << server;
    }
    void copiesAreVerifiedAsTheServerAllows()
    {
        QFETCH(QString, serverName);
        const auto server = testing::requireSshServer(serverName);
        if (!server)
            return;
        QString knownHosts;
        QString remote;
        QVERIFY(prepare(*server, knownHosts, remote));
        const QString bySize = L(u"Größe geprüft"_s, u"size verified"_s);
        const QString bySHA256 = L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s);

        struct Step {
            QString tag;
            bool stored;          // whether a stored password answers questions with nobody to see them
            bool asksTheServer;   // whether the server is still to be asked about its commands
            QString verified;
        };
        const std::vector<Step> steps = {
            // Nobody may answer the side connection's question: nothing is learned of the
            // server, and this connection's copies are verified by their size.
            {u"typed"_s, false, true, bySize},
            {u"stored"_s, true, true, server->runsCommands() ? bySHA256 : bySize},
            // What the stored password's connection learned holds for the process.
            {u"known"_s, true, false, server->runsCommands() ? bySHA256 : bySize},
        };
        for (const Step& step : steps) {
            PasswordAnswers answers(server->password, step.stored);
            std::shared_ptr<SystemSSHFileSystem> fs;
            QVERIFY_THROWS_NO_EXCEPTION(fs = SystemSSHFileSystem::connect(server->host, server->port, server->user,
                                                                          std::nullopt, knownHosts, true,
                                                                          answers.handler(), {}));
            answers.opened();
            copyBothWays(fs, *server, remote, serverName + u'-' + step.tag, step.verified);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(fs->isConnected(), qPrintable(step.tag));
            QCOMPARE(answers.personAskedWhileOpen(), 0);
            if (step.asksTheServer)
                QVERIFY2(answers.unattended() > 0, qPrintable(step.tag));
            else
                QCOMPARE(answers.unattended(), 0);
            fs->disconnect();
        }
    }
};

QTEST_GUILESS_MAIN(SystemSSHPasswordTests)
#include "SystemSSHPasswordTests.moc"
