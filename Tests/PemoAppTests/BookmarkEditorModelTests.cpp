// The bookmark editor's rules on a real database file: the port that follows the kind and
// plain HTTP, the rows the form shows (no certificate switch stays on out of sight), when it
// may be saved, and saving with and without a secret, also when the keyring fails.

#include <QtTest>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "Bookmarks/BookmarkEditorModel.hpp"
#include "Bookmarks/NewBookmark.hpp"
#include "Keychain.hpp"
#include "L10n.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

// The data tables below carry values of these types from addColumn to QFETCH through Qt's
// meta-type system.
Q_DECLARE_METATYPE(pemo::ProtocolKind)
Q_DECLARE_METATYPE(pemo::AuthMethod)
Q_DECLARE_METATYPE(QList<pemo::ProtocolKind>)
Q_DECLARE_METATYPE(QList<qint64>)

class BookmarkEditorModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // The same store that init() gives to the state, so tests can look at the secrets directly,
    // without going through the model.
    std::shared_ptr<InMemorySecretStore> keychain;
    std::shared_ptr<AppState> state;
    // Replaced on each call of started(), so it belongs to the state created last.
    std::shared_ptr<ScriptedPrompts> prompts;

    // PEMO_DB must already point to the wanted file. The caller chooses the secret store, which is
    // how one test gets a keyring that fails.
    std::shared_ptr<AppState> started(std::shared_ptr<SecretStore> secrets)
    {
        prompts = std::make_shared<ScriptedPrompts>();
        auto app = AppState::create({prompts, std::make_shared<CountingOpener>(), secrets});
        testing::run(app->start());
        return app;
    }

    // Returns an editor whose stored secret has been looked up; without an app it uses the state
    // of the current test. The spy is set up after the call to loadStoredSecret(), so it relies on
    // the result arriving later through the event loop.
    std::shared_ptr<BookmarkEditorModel> editing(Bookmark bookmark, std::shared_ptr<AppState> app = {})
    {
        auto model = BookmarkEditorModel::create(app ? app : state, std::move(bookmark));
        model->loadStoredSecret();
        QSignalSpy changed(model.get(), &BookmarkEditorModel::changed);
        // QVERIFY cannot be used in a function that returns a value, so a missing signal ends the
        // whole run here.
        if (!changed.wait(30000))
            qFatal("the keyring was not read");
        return model;
    }

    // Saves and waits for the outcome: true when saved() came.
    static bool saved(BookmarkEditorModel& model, bool connect = false)
    {
        QSignalSpy done(&model, &BookmarkEditorModel::saved);
        model.save(connect);
        // Waits for the end of the work, not for the signal: a refused or failed save sends none,
        // and waiting for it would use up the full limit.
        if (!QTest::qWaitFor([&] { return !model.isBusy(); }, waitMs))
            return false;
        // Exactly one signal must have come, with the connect flag as its second argument. With no
        // signal the size is 0 and the result is false.
        return done.size() == 1 && done[0][1].toBool() == connect;
    }

