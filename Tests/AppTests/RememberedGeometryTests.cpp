// Windows and split views offscreen: frames restored, cascaded and saved; dividers restored
// and saved once tracking has begun.

#include <QtTest>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "Parts/RememberedGeometry.hpp"
#include "Parts/WindowSettings.hpp"
#include "Settings/HelpWindow.hpp"
#include "Settings/LicensesWindow.hpp"
#include "Support/RunTask.hpp"
#include "Window/AppWindows.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// What the settings file holds.
QSettings settings()
{
    return QSettings(u"ftp-pemo"_s, u"ftp-pemo"_s);
}

void store(const QString& name, const QRect& frame)
{
    WindowSettings::shared().setValue(WindowFrameMemory::key(name), WindowFrameMemory::encode(frame));
}

std::unique_ptr<QWidget> window(const QString& name, const QRect& initial = QRect(10, 10, 300, 200))
{
    auto widget = std::make_unique<QWidget>();
    widget->setGeometry(initial);
    rememberWindowFrame(widget.get(), name);
    return widget;
}

} // namespace

class RememberedGeometryTests : public QObject {
    Q_OBJECT

    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private Q_SLOTS:
    void init() { WindowSettings::shared().clear(); }

    void aStoredFrameIsRestoredAndCascaded()
    {
        const QRect frame(40, 30, 400, 300);
        store(u"main"_s, frame);
        auto first = window(u"main"_s);
        first->show();
        QCOMPARE(first->geometry(), frame);
        auto second = window(u"main"_s);
        second->show();
        QCOMPARE(second->geometry(), frame.translated(26, 26));
        auto third = window(u"main"_s);
        third->show();
        QCOMPARE(third->geometry(), frame.translated(52, 52));
    }

    void aFrameOffEveryScreenLeavesTheWindowOnIt()
    {
        store(u"main"_s, QRect(screen().right() + 500, screen().bottom() + 500, 400, 300));
        auto widget = window(u"main"_s, QRect(20, 20, 300, 200));
        widget->show();
        QCOMPARE(widget->geometry(), QRect(20, 20, 300, 200));
    }

    void aFrameLargerThanTheScreenIsCutToIt()
    {
        store(u"main"_s, QRect(0, 0, screen().width() + 400, screen().height() + 300));
        auto widget = window(u"main"_s);
        widget->show();
        QCOMPARE(widget->geometry().size(), screen().size());
    }

    void theFrameIsSavedOnlyOnceTrackingAndWhileShown()
    {
        auto widget = window(u"help"_s, QRect(30, 30, 320, 240));
        widget->show();
        // During the restore nothing is saved.
        QVERIFY(!settings().contains(WindowFrameMemory::key(u"help"_s)));
        QTest::qWait(50);
        widget->setGeometry(60, 50, 330, 250);
        QTRY_COMPARE_WITH_TIMEOUT(settings().value(WindowFrameMemory::key(u"help"_s)).toString(),
                                  WindowFrameMemory::encode(QRect(60, 50, 330, 250)), waitMs);
        widget->hide();
        widget->setGeometry(90, 90, 300, 200);
        QCOMPARE(settings().value(WindowFrameMemory::key(u"help"_s)).toString(),
                 WindowFrameMemory::encode(QRect(60, 50, 330, 250)));
    }

