// The queue's rows follow the real engine's lists row by row: new jobs on top, changed jobs
// as dataChanged on their rows alone, gone jobs removed, never a reset; across the engine's
// chunks too. Rows and figures that follow the published lists by their changes equal those
// built from the whole list. The log's rows follow a real activity log at and beyond its limit.

#include <QAbstractItemModelTester>
#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"
#include "Queue/LogModel.hpp"
#include "Queue/TransferQueueModel.hpp"
#include "State/QueueFigures.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Holds every job body until opened, so that jobs stay running and waiting as the test wants.
struct Gate {
    // Guards open, which the test thread writes and job bodies read.
    std::mutex mutex;
    // The _any variant is needed because only it can wait with a stop token.
    std::condition_variable_any opened;
    bool open = false;

    // The flag is set under the lock and the waiters are woken after it is released, so that they
    // do not run straight into a held mutex. The gate stays open: a body that arrives later passes
    // at once.
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    // Returns when the gate opens or when a stop is requested, and does not say which. The caller
    // has to check the token afterwards.
    void pass(std::stop_token stop)
    {
        std::unique_lock lock(mutex);
        // The condition also covers a release that came before the wait, and wake-ups without
        // cause.
        opened.wait(lock, stop, [&] { return open; });
    }
};

// Holds each job body until the test says how it ends.
struct Outcomes {
    enum class Outcome { complete, fail };
    std::mutex mutex;
    std::condition_variable_any decided;
    // Entries stay after use. An outcome may be decided before its job starts and is then found at
    // once, and a later decision for the same path replaces the earlier one.
    QHash<QString, Outcome> outcomes; // by remote path

    void decide(const QString& remotePath, Outcome outcome)
    {
        {
            const std::lock_guard lock(mutex);
            outcomes.insert(remotePath, outcome);
        }
        decided.notify_all();
    }
    // Empty means that a stop was requested before an outcome was decided. If both are there, the
    // outcome is returned, so a caller that cares about cancellation must check the token as well.
    std::optional<Outcome> await(const QString& remotePath, std::stop_token stop)
    {
        std::unique_lock lock(mutex);
        if (!decided.wait(lock, stop, [&] { return outcomes.contains(remotePath); }))
            return std::nullopt;
        // Read while the lock is still held, since decide() may change the hash from another
        // thread.
        return outcomes.value(remotePath);
    }
};

// Records what a model emits from the moment of construction on; earlier signals are not seen, so
// it is created before the changes a test wants to count.
struct Signals {
    explicit Signals(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged), reset(model, &QAbstractItemModel::modelReset),
          layout(model, &QAbstractItemModel::layoutChanged)
    {
    }
    // Resets and layout changes are left out on purpose: their counts run on from construction, so
    // one check at the end of a test covers all its steps.
    void clear()
    {
        inserted.clear();
        removed.clear();
        changed.clear();
    }
    // First and last row of each signal of that spy.
    static QList<QPair<int, int>> ranges(const QSignalSpy& spy)
    {
        QList<QPair<int, int>> result;
        for (const QList<QVariant>& call : spy) {
            // Two signal shapes meet here. dataChanged starts with the changed index, which is
            // valid; rowsInserted and rowsRemoved start with the parent, which is also an index
            // but invalid for a flat list. So it is validity, not the type, that tells whether the
            // rows are in arguments 0 and 1 or in 1 and 2.
            if (call[0].canConvert<QModelIndex>() && call[0].value<QModelIndex>().isValid())
                result.append({call[0].value<QModelIndex>().row(), call[1].value<QModelIndex>().row()});
            else
                result.append({call[1].toInt(), call[2].toInt()});
        }
        return result;
    }
    QSignalSpy inserted, removed, changed, reset, layout;
};

} // namespace

