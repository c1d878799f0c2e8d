// The bookmark editor and quick connect as real dialogs, offscreen, driven by keys and clicks
// on a real database file: rows and port that follow the protocol, the save buttons, a failed
// save, the appearance choices; quick connect's list, Return, double click and Escape.

#include <QtTest>

#include <QAccessible>
#include <QSpinBox>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "AccessibleNames.hpp"
#include "Bookmarks/BookmarkViews.hpp"
#include "Bookmarks/NewBookmark.hpp"
#include "DialogDriving.hpp"
#include "IconTheme.hpp"
#include "Keychain.hpp"
#include "L10n.hpp"
#include "Parts/DialogPrompts.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// Visible to the person: shown and inside a shown form row.
bool shown(QWidget* widget)
{
    // isVisibleTo asks whether the widget would show if its window did, so a row scrolled out of
    // view still counts as shown, while one whose form row is hidden does not. Null counts as not
    // shown.
    return widget && widget->isVisibleTo(widget->window());
}

// Moves the picker's choice down by steps with the arrow key, as a person does.
void pickDown(QComboBox* box, int steps)
{
    // Each step is its own key press, so the form also passes through each choice in between, as
    // it would under a person's hand. The steps count from the current choice, not from the top.
    box->setFocus();
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

// The position of the kind in allProtocolKinds. The tests hand it to pickDown as a number of
// steps, which lands on the kind only while the picker still stands on its first entry, as it does
// in a newly opened editor.
int indexOf(ProtocolKind kind)
{
    return int(std::find(allProtocolKinds.begin(), allProtocolKinds.end(), kind) - allProtocolKinds.begin());
}

// A keyring whose writes wait until the test lets them fail.
// A visible label of the dialog reads exactly the text.
bool showsLabel(QWidget* dialog, const QString& text)
{
    // Unlike shown(), this asks isVisible(), which also needs the dialog itself to be on screen.
    // The text must match whole, so a message with anything added or cut is not found.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text() == text && label->isVisible())
            return true;
    return false;
}

// Holds a save open for as long as a test needs. setSecret blocks the thread that calls it, so the
// save has to run off the test's thread. The test waits for writing, looks at the dialog, then
// calls fail(), and the blocked write throws. Reading never blocks and finds no secret.
class HeldKeyring final : public SecretStore {
public:
    std::optional<QString> secret(const QString&) override { return std::nullopt; }
    void setSecret(const std::optional<QString>&, const QString&) override
    {
        std::unique_lock lock(mutex);
        writing = true;
        // The predicate covers a wake-up without cause and a fail() that came before the wait
        // began; in that case the write throws at once instead of waiting for a notification that
        // has already gone.
        released.wait(lock, [&] { return failing; });
        throw KeychainError(2, QStringLiteral("locked"));
    }
    void fail()
    {
        {
            // The inner block gives the mutex back before the notification, so the woken writer
            // can take it straight away.
            const std::lock_guard lock(mutex);
            failing = true;
        }
        released.notify_all();
    }
    // Atomic because the test polls it without taking the mutex while the writer's thread sets it.
    std::atomic<bool> writing = false;

private:
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by the mutex and never set back, so after fail() each later write throws without
    // waiting.
    bool failing = false;
};

} // namespace

