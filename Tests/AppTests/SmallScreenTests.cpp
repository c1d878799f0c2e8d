// The windows on a screen of 1024 × 700 (and a lower one of 1024 × 600 beside it), in German,
// as a person first meets them: each fits the screen, opens where it belongs and shows its
// texts and symbols whole. Screenshots go to windows/ beside the program (small-*.png).

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

#include "Bookmarks/BookmarkViews.hpp"
#include "Panes/FileTableSort.hpp"
#include "Panes/FileTableView.hpp"
#include "Parts/WindowSettings.hpp"
#include "Session/SessionModel.hpp"
#include "Settings/HelpWindow.hpp"
#include "Settings/LicensesWindow.hpp"
#include "State/AppState.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Window/AppWindows.hpp"
#include "Window/MainWindow.hpp"
#include "Window/SidebarView.hpp"
#include "Window/WindowMemory.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

class SmallScreenTests : public testing::WindowTestCase {
    Q_OBJECT


    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    std::unique_ptr<MainWindow> shown() { return testing::shownWindow(app); }

private Q_SLOTS:
    void initTestCase()
    {
        WindowTestCase::initTestCase();
        QCOMPARE(screenArea().size(), QSize(1024, 700));
        QCOMPARE(QGuiApplication::screens().size(), 2);
    }

    void init()
    {
        WindowSettings::shared().clear();
        WindowTestCase::init();
    }

    void theMainWindowFitsTheScreenAtFirstStart()
    {
        const auto window = shown();
        QTRY_VERIFY2_WITH_TIMEOUT(
            screenArea().contains(window->frameGeometry()),
            qPrintable(u"%1 × %2"_s.arg(window->frameGeometry().width()).arg(window->frameGeometry().height())),
            waitMs);
        QVERIFY(window->width() >= window->minimumWidth());
        testing::saveGrab(window.get(), u"small-main-window"_s);
    }

    void aRememberedFrameIsMovedAndCutOntoTheScreen()
    {
        WindowSettings::shared().setValue(WindowFrameMemory::key(u"main"_s),
                                          WindowFrameMemory::encode(QRect(300, 200, 1400, 900)));
        const auto window = shown();
        QTRY_VERIFY_WITH_TIMEOUT(screenArea().contains(window->frameGeometry()), waitMs);
        QCOMPARE(window->frameGeometry().size(), screenArea().size());
    }