// Runs the model against a real engine whose jobs are held in place, so that the lists change only
// where a test asks for it. Qt Test calls init() and cleanup() around each test function and each
// data row, so none of them sees the queue or database of another.
class TransferQueueModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Shared with the engine's job body, which keeps its own reference.
    std::shared_ptr<Gate> gate;
    std::unique_ptr<TransferEngine> engine;
    const QUuid bookmark = QUuid::createUuid();

    // A waiting download of 10 bytes. Its remote path is made from the name, so names must differ
    // within a test: Outcomes finds its jobs by that path.
    TransferRecord job(const QString& name) const
    {
        return TransferRecord{QUuid::createUuid(), bookmark, TransferDirection::download, folder->filePath(name),
                              u"/srv/"_s + name, 10, 0, TransferState::pending, TransferPriority::normal, std::nullopt,
                              QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
    }

    // Names are the prefix and a number, "a0", "a1" and so on; a second batch takes another prefix
    // to keep its paths distinct. A count of 0 gives an empty list.
    QList<TransferRecord> jobs(int count, const QString& prefix) const
    {
        QList<TransferRecord> records;
        for (int i = 0; i < count; ++i)
            records.append(job(prefix + QString::number(i)));
        return records;
    }

    // The rows are the engine's queue, newest on top: its very snapshots, so that a large
    // batch of new jobs is not copied on the main thread.
    static void verifyMirrors(const TransferQueueModel& model, const TransferQueueView& queue)
    {
        QCOMPARE(model.rowCount(), int(queue.size()));
        // Row and queue position run in opposite directions: with three jobs, row 0 is position 2
        // and row 2 is position 0. Addresses are compared, not values, so a model that copied its
        // snapshots would fail even with equal contents.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.snapshotAt(row), &queue[queue.size() - 1 - row]);
    }

private Q_SLOTS:
    void init()
    {
        // Replaces the folder of the test before. Its engine was already destroyed in cleanup(),
        // so the old database is no longer in use when its folder is deleted.
        folder = std::make_unique<QTemporaryDir>();
        gate = std::make_shared<Gate>();
        auto server = std::make_shared<InMemoryFileSystem>();
        // The limit of 1 lets a single job run; it stops at the gate and the others keep waiting
        // behind it. The connection function hands out the same in-memory server each time, and
        // the job body does not use it.
        engine = std::make_unique<TransferEngine>(
            std::make_shared<PemoDatabase>(folder->filePath(u"pemo.sqlite"_s)), 1, std::make_shared<ActivityLog>(100),
            [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
            [gate = gate](const TransferJob& job, TransferJobContext&) {
                // A body that leaves the gate because of a stop must not end like a finished one,
                // so the token is checked before the return.
                gate->pass(job.stop);
                throwIfCancelled(job.stop);
                return QString();
            });
    }

    // The gate opens first, so that a body still held there can return while the engine is being
    // destroyed.
    void cleanup()
    {
        gate->release();
        engine.reset();
    }

    void rowsFollowTheEngineOneByOne()
    {
        TransferQueueModel model;
        // Checks the model's contract on each signal, such as row counts that match the announced
        // insertions, and reports a breach as a test failure.
        QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Signals spies(&model);
        model.setQueue(engine->snapshot());
        QCOMPARE(model.rowCount(), 0);

        const QList<TransferRecord> first = jobs(3, u"a"_s);
        engine->enqueue(first);
        model.setQueue(engine->snapshot());
        // Three jobs published together arrive as one insertion of rows 0 to 2, not as three.
        QCOMPARE(Signals::ranges(spies.inserted), (QList<QPair<int, int>>{{0, 2}}));
        QCOMPARE(model.snapshotAt(0)->id(), first[2].id);
        QCOMPARE(model.snapshotAt(2)->id(), first[0].id);

        spies.clear();
        const TransferRecord newest = job(u"newest"_s);
        engine->enqueue({newest});
        model.setQueue(engine->snapshot());
        QCOMPARE(Signals::ranges(spies.inserted), (QList<QPair<int, int>>{{0, 0}}));
        QCOMPARE(model.rowOf(newest.id), 0);

        // One job changes: its row alone.
        spies.clear();
        engine->setPriority(TransferPriority::high, first[1].id);
        model.setQueue(engine->snapshot());
        // The four jobs are a0, a1, a2, newest, so a1 at position 1 is in row 3 - 1 = 2. A higher
        // priority does not move the job to another row.
        QCOMPARE(Signals::ranges(spies.changed), (QList<QPair<int, int>>{{2, 2}}));
        QCOMPARE(model.snapshotAt(2)->record.priority, TransferPriority::high);
        // What a screen reader hears of the row: direction, detail, badge, progress, target.
        QCOMPARE(model.data(model.index(2), Qt::AccessibleDescriptionRole).toString(),
                 u"Download, "_s + displayName(TransferState::pending) + u", "_s + displayName(TransferPriority::high)
                     + u", 0 %, → "_s + first[1].localPath);
        // And its name: the file, its state and its progress.
        QCOMPARE(model.data(model.index(2), Qt::AccessibleTextRole).toString(),
                 fileName(first[1]) + u", "_s + displayName(TransferState::pending) + u", 0 %"_s);
        QVERIFY(spies.inserted.isEmpty() && spies.removed.isEmpty());

        // The same list again changes nothing.
        spies.clear();
        // Lists may be handed over again without a change, and views must then have nothing to
        // redraw.
        model.setQueue(engine->snapshot());
        QVERIFY(spies.changed.isEmpty() && spies.inserted.isEmpty() && spies.removed.isEmpty());

        // A waiting job leaves; the others keep their order.
        engine->remove(first[1].id);
        model.setQueue(engine->snapshot());
        // Removed while three rows remain around it: the two above keep their numbers, and the one
        // below moves up to row 2.
        QCOMPARE(Signals::ranges(spies.removed), (QList<QPair<int, int>>{{2, 2}}));
        verifyMirrors(model, engine->snapshot());
        QCOMPARE(spies.reset.size(), 0);
        QCOMPARE(spies.layout.size(), 0);
    }

    // The first list has 2 * chunk + 10 jobs: two full chunks and a third with 10, at positions 0
    // to 2 * chunk + 9. The tables place removals inside a chunk, across a border and at the ends.
    void removalsAndArrivalsAcrossChunks_data()
    {
        QTest::addColumn<QList<int>>("removed"); // queue positions of the first list
        QTest::addColumn<int>("added");
        const int chunk = int(TransferQueueView::chunkSize);
        QTest::newRow("one in the middle") << QList<int>{chunk + 3} << 0;
        QTest::newRow("a run over a chunk border") << QList<int>{chunk - 2, chunk - 1, chunk, chunk + 1} << 0;
        // Starts at position 1 because position 0 is the running job, and removing that one would
        // cancel it but leave it in the list.
        QTest::newRow("first and last, with arrivals") << QList<int>{1, 2 * chunk + 9} << 5;
        // Mixes runs and single rows in each of the three chunks, and adds one job more than a
        // chunk can hold.
        QTest::newRow("scattered, with arrivals") << QList<int>{2, 3, 7, chunk + 1, 2 * chunk, 2 * chunk + 1} << chunk + 1;
    }

    void removalsAndArrivalsAcrossChunks()
    {
        QFETCH(QList<int>, removed);
        QFETCH(int, added);
        // The running job holds the queue still: the rest waits behind the limit of one.
        const QList<TransferRecord> records = jobs(2 * int(TransferQueueView::chunkSize) + 10, u"f"_s);
        engine->enqueue(records);
        TransferQueueModel model;
        QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setQueue(engine->snapshot());
        Signals spies(&model);
        // Positions refer to the list as first queued. They stay right during the loop because
        // they index records, which does not shrink, and not the engine's queue.
        for (const int position : removed)
            engine->remove(records[position].id);
        engine->enqueue(jobs(added, u"g"_s));
        // Removals and arrivals reach the model together in this one list. It is kept in a
        // variable so that the rows are compared with exactly what the model was given.
        const TransferQueueView next = engine->snapshot();
        model.setQueue(next);
        verifyMirrors(model, next);
        int removedRows = 0;
        // Gone rows may come in several signals, whose number is not fixed here; only the sum must
        // fit. A run over rows 2 to 3 counts 3 - 2 + 1 = 2.
        for (const auto& [first, last] : Signals::ranges(spies.removed))
            removedRows += last - first + 1;
        QCOMPARE(removedRows, removed.size());
        // Arrivals are all on top, so one insertion has to be enough, even for more than a chunk.
        // With none added there must be no signal, not an empty one.
        QCOMPARE(spies.inserted.size(), added > 0 ? 1 : 0);
        QCOMPARE(spies.reset.size(), 0);
    }

    void followingTheChangesEqualsTheWholeList_data()
    {
        QTest::addColumn<int>("takeEvery"); // the reader takes the newest list after every n-th step
        QTest::newRow("every list") << 1;
        // Lists the reader did not take combine their changes.
        QTest::newRow("every second step") << 2;
        // Twelve steps follow, so this reader takes a list after steps 3, 6, 9 and 12 and has to
        // cope with the changes of three steps at a time.
        QTest::newRow("every third step") << 3;
    }

    void followingTheChangesEqualsTheWholeList()
    {
        QFETCH(int, takeEvery);
        using Outcome = Outcomes::Outcome;
        auto outcomes = std::make_shared<Outcomes>();
        auto server = std::make_shared<InMemoryFileSystem>();
        // A second engine with its own database, because this test needs two jobs running at once
        // and decides for each job how it ends.
        TransferEngine queue(
            std::make_shared<PemoDatabase>(folder->filePath(u"following.sqlite"_s)), 2, std::make_shared<ActivityLog>(100),
            [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
            [outcomes](const TransferJob& job, TransferJobContext& context) {
                // Size and progress are reported before the wait, so that the figures also have to
                // follow changing byte counts and not just changing states.
                context.setTotalBytes(10);
                context.progress(3);
                const std::optional<Outcome> outcome = outcomes->await(job.record.remotePath, job.stop);
                // Checked before the outcome, since await() may return one although the job was
                // told to stop.
                throwIfCancelled(job.stop);
                if (outcome == Outcome::fail)
                    throw PemoError::connectionLost();
                return QString();
            });

        TransferQueueModel model;
        QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Signals spies(&model);
        // The last list taken from the engine. It is the base that the next changes are applied
        // to, so figures and model must both be at this list before it is replaced.
        TransferQueueView shown;
        QueueFigures figures;
        const auto verifyFollowing = [&] {
            // Empty when nothing was published since the last take; the comparisons below then run
            // on the list already shown.
            if (std::optional<TransferQueueView> next = queue.updates().take()) {
                // Needs the old and the new list, which is why shown is assigned only after it.
                figures.follow(shown, *next);
                model.setQueue(*next);
                shown = *next;
            }
            // The expected value is counted afresh from the whole list, so an error in following
            // the changes cannot hide in both sides.
            QCOMPARE(figures, QueueFigures::of(shown));
            verifyMirrors(model, shown);
            QCOMPARE(spies.reset.size(), 0);
        };
        // Looks records up by id in the engine's current queue; the result has the order of the
        // argument, and an empty entry means that the job is no longer listed.
        const auto states = [&](const QList<TransferRecord>& records) {
            // One snapshot for all records, so that the states returned belong to the same moment.
            const TransferQueueView now = queue.snapshot();
            QHash<QUuid, TransferState> byID;
            for (const TransferSnapshot& snapshot : now)
                byID.insert(snapshot.id(), snapshot.record.state);
            QList<std::optional<TransferState>> result;
            for (const TransferRecord& record : records)
                result.append(byID.contains(record.id) ? std::optional(byID.value(record.id)) : std::nullopt);
            return result;
        };
        const auto state = [&](const TransferRecord& record) { return states({record}).value(0); };
        // In queue order, so value(0) is the running job nearest the front.
        const auto running = [&] {
            QList<TransferRecord> jobs;
            for (const TransferSnapshot& snapshot : queue.snapshot())
                if (snapshot.record.state == TransferState::running)
                    jobs.append(snapshot.record);
            return jobs;
        };
        const auto count = [&](TransferState wanted) {
            qsizetype n = 0;
            for (const TransferSnapshot& snapshot : queue.snapshot())
                n += snapshot.record.state == wanted;
            return n;
        };

        const qsizetype chunk = TransferQueueView::chunkSize;
        // Three full chunks and 20 jobs in a fourth, so that the steps below can change several
        // chunks at once.
        const QList<TransferRecord> records = jobs(int(3 * chunk + 20), u"q"_s);
        // The steps build on each other and run in this order. They wait with QTRY until the
        // engine has reached the expected state, because its jobs run on other threads and a list
        // taken too early would not contain the step's change.
        QList<std::function<void()>> steps;
        // Filled by the step that lets jobs fail and read by the one that retries them, so it has
        // to outlive both.
        QList<TransferRecord> failed;
        steps << [&] {
            queue.enqueue(records);
            QTRY_COMPARE(running().size(), 2);
        } << [&] {
            // A waiting job and a running one pause; the next waiting one starts.
            const TransferRecord first = running().value(0);
            // With two jobs running from the front, position 10 is still waiting, so a pause is
            // tried on either kind.
            queue.pause(records[10].id);
            queue.pause(first.id);
            QTRY_COMPARE(state(first), std::optional(TransferState::paused));
            QTRY_COMPARE(running().size(), 2);
        } << [&] {
            failed = running();
            for (const TransferRecord& record : failed)
                outcomes->decide(record.remotePath, Outcome::fail);
            QTRY_COMPARE(count(TransferState::failed), 2);
            // The two failed jobs free their places, and waiting ones move up.
            QTRY_COMPARE(running().size(), 2);
        } << [&] {
            // Retried, they wait again, or run.
            for (const TransferRecord& record : failed) {
                // The new outcome has to be set before the resume: the old one is still stored,
                // and a retried job would find it and fail again.
                outcomes->decide(record.remotePath, Outcome::complete);
                queue.resume(record.id);
            }
            QTRY_COMPARE(count(TransferState::failed), 0);
        } << [&] {
            // The first 60 include the jobs used so far. Two of them are paused and cannot run,
            // which leaves 60 - 2 = 58 to complete; their outcomes stay stored until they are
            // resumed. After that, two jobs without an outcome hold both places.
            for (qsizetype i = 0; i < 60; ++i)
                outcomes->decide(records[i].remotePath, Outcome::complete);
            QTRY_COMPARE(count(TransferState::completed), 58); // all but the two paused ones
            QTRY_COMPARE(running().size(), 2);
        } << [&] {
            // Waiting jobs leave from several chunks, over a chunk's border too.
            const QList<TransferRecord> gone{records[chunk + 3], records[2 * chunk - 1], records[2 * chunk],
                                             records[3 * chunk + 5]};
            // One from the second chunk, then its last and the first of the third, then one from
            // the fourth. They have no outcome and are still waiting, so they really leave the
            // list.
            for (const TransferRecord& record : gone)
                queue.remove(record.id);
            // A list built from a size alone holds that many empty optionals: four jobs, none of
            // them found any more.
            QTRY_VERIFY(states(gone) == QList<std::optional<TransferState>>(gone.size()));
        } << [&] {
            queue.enqueue(jobs(30, u"later"_s));
            // Completed jobs are still listed here, so only the four removed ones are subtracted:
            // 3 * chunk + 20 - 4 + 30.
            QTRY_COMPARE(queue.snapshot().size(), records.size() - 4 + 30);
        } << [&] {
            queue.clearFinished();
            QTRY_COMPARE(count(TransferState::completed), 0);
        } << [&] {
            // Two jobs far apart change in place, with no row coming or going.
            queue.setPriority(TransferPriority::high, records.back().id);
            queue.setPriority(TransferPriority::low, records[chunk + 1].id);
        } << [&] {
            queue.pauseAll();
            // Both states have to be gone: as long as a job waits, it could still start in a freed
            // place.
            QTRY_COMPARE(count(TransferState::running) + count(TransferState::pending), 0);
        } << [&] {
            queue.resumeAll();
            // The two paused first were told to complete long ago: they end at once. Only jobs
            // that wait for their outcome may run when the next step picks one.
            QTRY_COMPARE(count(TransferState::completed), 2);
            QTRY_COMPARE(running().size(), 2);
        } << [&] {
            // A running job removed is cancelled, and stays listed.
            const TransferRecord removed = running().value(0);
            queue.remove(removed.id);
            QTRY_COMPARE(state(removed), std::optional(TransferState::cancelled));
            // Waits for the freed place to be filled again before the next running job is picked
            // and completed.
            QTRY_COMPARE(running().size(), 2);
            const TransferRecord done = running().value(0);
            outcomes->decide(done.remotePath, Outcome::complete);
            QTRY_COMPARE(state(done), std::optional(TransferState::completed));
        };
        for (qsizetype step = 0; step < steps.size(); ++step) {
            steps[step]();
            // A failed check inside a step or in verifyFollowing() leaves only that lambda, so the
            // loop has to stop by itself; later steps would only fail as a consequence.
            if (QTest::currentTestFailed())
                return;
            // Steps are counted from 1 here. The last one is verified whatever takeEvery is, so
            // that no change stays unchecked at the end.
            if ((step + 1) % takeEvery == 0 || step + 1 == steps.size()) {
                verifyFollowing();
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(u"after step %1"_s.arg(step + 1)));
            }
        }
        // The figures followed lists that were not the first: not a walk from the start.
        QVERIFY(shown.changes() && shown.changes()->since > 0);
    }

    void logRowsFollowTheLogAtItsLimit()
    {
        ActivityLog log(5);
        // The starting copy. The changes taken later are applied to it, so it must come from the
        // same call that starts them anew.
        QList<LogEntry> copy = log.restartChanges();
        LogModel model;
        QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Signals spies(&model);
        // The model is given the whole copy, not the change, and has to find the inserted and
        // removed rows by itself.
        const auto follow = [&] {
            if (auto change = log.changes().take())
                change->apply(copy);
            model.setEntries(copy);
        };
        for (int i = 0; i < 3; ++i)
            log.log(u"line %1"_s.arg(i), LogEntry::Level::info);
        follow();
        // Unlike the queue, the log grows downwards: the oldest line is row 0.
        QCOMPARE(Signals::ranges(spies.inserted), (QList<QPair<int, int>>{{0, 2}}));

        // Four more: two drop out at the front, four come at the end.
        spies.clear();
        for (int i = 3; i < 7; ++i)
            log.log(u"line %1"_s.arg(i), i == 6 ? LogEntry::Level::error : LogEntry::Level::info);
        follow();
        QCOMPARE(Signals::ranges(spies.removed), (QList<QPair<int, int>>{{0, 1}}));
        QCOMPARE(Signals::ranges(spies.inserted), (QList<QPair<int, int>>{{1, 4}}));
        QCOMPARE(model.entries(), log.entries());
        QCOMPARE(model.data(model.index(4)).toString(), u"line 6"_s);
        QCOMPARE(model.data(model.index(4), LogModel::LevelRole).toInt(), int(LogEntry::Level::error));

        // Cleared: every row goes, none comes.
        spies.clear();
        log.clear();
        follow();
        QCOMPARE(Signals::ranges(spies.removed), (QList<QPair<int, int>>{{0, 4}}));
        QVERIFY(spies.inserted.isEmpty());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(spies.reset.size(), 0);
    }

    // Levels and tints travel as int, as these enums have no metatype declaration here. The labels
    // are expected as fixed words and not through L(), so they do not change with the language.
    void logLevelsHaveTheirSymbolsAndWords_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("tint");
        QTest::addColumn<QString>("label");
        QTest::newRow("info") << int(LogEntry::Level::info) << u"info.circle"_s << int(Tint::secondary) << u"info"_s;
        QTest::newRow("success") << int(LogEntry::Level::success) << u"checkmark.circle"_s << int(Tint::green) << u"success"_s;
        QTest::newRow("warning") << int(LogEntry::Level::warning) << u"exclamationmark.triangle"_s << int(Tint::orange)
                                 << u"warning"_s;
        QTest::newRow("error") << int(LogEntry::Level::error) << u"xmark.octagon"_s << int(Tint::red) << u"error"_s;
    }

    void logLevelsHaveTheirSymbolsAndWords()
    {
        QFETCH(int, level);
        QFETCH(QString, symbol);
        QFETCH(int, tint);
        QFETCH(QString, label);
        // The number came from the same enum in the table, so the cast back gives a valid level.
        const LogLevelStyle style = logLevelStyle(LogEntry::Level(level));
        QCOMPARE(style.symbol, symbol);
        QCOMPARE(int(style.tint), tint);
        QCOMPARE(style.label, label);
    }
};

// Models and engine need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TransferQueueModelTests)
#include "TransferQueueModelTests.moc"
