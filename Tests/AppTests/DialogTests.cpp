// The questions as real dialogs, drawn offscreen and answered by key and mouse: what each
// shows, which button Return and Escape choose, and that a stop closes it.

#include <QTemporaryDir>
#include <QtTest>

#include <QScreen>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <memory>
#include <thread>

#include "IconTheme.hpp"
#include "L10n.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Prompts/Prompts.hpp"
#include "QtTranslations.hpp"
#include "Session/FileOperations.hpp"
#include "State/EditWriteBack.hpp"
#include "Support/RunTask.hpp"
#include "Window/Sidebar.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

// QTest::addColumn accepts only types known to Qt's meta-object system, and the data functions
// below pass an AlertSpec per row. The macro has to stand outside any namespace, with the full
// name of the type.
Q_DECLARE_METATYPE(pemo::AlertSpec)

namespace {

// The questions about a host key differ only in the verdict: server, port, key type and
// fingerprint stay the same, so a difference between two rows comes from the verdict.
HostKeyChallenge challenge(const HostKeyVerdict& verdict)
{
    // The fingerprint is spelled out again as the expected text of the row "host key, unknown";
    // change both together.
    return HostKeyChallenge{QUuid::createUuid(), u"files.example.org"_s, 2222, u"ssh-ed25519"_s,
                            u"SHA256:Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXU"_s, verdict};
}

// The dialog that is up now, waited for a moment.
AlertDialog* shownDialog()
{
    // Set anew at each poll. When the wait runs out, the last value is returned, which may be null
    // or a dialog still hidden, so callers check it before they use it.
    AlertDialog* dialog = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // The cast gives null for a modal widget of another class, such as a file dialog, and
            // the wait then goes on.
            dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        },
        waitMs);
    return dialog;
}

// Draws the widget into an image at once, without a wait for its layout, and writes it below the
// folder of the test program. The name becomes a file name, so it must be free of path separators.
void saveGrab(QWidget* widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/dialogs"_s;
    QDir().mkpath(folder);
    widget->grab().save(folder + u'/' + name + u".png"_s);
}

// Asks a question of the kind (0 an alert, 1 a folder to choose, 2 a file to save) until it is
// answered.
QCoro::Task<void> askOne(std::shared_ptr<DialogPrompts> service, int kind, std::stop_token stop)
{
    // The parameters are taken by value, so the coroutine holds its own share of the service and
    // its own token for as long as the question stays open.
    if (kind == 0) {
        // The three calls answer with different types. Each answer is awaited and dropped, which
        // lets one Task<void> stand for every kind.
        auto alert = service->alert(PromptTexts::info(u"Shown"_s, u"now"_s), stop);
        co_await std::move(alert);
    } else if (kind == 1) {
        auto folder = service->chooseFolder(u"Shown"_s, std::nullopt, stop);
        co_await std::move(folder);
    } else {
        auto file = service->saveFile(u"shown.txt"_s, stop);
        co_await std::move(file);
    }
}

} // namespace

// A test starts a question and keeps its task, waits for the dialog, sends keys or clicks, and
// only then takes the answer with testing::run(). The service is shared by the tests, so each one
// ends by answering, rejecting or stopping what it asked; a dialog left open would be the one the
// next test finds.
class DialogTests : public QObject {
    Q_OBJECT

private:
    // Qt's file dialog remembers its folders: in this folder, never in the user's settings.
    QTemporaryDir config;
    // Declared before prompts, which is built from it: members are initialised in the order of
    // their declaration. Questions asked through either one come up as dialogs of this one
    // service.
    std::shared_ptr<DialogPrompts> service = std::make_shared<DialogPrompts>();
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>(service);

private Q_SLOTS:
    // Runs once, before the first test function, so what it sets holds for all of them.
    void initTestCase()
    {
        // Comes before the first file dialog is made; set later, the variable could miss Qt's
        // first look for its settings folder.
        qputenv("XDG_CONFIG_HOME", config.filePath(u"config"_s).toUtf8());
        setUpIconTheme();
        // Has to be in place before a dialog is built, since the file dialog test compares the
        // texts of Qt's own button and labels.
        installQtTranslations();
    }