    // The help and licence windows come back where they were left, also after their closing.
    void theHelpAndLicenceWindowsRememberTheirFrames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("help") << u"help"_s;
        QTest::newRow("licences") << u"licenses"_s;
    }

    void theHelpAndLicenceWindowsRememberTheirFrames()
    {
        QFETCH(QString, name);
        const auto show = [&name]() -> QWidget* {
            return name == u"help"_s ? static_cast<QWidget*>(showHelpWindow()) : showLicensesWindow();
        };
        const QRect frame(70, 60, 900, 640);
        QPointer<QWidget> shown = show();
        QVERIFY(QTest::qWaitForWindowExposed(shown, waitMs));
        QCoreApplication::processEvents(); // the restore on the next pass
        shown->setGeometry(frame);
        QTRY_COMPARE_WITH_TIMEOUT(settings().value(WindowFrameMemory::key(name)).toString(),
                                  WindowFrameMemory::encode(frame), waitMs);
        shown->close();
        QTRY_VERIFY_WITH_TIMEOUT(!shown, waitMs);

        shown = show();
        QVERIFY(QTest::qWaitForWindowExposed(shown, waitMs));
        QCoreApplication::processEvents();
        QCOMPARE(shown->geometry(), frame);
        shown->close();
    }

    // Only the user's drag moves the remembered divider; the divider follows the split's size.
    void aSplitRestoresItsDividerAndSavesOnlyADrag()
    {
        WindowSettings::shared().setValue(SplitPositionMemory::key(u"panes"_s), 0.3);
        WindowSettings::shared().flush();
        QSplitter splitter(Qt::Horizontal);
        splitter.addWidget(new QLabel(u"local"_s));
        splitter.addWidget(new QLabel(u"server"_s));
        splitter.setHandleWidth(1);
        splitter.setGeometry(0, 0, 701, 400);
        rememberSplitPosition(&splitter, u"panes"_s, SplitPositionMemory::Mode::leadingFraction);
        splitter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splitter, waitMs));
        QCOMPARE(splitter.sizes().value(0), 210);
        // Sizes set by the program are not the user's.
        splitter.setSizes({400, 300});
        QCOMPARE(settings().value(SplitPositionMemory::key(u"panes"_s)).toDouble(), 0.3);
        splitter.resize(1001, 400);
        QTRY_COMPARE_WITH_TIMEOUT(splitter.sizes().value(0), 300, waitMs);

        QSplitterHandle* handle = splitter.handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(200, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(200, 0));
        const int dragged = splitter.sizes().value(0);
        QVERIFY2(dragged > 450, qPrintable(QString::number(dragged)));
        QTRY_COMPARE_WITH_TIMEOUT(settings().value(SplitPositionMemory::key(u"panes"_s)).toDouble(), dragged / 1000.0,
                                  waitMs);
    }

    // Hiding a pane (the local side, the queue panel) is not a move of the divider: the pane
    // comes back where it was, and what is remembered stays.
    void aHiddenPaneComesBackWhereItsDividerWas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<SplitPositionMemory::Mode>("mode");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("the local side") << u"panes"_s << SplitPositionMemory::Mode::leadingFraction << 0 << 0.3
                                        << QList<int>{210, 490};
        QTest::newRow("the queue panel") << u"bottomPanel"_s << SplitPositionMemory::Mode::trailingLength << 1
                                         << 120.0 << QList<int>{580, 120};
    }

    void aHiddenPaneComesBackWhereItsDividerWas()
    {
        QFETCH(QString, name);
        QFETCH(SplitPositionMemory::Mode, mode);
        QFETCH(int, hidden);
        QFETCH(double, stored);
        QFETCH(QList<int>, sizes);
        WindowSettings::shared().setValue(SplitPositionMemory::key(name), stored);
        QSplitter splitter(mode == SplitPositionMemory::Mode::leadingFraction ? Qt::Horizontal : Qt::Vertical);
        splitter.addWidget(new QLabel(u"first"_s));
        splitter.addWidget(new QLabel(u"second"_s));
        splitter.setChildrenCollapsible(false);
        splitter.setHandleWidth(1);
        splitter.setGeometry(0, 0, 701, 701);
        rememberSplitPosition(&splitter, name, mode);
        splitter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splitter, waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(splitter.sizes(), sizes, waitMs);

        QWidget* pane = splitter.widget(hidden);
        pane->hide();
        QTRY_COMPARE_WITH_TIMEOUT(splitter.sizes().value(1 - hidden), 701, waitMs);
        pane->show();
        QTRY_COMPARE_WITH_TIMEOUT(splitter.sizes(), sizes, waitMs);
        QCOMPARE(WindowSettings::shared().value(SplitPositionMemory::key(name)).toDouble(), stored);
    }

    void aBottomPanelKeepsItsHeight()
    {
        WindowSettings::shared().setValue(SplitPositionMemory::key(u"bottomPanel"_s), 120.0);
        QSplitter splitter(Qt::Vertical);
        splitter.addWidget(new QLabel(u"panes"_s));
        splitter.addWidget(new QLabel(u"queue"_s));
        splitter.setHandleWidth(1);
        splitter.setGeometry(0, 0, 500, 501);
        rememberSplitPosition(&splitter, u"bottomPanel"_s, SplitPositionMemory::Mode::trailingLength);
        splitter.show();
        QTRY_COMPARE_WITH_TIMEOUT(splitter.sizes().value(1), 120, waitMs);
    }

    // A window shown late (a busy start) gets the panel's height, keeps it as it grows, and the
    // sizes it had before it was shown are never saved.
    void aBottomPanelKeepsItsHeightInAWindowShownLate()
    {
        WindowSettings::shared().setValue(SplitPositionMemory::key(u"bottomPanel"_s), 180.0);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Made inside the window, as the main window makes its splits: until the window is
        // shown the split has a placeholder size.
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        layout->addWidget(splitter);
        auto* panes = new QLabel(u"panes"_s);
        panes->setMinimumHeight(220);
        auto* queue = new QLabel(u"queue"_s);
        queue->setMinimumHeight(110);
        splitter->addWidget(panes);
        splitter->addWidget(queue);
        splitter->setChildrenCollapsible(false);
        splitter->setStretchFactor(0, 1);
        splitter->setStretchFactor(1, 0);
        splitter->setSizes({480, 200});
        rememberSplitPosition(splitter, u"bottomPanel"_s, SplitPositionMemory::Mode::trailingLength);
        QCoreApplication::processEvents();
        window.resize(500, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(splitter->sizes().value(1), 180, waitMs);
        window.resize(500, 800);
        QTRY_COMPARE_WITH_TIMEOUT(window.height(), 800, waitMs);
        QCOMPARE(splitter->sizes().value(1), 180);
        QCOMPARE(WindowSettings::shared().value(SplitPositionMemory::key(u"bottomPanel"_s)).toDouble(), 180.0);
    }

    // Each step of a drag sets the frame; the file gets the last one, written off the main
    // thread once the steps stop, or at once when the application quits.
    void aDragIsWrittenOnceItStopsAndNothingIsLostAtQuit()
    {
        auto widget = window(u"main"_s, QRect(30, 30, 320, 240));
        widget->show();
        QTest::qWait(50);
        for (int step = 1; step <= 30; ++step)
            widget->setGeometry(30 + step, 30 + step, 320, 240);
        const QString last = WindowFrameMemory::encode(QRect(60, 60, 320, 240));
        QTRY_COMPARE_WITH_TIMEOUT(WindowSettings::shared().value(WindowFrameMemory::key(u"main"_s)).toString(), last,
                                  waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(settings().value(WindowFrameMemory::key(u"main"_s)).toString(), last, waitMs);

        widget->setGeometry(70, 70, 320, 240);
        const QString moved = WindowFrameMemory::encode(QRect(70, 70, 320, 240));
        QTRY_COMPARE_WITH_TIMEOUT(WindowSettings::shared().value(WindowFrameMemory::key(u"main"_s)).toString(), moved,
                                  waitMs);
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
        QCOMPARE(settings().value(WindowFrameMemory::key(u"main"_s)).toString(), moved);
    }

    // The program reads the file before its first window, off the main thread; what the file
    // holds then is what the windows get.
    void theFileIsReadOnceBeforeTheFirstWindow()
    {
        const QString key = WindowFrameMemory::key(u"main"_s);
        const QString stored = WindowFrameMemory::encode(QRect(50, 40, 330, 250));
        {
            QSettings file = settings();
            file.setValue(key, stored);
            file.sync();
        }
        delete &WindowSettings::shared(); // as at start-up: nothing read yet
        testing::run(WindowSettings::shared().preload());
        {
            QSettings file = settings();
            file.setValue(key, WindowFrameMemory::encode(QRect(1, 1, 330, 250)));
            file.sync();
        }
        QCOMPARE(WindowSettings::shared().value(key).toString(), stored);
        auto widget = window(u"main"_s);
        widget->show();
        QCOMPARE(widget->geometry(), QRect(50, 40, 330, 250));
    }
};

int main(int argc, char** argv)
{
    // The settings go to a folder of this run.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    RememberedGeometryTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "RememberedGeometryTests.moc"