// Each test gets its own folder, database file, secret store and running AppState from init(), and
// cleanup() quits that state. A test that needs another keyring or other prompts first takes the
// state down and starts a new one on the same database. Dialogs are local to the test body, so
// they are gone before cleanup() runs.
class BookmarkViewsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<InMemorySecretStore> keychain;
    std::shared_ptr<AppState> state;
    // The texts of the current language, read again for each test. They serve as the keys by which
    // named() finds the controls, so the same tests run in German and in English.
    BookmarkEditorLabels labels;

    // Replaces the running state, if there is one. The old state is quit and its release checked
    // before the new one is created, so that two states never work on the same database file at
    // once. The new one has finished starting when this returns.
    void startWith(std::shared_ptr<SecretStore> secrets)
    {
        if (state) {
            state->quit();
            QVERIFY(testing::released(state));
        }
        state = AppState::create({std::make_shared<ScriptedPrompts>(), std::make_shared<CountingOpener>(), secrets});
        testing::run(state->start());
    }

    // Opens the editor on a bookmark, or on a new one for nullopt. open() returns at once, where
    // exec() would keep the test inside the dialog's own event loop. A window that does not appear
    // in time gives only a warning here; the caller gets the dialog either way and owns it.
    std::unique_ptr<BookmarkEditorDialog> editor(const std::optional<Bookmark>& bookmark)
    {
        auto dialog = std::make_unique<BookmarkEditorDialog>(state, bookmark);
        dialog->open();
        if (!QTest::qWaitForWindowExposed(dialog.get(), waitMs))
            qWarning("the editor was not shown");
        return dialog;
    }

