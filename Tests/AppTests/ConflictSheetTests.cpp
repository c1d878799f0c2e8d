// The existing-file sheet drawn offscreen and used by mouse and keys: its title and row texts,
// the per-file pickers and the for-all buttons with the summary, and that every way out
// answers the prompt exactly once.

#include <QAbstractItemModelTester>
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <memory>

#include "AccessibleNames.hpp"
#include "L10n.hpp"
#include "Panes/ConflictRowModel.hpp"
#include "Panes/ConflictRows.hpp"
#include "Panes/ConflictSheet.hpp"
#include "Support/SessionTestSupport.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// Test data columns go through QVariant, so their types must be known to Qt's meta-type system
// before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(pemo::TransferDirection)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Long enough for a loaded machine running the sanitizer build.
constexpr int waitMs = 30000;

// A fixed moment in UTC, so that no result depends on the clock. It is the target's date in each
// dated conflict, and source dates are counted from it.
const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Builds a conflict whose source is sourceNewerBy seconds newer than its target: 2.5 puts the
// source 2500 ms after date, -60 a minute before it. No value leaves the source undated, and
// targetDated false does the same for the target.
TransferConflict conflict(TransferDirection direction, const QString& name, std::optional<double> sourceNewerBy,
                          bool targetDated = true)
{
    const TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), direction, u"/home/me/site/"_s + name,
                                u"/var/www/site/"_s + name, 10, 0, TransferState::pending, TransferPriority::normal,
                                std::nullopt, date, std::nullopt, std::nullopt, std::nullopt};
    std::optional<QDateTime> source;
    if (sourceNewerBy)
        source = date.addMSecs(qint64(*sourceNewerBy * 1000));
    // The sizes differ, 2048 for the source and 1024 for the target, so a row text that mixed up
    // the two sides would fail.
    return TransferConflict{record, 2048, source, 1024, targetDated ? std::optional<QDateTime>(date) : std::nullopt};
}

// Makes count conflicts out of total files. Files with an even index are as old as their target
// and those with an odd index 10 s newer; three files give 0, 10 and 0 seconds. The choices test
// relies on exactly the middle one being newer.
std::shared_ptr<ConflictPrompt> promptOf(TransferDirection direction, qsizetype count, qsizetype total)
{
    QList<TransferConflict> conflicts;
    for (qsizetype i = 0; i < count; ++i)
        conflicts.append(conflict(direction, u"file%1.html"_s.arg(i), 10.0 * double(i % 2)));
    return std::make_shared<ConflictPrompt>(conflicts, direction, total);
}

// Stands in for the date formatter of the model, so that the expected lines need neither a locale
// nor a time zone.
QString dateText(const QDateTime&)
{
    return u"DATE"_s;
}

void saveGrab(QWidget* widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/dialogs"_s;
    QDir().mkpath(folder);
    widget->grab().save(folder + u'/' + name + u".png"_s);
}

// The expected summary line. Its three counts come in the order replace, skip, keep both, and add
// up to the number of rows.
QString summary(int replace, int skip, int keep)
{
    return L(u"%1 ersetzen · %2 überspringen · %3 beide behalten"_s, u"%1 replace · %2 skip · %3 keep both"_s)
        .arg(replace)
        .arg(skip)
        .arg(keep);
}

} // namespace

// Each test has a fresh main window as the parent of its sheets. A sheet that a test leaves open
// goes with the window in cleanup().
class ConflictSheetTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;

    // The sheet belongs to the window and deletes itself when it closes, so the pointer is good
    // only until then; a test that looks at the sheet afterwards holds it in a QPointer. A sheet
    // that never shows ends the whole run, since there would be nothing usable to return.
    ConflictSheet* shown(const std::shared_ptr<ConflictPrompt>& prompt)
    {
        auto* sheet = new ConflictSheet(prompt, window.get());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Its rows are held to Qt's model contract for as long as the sheet lives.
        new QAbstractItemModelTester(sheet->rows()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, sheet);
        sheet->open();
        if (!QTest::qWaitForWindowExposed(sheet, waitMs))
            qFatal("the sheet did not show");
        return sheet;
    }

