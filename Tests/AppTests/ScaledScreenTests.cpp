// Every window, sheet and question on a screen with little room: 1920 × 1080 at a scale of 2,
// which leaves 960 × 540 to lay them out in, offscreen; and on an X desktop whose window manager
// frames each window only once it is shown and whose panel takes a strip of the screen, at that
// scale and on 1024 × 700 at a scale of 1, in both languages. Each opens with its frame, title
// bar included, inside the screen's free area, with a smallest size that fits it and every
// button whole and in view (a body too long for the screen scrolls); a remembered frame larger
// than the screen is cut to it. PEMO_SCREEN_AREA names the free area the run is set up with,
// PEMO_SCREEN_NAME the run in the names of its screenshots in windows/ (scaled-*.png, on a
// desktop also scaled-*-screen.png of the whole screen).

#include <QtTest>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScreen>

#include "EveryWindow.hpp"
#include "Parts/WindowSettings.hpp"
#include "Window/WindowMemory.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

class ScaledScreenTests : public testing::EveryWindowTestCase {
    Q_OBJECT

    // Buttons of root that are visible but not whole: cut by the window or by a part around
    // them, or narrower than their text. A button in a scrolled body is reached by scrolling.
    static QStringList cutButtons(QWidget* root)
    {
        QStringList cut;
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(root) || button->window() != root)
                continue;
            bool scrolled = false;
            bool whole = button->width() >= button->minimumSizeHint().width();
            for (QWidget* inner = button; inner != root && whole && !scrolled; inner = inner->parentWidget()) {
                QWidget* outer = inner->parentWidget();
                scrolled = qobject_cast<QAbstractScrollArea*>(outer->parentWidget())
                           && static_cast<QAbstractScrollArea*>(outer->parentWidget())->viewport() == outer;
                const QRect inOuter(button->mapTo(outer, QPoint()), button->size());
                whole = scrolled || outer->rect().contains(inOuter);
            }
            if (!whole)
                cut << QString::fromLatin1(button->metaObject()->className()) + u" '"_s
                           + (button->text().isEmpty() ? button->accessibleName() : button->text()) + u"'"_s;
        }
        return cut;
    }

    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static QString described(const QRect& frame)
    {
        return u"%1 × %2 at %3, %4 in %5 × %6 at %7, %8"_s.arg(frame.width())
            .arg(frame.height())
            .arg(frame.x())
            .arg(frame.y())
            .arg(screenArea().width())
            .arg(screenArea().height())
            .arg(screenArea().x())
            .arg(screenArea().y());
    }

    static QString shotName(const QString& window)
    {
        const QString run = qEnvironmentVariable("PEMO_SCREEN_NAME");
        return u"scaled-"_s + (run.isEmpty() ? QString() : run + u'-') + QString(window).replace(u' ', u'-');
    }

    // On a desktop the whole screen as well, with the frames and the panel's strip.
    static void saveShots(QWidget* opened, const QString& window)
    {
        testing::saveGrab(opened, shotName(window));
        if (!qEnvironmentVariableIsEmpty("PEMO_SCREEN_NAME"))
            opened->screen()->grabWindow(0).save(QCoreApplication::applicationDirPath() + u"/windows/"_s
                                                 + shotName(window) + u"-screen.png"_s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        list();
        WindowTestCase::initTestCase();
        const QStringList area = qEnvironmentVariable("PEMO_SCREEN_AREA").split(u'x');
        QCOMPARE(area.size(), 2);
        QCOMPARE(screenArea().size(), QSize(area[0].toInt(), area[1].toInt()));
    }

    void init() { openWindow(); }
    void cleanup() { closeWindows(); }

    void everyWindowFitsTheScreen_data()
    {
        QTest::addColumn<int>("shown");
        for (std::size_t i = 0; i < windows.size(); ++i)
            QTest::newRow(qPrintable(windows[i].name)) << int(i);
    }

    void everyWindowFitsTheScreen()
    {
        QFETCH(int, shown);
        QWidget* opened = windows[shown].open();
        if (QTest::currentTestFailed())
            return; // the window never reached the state to be looked at in
        QVERIFY(opened);
        QVERIFY(QTest::qWaitForWindowExposed(opened, waitMs));
        const QRect area = opened->screen()->availableGeometry();
        // A window manager frames the window after its showing, and it is fitted again then.
        QTRY_VERIFY2_WITH_TIMEOUT(area.contains(opened->frameGeometry()),
                                  qPrintable(described(opened->frameGeometry())), waitMs);
        const QSize decorations = opened->frameGeometry().size() - opened->size();
        const QSize smallest = opened->minimumSize().expandedTo(opened->minimumSizeHint());
        QVERIFY2(smallest.width() + decorations.width() <= area.width()
                     && smallest.height() + decorations.height() <= area.height(),
                 qPrintable(u"smallest %1 × %2"_s.arg(smallest.width()).arg(smallest.height())));
        // The layouts follow a fitting on a later turn of the event loop: what counts is where
        // they come to rest.
        QTRY_VERIFY2_WITH_TIMEOUT(cutButtons(opened).isEmpty(), qPrintable(u"\n"_s + cutButtons(opened).join(u'\n')),
                                  waitMs);
        saveShots(opened, windows[shown].name);
    }

    // A frame remembered from a larger screen comes back cut to this one's free area, title bar
    // included.
    void aRememberedFrameLargerThanTheScreenIsCutToIt_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : {u"main"_s, u"help"_s, u"licenses"_s})
            QTest::newRow(qPrintable(name)) << name;
    }

    void aRememberedFrameLargerThanTheScreenIsCutToIt()
    {
        QFETCH(QString, name);
        if (name == u"main"_s)
            window->close(); // which saves its frame
        WindowSettings::shared().setValue(
            WindowFrameMemory::key(name),
            WindowFrameMemory::encode(QRect(screenArea().topLeft() + QPoint(40, 30), screenArea().size() * 2)));
        QWidget* opened = nullptr;
        if (name == u"main"_s) {
            window = testing::shownWindow(app);
            opened = window.get();
        } else {
            opened = name == u"help"_s ? static_cast<QWidget*>(showHelpWindow()) : showLicensesWindow();
        }
        QVERIFY(QTest::qWaitForWindowExposed(opened, waitMs));
        QTRY_VERIFY2_WITH_TIMEOUT(screenArea().contains(opened->frameGeometry())
                                      && opened->frameGeometry().width() >= screenArea().width() - 1
                                      && opened->frameGeometry().height() >= screenArea().height() - 1,
                                  qPrintable(described(opened->frameGeometry())), waitMs);
        saveShots(opened, u"remembered "_s + name);
    }
};

QTEST_MAIN(ScaledScreenTests)
#include "ScaledScreenTests.moc"
