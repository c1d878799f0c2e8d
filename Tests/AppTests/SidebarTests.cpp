// The sidebar of the real main window offscreen, with secrets in the real keyring fixture and
// servers in memory: its sections as bookmarks are stored, connected and searched, a click
// that connects, the row menu that edits, marks and deletes (the secret leaves the keyring),
// the editor opened on exactly the bookmark the session holds, and screenshots for review.

#include <QtTest>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

#include "Bookmarks/BookmarkViews.hpp"
#include "Bookmarks/NewBookmark.hpp"
#include "IconTheme.hpp"
#include "Keychain.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/TestServers.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Window/MainWindow.hpp"
#include "Window/SidebarView.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the sidebar inside a real MainWindow and reads the results back from its rows, the
// session, the keyring and the database. Each test gets a fresh start from init(), opens its
// window with shown(), and acts through mouse, keys, menu actions or the session. Connecting,
// opening an editor and redrawing the list finish later, so they are polled for up to waitMs,
// while search results are compared at once. initTestCase() has to point the session bus at the
// keyring fixture before the tests touch a secret, and cleanup() removes the secrets a test has
// noted in accounts.
constexpr int waitMs = 30000;
using Kind = SidebarSection::Kind;


// Searches below the window's sidebar widget and gives null if no SidebarView is there.
SidebarView* sidebarOf(MainWindow& window) { return window.sidebar()->findChild<SidebarView*>(); }

// Keeps the order of rows(), so comparing the result checks the sorting as well as the content. A
// bookmark in two sections is listed once for the section asked for.
QStringList namesOf(SidebarView* sidebar, Kind section)
{
    QStringList names;
    for (SidebarRowButton* row : sidebar->rows())
        if (row->section() == section)
            names << row->row().bookmark.displayName();
    return names;
}

// The row's menu as a secondary click opens it.
QMenu* menuOf(SidebarView* sidebar, SidebarRowButton* row)
{
    // The event needs the same point twice, in the row's coordinates and on the screen.
    // sendEvent() delivers it before returning, which is why openMenu() can be read straight
    // after.
    const QPoint at = row->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
    QApplication::sendEvent(row, &event);
    return sidebar->openMenu();
}

// Compares the whole text, including the one-character ellipsis in “Edit…”. Gives null when no
// entry matches; callers that trigger the result directly depend on the entry being there.
QAction* entry(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

} // namespace

