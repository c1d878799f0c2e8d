// Opening the real test sshd through the application state and its real dialogs (offscreen,
// answered by QTest), with secrets in the real keyring fixture: the host-key questions of
// both SSH backends, the keyring's secret offered to ssh once, a dead connection reopened,
// and quitting or a busy pool while a question is open.

#include <QtTest>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

#include "Async/Background.hpp"
#include "IconTheme.hpp"
#include "L10n.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Prompts/PromptTexts.hpp"
#include "State/AppState.hpp"
#include "Support/PrivateSshHome.hpp"
#include "Support/RunTask.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// The fingerprints that ssh-keygen -lf prints for the server's host keys.
QStringList hostKeyFingerprints(const testing::SshServer& server)
{
    QStringList fingerprints;
    // A key path left empty is skipped. The file of each key type that is set goes through
    // ssh-keygen, so the list holds at most three entries.
    for (const QString& key : {server.hostKeyEd25519, server.hostKeyEcdsa, server.hostKeyRsa}) {
        if (key.isEmpty())
            continue;
        QProcess keygen;
        keygen.start(u"/usr/bin/ssh-keygen"_s, {u"-lf"_s, key});
        // A line reads like "256 SHA256:abc comment (ED25519)": split at blanks, field 0 is the
        // key length and field 1 the fingerprint. A run that fails or takes longer than 30 seconds
        // adds nothing, which is why callers first check that the list is not empty.
        if (keygen.waitForFinished(30000) && keygen.exitCode() == 0)
            fingerprints << QString::fromUtf8(keygen.readAllStandardOutput()).split(u' ').value(1);
    }
    return fingerprints;
}

// Polls the active modal window while the event loop runs, so that the opening can go on and put
// up its question. Returns null when no dialog with exactly this message came in time; callers
// have to check that before they click.
AlertDialog* waitForDialog(const QString& message, int timeoutMs = 60000)
{
    AlertDialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] {
        dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible() && dialog->spec().message == message;
    }, timeoutMs);
    // After a timeout the pointer holds whatever dialog the last poll saw, perhaps another
    // question, so the message is compared once more.
    return dialog && dialog->spec().message == message ? dialog : nullptr;
}

// Joined by line breaks, so that a fingerprint or a "user@host" is found only within one label and
// not across two.
QString labelsOf(QWidget* dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    return texts.join(u'\n');
}

// The real keyring, counting the reads of each account.
class CountingKeychain final : public SecretStore {
public:
    explicit CountingKeychain(std::shared_ptr<SecretStore> keyring) : m_keyring(std::move(keyring)) {}
    std::optional<QString> secret(const QString& account) override
    {
        {
            // The lock covers the count alone and is released before the keyring is asked, so a
            // slow keyring does not hold up reads().
            const std::lock_guard lock(m_mutex);
            ++m_reads[account];
        }
        return m_keyring->secret(account);
    }
    // Writes are passed on uncounted: saving a bookmark does not change the numbers the tests
    // compare.
    void setSecret(const std::optional<QString>& secret, const QString& account) override
    {
        m_keyring->setSecret(secret, account);
    }
    int reads(const QString& account)
    {
        const std::lock_guard lock(m_mutex);
        return m_reads.value(account);
    }

private:
    std::shared_ptr<SecretStore> m_keyring;
    std::mutex m_mutex;
    QHash<QString, int> m_reads;
};

// The outcome of a task, shared by the coroutine that fills it and the test that polls it. Once
// done is true, either value or error is set; look at error first, since reading an empty optional
// is undefined.
template <typename T> struct Started {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Both parameters are taken by value, so they live in the coroutine's own frame and outlast the
// caller, which returns while the task is still waiting.
template <typename T> QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<Started<T>> started)
{
    try {
        started->value.emplace(co_await std::move(task));
    } catch (...) {
        // Nobody awaits this coroutine, so an exception that left it would be lost; it is kept
        // here for the test to look at.
        started->error = std::current_exception();
    }
    // Set last, on both paths: a test that sees done may read the result.
    started->done = true;
}

} // namespace

