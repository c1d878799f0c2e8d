// The synchronisation sheet, the folder search, the ZIP listing sheet and the pending-
// synchronisation banner of a real main window offscreen, driven by QTest over in-memory
// servers, with the application's own dialogs for its questions. Screenshots for review.

#include <QtTest>

#include <QAccessible>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "AccessibleNames.hpp"
#include "IconTheme.hpp"
#include "Panes/ZipListingSheet.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Sync/PendingSyncBanner.hpp"
#include "Sync/SearchController.hpp"
#include "Sync/SearchSheet.hpp"
#include "Sync/SyncPreviewModel.hpp"
#include "Sync/SyncRow.hpp"
#include "Sync/SyncSheet.hpp"
#include "Sync/SyncSheetController.hpp"
#include "Sync/SyncSheetTexts.hpp"
#include "Window/MainWindow.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound in milliseconds for each wait, half a minute. A condition that comes true earlier
// ends its wait at once.
constexpr int waitMs = 30000;


// Polls until a question is the active modal dialog and visible. After a timeout the result can be
// null, so callers check it before use.
AlertDialog* openAlert()
{
    AlertDialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] {
        // The sheet is itself a modal widget. The cast gives null for it, so the wait goes on
        // until the question lies on top.
        dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible();
    }, waitMs);
    return dialog;
}

} // namespace

// The base class supplies the fixture and the application. Each test begins with the same files on
// both sides and opens its own window, most of them through connected().
class FolderSheetsTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    std::shared_ptr<SessionServer> server;
    Bookmark web;
    std::unique_ptr<MainWindow> window;

    QString local(const QString& name = QString()) const
    {
        return fixture->home() + u"/site"_s + (name.isEmpty() ? QString() : u"/"_s + name);
    }

    // Opens a window, connects it to the saved bookmark and waits until both panes show their
    // start folders. A failed check returns only from this helper, not from the test that called
    // it.
    void connected()
    {
        window = std::make_unique<MainWindow>(app, AppWindows{});
        // The unique_ptr owns the window, so closing must not delete it as well.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), waitMs));
        window->session().connect(web);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);
        // The path alone is not enough: the listing must also have finished loading before a
        // comparison or search starts from it.
        QTRY_VERIFY_WITH_TIMEOUT(window->session().pane(PaneSide::remote).path() == u"/var/www"_s
                                     && !window->session().pane(PaneSide::remote).loading(),
                                 waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().pane(PaneSide::local).path(), local(), waitMs);
    }

    SyncSheet* syncSheet()
    {
        window->session().setShowSync(true);
        SyncSheet* sheet = nullptr;
        // The macro returns without a value on failure, which this function can't do itself, so
        // the lambda takes that return.
        [&] { QTRY_VERIFY_WITH_TIMEOUT((sheet = window->syncSheet()) && sheet->isVisible(), waitMs); }();
        return sheet;
    }

    // Returns once a preview exists and the controller is idle, so the rows and counts can be read
    // directly afterwards.
    void compare(SyncSheet* sheet)
    {
        QTest::mouseClick(sheet->compareButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->controller().actions() && !sheet->controller().busy(), waitMs);
    }

