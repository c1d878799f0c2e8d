// The connection cache: joined openings, the password question, session passwords, the
// history, disconnecting for everybody, and which ssh prompts the stored secret answers.

#include <QScopeGuard>
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>

#include "Posix/UniqueFd.hpp"
#include "Support/PrivateSshHome.hpp"

#include "L10n.hpp"
#include "Prompts/PromptTexts.hpp"
#include "State/AppState.hpp"
#include "State/ConnectionCache.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

// These enums serve as columns in the data tables, and the macros must stand at global scope to
// register them.
Q_DECLARE_METATYPE(pemo::ProtocolKind)
Q_DECLARE_METATYPE(pemo::AuthMethod)
Q_DECLARE_METATYPE(pemo::SSHPromptRequest::Kind)

namespace {

// Acts like a locked keyring: reading and writing both throw, so a test can see that an opening
// survives this and goes on as if nothing were stored.
class FailingSecretStore final : public SecretStore {
public:
    std::optional<QString> secret(const QString&) override { throw KeychainError(2, u"locked"_s); }
    void setSecret(const std::optional<QString>&, const QString&) override { throw KeychainError(2, u"locked"_s); }
};

// Builds the reply that a scripted dialog gives when the user has entered this text; an empty text
// is a valid entry.
AlertAnswer typed(const QString& text)
{
    return AlertAnswer{0, text, false};
}

} // namespace

// A port of ours on 127.0.0.1 that is bound and never listened on: nothing else can listen
// there, so a connection to it is refused. port is 0 when none could be bound.
struct BoundPort {
    // The descriptor keeps the port reserved for as long as the struct lives. SOCK_CLOEXEC keeps
    // child processes from inheriting it and holding the port longer.
    UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    quint16 port = 0;

    BoundPort()
    {
        // The zeroed address leaves sin_port at 0, which tells the kernel to choose a free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads this as the room available and writes back the length it used.
        socklen_t length = sizeof address;
        // The kernel's choice is known only after bind, so getsockname has to come second to read
        // it back. If socket, bind or getsockname fails, port stays 0, which the tests check
        // before going on.
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
};

// Each test gets new prompts, opener, keyring and database from init(), may exchange or script
// them, and then calls started(). The scripted objects are shared with the AppState, so a test can
// feed answers and read counters while a connection is being opened.
class ConnectionCacheTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<ScriptedPrompts> prompts;
    std::shared_ptr<CountingOpener> opener;
    std::shared_ptr<SecretStore> keychain;
    std::shared_ptr<AppState> state;

    // Passes on whatever the members hold at this moment, so a replaced keyring has to be in place
    // before the call. Returns once start() has finished.
    std::shared_ptr<AppState> started()
    {
        state = AppState::create({prompts, opener, keychain});
        testing::run(state->start());
        return state;
    }

    // Saves with no secret and returns the same bookmark, so that a test can create and store it
    // in one const declaration.
    Bookmark stored(const Bookmark& bookmark)
    {
        testing::run(state->save(bookmark, std::nullopt));
        return bookmark;
    }

    // Counts the entries whose whole message equals text. Callers build that text with L(), so it
    // comes out in the language the log was written in.
    qsizetype logged(const QString& text) const
    {
        qsizetype n = 0;
        for (const LogEntry& entry : state->log()->entries())
            n += entry.message == text;
        return n;
    }

    // Finds the password question by its message, which is made from the bookmark's subtitle;
    // questions from ssh itself are worded differently and do not count.
    qsizetype passwordQuestions(const Bookmark& bookmark) const
    {
        return prompts->countAsked(PromptTexts::password(bookmark.subtitle()).message);
    }

