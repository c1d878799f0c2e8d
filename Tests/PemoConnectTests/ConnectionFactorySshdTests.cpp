/*
 * Opens SSH connections through ConnectionFactory to a test server, with the built-in SFTP backend
 * and with the system's ssh, and checks who is asked what, which error a failed opening gives and
 * how a lost connection shows. A test builds a bookmark whose sign-in method picks the backend,
 * fills a secret store and passes connect a policy holding the host-key and prompt handlers. The
 * handlers mostly come from Caller, which answers as it was told to and records the questions for
 * the checks afterwards. Around each test row, init and cleanup set up and drop a private SSH
 * home, so a host key accepted in one row is unknown again in the next.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ConnectionFactory.hpp"
#include "Database.hpp"
#include "RecordingSecretStore.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/PrivateSshHome.hpp"
#include "Support/SshdServingProcesses.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using PromptKind = SSHPromptRequest::Kind;

// Lets these types serve as columns of the test data and as values that QTest compares.
Q_DECLARE_METATYPE(pemo::AuthMethod)
Q_DECLARE_METATYPE(pemo::PemoError)

namespace {

// Which answer the ssh prompt gives to a password or passphrase question; wrongThenNone gives
// a wrong one first and then cancels.
enum class TypedSecret { none, right, wrong, wrongThenNone };

// The caller's side of a connection attempt: a host-key policy over a private database and
// an ssh prompt, each recording what it was asked.
class Caller {
public:
    // Keeps a reference to the server, which must therefore outlive this object.
    Caller(const testing::SshServer& server, bool trustHostKey, bool confirmHostKey, TypedSecret typed)
        : server(server), trustHostKey(trustHostKey), confirmHostKey(confirmHostKey), typed(typed)
    {
    }

    // The handlers capture this object, so it must outlive the connect call and a backend that
    // still holds the policy. The tests declare their Caller before the backend for that reason.
    // strict is passed on unchanged and does not alter what the handlers answer.
    ConnectionPolicy policy(bool strict = false)
    {
        return ConnectionPolicy{knownHosts,
                                [this](const HostKeyChallenge& challenge, std::stop_token) {
                                    // The handlers may run on another thread than the test that
                                    // reads the records, so the list is touched under the lock
                                    // alone.
                                    const std::lock_guard guard(lock);
                                    hostKeyQuestions.push_back(challenge);
                                    return trustHostKey;
                                },
                                sshPrompt(), strict};
    }

    // Records the request, then picks the answer from its kind and, for secrets, from typed. An
    // empty optional stands for a cancelled question, while an optional holding an empty string is
    // an answer.
    std::optional<QString> answer(const SSHPromptRequest& request)
    {
        // True while no secret question has been recorded yet. With wrongThenNone, the questions
        // confirm, secret, secret are answered "yes", a wrong password and nothing: the confirm
        // does not count, and the second secret finds the first one in the list.
        bool firstSecret = true;
        {
            const std::lock_guard guard(lock);
            for (const SSHPromptRequest& asked : sshQuestions)
                firstSecret = firstSecret && asked.kind != PromptKind::secret;
            // Added after the search, or the request would find itself and no secret question
            // would ever be the first.
            sshQuestions.push_back(request);
        }
        switch (request.kind) {
        case PromptKind::confirm:
            return confirmHostKey ? std::optional<QString>(u"yes"_s) : std::nullopt;
        case PromptKind::info:
            // An information needs no reply, but leaving the optional empty would read as a
            // cancel.
            return QString();
        case PromptKind::secret:
            break;
        }
        switch (typed) {
        case TypedSecret::right:
            // A passphrase question gets the server's password too, so this answer suits the rows
            // where ssh asks for the account's password.
            return server.password;
        case TypedSecret::wrong:
            return server.password + u"-wrong"_s;
        case TypedSecret::wrongThenNone:
            return firstSecret ? std::optional<QString>(server.password + u"-wrong"_s) : std::nullopt;
        case TypedSecret::none:
            break;
        }
        // Reached for TypedSecret::none: a secret question that was not expected is cancelled
        // instead of being answered.
        return std::nullopt;
    }
    SSHPromptHandler sshPrompt()
    {
        return [this](const SSHPromptRequest& request, std::stop_token) { return answer(request); };
    }

    // Returns a copy made under the lock, so the caller can walk through it while further
    // questions are still being recorded.
    std::vector<SSHPromptRequest> sshQuestionsAsked()
    {
        const std::lock_guard guard(lock);
        return sshQuestions;
    }
    std::vector<HostKeyChallenge> hostKeyQuestionsAsked()
    {
        const std::lock_guard guard(lock);
        return hostKeyQuestions;
    }

    // Shared with the policy, and public so that a test can read afterwards which host keys the
    // opening stored. It is a new database for each Caller, so it starts without the keys of other
    // tests.
    const std::shared_ptr<PemoDatabase> knownHosts = std::make_shared<PemoDatabase>();

private:
    const testing::SshServer& server;
    const bool trustHostKey;
    const bool confirmHostKey;
    const TypedSecret typed;
    std::mutex lock;
    std::vector<SSHPromptRequest> sshQuestions;
    std::vector<HostKeyChallenge> hostKeyQuestions;
};

// The kind is sftp for both backends; the sign-in method alone decides between them. The values go
// by position and must keep the order of Bookmark's fields.
Bookmark sftpBookmark(const testing::SshServer& server, AuthMethod method)
{
    return Bookmark{QUuid::createUuid(),
                    u"Test server"_s,
                    ProtocolKind::sftp,
                    server.host,
                    server.port,
                    server.user,
                    method,
                    QString(),
                    QString(),
                    QString(),
                    u"#3366FF"_s,
                    u"server.rack"_s,
                    QString(),
                    false,
                    2,
                    QDateTime::currentDateTimeUtc(),
                    QString(),
                    false,
                    false,
                    false,
                    TransferVerification::checksum,
                    ExistingFilePolicy::ask,
                    HiddenFilePolicy::ask};
}

bool isSecretQuestion(const SSHPromptRequest& request)
{
    return request.kind == PromptKind::secret;
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template and has to be
// used at global scope.
Q_DECLARE_METATYPE(TypedSecret)

class ConnectionFactorySshdTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Keys of the developer's agent have no business with the test server.
        qunsetenv("SSH_AUTH_SOCK");
    }

    // QTest calls this before each data row, not once per test function, so rows do not share a
    // known-hosts file.
    void init()
    {
        if (!QFileInfo(testing::nssWrapper).isFile()) {
            testing::reportMissingServer(testing::nssWrapper + u" is missing (scripts/install-deps installs libnss-wrapper)"_s,
                                         __FILE__, __LINE__);
            return;
        }
        sshHome = std::make_unique<testing::PrivateSshHome>();
        QVERIFY(sshHome->start());
    }
    void cleanup() { sshHome.reset(); }

    // Each sign-in method gives a backend of its kind that is connected when connect returns
    // and lists the test user's home folder.
    void bookmarkBecomesConnectedBackend_data()
    {
        QTest::addColumn<AuthMethod>("method");
        QTest::addColumn<QString>("hostPadding");
        // Empty leaves the bookmark without a key, "missing" gives it a path that does not exist,
        // and any other value is looked up among the server's settings.
        QTest::addColumn<QString>("keyPath");      // a key of the server's env, by its name
        QTest::addColumn<bool>("storePassword");   // else the passphrase of the encrypted key
        QTest::addColumn<TypedSecret>("typed");
        QTest::addColumn<bool>("secretAsked");     // ssh asked for a password or passphrase

        QTest::newRow("sftp, password") << AuthMethod::password << QString() << QString() << true
                                        << TypedSecret::none << false;
        // The path leads nowhere, so this row passes only if the password method never needs the
        // key file.
        QTest::newRow("sftp, password, a key path left in the bookmark is ignored")
            << AuthMethod::password << QString() << u"missing"_s << true << TypedSecret::none << false;
        QTest::newRow("sftp, encrypted key with the stored passphrase")
            << AuthMethod::privateKey << QString() << u"SSHD_KEY_ED25519_ENCRYPTED"_s << false
            << TypedSecret::none << false;
        QTest::newRow("sftp, host with blanks and tabs around it")
            << AuthMethod::password << u" \t "_s << QString() << true << TypedSecret::none << false;
        // The store holds the key's passphrase here, not the account's password, so the right
        // password can come only from the prompt.
        QTest::newRow("system ssh, password typed at its question")
            << AuthMethod::systemSSH << QString() << QString() << false << TypedSecret::right << true;
        QTest::newRow("system ssh, the bookmark's key")
            << AuthMethod::systemSSH << QString() << u"SSHD_KEY_ED25519"_s << false << TypedSecret::none << false;
        QTest::newRow("system ssh, host with blanks and tabs around it")
            << AuthMethod::systemSSH << u"\t "_s << QString() << false << TypedSecret::right << true;
    }
    void bookmarkBecomesConnectedBackend()
    {
        QFETCH(AuthMethod, method);
        QFETCH(QString, hostPadding);
        QFETCH(QString, keyPath);
        QFETCH(bool, storePassword);
        QFETCH(TypedSecret, typed);
        QFETCH(bool, secretAsked);

        auto server = testing::requireSshServer();
        if (!server)
            return;

        // Something of this test's own in the home folder, to find in the listing.
        const QString marker = u"factory-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".txt"_s;
        // Written straight to the server's home on disk, so finding it through the backend shows
        // that the listing is of that very folder.
        QFile markerFile(QDir(server->home).filePath(marker));
        QVERIFY(markerFile.open(QIODevice::WriteOnly));
        markerFile.close();
        // A failing check returns from the middle of the test; the guard removes the file on those
        // paths as well.
        auto removeMarker = qScopeGuard([&] { markerFile.remove(); });

        Bookmark bookmark = sftpBookmark(*server, method);
        // Blanks on both sides, as in " \t host \t ". Later checks compare with the bare
        // server->host, so the padding must be gone by the time the key is asked about and stored.
        bookmark.host = hostPadding + server->host + hostPadding;
        if (keyPath == u"missing"_s)
            bookmark.privateKeyPath = u"/nonexistent/id_ed25519"_s;
        else if (!keyPath.isEmpty())
            bookmark.privateKeyPath = server->values.value(keyPath);
        testing::RecordingSecretStore secrets;
        secrets.setSecret(storePassword ? server->password : server->passphrase, bookmark.keychainAccount());

        Caller caller(*server, true, true, typed);
        std::shared_ptr<RemoteFileSystem> backend;
        try {
            // An error is caught here to put its user message into the failure, which an escaping
            // exception would not show.
            backend = ConnectionFactory::connect(bookmark, secrets, caller.policy(), {});
        } catch (const std::exception& error) {
            QFAIL(qPrintable(userMessage(error)));
        }
        QVERIFY(backend);
        // Closes the connection when a check below fails. On success the test has already
        // disconnected by then, so disconnect has to bear a second call.
        auto closeBackend = qScopeGuard([&] { backend->disconnect(); });

        // The store is asked exactly once and for this bookmark alone, whichever backend is built,
        // even when the sign-in then uses a typed password or a key.
        QCOMPARE(secrets.accountsAsked(), QStringList{bookmark.keychainAccount()});
        const std::vector<SSHPromptRequest> sshQuestions = caller.sshQuestionsAsked();
        const std::vector<HostKeyChallenge> hostKeyQuestions = caller.hostKeyQuestionsAsked();
        if (method == AuthMethod::systemSSH) {
            // The cast gives null for the other backend, which makes this the check that the
            // method chose the right class.
            auto* systemSSH = dynamic_cast<SystemSSHFileSystem*>(backend.get());
            QVERIFY(systemSSH);
            QVERIFY(systemSSH->isConnected());
            // ssh itself asked about the unknown host key, and stored it in its own file.
            QVERIFY(!sshQuestions.empty());
            // The host key comes first: a password must not be asked for before the server's
            // identity has been accepted.
            QCOMPARE(sshQuestions.front().kind, PromptKind::confirm);
            // Compared in both directions: the typed-password rows need a secret question, and the
            // row with the bookmark's key must get by without one.
            QCOMPARE(std::any_of(sshQuestions.begin(), sshQuestions.end(), isSecretQuestion), secretAsked);
            QVERIFY(sshHome->knowsHost(server->host, server->port));
            // The system ssh keeps its own record of hosts, so the policy's handler and database
            // stay untouched.
            QVERIFY(hostKeyQuestions.empty());
            QVERIFY(caller.knownHosts->allKnownHosts().isEmpty());
        } else {
            auto* sftp = dynamic_cast<SFTPFileSystem*>(backend.get());
            QVERIFY(sftp);
            QVERIFY(sftp->isConnected());
            // The caller's policy decided about the key, for the trimmed host.
            QCOMPARE(hostKeyQuestions.size(), size_t(1));
            QCOMPARE(hostKeyQuestions.front().host, server->host);
            QCOMPARE(hostKeyQuestions.front().port, qint64(server->port));
            const QList<KnownHost> trusted = caller.knownHosts->allKnownHosts();
            QCOMPARE(trusted.size(), 1);
            QCOMPARE(trusted.front().host, server->host);
            // The library backend takes its secret from the store, even for the encrypted key, and
            // never turns to the ssh prompt.
            QVERIFY(sshQuestions.empty());
        }
        QVERIFY(backend->isEncrypted());

        const QString home = backend->homeDirectory({});
        // The paths of listed items are built on this one: home "/home/u" and marker
        // "factory-1.txt" give "/home/u/factory-1.txt".
        QCOMPARE(home, server->home);
        const QList<FileItem> items = backend->list(home, {});
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const FileItem& item) { return item.name == marker; });
        QVERIFY2(found != items.end(), qPrintable(marker));
        QCOMPARE(found->path, home + u"/"_s + marker);
        QVERIFY(!found->isDirectory);

        // Its owner sees through the interface when the connection is gone.
        QVERIFY(backend->isConnected());
        backend->disconnect();
        QVERIFY(!backend->isConnected());
    }

    // A password that the server refuses is an authentication failure, from either backend.
    void wrongPasswordFailsTheSignIn_data()
    {
        QTest::addColumn<AuthMethod>("method");
        QTest::newRow("sftp, stored password") << AuthMethod::password;
        QTest::newRow("system ssh, typed password") << AuthMethod::systemSSH;
    }
    void wrongPasswordFailsTheSignIn()
    {
        QFETCH(AuthMethod, method);
        auto server = testing::requireSshServer();
        if (!server)
            return;

        Bookmark bookmark = sftpBookmark(*server, method);
        testing::RecordingSecretStore secrets;
        // Both sources are wrong, the stored password and the typed one below, so neither backend
        // can get in by the other's way.
        secrets.setSecret(server->password + u"-wrong"_s, bookmark.keychainAccount());
        // Gives the wrong password at each repeat as well. Cancelling a repeat would end the
        // opening as cancelled and not as a refusal.
        Caller caller(*server, true, true, TypedSecret::wrong);
        try {
            ConnectionFactory::connect(bookmark, secrets, caller.policy(), {});
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::authenticationFailed());
        }
    }

    // ssh asks again after a wrong password; a person who cancels that question was not
    // refused by the server: the opening ends as cancelled.
    void cancellingTheRepeatedQuestionCancelsTheSignIn()
    {
        auto server = testing::requireSshServer();
        if (!server)
            return;
        const Bookmark bookmark = sftpBookmark(*server, AuthMethod::systemSSH);
        testing::RecordingSecretStore secrets;
        // Nothing is put in the store, so the prompt is the one source of a password.
        Caller caller(*server, true, true, TypedSecret::wrongThenNone);
        try {
            ConnectionFactory::connect(bookmark, secrets, caller.policy(), {});
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::cancelled());
        }
        qsizetype secretQuestions = 0;
        // The host-key question is recorded in the same list, so secrets are counted apart: one
        // answered wrongly, one cancelled.
        for (const SSHPromptRequest& request : caller.sshQuestionsAsked())
            secretQuestions += request.kind == PromptKind::secret;
        QCOMPARE(secretQuestions, 2);
    }

    // The password typed for this session is the one used, ahead of the stored one, even
    // when it is wrong or empty; without one the stored password signs in.
    void sessionPasswordComesFirst_data()
    {
        // Each password is "right", "wrong", "empty" or "none" (not there at all).
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("signsIn");
        // Whether the lookup has to reach the stored passwords beneath the typed ones.
        QTest::addColumn<bool>("storeAsked");

        QTest::newRow("right session password, wrong stored one") << u"right"_s << u"wrong"_s << true << false;
        QTest::newRow("wrong session password, right stored one") << u"wrong"_s << u"right"_s << false << false;
        QTest::newRow("empty session password, right stored one") << u"empty"_s << u"right"_s << false << false;
        QTest::newRow("no session password, right stored one") << u"none"_s << u"right"_s << true << true;
    }
    void sessionPasswordComesFirst()
    {
        QFETCH(QString, session);
        QFETCH(QString, stored);
        QFETCH(bool, signsIn);
        QFETCH(bool, storeAsked);
        auto server = testing::requireSshServer();
        if (!server)
            return;

        // "empty" and "none" both give an empty string here. What tells them apart is whether the
        // session map gets an entry.
        auto password = [&](const QString& which) {
            if (which == u"right"_s)
                return server->password;
            return which == u"wrong"_s ? server->password + u"-wrong"_s : QString();
        };
        const Bookmark bookmark = sftpBookmark(*server, AuthMethod::password);
        testing::RecordingSecretStore keyring;
        keyring.setSecret(password(stored), bookmark.keychainAccount());
        QHash<QString, QString> typed;
        // An entry counts by being there, not by its content. For "empty" the map holds an empty
        // password, which must be tried and refused; for "none" it holds nothing, and the lookup
        // goes on to the keyring.
        if (session != u"none"_s)
            typed.insert(bookmark.keychainAccount(), password(session));
        testing::SessionSecrets secrets(typed, keyring);

        Caller caller(*server, true, true, TypedSecret::none);
        try {
            auto backend = ConnectionFactory::connect(bookmark, secrets, caller.policy(), {});
            // Closed before the check, because a failing QVERIFY returns and would leave the
            // connection open.
            backend->disconnect();
            QVERIFY(signsIn);
        } catch (const PemoError& error) {
            // Two outcomes are valid, depending on the row. In a row that should sign in, the
            // error's message explains the failure.
            QVERIFY2(!signsIn, qPrintable(userMessage(error)));
            QCOMPARE(error, PemoError::authenticationFailed());
        }
        // A typed password must keep the keyring from being asked at all: success alone would not
        // show that the stored one was left alone.
        QCOMPARE(keyring.accountsAsked().size(), storeAsked ? 1 : 0);
    }

    // The host-key decision is the caller's: the SFTP backend asks the policy it was given,
    // the system ssh asks through the prompt it was given, or, with strict checking, refuses
    // an unknown key without asking.
    void hostKeyDecisionBelongsToTheCaller_data()
    {
        QTest::addColumn<AuthMethod>("method");
        QTest::addColumn<bool>("strict");
        // Counts ssh questions of every kind, so 1 also says that no password was asked for after
        // the key was refused.
        QTest::addColumn<int>("questions");
        QTest::newRow("sftp, the policy refuses") << AuthMethod::password << false << 1;
        QTest::newRow("system ssh, the prompt refuses") << AuthMethod::systemSSH << false << 1;
        QTest::newRow("system ssh, strict checking asks nothing") << AuthMethod::systemSSH << true << 0;
    }
    void hostKeyDecisionBelongsToTheCaller()
    {
        QFETCH(AuthMethod, method);
        QFETCH(bool, strict);
        QFETCH(int, questions);
        auto server = testing::requireSshServer();
        if (!server)
            return;

        const Bookmark bookmark = sftpBookmark(*server, method);
        testing::RecordingSecretStore secrets;
        secrets.setSecret(server->password, bookmark.keychainAccount());
        // Refuses the host key on both ways but would give the right password, so the host key is
        // the one reason left for the opening to fail.
        Caller caller(*server, false, false, TypedSecret::right);
        try {
            ConnectionFactory::connect(bookmark, secrets, caller.policy(strict), {});
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::hostKeyRejected());
        }
        // Each backend asks through its own handler, so the count is taken from the list that
        // belongs to it.
        const size_t asked = method == AuthMethod::systemSSH ? caller.sshQuestionsAsked().size()
                                                             : caller.hostKeyQuestionsAsked().size();
        QCOMPARE(asked, size_t(questions));
        QVERIFY(caller.knownHosts->allKnownHosts().isEmpty());
        // ssh may create its file without writing a key to it, so a missing file and an empty one
        // both mean that nothing was stored.
        QVERIFY(!QFileInfo::exists(sshHome->knownHostsPath()) || QFileInfo(sshHome->knownHostsPath()).size() == 0);
    }

    // Both questions get the opening's stop token: when the caller gives up while the user
    // is being asked, the question sees the stop, the opening ends as cancelled and a late
    // "trust" changes nothing.
    void stopWhileAskingEndsTheOpening_data()
    {
        QTest::addColumn<AuthMethod>("method");
        QTest::newRow("sftp, host-key question") << AuthMethod::password;
        QTest::newRow("system ssh, its question") << AuthMethod::systemSSH;
    }
    void stopWhileAskingEndsTheOpening()
    {
        QFETCH(AuthMethod, method);
        auto server = testing::requireSshServer();
        if (!server)
            return;

        const Bookmark bookmark = sftpBookmark(*server, method);
        testing::RecordingSecretStore secrets;
        secrets.setSecret(server->password, bookmark.keychainAccount());
        // Stands for the caller's wish to give up. connect gets its token, and the handlers must
        // be given one that follows it.
        std::stop_source opening;
        std::atomic<int> asked = 0;
        std::atomic<bool> sawStop = false;
        // The caller gives up while the question is open, and the question waits for its token.
        auto askUntilStopped = [&](std::stop_token token) {
            ++asked;
            opening.request_stop();
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock guard(mutex);
            // The predicate is never true and nobody notifies, so the wait ends by the stop or
            // after 60 seconds. The limit turns a token that is not connected to the opening into
            // a failed check instead of a test that hangs.
            woken.wait_for(guard, token, std::chrono::seconds(60), [] { return false; });
            sawStop = token.stop_requested();
        };
        const auto knownHosts = std::make_shared<PemoDatabase>();
        const ConnectionPolicy policy{knownHosts,
                                      [&](const HostKeyChallenge&, std::stop_token token) {
                                          askUntilStopped(token);
                                          // The late answer is a yes on purpose: had it been a no,
                                          // the empty known-hosts lists below would prove nothing.
                                          return true;
                                      },
                                      [&](const SSHPromptRequest&, std::stop_token token) {
                                          askUntilStopped(token);
                                          return std::optional<QString>(u"yes"_s);
                                      },
                                      false};
        try {
            ConnectionFactory::connect(bookmark, secrets, policy, opening.get_token());
            QFAIL("connect succeeded");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::cancelled());
        }
        // One question and no more: once stopped, the opening must not go on to ask for a
        // password.
        QCOMPARE(asked.load(), 1);
        QVERIFY(sawStop);
        // Either backend could have stored the key in its own place, so both are checked in both
        // rows.
        QVERIFY(knownHosts->allKnownHosts().isEmpty());
        QVERIFY(!sshHome->knowsHost(server->host, server->port));
    }

    // The server's end of a connection closes (its processes end, as when the server
    // restarts): the backend notices it then, not at its keep-alive limit a minute later, a
    // call waiting for an answer ends as a lost connection, and the connection is let go.
    void aClosedServerEndIsNoticedWhenItCloses_data()
    {
        QTest::addColumn<AuthMethod>("method");
        QTest::addColumn<bool>("callWaiting");
        QTest::newRow("sftp, idle") << AuthMethod::password << false;
        QTest::newRow("sftp, a listing waiting for its answer") << AuthMethod::password << true;
        QTest::newRow("system ssh, idle") << AuthMethod::systemSSH << false;
        QTest::newRow("system ssh, a listing waiting for its answer") << AuthMethod::systemSSH << true;
    }
    void aClosedServerEndIsNoticedWhenItCloses()
    {
        QFETCH(AuthMethod, method);
        QFETCH(bool, callWaiting);
        auto server = testing::requireSshServer();
        if (!server)
            return;
        const Bookmark bookmark = sftpBookmark(*server, method);
        testing::RecordingSecretStore secrets;
        secrets.setSecret(server->password, bookmark.keychainAccount());
        Caller caller(*server, true, true, TypedSecret::right);
        std::shared_ptr<RemoteFileSystem> backend = ConnectionFactory::connect(bookmark, secrets, caller.policy(), {});
        auto closeBackend = qScopeGuard([&] { backend->disconnect(); });
        // Fetched while the server still answers; the listings below need the path when it no
        // longer does.
        const QString home = backend->homeDirectory({});

        // Taken after connect, as the processes that serve this connection exist only from then
        // on. An empty set would leave nothing to end, and the test would wait in vain.
        const testing::SshdServingProcesses serving(*server);
        QVERIFY(!serving.isEmpty());
        // These two are declared before the thread that writes them, so they are destroyed after
        // it has been joined.
        std::atomic<bool> returned = false;
        std::optional<PemoError> error;
        std::jthread call;
        // Before the call is joined: a call that still waits ends with the connection.
        auto endCall = qScopeGuard([&] { backend->disconnect(); });
        if (callWaiting) {
            // Frozen before the listing starts, so the server cannot answer it and the call is
            // left waiting when the connection ends.
            serving.freeze();
            call = std::jthread([&] {
                error = testing::errorOf([&] { backend->list(home, {}); });
                // Set after error has been written. Once the test sees true here, it may read
                // error without a lock.
                returned = true;
            });
        }
        serving.end();
        // Well inside the keep-alives' limit of a minute and more.
        QTRY_VERIFY_WITH_TIMEOUT(!backend->isConnected(), 20000);
        if (callWaiting) {
            QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 20000);
            // The waiting call has to fail with the loss itself, not return an empty listing or
            // report a cancel.
            QCOMPARE(error, PemoError::connectionLost());
        }
        // A call made after the loss ends the same way, in the idle rows too, where no earlier
        // call has met the error.
        QCOMPARE(testing::errorOf([&] { backend->list(home, {}); }), PemoError::connectionLost());
        // The backend still exists, but the connection it noticed ending is let go.
        QTRY_VERIFY_WITH_TIMEOUT(!testing::SshdServingProcesses::heldAfterTheServerClosed(*server), 20000);
    }

private:
    // Null outside a running test: init creates it and cleanup drops it, with its known-hosts
    // file, after each row.
    std::unique_ptr<testing::PrivateSshHome> sshHome;
};

// Runs the tests on a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(ConnectionFactorySshdTests)
#include "ConnectionFactorySshdTests.moc"