    // Qt's own dialogs speak the application's language: the file dialog of the log export.
    void theFileDialogSpeaksTheApplicationsLanguage()
    {
        // The empty braces are a stop token without a source: nothing can stop this question, only
        // the dialog can end it.
        auto saving = service->saveFile(u"ftp-pemo-log.txt"_s, {});
        QFileDialog* dialog = nullptr;
        // The condition is evaluated again at each poll, so the pointer is assigned until the cast
        // succeeds. The extra parentheses mark the assignment as intended.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())), waitMs);
        QCOMPARE(dialog->windowTitle(), L(u"Speichern unter"_s, u"Save As"_s));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), L(u"Abbrechen"_s, u"Cancel"_s));
        // The texts of all labels are gathered first, so that a failed check can print what the
        // dialog showed instead.
        QStringList labels;
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            labels << label->text();
        QVERIFY2(labels.contains(L(u"Suchen in:"_s, u"Look in:"_s)), qPrintable(labels.join(u", "_s)));
        saveGrab(dialog, u"save-file"_s);
        // The dialog must be closed before the task is run, as the task ends only with an answer.
        // A rejected file dialog answers with no path.
        dialog->reject();
        QCOMPARE(testing::run(std::move(saving)), std::nullopt);
    }

    // Each row pairs a finished spec with a piece of text that has to appear in the dialog. The
    // specs come from the functions the program itself uses, so a change of their wording can make
    // a row fail here.
    void eachDialogShowsItsSpec_data()
    {
        QTest::addColumn<AlertSpec>("spec");
        QTest::addColumn<QString>("expectedText"); // a part of the explanation
        // The secret's store is named as this desktop names it.
        QTest::newRow("password") << PromptTexts::password(u"deploy@files.example.org:2222"_s)
                                  << L(u"Zum dauerhaften Speichern im Schlüsselbund"_s, u"store it in the keyring."_s);
        QTest::newRow("host key, unknown") << PromptTexts::hostKey(challenge(HostKeyVerdict::unknown()))
                                           << u"SHA256:Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXU"_s;
        // The expected text is the fingerprint carried by the verdict, not the one of the
        // challenge, which the row above looks for.
        QTest::newRow("host key, changed")
            << PromptTexts::hostKey(challenge(HostKeyVerdict::changed(u"SHA256:b2xkb2xkb2xkb2xkb2xkb2xkb2xk"_s)))
            << u"SHA256:b2xkb2xkb2xkb2xkb2xkb2xkb2xk"_s;
        // The question has several lines, and the row looks for the middle one, so the text has to
        // come through with more than its first line.
        QTest::newRow("ssh confirm")
            << PromptTexts::sshConfirm(u"files.example.org"_s,
                                       u"The authenticity of host '[files.example.org]:2222' can't be established.\n"
                                       u"ED25519 key fingerprint is SHA256:Zm9vYmFy.\n"
                                       u"Are you sure you want to continue connecting (yes/no/[fingerprint])?"_s)
            << u"ED25519 key fingerprint is SHA256:Zm9vYmFy."_s;
        // The tags are part of the expected text: a prompt that contains markup must show it
        // letter by letter.
        QTest::newRow("ssh secret") << PromptTexts::sshSecret(u"files.example.org"_s, u"<b>Verification code:</b>"_s)
                                    << u"<b>Verification code:</b>"_s;
        // Makes the names .hidden-1 to .hidden-11 and hands them over with a count of 14. The row
        // then asks that the eighth name is still listed.
        QStringList names;
        for (int i = 1; i <= 11; ++i)
            names << u".hidden-%1"_s.arg(i);
        QTest::newRow("hidden files")
            << PromptTexts::hiddenFiles(HiddenFinding{names, 14}, TransferDirection::upload, true) << u".hidden-8"_s;
        QTest::newRow("failure") << PromptTexts::info(PromptTexts::failureTitle(), u"/tmp/x: Permission denied"_s)
                                 << u"Permission denied"_s;
        // One file serves the rows below; the server delete row takes it three times to get the
        // question for several files.
        const FileItem item{u"report.txt"_s, u"/srv/report.txt"_s, false, false, 1, std::nullopt, std::nullopt};
        QTest::newRow("rename") << FileOperations::renameQuestion(item) << u""_s;
        QTest::newRow("server delete") << FileOperations::deleteQuestion({item, item, item}) << L(u"rückgängig"_s, u"cannot be undone"_s);
        QTest::newRow("trash") << FileOperations::trashQuestion({item}) << u""_s;
        // The expected text is the path of the local copy, so the explanation has to name where
        // the user's edit lies and not only the path on the server.
        QTest::newRow("edited file changed on the server")
            << EditWriteBack::overwriteQuestion(RemoteEdit{u"/home/u/.cache/ftp-pemo/edit/ID/report.txt"_s, item.path,
                                                           QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                           std::nullopt, false},
                                                RemoteEditGuard::Verdict::changed({2, std::nullopt}))
            << u"/home/u/.cache/ftp-pemo/edit/ID/report.txt"_s;
    }

    // Runs once for each row and checks the dialog against the spec it was made from: texts,
    // width, icon, buttons, field and check box. It ends with Escape, which has to give the answer
    // of the cancel button.
    void eachDialogShowsItsSpec()
    {
        QFETCH(AlertSpec, spec);
        QFETCH(QString, expectedText);
        auto asking = service->alert(spec, {});
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isModal());

        // Every text is plain text, shown as it is.
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        QStringList texts;
        for (QLabel* label : labels) {
            // The label that holds the icon is left out, as it has a pixmap and no text to
            // compare. A text label left at Qt's automatic format would fail here, since it would
            // render tags.
            if (label->pixmap().isNull()) {
                QCOMPARE(label->textFormat(), Qt::PlainText);
                texts << label->text();
            }
        }
        // The message has to be the whole text of one label, while the expected text may be any
        // part of the labels joined together.
        QVERIFY(texts.contains(spec.message));
        QVERIFY(texts.join(u'\n').contains(expectedText));
        // Wide enough for its title beside a title bar's buttons, a long one up to the width of
        // an alert with an explanation.
        const int titleWidth = dialog->fontMetrics().horizontalAdvance(spec.message) + 120;
        // A message 300 pixels long asks for a width of at least 420. One of 600 pixels would ask
        // for 720, but the smaller value counts, so 520 is enough.
        QVERIFY2(dialog->width() >= std::min(titleWidth, 520), qPrintable(u"%1 wide"_s.arg(dialog->width())));
        // The style's icon is drawn.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); }));

        // Compared before the loop, which indexes the dialog's buttons by the count of the spec. A
        // mismatch ends the test here instead of reading past the end.
        QCOMPARE(dialog->buttons().size(), spec.buttons.size());
        for (qsizetype i = 0; i < spec.buttons.size(); ++i) {
            QCOMPARE(dialog->buttons()[i]->text(), spec.buttons[i]);
            QCOMPARE(dialog->buttons()[i]->accessibleName(), spec.buttons[i]);
            // Checked for each button, so the default has to be the one the spec names and no
            // other button may claim to be it.
            QCOMPARE(dialog->buttons()[i]->isDefault(), i == spec.defaultButton);
        }
        // The first button is the rightmost.
        if (spec.buttons.size() > 1)
            QVERIFY(dialog->buttons()[0]->x() > dialog->buttons()[1]->x());
        // A field is there when the spec asks for a secret or gives a text to edit, and must be
        // missing otherwise.
        QCOMPARE(dialog->field() != nullptr, spec.secureField || spec.textField.has_value());
        if (dialog->field()) {
            QCOMPARE(dialog->field()->echoMode(), spec.secureField ? QLineEdit::Password : QLineEdit::Normal);
            QCOMPARE(dialog->field()->text(), spec.textField.value_or(QString()));
            // The field has no text of its own that says what to type, so a screen reader gets the
            // message as its name.
            QCOMPARE(dialog->field()->accessibleName(), spec.message);
            QVERIFY(dialog->field()->width() >= 280);
            // The focus is in the field from the start, so a user can type without a click.
            QCOMPARE(dialog->focusWidget(), dialog->field());
        }
        QCOMPARE(dialog->checkBox() != nullptr, spec.checkBox.has_value());

        // Turns the row's name into a file name: "host key, unknown" becomes "host-key,-unknown"
        // and then "host-key-unknown".
        saveGrab(dialog, QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
        QTest::keyClick(dialog, Qt::Key_Escape);
        const AlertAnswer answer = testing::run(std::move(asking));
        QCOMPARE(answer.button, spec.cancelButton);
    }

    // A link of 100 KB without a blank (a web page can hand one over) keeps the alert on the screen.
    void longWordsStayWithinTheScreen_data()
    {
        QTest::addColumn<bool>("inMessage");
        QTest::newRow("in the message") << true;
        QTest::newRow("in the explanation") << false;
    }

    void longWordsStayWithinTheScreen()
    {
        QFETCH(bool, inMessage);
        // The x's form one word with no place to break a line, so wrapping at blanks alone could
        // not keep the dialog narrow.
        const QString link = u"ftp-pemo://connect?bookmark="_s + QString(100000, u'x');
        AlertSpec spec;
        spec.style = AlertSpec::Style::critical;
        spec.message = inMessage ? u"Cannot open "_s + link : u"The link cannot be opened."_s;
        spec.informative = inMessage ? u"Try again."_s : u"The link "_s + link + u" names no bookmark."_s;
        spec.buttons = {u"OK"_s};
        auto asking = service->alert(spec, {});
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog);
        // The available area leaves out what the desktop reserves for panels, so it can be smaller
        // than the screen.
        const QRect screen = dialog->screen()->availableGeometry();
        saveGrab(dialog, inMessage ? u"long-message"_s : u"long-explanation"_s);
        QVERIFY2(dialog->width() <= screen.width() && dialog->height() <= screen.height(),
                 qPrintable(u"%1×%2 on %3×%4"_s.arg(dialog->width()).arg(dialog->height()).arg(screen.width()).arg(screen.height())));
        // The shortened address still shows where it begins and ends.
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts << label->text();
        // Looks for the start of the link and, in the next line, for the ellipsis, which neither
        // the message nor the explanation holds before the link is shortened.
        QVERIFY(texts.join(u'\n').contains(u"ftp-pemo://connect?bookmark="_s));
        QVERIFY(texts.join(u'\n').contains(u'…'));
        // The answer is not read here; the dialog is closed so that the next test does not find
        // it.
        dialog->reject();
    }

    // A question that destroys something: Return and Space on the focused button keep
    // everything, and the button that destroys is drawn as such.
    void returnNeverDestroys_data()
    {
        // A row needs a spec that names a destructive button, since the test takes its index from
        // there.
        QTest::addColumn<AlertSpec>("spec");
        const FileItem item{u"report.txt"_s, u"/srv/report.txt"_s, false, false, 1, std::nullopt, std::nullopt};
        Bookmark bookmark{};
        bookmark.name = u"Staging"_s;
        QTest::newRow("bookmark") << Sidebar::deleteQuestion(bookmark);
        QTest::newRow("server delete") << FileOperations::deleteQuestion({item});
        QTest::newRow("edited file changed on the server")
            << EditWriteBack::overwriteQuestion(RemoteEdit{u"/tmp/edit/report.txt"_s, item.path, QUuid::createUuid(),
                                                           QDateTime::currentDateTimeUtc(), std::nullopt, false},
                                                RemoteEditGuard::Verdict::changed({2, std::nullopt}));
    }

    void returnNeverDestroys()
    {
        QFETCH(AlertSpec, spec);
        QVERIFY(spec.destructiveButton);
        // An answer closes the dialog, so the question is asked afresh for each key.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            auto asking = service->alert(spec, {});
            AlertDialog* dialog = shownDialog();
            QVERIFY(dialog);
            QPushButton* destroying = dialog->buttons()[*spec.destructiveButton];
            // Both checks are needed: Return can press the default button, while Space presses the
            // one that has the focus.
            QVERIFY(!destroying->isDefault());
            QVERIFY(dialog->focusWidget() != destroying);
            QVERIFY(destroying->palette().color(QPalette::ButtonText) != dialog->palette().color(QPalette::ButtonText));
            // The key goes where a real key press would go, to the widget with the focus. The
            // dialog itself takes it when none has the focus.
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, key);
            const AlertAnswer answer = testing::run(std::move(asking));
            QCOMPARE(answer.button, spec.cancelButton);
        }
    }

    // Return is sent to the dialog and not to a button, so it is the default button that answers,
    // and it has to refuse the key. Trusting takes a click on the button at index 1, shown here
    // with a changed key.
    void returnDeclinesAHostKeyAndTheSecondButtonTrustsIt()
    {
        auto declining = prompts->hostKey(challenge(HostKeyVerdict::unknown()), {});
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Return);
        QCOMPARE(testing::run(std::move(declining)), false);

        auto trusting = prompts->hostKey(challenge(HostKeyVerdict::changed(u"SHA256:old"_s)), {});
        dialog = shownDialog();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->buttons()[1], Qt::LeftButton);
        QCOMPARE(testing::run(std::move(trusting)), true);
    }

    // An empty password is an answer too, and must not be taken for a cancelled question.
    void theTypedPasswordIsTheAnswer_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("text") << u"s3cr3t pass"_s;
        QTest::newRow("empty") << QString();
    }

    void theTypedPasswordIsTheAnswer()
    {
        QFETCH(QString, typed);
        auto asking = prompts->password(u"deploy@files.example.org"_s, {});
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog && dialog->field());
        QTest::keyClicks(dialog->field(), typed);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        const std::optional<QString> answer = testing::run(std::move(asking));
        // Checked before the value is read, and it is what tells the empty row from a cancel:
        // there the answer is present but holds an empty text.
        QVERIFY(answer.has_value());
        QCOMPARE(*answer, typed);

        auto cancelling = prompts->password(u"deploy@files.example.org"_s, {});
        dialog = shownDialog();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->field(), u"never"_s);
        // In this question the button at index 1 cancels, whereas in the host key question it
        // agrees. The text typed before the click must not come back as an answer.
        QTest::mouseClick(dialog->buttons()[1], Qt::LeftButton);
        QCOMPARE(testing::run(std::move(cancelling)), std::nullopt);
    }

    // The name is there, selected, so typing replaces it and Return confirms.
    void aNameFieldStartsWithTheNameSelected()
    {
        const FileItem item{u"report.txt"_s, u"/srv/report.txt"_s, false, false, 1, std::nullopt, std::nullopt};
        auto asking = service->alert(FileOperations::renameQuestion(item), {});
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog && dialog->field());
        // The whole name is selected. Without the selection, the typed text would be added to the
        // old name instead of taking its place.
        QCOMPARE(dialog->field()->selectedText(), u"report.txt"_s);
        QTest::keyClicks(dialog->field(), u"summary.txt"_s);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        const AlertAnswer answer = testing::run(std::move(asking));
        QCOMPARE(FileOperations::newName(item, answer), std::optional<QString>(u"summary.txt"_s));
    }

    // Declining gives no answer at all rather than the word "no"; the click on the button at index
    // 1 gives the word "yes" that ssh asks for.
    void theSshConfirmationAnswersYesOnlyForItsButton()
    {
        auto declining = prompts->sshConfirm(u"h"_s, u"Are you sure?"_s, {});
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Return);
        QCOMPARE(testing::run(std::move(declining)), std::nullopt);

        auto confirming = prompts->sshConfirm(u"h"_s, u"Are you sure?"_s, {});
        dialog = shownDialog();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->buttons()[1], Qt::LeftButton);
        QCOMPARE(testing::run(std::move(confirming)), std::optional<QString>(u"yes"_s));
    }

    void cancellingTheHiddenFilesQuestionIgnoresTheTickedBox()
    {
        const HiddenFinding finding{{u".env"_s}, 1};
        auto cancelling = prompts->hiddenFiles(finding, TransferDirection::download, true);
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog && dialog->checkBox());
        // Clicked near the left edge at half the height, where the box is drawn. The default
        // position is the middle of the widget, which can lie beside the box and its text when the
        // widget is stretched, and a click there does nothing.
        QTest::mouseClick(dialog->checkBox(), Qt::LeftButton, {}, QPoint(6, dialog->checkBox()->height() / 2));
        QVERIFY(dialog->checkBox()->isChecked());
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The tick was set, as checked above, and still nothing of it may reach the caller after
        // Escape.
        QCOMPARE(testing::run(std::move(cancelling)), std::nullopt);

        // The same question again, with the same tick, but ended by the button at index 1: now the
        // tick has to be part of the answer.
        auto including = prompts->hiddenFiles(finding, TransferDirection::download, true);
        dialog = shownDialog();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->checkBox(), Qt::LeftButton, {}, QPoint(6, dialog->checkBox()->height() / 2));
        QTest::mouseClick(dialog->buttons()[1], Qt::LeftButton);
        QCOMPARE(testing::run(std::move(including)), std::optional(PromptTexts::HiddenFilesChoice{true, true}));
    }

    void aStopFromAnotherThreadClosesTheDialog()
    {
        std::stop_source source;
        auto asking = prompts->sshSecret(u"h"_s, u"Password:"_s, source.get_token());
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog);
        // The dialog may be deleted once it is closed; the guarded pointer then turns null instead
        // of dangling.
        QPointer<AlertDialog> watched(dialog);
        // The callbacks of a stop run inside request_stop(), here on the other thread. The join
        // blocks the GUI thread until they return, so a callback that waited for the GUI thread
        // would hang the test.
        std::thread([&] { source.request_stop(); }).join();
        QCOMPARE(testing::run(std::move(asking)), std::nullopt);
        // Closing may take a few turns of the event loop after the answer, and either way of going
        // is accepted: deleted or just hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!watched || !watched->isVisible(), waitMs);
    }

    // The question shown now, gone behind another window, comes to the front when a question
    // waiting for its turn asks for it: whatever kind of question it is.
    void theQuestionShownComesToTheFront_data()
    {
        // The numbers are the kinds that askOne() tells apart.
        QTest::addColumn<int>("kind");
        QTest::newRow("alert") << 0;
        QTest::newRow("folder to choose") << 1;
        QTest::newRow("file to save") << 2;
    }

    void theQuestionShownComesToTheFront()
    {
        QFETCH(int, kind);
        QWidget owner;
        owner.show();
        QApplication::setActiveWindow(&owner);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &owner, waitMs);
        std::stop_source stop;
        auto asking = askOne(service, kind, stop.get_token());
        QWidget* question = nullptr;
        // Waits for a modal widget of any class, since shownDialog() would find only the alert and
        // not the two file dialogs.
        QTRY_VERIFY_WITH_TIMEOUT((question = QApplication::activeModalWidget()) && question->isVisible(), waitMs);

        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        // Makes sure the question has really lost its place in front. Otherwise the check after
        // bringToFront() could pass without any effect of the call.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, waitMs);
        service->bringToFront();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), question, waitMs);

        // A stop ends each of the three kinds alike, so the test needs no key or button of a
        // particular dialog.
        stop.request_stop();
        testing::run(std::move(asking));
    }

    void questionsWaitForTheOneShown()
    {
        // Both questions are asked before either is answered. The first gets the dialog, and the
        // second has to stay in the queue, which therefore counts one waiting.
        auto first = prompts->info(u"First"_s, u"one"_s);
        auto second = prompts->info(u"Second"_s, u"two"_s);
        AlertDialog* dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->spec().message, u"First"_s);
        QCOMPARE(prompts->queue().waiting(), 1);
        QTest::keyClick(dialog, Qt::Key_Return);
        testing::run(std::move(first));
        // Waits for the message of the second question and not just for some dialog, because the
        // first one could still be up for a moment.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<AlertDialog*>(QApplication::activeModalWidget())
                                     && qobject_cast<AlertDialog*>(QApplication::activeModalWidget())->spec().message
                                            == u"Second"_s,
                                 waitMs);
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
        testing::run(std::move(second));
    }
};

// Creates the QApplication before the test object, whose members may then use it, and runs every
// test slot. The moc file follows the class because a Q_OBJECT class in a source file needs its
// generated code included there.
QTEST_MAIN(DialogTests)
#include "DialogTests.moc"
