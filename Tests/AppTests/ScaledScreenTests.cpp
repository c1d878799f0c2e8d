// Every window, sheet and question on a screen of 1920 × 1080 at a scale of 2, which leaves
// 960 × 540 to lay them out in: each opens inside the screen, with a smallest size that fits it
// and every button whole and in view (a body too long for the screen scrolls). Screenshots go
// to windows/ (scaled-*.png).

#include <QtTest>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScreen>

#include "EveryWindow.hpp"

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

private Q_SLOTS:
    void initTestCase()
    {
        list();
        WindowTestCase::initTestCase();
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(960, 540));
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
        const QSize decorations = opened->frameGeometry().size() - opened->size();
        QVERIFY2(area.contains(opened->frameGeometry()),
                 qPrintable(u"%1 × %2 at %3, %4"_s.arg(opened->frameGeometry().width())
                                .arg(opened->frameGeometry().height())
                                .arg(opened->frameGeometry().x())
                                .arg(opened->frameGeometry().y())));
        const QSize smallest = opened->minimumSize().expandedTo(opened->minimumSizeHint());
        QVERIFY2(smallest.width() + decorations.width() <= area.width()
                     && smallest.height() + decorations.height() <= area.height(),
                 qPrintable(u"smallest %1 × %2"_s.arg(smallest.width()).arg(smallest.height())));
        testing::saveGrab(opened, u"scaled-"_s + QString(windows[shown].name).replace(u' ', u'-'));
        const QStringList cut = cutButtons(opened);
        QVERIFY2(cut.isEmpty(), qPrintable(u"\n"_s + cut.join(u'\n')));
    }
};

QTEST_MAIN(ScaledScreenTests)
#include "ScaledScreenTests.moc"
