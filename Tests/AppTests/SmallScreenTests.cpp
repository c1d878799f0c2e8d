// The windows on a screen of 1024 × 700, in German, as a person first meets them: each fits
// the screen, opens where it belongs and shows its texts and symbols whole. Screenshots go to
// windows/ beside the program (small-*.png).

#include <QtTest>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <memory>

#include "../PemoAppTests/SessionTestSupport.hpp"
#include "AppState.hpp"
#include "MainWindow.hpp"
#include "WindowMemory.hpp"
#include "WindowSettings.hpp"
#include "WindowTestSupport.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

class SmallScreenTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<testing::SessionFixture> fixture;
    std::shared_ptr<AppState> app;

    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    std::unique_ptr<MainWindow> shown() { return testing::shownWindow(app); }

private Q_SLOTS:
    void initTestCase()
    {
        config = std::make_unique<QTemporaryDir>();
        testing::setUpWindowTests(*config);
        QCOMPARE(screenArea().size(), QSize(1024, 700));
    }

    void init()
    {
        WindowSettings::shared().clear();
        fixture = std::make_unique<testing::SessionFixture>();
        app = fixture->state;
    }

    void cleanup()
    {
        app->quit();
        app.reset();
        QVERIFY(fixture->release());
        fixture.reset();
    }

    void theMainWindowFitsTheScreenAtFirstStart()
    {
        const auto window = shown();
        QTRY_VERIFY2(screenArea().contains(window->frameGeometry()),
                     qPrintable(u"%1 × %2"_s.arg(window->frameGeometry().width()).arg(window->frameGeometry().height())));
        QVERIFY(window->width() >= window->minimumWidth());
        testing::saveGrab(window.get(), u"small-main-window"_s);
    }

    void aRememberedFrameIsMovedAndCutOntoTheScreen()
    {
        WindowSettings::shared().setValue(WindowFrameMemory::key(u"main"_s),
                                          WindowFrameMemory::encode(QRect(300, 200, 1400, 900)));
        const auto window = shown();
        QTRY_VERIFY(screenArea().contains(window->frameGeometry()));
        QCOMPARE(window->frameGeometry().size(), screenArea().size());
    }
};

QTEST_MAIN(SmallScreenTests)
#include "SmallScreenTests.moc"