private Q_SLOTS:
    void init()
    {
        window = std::make_unique<QMainWindow>();
        window->resize(900, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), waitMs));
    }

    void cleanup() { window.reset(); }

    // The title depends on direction and total. Only a total of one gives the sentence about this
    // file; one conflict out of three is still counted, and in the plural.
    void theTitle_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("one file uploaded") << TransferDirection::upload << 1 << 1
                                           << u"Diese Datei ist auf dem Server schon vorhanden"_s
                                           << u"This file already exists on the Server"_s;
        QTest::newRow("one file downloaded") << TransferDirection::download << 1 << 1
                                             << u"Diese Datei ist auf dem Computer schon vorhanden"_s
                                             << u"This file already exists on the computer"_s;
        QTest::newRow("two of five downloaded") << TransferDirection::download << 2 << 5
                                                << u"2 von 5 Dateien sind auf dem Computer schon vorhanden"_s
                                                << u"2 of 5 files already exist on the computer"_s;
        QTest::newRow("one of three uploaded") << TransferDirection::upload << 1 << 3
                                               << u"1 von 3 Dateien sind auf dem Server schon vorhanden"_s
                                               << u"1 of 3 files already exist on the Server"_s;
    }

    void theTitle()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(int, conflicts);
        QFETCH(int, total);
        QFETCH(QString, german);
        QFETCH(QString, english);
        ConflictSheet* sheet = shown(promptOf(direction, conflicts, total));
        QCOMPARE(sheet->model().title(), L(german, english));
        QCOMPARE(sheet->rows()->model()->rowCount(), conflicts);
        const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
        // The model's title is not enough: some label of the sheet must carry the same text.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(),
                            [&](const QLabel* label) { return label->text() == L(german, english); }));
        saveGrab(sheet, u"conflict-sheet-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        sheet->reject();
    }

    // Newer means by more than 2 seconds: 2.5 counts, exactly 2 does not. If either date is
    // missing the source is not taken as newer, not even where the other side has one.
    void theRowsAndReplaceNewerOnly_data()
    {
        QTest::addColumn<std::optional<double>>("sourceNewerBy"); // nothing: no source date
        QTest::addColumn<bool>("targetDated");
        QTest::addColumn<bool>("newer");
        QTest::newRow("2.5 s newer") << std::optional<double>(2.5) << true << true;
        QTest::newRow("exactly 2 s newer") << std::optional<double>(2.0) << true << false;
        QTest::newRow("equal") << std::optional<double>(0.0) << true << false;
        QTest::newRow("older") << std::optional<double>(-60.0) << true << false;
        QTest::newRow("target undated") << std::optional<double>(100.0) << false << false;
        QTest::newRow("source undated") << std::optional<double>() << true << false;
    }

    void theRowsAndReplaceNewerOnly()
    {
        QFETCH(std::optional<double>, sourceNewerBy);
        QFETCH(bool, targetDated);
        QFETCH(bool, newer);
        auto prompt = std::make_shared<ConflictPrompt>(
            QList<TransferConflict>{conflict(TransferDirection::upload, u"index.html"_s, sourceNewerBy, targetDated)},
            TransferDirection::upload, 1);
        // The model alone is enough for texts and choices, so no sheet is opened here.
        ConflictSheetModel model(prompt, dateText);
        QCOMPARE(model.targetPath(0), u"/var/www/site/index.html"_s);
        const QString unknown = L(u"Datum unbekannt"_s, u"date unknown"_s);
        // In an upload the source is the computer and the target the server. The mark for newer
        // stands on the source line only.
        QCOMPARE(model.sourceLine(0), u"Computer: "_s + Format::bytes(2048) + u", "_s
                                          + (sourceNewerBy ? u"DATE"_s : unknown)
                                          + (newer ? u" · "_s + L(u"neuer"_s, u"newer"_s) : QString()));
        QCOMPARE(model.targetLine(0),
                 u"Server: "_s + Format::bytes(1024) + u", "_s + (targetDated ? u"DATE"_s : unknown));
        QCOMPARE(model.pickerName(0), L(u"Aktion für index.html"_s, u"Action for index.html"_s));
        // Starting from keep both shows that the button's action decides each row anew: a file
        // that is not newer goes to skip and does not keep the choice it had.
        model.setChoice(0, ConflictChoice::keepBoth);
        model.replaceNewerOnly();
        QCOMPARE(model.choice(0), newer ? ConflictChoice::replace : ConflictChoice::skip);
    }

    void choicesPerFileAndForAll()
    {
        auto prompt = promptOf(TransferDirection::download, 3, 3);
        ConflictSheet* sheet = shown(prompt);
        ConflictRowList* rows = sheet->rows();
        // Reads the title from the model's role, which works for each row, while a picker exists
        // only for the current one.
        const auto shownChoice = [rows](int row) {
            return rows->model()->index(row, 0).data(ConflictRowModel::ChoiceTitleRole).toString();
        };
        QCOMPARE(sheet->summaryLabel()->text(), summary(0, 3, 0));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(shownChoice(row), displayName(ConflictChoice::skip));
        QCOMPARE(sheet->picker()->currentText(), displayName(ConflictChoice::skip));
        // A screen reader knows the picker by its file, not by its choice.
        QVERIFY2(testing::unlabelledControls(sheet).isEmpty(), qPrintable(testing::unlabelledControls(sheet).join(u", "_s)));
        QCOMPARE(testing::spokenLabel(sheet->picker()), sheet->picker()->accessibleName());

        // Per file, by keys: the first row's picker up to replace; down the list to the third
        // row, whose picker goes down to keep both.
        sheet->picker()->setFocus();
        // The picker lists replace, skip and keep both in this order. From the initial skip, Up
        // therefore gives replace, and Down further below gives keep both.
        QTest::keyClick(sheet->picker(), Qt::Key_Up);
        rows->setFocus();
        QTest::keyClick(rows, Qt::Key_Down);
        QTest::keyClick(rows, Qt::Key_Down);
        QCOMPARE(rows->currentIndex().row(), 2);
        QCOMPARE(sheet->picker()->accessibleName(), sheet->model().pickerName(2));
        // The pickers of the rows left go once the event loop turns.
        QTRY_COMPARE_WITH_TIMEOUT(sheet->findChildren<QComboBox*>().size(), 1, waitMs);
        sheet->picker()->setFocus();
        QTest::keyClick(sheet->picker(), Qt::Key_Down);
        // Row 0 replaces, row 1 was left at skip and row 2 keeps both: one of each.
        QCOMPARE(sheet->summaryLabel()->text(), summary(1, 1, 1));
        QCOMPARE(shownChoice(0), displayName(ConflictChoice::replace));
        QCOMPARE(shownChoice(2), displayName(ConflictChoice::keepBoth));

        // A for-all button overwrites every row; a row picked after it keeps its own choice.
        QTest::mouseClick(sheet->forAllButtons()[2], Qt::LeftButton);
        QCOMPARE(sheet->summaryLabel()->text(), summary(0, 0, 3));
        QCOMPARE(sheet->picker()->currentText(), displayName(ConflictChoice::keepBoth));
        QTest::mouseClick(sheet->forAllButtons()[3], Qt::LeftButton); // rows 1 is 10 s newer
        // Only row 1 is newer, so it is replaced, and rows 0 and 2 go from keep both to skip. The
        // current row is 2, so its picker must show skip as well.
        QCOMPARE(sheet->summaryLabel()->text(), summary(1, 2, 0));
        QCOMPARE(shownChoice(1), displayName(ConflictChoice::replace));
        QCOMPARE(sheet->picker()->currentText(), displayName(ConflictChoice::skip));
        QCOMPARE(sheet->forAllButtons()[3]->toolTip(), ConflictSheetModel::replaceNewerToolTip());

        // A press on the first row's drawn picker opens that row's picker.
        const QRect first = ConflictRowDelegate::pickerRect(rows->visualRect(rows->model()->index(0, 0)));
        // A press without release is enough. It must first make row 0 the current row, because the
        // picker that opens is the one of the current row.
        QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(rows->currentIndex().row(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->picker()->view()->isVisible(), waitMs);
        QCOMPARE(sheet->picker()->accessibleName(), sheet->model().pickerName(0));
        QTest::keyClick(sheet->picker()->view(), Qt::Key_Down);
        QTest::keyClick(sheet->picker()->view(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->picker()->view()->isVisible(), waitMs);
        // Row 0 went from skip to keep both in the popup, row 1 still replaces and row 2 still
        // skips. The counts equal those of the earlier step, but other rows stand behind them; the
        // answer checked at the end tells them apart.
        QCOMPARE(sheet->summaryLabel()->text(), summary(1, 1, 1));
        saveGrab(sheet, u"conflict-sheet-choices"_s);

        // Space on the list opens the current row's picker.
        rows->setFocus();
        QTest::keyClick(rows, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->picker()->view()->isVisible(), waitMs);
        sheet->picker()->hidePopup();

        QTest::mouseClick(sheet->transferButton(), Qt::LeftButton);
        // The answer maps each conflict's id to its choice, so it is looked up by id and not by
        // row.
        const ConflictPrompt::Answer answer = testing::run(prompt->answered());
        QVERIFY(answer);
        QCOMPARE(answer->size(), 3);
        QCOMPARE(answer->value(prompt->conflicts()[0].id()), ConflictChoice::keepBoth);
        QCOMPARE(answer->value(prompt->conflicts()[1].id()), ConflictChoice::replace);
        QCOMPARE(answer->value(prompt->conflicts()[2].id()), ConflictChoice::skip);
    }

    // However many files exist, the rows are drawn, not built: one picker, on the current row.
    void manyRowsShareOnePicker()
    {
        ConflictSheet* sheet = shown(promptOf(TransferDirection::upload, 2000, 4000));
        QCOMPARE(sheet->findChildren<QComboBox*>().size(), 1);
        // The bound is far below 2000, so even one label per row would break it.
        QVERIFY(sheet->findChildren<QLabel*>().size() < 20);
        sheet->reject();
    }

    void everyWayOutAnswersOnce_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("transfers");
        QTest::newRow("Return") << u"return"_s << true;
        QTest::newRow("Escape") << u"escape"_s << false;
        QTest::newRow("Cancel") << u"cancel"_s << false;
        QTest::newRow("window closed") << u"window"_s << false;
    }

    void everyWayOutAnswersOnce()
    {
        QFETCH(QString, way);
        QFETCH(bool, transfers);
        auto prompt = promptOf(TransferDirection::upload, 2, 4);
        // The sheet deletes itself after each way out, and a plain pointer could not tell when.
        QPointer<ConflictSheet> sheet = shown(prompt);
        if (way == u"return"_s)
            QTest::keyClick(sheet.data(), Qt::Key_Return);
        else if (way == u"escape"_s)
            QTest::keyClick(sheet.data(), Qt::Key_Escape);
        else if (way == u"cancel"_s)
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        else
            window.reset();
        // The answer has to be there at once, before the sheet is deleted, also when the window is
        // destroyed around an open sheet. Whoever waits for the prompt would otherwise wait
        // forever.
        QVERIFY(prompt->isAnswered());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet, waitMs);
        const ConflictPrompt::Answer answer = testing::run(prompt->answered());
        // An answer with choices means transfer; an empty one means that the person cancelled.
        QCOMPARE(bool(answer), transfers);
        if (transfers) {
            // Pressed at once, Transfer skips every existing file.
            QCOMPARE(answer->size(), 2);
            for (const ConflictChoice choice : answer->values())
                QCOMPARE(choice, ConflictChoice::skip);
        }
        // A second answer must change nothing. For Return it would turn the transfer into a
        // cancel, so the check below asks the prompt again and expects the first result.
        prompt->answer(std::nullopt);
        QCOMPARE(bool(testing::run(prompt->answered())), transfers);
    }

    void theWindowShowsTheSessionsQuestion()
    {
        testing::SessionFixture fixture;
        auto session = SessionModel::create(fixture.state);
        // From here on the window opens a sheet whenever the session has a prompt; the test itself
        // opens none and finds it as the active modal widget.
        ConflictSheet::follow(session, window.get());
        auto prompt = promptOf(TransferDirection::upload, 1, 1);
        session->setConflictPrompt(prompt);
        ConflictSheet* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = qobject_cast<ConflictSheet*>(QApplication::activeModalWidget())), waitMs);
        QCOMPARE(sheet->model().prompt(), prompt);
        QCOMPARE(sheet->parentWidget(), window.get());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(prompt->isAnswered());
        // Answering also clears the prompt from the session, so the same question is not shown
        // again.
        QCOMPARE(session->conflictPrompt(), nullptr);
        QVERIFY(fixture.closeAndRelease(session));
    }
};

QTEST_MAIN(ConflictSheetTests)
#include "ConflictSheetTests.moc"