private Q_SLOTS:
    void initTestCase() { setUpIconTheme(); }

    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        // The path has to be in the environment before startWith() creates the state, so that the
        // state works on this test's file and not on that of the test before.
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        keychain = std::make_shared<InMemorySecretStore>();
        startWith(keychain);
        labels = BookmarkEditorLabels::current();
    }

    void cleanup()
    {
        state->quit();
        QVERIFY(testing::released(state));
    }

    void theFormAndThePortFollowTheProtocol()
    {
        auto dialog = editor(std::nullopt);
        QCOMPARE(dialog->windowTitle(), L(u"Neues Bookmark"_s, u"New Bookmark"_s));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->size(), QSize(580, 680));
        auto* kind = named<QComboBox>(dialog.get(), labels.protocol);
        auto* port = named<QLineEdit>(dialog.get(), labels.port);
        auto* plain = named<QCheckBox>(dialog.get(), labels.plainHTTP);
        auto* certificate = named<QCheckBox>(dialog.get(), labels.certificate);
        auto* method = named<QComboBox>(dialog.get(), labels.method);
        // All five are there from the start, also those the first protocol does not show: rows are
        // hidden, not removed. That is why the pointers can be kept while the protocol changes.
        QVERIFY(kind && port && plain && certificate && method);
        QCOMPARE(port->text(), u"22"_s);
        QVERIFY(shown(method));
        QVERIFY(!shown(plain));
        QVERIFY(!shown(certificate));
        saveGrab(dialog.get(), u"bookmark-editor-sftp"_s);

        // Coming from SFTP the port follows the kind, from 22 to 443.
        pickDown(kind, indexOf(ProtocolKind::webdav));
        QCOMPARE(dialog->model().bookmark().kind, ProtocolKind::webdav);
        QCOMPARE(port->text(), u"443"_s);
        QVERIFY(!shown(method));
        QVERIFY(shown(plain));
        QVERIFY(shown(certificate));
        // A check box reacts only to clicks on its indicator and text. The box may be much wider
        // than these, so the click goes 8 pixels from its left edge and not to its centre.
        QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(8, plain->height() / 2));
        QCOMPARE(port->text(), u"80"_s);
        QVERIFY(!shown(certificate));
        QVERIFY(shown(named<QLabel>(dialog.get(), labels.plainHTTPWarning)));
        saveGrab(dialog.get(), u"bookmark-editor-webdav-http"_s);

        // Leaving the HTTP kinds clears plain HTTP: FTPS shows its certificate switch.
        kind->setFocus();
        QTest::keyClick(kind, Qt::Key_Up);
        QTest::keyClick(kind, Qt::Key_Up);
        QCOMPARE(dialog->model().bookmark().kind, ProtocolKind::ftps);
        QVERIFY(!dialog->model().bookmark().plainHTTP);
        // The 80 that came with plain HTTP stays through both steps up, although the switch itself
        // has been cleared.
        QCOMPARE(port->text(), u"80"_s);
        QVERIFY(shown(certificate));
        QVERIFY(!shown(plain));
        QTest::mouseClick(certificate, Qt::LeftButton, {}, QPoint(8, certificate->height() / 2));
        QVERIFY(dialog->model().bookmark().allowInvalidCertificate);
        QVERIFY(shown(named<QLabel>(dialog.get(), labels.certificateWarning)));

        // The sign-in rows and the secret's label follow the method.
        QTest::keyClick(kind, Qt::Key_Up);
        QCOMPARE(dialog->model().bookmark().kind, ProtocolKind::sftp);
        auto* keyFile = named<QLineEdit>(dialog.get(), labels.keyFile);
        QVERIFY(!shown(keyFile));
        pickDown(method, 1);
        QVERIFY(shown(keyFile));
        QCOMPARE(keyFile->placeholderText(), u"~/.ssh/id_ed25519"_s);
        // The field is looked up by its new label, so finding it at all shows that the label has
        // changed from that of a password to that of a passphrase.
        QVERIFY(named<QLineEdit>(dialog.get(), L(u"Passphrase (falls gesetzt)"_s, u"Passphrase (if any)"_s)));
        QVERIFY(!shown(named<QLabel>(dialog.get(), labels.systemSSHNote)));
        QTest::keyClick(method, Qt::Key_Down);
        QVERIFY(shown(named<QLabel>(dialog.get(), labels.systemSSHNote)));
        saveGrab(dialog.get(), u"bookmark-editor-system-ssh"_s);
    }

    // Whatever the protocol shows, a screen reader knows each picker, stepper and switch by
    // its label.
    void everyControlIsKnownByItsLabel()
    {
        auto dialog = editor(std::nullopt);
        auto* kind = named<QComboBox>(dialog.get(), labels.protocol);
        QVERIFY(kind);
        // Rows come and go with the kind, so one look at the form would check only the controls of
        // the first protocol. The message names the kind together with the controls that lack a
        // label.
        for (int index = 0; index < kind->count(); ++index) {
            kind->setCurrentIndex(index);
            const QStringList unlabelled = unlabelledControls(dialog.get());
            QVERIFY2(unlabelled.isEmpty(), qPrintable(kind->currentText() + u": "_s + unlabelled.join(u", "_s)));
        }
    }

    // The transfers stepper stands in the column of the fields beside it, not across the labels.
    void theStepperStandsInTheFieldColumn()
    {
        auto dialog = editor(std::nullopt);
        auto* stepper = dialog->findChild<QSpinBox*>();
        auto* verification = named<QComboBox>(dialog.get(), labels.verification);
        QVERIFY(stepper && verification);
        // Positions mean something only once the form is laid out, so wait until both controls are
        // on screen.
        QTRY_VERIFY_WITH_TIMEOUT(stepper->isVisible() && verification->isVisible(), waitMs);
        // Both left edges are taken in the dialog's coordinates, because the two controls may have
        // different parents. Further down the right edges are compared the same way: the stepper
        // may be narrower than the field but must not reach beyond it.
        const int stepperLeft = stepper->mapTo(dialog.get(), QPoint()).x();
        const int fieldLeft = verification->mapTo(dialog.get(), QPoint()).x();
        QCOMPARE(stepperLeft, fieldLeft);
        QVERIFY(stepper->mapTo(dialog.get(), QPoint(stepper->width(), 0)).x()
                <= verification->mapTo(dialog.get(), QPoint(verification->width(), 0)).x());
    }

    void theSaveButtonsNeedAHostAndAPort()
    {
        auto dialog = editor(newBookmark());
        auto* host = named<QLineEdit>(dialog.get(), L(u"Adresse"_s, u"Host"_s));
        auto* port = named<QLineEdit>(dialog.get(), labels.port);
        auto* save = named<QPushButton>(dialog.get(), labels.save);
        auto* saveAndConnect = named<QPushButton>(dialog.get(), labels.saveAndConnect);
        QVERIFY(host && port && save && saveAndConnect);
        QVERIFY(!save->isEnabled() && !saveAndConnect->isEnabled());
        // Blanks alone count as no host. Blanks around a real one do not block the buttons, and
        // the saved bookmark further down has them cut off.
        typeInto(host, u"   "_s);
        QVERIFY(!save->isEnabled() && !saveAndConnect->isEnabled());
        typeInto(host, u" files.example.org "_s);
        QVERIFY(save->isEnabled() && saveAndConnect->isEnabled());
        // Ports run from 1 to 65535, so 0 and 65536 are the nearest values outside on either side,
        // and x is no number at all. The field keeps what was typed instead of correcting it.
        for (const QString& bad : {u"0"_s, u"65536"_s, u"x"_s}) {
            typeInto(port, bad);
            QVERIFY2(!save->isEnabled() && !saveAndConnect->isEnabled(), qPrintable(bad));
            QCOMPARE(port->text(), bad);
        }
        // Return presses nothing while the buttons are disabled.
        QTest::keyClick(port, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        typeInto(port, u"2222"_s);
        QVERIFY(saveAndConnect->isEnabled());

        // The spy has to listen before Return is pressed, since it records only what is emitted
        // after its creation. Return stands for Save and Connect here, not for plain Save.
        QSignalSpy connectRequested(dialog.get(), &BookmarkEditorDialog::connectRequested);
        QTest::keyClick(port, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), waitMs);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(connectRequested.size(), 1);
        // value(0) gives a default bookmark when the list is empty, so a save that stored nothing
        // fails in the comparisons below and does not crash.
        const Bookmark stored = state->db()->bookmarks().value(0);
        QCOMPARE(stored.host, u"files.example.org"_s);
        QCOMPARE(stored.port, qint64(2222));
        // The signal carries the bookmark as it was stored, with the trimmed host and port 2222,
        // not the raw input of the form.
        QCOMPARE(connectRequested[0][0].value<Bookmark>(), stored);
    }

    void aPlannedKindIsSavedButNotConnected()
    {
        auto dialog = editor(newBookmark());
        pickDown(named<QComboBox>(dialog.get(), labels.protocol), indexOf(ProtocolKind::googleDrive));
        QCOMPARE(dialog->model().bookmark().kind, ProtocolKind::googleDrive);
        const QString note = displayName(ProtocolKind::googleDrive)
                             + L(u" ist noch nicht umgesetzt: Dafür muss ftp-pemo beim Anbieter als App registriert sein."_s,
                                 u" is not implemented yet: ftp-pemo has to be registered as an app with the provider first."_s);
        QVERIFY(shown(named<QLabel>(dialog.get(), note)));
        typeInto(named<QLineEdit>(dialog.get(), L(u"Adresse"_s, u"Host"_s)), u"drive.example.org"_s);
        auto* save = named<QPushButton>(dialog.get(), labels.save);
        QVERIFY(save->isEnabled());
        // Host and port are fine here, as the enabled Save shows; only the kind keeps Save and
        // Connect disabled.
        QVERIFY(!named<QPushButton>(dialog.get(), labels.saveAndConnect)->isEnabled());
        QSignalSpy saved(dialog.get(), &BookmarkEditorDialog::saved);
        QSignalSpy connectRequested(dialog.get(), &BookmarkEditorDialog::connectRequested);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, waitMs);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(connectRequested.size(), 0);
        QCOMPARE(state->bookmarks().value(0).kind, ProtocolKind::googleDrive);
    }

    void aFailedSaveShowsItsMessageAndKeepsTheInput()
    {
        // init() has already started a state with a working store; this one takes its place before
        // the editor opens, because the editor keeps the state it was given.
        startWith(std::make_shared<FailingKeyring>());
        auto dialog = editor(newBookmark());
        typeInto(named<QLineEdit>(dialog.get(), L(u"Adresse"_s, u"Host"_s)), u"files.example.org"_s);
        auto* secret = named<QLineEdit>(dialog.get(), L(u"Passwort"_s, u"Password"_s));
        QVERIFY(secret);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        typeInto(secret, u"hunter2"_s);
        QSignalSpy connectRequested(dialog.get(), &BookmarkEditorDialog::connectRequested);
        QTest::mouseClick(named<QPushButton>(dialog.get(), labels.saveAndConnect), Qt::LeftButton);
        // The expected text is built by the app's own userMessage from an equal error, so the test
        // follows the wording and the language without repeating them.
        const QString message = userMessage(std::make_exception_ptr(KeychainError(2, u"no connection"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(showsLabel(dialog.get(), message), waitMs);
        QVERIFY(dialog->isVisible());
        QCOMPARE(connectRequested.size(), 0);
        // The typed password is still there, so the person can try again without entering it anew.
        QCOMPARE(secret->text(), u"hunter2"_s);
        saveGrab(dialog.get(), u"bookmark-editor-failed-save"_s);
        // Escape leaves it.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    void cancelWaitsForARunningSaveWhichShowsItsFailure()
    {
        auto keyring = std::make_shared<HeldKeyring>();
        startWith(keyring);
        auto dialog = editor(newBookmark());
        typeInto(named<QLineEdit>(dialog.get(), L(u"Adresse"_s, u"Host"_s)), u"files.example.org"_s);
        typeInto(named<QLineEdit>(dialog.get(), L(u"Passwort"_s, u"Password"_s)), u"hunter2"_s);
        QTest::mouseClick(named<QPushButton>(dialog.get(), labels.save), Qt::LeftButton);
        // Only once the write has begun is the save known to be running. Looking at Cancel earlier
        // could find it still enabled.
        QTRY_VERIFY_WITH_TIMEOUT(keyring->writing, waitMs);

        // The keyring waits (say, for its unlock): neither Cancel nor Escape leaves the sheet.
        auto* cancel = named<QPushButton>(dialog.get(), labels.cancel);
        QVERIFY(!cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());

        // This lets the blocked write throw. Without it the save would never end, and the dialog
        // would stay locked.
        keyring->fail();
        const QString message = userMessage(std::make_exception_ptr(KeychainError(2, u"locked"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(showsLabel(dialog.get(), message), waitMs);
        QVERIFY(dialog->isVisible());
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    }

    // Behind its folder question the editor does nothing, also not for a screen reader's
    // press, which a modal dialog does not hold; an editor that goes ends the question, so
    // that the next one gets its turn.
    void theEditorDoesNothingBehindItsFolderQuestion()
    {
        // startWith() builds its states with ScriptedPrompts, but this test needs a real folder
        // dialog on screen. So the same order of quit, release, create and start is done by hand,
        // with DialogPrompts and the same keychain.
        state->quit();
        QVERIFY(testing::released(state));
        state = AppState::create({std::make_shared<DialogPrompts>(), std::make_shared<CountingOpener>(), keychain});
        testing::run(state->start());
        auto dialog = editor(newBookmark());
        typeInto(named<QLineEdit>(dialog.get(), L(u"Adresse"_s, u"Host"_s)), u"files.example.org"_s);
        QTest::mouseClick(named<QPushButton>(dialog.get(), labels.choose + u' ' + labels.localStart), Qt::LeftButton);
        // The pointer turns null when the dialog is destroyed, which is how the end of the test
        // sees that the question has gone.
        QPointer<QFileDialog> picker;
        QTRY_VERIFY_WITH_TIMEOUT(
            (picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) && picker->isVisible(), waitMs);

        for (const QString& name : {labels.cancel, labels.save, labels.saveAndConnect}) {
            auto* button = named<QPushButton>(dialog.get(), name);
            // The action goes straight to the button, past the modal dialog that would stop a
            // mouse click. Qt answers it with animateClick(), which puts an enabled button down at
            // once and clicks it a moment later, so isDown() already tells whether the press was
            // accepted.
            QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
            QVERIFY2(!button->isDown(), qPrintable(name));
        }
        QVERIFY(dialog->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), picker.data());
        QVERIFY(state->bookmarks().isEmpty());

        // Destroying the editor while its question is open has to take the picker away and end the
        // asking. Otherwise the prompts would stay busy and a later question would wait behind one
        // that nobody can answer.
        dialog.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!picker, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!state->prompts().isAsking(), waitMs);
    }

    void theAppearanceChoicesSetColourAndSymbol()
    {
        Bookmark b = newBookmark();
        b.host = u"h"_s;
        b.colorHex = u"#3b82f6"_s; // not one of the eight: none is ringed, and it stays
        b.symbol = u"tray"_s;
        // Saved first, so that the editor opens on a stored bookmark, as its window title shows.
        testing::run(state->save(b, std::nullopt));
        auto dialog = editor(b);
        QCOMPARE(dialog->windowTitle(), L(u"Bookmark bearbeiten"_s, u"Edit Bookmark"_s));
        // The symbol tray is not among the choices, so no button may be checked. The editor must
        // not pretend that another symbol is set.
        for (const QString& symbol : BookmarkEditorModel::symbolChoices())
            QVERIFY(!named<QToolButton>(dialog.get(), BookmarkEditorModel::symbolLabel(symbol))->isChecked());
        QTest::mouseClick(named<QToolButton>(dialog.get(), labels.color + u" #EC4899"_s), Qt::LeftButton);
        QTest::mouseClick(named<QToolButton>(dialog.get(), L(u"Globus"_s, u"Globe"_s)), Qt::LeftButton);
        QVERIFY(named<QToolButton>(dialog.get(), L(u"Globus"_s, u"Globe"_s))->isChecked());
        QTest::mouseClick(named<QToolButton>(dialog.get(), L(u"Wolke"_s, u"Cloud"_s)), Qt::LeftButton);
        QVERIFY(!named<QToolButton>(dialog.get(), L(u"Globus"_s, u"Globe"_s))->isChecked());
        QVERIFY(named<QToolButton>(dialog.get(), L(u"Wolke"_s, u"Cloud"_s))->isChecked());
        // Brings the lower part of the form into view for the screenshot; the checks do not depend
        // on it.
        dialog->findChild<QScrollArea*>()->ensureWidgetVisible(named<QPlainTextEdit>(dialog.get(), labels.notes));
        saveGrab(dialog.get(), u"bookmark-editor-appearance"_s);
        QTest::mouseClick(named<QPushButton>(dialog.get(), labels.save), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), waitMs);
        QCOMPARE(state->bookmarks().value(0).colorHex, u"#EC4899"_s);
        QCOMPARE(state->bookmarks().value(0).symbol, u"cloud"_s);
    }

    void quickConnectFindsBookmarksAndReadsAddresses()
    {
        Bookmark web = newBookmark();
        web.name = u"Web"_s;
        web.host = u"web.example.org"_s;
        web.username = u"deploy"_s;
        web.isFavorite = true;
        Bookmark db = newBookmark();
        db.name = u"Database"_s;
        db.host = u"db.example.org"_s;
        testing::run(state->save(web, std::nullopt));
        testing::run(state->save(db, std::nullopt));

        QuickConnectDialog dialog(state);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, waitMs));
        QCOMPARE(dialog.size(), QSize(520, 380));
        QListWidget* list = dialog.list();
        QCOMPARE(list->count(), 2);
        // With nothing typed no row is chosen, so Return cannot connect to a bookmark by accident.
        QVERIFY(!list->currentItem());
        QCOMPARE(QApplication::focusWidget(), dialog.queryField());
        saveGrab(&dialog, u"quick-connect"_s);

        // Typing an address offers it first; no bookmark matches, so Return connects to it.
        QTest::keyClicks(dialog.queryField(), u"bob@files.example.org:2222/srv"_s);
        QCOMPARE(list->count(), 1);
        // The row names user, host and port but leaves out the path. That /srv was read as well
        // shows only in the bookmark that is requested, as its remote start path.
        QCOMPARE(list->item(0)->text(), L(u"Verbinden mit bob@files.example.org:2222 (SFTP)"_s,
                                          u"Connect to bob@files.example.org:2222 (SFTP)"_s));
        saveGrab(&dialog, u"quick-connect-address"_s);
        QSignalSpy requested(&dialog, &QuickConnectDialog::connectRequested);
        QTest::keyClick(dialog.queryField(), Qt::Key_Return);
        QCOMPARE(requested.size(), 1);
        QVERIFY(!dialog.isVisible());
        const Bookmark adhoc = requested[0][0].value<Bookmark>();
        QCOMPARE(adhoc.port, qint64(2222));
        QCOMPARE(adhoc.remoteStartPath, u"/srv"_s);
        QVERIFY(state->isAdhoc(adhoc.id));
        // The address was connected without being saved: the state knows it as ad hoc, and the
        // database still holds only the two bookmarks from above.
        QCOMPARE(state->db()->bookmarks().size(), 2);

        // A few letters select the first match; nothing matching disables Connect.
        QuickConnectDialog again(state);
        again.open();
        QVERIFY(QTest::qWaitForWindowExposed(&again, waitMs));
        auto* connect = named<QPushButton>(&again, QuickConnectLabels::current().connect);
        QTest::keyClicks(again.queryField(), u"nowhere"_s);
        QVERIFY(!connect->isEnabled());
        QTest::keyClick(again.queryField(), Qt::Key_Return);
        QVERIFY(again.isVisible());
        // typeInto replaces the earlier query. Capitals make no difference: DATA finds Database
        // and nothing else.
        typeInto(again.queryField(), u"DATA"_s);
        QCOMPARE(again.list()->count(), 1);
        QVERIFY(connect->isEnabled());
        QSignalSpy chosen(&again, &QuickConnectDialog::connectRequested);
        QTest::keyClick(again.queryField(), Qt::Key_Return);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].value<Bookmark>().id, db.id);

        // A double click connects the row; Escape closes without connecting.
        QuickConnectDialog third(state);
        third.open();
        QVERIFY(QTest::qWaitForWindowExposed(&third, waitMs));
        QSignalSpy clicked(&third, &QuickConnectDialog::connectRequested);
        QListWidget* rows = third.list();
        // Row 1 is Database, as the favourite Web stands above it. visualItemRect gives viewport
        // coordinates, so the clicks go to the viewport and not to the list.
        const QPoint second = rows->visualItemRect(rows->item(1)).center();
        // A real double click begins with a single one. Both are sent, and the count of 1 shows
        // that together they ask for one connection, not two.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].value<Bookmark>().id, db.id);
        QuickConnectDialog fourth(state);
        fourth.open();
        QVERIFY(QTest::qWaitForWindowExposed(&fourth, waitMs));
        QSignalSpy none(&fourth, &QuickConnectDialog::connectRequested);
        // A bookmark saved meanwhile joins the open list.
        Bookmark later = newBookmark();
        later.name = u"Later"_s;
        later.host = u"later.example.org"_s;
        testing::run(state->save(later, std::nullopt));
        // The list follows the state: the third row is there as soon as the save has ended,
        // without typing or opening the dialog again.
        QCOMPARE(fourth.list()->count(), 3);
        QTest::keyClick(fourth.queryField(), Qt::Key_Escape);
        QVERIFY(!fourth.isVisible());
        QCOMPARE(none.size(), 0);
    }
};

// The test class is declared in a source file and not in a header, so its moc output has to be
// included below, after the class.
QTEST_MAIN(BookmarkViewsTests)
#include "BookmarkViewsTests.moc"