// Each test gets a new database folder, ssh home and state from init() and gives them back in
// cleanup(). Dialogs are modal but opened without blocking the test, which starts an opening, lets
// the event loop run until the question shows, answers it and then waits for the result.
class AppSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<testing::PrivateSshHome> sshHome;
    std::shared_ptr<AppState> state;
    // One store for the whole run, so its counts carry over from test to test. They do not mix,
    // because every bookmark has a fresh id.
    std::shared_ptr<CountingKeychain> keychain =
        std::make_shared<CountingKeychain>(std::make_shared<KeychainStore>(u"ftp-pemo-app-tests"_s));
    // The ids handed out by bookmark(), whose secrets cleanup() removes from the keyring.
    QList<QUuid> accounts;

    Bookmark bookmark(AuthMethod method)
    {
        // The values fill Bookmark by position: a field added or moved there has to be followed
        // here. Nothing is stored yet; a test calls save() itself.
        Bookmark b{QUuid::createUuid(), u"Test server"_s, ProtocolKind::sftp, server->host, server->port,
                   server->user, method, QString(), QString(), QString(), u"#3B82F6"_s, u"server.rack"_s,
                   QString(), false, 2, QDateTime::currentDateTimeUtc(), QString(), false, false, false,
                   TransferVerification::checksum, ExistingFilePolicy::ask, HiddenFilePolicy::ask};
        // Noted before anything is saved, so that the secret is removed even if the test fails
        // halfway.
        accounts << b.id;
        return b;
    }

    // Starts the opening in the background of the test, which answers its dialogs meanwhile.
    std::shared_ptr<Started<std::shared_ptr<RemoteFileSystem>>> open(const QUuid& id)
    {
        auto started = std::make_shared<Started<std::shared_ptr<RemoteFileSystem>>>();
        // A QCoro task runs at once up to its first wait and goes on after its handle is gone, so
        // dropping the handle here does not cancel the opening.
        auto task = keep(state->connection(id), started);
        return started;
    }

    // An SFTP opening with the password in the keyring, up to its question about the
    // server's key, which is not known yet.
    std::pair<std::shared_ptr<Started<std::shared_ptr<RemoteFileSystem>>>, AlertDialog*> openUntilTheHostKeyQuestion()
    {
        const Bookmark b = bookmark(AuthMethod::password);
        // Saving has to be finished first, since the opening is given nothing but the id.
        testing::run(state->save(b, server->password));
        auto opening = open(b.id);
        // The dialog is null if the question never came, so callers verify it before use.
        return {opening, waitForDialog(unknownServer())};
    }

    static QString unknownServer()
    {
        // An empty challenge is enough because the verdict picks the message; host and fingerprint
        // are looked for in the dialog's labels instead.
        return PromptTexts::hostKey(HostKeyChallenge{{}, {}, 0, {}, {}, HostKeyVerdict::unknown()}).message;
    }

    qsizetype logged(const QString& text) const
    {
        // Counts entries equal to the whole text, each match adding 1, so a result of 1 also shows
        // that the line was not logged twice.
        qsizetype n = 0;
        for (const LogEntry& entry : state->log()->entries())
            n += entry.message == text;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setUpIconTheme();
        const QMap<QString, QString> keyring =
            testing::readEnvFile(testing::serverFolder(u"keyring"_s) + u"/env"_s);
        if (keyring.value(u"KEYRING_BUS_ADDRESS"_s).isEmpty()) {
            testing::reportMissingServer(u"keyring test service is not running"_s, __FILE__, __LINE__);
            return;
        }
        // Has to happen before the keyring is first used: a session bus connection that is already
        // open keeps its old address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.value(u"KEYRING_BUS_ADDRESS"_s).toUtf8());
    }

    void init()
    {
        server = testing::requireSshServer();
        // This return leaves init() alone, so each test checks server again before it touches the
        // state.
        if (!server)
            return;
        folder = std::make_unique<QTemporaryDir>();
        // Set before the state is created, so that it starts with an empty database and no known
        // hosts.
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        sshHome = std::make_unique<testing::PrivateSshHome>();
        QVERIFY(sshHome->start());
        state = AppState::create({std::make_shared<DialogPrompts>(), std::make_shared<FactoryOpener>(), keychain});
        testing::run(state->start());
    }

    // The check of gone comes last because a failing QVERIFY returns at once and would skip the
    // cleaning up. The state goes before the ssh home that its connections use.
    void cleanup()
    {
        if (state)
            state->quit();
        const bool gone = testing::released(state);
        // This spelling of the id has to equal the bookmark's keychainAccount(), or the secret
        // stays behind in the keyring.
        for (const QUuid& id : std::exchange(accounts, {}))
            keychain->setSecret(std::nullopt, id.toString(QUuid::WithoutBraces).toUpper());
        sshHome.reset();
        // Undoes the limit of one thread set by the last test, also when that test failed early.
        backgroundPool().setMaxThreadCount(QThread::idealThreadCount());
        QVERIFY(gone);
    }

    void systemSshAsksAboutTheHostKeyThenOffersTheKeyringsSecretOnce()
    {
        if (!server)
            return;
        const Bookmark b = bookmark(AuthMethod::systemSSH);
        // Wrong on purpose: the first password prompt is answered from the keyring and refused, so
        // ssh has to ask a second time and the person gets to see the question.
        testing::run(state->save(b, u"not-the-password"_s));
        auto opening = open(b.id);

        AlertDialog* question = waitForDialog(PromptTexts::sshConfirm(b.host, {}).message);
        QVERIFY(question);
        const QString shown = labelsOf(question);
        const QStringList fingerprints = hostKeyFingerprints(*server);
        QVERIFY(!fingerprints.isEmpty());
        // The server may have several host keys but ssh shows the one it negotiated, so a single
        // match is enough.
        QVERIFY2(std::any_of(fingerprints.begin(), fingerprints.end(), [&](const QString& f) { return shown.contains(f); }),
                 qPrintable(shown));
        question->grab().save(QCoreApplication::applicationDirPath() + u"/dialogs/sshd-ssh-confirm.png"_s);
        QTest::mouseClick(question->buttons()[1], Qt::LeftButton);

        // The keyring's (wrong) secret answers the first password prompt; ssh asks again.
        AlertDialog* password = waitForDialog(PromptTexts::sshSecret(b.host, {}).message);
        QVERIFY(password);
        QVERIFY(password->field());
        QVERIFY(labelsOf(password).contains(server->user + u'@' + server->host));
        // Taken while the question is open, so that the comparison at the end shows whether
        // answering it caused another read.
        const int readsBeforeAsking = keychain->reads(b.keychainAccount());
        QTest::keyClicks(password->field(), server->password);
        QTest::keyClick(password->field(), Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(opening->done, 60000);
        // Reports the cause in words and leaves the test before the empty value is read.
        if (opening->error)
            QFAIL(qPrintable(userMessage(opening->error)));
        QVERIFY(*opening->value);
        // The accepted key ends up in the known hosts of the private ssh home, as ssh itself does
        // the checking here.
        QVERIFY(sshHome->knowsHost(server->host, server->port));
        QCOMPARE(logged(L(u"Verbunden mit %1 (verschlüsselt)."_s, u"Connected to %1 (encrypted)."_s).arg(b.host)), 1);
        // No further question came up.
        QVERIFY(!qobject_cast<AlertDialog*>(QApplication::activeModalWidget()));
        // Before the person was asked, the keyring was read twice: by the factory as it built the
        // backend, and to answer ssh's first prompt. The second prompt did not read it again.
        QCOMPARE(readsBeforeAsking, 2);
        QCOMPARE(keychain->reads(b.keychainAccount()), readsBeforeAsking);
    }

    void sftpAsksAboutTheHostKeyAndReturnDeclines()
    {
        if (!server)
            return;
        const Bookmark b = bookmark(AuthMethod::password);
        testing::run(state->save(b, server->password));
        const QString unknown = unknownServer();

        auto declined = open(b.id);
        AlertDialog* question = waitForDialog(unknown);
        QVERIFY(question);
        const QStringList fingerprints = hostKeyFingerprints(*server);
        const QString shown = labelsOf(question);
        QVERIFY2(std::any_of(fingerprints.begin(), fingerprints.end(), [&](const QString& f) { return shown.contains(f); }),
                 qPrintable(shown));
        question->grab().save(QCoreApplication::applicationDirPath() + u"/dialogs/sshd-host-key.png"_s);
        // Return goes to the dialog and not to a button, so it triggers the default, which has to
        // be the declining one.
        QTest::keyClick(question, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(declined->done, 60000);
        QVERIFY(declined->error);
        // Nothing may be remembered after a refusal; the second opening below relies on being
        // asked the same question again.
        QVERIFY(state->knownHosts().isEmpty());

        auto trusted = open(b.id);
        question = waitForDialog(unknown);
        QVERIFY(question);
        QTest::mouseClick(question->buttons()[1], Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(trusted->done, 60000);
        if (trusted->error)
            QFAIL(qPrintable(userMessage(trusted->error)));
        // Waited for, as the key may be stored a little after the opening is done.
        QTRY_COMPARE_WITH_TIMEOUT(state->knownHosts().size(), 1, waitMs);

        // A connection that died is replaced on the next request, with one warning.
        std::shared_ptr<RemoteFileSystem> first = *trusted->value;
        // Called on the backend behind the state's back, so the state finds the connection dead at
        // the next request.
        first->disconnect();
        // Nobody answers dialogs here: the reconnect has to get by with the key trusted above and
        // the password from the keyring.
        const auto second = testing::run(state->connection(b.id));
        QVERIFY(second && second != first);
        QCOMPARE(logged(L(u"Verbindung war unterbrochen – verbinde neu."_s, u"Connection was interrupted – reconnecting."_s)), 1);
        QVERIFY(second->list(second->homeDirectory({}), {}).size() >= 0);
        // A connection that is alive is handed out again, so the same object comes back.
        QCOMPARE(testing::run(state->connection(b.id)), second);
    }

    void quittingWhileTheHostKeyQuestionIsOpenEndsPromptly()
    {
        if (!server)
            return;
        auto [opening, question] = openUntilTheHostKeyQuestion();
        QVERIFY(question);
        // The dialog may be deleted while quitting; the QPointer then turns null, where a plain
        // pointer would dangle.
        QPointer<AlertDialog> watched(question);
        const std::shared_ptr<Started<std::shared_ptr<RemoteFileSystem>>> opened = opening;

        QElapsedTimer timer;
        timer.start();
        state->quit();
        // Nobody answers the question: a quit that waited for it would never end.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(u"quitting took %1 ms"_s.arg(timer.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!watched || !watched->isVisible(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, waitMs);
        // The pending opening has to end with an error, and a question nobody answered must not
        // count as trust.
        QVERIFY(opened->error);
        QVERIFY(state->knownHosts().isEmpty());
    }

    void aOneThreadPoolKeepsServingWhileAQuestionWaits()
    {
        if (!server)
            return;
        // With a single thread, a question that held on to a pool thread would leave none for the
        // work below, and the runs would hit their limit of 10 seconds.
        backgroundPool().setMaxThreadCount(1);
        auto [opening, question] = openUntilTheHostKeyQuestion();
        QVERIFY(question);
        auto work = [](std::stop_token) { return 7; };
        // The function comes in as a parameter because parameters are copied into the coroutine's
        // frame, while captures stay in the lambda object.
        auto running = [](decltype(work) fn) -> QCoro::Task<int> {
            auto op = background({}, fn);
            co_return co_await std::move(op);
        };
        QCOMPARE(testing::run(running(work), 10000), 7);
        testing::run(state->reload(), 10000);
        // Answered only after the other work is through, to show that the waiting opening can
        // still be finished.
        QTest::mouseClick(question->buttons()[1], Qt::LeftButton);
        const std::shared_ptr<Started<std::shared_ptr<RemoteFileSystem>>> opened = opening;
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 60000);
        QVERIFY(!opened->error);
    }
};

QTEST_MAIN(AppSshdTests)
#include "AppSshdTests.moc"
