// The bookmark editor and quick connect against the real keyring and the test sshd, offscreen,
// typed into and clicked like a person: a saved password lands in the keyring and never in
// the database, a removed one stays removed, and "Save and connect", a quick-connect match and
// a typed address each reach the server once the window hands the request on.

#include <QtTest>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "Bookmarks/BookmarkViews.hpp"
#include "Bookmarks/NewBookmark.hpp"
#include "DialogDriving.hpp"
#include "IconTheme.hpp"
#include "L10n.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Prompts/PromptTexts.hpp"
#include "State/AppState.hpp"
#include "Support/RunTask.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Shared by the coroutine and the polling test. The backend stays null until the task succeeds;
// done tells that one of the two outcomes is in.
struct Opening {
    std::shared_ptr<RemoteFileSystem> backend;
    std::exception_ptr error;
    bool done = false;
};

// Awaits the opening on behalf of a test that cannot block, because the test has to answer the
// dialogs meanwhile. The parameters are copies, so they outlive the function that started the
// task.
QCoro::Task<void> keep(QCoro::Task<std::shared_ptr<RemoteFileSystem>> task, std::shared_ptr<Opening> opening)
{
    try {
        opening->backend = co_await std::move(task);
    } catch (...) {
        opening->error = std::current_exception();
    }
    // Reached after success and after failure alike, so the polling loop ends in both cases.
    opening->done = true;
}

} // namespace