    // Turns a caught exception into a value QCOMPARE can show. An exception that is no PemoError
    // comes out as generic. The pointer must not be null, as rethrow_exception demands.
    static PemoError::Kind errorKind(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const PemoError& pemo) {
            return pemo.kind();
        } catch (...) {
            return PemoError::Kind::generic;
        }
    }

    // Runs the task to its end and hands back what it threw, or null if it succeeded. The result
    // itself is dropped, so this suits tests that look at the failure alone.
    template <typename T> static std::exception_ptr failureOf(QCoro::Task<T> task)
    {
        try {
            testing::run(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

private Q_SLOTS:
    // QtTest calls this before each test function and each data row, so rows cannot influence each
    // other through stored bookmarks, answers or counters.
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        // Points the database into the temporary folder, away from the user's own. It has to be
        // set before a test creates the AppState.
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        prompts = std::make_shared<ScriptedPrompts>();
        opener = std::make_shared<CountingOpener>();
        keychain = std::make_shared<InMemorySecretStore>();
    }
    // Runs after each test and row, failed ones included, and also after tests that built no
    // state.
    void cleanup() { QVERIFY(testing::released(state)); }

    void simultaneousRequestsShareOneOpening()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::ftps, AuthMethod::password, u"deploy"_s));
        // One answer is enough for both requests: if the second asked too, it would find the
        // script empty.
        prompts->answers = {typed(u"pw"_s)};
        // Must come before the first request. Otherwise that opening could finish before the
        // second request arrives, and the test would show the cache at work instead of the
        // joining.
        opener->hold();
        // A QCoro task starts running when it is created, so both requests are under way before
        // either is waited for.
        auto first = state->connection(bookmark.id);
        auto second = state->connection(bookmark.id);
        // The opener is reached by way of the event loop, so its counter is polled. It then stays
        // at 1 although two requests are waiting.
        QTRY_COMPARE_WITH_TIMEOUT(opener->opens.load(), 1, waitMs);
        QVERIFY(state->connections().isOpening(bookmark.id));
        opener->release();
        const auto a = testing::run(std::move(first));
        const auto b = testing::run(std::move(second));
        // Both callers get the same backend object, not two equal ones.
        QVERIFY(a && a == b);
        QCOMPARE(opener->opens.load(), 1);
        QCOMPARE(passwordQuestions(bookmark), 1);
        QCOMPARE(logged(L(u"Verbinde mit %1 über %2 …"_s, u"Connecting to %1 via %2 …"_s)
                            .arg(bookmark.subtitle(), displayName(bookmark.kind))),
                 1);
        QCOMPARE(logged(L(u"Verbunden mit %1 (verschlüsselt)."_s, u"Connected to %1 (encrypted)."_s).arg(bookmark.host)), 1);
        // A later request gets the cached backend without anything new.
        QCOMPARE(testing::run(state->connection(bookmark.id)), a);
        QCOMPARE(opener->opens.load(), 1);
        QCOMPARE(state->recents().size(), 1);
    }

    void aRejectedPasswordIsForgottenAndAskedForAgain()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s));
        // Makes the opener refuse any other secret, so "wrong" fails to sign in and "right"
        // succeeds.
        opener->expectedSecret = u"right"_s;
        prompts->answers = {typed(u"wrong"_s)};
        const auto failure = failureOf(state->connection(bookmark.id));
        QCOMPARE(errorKind(failure), PemoError::Kind::authenticationFailed);
        // A refused password left in the session secrets would be used again by the next opening
        // without a question, and the user could not correct it.
        QVERIFY(!state->connections().sessionSecrets().contains(bookmark.keychainAccount()));
        QCOMPARE(logged(L(u"Verbindung zu %1 fehlgeschlagen: %2"_s, u"Connection to %1 failed: %2"_s)
                            .arg(bookmark.host, userMessage(failure))),
                 1);

        // The second opening needs a script of its own. In the end there are two questions and two
        // opens, since the refused attempt reached the opener as well.
        prompts->answers = {typed(u"right"_s)};
        QVERIFY(testing::run(state->connection(bookmark.id)));
        QCOMPARE(passwordQuestions(bookmark), 2);
        QCOMPARE(opener->opens.load(), 2);
    }

    void thePasswordQuestionIsShownOnlyWhenNeeded_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<AuthMethod>("method");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("storedSecret");
        QTest::addColumn<bool>("asked");
        QTest::newRow("sftp, password") << ProtocolKind::sftp << AuthMethod::password << u"u"_s << false << true;
        QTest::newRow("sftp, password in keyring") << ProtocolKind::sftp << AuthMethod::password << u"u"_s << true << false;
        QTest::newRow("sftp, key") << ProtocolKind::sftp << AuthMethod::privateKey << u"u"_s << false << false;
        // With the system's ssh the questions come from ssh during the opening, so the app asks
        // for nothing in advance.
        QTest::newRow("sftp, system ssh") << ProtocolKind::sftp << AuthMethod::systemSSH << u"u"_s << false << false;
        // An empty user name means an anonymous sign-in for ftp, which needs no password.
        QTest::newRow("ftp, anonymous") << ProtocolKind::ftp << AuthMethod::password << u""_s << false << false;
        QTest::newRow("webdav, user") << ProtocolKind::webdav << AuthMethod::password << u"u"_s << false << true;
        // An empty user does not mean anonymous for s3: the question still appears, unlike in the
        // ftp row.
        QTest::newRow("s3, no user") << ProtocolKind::s3 << AuthMethod::password << u""_s << false << true;
        QTest::newRow("s3, secret in keyring") << ProtocolKind::s3 << AuthMethod::password << u"AKIA"_s << true << false;
    }

    void thePasswordQuestionIsShownOnlyWhenNeeded()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(AuthMethod, method);
        QFETCH(QString, user);
        QFETCH(bool, storedSecret);
        QFETCH(bool, asked);
        started();
        const Bookmark bookmark = stored(bookmarkOf(kind, method, user));
        if (storedSecret)
            keychain->setSecret(u"kept"_s, bookmark.keychainAccount());
        // An answer is ready even in rows that expect no question, so a superfluous question shows
        // up in the count instead of ending the opening as cancelled.
        prompts->answers = {typed(u"typed"_s)};
        QVERIFY(testing::run(state->connection(bookmark.id)));
        QCOMPARE(passwordQuestions(bookmark), asked ? 1 : 0);
    }

    // Nothing listens at the server's port: the opening says so before it asks for a
    // password, for every kind whose server is reached directly.
    void anUnreachableServerIsSaidBeforeAnyPassword_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::newRow("sftp") << ProtocolKind::sftp;
        QTest::newRow("ftp") << ProtocolKind::ftp;
        QTest::newRow("ftps") << ProtocolKind::ftps;
        QTest::newRow("webdav") << ProtocolKind::webdav;
        QTest::newRow("s3") << ProtocolKind::s3;
    }
    void anUnreachableServerIsSaidBeforeAnyPassword()
    {
        QFETCH(ProtocolKind, kind);
        // Must live until the end of the test: closing the socket would free the port for some
        // other program to listen on.
        const BoundPort bound;
        QVERIFY(bound.port);

        // Built here and not through started(), which would pass the CountingOpener; this test
        // needs an opening that really tries the port.
        state = AppState::create({prompts, std::make_shared<FactoryOpener>(), keychain});
        testing::run(state->start());
        Bookmark bookmark = bookmarkOf(kind, AuthMethod::password, u"deploy"_s, u"127.0.0.1"_s);
        // Set before stored(), because the connection is requested by id and therefore works with
        // the saved bookmark.
        bookmark.port = bound.port;
        bookmark = stored(bookmark);
        // With a reply at hand, a question asked too early would be counted below and not look
        // like a cancelled opening.
        prompts->answers = {typed(u"typed"_s)};
        QCOMPARE(errorKind(failureOf(state->connection(bookmark.id))), PemoError::Kind::hostUnreachable);
        QCOMPARE(passwordQuestions(bookmark), 0);
        QCOMPARE(logged(L(u"Verbindung zu %1 fehlgeschlagen: %2"_s, u"Connection to %1 failed: %2"_s)
                            .arg(u"127.0.0.1"_s, userMessage(PemoError::hostUnreachable(u"127.0.0.1"_s)))),
                 1);
    }

    // With a proxy in the environment, curl may reach a server this machine cannot: the
    // password is asked for as before, and the opening is left to curl. The SSH library uses
    // no such proxy.
    void aServerBehindAProxyIsLeftToCurl_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<int>("questions");
        QTest::newRow("ftp, all_proxy") << ProtocolKind::ftp << QByteArray("all_proxy") << 1;
        QTest::newRow("ftps, ftps_proxy") << ProtocolKind::ftps << QByteArray("ftps_proxy") << 1;
        // curl reads http_proxy in lower case alone, while it accepts the other variables in
        // capitals too, as the next row does with HTTPS_PROXY.
        QTest::newRow("webdav, http_proxy") << ProtocolKind::webdav << QByteArray("http_proxy") << 1;
        QTest::newRow("s3, HTTPS_PROXY") << ProtocolKind::s3 << QByteArray("HTTPS_PROXY") << 1;
        // No question for sftp: the variable does not apply to it, so the refused port ends the
        // opening before a password is needed.
        QTest::newRow("sftp, all_proxy") << ProtocolKind::sftp << QByteArray("all_proxy") << 0;
    }
    void aServerBehindAProxyIsLeftToCurl()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QByteArray, variable);
        QFETCH(int, questions);
        const BoundPort bound;
        QVERIFY(bound.port);
        // The proxy address is the same refused port as the server's, so an attempt through the
        // proxy stays on this machine and ends quickly.
        const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(bound.port);
        qputenv(variable.constData(), proxy);
        // A failing QCOMPARE returns from the function, so the variable is removed by a guard.
        // Left behind, it would change the openings of later rows and tests in this process.
        const auto unset = qScopeGuard([&] { qunsetenv(variable.constData()); });

        state = AppState::create({prompts, std::make_shared<FactoryOpener>(), keychain});
        testing::run(state->start());
        Bookmark bookmark = bookmarkOf(kind, AuthMethod::password, u"deploy"_s, u"127.0.0.1"_s);
        bookmark.port = bound.port;
        bookmark = stored(bookmark);
        prompts->answers = {typed(u"typed"_s)};
        (void)failureOf(state->connection(bookmark.id));
        // How the opening ended is not looked at; what differs between the rows is whether the
        // question came before it.
        QCOMPARE(passwordQuestions(bookmark), questions);
    }

    void anEmptyPasswordIsAPassword()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::ftp, AuthMethod::password, u"deploy"_s));
        // An empty expected secret accepts just an empty password, so the opening succeeds only if
        // the empty entry is passed on as entered.
        opener->expectedSecret = QString();
        prompts->answers = {typed(QString())};
        QVERIFY(testing::run(state->connection(bookmark.id)));
        // The fallback "absent" tells a remembered empty password from no entry at all; without it
        // both would read as an empty string.
        QCOMPARE(state->connections().sessionSecrets().value(bookmark.keychainAccount(), u"absent"_s), QString());
    }

    void cancellingThePasswordEndsTheOpeningSilently()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s));
        const qsizetype lines = state->log()->entries().size();
        // No answer is scripted, which the prompts report as a cancelled dialog.
        QCOMPARE(errorKind(failureOf(state->connection(bookmark.id))), PemoError::Kind::cancelled);
        // The password is settled before the opener is called, so a cancelled question leaves the
        // server untouched.
        QCOMPARE(opener->opens.load(), 0);
        QCOMPARE(state->log()->entries().size(), lines);
        // The unfinished opening must be removed on cancelling too, or later requests would join
        // something that has already ended.
        QVERIFY(!state->connections().isOpening(bookmark.id));
    }

    void aFailingKeyringCountsAsNoSecret()
    {
        // Exchanged before started(), which is where the AppState receives its keyring.
        keychain = std::make_shared<FailingSecretStore>();
        started();
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
        // The bookmark is registered without being saved, so the keyring's failure is met while
        // connecting, the part under test.
        state->addAdhocBookmark(bookmark);
        prompts->answers = {typed(u"pw"_s)};
        QVERIFY(testing::run(state->connection(bookmark.id)));
        QCOMPARE(passwordQuestions(bookmark), 1);
    }

    void quickConnectionsLeaveNoHistoryUntilSaved()
    {
        started();
        // A private key needs no password question, so no answers have to be scripted.
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        state->addAdhocBookmark(bookmark);
        QVERIFY(testing::run(state->connection(bookmark.id)));
        QVERIFY(state->recents().isEmpty());
        // Saving under the same id turns the quick connection into a stored one.
        testing::run(state->save(bookmark, std::nullopt));
        // Without this the next request would get the cached backend, and no new opening would
        // take place to enter in the history.
        state->disconnect(bookmark.id);
        QVERIFY(testing::run(state->connection(bookmark.id)));
        QCOMPARE(state->recents().size(), 1);
    }

    void aDisconnectClosesTheConnectionForEverybody()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s));
        // Nothing cached yet: a disconnect during the opening changes nothing.
        opener->hold();
        auto opening = state->connection(bookmark.id);
        // Waits until the opening is inside the held opener, so that the disconnect below really
        // falls in the middle of it.
        QTRY_COMPARE_WITH_TIMEOUT(opener->opens.load(), 1, waitMs);
        const qsizetype lines = state->log()->entries().size();
        state->disconnect(bookmark.id);
        QCOMPARE(state->log()->entries().size(), lines);
        opener->release();
        const auto first = testing::run(std::move(opening));
        // The early disconnect did not cancel anything: the opening finished and its backend was
        // cached as usual.
        QVERIFY(state->connections().isCached(bookmark.id));

        // Taken now because the next opening puts another backend in opener->last.
        auto recording = opener->last;
        state->disconnect(bookmark.id);
        // The backend is closed asynchronously, so its counter is waited for. The log line does
        // not need a wait.
        QTRY_COMPARE_WITH_TIMEOUT(recording->disconnects.load(), 1, waitMs);
        // Exactly one line, written for this disconnect; the one during the opening left none.
        QCOMPARE(logged(L(u"Verbindung zu %1 getrennt."_s, u"Disconnected from %1."_s).arg(bookmark.host)), 1);
        const auto second = testing::run(state->connection(bookmark.id));
        // first is still held here, so its address cannot be reused and the comparison proves that
        // there is a new backend.
        QVERIFY(second && second != first);
        QCOMPARE(opener->opens.load(), 2);
    }

    void aPlainConnectionIsLoggedAsNotEncrypted()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::ftp, AuthMethod::password, QString()));
        opener->encrypted = false;
        QVERIFY(testing::run(state->connection(bookmark.id)));
        const QList<LogEntry> entries = state->log()->entries();
        // The connection message has to be the last entry, and its level is warning because the
        // opener reports an unencrypted connection.
        QCOMPARE(entries.last().level, LogEntry::Level::warning);
        QCOMPARE(entries.last().message,
                 L(u"Verbunden mit %1 – UNVERSCHLÜSSELT. Passwort und Dateien gehen im Klartext über das Netz."_s,
                   u"Connected to %1 – NOT ENCRYPTED. Password and files travel in clear text."_s)
                     .arg(bookmark.host));
    }

    void anUnknownBookmarkIsNotConnected()
    {
        started();
        // The id is random, so it belongs neither to a saved bookmark nor to a quick connection.
        QCOMPARE(errorKind(failureOf(state->connection(QUuid::createUuid()))), PemoError::Kind::notConnected);
    }

    void theStoredSecretAnswersOnlyItsOwnSignIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("resolved"); // "user@host[,alias]" as ssh -G gives it, or none
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("offered");
        const QString key = u"/home/me/.ssh/id_files"_s;
        const QString files = u"files.example.org"_s;
        const QString local = u"127.0.0.1"_s;
        QTest::newRow("password") << u"deploy"_s << files << QString() << QString() << u"deploy@files.example.org's password: "_s << true;
        // ssh puts "(user@host) " before questions that the server words itself in
        // keyboard-interactive sign-in. The secret is offered when this prefix names the
        // bookmark's own sign-in and the question is for a password.
        QTest::newRow("keyboard-interactive") << u"deploy"_s << files << QString() << QString() << u"(deploy@files.example.org) Password: "_s << true;
        QTest::newRow("host in capitals") << u"deploy"_s << files << QString() << QString() << u"deploy@FILES.example.org's PASSWORD: "_s << true;
        // Host names ignore case, as the row above shows, but user names on a server are
        // case-sensitive, so Deploy is not deploy.
        QTest::newRow("user in capitals") << u"deploy"_s << files << QString() << QString() << u"Deploy@files.example.org's password: "_s << false;
        QTest::newRow("jump host") << u"deploy"_s << files << QString() << QString() << u"jump@bastion.example.org's password: "_s << false;
        QTest::newRow("other user") << u"deploy"_s << files << QString() << QString() << u"root@files.example.org's password: "_s << false;
        // Without a user and host nothing tells whose password is wanted, so the secret is held
        // back.
        QTest::newRow("bare prompt") << u"deploy"_s << files << QString() << QString() << u"Password: "_s << false;
        // The sign-in matches, but the question is for a code; the stored password would be a
        // wrong answer.
        QTest::newRow("one-time code") << u"deploy"_s << files << QString() << QString() << u"(deploy@files.example.org) Verification code: "_s << false;
        QTest::newRow("jump host with a longer address") << u"pemotest"_s << local << QString() << QString() << u"pemotest@127.0.0.10's password:"_s << false;
        QTest::newRow("longer user") << u"pemotest"_s << local << QString() << QString() << u"xpemotest@127.0.0.1's password:"_s << false;
        QTest::newRow("longer host") << u"pemotest"_s << local << QString() << QString() << u"pemotest@127.0.0.1.evil.example's password:"_s << false;
        // The prefix shows who is asking: jump@bastion. The bookmark's own sign-in appears just in
        // the text that this other account chose.
        QTest::newRow("worded by another account") << u"pemotest"_s << local << QString() << QString() << u"(jump@bastion) Password for pemotest@127.0.0.1: "_s << false;
        QTest::newRow("sign-in in another question") << u"pemotest"_s << local << QString() << QString() << u"Password of pemotest@127.0.0.1's admin: "_s << false;
        QTest::newRow("alias, its host name") << u"deploy"_s << u"files"_s << u"deploy@files.example.org"_s << QString() << u"deploy@files.example.org's password: "_s << true;
        // Once ssh has resolved the alias, its prompts use the resolved name, so one that uses the
        // alias comes from somewhere else.
        QTest::newRow("alias, the alias") << u"deploy"_s << u"files"_s << u"deploy@files.example.org"_s << QString() << u"deploy@files's password: "_s << false;
        QTest::newRow("alias, its host key alias") << u"deploy"_s << u"files"_s << u"deploy@10.0.0.5,files-key"_s << QString() << u"deploy@files-key's password: "_s << true;
        QTest::newRow("no user, the configured one") << QString() << u"files"_s << u"deploy@files.example.org"_s << QString() << u"deploy@files.example.org's password: "_s << true;
        QTest::newRow("no user, another") << QString() << u"files"_s << u"deploy@files.example.org"_s << QString() << u"root@files.example.org's password: "_s << false;
        // Neither the bookmark nor ssh's configuration gives a user, so there is nothing to
        // compare deploy with.
        QTest::newRow("no user, not resolved") << QString() << files << QString() << QString() << u"deploy@files.example.org's password: "_s << false;
        // For a passphrase the path of the bookmark's key takes the place of user and host: the
        // question must name exactly that file.
        QTest::newRow("passphrase of its key") << u"deploy"_s << files << QString() << key << u"Enter passphrase for key '%1': "_s.arg(key) << true;
        QTest::newRow("passphrase of another key") << u"deploy"_s << files << QString() << key << u"Enter passphrase for key '/home/me/.ssh/id_jump': "_s << false;
        QTest::newRow("passphrase of a longer key") << u"deploy"_s << files << QString() << key << u"Enter passphrase for key '%1.old': "_s.arg(key) << false;
        // ssh asks for a key's passphrase itself, without a prefix. The prefix means that a server
        // worded the question, and a passphrase must not be sent there.
        QTest::newRow("passphrase asked by the server") << u"deploy"_s << files << QString() << key << u"(deploy@files.example.org) Enter passphrase for key '%1': "_s.arg(key) << false;
        QTest::newRow("passphrase asked by a jump host") << u"deploy"_s << files << QString() << key << u"(jump@bastion) Enter passphrase for key '%1': "_s.arg(key) << false;
        QTest::newRow("passphrase question with more after it") << u"deploy"_s << files << QString() << key << u"Enter passphrase for key '%1': or else"_s.arg(key) << false;
        // The question has to be the whole prompt: the row above adds text after it, this one a
        // line before it.
        QTest::newRow("passphrase question on a second line") << u"deploy"_s << files << QString() << key << u"Welcome\nEnter passphrase for key '%1': "_s.arg(key) << false;
        // The word password is part of the path here and must not turn the passphrase question
        // into one for an account's password.
        QTest::newRow("passphrase of a key in a folder named password") << u"deploy"_s << files << QString() << u"/home/me/password/id"_s << u"Enter passphrase for key '/home/me/password/id': "_s << true;
        QTest::newRow("passphrase, no key file") << u"deploy"_s << files << QString() << QString() << u"Enter passphrase for key '%1': "_s.arg(key) << false;
    }

    void theStoredSecretAnswersOnlyItsOwnSignIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(QString, resolved);
        QFETCH(QString, key);
        QFETCH(QString, prompt);
        QFETCH(bool, offered);
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, user);
        bookmark.host = host;
        bookmark.privateKeyPath = key;
        std::optional<SshSignIn> signIn;
        if (!resolved.isEmpty())
            signIn = SshSignIn{resolved.section(u'@', 0, 0), resolved.section(u'@', 1).split(u',')};
        QCOMPARE(storedSecretMayAnswer(prompt, bookmark, signIn), offered);
    }

    // A ~/.ssh/config alias: ssh's prompts name its HostName (or HostKeyAlias) and its User.
    void theSignInIsTheOneSshResolves()
    {
        PrivateSshHome sshHome;
        QVERIFY(sshHome.start());
        // ssh reads its config from the folder that holds the private known_hosts file, so the
        // developer's own configuration stays out of the test.
        QFile config(QFileInfo(sshHome.knownHostsPath()).path() + u"/config"_s);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("Host files\n  HostName 127.0.0.1\n  User pemotest\n  HostKeyAlias files-key\n");
        // Closing writes out the buffered text; ssh runs as a separate process and would otherwise
        // find an empty file.
        config.close();
        ProcessToolRunner tools;
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, QString(), u"files"_s);
        const std::optional<SshSignIn> configured = resolvedSshSignIn(tools, bookmark, {});
        // The bookmark has no user, so pemotest comes from the configuration. The host list has
        // the HostName first and the HostKeyAlias second, and the comparison depends on that
        // order.
        QCOMPARE(configured, (std::optional<SshSignIn>(SshSignIn{u"pemotest"_s, {u"127.0.0.1"_s, u"files-key"_s}})));
        QVERIFY(storedSecretMayAnswer(u"pemotest@127.0.0.1's password: "_s, bookmark, configured));

        // A user set in the bookmark wins over the User line of the configuration.
        bookmark.username = u"deploy"_s;
        QCOMPARE(resolvedSshSignIn(tools, bookmark, {})->user, u"deploy"_s);
        // A host beginning with a dash would be taken by ssh as an option, here one that runs a
        // command, so no sign-in is resolved for it.
        bookmark.host = u"-oProxyCommand=x"_s;
        QVERIFY(!resolvedSshSignIn(tools, bookmark, {}));
    }

    // Each proxy that ssh -G resolves for the server, as ssh runs it, and whether its password
    // question could read as the server's "pemotest@127.0.0.1".
    void aProxyThatAsksAsTheServerIsFound_data()
    {
        QTest::addColumn<QByteArray>("proxy"); // the lines for Host files, after its HostName
        QTest::addColumn<bool>("alike");
        QTest::newRow("none") << QByteArray() << false;
        // ssh's password question does not mention the port, so the jump host at 2222 asks with
        // the very words the server would use.
        QTest::newRow("same host, other port") << QByteArray("ProxyJump pemotest@127.0.0.1:2222") << true;
        QTest::newRow("as an address") << QByteArray("ProxyJump ssh://pemotest@127.0.0.1:2222") << true;
        QTest::newRow("the second hop") << QByteArray("ProxyJump bastion.example.org,pemotest@127.0.0.1:2222") << true;
        // The address ::1 is the same machine, but the prompt would show a different name, and the
        // wording is what matters.
        QTest::newRow("another host") << QByteArray("ProxyJump pemotest@[::1]:2222") << false;
        QTest::newRow("another user") << QByteArray("ProxyJump root@127.0.0.1:2222") << false;
        QTest::newRow("an alias of the same host")
            << QByteArray("ProxyJump jump\nHost jump\n  HostName 127.0.0.1\n  User pemotest") << true;
        QTest::newRow("an alias with a host key alias")
            << QByteArray("ProxyJump jump\nHost jump\n  HostName 127.0.0.1\n  User pemotest\n  HostKeyAlias jump-key")
            << false;
        // The search goes on through the jump host's configuration: bastion.example.org differs,
        // but the hop before it reads like the server.
        QTest::newRow("the jump host's own jump host")
            << QByteArray("ProxyJump jump\nHost jump\n  HostName bastion.example.org\n  ProxyJump pemotest@127.0.0.1:2200")
            << true;
        QTest::newRow("ssh -W to another host") << QByteArray("ProxyCommand /usr/bin/ssh -W %h:%p pemotest@bastion.example.org")
                                                << false;
        QTest::newRow("ssh -W to the same host") << QByteArray("ProxyCommand ssh -W %h:%p -p 2222 %r@%h") << true;
        QTest::newRow("ssh -W, quoted") << QByteArray("ProxyCommand exec ssh -W '%h:%p' -p 2222 \"pemotest@127.0.0.1\"")
                                        << true;
        // What another program may ask cannot be told from its command line, so it is counted as
        // asking alike.
        QTest::newRow("another program") << QByteArray("ProxyCommand nc %h %p") << true;
        // The host differs, yet the pipe makes this more than a plain ssh call, so the command is
        // treated like an unknown program.
        QTest::newRow("ssh through a pipe") << QByteArray("ProxyCommand ssh -W %h:%p bastion.example.org | cat") << true;
    }

    void aProxyThatAsksAsTheServerIsFound()
    {
        QFETCH(QByteArray, proxy);
        QFETCH(bool, alike);
        PrivateSshHome sshHome;
        QVERIFY(sshHome.start());
        QFile config(QFileInfo(sshHome.knownHostsPath()).path() + u"/config"_s);
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The proxy lines continue the block of Host files, and a row may open further Host blocks
        // after them. The first row adds just a blank line.
        config.write("Host files\n  HostName 127.0.0.1\n  " + proxy + '\n');
        config.close();
        ProcessToolRunner tools;
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"pemotest"_s, u"files"_s);
        const std::optional<SshSignIn> signIn = resolvedSshSignIn(tools, bookmark, {});
        QVERIFY(signIn);
        QCOMPARE(signIn->proxyAsksAlike, alike);
        // The prompt fits the bookmark's sign-in in each row, so the proxy alone decides: if it
        // could ask in the same words, the secret is withheld.
        QCOMPARE(storedSecretMayAnswer(u"pemotest@127.0.0.1's password: "_s, bookmark, signIn), !alike);
    }

    void theStoredSecretIsOfferedOncePerOpening()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"deploy"_s));
        keychain->setSecret(u"kept"_s, bookmark.keychainAccount());
        const SSHPromptRequest request{SSHPromptRequest::Kind::secret, u"deploy@files.example.org's password: "_s};
        ConnectionCache& cache = state->connections();
        // The first question is answered straight from the keyring, and no dialog appears.
        QCOMPARE(testing::run(cache.answerSSHPrompt(request, bookmark, {})), std::optional<QString>(u"kept"_s));
        QVERIFY(prompts->asked.empty());
        prompts->answers = {typed(u"typed"_s)};
        // The same question again means that the stored secret did not work. Offering it once more
        // could repeat that without end, so the user is asked.
        QCOMPARE(testing::run(cache.answerSSHPrompt(request, bookmark, {})), std::optional<QString>(u"typed"_s));
        QCOMPARE(prompts->asked.size(), size_t(1));
        // ssh asks again: the stored secret was not accepted, and the dialog says so.
        QCOMPARE(prompts->asked[0], PromptTexts::sshSecret(bookmark.host, request.text, true));
        // An empty stored secret is never offered.
        keychain->setSecret(QString(), bookmark.keychainAccount());
        // A second bookmark is used because the first has already had its one offer; here the
        // empty secret must be what prevents it.
        const Bookmark other = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"deploy"_s));
        keychain->setSecret(QString(), other.keychainAccount());
        // The script is used up, so the dialog counts as cancelled and there is no answer. The
        // size of 2 shows that the dialog did appear.
        QCOMPARE(testing::run(cache.answerSSHPrompt(request, other, {})), std::nullopt);
        QCOMPARE(prompts->asked.size(), size_t(2));
    }

    // The same question once more in one opening means the last answer was not accepted;
    // another question (a one-time code), or the next opening, asks plainly.
    void aRepeatedQuestionSaysTheLastAnswerWasNotAccepted()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"deploy"_s));
        const SSHPromptRequest password{SSHPromptRequest::Kind::secret, u"deploy@files.example.org's password: "_s};
        const SSHPromptRequest code{SSHPromptRequest::Kind::secret, u"Verification code: "_s};
        ConnectionCache& cache = state->connections();
        // The answers are used up in this order, one for each dialog.
        prompts->answers = {typed(u"first"_s), typed(u"second"_s), typed(u"123456"_s)};
        QCOMPARE(testing::run(cache.answerSSHPrompt(password, bookmark, {})), std::optional<QString>(u"first"_s));
        QCOMPARE(testing::run(cache.answerSSHPrompt(password, bookmark, {})), std::optional<QString>(u"second"_s));
        QCOMPARE(testing::run(cache.answerSSHPrompt(code, bookmark, {})), std::optional<QString>(u"123456"_s));
        QCOMPARE(prompts->asked.size(), size_t(3));
        QCOMPARE(prompts->asked[0], PromptTexts::sshSecret(bookmark.host, password.text));
        QCOMPARE(prompts->asked[1], PromptTexts::sshSecret(bookmark.host, password.text, true));
        // The note about the refused answer stands before ssh's own text: the informative text
        // still ends with the prompt and is longer than it.
        QVERIFY(prompts->asked[1].informative.endsWith(password.text));
        QVERIFY(prompts->asked[1].informative.size() > password.text.size());
        QCOMPARE(prompts->asked[2], PromptTexts::sshSecret(bookmark.host, code.text));
    }

    // A question with nobody to show it to (a side connection while files are copied) is
    // answered by the stored secret where that may answer it, else refused; nothing is shown
    // or logged.
    void anUnattendedQuestionIsNeverShown_data()
    {
        QTest::addColumn<SSHPromptRequest::Kind>("kind");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("secret"); // stored; empty: none
        // An empty optional means refused, while an optional holding an empty string is an answer.
        // The host key and notice rows differ in just this.
        QTest::addColumn<std::optional<QString>>("answer");
        const QString password = u"deploy@files.example.org's password: "_s;
        using Kind = SSHPromptRequest::Kind;
        QTest::newRow("its password, stored") << Kind::secret << password << u"kept"_s << std::optional(u"kept"_s);
        QTest::newRow("its password, nothing stored") << Kind::secret << password << QString() << std::optional<QString>();
        QTest::newRow("another sign-in's password")
            << Kind::secret << u"jump@bastion.example.org's password: "_s << u"kept"_s << std::optional<QString>();
        QTest::newRow("one-time code")
            << Kind::secret << u"(deploy@files.example.org) Verification code: "_s << u"kept"_s << std::optional<QString>();
        // A host key is a decision for the user; a stored secret is no answer to it, so the
        // question is refused.
        QTest::newRow("host key") << Kind::confirm
                                  << u"Are you sure you want to continue connecting (yes/no/[fingerprint])? "_s
                                  << u"kept"_s << std::optional<QString>();
        QTest::newRow("notice") << Kind::info << u"Authenticated with partial success."_s << u"kept"_s
                                << std::optional(QString());
    }
    void anUnattendedQuestionIsNeverShown()
    {
        QFETCH(SSHPromptRequest::Kind, kind);
        QFETCH(QString, prompt);
        QFETCH(QString, secret);
        QFETCH(std::optional<QString>, answer);
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"deploy"_s));
        if (!secret.isEmpty())
            keychain->setSecret(secret, bookmark.keychainAccount());
        // If a dialog were shown after all, the answer would be "typed", which no row expects.
        prompts->answers = {typed(u"typed"_s)};
        SSHPromptRequest request{kind, prompt};
        request.unattended = true;
        QCOMPARE(testing::run(state->connections().answerSSHPrompt(request, bookmark, {})), answer);
        QVERIFY(prompts->asked.empty());
        // An unattended notice stays out of the log too, whereas one from the opening itself is
        // logged.
        QCOMPARE(logged(prompt), 0);
    }

    // The opening's own questions and the side connection's do not use up each other's offer
    // of the stored secret, nor count as the same question asked again.
    void unattendedQuestionsLeaveTheOpeningsQuestionsAlone()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"deploy"_s));
        keychain->setSecret(u"kept"_s, bookmark.keychainAccount());
        const SSHPromptRequest asked{SSHPromptRequest::Kind::secret, u"deploy@files.example.org's password: "_s};
        // A copy that differs in the flag alone, so the text cannot be what keeps the two kinds
        // apart.
        SSHPromptRequest unattended = asked;
        unattended.unattended = true;
        ConnectionCache& cache = state->connections();
        QCOMPARE(testing::run(cache.answerSSHPrompt(unattended, bookmark, {})), std::optional<QString>(u"kept"_s));
        QCOMPARE(testing::run(cache.answerSSHPrompt(asked, bookmark, {})), std::optional<QString>(u"kept"_s));
        // The unattended question gets the stored secret a second time: the limit of one offer
        // holds for the opening's own questions.
        QCOMPARE(testing::run(cache.answerSSHPrompt(unattended, bookmark, {})), std::optional<QString>(u"kept"_s));
        QVERIFY(prompts->asked.empty());
    }

    void sshNoticesAreLoggedAndAnsweredEmpty()
    {
        started();
        const Bookmark bookmark = stored(bookmarkOf(ProtocolKind::sftp, AuthMethod::systemSSH, u"deploy"_s));
        const SSHPromptRequest notice{SSHPromptRequest::Kind::info, u"Authenticated with partial success."_s};
        // The expected value is an optional holding an empty string: ssh gets a reply and is not
        // refused.
        QCOMPARE(testing::run(state->connections().answerSSHPrompt(notice, bookmark, {})), std::optional<QString>(QString()));
        QCOMPARE(logged(notice.text), 1);
        QVERIFY(prompts->asked.empty());
    }

    void aChangedHostKeyIsLoggedBeforeItIsAsked()
    {
        started();
        const HostKeyChallenge challenge{QUuid::createUuid(), u"files.example.org"_s, 22, u"ssh-ed25519"_s,
                                         u"SHA256:new"_s, HostKeyVerdict::changed(u"SHA256:old"_s)};
        // With no answer scripted the dialog counts as cancelled, and the changed key is not
        // accepted.
        QVERIFY(!testing::run(state->connections().askAboutHostKey(challenge, {})));
        QCOMPARE(prompts->asked.size(), size_t(1));
        QCOMPARE(prompts->asked[0].style, AlertSpec::Style::critical);
        // The change is on record even though the key was refused, and nothing is logged after it.
        QCOMPARE(state->log()->entries().last().message,
                 L(u"Server-Schlüssel von %1 hat sich geändert."_s, u"Server key of %1 has changed."_s).arg(challenge.host));
    }
};

QTEST_GUILESS_MAIN(ConnectionCacheTests)
#include "ConnectionCacheTests.moc"
