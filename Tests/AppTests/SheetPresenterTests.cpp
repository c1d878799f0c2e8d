// A dialog that follows a condition, offscreen: opened while it holds, closed when it stops,
// the condition reset once when the person closes it, replaced when its key changes, and
// deleted once it is gone.

#include <QtTest>

#include <QDialog>
#include <QPointer>

#include "Parts/SheetPresenter.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs a SheetPresenter through lists of steps and compares what it did with expected totals.
// Followed holds the condition, the key and the counters, which the presenter reads and changes
// through callbacks; take() turns a step into a change of that state followed by present(), or
// into an Escape key press. At most one dialog may be visible after each step of the table, and
// the totals, the dialog held and the deletion of the others are checked at the end.
enum class Step { want, unwant, look, newKey, personCloses };

// The state a sheet follows; resetting it makes its owner look again, as a session's signal does.
struct Followed {
    // Parent of the dialogs made here. Declared first, so it is destroyed after the other members
    // and takes any dialog still alive with it.
    QWidget window;
    bool wanted = false;
    int key = 0;
    int clears = 0;
    // An entry turns null when its dialog is deleted but stays in the list, so size() counts
    // dialogs ever made.
    QList<QPointer<QDialog>> made;
    SheetPresenter* presenter = nullptr;

    // Without keyed the presenter gets an empty key callback, and without show an empty show
    // callback.
    explicit Followed(bool keyed, std::function<void(QDialog&)> show = {})
    {
        presenter = new SheetPresenter(&window, {
            .wanted = [this] { return wanted; },
            .make = [this] {
                made.append(new QDialog(&window));
                return made.back().data();
            },
            .clear = [this] {
                ++clears;
                // Must come before present(), or that nested look would still find the condition
                // true.
                wanted = false;
                presenter->present();
            },
            .key = keyed ? std::function<QVariant()>([this] { return QVariant(key); }) : nullptr,
            .show = std::move(show),
        });
        window.show();
    }

    void take(Step step)
    {
        switch (step) {
        case Step::want: wanted = true; break;
        case Step::unwant: wanted = false; break;
        case Step::look: break;
        case Step::newKey: ++key; break;
        // Returns instead of looking again: the presenter has to notice the closing itself and
        // call clear. Needs an open dialog to send the key to.
        case Step::personCloses: QTest::keyClick(presenter->dialog(), Qt::Key_Escape); return;
        }
        presenter->present();
    }

    qsizetype visible() const
    {
        return std::count_if(made.cbegin(), made.cend(), [](const QPointer<QDialog>& d) { return d && d->isVisible(); });
    }
};

} // namespace

// Has to stand at global scope, since the macro specialises a Qt template.
Q_DECLARE_METATYPE(Step)

class SheetPresenterTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theDialogFollowsItsCondition_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<int>("made");
        QTest::addColumn<int>("clears");
        QTest::addColumn<bool>("shown");
        using enum Step;
        for (const bool keyed : {false, true}) {
            // Five rows, each run with and without a key, plus the three below make thirteen.
            const auto row = [keyed](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QString::fromLatin1(name) + (keyed ? u", with a key"_s : QString())));
            };
            row("wanted: opened once, however often looked at") << QList{want, look, look} << keyed << 1 << 0 << true;
            row("no longer wanted: closed, nothing cleared") << QList{want, unwant} << keyed << 1 << 0 << false;
            row("closed by the person: cleared once") << QList{want, personCloses, look} << keyed << 1 << 1 << false;
            // The first want makes one dialog, Escape clears once, and the second want makes
            // another although no event loop has run in between.
            row("wanted again in the same turn: a new dialog") << QList{want, personCloses, want} << keyed << 2 << 1 << true;
            row("a new key while not wanted: nothing opens") << QList{newKey, look} << keyed << 0 << 0 << false;
        }
        QTest::newRow("a new key: replaced, nothing cleared") << QList{want, newKey} << true << 2 << 0 << true;
        QTest::newRow("the replacement's closing clears") << QList{want, newKey, personCloses} << true << 2 << 1 << false;
        // The key rises from 0 to 1, but the presenter was given no callback to read it.
        QTest::newRow("without a key, a new one changes nothing") << QList{want, newKey} << false << 1 << 0 << true;
    }

    void theDialogFollowsItsCondition()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(bool, keyed);
        QFETCH(int, made);
        QFETCH(int, clears);
        QFETCH(bool, shown);
        Followed followed(keyed);
        for (const Step step : steps) {
            followed.take(step);
            // Checked within the loop, so an old dialog left open beside its replacement fails
            // even if a later step closes it.
            QVERIFY(followed.visible() <= 1);
        }
        QCOMPARE(followed.made.size(), made);
        QCOMPARE(followed.clears, clears);
        QCOMPARE(followed.presenter->dialog() != nullptr, shown);
        QCOMPARE(followed.visible(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(followed.presenter->dialog(), followed.made.back());
            QCOMPARE(followed.presenter->dialog()->parentWidget(), &followed.window);
            QCOMPARE(followed.presenter->dialog()->windowModality(), Qt::WindowModal);
        }
        // Every dialog that went is deleted with the next pass of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Counts living dialogs, not visible ones: after want and newKey, made has two entries and
        // one of them is null.
        QCOMPARE(std::count_if(followed.made.cbegin(), followed.made.cend(), [](const QPointer<QDialog>& d) { return !d.isNull(); }),
                 shown ? 1 : 0);
    }

    void aWindowComesToTheFrontAtEveryLook()
    {
        int shows = 0;
        Followed followed(false, [&](QDialog& dialog) {
            ++shows;
            dialog.show();
        });
        followed.take(Step::want);
        followed.take(Step::look);
        QCOMPARE(followed.made.size(), 1);
        // One dialog, two calls: the callback runs at the opening and again at the look.
        QCOMPARE(shows, 2);
        QVERIFY(followed.presenter->dialog()->isVisible());
        QCOMPARE(followed.presenter->dialog()->windowModality(), Qt::NonModal);
        followed.take(Step::unwant);
        QCOMPARE(shows, 2);
        QCOMPARE(followed.visible(), 0);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SheetPresenterTests)
#include "SheetPresenterTests.moc"
