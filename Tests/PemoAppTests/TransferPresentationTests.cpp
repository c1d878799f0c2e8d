// What the queue, its summary strip and the focus view show of a queue: the row texts and
// buttons by state, the summary's sums, text and buttons, and the focus view's choice of job
// and its queue line. Each test runs in both languages.

#include <QtTest>

#include "L10n.hpp"
#include "Models.hpp"
#include "Queue/TransferPresentation.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace P = TransferPresentation;

// Checks pure presentation functions against tables: a _data slot fills rows with a state or a
// queue and the expected result, and the slot of the same name fetches one row and compares. Row
// texts are tested on single snapshots built by snapshot(). For the summary and the focus view, a
// list of short Job values becomes a chunked TransferQueueView through queueOf(), then
// QueueFigures, and from there totals, texts and buttons. Expected texts are built with L() and
// Format in the running process, so one table serves whichever language is active. The metatype
// declarations let these types be table columns.
Q_DECLARE_METATYPE(TransferState)
Q_DECLARE_METATYPE(TransferDirection)
Q_DECLARE_METATYPE(TransferPriority)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A queue entry reduced to what the tests vary. It stays an aggregate, so a table can write
// {TransferState::pending} and take the defaults for the rest: 1000 bytes, none done, no speed.
struct Job {
    TransferState state;
    // Zero stands for a size not known yet, as in the summary row with jobs of unknown size.
    qint64 total = 1000;
    // May be greater than total: one summary row has 1500 of 1000 bytes done.
    qint64 done = 0;
    double rate = 0;
};

// Both paths are fixed and only the direction decides which of them is the target. The ids are new
// on each call, so two jobs with equal figures can still be told apart by id, which the focus test
// needs.
TransferSnapshot snapshot(const Job& job, TransferDirection direction = TransferDirection::download)
{
    // Filled by position, so the values must keep the order of the record's fields. No error
    // message is set here; a test that wants one assigns it afterwards.
    TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), direction, u"/home/ada/Downloads/photo.jpg"_s,
                          u"/srv/www/photo.jpg"_s, job.total, job.done, job.state, TransferPriority::normal,
                          std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
    // The speed is part of the snapshot, beside the record and not in it.
    return {record, job.rate};
}

// A queue list as the engine hands it out, in queue order.
TransferQueueView queueOf(const QList<Job>& jobs)
{
    // An empty job list leaves this without a single chunk, and the view built from it is the
    // empty queue of the summary test.
    auto chunks = std::make_shared<TransferQueueView::Chunks>();
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        // A new chunk starts at index 0, chunkSize, 2 * chunkSize and so on, so that only the last
        // one can be partly filled and a position can be worked out from chunk and offset.
        if (i % TransferQueueView::chunkSize == 0)
            chunks->push_back(std::make_shared<TransferQueueView::Chunk>());
        // The cast allows appending to a chunk through the list's pointer. It is legal because
        // make_shared created the chunk as a non-const object; once the view is returned, nothing
        // here writes to it again.
        auto chunk = std::const_pointer_cast<TransferQueueView::Chunk>(chunks->back());
        chunk->push_back(snapshot(jobs[i]));
    }
    return TransferQueueView(chunks);
}

// Reduces buttons to their titles, so that one comparison covers number, order and wording.
QStringList titles(const QList<SummaryButton>& buttons)
{
    QStringList result;
    for (const SummaryButton& button : buttons)
        result << button.title;
    return result;
}

} // namespace

// Stands here because the macro needs the global namespace and the complete Job type above.
Q_DECLARE_METATYPE(QList<Job>)

class TransferPresentationTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The byte counts are the same for each state, so a difference in the text comes from the
    // state alone. The running row's time is (2'000'000 - 1'000'000) / 500'000 = 2 s.
    void rowDetailFollowsTheState_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<QString>("detail");
        // Sizes are formatted by the application's own function: the test fixes how the parts are
        // put together, not how a number is written.
        const QString mb = Format::bytes(2'000'000);
        const QString half = Format::bytes(1'000'000);
        QTest::newRow("running") << TransferState::running
                                 << half + u" / "_s + mb + u" · "_s + Format::speed(500'000) + u" · 2 s"_s;
        QTest::newRow("paused") << TransferState::paused << L(u"Pausiert"_s, u"Paused"_s) + u" · "_s + half + u" / "_s + mb;
        QTest::newRow("completed") << TransferState::completed << L(u"Fertig"_s, u"Done"_s) + u" · "_s + mb;
        // Half of this job is done too, yet the text is the state alone: sizes appear only while
        // running, paused or completed.
        QTest::newRow("pending") << TransferState::pending << L(u"Wartet"_s, u"Waiting"_s);
        QTest::newRow("failed") << TransferState::failed << L(u"Fehlgeschlagen"_s, u"Failed"_s);
        QTest::newRow("cancelled") << TransferState::cancelled << L(u"Abgebrochen"_s, u"Cancelled"_s);
    }

    void rowDetailFollowsTheState()
    {
        QFETCH(TransferState, state);
        QFETCH(QString, detail);
        const bool running = state == TransferState::running;
        // Only the running job gets a speed. Without one there is no remaining time to work out,
        // and the other texts contain neither.
        const TransferSnapshot job = snapshot({state, 2'000'000, 1'000'000, running ? 500'000.0 : 0.0});
        QCOMPARE(P::rowDetail(job), detail);
        // The focus view's progress line is the running row's detail.
        if (running)
            QCOMPARE(P::progressText(job), detail);
    }

    // Operations and tints travel as int because those enums are not declared as metatypes in this
    // file; the test casts its results the same way before comparing.
    void rowButtonsAndTintFollowTheState_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<QStringList>("helps");
        QTest::addColumn<QList<int>>("operations");
        QTest::addColumn<int>("tint");
        QTest::addColumn<bool>("bar");
        const QString cancel = L(u"Abbrechen"_s, u"Cancel"_s);
        const QString pause = L(u"Pausieren"_s, u"Pause"_s);
        const QString remove = L(u"Aus Liste entfernen"_s, u"Remove from list"_s);
        const QList<int> pauseCancel{int(QueueOperation::pause), int(QueueOperation::cancel)};
        // Shared by paused and failed: a retry is the resume operation under another symbol and
        // text.
        const QList<int> resumeCancel{int(QueueOperation::resume), int(QueueOperation::cancel)};
        // A waiting job already has the bar and the accent tint, just like a running one.
        QTest::newRow("pending") << TransferState::pending << QStringList{u"pause.fill"_s, u"xmark"_s}
                                 << QStringList{pause, cancel} << pauseCancel << int(Tint::accent) << true;
        QTest::newRow("running") << TransferState::running << QStringList{u"pause.fill"_s, u"xmark"_s}
                                 << QStringList{pause, cancel} << pauseCancel << int(Tint::accent) << true;
        QTest::newRow("paused") << TransferState::paused << QStringList{u"play.fill"_s, u"xmark"_s}
                                << QStringList{L(u"Fortsetzen"_s, u"Resume"_s), cancel} << resumeCancel
                                << int(Tint::secondary) << true;
        // A failed job loses its bar although it can be resumed, and keeps cancel beside the
        // retry.
        QTest::newRow("failed") << TransferState::failed << QStringList{u"arrow.clockwise"_s, u"xmark"_s}
                                << QStringList{L(u"Erneut versuchen (setzt fort)"_s, u"Retry (resumes)"_s), cancel}
                                << resumeCancel << int(Tint::red) << false;
        // A finished job can only leave the list, so removal is its one button; the same holds for
        // the cancelled row below.
        QTest::newRow("completed") << TransferState::completed << QStringList{u"minus.circle"_s} << QStringList{remove}
                                   << QList<int>{int(QueueOperation::remove)} << int(Tint::green) << false;
        QTest::newRow("cancelled") << TransferState::cancelled << QStringList{u"minus.circle"_s} << QStringList{remove}
                                   << QList<int>{int(QueueOperation::remove)} << int(Tint::secondary) << false;
    }

    void rowButtonsAndTintFollowTheState()
    {
        QFETCH(TransferState, state);
        QFETCH(QStringList, symbols);
        QFETCH(QStringList, helps);
        QFETCH(QList<int>, operations);
        QFETCH(int, tint);
        QFETCH(bool, bar);
        QStringList gotSymbols;
        QStringList gotHelps;
        QList<int> gotOperations;
        // The buttons are split into parallel lists, so that a failing comparison names the
        // differing symbol, text or operation. Order counts in all three.
        for (const RowButton& button : P::rowButtons(state)) {
            gotSymbols << button.symbol;
            gotHelps << button.help;
            gotOperations << int(button.operation);
        }
        QCOMPARE(gotSymbols, symbols);
        QCOMPARE(gotHelps, helps);
        QCOMPARE(gotOperations, operations);
        QCOMPARE(int(P::stateTint(state)), tint);
        QCOMPARE(P::showsProgress(state), bar);
        // The label joins the button's help and the file name, for example "Pause: photo.jpg", so
        // that equal buttons of different rows can be told apart by their text alone.
        QCOMPARE(P::buttonLabel(P::rowButtons(state).first(), u"photo.jpg"_s), helps.first() + u": photo.jpg"_s);
        // Without a mouse the row offers its buttons and, where none removes, Remove from list.
        QList<int> actions = operations;
        // For a pending job this gives pause, cancel, remove; for a completed one the list already
        // holds remove and stays at one entry, so removal is not offered twice.
        if (!actions.contains(int(QueueOperation::remove)))
            actions << int(QueueOperation::remove);
        QList<int> gotActions;
        for (const RowButton& action : P::rowActions(state))
            gotActions << int(action.operation);
        QCOMPARE(gotActions, actions);
        // Removal comes last in each state, whether it was added or is the row's own button.
        QCOMPARE(P::rowActions(state).last().help, P::removeFromListTitle());
    }

    void rowLinesBadgeAndMenu()
    {
        TransferSnapshot upload = snapshot({TransferState::failed}, TransferDirection::upload);
        // A failed job without a message shows where it goes.
        QCOMPARE(P::errorLine(upload.record), std::nullopt);
        // The target is the far end of the transfer: the remote path for an upload, the local path
        // for the download checked below.
        QCOMPARE(P::targetLine(upload.record), u"→ /srv/www/photo.jpg"_s);
        upload.record.errorMessage = u"Permission denied"_s;
        QCOMPARE(P::errorLine(upload.record), std::optional<QString>(u"Permission denied"_s));
        const TransferSnapshot download = snapshot({TransferState::completed});
        QCOMPARE(P::targetLine(download.record), u"→ /home/ada/Downloads/photo.jpg"_s);
        // An error message of a job that left the failed state is not shown.
        TransferSnapshot resumed = upload;
        // The message stays in the record; the state alone decides that it is hidden. Without this
        // rule a retried job would still show its old error.
        resumed.record.state = TransferState::pending;
        QCOMPARE(P::errorLine(resumed.record), std::nullopt);

        QCOMPARE(P::priorityBadge(TransferPriority::normal), std::nullopt);
        QCOMPARE(P::priorityBadge(TransferPriority::low), std::optional<QString>(L(u"Niedrig"_s, u"Low"_s)));
        QCOMPARE(P::priorityBadge(TransferPriority::high), std::optional<QString>(L(u"Hoch"_s, u"High"_s)));
        QCOMPARE(P::directionSymbol(TransferDirection::upload), u"arrow.up.circle.fill"_s);
        // The second argument chooses between the filled symbol, which is the default, and the
        // outlined one.
        QCOMPARE(P::directionSymbol(TransferDirection::download, false), u"arrow.down.circle"_s);
        // Percentages are cut, not rounded: 42.99 gives 42, where rounding would give 43. So 100 %
        // does not appear before the end is reached.
        QCOMPARE(P::percentText(0.4299), u"42 %"_s);
        // More bytes than announced must not show as 150 %.
        QCOMPARE(P::percentText(1.5), u"100 %"_s);

        // Reveal only for a completed download; priorities high first; removal always.
        const RowMenu menu = P::rowMenu(download.record);
        QCOMPARE(menu.priorityTitle, L(u"Priorität"_s, u"Priority"_s));
        QCOMPARE(menu.priorities.size(), 3);
        QCOMPARE(menu.priorities[0].priority, TransferPriority::high);
        QCOMPARE(menu.priorities[1].title, u"Normal"_s);
        QCOMPARE(menu.priorities[2].priority, TransferPriority::low);
        QVERIFY(menu.revealTitle);
        QCOMPARE(menu.removeTitle, L(u"Aus Liste entfernen"_s, u"Remove from list"_s));
        // The two counterexamples each break one of the two conditions: the first is completed but
        // an upload, the second a download but still running.
        QVERIFY(!P::rowMenu(snapshot({TransferState::completed}, TransferDirection::upload).record).revealTitle);
        QVERIFY(!P::rowMenu(snapshot({TransferState::running}).record).revealTitle);
    }

    void summaryOfAQueue_data()
    {
        QTest::addColumn<QList<Job>>("jobs");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text"); // empty: no status text
        QTest::addColumn<QStringList>("buttons");
        const QString pauseAll = L(u"Alle pausieren"_s, u"Pause all"_s);
        const QString resumeAll = L(u"Alle fortsetzen"_s, u"Resume all"_s);
        const QString clear = L(u"Erledigte entfernen"_s, u"Clear finished"_s);
        QTest::newRow("empty") << QList<Job>{} << 0.0 << QString() << QStringList{};
        // With no speed there is neither a rate nor a remaining time, and a dash takes the place
        // of both. Waiting jobs count as active.
        QTest::newRow("two waiting, none running")
            << QList<Job>{{TransferState::pending}, {TransferState::pending}} << 0.0
            << L(u"2 aktiv · – · noch –"_s, u"2 active · – · – left"_s) << QStringList{pauseAll};
        // The sizes add up to 0, so the fraction has to be 0 instead of a division by zero,
        // although 500 bytes are done.
        QTest::newRow("active jobs of unknown size")
            << QList<Job>{{TransferState::pending, 0}, {TransferState::running, 0, 500, 0}} << 0.0
            << L(u"2 aktiv · – · noch –"_s, u"2 active · – · – left"_s) << QStringList{pauseAll};
        // 1500 of 1000 bytes would be 1.5, so the fraction stops at 1. Nothing is left to divide
        // by the speed, hence the dash for the time while the speed is still shown.
        QTest::newRow("more done than announced")
            << QList<Job>{{TransferState::running, 1000, 1500, 200}} << 1.0
            << L(u"1 aktiv · "_s + Format::speed(200) + u" · noch –"_s, u"1 active · "_s + Format::speed(200) + u" · – left"_s)
            << QStringList{pauseAll};
        // Only active jobs count towards the sums; the rate is that of the running ones.
        QTest::newRow("mixed queue")
            << QList<Job>{{TransferState::running, 1000, 250, 50},
                          {TransferState::pending, 1000, 250},
                          {TransferState::completed, 5000, 5000},
                          {TransferState::paused, 1000, 900}}
            << 0.25
            << L(u"2 aktiv · "_s + Format::speed(50) + u" · noch 30 s"_s, u"2 active · "_s + Format::speed(50) + u" · 30 s left"_s)
            << QStringList{pauseAll, resumeAll, clear};
        // Failed jobs count as resumable but not as active, so there is a button without a status
        // text.
        QTest::newRow("only failed") << QList<Job>{{TransferState::failed}, {TransferState::failed}} << 0.0 << QString()
                                     << QStringList{resumeAll};
        // Cancelled jobs are cleared together with completed ones.
        QTest::newRow("only finished") << QList<Job>{{TransferState::completed}, {TransferState::cancelled}} << 0.0
                                       << QString() << QStringList{clear};
    }

    void summaryOfAQueue()
    {
        QFETCH(QList<Job>, jobs);
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        const TransferQueueView queue = queueOf(jobs);
        // The figures are counted once per list and feed both halves of the summary: the totals
        // for fraction and text, the figures themselves for the buttons.
        const QueueFigures figures = QueueFigures::of(queue);
        const QueueTotals totals = P::totals(figures);
        // In the mixed queue the two active jobs give (250 + 250) / 2000 = 0.25, and the 1500
        // bytes left at 50 per second take 30 s. With the completed and the paused job counted in,
        // the fraction would be 6400 / 8000 = 0.8.
        QCOMPARE(P::overallFraction(totals), fraction);
        if (!text.isEmpty())
            QCOMPARE(P::summaryText(totals), text);
        else
            QCOMPARE(totals.active, 0);
        QCOMPARE(titles(P::summaryButtons(figures)), buttons);
    }

    void focusChoosesTheFirstRunningJob_data()
    {
        QTest::addColumn<QList<Job>>("jobs");
        QTest::addColumn<int>("shown"); // queue position, -1: none
        QTest::addColumn<std::optional<QString>>("line");
        // A single running job with nothing behind it has no queue line: there is nothing more to
        // tell.
        QTest::newRow("one running, none waiting") << QList<Job>{{TransferState::running}} << 0 << std::optional<QString>();
        // The waiting job at position 0 is passed over for the running one at position 1. The line
        // leaves out the job shown, hence 0 more active.
        QTest::newRow("one running, three waiting")
            << QList<Job>{{TransferState::pending}, {TransferState::running}, {TransferState::pending}, {TransferState::pending}}
            << 1 << std::optional<QString>(L(u"0 weitere aktiv, 3 warten"_s, u"0 more active, 3 waiting"_s));
        QTest::newRow("two running, none waiting")
            << QList<Job>{{TransferState::paused}, {TransferState::running}, {TransferState::running}} << 1
            << std::optional<QString>(L(u"1 weitere aktiv, 0 warten"_s, u"1 more active, 0 waiting"_s));
        // Waiting jobs alone do not fill the focus view, and without a shown job there is no queue
        // line either.
        QTest::newRow("only waiting") << QList<Job>{{TransferState::pending}, {TransferState::pending}} << -1
                                      << std::optional<QString>();
        QTest::newRow("nothing active") << QList<Job>{{TransferState::failed}, {TransferState::completed}} << -1
                                        << std::optional<QString>();
    }

    void focusChoosesTheFirstRunningJob()
    {
        QFETCH(QList<Job>, jobs);
        QFETCH(int, shown);
        QFETCH(std::optional<QString>, line);
        const TransferQueueView queue = queueOf(jobs);
        const FocusState focus = P::focusState(queue, QueueFigures::of(queue));
        // Compared before the id, since position -1 must not be used as an index and an empty
        // choice has no id to read.
        QCOMPARE(focus.shown.has_value(), shown >= 0);
        if (shown >= 0)
            QCOMPARE(focus.shown->id(), queue[shown].id());
        QCOMPARE(focus.shown ? P::focusLine(focus.running, focus.waiting) : std::nullopt, line);
        QCOMPARE(P::focusIdleText(), L(u"Keine aktive Übertragung"_s, u"No active transfer"_s));
    }
};

// No test here touches a widget, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TransferPresentationTests)
#include "TransferPresentationTests.moc"
