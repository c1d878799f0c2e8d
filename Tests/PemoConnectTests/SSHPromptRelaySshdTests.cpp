#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <mutex>
#include <optional>
#include <vector>

#include "SSH/AskpassServer.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using Kind = SSHPromptRequest::Kind;

namespace {

// What the test's "user" answers to each kind of question.
enum class Reply { accept, refuse, rightPassword, wrongPassword };

} // namespace

Q_DECLARE_METATYPE(Reply)

class SSHPromptRelaySshdTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The real /usr/bin/ssh asks through the relay: first whether to trust the unknown host
    // key, then for the password; the answers decide whether it signs in.
    void sshAsksThroughTheRelay_data()
    {
        QTest::addColumn<Reply>("hostKeyReply");
        QTest::addColumn<Reply>("passwordReply");
        QTest::addColumn<bool>("signsIn");
        QTest::addColumn<bool>("passwordAsked");
        QTest::addColumn<QByteArray>("logPhrase");
        QTest::addColumn<QByteArray>("absentLogPhrase");

        QTest::newRow("trust the key, right password")
            << Reply::accept << Reply::rightPassword << true << true << QByteArray("Accepted password for pemotest")
            << QByteArray("Failed password");
        QTest::newRow("host key refused: no sign-in is attempted")
            << Reply::refuse << Reply::rightPassword << false << false << QByteArray() << QByteArray("password for");
        QTest::newRow("password question cancelled")
            << Reply::accept << Reply::refuse << false << true << QByteArray()
            << QByteArray("Accepted password");
        QTest::newRow("wrong password")
            << Reply::accept << Reply::wrongPassword << false << true << QByteArray("Failed password for pemotest")
            << QByteArray("Accepted password");
    }
    void sshAsksThroughTheRelay()
    {
        QFETCH(Reply, hostKeyReply);
        QFETCH(Reply, passwordReply);
        QFETCH(bool, signsIn);
        QFETCH(bool, passwordAsked);
        QFETCH(QByteArray, logPhrase);
        QFETCH(QByteArray, absentLogPhrase);

        auto server = testing::requireSshServer();
        if (!server)
            return;

        std::mutex mutex;
        std::vector<SSHPromptRequest> seen;
        AskpassServer relay([&](const SSHPromptRequest& request, std::stop_token) -> std::optional<QString> {
            {
                const std::lock_guard lock(mutex);
                seen.push_back(request);
            }
            const Reply reply = request.kind == Kind::confirm ? hostKeyReply : passwordReply;
            switch (reply) {
            case Reply::accept:
                return u"yes"_s;
            case Reply::rightPassword:
                return server->password;
            case Reply::wrongPassword:
                return server->password + u"-wrong"_s;
            case Reply::refuse:
                break;
            }
            return std::nullopt;
        });

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString knownHosts = home.filePath(u"known_hosts"_s);
        const qint64 logStart = server->logSize();
        // A source address of its own picks this test's lines out of the shared log.
        auto* random = QRandomGenerator::global();
        const QString source = u"127.%1.%2.%3"_s.arg(random->bounded(2, 255))
                                   .arg(random->bounded(0, 256))
                                   .arg(random->bounded(2, 255));

        QProcess ssh;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.insert(u"SSH_ASKPASS"_s, relay.helperPath());
        environment.insert(u"SSH_ASKPASS_REQUIRE"_s, u"force"_s);
        environment.insert(u"PEMO_ASKPASS_SOCKET"_s, relay.socketPath());
        ssh.setProcessEnvironment(environment);
        ssh.start(u"/usr/bin/ssh"_s,
                  {u"-F"_s, u"/dev/null"_s, u"-p"_s, QString::number(server->port), u"-l"_s, server->user,
                   u"-o"_s, u"UserKnownHostsFile="_s + knownHosts, u"-o"_s, u"GlobalKnownHostsFile=/dev/null"_s,
                   u"-o"_s, u"StrictHostKeyChecking=ask"_s, u"-o"_s, u"HostKeyAlgorithms=ssh-ed25519"_s,
                   u"-o"_s, u"PreferredAuthentications=password"_s, u"-o"_s, u"PubkeyAuthentication=no"_s,
                   u"-o"_s, u"NumberOfPasswordPrompts=1"_s, u"-o"_s, u"ConnectTimeout=20"_s,
                   u"-o"_s, u"BindAddress="_s + source,
                   u"--"_s, server->host, u"true"_s});
        ssh.closeWriteChannel();
        QVERIFY(ssh.waitForFinished(60000));
        const QByteArray errors = ssh.readAllStandardError();
        QCOMPARE(ssh.exitStatus(), QProcess::NormalExit);
        QVERIFY2((ssh.exitCode() == 0) == signsIn, errors.constData());

        std::vector<SSHPromptRequest> questions;
        {
            const std::lock_guard lock(mutex);
            questions = seen;
        }
        QCOMPARE(questions.size(), passwordAsked ? size_t(2) : size_t(1));

        // The host-key question names the server's key by its fingerprint.
        QProcess keygen;
        keygen.start(u"/usr/bin/ssh-keygen"_s, {u"-l"_s, u"-f"_s, server->hostKeyEd25519});
        QVERIFY(keygen.waitForFinished(30000));
        const QString fingerprint = QString::fromUtf8(keygen.readAllStandardOutput()).section(u' ', 1, 1);
        QVERIFY(fingerprint.startsWith(u"SHA256:"_s));
        QCOMPARE(questions[0].kind, Kind::confirm);
        QVERIFY2(questions[0].text.contains(u"(yes/no"_s), qPrintable(questions[0].text));
        QVERIFY2(questions[0].text.contains(fingerprint), qPrintable(questions[0].text));

        if (passwordAsked) {
            QCOMPARE(questions[1].kind, Kind::secret);
            QVERIFY2(questions[1].text.contains(u"password"_s, Qt::CaseInsensitive), qPrintable(questions[1].text));
            QVERIFY(!questions[1].text.contains(server->password));
        }

        // ssh stores the key only when it was trusted.
        QFile hosts(knownHosts);
        const QByteArray stored = hosts.open(QIODevice::ReadOnly) ? hosts.readAll() : QByteArray();
        const QByteArray hostEntry = "[" + server->host.toUtf8() + "]:" + QByteArray::number(server->port);
        QCOMPARE(stored.contains(hostEntry), hostKeyReply == Reply::accept);

        QByteArray log;
        for (const QByteArray& line : server->logSince(logStart).split('\n')) {
            if (line.contains(" " + source.toUtf8() + " port "))
                log += line + '\n';
        }
        QVERIFY2(log.contains("Connection from " + source.toUtf8()), log.constData());
        if (!logPhrase.isEmpty())
            QVERIFY2(log.contains(logPhrase), log.constData());
        QVERIFY2(!log.contains(absentLogPhrase), log.constData());
    }
};

QTEST_GUILESS_MAIN(SSHPromptRelaySshdTests)
#include "SSHPromptRelaySshdTests.moc"
