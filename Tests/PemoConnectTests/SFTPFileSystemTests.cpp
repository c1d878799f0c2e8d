/*
 * Runs SFTPFileSystem against real OpenSSH servers and checks the outcome through the connection
 * and directly on disk, as the server's files lie on the same machine. initTestCase trusts the
 * fixture server's key, makes a folder for this run and opens one connection, which the metadata,
 * transfer and checksum tests share. Tests that sign in, break or freeze something open
 * connections of their own, and the host-key tests start a private server whose log shows how far
 * each attempt got. Files made on disk are handed to the server's user with chown, so the test
 * process needs the right to do that.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "FakeTCPPeer.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SSHKeepAlive.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/ProgressLog.hpp"
#include "Support/RecordingKnownHostsStore.hpp"
#include "Support/ServerChecksumChecks.hpp"
#include "Support/SshdServingProcesses.hpp"
#include "Support/TCPRelay.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using testing::errorOf;
using testing::ProgressLog;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;
using namespace Qt::Literals::StringLiterals;
using testing::FakeTCPPeer;
using testing::RecordingKnownHostsStore;
using testing::SshServer;
using Clock = std::chrono::steady_clock;

// The sign-in tables carry errors and optional strings as columns, and QTest keeps its cells as
// meta-types.
Q_DECLARE_METATYPE(pemo::PemoError)
Q_DECLARE_METATYPE(std::optional<pemo::PemoError>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// Records every question and answers as told.
struct Prompter {
    // Refuses until a test says otherwise. Atomic, so a test may change it while a prompt runs on
    // another thread.
    std::atomic<bool> answer = false;
    std::mutex lock;
    // Filled under lock. The tests read its entries without the lock, but only after connect has
    // returned or thrown.
    std::vector<HostKeyChallenge> asked;

    HostKeyPolicy::Prompt function()
    {
        // Captures this, so the Prompter must outlive every policy that holds the function. It
        // reads the answer at each call, so a policy made earlier follows a later change. The stop
        // token can be ignored because the answer comes at once.
        return [this](const HostKeyChallenge& challenge, std::stop_token) {
            const std::lock_guard guard(lock);
            asked.push_back(challenge);
            return answer.load();
        };
    }
    size_t count()
    {
        // Takes the same lock as the prompt, so a count never meets a half-finished push_back.
        const std::lock_guard guard(lock);
        return asked.size();
    }
};

// The progress values of a download from offset of a file of size bytes: one per batch of
// 256000 bytes, the last batch the first that comes back short (possibly empty).
QList<qint64> downloadProgress(qint64 offset, qint64 size)
{
    // From 0, a size of 600001 gives 256000, 512000, 600001. A size of 256000 gives 256000 twice:
    // the first batch is full, so another is read, and it comes back empty.
    QList<qint64> values;
    qint64 position = offset;
    qint64 batch = 0;
    // The test stands at the end of the loop so that there is at least one value, even when offset
    // equals size.
    do {
        batch = std::min<qint64>(SFTPFileSystem::blockLength, size - position);
        position += batch;
        values.append(position);
    } while (batch == SFTPFileSystem::blockLength);
    return values;
}

// One per block of 256000 bytes read from the local file; none for nothing to send.
QList<qint64> uploadProgress(qint64 offset, qint64 size)
{
    QList<qint64> values;
    // Differs from the download at the edges: 256000 bytes from 0 give one value and not two, and
    // an offset equal to size gives an empty list.
    for (qint64 position = offset; position < size;) {
        position += std::min<qint64>(SFTPFileSystem::blockLength, size - position);
        values.append(position);
    }
    return values;
}

// The lines the server logged after offset about connections that began after offset:
// lines of earlier connections still being closed are left out.
QByteArray newConnections(const SshServer& server, qint64 offset)
{
    // The space after the number keeps a line that is still being written from matching with only
    // part of its port.
    static const QRegularExpression begins(u"Connection from 127\\.0\\.0\\.1 port (\\d+) "_s);
    static const QRegularExpression ports(u"port (\\d+)"_s);
    // Client ports seen in a "Connection from" line. The port tells connections apart in the log;
    // a line that names no port is dropped.
    QSet<QString> started;
    QByteArray kept;
    for (const QByteArray& line : server.logSince(offset).split('\n')) {
        const QString text = QString::fromUtf8(line);
        // Runs before the search below, so the line that opens a connection is itself kept.
        if (const auto match = begins.match(text); match.hasMatch())
            started.insert(match.captured(1));
        // A line can name the server's port as well as the client's, so each port in it is tried;
        // the break keeps the line from being added twice.
        for (auto it = ports.globalMatch(text); it.hasNext();) {
            if (started.contains(it.next().captured(1))) {
                kept += line + '\n';
                break;
            }
        }
    }
    return kept;
}

// Waits until the server has logged phrase count times about new connections; the log is
// written a moment after the events it tells of.
bool logShows(const SshServer& server, qint64 offset, const QByteArray& phrase, int count = 1)
{
    // The limit is generous for a busy machine; a phrase that is already there returns at once.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        // Reads the log again from offset each round, so a line caught half-written is seen whole
        // later. It counts occurrences, not lines.
        if (newConnections(server, offset).count(phrase) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Time ran out. The callers wrap the call in QVERIFY, so this fails the test.
    return false;
}

// sshd's mark on the lines of a connection that ended before anyone signed in. (Port scans
// of other servers' start scripts end earlier still, in the version exchange, without it.)
const QByteArray closedBeforeSignIn = "[preauth]";

// How many of the new connections ended before anyone signed in.
int connectionsEndedBeforeSignIn(const SshServer& server, qint64 offset)
{
    static const QRegularExpression port(u"port (\\d+)"_s);
    // A set, because one connection may write several marked lines and must count once. The result
    // is a snapshot, so callers first wait with logShows until the log has caught up.
    QSet<QString> ports;
    for (const QByteArray& line : newConnections(server, offset).split('\n')) {
        // newConnections keeps only lines that name a port, so the match finds one; the first in
        // the line is taken.
        if (line.contains(closedBeforeSignIn))
            ports.insert(port.match(QString::fromUtf8(line)).captured(1));
    }
    return int(ports.size());
}

// Runs work on a thread of its own and waits up to limit for it to end. Still running then,
// it is ended by giveUp, so that a test fails rather than hangs. True when it ended in time.
bool endsWithin(std::chrono::seconds limit, const std::function<void()>& work, const std::function<void()>& giveUp)
{
    // Declared ahead of the thread, which uses these by reference. Locals are destroyed in reverse
    // order, so the jthread joins while they still exist.
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    // The jthread joins when the function returns, in time or not. The work must therefore end
    // once giveUp has run, or the join would wait for good.
    std::jthread thread([&] {
        work();
        {
            const std::lock_guard guard(lock);
            ended = true;
        }
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    // The condition also covers a worker that ended before the wait began, whose notification
    // nobody heard, and wake-ups without a cause.
    const bool inTime = changed.wait_for(guard, limit, [&] { return ended; });
    // Released so that the worker can take the lock and record its end while giveUp runs.
    guard.unlock();
    if (!inTime)
        giveUp();
    return inTime;
}

// Connections made while it lives send a keep-alive after a quarter of a second of silence,
// so that a network that went silent shows within a second (after the unanswered limit).
struct ShortKeepAlive {
    // Public because tests also measure their own waits in it.
    static constexpr std::chrono::milliseconds interval {250};
    // A connection is given up after one interval more than the limit: with 3 that is 4 times 250
    // ms, one second.
    explicit ShortKeepAlive(int unansweredLimit = 3)
    {
        SSHKeepAlive::overrideForTests(SSHKeepAlive {interval, unansweredLimit});
    }
    // Puts the usual keep-alive back for connections made later, also when a test leaves its scope
    // early.
    ~ShortKeepAlive() { SSHKeepAlive::overrideForTests(std::nullopt); }
    // Not copyable, because the end of a copy would lift the override while the original still
    // counts on it.
    ShortKeepAlive(const ShortKeepAlive&) = delete;
    ShortKeepAlive& operator=(const ShortKeepAlive&) = delete;
};

// A second OpenSSH server of this test alone, on a port of its own, whose host key can be
// changed without disturbing the tests that share the fixture's server.
class PrivateServer {
public:
    // The body runs before the members are destroyed, so the server is stopped while its folder
    // still exists.
    ~PrivateServer() { stop(); }

    // (Re)starts it with the host keys of variant; the same port once it has one.
    std::optional<SshServer> start(int variant)
    {
        // Without a temporary folder there is nowhere to put the server's files, so this counts as
        // a failed start.
        if (!m_folder.isValid())
            return std::nullopt;
        const QString dir = m_folder.filePath(u"sshd"_s);
        // The script finds the first port; every restart keeps it, so that the host key
        // changes at the same address.
        QStringList arguments{m_script + u"/start"_s, u"--dir"_s, dir, u"--hostkey-variant"_s,
                              QString::number(variant)};
        // Set only after an earlier start succeeded, so the first start leaves the choice of port
        // to the script.
        if (m_server)
            arguments << u"--port"_s << QString::number(m_server->port);
        QProcess start;
        // Merges both output channels, so the warning below shows everything the script printed.
        start.setProcessChannelMode(QProcess::MergedChannels);
        start.start(u"bash"_s, arguments);
        // waitForFinished is also false when bash could not be started or the two minutes ran out,
        // so the exit code is looked at only after a finished run.
        if (!start.waitForFinished(120000) || start.exitCode() != 0) {
            qWarning("private sshd: %s", start.readAll().constData());
            return std::nullopt;
        }
        // The script leaves its description of the running server in the file env; it is read
        // again at each start, since a restart may change more than the key.
        const QMap<QString, QString> values = testing::readEnvFile(dir + u"/env"_s);
        SshServer server;
        server.values = values;
        server.host = values.value(u"SSHD_HOST"_s);
        server.port = values.value(u"SSHD_PORT"_s).toInt();
        server.user = values.value(u"SSHD_USER"_s);
        server.password = testing::readSecretFile(values.value(u"SSHD_PASSWORD_FILE"_s));
        server.hostKeyEd25519 = values.value(u"SSHD_HOSTKEY_ED25519"_s);
        server.logPath = values.value(u"SSHD_LOG"_s);
        server.dir = dir;
        // toInt gives 0 for a missing value or one that is not a number, so an incomplete
        // description counts as a failed start.
        if (server.port <= 0)
            return std::nullopt;
        // Remembered for two uses: the next start takes its port from here, and stop takes its
        // folder.
        m_server = server;
        return server;
    }

    void stop()
    {
        // Nothing was started successfully, so there is no folder to hand to the stop script.
        if (!m_server)
            return;
        // execute waits for the script to end, so the destructor does not remove the folder while
        // the script is at work.
        QProcess::execute(u"bash"_s, {m_script + u"/stop"_s, u"--dir"_s, m_server->dir});
    }

    // The script folder, from the fixture's description.
    void setScripts(const SshServer& fixture)
    {
        // Takes the folder that holds the fixture's start script: /x/sshd/start gives /x/sshd.
        // Both start and stop are looked up there, so this must be called before start.
        m_script = QFileInfo(fixture.values.value(u"SSHD_START"_s)).absolutePath();
    }

private:
    QTemporaryDir m_folder;
    QString m_script;
    std::optional<SshServer> m_server;
};

std::optional<PresentedHostKey> hostKeyOf(const SshServer& server)
{
    // Works from the server's key file on disk, so tests can compare the key met on the network
    // with an independent source. trimmed drops the line end.
    return HostKeyPolicy::fingerprint(QString::fromUtf8(readFile(server.hostKeyEd25519)).trimmed());
}

} // namespace

// The members are one fixture for all tests. m_server stays empty when there is no server; the
// data functions check for that themselves, while the test bodies rely on init.
class SFTPFileSystemTests : public QObject {
    Q_OBJECT

    std::optional<SshServer> m_server;
    // Holds the fixture server's key from initTestCase on. Tests that need other records make a
    // store of their own, so this one is not changed under the rest.
    std::shared_ptr<RecordingKnownHostsStore> m_store = std::make_shared<RecordingKnownHostsStore>();
    // Its answer stays at refusal, so an unexpected question makes a connection fail instead of
    // going unnoticed.
    Prompter m_prompter;
    std::shared_ptr<SFTPFileSystem> m_fs;
    QTemporaryDir m_local;
    QTemporaryDir m_keys;
    QString m_remote; // this run's folder in the server user's home, as seen on the server
    // Owner and group of the server user's home, to which the files made on disk are handed over.
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // Each policy shares the one store and the one prompter, so a key trusted once holds for later
    // connections too.
    HostKeyPolicy policy() { return HostKeyPolicy {m_store, m_prompter.function()}; }

    SFTPCredentials passwordCredentials() const { return SFTPCredentials {m_server->user, m_server->password, std::nullopt}; }

    std::shared_ptr<SFTPFileSystem> connectWith(const SFTPCredentials& credentials)
    {
        return SFTPFileSystem::connect(m_server->host, m_server->port, credentials, policy(), {});
    }

    // A connection with the password through relay, whose port is trusted like the server's.
    std::shared_ptr<SFTPFileSystem> connectThrough(const testing::TCPRelay& relay)
    {
        // The relay passes on the server's own traffic, so the client meets the server's real key,
        // at another port.
        const auto key = hostKeyOf(*m_server);
        // Records go by host and port, so the relay's port needs one of its own; without it the
        // prompter would be asked and refuse. A separate store keeps these short-lived ports out
        // of the shared one.
        auto store = std::make_shared<RecordingKnownHostsStore>();
        store->trust(KnownHost {m_server->host, relay.port(), key->keyType, key->fingerprint,
                                QDateTime::currentDateTimeUtc()});
        return SFTPFileSystem::connect(m_server->host, relay.port(), passwordCredentials(),
                                       HostKeyPolicy {store, m_prompter.function()}, {});
    }

    // A file or folder in this run's folder, made directly on disk for the server's user.
    bool makeRemoteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_remote + u'/' + name;
        // The test process writes the file and so owns it; chown hands it to the server's user,
        // who must be able to overwrite it over SFTP. If writing fails, chown is not tried.
        return writeFile(path, bytes) && ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }
    bool makeRemoteFolder(const QString& name)
    {
        const QString path = m_remote + u'/' + name;
        // mkpath also makes missing parents and is content with a folder that exists, so repeated
        // calls work. Only the last folder changes owner: for "listing/sub" made in one go,
        // "listing" stays with the test process.
        return QDir().mkpath(path) && ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }
    QString remote(const QString& name) const { return m_remote + u'/' + name; }

    // A key made for this run, not known to the server.
    QString makeKey(const QString& name, const QStringList& arguments)
    {
        const QString path = m_keys.filePath(name);
        // The caller picks the key type and, with -N, the passphrase. -N has to be there even for
        // an empty passphrase, as ssh-keygen would otherwise ask for one.
        QProcess::execute(u"/usr/bin/ssh-keygen"_s, QStringList {u"-q"_s, u"-f"_s, path} + arguments);
        return path;
    }

private Q_SLOTS:
    // Runs once before all tests. The order matters: the key must be trusted before connectWith,
    // and the owner must be known before the run's folder is handed over.
    void initTestCase()
    {
        m_server = testing::readSshServer();
        // Leaves the other members unset; init then deals with the missing server before each
        // test.
        if (!m_server)
            return;
        // The fixture's server is known from the start; the host-key tests use their own.
        const auto key = hostKeyOf(*m_server);
        QVERIFY(key);
        m_store->trust(KnownHost {m_server->host, m_server->port, key->keyType, key->fingerprint,
                                  QDateTime::currentDateTimeUtc()});
        // The owner of the home folder on disk is the server's user, so no lookup by name is
        // needed.
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        // Twelve random hex digits keep runs apart that share a server; Id128 writes the UUID
        // without braces or dashes.
        m_remote = m_server->home + u"/sftp-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
        // The shared connection. By now the key is on record, so the prompter is not asked.
        m_fs = connectWith(passwordCredentials());
        QVERIFY(m_keys.isValid() && m_local.isValid());
    }

    // The test bodies use m_server without checking it, so a missing server is dealt with here,
    // ahead of each test and each data row.
    void init()
    {
        if (!m_server)
            testing::requireSshServer();
    }

    void cleanupTestCase()
    {
        // m_fs is null when there was no server or the first connection failed.
        if (m_fs)
            m_fs->disconnect();
        // An empty path would make QDir stand for the current folder and remove that, so the check
        // must stay. Removal goes over the disk, because the server's user cannot enter the folder
        // "locked".
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    // ---- host keys (on a server of this test's own) ----

    // A new server's key is put to the user before any credential is sent; a refusal ends
    // there and stores nothing, an acceptance stores the key and the next connection asks
    // nothing and makes one connection only.
    void aNewServerIsAskedAbout()
    {
        // Starts a server with no record anywhere, then connects four times: with a failing store,
        // with a refusal, with an acceptance, and once more when the key is known.
        PrivateServer privateServer;
        privateServer.setScripts(*m_server);
        const auto server = privateServer.start(1);
        QVERIFY(server);
        const auto key = hostKeyOf(*server);
        QVERIFY(key);
        const SFTPCredentials credentials {server->user, server->password, std::nullopt};

        // A store that cannot answer: the lookup counts as no record, the decision fails
        // with the store's own error, and no credential is sent.
        auto failing = std::make_shared<RecordingKnownHostsStore>();
        failing->failLookups = true;
        Prompter unasked;
        // Taken before each attempt, so the log checks see that attempt's connections and not the
        // ones before.
        qint64 offset = server->logSize();
        QVERIFY_THROWS_EXCEPTION(testing::StoreFailure,
                                 SFTPFileSystem::connect(server->host, server->port, credentials,
                                                         HostKeyPolicy {failing, unasked.function()}, {}));
        QCOMPARE(unasked.count(), size_t(0));
        // The wait has to come first: the next line checks that something is absent, which means
        // little until the log has caught up.
        QVERIFY(logShows(*server, offset, closedBeforeSignIn));
        QVERIFY(!newConnections(*server, offset).contains(server->user.toUtf8()));

        auto store = std::make_shared<RecordingKnownHostsStore>();
        Prompter prompter;
        const HostKeyPolicy refusing {store, prompter.function()};

        offset = server->logSize();
        // The odd capitals are part of the test: the question and the record must show the name as
        // it was given, while the last connection, to "localhost", must still find the record.
        QCOMPARE(errorOf([&] { SFTPFileSystem::connect(u"LocalHost"_s, server->port, credentials, refusing, {}); }),
                 PemoError::hostKeyRejected());
        QCOMPARE(prompter.count(), size_t(1));
        const HostKeyChallenge challenge = prompter.asked.front();
        QCOMPARE(challenge.host, u"LocalHost"_s);
        QCOMPARE(challenge.port, server->port);
        QCOMPARE(challenge.keyType, key->keyType);
        QCOMPARE(challenge.fingerprint, key->fingerprint);
        QCOMPARE(challenge.verdict, HostKeyVerdict::unknown());
        // A refusal must leave no trace, or the next attempt would pass without a question.
        QVERIFY(store->trusted().isEmpty());
        // The probe's connection, which never got as far as a user name.
        QVERIFY(logShows(*server, offset, closedBeforeSignIn));
        QVERIFY2(!newConnections(*server, offset).contains(server->user.toUtf8()), newConnections(*server, offset).constData());

        // The policy called refusing now accepts, because its prompt reads the answer at each
        // call.
        prompter.answer = true;
        offset = server->logSize();
        auto fs = SFTPFileSystem::connect(u"LocalHost"_s, server->port, credentials, refusing, {});
        QVERIFY(fs->isConnected());
        // The count runs on over the attempts: one question from the refusal and one from this
        // connection.
        QCOMPARE(prompter.count(), size_t(2));
        const QList<KnownHost> stored = store->trusted();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].host, u"LocalHost"_s);
        QCOMPARE(stored[0].port, server->port);
        QCOMPARE(stored[0].fingerprint, key->fingerprint);
        QVERIFY(logShows(*server, offset, "Accepted password for " + server->user.toUtf8()));
        // The acceptance takes two connections: a probe that fetches the key and ends before
        // sign-in, and the one that signs in.
        QCOMPARE(connectionsEndedBeforeSignIn(*server, offset), 1);
        fs->disconnect();

        // Known now: nothing asked, no probe.
        offset = server->logSize();
        fs = SFTPFileSystem::connect(u"localhost"_s, server->port, credentials, refusing, {});
        // Still two questions and one record, so "localhost" was matched with the stored
        // "LocalHost".
        QCOMPARE(prompter.count(), size_t(2));
        QCOMPARE(store->trusted().size(), 1);
        QVERIFY(logShows(*server, offset, "Accepted password for " + server->user.toUtf8()));
        QCOMPARE(connectionsEndedBeforeSignIn(*server, offset), 0);
        fs->disconnect();
    }

    // The known server comes back with another key: the attempt fails before sign-in and the
    // user is asked with the verdict "changed"; refusing keeps the old record.
    void aChangedKeyIsRefusedUnlessAccepted()
    {
        // Starts the server with one key, records it, restarts with another key at the same port,
        // and then connects twice: once refusing and once accepting.
        PrivateServer privateServer;
        privateServer.setScripts(*m_server);
        auto server = privateServer.start(1);
        QVERIFY(server);
        const auto oldKey = hostKeyOf(*server);
        auto store = std::make_shared<RecordingKnownHostsStore>();
        const KnownHost previous {server->host, server->port, oldKey->keyType, oldKey->fingerprint,
                                  QDateTime::currentDateTimeUtc()};
        // Stored by hand, as if an earlier connection had accepted the first key.
        store->trust(previous);
        // Variant 2 brings another host key, and the port stays, so the record above now
        // contradicts what the server presents.
        server = privateServer.start(2);
        QVERIFY(server);
        const auto newKey = hostKeyOf(*server);
        // Makes sure the two variants really differ; with equal keys the rest would pass through
        // as a known host.
        QVERIFY(newKey && newKey->fingerprint != oldKey->fingerprint);
        Prompter prompter;
        const HostKeyPolicy policy {store, prompter.function()};
        const SFTPCredentials credentials {server->user, server->password, std::nullopt};

        const qint64 offset = server->logSize();
        // A refused change has an error of its own, unlike the refusal of an unknown server, which
        // gives hostKeyRejected.
        QCOMPARE(errorOf([&] { SFTPFileSystem::connect(server->host, server->port, credentials, policy, {}); }),
                 PemoError::hostKeyChanged(server->host));
        QCOMPARE(prompter.count(), size_t(1));
        QCOMPARE(prompter.asked.front().verdict, HostKeyVerdict::changed(oldKey->fingerprint));
        QCOMPARE(prompter.asked.front().fingerprint, newKey->fingerprint);
        // Compares the whole list, so the old record must be neither replaced nor joined by a
        // second one.
        QCOMPARE(store->allKnownHosts(), QList<KnownHost> {previous});
        // One attempt, ended before sign-in; a known host is not probed.
        QVERIFY(logShows(*server, offset, closedBeforeSignIn));
        QVERIFY2(!newConnections(*server, offset).contains(server->user.toUtf8()), newConnections(*server, offset).constData());
        QCOMPARE(connectionsEndedBeforeSignIn(*server, offset), 1);

        prompter.answer = true;
        auto fs = SFTPFileSystem::connect(server->host, server->port, credentials, policy, {});
        QVERIFY(fs->isConnected());
        QCOMPARE(prompter.count(), size_t(2));
        // An accepted change replaces the record: there is still one entry, now with the new
        // fingerprint.
        QCOMPARE(store->allKnownHosts().size(), 1);
        QCOMPARE(store->allKnownHosts().front().fingerprint, newKey->fingerprint);
        fs->disconnect();
    }

    // The network fails under a connection: the transfer under way and every later
    // operation fail as a lost connection, and disconnecting still works.
    void aBrokenConnection()
    {
        // The relay stands between client and server, so the connection can be cut without
        // touching the server that other tests share.
        testing::TCPRelay relay(m_server->port);
        QVERIFY(relay.port() > 0);
        auto fs = connectThrough(relay);
        QVERIFY(fs->isConnected());
        // 16 MiB are about 65 batches of 256000 bytes, so a cut after the first falls well inside
        // the transfer.
        QVERIFY(makeRemoteFile(u"broken.bin"_s, randomBytes(16 << 20)));

        std::optional<PemoError> transferError;
        std::jthread transfer([&] {
            transferError = errorOf([&] {
                // The cut comes from the progress callback, after a whole batch has arrived, so
                // the download is certain to be under way.
                fs->download(remote(u"broken.bin"_s), m_local.filePath(u"broken.bin"_s), 0,
                             [&relay](qint64 position) {
                                 if (position >= SFTPFileSystem::blockLength)
                                     relay.cut();
                             },
                             {});
            });
        });
        // The worker writes transferError, so it may be read only after the join.
        transfer.join();
        QCOMPARE(transferError, PemoError::connectionLost());
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // The connection may notice its end a moment after the transfer has failed, so the state
        // is polled.
        while (fs->isConnected() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QVERIFY(!fs->isConnected());
        QCOMPARE(errorOf([&] { fs->list(m_remote, {}); }), PemoError::connectionLost());
        // Unlike list, the checksum reports a failure as no value and does not throw.
        QCOMPARE(fs->serverChecksum(remote(u"broken.bin"_s), {}), std::nullopt);
        // Called twice on purpose: a second call on a connection that is already closed must work
        // too.
        fs->disconnect();
        fs->disconnect();
    }

    // The network goes silent under a connection while its sockets stay open: the
    // keep-alives go unanswered, and whatever was waiting fails as a lost connection instead
    // of waiting for good; disconnecting does not wait either.
    void aSilentNetwork_data()
    {
        // Each row names what is waiting when the network goes silent; "nothing" leaves the
        // keep-alives alone to notice it.
        QTest::addColumn<QString>("operation");
        QTest::newRow("nothing under way") << u"nothing"_s;
        QTest::newRow("listing") << u"list"_s;
        QTest::newRow("download") << u"download"_s;
        QTest::newRow("upload") << u"upload"_s;
        QTest::newRow("server checksum") << u"checksum"_s;
    }
    void aSilentNetwork()
    {
        QFETCH(QString, operation);
        testing::TCPRelay relay(m_server->port);
        QVERIFY(relay.port() > 0);
        std::shared_ptr<SFTPFileSystem> fs;
        {
            // Only the making of the connection needs the override, so it ends with this block and
            // leaves later connections alone.
            const ShortKeepAlive keepAlive;
            fs = connectThrough(relay);
        }
        QVERIFY(fs->isConnected());
        const QString name = u"silent-"_s + operation + u".bin"_s;
        // The same bytes go to both sides, so one preparation serves the download and the upload.
        // 16 MiB leave plenty to send when the silence begins.
        const QByteArray source = randomBytes(16 << 20);
        QVERIFY(makeRemoteFile(name, source));
        QVERIFY(writeFile(m_local.filePath(name), source));
        // Waits for a full block of 256000 bytes, so the transfer is under way before the relay
        // goes silent.
        const auto silenceAfterABlock = [&relay](qint64 position) {
            if (position >= SFTPFileSystem::blockLength)
                relay.silence();
        };

        std::optional<PemoError> error;
        std::optional<FileChecksum> checksum;
        // The keep-alives should end the wait after about a second; 20 seconds leave room for a
        // busy machine. If they do not, cutting the relay frees the worker.
        const bool ended = endsWithin(
            std::chrono::seconds(20),
            [&] {
                // The transfers start on a working network and go silent from their progress
                // callback.
                if (operation == u"download"_s) {
                    error = errorOf([&] { fs->download(remote(name), m_local.filePath(name), 0, silenceAfterABlock, {}); });
                    return;
                }
                if (operation == u"upload"_s) {
                    error = errorOf([&] { fs->upload(m_local.filePath(name), remote(name), 0, silenceAfterABlock, {}); });
                    return;
                }
                // The other operations have no progress to hook into, so the network is silent
                // before they start.
                relay.silence();
                if (operation == u"list"_s)
                    error = errorOf([&] { fs->list(m_remote, {}); });
                else if (operation == u"checksum"_s)
                    checksum = fs->serverChecksum(remote(name), {});
                else
                    while (fs->isConnected())
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
            },
            [&relay] { relay.cut(); });
        QVERIFY2(ended, "still waiting on a silent network");
        // These two rows cannot yield an error: the checksum reports failure as no value, and
        // "nothing" calls no operation.
        if (operation == u"checksum"_s || operation == u"nothing"_s)
            QCOMPARE(error, std::nullopt);
        else
            QCOMPARE(error, PemoError::connectionLost());
        // Holds for every row, as only the checksum row could have set it.
        QCOMPARE(checksum, std::nullopt);
        QVERIFY(!fs->isConnected());
        QCOMPARE(errorOf([&] { fs->stat(remote(name), {}); }), PemoError::connectionLost());
        // disconnect gets a time limit of its own, since it too could wait for an answer from the
        // silent side.
        QVERIFY(endsWithin(
            std::chrono::seconds(14), [&] { fs->disconnect(); }, [&relay] { relay.cut(); }));
    }

    // The server stops answering while the connection is quiet (its processes freeze): once
    // a keep-alive has gone unanswered for a whole interval the connection says its server
    // has gone silent, long before the keep-alives give it up, and no longer says so once the
    // server answers again.
    void aServerThatStopsAnsweringHasGoneSilent()
    {
        std::shared_ptr<SFTPFileSystem> fs;
        {
            // Given up only after 41 intervals of silence.
            const ShortKeepAlive keepAlive(40);
            // 41 intervals of 250 ms are 10.25 seconds, which leaves time to see the connection
            // silent but not yet given up.
            fs = connectWith(passwordCredentials());
        }
        QVERIFY(!fs->hasGoneSilent());
        const testing::SshdServingProcesses serving(*m_server);
        QVERIFY(!serving.isEmpty());
        // A failed check returns from the test at once; the guard then still thaws the processes,
        // which later tests need. On the normal path they are thawed twice.
        const auto thawed = qScopeGuard([&] { serving.thaw(); });
        serving.freeze();
        QTRY_VERIFY_WITH_TIMEOUT(fs->hasGoneSilent(), 20000);
        // Silent is not lost: the connection still counts as open in this state.
        QVERIFY(fs->isConnected());
        serving.thaw();
        QTRY_VERIFY_WITH_TIMEOUT(!fs->hasGoneSilent(), 20000);
        // A real request with an answer, which shows that the connection still works after the
        // pause and not only that its flag has changed back.
        QCOMPARE(fs->homeDirectory({}), m_server->home);
        fs->disconnect();
    }

    // A quiet connection whose server answers its keep-alives stays up, however long nothing
    // else happens on it.
    void aQuietConnectionStaysUp()
    {
        // Unanswered, the keep-alives would end the connection after 9 intervals of silence,
        // well before the 12 waited here; answered, each may take 8 intervals, for a busy
        // machine's server.
        constexpr int unansweredLimit = 8;
        std::shared_ptr<SFTPFileSystem> fs;
        {
            const ShortKeepAlive keepAlive(unansweredLimit);
            fs = connectWith(passwordCredentials());
        }
        // 12 intervals are 3 seconds, past the 9 intervals or 2.25 seconds after which unanswered
        // keep-alives would have ended the connection.
        std::this_thread::sleep_for(ShortKeepAlive::interval * 12);
        QVERIFY(fs->isConnected());
        QCOMPARE(fs->homeDirectory({}), m_server->home);
        fs->disconnect();
    }

    // ---- signing in ----

    void signIn_data()
    {
        // Without a key path the secret is the password; with one it is the key's passphrase.
        QTest::addColumn<std::optional<QString>>("keyPath");
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::addColumn<std::optional<PemoError>>("expected");
        // QTest calls a data function before init, so the missing server has to be handled here as
        // well.
        if (!m_server)
            return;
        const std::optional<QString> none;
        // An empty optional means that no error is expected, which is what errorOf gives when
        // nothing was thrown.
        const std::optional<PemoError> success;
        // Both keys are sound and have no passphrase, so it is the server that turns them down,
        // not the reading of the file.
        const QString unknownEd25519 = makeKey(u"unknown_ed25519"_s, {u"-t"_s, u"ed25519"_s, u"-N"_s, QString()});
        const QString unknownRSA = makeKey(u"unknown_rsa"_s, {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-N"_s, QString()});

        QTest::newRow("password") << none << std::optional(m_server->password) << success;
        QTest::newRow("empty key path is password sign-in")
            << std::optional(QString()) << std::optional(m_server->password) << success;
        QTest::newRow("ed25519 key") << std::optional(m_server->keyEd25519) << none << success;
        QTest::newRow("rsa key") << std::optional(m_server->keyRsa) << none << success;
        QTest::newRow("encrypted key, right passphrase")
            << std::optional(m_server->keyEd25519Encrypted) << std::optional(m_server->passphrase) << success;
        QTest::newRow("wrong password") << none << std::optional(m_server->password + u"x"_s)
                                        << std::optional(PemoError::authenticationFailed());
        QTest::newRow("no password stored") << none << none << std::optional(PemoError::authenticationFailed());
        QTest::newRow("ed25519 key the server does not know")
            << std::optional(unknownEd25519) << none << std::optional(PemoError::authenticationFailed());
        // A rejected RSA key has an error of its own, while a rejected Ed25519 key gives the
        // general one.
        QTest::newRow("rsa key the server does not know")
            << std::optional(unknownRSA) << none << std::optional(PemoError::rsaKeyRejected());
    }
    void signIn()
    {
        QFETCH(std::optional<QString>, keyPath);
        QFETCH(std::optional<QString>, secret);
        QFETCH(std::optional<PemoError>, expected);

        std::shared_ptr<SFTPFileSystem> fs;
        // In the failing rows connectWith throws before the assignment, so fs stays null and the
        // checks below are passed over.
        QCOMPARE(errorOf([&] { fs = connectWith(SFTPCredentials {m_server->user, secret, keyPath}); }), expected);
        if (fs) {
            QVERIFY(fs->isConnected());
            QCOMPARE(fs->homeDirectory({}), m_server->home);
            fs->disconnect();
            QVERIFY(!fs->isConnected());
        }
    }

    // A key file that cannot be used ends the connection before any network traffic: the
    // peer here never sees a connection.
    void unusableKeyFilesSendNothing_data()
    {
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::addColumn<PemoError>("expected");
        if (!m_server)
            return;
        const std::optional<QString> none;
        // The older PEM format marks its encryption in plain text at the top of the file, unlike
        // the OpenSSH format of the fixture's encrypted key, so both ways of noticing a missing
        // passphrase are covered.
        const QString encryptedPEM = makeKey(u"encrypted_pem"_s, {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-m"_s,
                                                                  u"PEM"_s, u"-N"_s, u"secret words"_s});
        // The random part makes sure that no such folder exists. The expected error carries the
        // path as given, with its "~" not expanded.
        const QString missing = u"~/no-such-folder-"_s + QUuid::createUuid().toString(QUuid::Id128) + u"/id_ed25519"_s;

        QTest::newRow("encrypted key without passphrase")
            << m_server->keyEd25519Encrypted << none << PemoError::keyPassphraseWrong();
        QTest::newRow("encrypted key, wrong passphrase")
            << m_server->keyEd25519Encrypted << std::optional(m_server->passphrase + u"x"_s)
            << PemoError::keyPassphraseWrong();
        QTest::newRow("key marked ENCRYPTED, no passphrase") << encryptedPEM << none << PemoError::keyPassphraseWrong();
        QTest::newRow("missing key file") << missing << none << PemoError::keyFileUnreadable(missing);
        QTest::newRow("ecdsa key") << m_server->keyEcdsa << none << PemoError::keyFormatUnsupported();
        // The file can be read but holds no private key, so it counts as an unsupported format and
        // not as an unreadable file.
        QTest::newRow("public key instead of private")
            << m_server->keyEd25519 + u".pub"_s << none << PemoError::keyFormatUnsupported();
    }
    void unusableKeyFilesSendNothing()
    {
        QFETCH(QString, keyPath);
        QFETCH(std::optional<QString>, secret);
        QFETCH(PemoError, expected);
        // Accepts connections and never speaks. It serves as a counter here: any attempt to
        // connect would show in accepted().
        FakeTCPPeer peer(FakeTCPPeer::Behaviour::silent);
        QCOMPARE(errorOf([&] {
                     SFTPFileSystem::connect(u"127.0.0.1"_s, peer.port(), SFTPCredentials {m_server->user, secret, keyPath},
                                             policy(), {});
                 }),
                 expected);
        // The error alone could also come from a check made after connecting; the count shows that
        // no connection was made.
        QCOMPARE(peer.accepted(), 0);
    }

    // A leading "~" of the key path is the home folder.
    void keyPathFromTheHomeFolder()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".ssh"_s));
        QVERIFY(QFile::copy(m_server->keyEd25519, home.filePath(u".ssh/id_ed25519"_s)));
        // HOME belongs to the whole process, so its value is saved and put back for the tests that
        // follow.
        const QByteArray previous = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        std::shared_ptr<SFTPFileSystem> fs;
        const auto error = errorOf([&] {
            fs = connectWith(SFTPCredentials {m_server->user, std::nullopt, u"~/.ssh/id_ed25519"_s});
        });
        // Put back before the comparisons, because a failing QCOMPARE returns from the test at
        // once.
        qputenv("HOME", previous);
        QCOMPARE(error, std::nullopt);
        QVERIFY(fs && fs->isConnected());
    }

    // ---- no server ----

    void nobodyListening()
    {
        const testing::ClosedPort closed;
        const int port = closed.port();
        const auto start = Clock::now();
        // There is no record for this port, yet the prompter plays no part: the attempt fails
        // before any key is seen.
        QCOMPARE(errorOf([&] {
                     SFTPFileSystem::connect(u"127.0.0.1"_s, port, passwordCredentials(), policy(), {});
                 }),
                 PemoError::hostUnreachable(u"127.0.0.1"_s));
        // At once, not at the handshake's 15-second limit.
        QVERIFY(Clock::now() - start < std::chrono::seconds(14));
    }

    // A peer that accepts and never speaks: the handshake's time limit, 15 seconds.
    void aSilentPeerTimesOut()
    {
        FakeTCPPeer peer(FakeTCPPeer::Behaviour::silent);
        auto store = std::make_shared<RecordingKnownHostsStore>();
        // The key is made up and is not compared with anything, as the peer sends none. The record
        // makes the host count as known, so no probe comes first and a single handshake is timed.
        store->trust(KnownHost {u"127.0.0.1"_s, peer.port(), u"ssh-ed25519"_s, u"SHA256:x"_s, QDateTime::currentDateTimeUtc()});
        const auto start = Clock::now();
        QCOMPARE(errorOf([&] {
                     SFTPFileSystem::connect(u"127.0.0.1"_s, peer.port(), passwordCredentials(),
                                             HostKeyPolicy {store, m_prompter.function()}, {});
                 }),
                 PemoError::hostUnreachable(u"127.0.0.1"_s));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // At 15 seconds, not sooner and not at the next usual limit, 30 seconds: the margin
        // above is for a busy machine.
        QVERIFY2(elapsed >= 14.5 && elapsed < 29, qPrintable(QString::number(elapsed)));
        // Giving up must also close the socket; the peer sees that from its side.
        QVERIFY(peer.waitForClientClose(std::chrono::seconds(60)));
    }

    // ---- metadata ----

    void homeAndListing()
    {
        QCOMPARE(m_fs->homeDirectory({}), m_server->home);
        QVERIFY(makeRemoteFolder(u"listing/sub"_s));
        QVERIFY(makeRemoteFile(u"listing/sub/inside"_s, "x"));
        QVERIFY(makeRemoteFile(u"listing/file.txt"_s, "12345"));
        QVERIFY(makeRemoteFile(u"listing/.hidden"_s, ""));
        // Both links have relative targets: one leads to a folder, the other to nothing.
        QCOMPARE(::symlink("sub", QFile::encodeName(remote(u"listing/to-sub"_s)).constData()), 0);
        QCOMPARE(::symlink("missing-target", QFile::encodeName(remote(u"listing/dangling"_s)).constData()), 0);
        ::chmod(QFile::encodeName(remote(u"listing/file.txt"_s)).constData(), 0640);

        const QString folder = remote(u"listing"_s);
        // Keyed by name, so the test does not depend on the order in which the server lists.
        QHash<QString, FileItem> items;
        for (const FileItem& item : m_fs->list(folder, {}))
            items.insert(item.name, item);
        // Compares the full set, so hidden files must be there and the entries "." and ".." must
        // not.
        QCOMPARE(QSet<QString>(items.keyBegin(), items.keyEnd()),
                 (QSet<QString> {u"sub"_s, u"file.txt"_s, u".hidden"_s, u"to-sub"_s, u"dangling"_s}));

        const FileItem file = items.value(u"file.txt"_s);
        QCOMPARE(file.path, folder + u"/file.txt"_s);
        QVERIFY(!file.isDirectory && !file.isSymlink);
        QCOMPARE(file.size, 5);
        // Holds the permission bits alone, without the file type that st_mode would add.
        QCOMPARE(file.permissions, std::optional<quint16>(0640));
        QVERIFY(file.modified);
        // Compared in whole seconds, as the time on disk may be finer than what SFTP carries.
        QCOMPARE(file.modified->toSecsSinceEpoch(), QFileInfo(remote(u"listing/file.txt"_s)).lastModified().toSecsSinceEpoch());

        QVERIFY(items.value(u"sub"_s).isDirectory && !items.value(u"sub"_s).isSymlink);
        const FileItem toSub = items.value(u"to-sub"_s);
        // A link to a folder carries both marks, and its size is that of the folder it leads to.
        QVERIFY(toSub.isDirectory && toSub.isSymlink);
        QCOMPARE(toSub.size, QFileInfo(remote(u"listing/sub"_s)).size());
        const FileItem dangling = items.value(u"dangling"_s);
        QVERIFY(!dangling.isDirectory && dangling.isSymlink);
        // With no target to ask, the link describes itself: its size is the length of its text, 14
        // bytes for "missing-target".
        QCOMPARE(dangling.size, qint64(QByteArray("missing-target").size()));

        // stat follows links.
        const FileItem viaLink = m_fs->stat(folder + u"/to-sub/"_s, {});
        // The link is followed, so it counts as a plain folder, but name and path stay those of
        // the link. The slash at the end of the request is dropped.
        QVERIFY(viaLink.isDirectory && !viaLink.isSymlink);
        QCOMPARE(viaLink.name, u"to-sub"_s);
        QCOMPARE(viaLink.path, folder + u"/to-sub"_s);
    }

    void failingRequests_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        if (!m_server)
            return;
        // The doubled slash and the one at the end are deliberate: the message must show the path
        // as it was given.
        const QString missing = remote(u"nothing//here/"_s);
        QTest::newRow("stat of a missing path")
            << u"stat"_s << missing << L(u"„"_s + missing + u"“ wurde nicht gefunden."_s, u"“"_s + missing + u"” was not found."_s);
        // This file does not exist either, but the server's user may not look into "locked", so
        // the refusal comes before the question of existence.
        const QString locked = remote(u"locked/inner"_s);
        QTest::newRow("stat where access is refused")
            << u"stat"_s << locked << L(u"Keine Berechtigung für „"_s + locked + u"“."_s, u"Permission denied for “"_s + locked + u"”."_s);
        // For both requests on this folder the server gives no closer reason than "Failure", so
        // the message quotes that word.
        const QString full = remote(u"full"_s);
        QTest::newRow("removing a folder that is not empty")
            << u"rmdir"_s << full
            << L(u"Der Server hat die Aktion für „"_s + full + u"“ abgelehnt (Failure)."_s,
                 u"The server refused the action for “"_s + full + u"” (Failure)."_s);
        QTest::newRow("creating a folder that exists")
            << u"mkdir"_s << full
            << L(u"Der Server hat die Aktion für „"_s + full + u"“ abgelehnt (Failure)."_s,
                 u"The server refused the action for “"_s + full + u"” (Failure)."_s);
        const QString nowhere = remote(u"no-folder/file"_s);
        QTest::newRow("downloading a missing file")
            << u"download"_s << nowhere
            << L(u"„"_s + nowhere + u"“ wurde nicht gefunden."_s, u"“"_s + nowhere + u"” was not found."_s);
        QTest::newRow("uploading into a missing folder")
            << u"upload"_s << nowhere
            << L(u"„"_s + nowhere + u"“ wurde nicht gefunden."_s, u"“"_s + nowhere + u"” was not found."_s);
    }
    void failingRequests()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QString, message);
        // Each row builds the whole setting again. From the second row on, "locked" belongs to
        // root; it goes to the server's user here and back to root with mode 0700 just below.
        QVERIFY(makeRemoteFolder(u"locked"_s));
        ::chown(QFile::encodeName(remote(u"locked"_s)).constData(), 0, 0);
        ::chmod(QFile::encodeName(remote(u"locked"_s)).constData(), 0700);
        QVERIFY(makeRemoteFolder(u"full"_s));
        QVERIFY(makeRemoteFile(u"full/file"_s, "x"));
        const QString local = m_local.filePath(u"failing"_s);
        // Must exist, so that the upload row fails on the remote folder and not on a missing
        // source.
        QVERIFY(writeFile(local, "x"));

        // Building the map runs nothing; only the entry picked by operation is called. The lambdas
        // hold the row's values by reference, so they must not outlive this body.
        const std::map<QString, std::function<void()>> operations {
            {u"stat"_s, [&] { m_fs->stat(path, {}); }},
            {u"rmdir"_s, [&] { m_fs->removeDirectory(path, {}); }},
            {u"mkdir"_s, [&] { m_fs->createDirectory(path, {}); }},
            {u"download"_s, [&] { m_fs->download(path, local, 0, {}, {}); }},
            {u"upload"_s, [&] { m_fs->upload(local, path, 0, {}, {}); }},
        };
        const auto error = errorOf(operations.at(operation));
        // Guards the next line, which would otherwise read an empty optional in a row that did not
        // fail.
        QVERIFY(error);
        QCOMPARE(error->fullMessage(), message);
    }

    void changingThings()
    {
        QVERIFY(makeRemoteFile(u"changing.txt"_s, "data"));
        const QString path = remote(u"changing.txt"_s);
        const QByteArray native = QFile::encodeName(path);

        // The file-type bits never reach the server.
        m_fs->setPermissions(path, 0104755, {});
        struct stat status {};
        QCOMPARE(::stat(native.constData(), &status), 0);
        // 0104755 is the regular-file bit 0100000 plus 04755. The mask 07777 takes the type off
        // st_mode, which leaves the setuid bit and rwxr-xr-x.
        QCOMPARE(status.st_mode & 07777, mode_t(04755));

        // Whole seconds in UTC, so the time survives the trip exactly and does not depend on the
        // machine's zone.
        const QDateTime date(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        m_fs->setModificationDate(path, date, {});
        QCOMPARE(::stat(native.constData(), &status), 0);
        QCOMPARE(qint64(status.st_mtime), date.toSecsSinceEpoch());
        // The access time is set along with the modification time, to the same value.
        QCOMPARE(qint64(status.st_atime), date.toSecsSinceEpoch());
        QCOMPARE(m_fs->stat(path, {}).modified, date);

        m_fs->createDirectory(remote(u"made"_s), {});
        QVERIFY(QFileInfo(remote(u"made"_s)).isDir());
        m_fs->rename(path, remote(u"made/moved.txt"_s), {});
        QCOMPARE(readFile(remote(u"made/moved.txt"_s)), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(path));
        // The file has to go first, as the server refuses to remove a folder that is not empty.
        m_fs->removeFile(remote(u"made/moved.txt"_s), {});
        m_fs->removeDirectory(remote(u"made"_s), {});
        QVERIFY(!QFileInfo::exists(remote(u"made"_s)));
    }

    // ---- transfers ----

    void downloadResumes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset");
        // Two whole batches of 256000 and a rest of 88001 bytes, so the last batch from the start
        // is a short one.
        const qint64 size = 600001;
        QTest::newRow("from the start") << size << qint64(0);
        QTest::newRow("at 1") << size << qint64(1);
        QTest::newRow("at 1 KiB") << size << qint64(1024);
        QTest::newRow("at size - 1") << size << size - 1;
        // Nothing is left to fetch, but one empty batch is still reported, so the progress holds
        // the single value 600001.
        QTest::newRow("at size") << size << size;
        QTest::newRow("empty file") << qint64(0) << qint64(0);
        // The edge where a full batch is followed by an empty one: progress shows 256000 twice.
        QTest::newRow("exactly one batch") << qint64(256000) << qint64(0);
        QTest::newRow("a batch and a bit") << qint64(300000) << qint64(0);
    }
    void downloadResumes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        const QByteArray source = randomBytes(size);
        QVERIFY(makeRemoteFile(u"download.bin"_s, source));
        // What an interrupted download left, and more that must be cut off.
        const QString local = m_local.filePath(u"download.bin"_s);
        // The bytes before offset are right and are not fetched again; the tail after them must be
        // gone at the end. At offset 0 the file starts out empty.
        QVERIFY(writeFile(local, source.left(offset) + (offset > 0 ? QByteArray("stale tail") : QByteArray())));

        ProgressLog progress;
        m_fs->download(remote(u"download.bin"_s), local, offset, progress.callback(), {});
        QVERIFY(readFile(local) == source);
        // Positions count from the start of the file, not from the offset: at 1 KiB they are
        // 257024, 513024 and 600001.
        QCOMPARE(progress.values, downloadProgress(offset, size));
    }

    // An offset the local file cannot back (it is shorter, or gone) starts over instead of
    // leaving a gap of zeros.
    void downloadBeyondTheLocalFileStartsOver()
    {
        const QByteArray source = randomBytes(70000);
        QVERIFY(makeRemoteFile(u"over.bin"_s, source));
        const QString local = m_local.filePath(u"over.bin"_s);
        // 100 bytes on disk against an offset of 5000: resuming there would leave bytes 100 to
        // 4999 unfilled.
        QVERIFY(writeFile(local, source.left(100)));
        ProgressLog progress;
        m_fs->download(remote(u"over.bin"_s), local, 5000, progress.callback(), {});
        QVERIFY(readFile(local) == source);
        // 70000 bytes fit into one batch, hence the single value; the comparison of contents is
        // what shows the start from 0.
        QCOMPARE(progress.values, QList<qint64> {70000});

        // The second case, with no local file at all behind the offset.
        QFile::remove(local);
        m_fs->download(remote(u"over.bin"_s), local, 5000, {}, {});
        QVERIFY(readFile(local) == source);
    }

    // A part longer than its source holds bytes the source no longer has: the copy starts
    // over and ends equal to the source.
    void transfersStartOverWhenThePartIsLongerThanTheSource_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    void transfersStartOverWhenThePartIsLongerThanTheSource()
    {
        QFETCH(bool, upload);
        const QByteArray source = randomBytes(70000);
        // 26 bytes longer than the source, so the offset passed below, 70026, lies beyond the
        // source's end of 70000.
        const QByteArray longerPart = source + QByteArray("stale bytes beyond the end");
        const QString local = m_local.filePath(u"part.bin"_s);
        // The longer part is placed on the receiving side: on the server for an upload, on the
        // local disk for a download.
        QVERIFY(writeFile(local, upload ? source : longerPart));
        QVERIFY(makeRemoteFile(u"part.bin"_s, upload ? longerPart : source));
        ProgressLog progress;
        if (upload)
            m_fs->upload(local, remote(u"part.bin"_s), longerPart.size(), progress.callback(), {});
        else
            m_fs->download(remote(u"part.bin"_s), local, longerPart.size(), progress.callback(), {});
        QVERIFY(readFile(upload ? remote(u"part.bin"_s) : local) == source);
        // The restart shows as an ordinary run from 0, with the one value 70000 in either
        // direction.
        QCOMPARE(progress.values, upload ? uploadProgress(0, source.size()) : downloadProgress(0, source.size()));
    }

    void downloadIntoAMissingFolder()
    {
        QVERIFY(makeRemoteFile(u"small.bin"_s, "abc"));
        const QString local = m_local.filePath(u"no-folder/small.bin"_s);
        // The missing folder is not created; the error names the local path that could not be
        // opened.
        const auto error = errorOf([&] { m_fs->download(remote(u"small.bin"_s), local, 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->fullMessage(), L(u"Lokaler Dateifehler: „"_s + local + u"“ kann nicht angelegt werden."_s,
                                         u"Local file error: Cannot create “"_s + local + u"”."_s));
    }

    void uploadResumes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("remoteBefore");
        const qint64 size = 600000;
        const QByteArray source = randomBytes(size);
        // The remote file is 5000 bytes longer than the source, so an upload from 0 must cut it,
        // not just overwrite its beginning.
        QTest::newRow("from the start, truncating") << size << qint64(0) << randomBytes(size + 5000);
        QTest::newRow("at 1") << size << qint64(1) << source.left(1);
        QTest::newRow("at 1 KiB") << size << qint64(1024) << source.left(1024);
        QTest::newRow("at size - 1") << size << size - 1 << source.left(size - 1);
        QTest::newRow("at size") << size << size << source;
        // There is nothing to send and so no progress, yet the old contents must be gone.
        QTest::newRow("empty file truncates") << qint64(0) << qint64(0) << QByteArray("old contents");
    }
    void uploadResumes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        QFETCH(QByteArray, remoteBefore);
        // The resumed rows rely on randomBytes giving the same bytes for the same size, because
        // remoteBefore holds the beginning of a source made in the data function.
        const QByteArray source = randomBytes(size);
        const QString local = m_local.filePath(u"upload.bin"_s);
        QVERIFY(writeFile(local, source));
        QVERIFY(makeRemoteFile(u"upload.bin"_s, remoteBefore));

        ProgressLog progress;
        m_fs->upload(local, remote(u"upload.bin"_s), offset, progress.callback(), {});
        QVERIFY(readFile(remote(u"upload.bin"_s)) == source);
        // At an offset equal to size the expected list is empty, where a download would report one
        // value.
        QCOMPARE(progress.values, uploadProgress(offset, size));
    }

    // A resumed upload writes from its offset on and leaves what lies beyond the new end.
    void resumedUploadDoesNotTruncate()
    {
        const QByteArray source = randomBytes(40000);
        const QString local = m_local.filePath(u"partial.bin"_s);
        QVERIFY(writeFile(local, source));
        QByteArray before = randomBytes(50000);
        QVERIFY(makeRemoteFile(u"partial.bin"_s, before));
        m_fs->upload(local, remote(u"partial.bin"_s), 1000, {}, {});
        // The first 1000 bytes stay, the next 39000 come from the source, and the last 10000 of
        // the old file remain: 50000 in all.
        QVERIFY(readFile(remote(u"partial.bin"_s)) == before.left(1000) + source.mid(1000) + before.mid(40000));
    }

    void uploadOfAMissingLocalFile()
    {
        const auto error = errorOf([&] { m_fs->upload(m_local.filePath(u"nothing"_s), remote(u"x"_s), 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::localFile);
        // The failure must come before the remote file is created, or an empty one would be left
        // behind.
        QVERIFY(!QFileInfo::exists(remote(u"x"_s)));
    }

    // Several transfers and listings at once share the one channel.
    void concurrentTransfers()
    {
        constexpr int count = 4;
        std::vector<QByteArray> sources;
        for (int i = 0; i < count; ++i) {
            // The sizes differ by 7919 bytes from one file to the next, so answers mixed up
            // between transfers would show in length as well as in content.
            sources.push_back(randomBytes(1500000 + i * 7919));
            QVERIFY(makeRemoteFile(u"many-%1.bin"_s.arg(i), sources.back()));
        }
        // Made in full size beforehand, so the workers need no lock: each writes its own slot, 0
        // to 3 for the transfers and 4 to 7 for the listings.
        std::vector<std::optional<PemoError>> errors(2 * count);
        {
            // The threads are joined when this vector leaves its block, so the errors and files
            // are checked only after all of them have ended.
            std::vector<std::jthread> workers;
            for (int i = 0; i < count; ++i) {
                // i is copied, as the loop changes it while the thread runs; the rest is shared by
                // reference.
                workers.emplace_back([&, i] {
                    errors[i] = errorOf([&] {
                        const QString local = m_local.filePath(u"many-%1.bin"_s.arg(i));
                        m_fs->download(remote(u"many-%1.bin"_s.arg(i)), local, 0, {}, {});
                        m_fs->upload(local, remote(u"many-back-%1.bin"_s.arg(i)), 0, {}, {});
                    });
                });
                workers.emplace_back([&, i] {
                    errors[count + i] = errorOf([&] {
                        for (int round = 0; round < 20; ++round)
                            m_fs->list(m_remote, {});
                    });
                });
            }
        }
        for (const auto& error : errors)
            QCOMPARE(error, std::nullopt);
        for (int i = 0; i < count; ++i) {
            QVERIFY(readFile(m_local.filePath(u"many-%1.bin"_s.arg(i))) == sources[i]);
            QVERIFY(readFile(remote(u"many-back-%1.bin"_s.arg(i))) == sources[i]);
        }
    }

    // A stop is noticed between batches: the local file holds whole batches only, and the
    // connection goes on serving.
    void cancelledDownload()
    {
        // 8 MiB are about 33 batches, so a stop after the third leaves most of the file unread.
        const QByteArray source = randomBytes(8 << 20);
        QVERIFY(makeRemoteFile(u"cancel.bin"_s, source));
        const QString local = m_local.filePath(u"cancel.bin"_s);
        std::stop_source stop;
        ProgressLog progress;
        const auto error = errorOf([&] {
            m_fs->download(remote(u"cancel.bin"_s), local, 0,
                           [&](qint64 position) {
                               progress.callback()(position);
                               // The third batch ends at 768000; the request is made inside the
                               // callback, so it is there when the download next looks for it.
                               if (position >= 3 * SFTPFileSystem::blockLength)
                                   stop.request_stop();
                           },
                           stop.get_token());
        });
        QCOMPARE(error, PemoError::cancelled());
        const QByteArray written = readFile(local);
        // The last reported position must equal the bytes on disk, since a later resume would
        // start from there.
        QCOMPARE(qint64(written.size()), progress.values.last());
        QCOMPARE(written.size() % SFTPFileSystem::blockLength, 0);
        QVERIFY(written == source.left(written.size()));
        QVERIFY(m_fs->isConnected());
        // Sends a request over the same connection, which would fail if the cancelled download had
        // left it out of step.
        QCOMPARE(m_fs->stat(remote(u"cancel.bin"_s), {}).size, qint64(source.size()));
    }

    // ---- the server's checksum ----

    void serverChecksum()
    {
        // The quotes, spaces and dash would break a command line put together carelessly, and the
        // server works out the checksum with a command.
        const QString name = u"it's a \"file\" -with spaces.bin"_s;
        QVERIFY(makeRemoteFile(name, randomBytes(123457)));
        QProcess sha256sum;
        // "--" ends the options, so the path cannot be taken for one.
        sha256sum.start(u"/usr/bin/sha256sum"_s, {u"--"_s, remote(name)});
        QVERIFY(sha256sum.waitForFinished());
        // sha256sum prints the checksum first and the file name after it; a SHA-256 in hex is 64
        // characters long.
        const QString expected = QString::fromLatin1(sha256sum.readAllStandardOutput().left(64));

        const auto checksum = m_fs->serverChecksum(remote(name), {});
        QVERIFY(checksum);
        QCOMPARE(checksum->algorithm, FileChecksum::Algorithm::sha256);
        QCOMPARE(checksum->hex, expected);
        QVERIFY(!checksum->readBack);
        // A failing command gives no value and does not throw, so a file without a checksum is not
        // an error.
        QCOMPARE(m_fs->serverChecksum(remote(u"no such file"_s), {}), std::nullopt);
        // The channel for the command leaves the SFTP channel as it was.
        QCOMPARE(m_fs->stat(remote(name), {}).size, 123457);
    }

    void serverChecksumsOfManyFiles()
    {
        // The helper names the files; the lambda creates each one and returns its path on the
        // server. It must return a value, so a failure is only logged here instead of checked with
        // QVERIFY.
        testing::checkServerChecksums(*m_fs, m_remote, m_server->home, [this](const QString& name, const QByteArray& bytes) {
            if (!makeRemoteFile(name, bytes))
                qWarning("cannot write %s", qPrintable(name));
            return remote(name);
        });
        // A failed check inside the helper returns from the helper alone, so this test has to stop
        // by itself.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_fs->isConnected());
    }

    void disconnecting()
    {
        // A connection of its own, since closing m_fs would take it away from the other tests.
        auto fs = connectWith(passwordCredentials());
        QVERIFY(fs->isConnected());
        fs->disconnect();
        QVERIFY(!fs->isConnected());
        QCOMPARE(errorOf([&] { fs->list(m_remote, {}); }), PemoError::connectionLost());
        // A second disconnect, this time after an orderly end and not a broken network, must work
        // as well.
        fs->disconnect();
    }
};

// Needs no display; the macro still sets up an application object for the Qt classes used here.
QTEST_GUILESS_MAIN(SFTPFileSystemTests)
#include "SFTPFileSystemTests.moc"