private Q_SLOTS:
    void init()
    {
        // This init() hides the base's, so it calls it explicitly, and first: the fixture used
        // below comes from there.
        WindowTestCase::init();
        qputenv("XDG_DATA_HOME", QFile::encodeName(fixture->folder.filePath(u"data"_s)));
        server = fixture->opener->add(u"web"_s, u"/var/www"_s);
        // Exists only on the server. An upload ignores it unless the deletion of orphans is
        // switched on.
        server->files->addFile(u"/var/www/old.html"_s, "old", QDateTime::currentDateTimeUtc());
        // Dated two hours ahead, so it is newer than the local file written next. In an upload
        // that makes index.html the one conflict.
        server->files->addFile(u"/var/www/index.html"_s, "newer on the server", QDateTime::currentDateTimeUtc().addSecs(7200));
        writeFile(local(u"index.html"_s), "<html>");
        writeFile(local(u"about.html"_s), "about");
        writeFile(local(u"css/site.css"_s), "body {}");
        // A name long enough to test the layout of a row. Its two folders also count as entries
        // when the search walks the tree.
        writeFile(local(u"a very long folder name that goes on/and on/with a long file name at its end.html"_s), "x");
        // The application's own dialogs answer its questions here.
        app = AppState::create({std::make_shared<DialogPrompts>(), fixture->opener, std::make_shared<InMemorySecretStore>()});
        // Replaces the application that the base's init() may have set up, so that window,
        // bookmark and questions all belong to this one.
        testing::run(app->start());
        web = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        web.name = u"web"_s;
        web.localStartPath = local();
        testing::run(app->save(web, std::nullopt));
    }

    void cleanup()
    {
        // A test that failed halfway can leave its question or sheet open; it is closed before its
        // window.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        // The window is null when a test stopped before creating one.
        if (window)
            window->close();
        window.reset();
        app->quit();
        QVERIFY(testing::released(app));
        // The base's cleanup comes last, because the application still uses the fixture's opener
        // until it is released.
        WindowTestCase::cleanup();
    }

    void theSyncSheetComparesAndShowsItsRows()
    {
        connected();
        SyncSheet* sheet = syncSheet();
        QCOMPARE(sheet->size(), QSize(860, 640));
        QCOMPARE(sheet->currentPage(), sheet->notComparedPage());
        QCOMPARE(sheet->excludesField()->text(), u".DS_Store, *.pemopart"_s);
        QVERIFY(!sheet->synchronizeButton()->isEnabled());
        QVERIFY(!sheet->intervalStepper()->isEnabled());
        QCOMPARE(sheet->intervalStepper()->text(), u"check every 15 minutes"_s);
        // A screen reader hears the stepper's whole title, with the value it shows.
        QCOMPARE(testing::spokenLabel(sheet->intervalStepper()), u"check every 15 minutes"_s);
        QCOMPARE(sheet->compareButton()->text(), u"Compare"_s);
        // Before the first comparison the explanation shows whole.
        const QString explanation = SyncSheetTexts::Labels::current().notComparedText;
        QLabel* text = nullptr;
        for (QLabel* label : sheet->notComparedPage()->findChildren<QLabel*>())
            if (label->text() == explanation)
                text = label;
        QVERIFY(text);
        // The height a wrapped text needs depends on its width, so the layout must have given the
        // label one first.
        QTRY_VERIFY_WITH_TIMEOUT(text->width() > 0, waitMs);
        // A label lower than this would cut off the last lines of the explanation.
        QVERIFY2(text->height() >= text->heightForWidth(text->width()),
                 qPrintable(u"%1 high, needs %2"_s.arg(text->height()).arg(text->heightForWidth(text->width()))));
        testing::saveGrab(sheet, u"sync-sheet-not-compared"_s);

        compare(sheet);
        QCOMPARE(sheet->currentPage(), sheet->rowsPage());
        QCOMPARE(sheet->compareButton()->text(), u"Compare again"_s);
        QAbstractItemModel* lines = sheet->rowList()->model();
        // Three files that the server lacks, and index.html. The server's old.html has no line
        // while orphans are kept.
        QCOMPARE(lines->rowCount(), 4);
        QCOMPARE(sheet->summaryLabel()->text(), u"3 to upload · 0 to download · 0 to delete · 1 conflicts"_s);
        // The conflict has its pickers, the copies have none.
        int conflict = -1;
        // Only a conflict returns pickers, so the loop finds its row by them. It comes last, after
        // the three copies.
        for (int row = 0; row < lines->rowCount(); ++row) {
            if (sheet->pickersAt(row))
                conflict = row;
        }
        QCOMPARE(conflict, 3);
        QVERIFY(!sheet->pickersAt(0));
        const QModelIndex index = lines->index(conflict, 0);
        // The sizes are those of the test data: "<html>" has 6 bytes, "newer on the server" has
        // 19.
        QCOMPARE(index.data(SyncPreviewModel::DetailRole).toString(),
                 u"Conflict – Destination is newer than the source · local 6 B, server 19 B"_s);
        QCOMPARE(index.data(Qt::AccessibleTextRole).toString(), u"Include index.html"_s);
        ConflictPickers* pickers = sheet->pickersAt(conflict);
        QCOMPARE(pickers->resolutionPicker()->currentText(), u"Skip"_s);
        QCOMPARE(pickers->directionPicker()->currentText(), u"Local → Server"_s);
        QVERIFY(pickers->isVisible());
        // The pickers must lie in the right half of the line, clear of the text on its left.
        QVERIFY(pickers->geometry().left() > sheet->rowList()->visualRect(index).center().x());
        // A screen reader knows the pickers by what they choose, and every other control too.
        QCOMPARE(testing::spokenLabel(pickers->directionPicker()), u"Direction"_s);
        QCOMPARE(testing::spokenLabel(pickers->resolutionPicker()), u"Conflict resolution"_s);
        QVERIFY2(testing::unlabelledControls(sheet).isEmpty(), qPrintable(testing::unlabelledControls(sheet).join(u", "_s)));
        testing::saveGrab(sheet, u"sync-sheet-rows"_s);

        // The settlement chosen is the action's.
        pickers->resolutionPicker()->setFocus();
        // Up moves from Skip to the entry before it, Overwrite. The next check reads the
        // controller, so a change of the picker alone would not pass.
        QTest::keyClick(pickers->resolutionPicker(), Qt::Key_Up);
        QCOMPARE(sheet->controller().actionAt(conflict)->resolution, ConflictResolution::overwrite);
        QCOMPARE(pickers->resolutionPicker()->currentText(), u"Overwrite"_s);

        // Every line off: Synchronize is disabled and every count 0.
        for (int row = 0; row < lines->rowCount(); ++row) {
            const QRect line = sheet->rowList()->visualRect(lines->index(row, 0));
            // The switch is painted by the delegate and is no widget of its own. The delegate's
            // rectangle gives the place to click in the list's viewport.
            QTest::mouseClick(sheet->rowList()->viewport(), Qt::LeftButton, {}, SyncRowDelegate::switchRect(line).center());
        }
        // The counts cover only lines that are switched on, so the conflict disappears from them
        // too.
        QCOMPARE(sheet->summaryLabel()->text(), u"0 to upload · 0 to download · 0 to delete · 0 conflicts"_s);
        QVERIFY(!sheet->synchronizeButton()->isEnabled());
        for (int row = 0; row < lines->rowCount(); ++row)
            QVERIFY(!sheet->controller().actionAt(row)->isEnabled);
        // A line switched off stays; the conflict's pickers fade with it.
        QCOMPARE(lines->rowCount(), 4);
        // The same pickers are still in place, now at half opacity through a graphics effect.
        auto* faded = qobject_cast<QGraphicsOpacityEffect*>(pickers->graphicsEffect());
        QVERIFY(faded);
        QCOMPARE(faded->opacity(), 0.5);
        testing::saveGrab(sheet, u"sync-sheet-rows-off"_s);
        // Space on the current line includes it again.
        sheet->rowList()->setFocus();
        // Space acts on the current line, so that is set first. The first line is a copy, which
        // brings the upload count back to 1.
        sheet->rowList()->setCurrentIndex(lines->index(0, 0));
        QTest::keyClick(sheet->rowList(), Qt::Key_Space);
        QVERIFY(sheet->controller().actionAt(0)->isEnabled);
        QCOMPARE(sheet->summaryLabel()->text(), u"1 to upload · 0 to download · 0 to delete · 0 conflicts"_s);

        // The hidden-file switch keeps the preview, a new direction drops it.
        QTest::mouseClick(sheet->hiddenSwitch(), Qt::LeftButton, {}, QPoint(8, sheet->hiddenSwitch()->height() / 2));
        QCOMPARE(sheet->currentPage(), sheet->rowsPage());
        sheet->directionPicker()->setFocus();
        // Down selects download. The preview was made for an upload and no longer applies, so the
        // sheet returns to its first page.
        QTest::keyClick(sheet->directionPicker(), Qt::Key_Down);
        QCOMPARE(sheet->controller().mode(), SyncMode::download);
        QCOMPARE(sheet->currentPage(), sheet->notComparedPage());
        QVERIFY(!sheet->synchronizeButton()->isEnabled());
        QVERIFY(!sheet->summaryLabel()->isVisible());

        // Nothing left to do once every name is left out.
        QTest::keyClick(sheet->excludesField(), Qt::Key_End);
        QTest::keyClicks(sheet->excludesField(), u", *"_s);
        // The field is split at its commas and trimmed while typing; no Return is needed before
        // the options change.
        QCOMPARE(sheet->controller().options().excludePatterns, (QStringList{u".DS_Store"_s, u"*.pemopart"_s, u"*"_s}));
        compare(sheet);
        // An empty result is not the same as no comparison: it has its own page, and the summary
        // is shown with zeros.
        QCOMPARE(sheet->currentPage(), sheet->inSyncPage());
        QCOMPARE(sheet->summaryLabel()->text(), u"0 to upload · 0 to download · 0 to delete · 0 conflicts"_s);
        QVERIFY(!sheet->synchronizeButton()->isEnabled());

        // Escape closes the sheet and clears the window's flag.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);
    }

    // Return in the deletion question cancels; only "Synchronize and delete" runs the plan.
    void returnCancelsTheDeletionQuestion()
    {
        connected();
        SyncSheet* sheet = syncSheet();
        // Clicked near the left edge, where a check box has its indicator, since the centre of a
        // wide one can miss.
        QTest::mouseClick(sheet->orphansSwitch(), Qt::LeftButton, {}, QPoint(8, sheet->orphansSwitch()->height() / 2));
        QVERIFY(sheet->controller().deleteOrphans());
        compare(sheet);
        // With orphans included, old.html is the one deletion. The conflict over index.html is
        // counted separately.
        QCOMPARE(sheet->summaryLabel()->text(), u"3 to upload · 0 to download · 1 to delete · 1 conflicts"_s);

        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        AlertDialog* question = openAlert();
        QVERIFY(question);
        QCOMPARE(question->spec().message, u"Delete 1 item(s) at the destination?"_s);
        QCOMPARE(question->spec().style, AlertSpec::Style::warning);
        QVERIFY(question->spec().informative.contains(u"• old.html"_s));
        testing::saveGrab(question, u"sync-deletion-question"_s);
        QTest::keyClick(question, Qt::Key_Return);
        // The answer reaches the sheet through the event loop. Once the sheet is the active modal
        // again and its button is enabled, the cancelled run has ended.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == sheet && sheet->synchronizeButton()->isEnabled(),
                                 waitMs);
        // The file still has data on the server, so cancelling stopped the deletion, and the next
        // check shows that it stopped the copies too.
        QVERIFY(server->files->data(u"/var/www/old.html"_s).has_value());
        QCOMPARE(app->transfers().size(), 0);

        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        question = openAlert();
        QVERIFY(question);
        QTest::mouseClick(question->buttons().at(1), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);
        QVERIFY(!server->files->data(u"/var/www/old.html"_s).has_value());
        // Only the three missing files are transferred. The conflict was left at Skip, so
        // index.html is not among them.
        QTRY_COMPARE_WITH_TIMEOUT(app->transfers().size(), 3, waitMs);
    }

    // Behind its deletion question nothing of the sheet acts: not a click, not a key, and not a
    // screen reader's action, which reaches a control behind a modal dialog. Once the question
    // is answered the same press of Cancel closes the sheet.
    void theSheetDoesNothingBehindItsQuestion()
    {
        connected();
        SyncSheet* sheet = syncSheet();
        QTest::mouseClick(sheet->orphansSwitch(), Qt::LeftButton, {}, QPoint(8, sheet->orphansSwitch()->height() / 2));
        compare(sheet);
        const SyncSheetController& controller = sheet->controller();
        // The options and actions are copied before the question opens, while the controller is
        // held by reference. The comparisons further down therefore set its present state against
        // the earlier one.
        const SyncOptions options = controller.options();
        const QList<SyncAction> shown = *controller.actions();
        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        // The question can be deleted while events run. The QPointer then becomes null instead of
        // dangling.
        const QPointer<AlertDialog> question = openAlert();
        QVERIFY(question);

        QList<QWidget*> controls;
        for (QWidget* control : sheet->findChildren<QWidget*>())
            if (control->focusPolicy() != Qt::NoFocus && control->isVisible() && control->window() == sheet)
                controls << control;
        // Guards the test itself: with an empty or wrong list the loops below would pass without
        // pressing anything.
        QVERIFY(controls.contains(sheet->cancelButton()));
        QVERIFY(controls.contains(sheet->rowList()));
        // The mouse and the keys as the window system gives them: the question holds them.
        for (QWidget* control : std::as_const(controls))
            QTest::mouseClick(sheet->windowHandle(), Qt::LeftButton, {},
                              control->mapTo(sheet, control->rect().center()));
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        // Handed to each control itself, past the question.
        for (QWidget* control : std::as_const(controls)) {
            // These overloads send the event straight to the widget, so the modal dialog doesn't
            // stop it and the sheet has to ignore it by itself.
            QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
            QTest::keyClick(control, Qt::Key_Space);
            QTest::keyClick(control, Qt::Key_Return);
        }
        // Every action of every node of the sheet's accessibility tree, as a screen reader
        // would give it.
        const std::function<void(QAccessibleInterface*)> actOn = [&](QAccessibleInterface* node) {
            // Nodes without actions, such as plain labels, may have no action interface, hence the
            // check for null.
            if (QAccessibleActionInterface* actions = node->actionInterface())
                for (const QString& action : actions->actionNames())
                    actions->doAction(action);
            // Walks down through the children but skips the question itself. Acting on its buttons
            // would answer it and spoil the state being tested.
            for (int i = 0; i < node->childCount(); ++i)
                if (QAccessibleInterface* child = node->child(i); child && child->object() != question)
                    actOn(child);
        };
        actOn(QAccessible::queryAccessibleInterface(sheet));

        // A press would have left its button down until it clicks.
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
            QVERIFY2(!button->isDown(), qPrintable(button->accessibleName()));
        QVERIFY(sheet->isVisible());
        QVERIFY(window->session().showSync());
        QCOMPARE(QApplication::activeModalWidget(), question.data());
        QVERIFY(controller.asking());
        // Every control has now been pressed in several ways, so a switch, picker or line that had
        // reacted would show as a difference here or in the actions.
        QVERIFY(controller.options() == options);
        QCOMPARE(*controller.actions(), shown);
        QCOMPARE(app->transfers().size(), 0);
        testing::saveGrab(sheet, u"sync-sheet-behind-its-question"_s);

        QTest::keyClick(question, Qt::Key_Escape);
        // Waits for both: the controller has stopped asking, and the sheet's controls accept input
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.asking() && sheet->cancelButton()->isEnabled(), waitMs);
        QVERIFY(server->files->data(u"/var/www/old.html"_s).has_value());
        // The same kind of action that had no effect before. That it now closes the sheet shows
        // that the question had blocked it, and not that the action doesn't work.
        QAccessible::queryAccessibleInterface(sheet->cancelButton())
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);
    }

    // The first row hides the sheet in a window that lives on; the second destroys the window with
    // the sheet and the question still open.
    void aSheetClosedBehindItsQuestionEndsIt_data()
    {
        QTest::addColumn<bool>("windowGoes");
        QTest::newRow("closed by its window") << false;
        QTest::newRow("gone with its window") << true;
    }

    // A sheet that goes while its deletion question is open ends the question as Cancel, and
    // the next sheet's Synchronize asks at once.
    void aSheetClosedBehindItsQuestionEndsIt()
    {
        QFETCH(bool, windowGoes);
        connected();
        SyncSheet* sheet = syncSheet();
        QTest::mouseClick(sheet->orphansSwitch(), Qt::LeftButton, {}, QPoint(8, sheet->orphansSwitch()->height() / 2));
        compare(sheet);
        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        const QPointer<AlertDialog> question = openAlert();
        QVERIFY(question);

        if (windowGoes) {
            // Destroys the window without closing it first. The new one uses the same application,
            // so a question left unfinished there would get in the way of the next.
            window.reset();
            connected();
        } else {
            window->session().setShowSync(false);
        }
        // Either outcome is accepted: the dialog was deleted, which makes the pointer null, or it
        // is merely hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), waitMs);
        // The prompts belong to the application and outlive the window, so they must also notice
        // that their question has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!app->prompts().isAsking(), waitMs);
        QVERIFY(server->files->data(u"/var/www/old.html"_s).has_value());
        QCOMPARE(app->transfers().size(), 0);

        sheet = syncSheet();
        // A new sheet starts with this switch off, so it has to be set again for the second
        // deletion question.
        QTest::mouseClick(sheet->orphansSwitch(), Qt::LeftButton, {}, QPoint(8, sheet->orphansSwitch()->height() / 2));
        compare(sheet);
        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        AlertDialog* next = openAlert();
        QVERIFY(next);
        // A question refused because the earlier one still counted as open would not count as
        // asking at once; no error may show either.
        QVERIFY(!sheet->errorLabel()->isVisible());
        QTest::mouseClick(next->buttons().at(1), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);
        QVERIFY(!server->files->data(u"/var/www/old.html"_s).has_value());
    }

    void theSearchSheetFindsAndShows()
    {
        connected();
        // The active side decides where the sheet searches, and with it the title checked below.
        window->session().setActiveSide(PaneSide::local);
        window->session().setShowSearch(true);
        SearchSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = window->searchSheet()) && sheet->isVisible(), waitMs);
        QCOMPARE(sheet->size(), QSize(640, 480));
        QCOMPARE(sheet->titleLabel()->text(), u"Search locally"_s);
        QCOMPARE(sheet->statusLabel()->text(), u"0 matches, 0 entries scanned"_s);
        QVERIFY(!sheet->searchButton()->isEnabled());
        QVERIFY(!sheet->showButton()->isEnabled());
        // The focus arrives through the event loop, possibly after the sheet is visible, so it is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->patternField()->hasFocus(), waitMs);

        // Typed in capitals while the files end in .html: the three hits further down show that
        // case is ignored.
        QTest::keyClicks(sheet->patternField(), u"*.HTML"_s);
        QVERIFY(sheet->searchButton()->isEnabled());

        // Search pressed by assistive technology searches, while the focus stays in the field.
        QTest::keyClicks(sheet->patternField(), u"-none"_s);
        QAccessibleInterface* search = QAccessible::queryAccessibleInterface(sheet->searchButton());
        QVERIFY(search && search->actionInterface());
        search->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The pattern is now *.HTML-none, which matches nothing, yet the whole tree is walked:
        // four files and the three folders css, "a very long folder name that goes on" and "and
        // on".
        QTRY_COMPARE_WITH_TIMEOUT(sheet->statusLabel()->text(), u"0 matches, 7 entries scanned"_s, waitMs);
        QVERIFY(sheet->patternField()->hasFocus());
        // Takes the five characters of "-none" off again, which leaves *.HTML.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(sheet->patternField(), Qt::Key_Backspace);
        QTest::keyClick(sheet->patternField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->controller().isSearching(), waitMs);
        // index.html, about.html and the file with the long name two folders down.
        QCOMPARE(sheet->hitList()->model()->rowCount(), 3);
        QCOMPARE(sheet->statusLabel()->text(), u"3 matches, 7 entries scanned"_s);
        testing::saveGrab(sheet, u"search-sheet"_s);

        // A double click shows the hit in its pane and closes the sheet.
        const QModelIndex about = sheet->hitList()->model()->index(
            int(std::find_if(sheet->controller().results().begin(), sheet->controller().results().end(),
                             [](const FileItem& hit) { return hit.name == u"about.html"; })
                - sheet->controller().results().begin()),
            0);
        // The row was looked up as a position in the controller's results, which relies on the
        // list showing them in the same order.
        const QPoint centre = sheet->hitList()->visualRect(about).center();
        // A single click only selects the hit and enables the Show button; the double click after
        // it does the showing.
        QTest::mouseClick(sheet->hitList()->viewport(), Qt::LeftButton, {}, centre);
        QVERIFY(sheet->showButton()->isEnabled());
        QTest::mouseDClick(sheet->hitList()->viewport(), Qt::LeftButton, {}, centre);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSearch(), waitMs);
        // The selection holds full paths, not names. It is waited for because the sheet can close
        // before the pane has selected the file.
        QTRY_COMPARE_WITH_TIMEOUT(window->session().pane(PaneSide::local).selection(),
                                  QSet<QString>{local(u"about.html"_s)}, waitMs);
    }

    // The listing contains a line with tags to show that it is treated as plain text. The empty
    // row checks that the sheet also opens with nothing to show.
    void theZipSheetShowsTheListingAndReturnClosesIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("listing") << u"Archive:  site.zip\n  Length      Date    Time    Name\n---------  ---------- -----   ----\n"
                                    u"        6  2026-12-16 10:00   index.html\n<b>not bold</b>\n"_s;
        QTest::newRow("empty") << QString();
    }

    void theZipSheetShowsTheListingAndReturnClosesIt()
    {
        QFETCH(QString, text);
        connected();
        // The sheet is opened by the session's state alone, so no archive and no server command
        // are needed.
        window->session().setZipListing(SessionModel::ZipListing{QUuid::createUuid(), u"site.zip"_s, text});
        ZipListingSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = window->zipSheet()) && sheet->isVisible(), waitMs);
        QCOMPARE(sheet->windowTitle(), u"Contents of “site.zip”"_s);
        // Had the text been read as HTML, the tags around "not bold" would be missing here.
        QCOMPARE(sheet->textView()->toPlainText(), text);
        QVERIFY(sheet->textView()->isReadOnly());
        if (!text.isEmpty())
            testing::saveGrab(sheet, u"zip-listing"_s);
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().zipListing(), waitMs);
    }

    void theBannerAnnouncesPendingChangesAndOpensTheirPreview()
    {
        const SyncProfile profile{QUuid::createUuid(), web.id, local(), u"/var/www"_s, u"upload"_s, false, 15, std::nullopt};
        // Written directly to the database, so the application learns of the profile only through
        // the reload that follows.
        app->db()->save(profile);
        testing::run(app->reload());
        // Built here rather than by connected(), because the banner must be seen to be hidden
        // before there is a connection.
        window = std::make_unique<MainWindow>(app, AppWindows{});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), waitMs));
        // The window hands out the widget that holds the banner, so the banner itself is looked up
        // among its children.
        auto* banner = window->pendingSyncBanner()->findChild<PendingSyncBanner*>();
        QVERIFY(banner);
        QVERIFY(!banner->isVisible());

        window->session().connect(web);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);
        testing::run(app->checkSyncProfiles(true));
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), waitMs);
        // The three missing files and the conflict make four. The profile doesn't delete orphans,
        // so old.html is not counted.
        QCOMPARE(banner->lines(), QStringList{u"4 change(s) between site and /var/www"_s});
        testing::saveGrab(window.get(), u"pending-sync-banner"_s);
        // Focus mode keeps the banner where it was, above the focus view.
        window->session().setFocusMode(true);
        QTRY_VERIFY_WITH_TIMEOUT(window->focusView()->isVisible(), waitMs);
        QVERIFY(banner->isVisible());
        // The two widgets can have different parents, so both positions are converted to window
        // coordinates before they are compared.
        QVERIFY(banner->mapTo(window.get(), QPoint()).y() < window->focusView()->mapTo(window.get(), QPoint()).y());
        testing::saveGrab(window.get(), u"pending-sync-banner-focus-mode"_s);
        window->session().setFocusMode(false);

        // From another folder the preview goes to the watch's folders first.
        QDir().mkpath(fixture->home() + u"/other"_s);
        // Moves the local pane away from the watched folder, so the preview has a reason to bring
        // it back.
        window->session().navigateLocal(fixture->home() + u"/other"_s);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().pane(PaneSide::local).path(), fixture->home() + u"/other"_s,
                                  waitMs);
        QTest::mouseClick(banner->previewButtons().front(), Qt::LeftButton);
        SyncSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = window->syncSheet()) && sheet->isVisible(), waitMs);
        // Checked without waiting: the pane must be back in the watched folder by the time the
        // sheet is visible.
        QCOMPARE(window->session().pane(PaneSide::local).path(), local());
        QVERIFY(sheet->watchSwitch()->isChecked());
        // Nobody presses Compare here; a preview opened from the banner starts its comparison by
        // itself.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->controller().actions().has_value(), waitMs);
        QCOMPARE(sheet->rowList()->model()->rowCount(), 4);
        // Looking at the preview and cancelling it settles nothing. The entry stays until the
        // banner's dismiss button removes it.
        QVERIFY(app->pendingSync().contains(profile.id));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);

        QTest::mouseClick(banner->dismissButtons().front(), Qt::LeftButton);
        QVERIFY(!app->pendingSync().contains(profile.id));
        QVERIFY(!banner->isVisible());
    }
};

QTEST_MAIN(FolderSheetsTests)
#include "FolderSheetsTests.moc"