    // Connected to a bookmark with a long name and address: the local table shows every column
    // without scrolling sideways, the name column the widest; the sidebar's rows stay within
    // the sidebar with their texts shortened and the connected dot in view.
    void theMainWindowShowsItsColumnsAndRowsWhole()
    {
        fixture->opener->add(u"web"_s, u"/var/www"_s);
        Bookmark web = testing::bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey,
                                           u"deployment-automation"_s, u"files.staging.agentur-beispiel.example.org"_s);
        web.name = u"web"_s;
        testing::run(app->save(web, std::nullopt));
        const auto window = shown();
        window->session().connect(web);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);

        FileTableView* table = window->localTable();
        QHeaderView* header = table->horizontalHeader();
        QTRY_VERIFY2_WITH_TIMEOUT(header->length() <= table->viewport()->width(),
                                  qPrintable(u"%1 in %2"_s.arg(header->length()).arg(table->viewport()->width())),
                                  waitMs);
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        const int permissions = int(FileTableColumn::permissions);
        QVERIFY(header->sectionViewportPosition(permissions) + header->sectionSize(permissions)
                <= table->viewport()->width());
        QVERIFY(header->sectionSize(int(FileTableColumn::name)) >= 120);

        QWidget* sidebar = window->sidebar();
        bool dotSeen = false;
        for (SidebarRowButton* row : sidebar->findChildren<SidebarRowButton*>()) {
            const QRect inSidebar(row->mapTo(sidebar, QPoint()), row->size());
            QVERIFY2(sidebar->rect().contains(inSidebar), qPrintable(row->row().bookmark.displayName()));
            if (QLabel* dot = row->connectedDot()) {
                dotSeen = true;
                QVERIFY(dot->isVisible());
                QVERIFY(row->rect().contains(dot->geometry()));
            }
            for (QLabel* label : row->findChildren<QLabel*>())
                QVERIFY2(label->width() >= label->sizeHint().width() || label->text().contains(u'…'),
                         qPrintable(label->text()));
        }
        QVERIFY(dotSeen);
        testing::saveGrab(window.get(), u"small-main-window-connected"_s);
    }

    // The bookmark editor fits the screen of its window with all its buttons inside it, also
    // on a screen lower than the editor's usual height (its form scrolls).
    void theBookmarkEditorShowsItsButtonsWhole_data()
    {
        QTest::addColumn<int>("screen");
        QTest::newRow("1024 × 700") << 0;
        QTest::newRow("1024 × 600") << 1;
    }

    void theBookmarkEditorShowsItsButtonsWhole()
    {
        QFETCH(int, screen);
        const QRect area = QGuiApplication::screens().value(screen)->availableGeometry();
        const auto window = shown();
        window->resize(window->minimumSize());
        window->move(area.topLeft());
        QTRY_VERIFY_WITH_TIMEOUT(area.contains(window->frameGeometry()), waitMs);
        BookmarkEditorDialog editor(app, std::nullopt, window.get());
        editor.open();
        QVERIFY(QTest::qWaitForWindowExposed(&editor, waitMs));
        QVERIFY2(area.contains(editor.frameGeometry()),
                 qPrintable(u"%1 high on %2"_s.arg(editor.frameGeometry().height()).arg(area.height())));
        for (QPushButton* button : editor.findChildren<QPushButton*>()) {
            if (!button->isVisible())
                continue;
            const QRect inEditor(button->mapTo(&editor, QPoint()), button->size());
            QVERIFY2(editor.rect().contains(inEditor), qPrintable(button->text()));
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        }
        testing::saveGrab(&editor, u"small-bookmark-editor-"_s + QString::number(area.height()));
        editor.reject();
    }

    // Settings, help and licences open over the window they were asked from, are announced
    // as windows, and close with Escape and with Ctrl+W pressed where their focus is.
    void theSingleWindowsOpenOverTheMainWindowAndCloseByKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QKeySequence>("keys");
        for (const QString& name : {u"settings"_s, u"help"_s, u"licenses"_s}) {
            QTest::addRow("%s, Escape", qPrintable(name)) << name << QKeySequence(Qt::Key_Escape);
            QTest::addRow("%s, Ctrl+W", qPrintable(name)) << name << QKeySequence(Qt::CTRL | Qt::Key_W);
        }
    }

    void theSingleWindowsOpenOverTheMainWindowAndCloseByKey()
    {
        QFETCH(QString, name);
        QFETCH(QKeySequence, keys);
        const auto window = shown();
        window->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), window.get(), waitMs);
        QPointer<QWidget> opened = name == u"settings"_s ? static_cast<QWidget*>(showSettingsWindow(app))
                                   : name == u"help"_s   ? static_cast<QWidget*>(showHelpWindow())
                                                         : static_cast<QWidget*>(showLicensesWindow());
        QVERIFY(QTest::qWaitForWindowExposed(opened, waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), opened.data(), waitMs);
        // Within the frame's margins, which are known only once the window is shown.
        const QPoint offset = opened->frameGeometry().center() - window->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(u"%1, %2"_s.arg(offset.x()).arg(offset.y())));
        QVERIFY(screenArea().contains(opened->frameGeometry()));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(opened);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Window);
        QCOMPARE(accessible->text(QAccessible::Name), opened->windowTitle());
        testing::saveGrab(opened, u"small-"_s + name);

        QWidget* focused = opened->focusWidget() ? opened->focusWidget() : opened.data();
        QTest::keySequence(focused, keys);
        QTRY_VERIFY_WITH_TIMEOUT(!opened, waitMs);
    }
};

QTEST_MAIN(SmallScreenTests)
#include "SmallScreenTests.moc"
