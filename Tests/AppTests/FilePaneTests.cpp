// The file panes of the real main window offscreen: the server pane's connection states and
// their buttons, headers and footers following the session, typed paths, the context menus
// running what they name, drops onto a pane's folders, and the permissions sheet applied.

#include <QtTest>

#include <QProgressBar>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "DateTexts.hpp"
#include "Panes/FilePane.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"
#include "Panes/PermissionsSheet.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Window/MainWindow.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// Asks for visibility relative to the panel, so a button the current state hides is left out,
// while a hidden ancestor of the panel makes no difference. The titles come in the panel's own
// order, which the comparisons rely on.
QStringList buttonTitles(RemotePanelView* panel)
{
    QStringList titles;
    for (QPushButton* button : panel->buttons())
        if (button->isVisibleTo(panel))
            titles << button->text();
    return titles;
}

// Unlike buttonTitles, this also finds buttons that are hidden at the moment. Null means that no
// button has the title.
QPushButton* buttonTitled(RemotePanelView* panel, const QString& title)
{
    for (QPushButton* button : panel->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// The centre of the row, once the table shows it (a listing may still be on its way).
QPoint centreOf(FileTableView* table, const QString& name)
{
    auto* model = table->fileModel();
    // Searches afresh on each call, because a new listing, sort or filter can move the row. Gives
    // -1 while the name is not shown.
    const auto rowOf = [&] {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->itemAt(row)->name == name)
                return row;
        return -1;
    };
    // The helper returns a point, so it cannot use the checking macros, which return nothing. A
    // row that never comes ends the whole program, with the names of the row and the table.
    if (!QTest::qWaitFor([&] { return rowOf() >= 0; }, waitMs))
        qFatal("no row %s in %s", qPrintable(name), qPrintable(table->accessibleName()));
    // The row is looked up once more after the wait, and the point is in viewport coordinates, as
    // the mouse and drop helpers expect.
    return table->visualRect(model->index(rowOf(), 0)).center();
}

// Sends the context menu event straight to the viewport, with the same spot in local and global
// coordinates. The send returns with the menu still open, so tests read it through menuAction and
// close it themselves.
void rightClick(FileTableView* table, const QPoint& at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
}

// Gives null both when no menu is open and when the open menu has no entry with this title; tests
// use the second case to show that an entry is not offered.
QAction* menuAction(FileTableView* table, const QString& title)
{
    QMenu* menu = table->openMenu();
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// A drop as the platform delivers it: enter, move, drop at one point.
Qt::DropAction drop(FileTableView* table, const QMimeData& data, const QPoint& at)
{
    // Copy and move are both offered, so the action that comes back is the table's own choice. A
    // refused drop is reported as IgnoreAction, whatever action the event still carries.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &move);
    QDropEvent event(QPointF(at), offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &event);
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
}

} // namespace

// Each test works on windows it holds in local variables, over one server and one home folder that
// init prepares. Because the windows are locals, they are gone before cleanup releases the server
// and the fixture.
class FilePaneTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    // The fake server behind the "Web" bookmark. Tests change its files directly to play a change
    // made elsewhere, and read them to see what a command really did.
    std::shared_ptr<testing::SessionServer> server;

    std::unique_ptr<MainWindow> shown() { return testing::shownWindow(app); }

    // A window connected to "Web" at /srv/www, listing its three entries.
    std::unique_ptr<MainWindow> connected(const QString& name = u"Web"_s)
    {
        auto window = shown();
        const Bookmark bookmark = fixture->saved(name);
        window->session().connect(bookmark);
        // The three rows are assets, index.html and "<b>x" from init. The helper returns a window
        // and so cannot use the checking macros; a listing that never comes ends the program.
        if (!QTest::qWaitFor([&] { return window->remoteTable()->model()->rowCount() == 3; }, waitMs))
            qFatal("the server was not listed");
        return window;
    }

private Q_SLOTS:
    void init()
    {
        WindowTestCase::init();
        // The server is registered before a test connects, and its start folder is /srv/www, which
        // is why that path is shown right after connecting.
        server = fixture->opener->add(u"Web"_s, u"/srv/www"_s);
        // The moment is given in UTC and returns in the test of the Modified column. The 2400
        // bytes of index.html return in the footer texts and in the download check, so these
        // values belong together.
        const QDateTime day(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);
        server->files->createDirectories(u"/srv/www/assets"_s, {});
        server->files->addFile(u"/srv/www/index.html"_s, QByteArray(2400, 'x'), day);
        // The name looks like markup on purpose: a view that took it for rich text would not show
        // these characters.
        server->files->addFile(u"/srv/www/<b>x"_s, QByteArray(10, 'x'), day);
        // Docs and notes.txt are the two rows the local pane shows at the start; the drop test
        // waits for exactly that number.
        QDir(fixture->home()).mkpath(u"Docs"_s);
        testing::writeFile(fixture->home() + u"/notes.txt"_s);
    }

    void cleanup()
    {
        server.reset();
        WindowTestCase::cleanup();
    }

    void theServerPaneShowsEachConnectionState()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        RemotePanelView* panel = window->remotePane()->panel();
        QVERIFY(panel->isVisible());
        // The panel and the table stand in for each other: while there is no connection only the
        // panel is seen, and once the server is listed only the table.
        QVERIFY(!window->remoteTable()->isVisible());
        QCOMPARE(panel->titleLabel()->text(), u"Not connected"_s);
        QCOMPARE(panel->descriptionLabel()->text(), u"Pick a bookmark on the left or connect quickly with Ctrl+K."_s);
        QCOMPARE(buttonTitles(panel), (QStringList{u"Quick Connect…"_s, u"New Bookmark…"_s}));
        testing::saveGrab(window->remotePane(), u"server-pane-not-connected"_s);

        // New Bookmark… opens the editor on a new, unstored bookmark.
        QTest::mouseClick(buttonTitled(panel, u"New Bookmark…"_s), Qt::LeftButton);
        QVERIFY(session.editingBookmark());
        // The bookmark in the editor has an id that the app does not know, so opening the editor
        // has stored nothing yet.
        QVERIFY(!app->bookmark(session.editingBookmark()->id));
        QCOMPARE(session.editingBookmark()->port, 22);
        session.setEditingBookmark(std::nullopt);
        // Quick Connect… is the default: Return in the panel chooses it.
        panel->setFocus();
        // The key goes to the panel itself and not to a button, so it works only if the panel
        // passes Return on to its default choice.
        QTest::keyClick(panel, Qt::Key_Return);
        QVERIFY(session.showQuickConnect());
        session.setShowQuickConnect(false);

        // Connecting: the host under a spinning indicator, no buttons.
        Bookmark web = fixture->saved(u"Web"_s);
        // Held before connecting, so the attempt stays pending for as long as the checks of the
        // connecting state need. Without it the state could be over before it is looked at.
        fixture->opener->hold(u"Web"_s);
        session.connect(web);
        // Checked without a wait: connect has to change the status before it returns, and the
        // panel has to follow in the same turn.
        QCOMPARE(panel->descriptionLabel()->text(), u"Connecting to files.example.org …"_s);
        QVERIFY(!panel->titleLabel()->isVisible());
        QVERIFY(buttonTitles(panel).isEmpty());
        testing::saveGrab(window->remotePane(), u"server-pane-connecting"_s);
        fixture->opener->release(u"Web"_s);
        QVERIFY(QTest::qWaitFor([&] { return window->remoteTable()->isVisible(); }, waitMs));
        QVERIFY(!panel->isVisible());
        QCOMPARE(window->remotePane()->header()->titleLabel()->text(), u"Web"_s);
        window->run(Command::disconnect);
        QVERIFY(QTest::qWaitFor([&] { return panel->isVisible(); }, waitMs));

        // Failed: the message as it is, markup included, with Try again and Edit bookmark….
        Bookmark bad = fixture->saved(u"Bad"_s);
        // The refusal is set before connecting and stays in force, so the second attempt through
        // Try again fails as well.
        fixture->opener->refuse(u"Bad"_s, PemoError::hostUnreachable(u"<b>refused</b>"_s));
        session.connect(bad);
        QVERIFY(QTest::qWaitFor([&] { return session.status().kind == SessionModel::Status::Kind::failed; }, waitMs));
        QCOMPARE(panel->titleLabel()->text(), u"Connection failed"_s);
        QCOMPARE(panel->descriptionLabel()->text(), session.status().message);
        QVERIFY(panel->descriptionLabel()->text().contains(u"<b>refused</b>"_s));
        QCOMPARE(panel->descriptionLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(buttonTitles(panel), (QStringList{u"Try again"_s, u"Edit bookmark…"_s}));
        testing::saveGrab(window->remotePane(), u"server-pane-failed"_s);
        QTest::mouseClick(buttonTitled(panel, u"Edit bookmark…"_s), Qt::LeftButton);
        // The whole bookmark is compared, not just its id, so the editor must open with every
        // value of the one that failed.
        QCOMPARE(session.editingBookmark(), std::optional(bad));
        session.setEditingBookmark(std::nullopt);
        // Try again connects the same bookmark anew.
        QTest::mouseClick(buttonTitled(panel, u"Try again"_s), Qt::LeftButton);
        // The click must switch to connecting at once. Waiting here could miss that state, because
        // the refusal follows soon after.
        QCOMPARE(session.status().kind, SessionModel::Status::Kind::connecting);
        QCOMPARE(session.bookmark()->id, bad.id);
        QVERIFY(QTest::qWaitFor([&] { return session.status().kind == SessionModel::Status::Kind::failed; }, waitMs));
    }

    void headersAndFootersFollowTheSession()
    {
        const auto window = connected();
        SessionModel& session = window->session();
        PaneHeader* header = window->remotePane()->header();
        PaneFooter* footer = window->remotePane()->footer();
        QCOMPARE(header->pathField()->text(), u"/srv/www"_s);
        QCOMPARE(header->filterField()->accessibleName(), u"Filter Web"_s);
        QCOMPARE(footer->text(), u"3 items"_s);

        // A name is shown as its characters, never as markup.
        auto* model = window->remoteTable()->fileModel();
        // The real check is inside centreOf, which ends the program unless a row carries exactly
        // these characters.
        QVERIFY(centreOf(window->remoteTable(), u"<b>x"_s) != QPoint());
        QTest::mouseClick(window->remoteTable()->viewport(), Qt::LeftButton, {},
                          centreOf(window->remoteTable(), u"index.html"_s));
        // The size text comes from the program's own formatter, so the test follows its format and
        // checks only which number reaches the footer.
        QCOMPARE(footer->text(), u"3 items · 1 selected, "_s + Format::bytes(2400));

        // Every keystroke filters, off the main thread; the hidden selected entry still counts.
        // The field's clear button shows only while it holds text.
        const auto clearButton = [field = header->filterField()]() -> QToolButton* {
            // The line edit keeps its clear button as a child tool button without public access,
            // so it is searched for among the children. Only a visible one counts, and null means
            // that the field offers none.
            for (QToolButton* button : field->findChildren<QToolButton*>())
                if (button->isVisibleTo(field))
                    return button;
            return nullptr;
        };
        QVERIFY(!clearButton());
        QTest::keyClicks(header->filterField(), u"*x"_s);
        // The session has the new filter at once, while the rows follow later. The pattern covers
        // the whole name: "<b>x" ends in x and stays, while index.html only contains an x and is
        // hidden.
        QCOMPARE(session.pane(PaneSide::remote).filter(), u"*x"_s);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 30000);
        QCOMPARE(footer->text(), u"1 of 3 items · 1 selected, "_s + Format::bytes(2400));
        QVERIFY(clearButton());
        QTest::mouseClick(clearButton(), Qt::LeftButton);
        QCOMPARE(session.pane(PaneSide::remote).filter(), QString());
        QVERIFY(!clearButton());
        QTRY_COMPARE_WITH_TIMEOUT(footer->text(), u"3 items · 1 selected, "_s + Format::bytes(2400), 30000);
        testing::saveGrab(window->remotePane(), u"server-pane-connected"_s);

        // Up leaves for the parent; at the root it lists the root again.
        QTest::mouseClick(header->upButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return header->pathField()->text() == u"/srv"_s; }, waitMs));
        session.navigateRemote(u"/"_s);
        // Both conditions are needed: the path must be the root and the listing must be over, so
        // that the click on Up starts from a settled pane.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !session.pane(PaneSide::remote).loading() && session.pane(PaneSide::remote).path() == u"/"_s;
            },
            waitMs));
        QTest::mouseClick(header->upButton(), Qt::LeftButton);
        QCOMPARE(session.pane(PaneSide::remote).path(), u"/"_s);

        // The server path goes to the session as typed.
        header->pathField()->setText(u"/srv/www/assets/"_s);
        QTest::keyClick(header->pathField(), Qt::Key_Return);
        // The typed path ends in a slash, but the pane's path does not: "/srv/www/assets/" becomes
        // "/srv/www/assets", and the field then shows the pane's form.
        QVERIFY(QTest::qWaitFor([&] { return session.pane(PaneSide::remote).path() == u"/srv/www/assets"_s; }, waitMs));
        QCOMPARE(header->pathField()->text(), u"/srv/www/assets"_s);

        // The Filter command puts the focus into the active pane's field.
        QApplication::setActiveWindow(window.get());
        // The server pane is the active one here because a row of its table was clicked earlier.
        // The window has to be active first, since a field in an inactive window does not get the
        // keyboard focus.
        window->run(Command::filterList);
        QTRY_VERIFY_WITH_TIMEOUT(header->filterField()->hasFocus(), waitMs);

        // The title is dimmed while the other side is active.
        session.setActiveSide(PaneSide::local);
        // The two titles are compared with each other and not with fixed colours, so the check
        // holds under any theme that tells them apart.
        QVERIFY(header->titleLabel()->palette().color(QPalette::WindowText)
                != window->localPane()->header()->titleLabel()->palette().color(QPalette::WindowText));
    }

    // However the person empties the filter field, the pane shows every entry again.
    void everyWayOfEmptyingTheFilterShowsTheWholeListing_data()
    {
        // Each way becomes a data row, and each row runs the test with a new fixture and window.
        // The texts must match those compared in the test; a row without its branch would leave
        // the filter filled and fail.
        QTest::addColumn<QString>("way");
        for (const char* way :
             {"clear button", "select all and Delete", "select all and cut", "Backspace to empty", "undo"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }

    void everyWayOfEmptyingTheFilterShowsTheWholeListing()
    {
        QFETCH(QString, way);
        const auto window = connected();
        SessionModel& session = window->session();
        QLineEdit* field = window->remotePane()->header()->filterField();
        FileTableModel* model = window->remoteTable()->fileModel();
        field->setFocus();
        QTest::keyClicks(field, u"*x"_s);
        // The single row is awaited first, so the three rows at the end prove a real change and
        // not a filter that was never applied.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, waitMs);

        if (way == u"clear button"_s) {
            QToolButton* clear = nullptr;
            for (QToolButton* button : field->findChildren<QToolButton*>())
                if (button->isVisibleTo(field))
                    clear = button;
            QVERIFY(clear);
            QTest::mouseClick(clear, Qt::LeftButton);
        } else if (way == u"select all and Delete"_s) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Delete);
        } else if (way == u"select all and cut"_s) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        } else if (way == u"Backspace to empty"_s) {
            // One press for each of the two typed characters, so the field passes through "*"
            // before it is empty.
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClick(field, Qt::Key_Backspace);
        } else if (way == u"undo"_s) {
            // One undo is enough because the line edit joins characters typed in a row into a
            // single step.
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        }
        // Field, session and table are checked in the order the change travels through them, so a
        // failure tells where it stopped.
        QCOMPARE(field->text(), QString());
        QCOMPARE(session.pane(PaneSide::remote).filter(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 3, waitMs);
        QCOMPARE(window->remotePane()->footer()->text(), u"3 items"_s);
    }

    // While the server lists a folder again (after an upload, say), its busy sign covers no row.
    void theBusySignCoversNoRowWhileTheServerLists()
    {
        // Thirty pages, page00.html to page29.html, join the three entries from init, which makes
        // the 33 rows awaited below.
        for (int i = 0; i < 30; ++i)
            server->files->addFile(u"/srv/www/page%1.html"_s.arg(i, 2, 10, QChar(u'0')), QByteArray(100, 'x'), {});
        auto window = shown();
        window->session().connect(fixture->saved(u"Web"_s));
        FileTableView* table = window->remoteTable();
        QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() == 33; }, waitMs));
        // Held only after the first listing is complete, so it is the refresh that hangs, with the
        // old rows still in the table. That is the situation in which a sign over the table would
        // hide something.
        server->holdListings();
        window->session().refresh();
        QProgressBar* busy = window->remotePane()->loadingIndicator();
        QTRY_VERIFY_WITH_TIMEOUT(window->session().pane(PaneSide::remote).loading() && busy->isVisible(), waitMs);
        // The sign and the viewport may have different parents, so both are mapped into the pane's
        // coordinates before they are compared. The whole viewport counts as rows, which also
        // rules out the space below the last one.
        const QRect sign(busy->mapTo(window->remotePane(), QPoint()), busy->size());
        const QRect rows(table->viewport()->mapTo(window->remotePane(), QPoint()), table->viewport()->size());
        QVERIFY2(!sign.intersects(rows), qPrintable(u"%1,%2 %3×%4"_s.arg(sign.x()).arg(sign.y()).arg(sign.width())
                                                      .arg(sign.height())));
        testing::saveGrab(window->remotePane(), u"server-pane-listing-again"_s);
        server->releaseListings();
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().pane(PaneSide::remote).loading() && !busy->isVisible(), waitMs);
    }

    void theLocalPathFieldExpandsTheTilde()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        PaneHeader* header = window->localPane()->header();
        // The next keys are appended to what the field holds, so it must show the home folder
        // first. Typed too early, they would not give the path expected below.
        QVERIFY(QTest::qWaitFor([&] { return header->pathField()->text() == fixture->home(); }, waitMs));
        QTest::keyClicks(header->pathField(), u"-not-here"_s);
        // Set up after the first listing and before Return, so it reports the listing that the
        // rejected path sets off.
        QSignalSpy listed(&session.pane(PaneSide::local), &PaneState::changed);
        QTest::keyClick(header->pathField(), Qt::Key_Return);
        // Not a folder: the current one is listed again, the typed text stays.
        QVERIFY(listed.wait(waitMs));
        QCOMPARE(session.pane(PaneSide::local).path(), fixture->home());
        QCOMPARE(header->pathField()->text(), fixture->home() + u"-not-here"_s);

        header->pathField()->clear();
        QTest::keyClicks(header->pathField(), u"~/Docs"_s);
        QTest::keyClick(header->pathField(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return session.pane(PaneSide::local).path() == fixture->home() + u"/Docs"_s; },
                                waitMs));
        // The tilde is only a way of typing: afterwards the field shows the full path of the
        // folder that was opened.
        QCOMPARE(header->pathField()->text(), fixture->home() + u"/Docs"_s);
        QCOMPARE(window->localPane()->header()->titleLabel()->text(), u"Local"_s);

        session.navigateLocal(u"/"_s);
        QVERIFY(QTest::qWaitFor([&] { return session.pane(PaneSide::local).path() == u"/"_s; }, waitMs));
        listed.clear();
        QTest::mouseClick(header->upButton(), Qt::LeftButton);
        // The path stays at the root, so only the signal tells that the folder was listed again.
        // The spy's wait counts signals that arrive after it starts, which works because the
        // listing comes in through the event loop.
        QVERIFY(listed.wait(waitMs));
        QCOMPARE(session.pane(PaneSide::local).path(), u"/"_s);
        testing::saveGrab(window->localPane(), u"local-pane"_s);
    }

    // The listing comes back on the main thread, so whatever is typed in this same turn is
    // typed while the folder opens.
    void whatIsTypedWhileALocalFolderOpensStays()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        PaneHeader* header = window->localPane()->header();
        QVERIFY(QTest::qWaitFor([&] { return header->pathField()->text() == fixture->home(); }, waitMs));
        QApplication::setActiveWindow(window.get());
        // A filter that is already set gives the field some old text, so the test can tell what
        // was typed from what was there before.
        session.pane(PaneSide::local).setFilter(u"notes"_s);

        session.navigateLocal(fixture->home() + u"/Docs"_s);
        header->filterField()->setFocus();
        header->filterField()->selectAll();
        QTest::keyClicks(header->filterField(), u"*.txt"_s);
        QVERIFY(QTest::qWaitFor([&] { return session.pane(PaneSide::local).path() == fixture->home() + u"/Docs"_s; },
                                waitMs));
        // The session and the field must both keep the new pattern. Had the finished listing reset
        // the filter or written the old one back, one of the two would differ.
        QCOMPARE(session.pane(PaneSide::local).filter(), u"*.txt"_s);
        QCOMPARE(header->filterField()->text(), u"*.txt"_s);

        session.navigateLocal(fixture->home());
        header->pathField()->setFocus();
        header->pathField()->selectAll();
        // An unfinished path: it has to survive the arrival of the home folder, which would
        // otherwise write its own path into the field under the person's hands.
        QTest::keyClicks(header->pathField(), u"/tm"_s);
        QVERIFY(QTest::qWaitFor([&] { return session.pane(PaneSide::local).path() == fixture->home(); }, waitMs));
        QCOMPARE(header->pathField()->text(), u"/tm"_s);
        // Once the person leaves the field, a new folder shows its path again.
        window->localTable()->setFocus();
        session.navigateLocal(fixture->home() + u"/Docs"_s);
        QVERIFY(QTest::qWaitFor([&] { return header->pathField()->text() == fixture->home() + u"/Docs"_s; }, waitMs));
    }

    void theTablesKeysAndTheLocalMenuRunTheirCommands()
    {
        const auto window = shown();
        SessionModel& session = window->session();
        FileTableView* table = window->localTable();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centreOf(table, u"notes.txt"_s));
        QCOMPARE(session.activeSide(), PaneSide::local);

        // Space previews the selected file.
        QTest::keyClick(table, Qt::Key_Space);
        // The preview path is set in the session as a full path, not as the name shown in the row.
        QTRY_COMPARE_WITH_TIMEOUT(session.previewPath(), std::optional(fixture->home() + u"/notes.txt"_s), waitMs);
        // The preview is closed through the session so that its window does not stand in the way
        // of the menu steps.
        session.setPreviewPath(std::nullopt);

        // The menu's Compress as ZIP makes an archive beside it.
        rightClick(table, centreOf(table, u"notes.txt"_s));
        QVERIFY(menuAction(table, u"Compress as ZIP"_s));
        menuAction(table, u"Compress as ZIP"_s)->trigger();
        // Triggering an action from code does not close its menu as a click would, so the menu is
        // closed by hand.
        table->openMenu()->close();
        // Waits for the archive to be listed; centreOf ends the program if it never appears.
        QVERIFY(centreOf(table, u"notes.txt.zip"_s) != QPoint());
        QVERIFY(!session.errorMessage());
    }

    // With two rows selected the keys take the top one shown, whatever order the listing
    // came in.
    void spaceAndAltDownTakeTheTopSelectedRow()
    {
        // Both files are written before the window exists, so its first listing already contains
        // them.
        testing::writeFile(fixture->home() + u"/a.txt"_s);
        testing::writeFile(fixture->home() + u"/b.txt"_s);
        const auto window = connected();
        SessionModel& session = window->session();
        // Sorted by name the other way round than the two are listed.
        const auto sortAgainstListing = [](FileTableView* table, const QList<FileItem>& listed, const QString& one,
                                           const QString& other) {
            // Finds which of the two names comes first in the listing as it arrived; the sort is
            // then chosen so that the other one is on top.
            const auto first = std::find_if(listed.begin(), listed.end(), [&](const FileItem& item) {
                return item.name == one || item.name == other;
            });
            // With a.txt listed before b.txt both values are true, so the sort is descending and
            // b.txt comes out on top. With b.txt listed first they differ, so the sort is
            // ascending and a.txt is on top. Either way the top row is the one listed second, and
            // a key that took the first listed item would be caught.
            const bool oneFirst = first->name == one;
            const bool oneSortsFirst = one < other;
            table->sortByColumn(int(FileTableColumn::name),
                                oneFirst == oneSortsFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
            const QString top = oneFirst ? other : one;
            const QString below = oneFirst ? one : other;
            // The table sorts off the main thread: the order shows when the sort is in.
            (void)QTest::qWaitFor([&] { return centreOf(table, top).y() < centreOf(table, below).y(); }, waitMs);
            return top;
        };
        const auto selectBoth = [](FileTableView* table, const QString& one, const QString& other) {
            // The plain click drops any earlier selection and selects the first row; the click
            // with Control adds the second.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centreOf(table, one));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(table, other));
        };

        FileTableView* local = window->localTable();
        // Called only for its wait: the session's items are read next and must already contain the
        // new files.
        centreOf(local, u"b.txt"_s);
        const QString localTop =
            sortAgainstListing(local, session.pane(PaneSide::local).items(), u"a.txt"_s, u"b.txt"_s);
        selectBoth(local, u"a.txt"_s, u"b.txt"_s);
        QCOMPARE(session.pane(PaneSide::local).selection().size(), 2);
        QTest::keyClick(local, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(session.previewPath(), std::optional(fixture->home() + u'/' + localTop), waitMs);

        FileTableView* remote = window->remoteTable();
        const QString remoteTop =
            sortAgainstListing(remote, session.pane(PaneSide::remote).items(), u"index.html"_s, u"<b>x"_s);
        selectBoth(remote, u"index.html"_s, u"<b>x"_s);
        QCOMPARE(session.pane(PaneSide::remote).selection().size(), 2);
        QTest::keyClick(remote, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->openedUrls().size(), 1, waitMs);
        // The opened address is that of a local copy in some folder, so only the file name is
        // compared with the row expected on top.
        QCOMPARE(QFileInfo(fixture->platform->openedUrls().front().toLocalFile()).fileName(), remoteTop);
    }

    // The Modified column writes dates as the rest of the window does.
    void theModifiedColumnUsesTheSharedDateFormat()
    {
        const auto window = connected();
        auto* model = window->remoteTable()->fileModel();
        // Called only for its wait, so that the loop below runs over a filled table.
        centreOf(window->remoteTable(), u"index.html"_s);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->itemAt(row)->name != u"index.html"_s)
                continue;
            QCOMPARE(model->index(row, int(FileTableColumn::modified)).data().toString(),
                     shortDateText(QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC)));
            return;
        }
        // Reached only if no row has the name, as the loop returns after its comparison. Without
        // this the test would pass without having compared anything.
        QFAIL("index.html is not listed");
    }

    // A double-click opens a server file in the editor, not in the preview.
    void doubleClickingAServerFileEditsIt()
    {
        const auto window = connected();
        FileTableView* table = window->remoteTable();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centreOf(table, u"index.html"_s));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->openedUrls().size(), 1, waitMs);
        QCOMPARE(QFileInfo(fixture->platform->openedUrls().front().toLocalFile()).fileName(), u"index.html"_s);
        // Checked after the file was opened, when a preview started by the same double-click would
        // already show in the session.
        QVERIFY(!window->session().previewPath());
        // A folder is entered.
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centreOf(table, u"assets"_s));
        QTRY_COMPARE_WITH_TIMEOUT(window->session().pane(PaneSide::remote).path(), u"/srv/www/assets"_s, waitMs);
    }

    void theServerMenuCopiesPathsAndOpensThePermissionsSheet()
    {
        const auto window = connected();
        SessionModel& session = window->session();
        FileTableView* table = window->remoteTable();
        // Set directly on the server, so the session learns of it only through the refresh. The
        // leading 4 is the set-user-id bit, which the sheet does not show and must not lose.
        server->files->setPermissions(u"/srv/www/index.html"_s, 04640, {});
        session.refresh();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !session.pane(PaneSide::remote).items().isEmpty()
                       && session.pane(PaneSide::remote).items().front().permissions
                       && std::any_of(session.pane(PaneSide::remote).items().cbegin(),
                                      session.pane(PaneSide::remote).items().cend(),
                                      [](const FileItem& item) { return item.permissions == quint16(04640); });
            },
            waitMs));

        // Both rows are selected before the right-click on one of them, which must leave the
        // selection as it is. Paths for both are then copied, and Permissions… is missing.
        session.pane(PaneSide::remote).setSelection({u"/srv/www/index.html"_s, u"/srv/www/<b>x"_s});
        rightClick(table, centreOf(table, u"index.html"_s));
        QVERIFY(menuAction(table, u"Copy path"_s));
        QVERIFY(!menuAction(table, u"Permissions…"_s)); // two entries
        menuAction(table, u"Copy path"_s)->trigger();
        table->openMenu()->close();
        // In listing order, one per line, no line feed after the last.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"/srv/www/<b>x\n/srv/www/index.html"_s);

        rightClick(table, centreOf(table, u"assets"_s)); // not selected: it alone
        QCOMPARE(session.pane(PaneSide::remote).selection(), QSet<QString>{u"/srv/www/assets"_s});
        QCOMPARE(session.activeSide(), PaneSide::remote);
        // The selected entry is a folder on the server, for which Preview and Duplicate stay in
        // the menu but cannot be chosen.
        QVERIFY(!menuAction(table, u"Preview"_s)->isEnabled());
        QVERIFY(!menuAction(table, u"Duplicate"_s)->isEnabled());
        table->openMenu()->close();

        rightClick(table, centreOf(table, u"index.html"_s));
        menuAction(table, u"Permissions…"_s)->trigger();
        PermissionsSheet* sheet = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (sheet = window->findChild<PermissionsSheet*>()) && sheet->isVisible(); },
                                waitMs));
        // Only the lower three digits of 4640 appear. They read 6 as rw-, 4 as r-- and 0 as ---,
        // which gives the symbolic text below.
        QCOMPARE(sheet->octalField()->text(), u"640"_s);
        QCOMPARE(sheet->symbolicLabel()->text(), u"rw-r-----"_s);
        QVERIFY(sheet->checkbox(PermissionsEditor::group, PermissionsEditor::read)->isChecked());
        QCOMPARE(sheet->checkbox(PermissionsEditor::others, PermissionsEditor::execute)->accessibleName(),
                 u"Others execute"_s);
        testing::saveGrab(sheet, u"permissions-sheet"_s);

        // Typing follows only what parses; a checkbox rewrites the field.
        sheet->octalField()->selectAll();
        // Two digits are not yet a mode, so the label keeps the old one. The third digit makes
        // 750, and the label changes to rwxr-x---.
        QTest::keyClicks(sheet->octalField(), u"75"_s);
        QCOMPARE(sheet->symbolicLabel()->text(), u"rw-r-----"_s);
        QTest::keyClicks(sheet->octalField(), u"0"_s);
        QCOMPARE(sheet->symbolicLabel()->text(), u"rwxr-x---"_s);
        QVERIFY(sheet->checkbox(PermissionsEditor::owner, PermissionsEditor::execute)->isChecked());
        // Reading for others is worth 4, so 750 becomes 754, and the field is rewritten from the
        // checkboxes.
        QTest::mouseClick(sheet->checkbox(PermissionsEditor::others, PermissionsEditor::read), Qt::LeftButton);
        QCOMPARE(sheet->octalField()->text(), u"754"_s);
        QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);

        // The set-user-id bit the item had stays; the listing shows the new mode.
        QVERIFY(QTest::qWaitFor(
            [&] { return server->files->stat(u"/srv/www/index.html"_s, {}).permissions == quint16(04754); }, waitMs));
        QVERIFY(!session.permissionsTarget());
        // The server changes first and the pane is listed again afterwards, so the new mode is
        // awaited in both places.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::any_of(session.pane(PaneSide::remote).items().cbegin(),
                                   session.pane(PaneSide::remote).items().cend(),
                                   [](const FileItem& item) { return item.permissions == quint16(04754); });
            },
            waitMs));
        QVERIFY(fixture->logLines(LogEntry::Level::info).join(u'\n').contains(u"/srv/www/index.html"_s));
    }

    void cancelAndUnchangedApplySendNothing()
    {
        const auto window = connected();
        SessionModel& session = window->session();
        server->files->setPermissions(u"/srv/www/index.html"_s, 0600, {});
        session.refresh();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::any_of(session.pane(PaneSide::remote).items().cbegin(),
                                   session.pane(PaneSide::remote).items().cend(),
                                   [](const FileItem& item) { return item.permissions == quint16(0600); });
            },
            waitMs));
        // Reads the item from the current listing each time, so the second sheet opens on what the
        // server last reported. An empty item comes back if the file is not listed.
        const auto item = [&] {
            for (const FileItem& each : session.pane(PaneSide::remote).items())
                if (each.name == u"index.html"_s)
                    return each;
            return FileItem{};
        };
        session.setPermissionsTarget(item());
        // Looked up without a wait: the sheet must be there as soon as the session has a target.
        auto* sheet = window->findChild<PermissionsSheet*>();
        QVERIFY(sheet && sheet->isVisible());
        // The tick would make the mode 604. Escape has to drop it, which the mode of 600 at the
        // end confirms.
        QTest::mouseClick(sheet->checkbox(PermissionsEditor::others, PermissionsEditor::read), Qt::LeftButton);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !session.permissionsTarget(); }, waitMs));

        // Created after the refresh has arrived, so any signal it counts comes from the steps
        // below.
        QSignalSpy listed(&session.pane(PaneSide::remote), &PaneState::changed);
        session.setPermissionsTarget(item());
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The lookup is repeated until a sheet is visible, because the pointer from before
                // belongs to the sheet that Escape closed.
                sheet = window->findChild<PermissionsSheet*>();
                return sheet && sheet->isVisible();
            },
            waitMs));
        QTest::keyClick(sheet->octalField(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return !session.permissionsTarget(); }, waitMs));
        // A change that is not sent gives no sign, so a short fixed pause lets a mistaken one
        // reach the server and the pane before both are checked.
        QTest::qWait(100);
        QCOMPARE(server->files->stat(u"/srv/www/index.html"_s, {}).permissions, std::optional<quint16>(0600));
        QCOMPARE(listed.count(), 0); // nothing was set, so nothing was listed again
    }

    void dropsOntoAPaneFolderUploadAndDownload()
    {
        Bookmark web = fixture->saved(u"Web"_s, ExistingFilePolicy::replace, HiddenFilePolicy::include);
        const auto window = shown();
        SessionModel& session = window->session();
        session.connect(web);
        QVERIFY(QTest::qWaitFor([&] { return window->remoteTable()->model()->rowCount() == 3; }, waitMs));
        // Both tables are filled before the rows are searched. The search loops further down have
        // no end of their own and rely on the names being there.
        QVERIFY(QTest::qWaitFor([&] { return window->localTable()->model()->rowCount() == 2; }, waitMs));

        // A local file onto a server folder is uploaded into it.
        auto* local = window->localTable()->fileModel();
        int notes = 0;
        while (local->itemAt(notes)->name != u"notes.txt"_s)
            ++notes;
        // mimeData hands its object over to the caller, so it is held in a unique_ptr. It serves
        // both uploads.
        std::unique_ptr<QMimeData> files(local->mimeData({local->index(notes, 0)}));
        QCOMPARE(drop(window->remoteTable(), *files, centreOf(window->remoteTable(), u"assets"_s)), Qt::CopyAction);
        QVERIFY(QTest::qWaitFor([&] { return server->files->exists(u"/srv/www/assets/notes.txt"_s, {}); }, waitMs));
        // Onto the table itself, it goes into the folder the pane shows.
        const QPoint below(20, window->remoteTable()->viewport()->height() - 10);
        QCOMPARE(drop(window->remoteTable(), *files, below), Qt::CopyAction);
        QVERIFY(QTest::qWaitFor([&] { return server->files->exists(u"/srv/www/notes.txt"_s, {}); }, waitMs));

        // A server file onto a local folder is downloaded into it.
        auto* remote = window->remoteTable()->fileModel();
        int index = 0;
        while (remote->itemAt(index)->name != u"index.html"_s)
            ++index;
        // The same dragged row is used three times: for the download, for the move on the server
        // and for the drop on another window. What differs in the result therefore comes from the
        // target alone.
        std::unique_ptr<QMimeData> rows(remote->mimeData({remote->index(index, 0)}));
        QCOMPARE(drop(window->localTable(), *rows, centreOf(window->localTable(), u"Docs"_s)), Qt::CopyAction);
        // A missing file has size 0 here, so the wait covers both its creation and the arrival of
        // all 2400 bytes.
        QVERIFY(
            QTest::qWaitFor([&] { return QFileInfo(fixture->home() + u"/Docs/index.html"_s).size() == 2400; }, waitMs));

        // Server rows onto a server folder are moved there.
        QCOMPARE(drop(window->remoteTable(), *rows, centreOf(window->remoteTable(), u"assets"_s)), Qt::MoveAction);
        QVERIFY(QTest::qWaitFor([&] { return server->files->exists(u"/srv/www/assets/index.html"_s, {}); }, waitMs));
        // Looked at right after the file has appeared in assets: a move must not leave the
        // original behind, even for a moment.
        QVERIFY(!server->files->exists(u"/srv/www/index.html"_s, {}));

        // Rows of another window's session are refused.
        const auto other = shown();
        // The second window belongs to the same app but has its own session. The same data was
        // accepted by the Docs folder of the first window, so the refusal depends on the session
        // it came from.
        QCOMPARE(drop(other->localTable(), *rows, centreOf(other->localTable(), u"Docs"_s)), Qt::IgnoreAction);

        // Files from outside onto a local folder are copied: the original stays.
        QTemporaryDir outside;
        testing::writeFile(outside.filePath(u"photo.jpg"_s), "jpeg");
        QMimeData dragged;
        // Plain file addresses, as another program would drag them, without anything that ties
        // them to a session.
        dragged.setUrls({QUrl::fromLocalFile(outside.filePath(u"photo.jpg"_s))});
        QCOMPARE(drop(window->localTable(), dragged, centreOf(window->localTable(), u"Docs"_s)), Qt::CopyAction);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(fixture->home() + u"/Docs/photo.jpg"_s); }, waitMs));
        // Moving was offered as well, so the original survives only because the pane chose to
        // copy.
        QVERIFY(QFileInfo::exists(outside.filePath(u"photo.jpg"_s)));
    }
};

QTEST_MAIN(FilePaneTests)
#include "FilePaneTests.moc"
