// Every window, sheet and question of the program as a screen reader walks it: each control
// it can move to, each image and each scroll bar has a name, and a name meant for a person. The windows are the real ones,
// opened over a main window connected to an in-memory server; the German run uses a screen
// of 1024 × 700, the English one a large screen. Screenshots go to windows/ (a11y-*.png).

#include <QtTest>

#include <QApplication>

#include "AccessibleNames.hpp"
#include "EveryWindow.hpp"
#include "L10n.hpp"
#include "Models.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

class AccessibleWindowsTests : public testing::EveryWindowTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        list();
        WindowTestCase::initTestCase();
    }

    void init() { openWindow(); }
    void cleanup() { closeWindows(); }

    void everyControlHasAName_data()
    {
        QTest::addColumn<int>("shown");
        for (std::size_t i = 0; i < windows.size(); ++i)
            QTest::newRow(qPrintable(windows[i].name)) << int(i);
    }

    void everyControlHasAName()
    {
        QFETCH(int, shown);
        QWidget* opened = windows[shown].open();
        if (QTest::currentTestFailed())
            return; // the window never reached the state to be walked in
        QVERIFY(opened);
        QVERIFY(QTest::qWaitForWindowExposed(opened, waitMs));
        testing::saveGrab(opened, u"a11y-"_s + QString(windows[shown].name).replace(u' ', u'-') + u'-'
                                      + toRaw(L10n::current()));
        const QStringList unnamed = testing::unnamedControls(opened) + testing::unnamedImages(opened);
        QVERIFY2(unnamed.isEmpty(), qPrintable(u"\n"_s + unnamed.join(u'\n')));
    }
};

QTEST_MAIN(AccessibleWindowsTests)
#include "AccessibleWindowsTests.moc"