private Q_SLOTS:
    // Each test gets its own folder and so an empty database. The variable has to be set before
    // started() creates the state that uses it.
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        keychain = std::make_shared<InMemorySecretStore>();
        state = started(keychain);
    }

    // Qt Test calls this after failed tests too, so the state has quit before the next init()
    // replaces the folder below it. A test that swaps the state has its replacement ended here.
    void cleanup()
    {
        state->quit();
        QVERIFY(testing::released(state));
    }

    void thePortFollowsTheKind_data()
    {
        QTest::addColumn<ProtocolKind>("from");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QList<ProtocolKind>>("kinds");
        QTest::addColumn<QList<qint64>>("ports"); // after each change
        using enum ProtocolKind;
        // 22 is the default of sftp, so it becomes 443 for webdav and 22 again on the way back.
        QTest::newRow("sftp → webdav → sftp") << sftp << qint64(22) << QList{webdav, sftp} << QList<qint64>{443, 22};
        // 2222 is no kind's default, so it counts as the user's choice and survives each change.
        QTest::newRow("2222 through every kind") << sftp << qint64(2222) << QList{webdav, ftp, ftps, s3, sftp}
                                                 << QList<qint64>{2222, 2222, 2222, 2222, 2222};
        // Both kinds share the default 21, so the change is not visible in the port.
        QTest::newRow("ftp → ftps keeps 21") << ftp << qint64(21) << QList{ftps} << QList<qint64>{21};
        QTest::newRow("s3 → ftps → sftp") << s3 << qint64(443) << QList{ftps, sftp} << QList<qint64>{21, 22};
        // Without plain HTTP the default of webdav is 443. 80 is therefore treated as a chosen
        // port and is kept.
        QTest::newRow("webdav on 80 is not a default") << webdav << qint64(80) << QList{sftp} << QList<qint64>{80};
    }

    void thePortFollowsTheKind()
    {
        QFETCH(ProtocolKind, from);
        QFETCH(qint64, port);
        QFETCH(QList<ProtocolKind>, kinds);
        QFETCH(QList<qint64>, ports);
        Bookmark b = newBookmark();
        b.kind = from;
        b.port = port;
        // Opening the editor leaves a non-default port alone.
        auto model = editing(b);
        QCOMPARE(model->bookmark().port, port);
        // The changes add up on one model: each step starts from the kind and port the previous
        // one left, so kinds and ports must have equal length.
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            model->setKind(kinds[i]);
            QCOMPARE(model->bookmark().kind, kinds[i]);
            QCOMPARE(model->bookmark().port, ports[i]);
        }
    }

    void thePortFollowsPlainHTTP_data()
    {
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("on");
        QTest::addColumn<qint64>("off");
        // 443 turns into 80 with plain HTTP on and returns to 443 with it off; 8443 in the next
        // row is neither default and stays.
        QTest::newRow("443 ⇄ 80") << qint64(443) << qint64(80) << qint64(443);
        QTest::newRow("8443 untouched") << qint64(8443) << qint64(8443) << qint64(8443);
    }

    void thePortFollowsPlainHTTP()
    {
        QFETCH(qint64, port);
        QFETCH(qint64, on);
        QFETCH(qint64, off);
        Bookmark b = newBookmark();
        b.kind = ProtocolKind::webdav;
        b.port = port;
        auto model = editing(b);
        model->setPlainHTTP(true);
        QCOMPARE(model->bookmark().port, on);
        QVERIFY(model->bookmark().plainHTTP);
        model->setPlainHTTP(false);
        QCOMPARE(model->bookmark().port, off);
    }

    void theFormShowsWhatTheBookmarkUses_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<AuthMethod>("method");
        QTest::addColumn<bool>("plainHTTP");
        QTest::addColumn<bool>("insecure"); // allowInvalidCertificate
        // Row names separated by spaces, in the order of the table in the test function; another
        // order here would fail the comparison.
        QTest::addColumn<QString>("shown");  // the visible rows
        using enum ProtocolKind;
        QTest::newRow("sftp, password") << sftp << AuthMethod::password << false << false << u"sftp"_s;
        QTest::newRow("sftp, key") << sftp << AuthMethod::privateKey << false << false << u"sftp keyFile"_s;
        // The key file row stays for the system's ssh, with its note added.
        QTest::newRow("sftp, system ssh") << sftp << AuthMethod::systemSSH << false << false
                                          << u"sftp keyFile systemSSHNote"_s;
        QTest::newRow("ftp") << ftp << AuthMethod::password << false << false << u"ftpWarning"_s;
        QTest::newRow("ftps, unchecked certificate") << ftps << AuthMethod::password << false << true
                                                     << u"certificate certificateWarning"_s;
        // A plain-HTTP value stored with FTPS does not hide its certificate switch.
        QTest::newRow("ftps, stale plain HTTP") << ftps << AuthMethod::password << true << true
                                                << u"certificate certificateWarning"_s;
        QTest::newRow("webdav") << webdav << AuthMethod::password << false << false << u"plainHTTP certificate"_s;
        // Without TLS there is no certificate to check, so that switch gives way to the warning.
        QTest::newRow("webdav over http") << webdav << AuthMethod::password << true << false
                                          << u"plainHTTP plainHTTPWarning"_s;
        QTest::newRow("s3") << s3 << AuthMethod::password << false << false << u"region plainHTTP certificate"_s;
        QTest::newRow("dropbox") << dropbox << AuthMethod::password << false << false << u"notImplementedNote"_s;
    }

    void theFormShowsWhatTheBookmarkUses()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(AuthMethod, method);
        QFETCH(bool, plainHTTP);
        QFETCH(bool, insecure);
        QFETCH(QString, shown);
        Bookmark b = newBookmark();
        b.kind = kind;
        b.authMethod = method;
        b.plainHTTP = plainHTTP;
        b.allowInvalidCertificate = insecure;
        // The model is a temporary that may be gone after this line; the rows are copied out of it
        // first.
        const BookmarkEditorModel::Rows rows = editing(b)->rows();
        QStringList visible;
        // Lists the rows in a fixed order, so the joined text also reveals a row that is shown but
        // not expected. removeSecret never appears in the expectations because these new bookmarks
        // have no stored secret.
        const std::pair<const char*, bool> all[] = {
            {"notImplementedNote", rows.notImplementedNote}, {"ftpWarning", rows.ftpWarning},
            {"region", rows.region}, {"plainHTTP", rows.plainHTTP}, {"plainHTTPWarning", rows.plainHTTPWarning},
            {"certificate", rows.certificate}, {"certificateWarning", rows.certificateWarning}, {"sftp", rows.sftp},
            {"keyFile", rows.keyFile}, {"systemSSHNote", rows.systemSSHNote}, {"removeSecret", rows.removeSecret}};
        for (const auto& [name, on] : all)
            if (on)
                visible << QString::fromLatin1(name);
        QCOMPARE(visible.join(u' '), shown);
    }

    void leavingHTTPClearsPlainHTTPSoTheCertificateSwitchShows()
    {
        Bookmark b = newBookmark();
        b.kind = ProtocolKind::webdav;
        b.port = 443;
        // Stays on throughout the test. While plain HTTP hides its row the setting would be out of
        // sight, so the row has to come back as soon as TLS is used again.
        b.allowInvalidCertificate = true;
        auto model = editing(b);
        model->setPlainHTTP(true);
        QVERIFY(!model->rows().certificate);
        model->setKind(ProtocolKind::ftps);
        QVERIFY(!model->bookmark().plainHTTP);
        QVERIFY(model->rows().certificate);
        QVERIFY(model->rows().certificateWarning);
        // Returning to an HTTP kind does not bring the earlier plain-HTTP choice back; it was
        // cleared, not just hidden.
        model->setKind(ProtocolKind::webdav);
        QVERIFY(!model->bookmark().plainHTTP);
        QVERIFY(model->rows().certificate);
        // Among HTTP kinds the switch keeps its value.
        model->setPlainHTTP(true);
        model->setKind(ProtocolKind::s3);
        QVERIFY(model->bookmark().plainHTTP);
    }

    void savingNeedsAHostAndAPort_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("saveAndConnect");
        using enum ProtocolKind;
        QTest::newRow("host and port") << sftp << u"h"_s << u"22"_s << true << true;
        // Only the trimmed host counts, so blanks and tabs are the same as an empty field.
        QTest::newRow("host of spaces") << sftp << u"   "_s << u"22"_s << false << false;
        QTest::newRow("host of a tab") << sftp << u"\t"_s << u"22"_s << false << false;
        QTest::newRow("port 0") << sftp << u"h"_s << u"0"_s << false << false;
        QTest::newRow("port 65536") << sftp << u"h"_s << u"65536"_s << false << false;
        // The highest valid port; 65536 in the row above is the first one too large.
        QTest::newRow("port 65535") << sftp << u"h"_s << u"65535"_s << true << true;
        // The whole text must be a number; the leading 22 is not enough.
        QTest::newRow("port not a number") << sftp << u"h"_s << u"22a"_s << false << false;
        QTest::newRow("port empty") << sftp << u"h"_s << u""_s << false << false;
        // A kind that is not available yet may be stored but not connected to, the one row where
        // the two answers differ.
        QTest::newRow("planned kind") << googleDrive << u"h"_s << u"443"_s << true << false;
    }

    void savingNeedsAHostAndAPort()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, save);
        QFETCH(bool, saveAndConnect);
        Bookmark b = newBookmark();
        b.kind = kind;
        auto model = editing(b);
        model->edit().host = host;
        model->setPortText(port);
        QCOMPARE(model->canSave(), save);
        QCOMPARE(model->canSaveAndConnect(), saveAndConnect);
        // A refused save stores nothing.
        model->save(true);
        // A refused save is idle at once, while an accepted one has to finish before cleanup()
        // ends the state.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isBusy(), waitMs);
        // save(true) asks to connect as well, so saveAndConnect decides what to expect: the
        // planned kind could be saved alone, but this call must store nothing for it.
        if (!saveAndConnect)
            QVERIFY(state->db()->bookmarks().isEmpty());
    }

    void savingStoresTheTrimmedHostAndTheSecretApart()
    {
        Bookmark b = newBookmark();
        auto model = editing(b);
        QVERIFY(model->isNew());
        QCOMPARE(model->title(), L(u"Neues Bookmark"_s, u"New Bookmark"_s));
        QVERIFY(!model->hasStoredSecret());
        model->edit().host = u" h\t"_s;
        model->setSecret(u"s3cr3t-first"_s);
        QVERIFY(saved(*model, true));
        QCOMPARE(state->db()->bookmarks().size(), 1);
        // The host is checked twice: here as read from the database, then in the list that the
        // state holds.
        QCOMPARE(state->db()->bookmarks().first().host, u"h"_s);
        QCOMPARE(state->bookmarks().first().host, u"h"_s);
        QCOMPARE(keychain->secret(b.keychainAccount()), std::optional<QString>(u"s3cr3t-first"_s));
        // Searches the raw bytes of the database file, so the secret would be found in whatever
        // table or column it had ended up.
        QFile file(folder->filePath(u"pemo.sqlite"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("s3cr3t-first"));

        // Opened again: a stored bookmark, a stored secret that the field does not show.
        auto again = editing(state->bookmarks().first());
        QVERIFY(!again->isNew());
        QCOMPARE(again->title(), L(u"Bookmark bearbeiten"_s, u"Edit Bookmark"_s));
        QVERIFY(again->hasStoredSecret());
        QVERIFY(again->rows().removeSecret);
        // The field stays empty although a secret exists. Saving with it empty therefore means
        // "keep the stored one", as the rename below confirms.
        QVERIFY(again->secret().isEmpty());
        again->edit().name = u"Renamed"_s;
        QVERIFY(saved(*again));
        QCOMPARE(keychain->secret(b.keychainAccount()), std::optional<QString>(u"s3cr3t-first"_s));
        // A filled field replaces the stored secret, here in a second save of the same open
        // editor.
        again->setSecret(u"second"_s);
        QVERIFY(saved(*again));
        QCOMPARE(keychain->secret(b.keychainAccount()), std::optional<QString>(u"second"_s));
        QCOMPARE(state->db()->bookmarks().first().name, u"Renamed"_s);
    }

    void removingTheStoredSecretActsAtOnce()
    {
        Bookmark b = newBookmark();
        b.host = u"h"_s;
        testing::run(state->save(b, u"kept"_s));
        auto model = editing(b);
        QVERIFY(model->hasStoredSecret());
        model->setSecret(u"typed"_s);
        model->removeStoredSecret();
        // The flag and the row change immediately, before the keyring has finished; the wait
        // further down covers the actual removal. Text typed in the meantime is not touched.
        QVERIFY(!model->hasStoredSecret());
        QVERIFY(!model->rows().removeSecret);
        QCOMPARE(model->secret(), u"typed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isBusy(), waitMs);
        QCOMPARE(keychain->secret(b.keychainAccount()), std::nullopt);
        // Compares the complete bookmark: removing the secret must leave the stored row as it was.
        QCOMPARE(state->db()->bookmarks().first(), b);
    }

    // While the local start folder is asked for the editor cannot be saved; an editor that
    // goes ends the question, so that the next one gets its turn.
    void aClosedEditorEndsItsFolderQuestion()
    {
        Bookmark b = newBookmark();
        b.host = u"h"_s;
        auto model = editing(b);
        // Makes the scripted prompts leave the folder question open, so the editor can be examined
        // and closed while it waits.
        prompts->holdFolders = true;
        model->chooseLocalFolder();
        QTRY_VERIFY_WITH_TIMEOUT(state->prompts().isAsking(), waitMs);
        QVERIFY(model->isChoosingFolder());
        QVERIFY(!model->canSave());
        // The save is refused without a signal, and the empty bookmark list further down confirms
        // that nothing was stored.
        QVERIFY(!saved(*model));

        model->close();
        QTRY_VERIFY_WITH_TIMEOUT(!state->prompts().isAsking(), waitMs);
        QVERIFY(!model->isChoosingFolder());
        // A question that was ended gives no folder, so the start path keeps its value.
        QCOMPARE(model->bookmark().localStartPath, b.localStartPath);
        QVERIFY(state->bookmarks().isEmpty());
        // The ended question must not keep the editor alive.
        QVERIFY(testing::released(model));
    }

    void aSavedAdhocBookmarkBecomesAStoredOne()
    {
        Bookmark b = newBookmark();
        b.host = u"h"_s;
        // Known to the state for this session but not stored, which is why the editor still calls
        // it new.
        state->addAdhocBookmark(b);
        auto model = editing(b);
        QVERIFY(model->isNew());
        QVERIFY(saved(*model));
        // Saving moves the bookmark over under the same id; it must not be listed twice.
        QVERIFY(!state->isAdhoc(b.id));
        QCOMPARE(state->bookmarks().size(), 1);
    }

    void aFailingKeyringKeepsTheEditorOpenWithItsMessage()
    {
        // The state from init() has to be gone before another one opens the same database file.
        // The new one takes over the member, so cleanup() handles it as usual.
        state->quit();
        QVERIFY(testing::released(state));
        state = started(std::make_shared<FailingKeyring>());
        Bookmark b = newBookmark();
        b.host = u"h"_s;
        auto model = editing(b);
        // The failed read counts as no stored secret.
        QVERIFY(!model->hasStoredSecret());
        model->setSecret(u"pw"_s);
        QVERIFY(!saved(*model));
        QCOMPARE(model->error(), std::optional<QString>(userMessage(std::make_exception_ptr(KeychainError(2, u"no connection"_s)))));
        // The message is shown to the user and must not repeat the secret.
        QVERIFY(!model->error()->contains(u"pw"_s));
        // What was typed stays in the field, so the user can try again without entering it anew.
        QCOMPARE(model->secret(), u"pw"_s);
        // The row was written before the keyring failed; without a new secret the next save succeeds.
        QCOMPARE(state->db()->bookmarks().size(), 1);
        // With an empty field there is nothing to write to the keyring, so its failure no longer
        // stands in the way.
        model->setSecret(QString());
        QVERIFY(saved(*model));
        // The message stays until another failure replaces it.
        QVERIFY(model->error());
    }
};

QTEST_GUILESS_MAIN(BookmarkEditorModelTests)
#include "BookmarkEditorModelTests.moc"