// The texts of the interface are compared literally, so the English scope is a member and lasts as
// long as the test object. The keyring store is likewise made once and shared by all tests, which
// means a secret left by one would still be there for the next.
class SidebarTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    std::shared_ptr<KeychainStore> keyring = std::make_shared<KeychainStore>(u"ftp-pemo-sidebar-tests"_s);
    // Keyring accounts the running test writes to; a test that stores a secret has to add its
    // account here.
    QStringList accounts;

    std::unique_ptr<MainWindow> shown()
    {
        return testing::shownWindow(app);
    }

    // Saves without a secret and returns the bookmark, whose id the tests use to find its rows.
    Bookmark stored(const QString& name, const QString& host, const QString& notes = QString(), bool favorite = false)
    {
        Bookmark bookmark = newBookmark();
        bookmark.name = name;
        bookmark.host = host;
        bookmark.username = u"deploy"_s;
        bookmark.notes = notes;
        bookmark.isFavorite = favorite;
        bookmark.authMethod = AuthMethod::privateKey; // no password question
        testing::run(app->save(bookmark, std::nullopt));
        return bookmark;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This slot takes the place of the base class's, so the base's set-up has to be called by
        // hand; init() and cleanup() call their base parts in the same way.
        WindowTestCase::initTestCase();
        const QMap<QString, QString> env = testing::readEnvFile(testing::serverFolder(u"keyring"_s) + u"/env"_s);
        // A missing entry reads as an empty string too. Returning here leaves the bus variable as
        // it was instead of setting it to nothing.
        if (env.value(u"KEYRING_BUS_ADDRESS"_s).isEmpty()) {
            testing::reportMissingServer(u"keyring test service is not running"_s, __FILE__, __LINE__);
            return;
        }
        // A D-Bus client looks up the session bus in this variable when it connects, so a later
        // change would not move a connection already open.
        qputenv("DBUS_SESSION_BUS_ADDRESS", env.value(u"KEYRING_BUS_ADDRESS"_s).toUtf8());
    }

    void init()
    {
        start(keyring);
    }

    void cleanup()
    {
        WindowTestCase::cleanup();
        // QtTest calls cleanup() after a failed test as well, so a secret goes even if the test
        // stopped before deleting its bookmark. std::exchange() empties the list at the same time,
        // and the next test starts with none.
        for (const QString& account : std::exchange(accounts, {}))
            keyring->setSecret(std::nullopt, account);
    }

    void withoutBookmarksTheSidebarSaysSo()
    {
        const auto window = shown();
        SidebarView* sidebar = sidebarOf(*window);
        QVERIFY(sidebar && sidebar->isVisible());
        // With nothing stored, Favorites and History have no heading, while Bookmarks keeps its
        // own above the empty text.
        QCOMPARE(sidebar->sectionTitles(), (QStringList{u"Bookmarks"_s, u"Activity"_s}));
        QVERIFY(sidebar->emptyText() && sidebar->emptyText()->isVisible());
        QCOMPARE(sidebar->emptyText()->text(), u"No bookmarks yet"_s);
        QCOMPARE(sidebar->searchField()->placeholderText(), u"Search bookmarks"_s);
        QCOMPARE(sidebar->newBookmarkButton()->toolTip(), u"New bookmark (Ctrl+B)"_s);
        QVERIFY(!sidebar->queueBadge()->isVisible());
    }

    void aClickConnectsAndTheSearchNarrowsTheLists()
    {
        // The in-memory server carries the bookmark's name. The other two bookmarks get none, as
        // this test does not connect to them.
        fixture->opener->add(u"Web"_s);
        const Bookmark web = stored(u"Web"_s, u"web.example.org"_s, u"Production site"_s, true);
        // Without a name the row shows the host but sorts by the empty name: sorted by host,
        // “prod-db.internal” would come after “Archiv”.
        stored(QString(), u"prod-db.internal"_s);
        stored(u"Archiv"_s, u"nas.local"_s);
        const auto window = shown();
        window->resize(1240, 780);
        SidebarView* sidebar = sidebarOf(*window);
        QCOMPARE(sidebar->sectionTitles(), (QStringList{u"Favorites"_s, u"Bookmarks"_s, u"Activity"_s}));
        QCOMPARE(namesOf(sidebar, Kind::favorites), QStringList{u"Web"_s});
        // By name: the unnamed one first.
        QCOMPARE(namesOf(sidebar, Kind::bookmarks), (QStringList{u"prod-db.internal"_s, u"Archiv"_s, u"Web"_s}));
        QCOMPARE(sidebar->row(Kind::bookmarks, web.id)->toolTip(), u"Production site"_s);

        // A click on the row connects the window; the history follows the connection.
        SidebarRowButton* row = sidebar->row(Kind::bookmarks, web.id);
        // Four pixels from the right edge instead of the centre, so the row has to react across
        // its width and not just on its text.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 4, row->height() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);
        QCOMPARE(window->session().bookmark()->id, web.id);
        // Awaited on its own, because the session can report connected before the sidebar has
        // drawn the History section.
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->sectionTitles(),
                                  (QStringList{u"Favorites"_s, u"Bookmarks"_s, u"History"_s, u"Activity"_s}), waitMs);
        for (const Kind kind : {Kind::favorites, Kind::bookmarks, Kind::history}) {
            // Looks the row up at each poll instead of keeping a pointer: connecting redraws the
            // list, and a row fetched earlier may be gone.
            QTRY_VERIFY_WITH_TIMEOUT(sidebar->row(kind, web.id) && sidebar->row(kind, web.id)->connectedDot(), waitMs);
            QCOMPARE(sidebar->row(kind, web.id)->connectedDot()->accessibleName(), u"connected"_s);
        }
        // Web has just shown its dot in this section, so index 0 has to be another bookmark,
        // although Web was stored first.
        QVERIFY(!sidebar->row(Kind::bookmarks, app->bookmarks()[0].id)->connectedDot());
        QVERIFY(sidebar->row(Kind::history, web.id)->findChild<QLabel*>(u"subtitle"_s) == nullptr);
        testing::saveGrab(sidebar, u"sidebar-bookmarks-history"_s);

        // Typed like a person: "prod" finds the notes and the host; the history goes.
        QTest::keyClicks(sidebar->searchField(), u"prod"_s);
        QCOMPARE(sidebar->sectionTitles(), (QStringList{u"Favorites"_s, u"Bookmarks"_s, u"Activity"_s}));
        QCOMPARE(namesOf(sidebar, Kind::bookmarks), (QStringList{u"prod-db.internal"_s, u"Web"_s}));
        testing::saveGrab(sidebar, u"sidebar-search"_s);
        // Appended to the text already typed, which makes “prod*”. The host “prod-db.internal”
        // still matches, but the notes “Production site” no longer do, so Web leaves both sections
        // and the Favorites heading goes with it.
        QTest::keyClick(sidebar->searchField(), Qt::Key_Asterisk);
        QCOMPARE(namesOf(sidebar, Kind::bookmarks), QStringList{u"prod-db.internal"_s});
        QCOMPARE(sidebar->sectionTitles(), (QStringList{u"Bookmarks"_s, u"Activity"_s}));

        sidebar->searchField()->setText(u"nowhere"_s);
        QCOMPARE(namesOf(sidebar, Kind::bookmarks), QStringList{});
        // The empty text speaks of having no bookmarks at all, so a search without a match must
        // not bring it up.
        QVERIFY(!sidebar->emptyText());
        // Blanks do not narrow anything: all three bookmarks return. The History heading stays
        // away even so, though the window is still connected.
        sidebar->searchField()->setText(u"  "_s);
        QCOMPARE(sidebar->sectionTitles(), (QStringList{u"Favorites"_s, u"Bookmarks"_s, u"Activity"_s}));
        QCOMPARE(namesOf(sidebar, Kind::bookmarks).size(), 3);
    }

    void theRowMenuEditsMarksAndDeletesWithTheSecret()
    {
        fixture->opener->add(u"Web"_s);
        Bookmark web = newBookmark();
        web.name = u"Web"_s;
        web.host = u"web.example.org"_s;
        // Noted before saving, so that cleanup() knows the account even if the save or a later
        // check fails.
        accounts << web.keychainAccount();
        testing::run(app->save(web, u"hunter2"_s));
        // Shows that the secret did reach the keyring; without this, finding none at the end would
        // prove nothing.
        QCOMPARE(keyring->secret(web.keychainAccount()), std::optional<QString>(u"hunter2"_s));
        const Bookmark other = stored(u"Other"_s, u"other.example.org"_s);
        const auto window = shown();
        SidebarView* sidebar = sidebarOf(*window);
        // Connected through the session, since the click has a test of its own. Deleting has to
        // meet a live connection to show that it ends it.
        window->session().connect(web);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);

        // Edit… opens the editor on the stored bookmark.
        QMenu* menu = menuOf(sidebar, sidebar->row(Kind::bookmarks, web.id));
        QVERIFY(menu);
        QStringList titles;
        // A separator is written as “-”, so the comparison below covers its place in the menu too.
        for (QAction* action : menu->actions())
            titles << (action->isSeparator() ? u"-"_s : action->text());
        QCOMPARE(titles, (QStringList{u"Connect"_s, u"Edit…"_s, u"Add to Favorites"_s, u"-"_s, u"Delete…"_s}));
        entry(menu, u"Edit…"_s)->trigger();
        BookmarkEditorDialog* editor = nullptr;
        // The assignment sits inside the polled condition, so the search is repeated until the
        // dialog exists and is visible.
        QTRY_VERIFY_WITH_TIMEOUT((editor = window->findChild<BookmarkEditorDialog*>()) && editor->isVisible(), waitMs);
        QCOMPARE(editor->model().bookmark().id, web.id);
        QVERIFY(!editor->model().isNew());
        editor->reject();
        // Rejecting has to reset the session's editing bookmark, or the editor would still be
        // wanted in the steps that follow.
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().editingBookmark(), waitMs);

        // The favourite mark is stored; the row then offers its removal in both sections.
        menu->close();
        entry(menuOf(sidebar, sidebar->row(Kind::bookmarks, web.id)), u"Add to Favorites"_s)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(sidebar->row(Kind::favorites, web.id), waitMs);
        QCOMPARE(app->favorites().size(), 1);
        // The same bookmark now has a row in two sections, and the menu of each has to know of the
        // mark.
        for (const Kind kind : {Kind::favorites, Kind::bookmarks}) {
            QMenu* again = menuOf(sidebar, sidebar->row(kind, web.id));
            QVERIFY(entry(again, u"Remove from Favorites"_s));
            again->close();
        }

        // Delete…, answered Cancel, changes nothing; answered Delete, the window leaves the
        // server and the bookmark and its secret are gone.
        fixture->prompts->answers = {AlertAnswer{1, {}, false}};
        entry(menuOf(sidebar, sidebar->row(Kind::favorites, web.id)), u"Delete…"_s)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(fixture->prompts->asked.size(), size_t(1), waitMs);
        QCOMPARE(fixture->prompts->asked[0].message, u"Delete bookmark “Web”?"_s);
        // No signal tells that nothing happened. Running the event loop for 50 ms gives a wrongly
        // started deletion time to show before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(app->bookmarks().size(), 2);
        QCOMPARE(window->session().status(), SessionModel::Status::connected());

        // The first number picks the button: 0 is Delete, as 1 was Cancel above. The answer has to
        // be in place before the entry is triggered.
        fixture->prompts->answers = {AlertAnswer{0, {}, false}};
        entry(menuOf(sidebar, sidebar->row(Kind::bookmarks, web.id)), u"Delete…"_s)->trigger();
        // The one wait of this part. Once the row has gone, the session, the keyring and the
        // database are compared without polling, so their changes must be finished by then.
        QTRY_VERIFY_WITH_TIMEOUT(!sidebar->row(Kind::bookmarks, web.id), waitMs);
        QVERIFY(!sidebar->row(Kind::favorites, web.id));
        QCOMPARE(window->session().status(), SessionModel::Status::disconnected());
        QCOMPARE(namesOf(sidebar, Kind::bookmarks), QStringList{u"Other"_s});
        QCOMPARE(keyring->secret(web.keychainAccount()), std::nullopt);
        // Asks the database itself, since the list in memory could be shorter while the stored row
        // remained.
        QCOMPARE(app->db()->bookmarks().size(), 1);
        QCOMPARE(app->db()->bookmarks()[0].id, other.id);
        // Leaving the server because its bookmark was deleted must not be reported as an error.
        QVERIFY(!window->session().errorMessage());
    }

    void theEditorOpensOnTheBookmarkTheSessionHolds()
    {
        const auto window = shown();
        Bookmark preset = newBookmark();
        preset.name = u"Preset"_s;
        preset.host = u"preset.example.org"_s;
        preset.kind = ProtocolKind::ftp;
        preset.port = 2121;
        window->session().setEditingBookmark(preset);
        BookmarkEditorDialog* editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = window->findChild<BookmarkEditorDialog*>()) && editor->isVisible(), waitMs);
        QCOMPARE(editor->model().bookmark(), preset);
        // The preset was handed to the session without being saved, so the editor has to treat it
        // as new although its fields are filled.
        QVERIFY(editor->model().isNew());
        // Turns null when the dialog is deleted, which the plain pointer cannot tell.
        const QPointer<BookmarkEditorDialog> first = editor;
        editor->reject();
        // Waits for the deletion as well as the reset: a closed dialog that still exists could be
        // the one findChild() returns next.
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().editingBookmark() && !first, waitMs);

        // The sidebar's button starts from the template.
        QTest::mouseClick(sidebarOf(*window)->newBookmarkButton(), Qt::LeftButton);
        // Checked without waiting: the click sets the session's bookmark at once, and the dialog
        // follows later.
        QVERIFY(window->session().editingBookmark());
        QTRY_VERIFY_WITH_TIMEOUT((editor = window->findChild<BookmarkEditorDialog*>()) && editor->isVisible(), waitMs);
        Bookmark expected = newBookmark();
        // Two calls of newBookmark() differ in id and creation time, so both are copied from the
        // editor; the other fields have to equal the template.
        expected.id = editor->model().bookmark().id;
        expected.createdAt = editor->model().bookmark().createdAt;
        QCOMPARE(editor->model().bookmark(), expected);
        // The comparison above cannot fail on the id, which was copied. This one ties the editor
        // to the bookmark the session holds.
        QCOMPARE(editor->model().bookmark().id, window->session().editingBookmark()->id);

        // A bookmark asked for while the closed editor still waits to be deleted gets an editor of its own.
        const QPointer<BookmarkEditorDialog> closing = editor;
        editor->reject();
        window->session().setEditingBookmark(preset);
        // The old dialog has to be gone before the search below, or findChild() could return it in
        // place of the new one.
        QTRY_VERIFY_WITH_TIMEOUT(!closing, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT((editor = window->findChild<BookmarkEditorDialog*>()) && editor->isVisible(), waitMs);
        QCOMPARE(editor->model().bookmark(), preset);
        editor->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().editingBookmark(), waitMs);
    }

    // The list of servers and activities is one stop of Tab, as a file table is: Tab from the
    // search field comes to one of its entries, the arrow keys walk them (the list scrolling
    // along), and the next Tab leaves the list; Shift+Tab comes back to the entry left.
    void theListIsOneTabStopWalkedByArrowKeys()
    {
        fixture->opener->add(u"Web"_s);
        const Bookmark web = stored(u"Web"_s, u"web.example.org"_s, QString(), true);
        // Seven bookmarks with Web, which is also a favourite, give eight rows; with the queue and
        // log entries the list has ten stops.
        for (const QString& name : {u"Archiv"_s, u"Backup"_s, u"Cloud"_s, u"Docs"_s, u"Mail"_s, u"Shop"_s})
            stored(name, name.toLower() + u".example.org"_s);
        const auto window = shown();
        window->resize(1240, 600);
        SidebarView* sidebar = sidebarOf(*window);
        // Keyboard focus exists in the active window alone, so focusWidget() would stay null and
        // the key presses below would have no target.
        window->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), window.get(), waitMs);
        sidebar->searchField()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), sidebar->searchField(), waitMs);

        QList<QWidget*> entries;
        for (SidebarRowButton* row : sidebar->rows())
            entries << row;
        // The order is the one the arrow keys must follow: the rows from top to bottom, then the
        // queue, then the log.
        entries << sidebar->queueEntry() << sidebar->logEntry();
        const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            // Sends the key to whatever holds the focus at that moment, as a keyboard does, so a
            // wrong move shows in the steps after it.
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        };
        const auto name = [] {
            QWidget* focused = QApplication::focusWidget();
            return focused ? focused->accessibleName() : u"nothing"_s;
        };

        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), entries.front());
        // Starts at 1 because Tab has already reached entry 0.
        for (int step = 1; step < entries.size(); ++step) {
            press(Qt::Key_Down);
            QVERIFY2(QApplication::focusWidget() == entries[step], qPrintable(name()));
            // The visible region is empty for a widget scrolled out of its view, so this shows
            // that the list scrolled along with the focus.
            QVERIFY(!entries[step]->visibleRegion().isEmpty());
        }
        press(Qt::Key_Down); // the last stays
        QCOMPARE(QApplication::focusWidget(), entries.back());
        for (int step = 0; step < 4; ++step)
            press(Qt::Key_Up);
        // Four steps up from the last of ten entries, index 9, lead to index 5, which is 10 - 5.
        QWidget* left = entries[entries.size() - 5];
        QCOMPARE(QApplication::focusWidget(), left);

        press(Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() && !entries.contains(QApplication::focusWidget()), qPrintable(name()));
        QCOMPARE(QApplication::focusWidget(), sidebar->newBookmarkButton());
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), left);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), sidebar->searchField());

        // Space on an entry does what a click does; the list drawn anew keeps the keyboard in it.
        press(Qt::Key_Tab);
        // Tab from the search field now returns to the entry left earlier, not to the first one as
        // it did at the start.
        QCOMPARE(QApplication::focusWidget(), left);
        auto* row = qobject_cast<SidebarRowButton*>(sidebar->row(Kind::favorites, web.id));
        QVERIFY(row);
        row->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sidebar->row(Kind::favorites, web.id)
                                     && sidebar->row(Kind::favorites, web.id)->connectedDot(),
                                 waitMs);
        // The row is fetched again because the redraw may have replaced the widget that had the
        // focus; the new row of the same bookmark has to hold it now.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), sidebar->row(Kind::favorites, web.id), waitMs);
    }
};

// Creates the application object, then runs initTestCase() once and init() and cleanup() around
// each test.
QTEST_MAIN(SidebarTests)
#include "SidebarTests.moc"