// Each test works on a new database and state, while the keyring store is shared by the whole run.
// The dialogs only signal a connect request; connectsToTheServer() then plays the window's part
// with the bookmark taken from that signal.
class BookmarkViewsSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<KeychainStore> keyring = std::make_shared<KeychainStore>(u"ftp-pemo-bookmark-tests"_s);
    std::shared_ptr<AppState> state;
    // Keychain accounts to empty in cleanup(). A test adds one as soon as it knows the bookmark,
    // before a secret can be saved under it.
    QStringList accounts;
    // Read anew in init(), as the buttons and fields are looked up by these texts.
    BookmarkEditorLabels labels;

    QString dbPath() const { return folder->filePath(u"pemo.sqlite"_s); }

    // What the window does with a connect request: open the bookmark's connection; the test
    // trusts the server's key when asked.
    void connectsToTheServer(const Bookmark& bookmark, const std::optional<QString>& typedPassword = std::nullopt)
    {
        auto opening = std::make_shared<Opening>();
        // Runs up to its first wait and then goes on from the event loop, which qWait() below
        // keeps turning.
        auto task = keep(state->connection(bookmark.id), opening);
        // The verdict alone picks this message, so the challenge can stay empty.
        const QString unknownServer =
            PromptTexts::hostKey(HostKeyChallenge{{}, {}, 0, {}, {}, HostKeyVerdict::unknown()}).message;
        const QString passwordQuestion = PromptTexts::password(bookmark.subtitle()).message;
        // Answers the questions in whatever order they come: trust the key, type the password.
        bool trusted = false;
        // A dialog may still be visible at the next poll, 20 ms after its answer; the two flags
        // keep it from being answered twice.
        bool typed = false;
        const QDeadlineTimer deadline(60000);
        // Ends when the opening is done or after 60 seconds. A question that is not expected is
        // left open, so the loop runs into its limit and the check of done fails.
        while (!opening->done && !deadline.hasExpired()) {
            auto* question = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
            if (question && question->isVisible() && question->spec().message == unknownServer && !trusted) {
                trusted = true;
                QTest::mouseClick(question->buttons()[1], Qt::LeftButton);
            } else if (question && question->isVisible() && question->spec().message == passwordQuestion && typedPassword
                       && !typed) {
                typed = true;
                QTest::keyClicks(question->field(), *typedPassword);
                QTest::keyClick(question->field(), Qt::Key_Return);
            }
            QTest::qWait(20);
        }
        QVERIFY(opening->done);
        // The key question must have come, since a new state knows no hosts.
        QVERIFY(trusted);
        // Works both ways: a password given here must have been asked for, and without one no
        // password was typed. A bookmark with a stored secret thus has to connect without that
        // question, as an unanswered one would let the time run out.
        QCOMPARE(typed, typedPassword.has_value());
        if (opening->error)
            QFAIL(qPrintable(userMessage(opening->error)));
        QVERIFY(opening->backend);
        // The server's own home folder shows that the session is really logged in there, not
        // merely that an object was returned.
        QCOMPARE(opening->backend->homeDirectory({}), server->home);
    }

    // The editor on a new bookmark, filled in for the test server.
    std::unique_ptr<BookmarkEditorDialog> filledEditor(const QString& password)
    {
        // Goes back to the caller with everything typed but nothing saved. Null means the window
        // never showed, so callers check it first.
        auto dialog = std::make_unique<BookmarkEditorDialog>(state, newBookmark());
        dialog->open();
        if (!QTest::qWaitForWindowExposed(dialog.get(), 30000))
            return nullptr;
        // The account follows from the new bookmark's id, so it is known before the first save.
        accounts << dialog->model().bookmark().keychainAccount();
        typeInto(named<QLineEdit>(dialog.get(), labels.name), u"Test server"_s);
        typeInto(named<QLineEdit>(dialog.get(), L(u"Adresse"_s, u"Host"_s)), server->host);
        typeInto(named<QLineEdit>(dialog.get(), labels.port), QString::number(server->port));
        typeInto(named<QLineEdit>(dialog.get(), L(u"Benutzer"_s, u"User"_s)), server->user);
        typeInto(named<QLineEdit>(dialog.get(), L(u"Passwort"_s, u"Password"_s)), password);
        return dialog;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setUpIconTheme();
        const QMap<QString, QString> env = testing::readEnvFile(testing::serverFolder(u"keyring"_s) + u"/env"_s);
        if (env.value(u"KEYRING_BUS_ADDRESS"_s).isEmpty()) {
            testing::reportMissingServer(u"keyring test service is not running"_s, __FILE__, __LINE__);
            return;
        }
        // Set before the keyring is first used, as an open session bus connection would keep its
        // old address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", env.value(u"KEYRING_BUS_ADDRESS"_s).toUtf8());
    }

    void init()
    {
        server = testing::requireSshServer();
        // Leaves init() alone; each test looks at server again before it uses the state.
        if (!server)
            return;
        folder = std::make_unique<QTemporaryDir>();
        // The state finds its database through this variable, so it is set before the state is
        // created.
        qputenv("PEMO_DB", dbPath().toUtf8());
        state = AppState::create({std::make_shared<DialogPrompts>(), std::make_shared<FactoryOpener>(), keyring});
        testing::run(state->start());
        labels = BookmarkEditorLabels::current();
    }

    // The result of the release is checked last: a failing QVERIFY returns at once, and the
    // secrets would stay in the keyring.
    void cleanup()
    {
        if (state)
            state->quit();
        const bool gone = testing::released(state);
        for (const QString& account : std::exchange(accounts, {}))
            keyring->setSecret(std::nullopt, account);
        QVERIFY(gone);
    }

    void aNewBookmarkKeepsItsPasswordInTheKeyringOnly()
    {
        if (!server)
            return;
        auto dialog = filledEditor(server->password);
        QVERIFY(dialog);
        // The spy has to exist before the click, or a signal sent early would be missed.
        QSignalSpy saved(dialog.get(), &BookmarkEditorDialog::saved);
        QTest::mouseClick(named<QPushButton>(dialog.get(), labels.save), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
        QVERIFY(!dialog->isVisible());

        // The database is new, so the saved bookmark is the first one. Were there none, value(0)
        // would give a default bookmark and the comparisons below would fail instead of crashing.
        const Bookmark stored = state->db()->bookmarks().value(0);
        QCOMPARE(stored.name, u"Test server"_s);
        QCOMPARE(stored.host, server->host);
        // QCOMPARE wants both sides of the same type, hence the conversion.
        QCOMPARE(stored.port, qint64(server->port));
        QCOMPARE(stored.username, server->user);
        QCOMPARE(stored.kind, ProtocolKind::sftp);
        QCOMPARE(keyring->secret(stored.keychainAccount()), std::optional<QString>(server->password));
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the file, so the password would be found in whatever table or
        // column it had been written to.
        QVERIFY(!file.readAll().contains(server->password.toUtf8()));
        // The log is checked too, because it is another place where a typed password could show
        // up.
        for (const LogEntry& entry : state->log()->entries())
            QVERIFY(!entry.message.contains(server->password));
    }

    void removingTheStoredSecretThenCancellingLeavesItRemoved()
    {
        if (!server)
            return;
        Bookmark b = newBookmark();
        b.host = server->host;
        b.port = server->port;
        b.username = server->user;
        accounts << b.keychainAccount();
        // Finished before the editor opens, so that there is a secret for it to find.
        testing::run(state->save(b, server->password));

        BookmarkEditorDialog dialog(state, b);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        auto* secret = named<QLineEdit>(&dialog, L(u"Passwort"_s, u"Password"_s));
        // The editor learns of the stored secret some time after it opens, so this is waited for;
        // the button to remove it is looked at afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.model().hasStoredSecret(), 30000);
        // The stored password is not filled in; only the placeholder tells that there is one.
        QVERIFY(secret->text().isEmpty());
        QCOMPARE(secret->placeholderText(), L(u"im Schlüsselbund gespeichert – leer lassen zum Beibehalten"_s,
                                              u"stored in keyring – leave empty to keep"_s));
        auto* remove = named<QPushButton>(&dialog, labels.removeSecret);
        QVERIFY(remove && remove->isVisible());
        // An edit that is never saved: the last check, that the stored bookmark still equals b,
        // would fail if cancelling kept it.
        typeInto(named<QLineEdit>(&dialog, L(u"Adresse"_s, u"Host"_s)), u"elsewhere.example.org"_s);
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(!remove->isVisible());
        // The hint changes at once, before the deletion in the keyring has to be through.
        QCOMPARE(secret->placeholderText(), L(u"wird im Schlüsselbund gespeichert"_s, u"stored in the keyring"_s));
        QTest::mouseClick(named<QPushButton>(&dialog, labels.cancel), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());

        // The deletion ran on although the dialog was cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.model().isBusy(), 30000);
        QCOMPARE(keyring->secret(b.keychainAccount()), std::nullopt);
        QCOMPARE(state->db()->bookmarks().value(0), b);
    }

    void saveAndConnectReachesTheServer()
    {
        if (!server)
            return;
        auto dialog = filledEditor(server->password);
        QVERIFY(dialog);
        // Placed before Return is pressed, so that the request is not missed.
        QSignalSpy requested(dialog.get(), &BookmarkEditorDialog::connectRequested);
        // Return presses "Save and connect".
        QTest::keyClick(named<QLineEdit>(dialog.get(), L(u"Passwort"_s, u"Password"_s)), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 30000);
        QVERIFY(!dialog->isVisible());
        // The first argument of the first signal, unpacked from the spy's QVariant.
        const Bookmark saved = requested[0][0].value<Bookmark>();
        // By the time the request is sent the bookmark must already be known to the state, as the
        // connection is opened by its id.
        QCOMPARE(state->bookmark(saved.id), std::optional<Bookmark>(saved));
        connectsToTheServer(saved);
    }

    void quickConnectReturnOnAMatchConnectsThatBookmark()
    {
        if (!server)
            return;
        Bookmark b = newBookmark();
        b.name = u"Staging"_s;
        b.host = server->host;
        b.port = server->port;
        b.username = server->user;
        accounts << b.keychainAccount();
        testing::run(state->save(b, server->password));

        QuickConnectDialog dialog(state);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QSignalSpy requested(&dialog, &QuickConnectDialog::connectRequested);
        // Lower case "stag" has to match the name "Staging"; with one bookmark in the new database
        // the list then holds one row.
        QTest::keyClicks(dialog.queryField(), u"stag"_s);
        QCOMPARE(dialog.list()->count(), 1);
        QTest::keyClick(dialog.queryField(), Qt::Key_Return);
        // Not waited for: pressing Return on a match has to send the request directly.
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested[0][0].value<Bookmark>(), b);
        connectsToTheServer(b);
    }

    void aTypedAddressConnectsAnUnsavedBookmark()
    {
        if (!server)
            return;
        QuickConnectDialog dialog(state);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QSignalSpy requested(&dialog, &QuickConnectDialog::connectRequested);
        QTest::keyClicks(dialog.queryField(), u"sftp://%1@%2:%3"_s.arg(server->user, server->host).arg(server->port));
        QTest::keyClick(dialog.queryField(), Qt::Key_Return);
        QCOMPARE(requested.size(), 1);
        const Bookmark adhoc = requested[0][0].value<Bookmark>();
        // Noted although nothing should be stored, so that a secret saved under this account would
        // still be removed.
        accounts << adhoc.keychainAccount();
        QVERIFY(state->isAdhoc(adhoc.id));
        // The password is passed along because this bookmark has none in the keyring; the helper
        // then also insists that the question came.
        connectsToTheServer(adhoc, server->password);
        // Nothing was stored: no bookmark, no history.
        testing::run(state->reload());
        // Checked after a reload, so that the answer comes from what is stored and not from what
        // the state still holds in memory.
        QVERIFY(state->db()->bookmarks().isEmpty());
        QVERIFY(state->recents().isEmpty());
    }
};

QTEST_MAIN(BookmarkViewsSshdTests)
#include "BookmarkViewsSshdTests.moc"
