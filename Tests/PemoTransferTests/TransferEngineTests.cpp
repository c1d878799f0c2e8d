/*
 * Drives the transfer engine through scripted jobs and checks what it starts, stores, publishes
 * and cleans up. A test builds records with the fixture, enqueues them, waits until the scripted
 * jobs have started, and then decides itself when a job reports, leaves its transfer phase or ends
 * and with which outcome. Job bodies run on the engine's threads, so results that arrive there are
 * awaited with waitForStarts, reaches, eventually or waitUntilIdle, while effects of a direct
 * engine call are compared at once. Time comes from the fixture's clock where speed and throttling
 * are measured, so those numbers are exact. Replacing the fixture's backend takes effect only once
 * open has built a new engine.
 */
#include <QtTest>

#include <thread>

#include "L10n.hpp"
#include "RemotePath.hpp"
#include "Support/EngineFixture.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "TransferModels.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// QTest stores the values of a data table by meta type, and these types serve as columns in the
// tables below. The optional ones let a row say that nothing is expected, such as a dropped job or
// no time estimate. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(pemo::TransferState)
Q_DECLARE_METATYPE(pemo::TransferDirection)
Q_DECLARE_METATYPE(std::optional<pemo::TransferState>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Makes a file of exactly the given size, which matters where the engine reads a part file's
// length. The file is flushed and closed when it goes out of scope at the end. A failed QVERIFY
// returns from this helper alone: the test is marked as failed, yet its caller runs on.
void writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

} // namespace

// Qt Test calls the private slots one by one; a slot with the suffix _data fills the table for the
// slot of the same name, which then runs once per row. Each run builds its own fixture, so no
// queue, store or thread carries over. QVERIFY and QCOMPARE return from the slot on failure, which
// skips the steps after them.
class TransferEngineTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void limitsPerBookmarkInOnePass()
    {
        EngineFixture f;
        // Bookmark A gets a limit of its own, while B stays at the fixture's default of one. The
        // two limits count separately: of the seven jobs queued together three start, two of A and
        // one of B.
        f.engine->setLimit(2, f.bookmarkA);
        QList<TransferRecord> records;
        for (int i = 0; i < 5; ++i)
            records.append(f.download(f.bookmarkA));
        for (int i = 0; i < 2; ++i)
            records.append(f.download(f.bookmarkB));
        f.engine->enqueue(records);

        QVERIFY(f.jobs->waitForStarts(3));
        QList<TransferState> states;
        for (const auto& record : records)
            states.append(*f.state(record.id));
        using S = TransferState;
        // Positions 0 to 4 belong to A and 5 and 6 to B. B's first job runs although three older
        // jobs of A still wait, so a full bookmark doesn't hold up the ones queued behind it.
        QCOMPARE(states, (QList<S>{S::running, S::running, S::pending, S::pending, S::pending, S::running, S::pending}));

        // A freed slot goes to the next job of the same bookmark.
        f.jobs->end(records[0].id);
        QVERIFY(f.reaches(records[2].id, TransferState::running));
        // The slot that came free was A's. B's one slot is still taken by the job at position 5,
        // so position 6 has to go on waiting.
        QCOMPARE(*f.state(records[6].id), TransferState::pending);
        // Raising the limit starts more at once.
        f.engine->setLimit(4, f.bookmarkA);
        // After the first job's end, positions 1 and 2 run. A limit of 4 leaves room for two more,
        // so 3 and 4 start without any job having to end first.
        QVERIFY(f.reaches(records[4].id, TransferState::running));
    }

    // When jobs start, the backend hears which downloads from the start come next among the
    // bookmark's next limit jobs, in their order, while the running ones still run: not
    // uploads, resumes, paused jobs or other bookmarks' jobs.
    void theBackendHearsOfTheNextDownloads()
    {
        // Records each list of paths the engine announces and passes other calls on to the
        // fixture's server. The engine may announce from a thread of its own while the test polls,
        // so both sides take the mutex, and taken returns a copy rather than a reference into the
        // guarded list.
        struct Hints final : ForwardingFileSystem {
            using ForwardingFileSystem::ForwardingFileSystem;
            void expectDownloads(const QStringList& remotePaths) override
            {
                const std::lock_guard lock(mutex);
                heard.append(remotePaths);
            }
            QList<QStringList> taken()
            {
                const std::lock_guard lock(mutex);
                return heard;
            }
            std::mutex mutex;
            QList<QStringList> heard;
        };
        EngineFixture f;
        const auto hints = std::make_shared<Hints>(f.server);
        f.backend = hints;
        // The backend is swapped before open, because the engine built there is the one that has
        // to use it. The limit for bookmark A is set after that, as it belongs to the new engine
        // and one set earlier would be lost with the old.
        f.open(1);
        f.engine->setLimit(2, f.bookmarkA);
        const TransferRecord d1 = f.download(f.bookmarkA);
        const TransferRecord d2 = f.download(f.bookmarkA);
        const TransferRecord d3 = f.download(f.bookmarkA);
        const TransferRecord u4 = f.upload(f.bookmarkA);
        TransferRecord r5 = f.download(f.bookmarkA);
        // Bytes already transferred turn this download into a resume. It still takes up a place
        // among the next jobs, but its path isn't announced.
        r5.transferredBytes = 500;
        const TransferRecord d6 = f.download(f.bookmarkA);
        const TransferRecord d7 = f.download(f.bookmarkA);
        const TransferRecord b1 = f.download(f.bookmarkB);
        f.engine->enqueue({d1, d2, d3, u4, r5, d6, d7, b1});

        QVERIFY(f.jobs->waitForStarts(3));
        QVERIFY(eventually([&] { return hints->taken().size() == 1; }));
        // With d1 and d2 running, A's next two jobs are d3 and u4. The upload is left out, so the
        // one announcement holds d3 alone. Bookmark B starts b1 and has nothing behind it, so it
        // adds no list, not even an empty one.
        QCOMPARE(hints->taken(), (QList<QStringList> {{d3.remotePath}}));
        QCOMPARE(*f.state(d1.id), TransferState::running);

        // d3 starts with an upload and a resume behind it: nothing to hear of.
        f.jobs->end(d1.id);
        QVERIFY(f.reaches(d3.id, TransferState::running));
        // Pausing d6 takes it out of the next two. Once u4 has started they are r5 and d7, and as
        // r5 is a resume, d7 is announced alone. Were d6 still counted, it would fill the second
        // place and its own path would be announced instead.
        f.engine->pause(d6.id);
        f.jobs->end(d2.id);
        QVERIFY(f.reaches(u4.id, TransferState::running));
        QVERIFY(eventually([&] { return hints->taken().size() == 2; }));
        QCOMPARE(hints->taken(), (QList<QStringList> {{d3.remotePath}, {d7.remotePath}}));
    }

    // When jobs start, the server folders of the uploads among the bookmark's next two limits
    // of candidates are listed, each once, while the running jobs still run, so that those
    // uploads find their listing: not the folders of downloads, of later jobs or of other
    // bookmarks' jobs.
    void theNextUploadsFoldersAreListedAhead()
    {
        // Notes the path of each listing before the real one runs. The inner block releases the
        // mutex before the call is forwarded, so a slow listing can't block taken. The copy is
        // sorted because listings may run at the same time and arrive in varying order, and
        // duplicates are kept so that a folder listed twice would show.
        struct Listings final : ForwardingFileSystem {
            using ForwardingFileSystem::ForwardingFileSystem;
            QList<FileItem> list(const QString& path, std::stop_token stop) override
            {
                {
                    const std::lock_guard lock(mutex);
                    listed.append(path);
                }
                return ForwardingFileSystem::list(path, stop);
            }
            QStringList taken()
            {
                const std::lock_guard lock(mutex);
                QStringList sorted = listed;
                sorted.sort();
                return sorted;
            }
            std::mutex mutex;
            QStringList listed;
        };
        EngineFixture f;
        const auto listings = std::make_shared<Listings>(f.server);
        f.backend = listings;
        f.open(1);
        f.engine->setLimit(2, f.bookmarkA);
        // Moves a record into another server folder but keeps its file name. Jobs that share a
        // folder therefore still have different destinations, and none of them waits for another
        // on that account.
        const auto in = [&](TransferRecord record, const QString& folder) {
            record.remotePath = RemotePath::join(folder, RemotePath::lastComponent(record.remotePath));
            return record;
        };
        const TransferRecord u1 = in(f.upload(f.bookmarkA), u"/up/a"_s);
        const TransferRecord u2 = in(f.upload(f.bookmarkA), u"/up/a"_s);
        const TransferRecord u3 = in(f.upload(f.bookmarkA), u"/up/b"_s);
        const TransferRecord u4 = in(f.upload(f.bookmarkA), u"/up/b"_s);
        const TransferRecord d5 = in(f.download(f.bookmarkA), u"/down/c"_s);
        const TransferRecord u6 = in(f.upload(f.bookmarkA), u"/up/d"_s);
        const TransferRecord u7 = in(f.upload(f.bookmarkA), u"/up/e"_s);
        const TransferRecord b1 = in(f.upload(f.bookmarkB), u"/up/f"_s);
        const TransferRecord b2 = in(f.upload(f.bookmarkB), u"/up/g"_s);
        f.engine->enqueue({u1, u2, u3, u4, d5, u6, u7, b1, b2});

        QVERIFY(f.jobs->waitForStarts(3));
        QVERIFY(eventually([&] { return listings->taken().size() == 3; }));
        // A's limit of 2 makes a window of four candidates behind the running u1 and u2: u3, u4,
        // d5 and u6. They give /up/b once and /up/d; the download's folder is skipped and u7 lies
        // beyond the window. B's limit of 1 makes a window of two, which holds b2 and gives /up/g.
        // /up/a isn't listed, as its uploads are already running.
        QCOMPARE(listings->taken(), (QStringList{u"/up/b"_s, u"/up/d"_s, u"/up/g"_s}));
        QCOMPARE(*f.state(u1.id), TransferState::running);

        // With u3 started the window takes in u7; b, d and g are listed already.
        f.jobs->end(u1.id);
        QVERIFY(f.reaches(u3.id, TransferState::running));
        QVERIFY(eventually([&] { return listings->taken().size() == 4; }));
        // The window is now u4, d5, u6 and u7, and of their folders only /up/e is new. Four
        // entries in the sorted list also prove that /up/b and /up/d weren't listed a second time.
        QCOMPARE(listings->taken(), (QStringList{u"/up/b"_s, u"/up/d"_s, u"/up/e"_s, u"/up/g"_s}));
    }

    void limitBelowOneMeansOne_data()
    {
        QTest::addColumn<bool>("perBookmark");
        QTest::newRow("setLimit(0)") << true;
        QTest::newRow("setDefaultLimit(-3)") << false;
    }
    void limitBelowOneMeansOne()
    {
        QFETCH(bool, perBookmark);
        // The fixture starts with a default of 3, under which both jobs would run. One running and
        // one waiting job therefore show that the value below one took effect and was raised to
        // one, rather than being ignored or stopping the bookmark altogether.
        EngineFixture f(3);
        if (perBookmark)
            f.engine->setLimit(0, f.bookmarkA);
        else
            f.engine->setDefaultLimit(-3);
        const QList<TransferRecord> records{f.download(f.bookmarkA), f.download(f.bookmarkA)};
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(1));
        QCOMPARE(*f.state(records[0].id), TransferState::running);
        QCOMPARE(*f.state(records[1].id), TransferState::pending);
    }

    void startOrder_data()
    {
        QTest::addColumn<QList<int>>("priorities");  // per record, in queue order
        // These seconds are added to the base date, so a larger number means a job created later,
        // that is a younger one. In the row with 3, 1, 2 the job at position 1 is the oldest and
        // starts first, then position 2, then position 0.
        QTest::addColumn<QList<int>>("ageSeconds");  // createdAt offsets
        QTest::addColumn<QList<int>>("startOrder");  // queue positions
        QTest::newRow("high enqueued last starts first") << QList<int>{0, 0, 1} << QList<int>{1, 2, 3} << QList<int>{2, 0, 1};
        QTest::newRow("older first among equals") << QList<int>{0, 0, 0} << QList<int>{3, 1, 2} << QList<int>{1, 2, 0};
        QTest::newRow("same age keeps queue order") << QList<int>{0, 0, 0} << QList<int>{5, 5, 5} << QList<int>{0, 1, 2};
        // The low job is the oldest by eight seconds and still starts last: priority is compared
        // first, and age decides only between jobs of equal priority.
        QTest::newRow("low after normal, whatever its age") << QList<int>{-1, 0, 1} << QList<int>{1, 9, 9}
                                                            << QList<int>{2, 1, 0};
    }
    void startOrder()
    {
        QFETCH(QList<int>, priorities);
        QFETCH(QList<int>, ageSeconds);
        QFETCH(QList<int>, startOrder);
        EngineFixture f;
        // A running job holds the only slot, so that the whole batch is ordered by the pump.
        const TransferRecord blocker = f.download(f.bookmarkA);
        f.engine->enqueue({blocker});
        QVERIFY(f.jobs->waitForStarts(1));
        QList<TransferRecord> records;
        // The priority column has to hold raw values that transferPriorityFromRaw knows, as its
        // result is dereferenced without a check. The table uses -1, 0 and 1.
        for (qsizetype i = 0; i < priorities.size(); ++i)
            records.append(f.record(TransferDirection::download, f.bookmarkA,
                                    *transferPriorityFromRaw(priorities[i]), baseDate().addSecs(ageSeconds[i])));
        f.engine->enqueue(records);
        f.jobs->end(blocker.id);
        // Ending the newest start each time frees the single slot for exactly one more job, so the
        // list of starts becomes the order in which the engine picked. The blocker is start number
        // one, hence n + 2: the batch's first job is the second start.
        for (qsizetype n = 0; n < records.size(); ++n) {
            QVERIFY(f.jobs->waitForStarts(n + 2));
            f.jobs->end(f.jobs->started().last());
        }
        QList<int> order;
        // Turns the started ids back into queue positions, leaving out the blocker in front. An id
        // that isn't in the batch would add nothing, and the comparison would then fail on the
        // length.
        for (const auto& id : f.jobs->started().mid(1))
            for (qsizetype i = 0; i < records.size(); ++i)
                if (records[i].id == id)
                    order.append(int(i));
        QCOMPARE(order, startOrder);
    }

    void raisingPriorityOfWaitingJob()
    {
        EngineFixture f;
        const QList<TransferRecord> records{f.download(f.bookmarkA), f.download(f.bookmarkA), f.download(f.bookmarkA)};
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(1));
        // The priority changes while the first job holds the slot, so nothing can start because of
        // it yet. It must be in the store as soon as the call returns, and it shows in the order
        // once the slot frees: the third job overtakes the older second one.
        f.engine->setPriority(TransferPriority::high, records[2].id);
        QCOMPARE(f.stored(records[2].id)->priority, TransferPriority::high);
        f.jobs->end(records[0].id);
        QVERIFY(f.jobs->waitForStarts(2));
        QCOMPARE(f.jobs->started()[1], records[2].id);
    }

    // Each row brings a job into a state, applies one operation and names what follows.
    void operationsInEveryState_data()
    {
        QTest::addColumn<TransferState>("from");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<std::optional<TransferState>>("expected"); // nothing: dropped

        using S = TransferState;
        const QList<S> all{S::pending, S::running, S::paused, S::failed, S::completed, S::cancelled};
        const auto name = [](S state) { return toRaw(state); };
        // Six states times five operations give thirty rows. The expectations follow from isActive
        // and isFinished instead of being listed one by one, so a change to either function also
        // changes what this table demands.
        for (const S from : all) {
            const bool active = isActive(from);
            QTest::addRow("%s pause", qPrintable(name(from)))
                << from << u"pause"_s << std::optional(active ? S::paused : from);
            QTest::addRow("%s resume", qPrintable(name(from)))
                << from << u"resume"_s
                << std::optional(from == S::paused || from == S::failed ? S::running : from);
            QTest::addRow("%s cancel", qPrintable(name(from)))
                << from << u"cancel"_s << std::optional(isFinished(from) ? from : S::cancelled);
            // Removing a running job only cancels it, because its thread is still at work on the
            // record. In the other states the record goes at once, which the empty optional stands
            // for.
            QTest::addRow("%s remove", qPrintable(name(from)))
                << from << u"remove"_s
                << (from == S::running ? std::optional(S::cancelled) : std::optional<S>());
            QTest::addRow("%s clearFinished", qPrintable(name(from)))
                << from << u"clearFinished"_s << (isFinished(from) ? std::optional<S>() : std::optional(from));
        }
    }
    void operationsInEveryState()
    {
        QFETCH(TransferState, from);
        QFETCH(QString, operation);
        QFETCH(std::optional<TransferState>, expected);

        EngineFixture f;
        const TransferRecord blocker = f.download(f.bookmarkA);
        const TransferRecord job = f.download(f.bookmarkA);
        // The part file is there before the job starts, so the check at the end can tell whether
        // an operation took it away. The scripted job itself doesn't touch it.
        writeFile(job.localPath + TransferEngine::partSuffix, 10);
        using S = TransferState;
        // A pending job needs something in front of it: the blocker is queued first in the same
        // call and takes the fixture's only slot.
        if (from == S::pending) {
            f.engine->enqueue({blocker, job});
            QVERIFY(f.jobs->waitForStarts(1));
        } else {
            f.engine->enqueue({job});
            QVERIFY(f.jobs->waitForStarts(1));
            // A job that ignores its stop request runs on until the test ends it. That keeps the
            // running state steady for the operation under test, and in the other cases lets the
            // test choose the outcome after the pause or cancel.
            f.jobs->ignoreStop(job.id);
            if (from == S::paused)
                f.engine->pause(job.id);
            else if (from == S::cancelled)
                f.engine->cancel(job.id);
            if (from != S::running) {
                // Paused and cancelled jobs also end with a success here. The comparison after the
                // wait shows that this success doesn't overwrite the state the user asked for;
                // only a job that was still running becomes completed.
                const auto end = from == S::failed ? Outcome{{}, errorOf(PemoError::connectionLost())} : Outcome{};
                f.jobs->end(job.id, end);
                f.engine->waitUntilIdle();
                QCOMPARE(*f.state(job.id), from);
                // The first cancel has the engine delete the part file. The test waits for that
                // and writes a new one, so that the last check speaks only about the second
                // operation and a late deletion can't hit the new file.
                if (from == S::cancelled) {
                    QVERIFY(eventually([&] { return !QFile::exists(job.localPath + TransferEngine::partSuffix); }));
                    writeFile(job.localPath + TransferEngine::partSuffix, 10);
                }
            }
        }

        if (operation == u"pause")
            f.engine->pause(job.id);
        else if (operation == u"resume")
            f.engine->resume(job.id);
        else if (operation == u"cancel")
            f.engine->cancel(job.id);
        else if (operation == u"remove")
            f.engine->remove(job.id);
        else
            f.engine->clearFinished();

        // A start happens on another thread and has to be waited for, while the other results must
        // be visible as soon as the call returns. A failed job that runs again must also have lost
        // its old error message.
        if (expected == S::running) {
            QVERIFY(f.reaches(job.id, S::running));
            QVERIFY(!f.find(job.id)->record.errorMessage);
        } else {
            QCOMPARE(f.state(job.id), expected);
        }
        // The store follows the queue: a dropped job has no stored record left, and a kept one is
        // stored in the state that is shown.
        QCOMPARE(f.stored(job.id).has_value(), expected.has_value());
        if (expected)
            QCOMPARE(f.stored(job.id)->state, expected == S::running ? S::running : *expected);
        // Only a cancel of a job without a live thread removes its part file at once.
        const bool removedNow = (operation == u"cancel" || operation == u"remove") && from != S::running
                                && !isFinished(from);
        QCOMPARE(QFile::exists(job.localPath + TransferEngine::partSuffix), !removedNow);
    }

    // Over a queue of several list chunks: every pending and running job is paused, shown and
    // stored so, the others stay as they are, nothing starts on the way; resuming them all
    // starts jobs again in order, a job that waited for a destination too once it is free.
    void pauseAllOverALargeQueue()
    {
        EngineFixture f(2);
        using S = TransferState;
        // A failed job in bookmark A is set up first. pauseAll has to leave it alone, while
        // resumeAll has to take it along.
        const TransferRecord failed = f.download(f.bookmarkA);
        f.engine->enqueue({failed});
        QVERIFY(f.jobs->waitForStarts(1));
        f.jobs->end(failed.id, Outcome{{}, errorOf(PemoError::connectionLost())});
        QVERIFY(f.reaches(failed.id, S::failed));

        QList<TransferRecord> records;
        // Even positions go to B and odd ones to A, so position 0 is B's oldest job. The length is
        // a multiple of the chunk size, which makes the operations cross chunk borders.
        for (int i = 0; i < 3 * int(TransferQueueView::chunkSize); ++i)
            records.append(f.download(i % 2 ? f.bookmarkA : f.bookmarkB));
        // Picked right after the first job of its bookmark, whose destination it has.
        TransferRecord sameDestination =
            f.record(TransferDirection::download, f.bookmarkB, TransferPriority::normal, records[0].createdAt.addMSecs(500));
        sameDestination.localPath = records[0].localPath;
        records.append(sameDestination);
        f.jobs->ignoreStop(records[0].id);
        f.engine->enqueue(records);
        // One start was the failed job; the limit of 2 adds two for each bookmark. In B these are
        // positions 0 and 2, because the job with the same destination comes between them by age
        // but is passed over while position 0 holds the file.
        QVERIFY(f.jobs->waitForStarts(5));

        f.engine->pauseAll();
        QCOMPARE(*f.state(failed.id), S::failed);
        for (const auto& record : records)
            QCOMPARE(*f.state(record.id), S::paused);
        // What is shown changes within the call, but the writes of so many records may still be
        // under way, so the database is read only after this wait.
        f.engine->waitUntilStored();
        for (const auto& stored : f.database->allTransfers())
            QCOMPARE(stored.state, stored.id == failed.id ? S::failed : S::paused);
        // Jobs that stop during the pause free their slots. The count is still five, so no waiting
        // job slipped into a slot before its own turn to be paused.
        QCOMPARE(f.jobs->started().size(), 5);

        // The first job's thread still runs: its destination stays taken until it ends.
        f.engine->resumeAll();
        // Three new starts make eight. In A the older failed job and position 1 run again; in B
        // the old thread of position 0 still holds one of the two slots, so only position 2
        // starts.
        QVERIFY(f.jobs->waitForStarts(8));
        QCOMPARE(*f.state(sameDestination.id), S::pending);
        QCOMPARE(*f.state(failed.id), S::running);
        // Ending the old run lets position 0 start afresh, which is the ninth start and the second
        // for this id. It takes its destination again as it does so, which is why the job waiting
        // for that file stays pending until the second run has completed.
        f.jobs->end(records[0].id);
        QVERIFY(f.reaches(records[0].id, S::running));
        QVERIFY(f.jobs->waitForStarts(9));
        const QList<QUuid> started = f.jobs->started();
        QCOMPARE(started.count(records[0].id), 2);
        QCOMPARE(*f.state(sameDestination.id), S::pending);
        f.jobs->end(records[0].id);
        QVERIFY(f.reaches(records[0].id, S::completed));
        QVERIFY(f.reaches(sameDestination.id, S::running));
    }

    void jobsOneAfterAnotherRunOnOneThread()
    {
        EngineFixture f;
        QList<QUuid> ids;
        for (int i = 0; i < 5; ++i) {
            const TransferRecord job = f.download(f.bookmarkA);
            ids.append(job.id);
            f.engine->enqueue({job});
            QVERIFY(f.jobs->waitForStarts(i + 1));
            f.jobs->end(job.id);
            QVERIFY(f.reaches(job.id, TransferState::completed));
            // A job can read as completed shortly before its thread is free again. Without this
            // wait the next job could arrive while the thread is still busy, and the engine might
            // then need a second one.
            QVERIFY(eventually([&] { return f.engine->idleJobThreadCount() == f.engine->jobThreadCount(); }));
        }
        QCOMPARE(f.engine->jobThreadCount(), 1);
        for (const auto& id : ids)
            QCOMPARE(f.jobs->threadOf(id), f.jobs->threadOf(ids.first()));
    }

    void stoppedJobLeavesItsThreadToAJobOfItsOwn_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("cancel") << u"cancel"_s;
        QTest::newRow("pause") << u"pause"_s;
    }
    void stoppedJobLeavesItsThreadToAJobOfItsOwn()
    {
        QFETCH(QString, operation);
        EngineFixture f;
        const TransferRecord stopped = f.download(f.bookmarkA);
        f.engine->enqueue({stopped});
        QVERIFY(f.jobs->waitForStarts(1));
        if (operation == u"cancel")
            f.engine->cancel(stopped.id);
        else
            f.engine->pause(stopped.id);
        f.engine->waitUntilIdle();
        // These jobs do obey a stop request, so the pause or cancel ends them without a call to
        // end. The thread stays behind idle instead of exiting.
        QCOMPARE(f.jobs->live(), 0);
        QVERIFY(eventually([&] { return f.engine->idleJobThreadCount() == 1; }));

        // The next job runs on the same thread, and the earlier stop is not its own.
        const TransferRecord next = f.download(f.bookmarkA);
        f.engine->enqueue({next});
        QVERIFY(f.jobs->waitForStarts(2));
        QCOMPARE(f.jobs->threadOf(next.id), f.jobs->threadOf(stopped.id));
        QVERIFY(f.reaches(next.id, TransferState::running));
        // A stop request left over on the thread would end this job before the test does. That it
        // is still running, completes with the outcome given here and appears once in the list of
        // starts shows that its stop signal is its own.
        f.jobs->end(next.id, Outcome{u"checked"_s, nullptr});
        QVERIFY(f.reaches(next.id, TransferState::completed));
        QCOMPARE(f.jobs->started(), (QList<QUuid>{stopped.id, next.id}));
    }

    void pausedJobHoldsItsSlotUntilItsThreadEnds()
    {
        EngineFixture f;
        const TransferRecord first = f.download(f.bookmarkA);
        const TransferRecord second = f.download(f.bookmarkA);
        f.jobs->ignoreStop(first.id);
        f.engine->enqueue({first, second});
        QVERIFY(f.jobs->waitForStarts(1));
        f.engine->pause(first.id);
        QCOMPARE(*f.state(first.id), TransferState::paused);
        // That nothing happens can't be awaited as an event, so the engine gets a short while in
        // which it could wrongly start the second job before the states are compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(*f.state(second.id), TransferState::pending);
        QCOMPARE(f.jobs->started().size(), 1);

        // Resumed before its thread ended: it waits, and the old run's end starts it again.
        f.engine->resume(first.id);
        QCOMPARE(*f.state(first.id), TransferState::pending);
        // The end of the old run is a success, yet the job isn't completed by it: the resume asked
        // for a new run. Being older than the second job, it also gets the freed slot first.
        f.jobs->end(first.id);
        QVERIFY(f.jobs->waitForStarts(2));
        QCOMPARE(f.jobs->started()[1], first.id);
        QVERIFY(f.reaches(first.id, TransferState::running));
        QCOMPARE(*f.state(second.id), TransferState::pending);
    }

    // A job past its transfer leaves its slot to the next one and stays running until it ends;
    // no more jobs of a bookmark finish so at once than its limit, and a pause of a finishing
    // job starts nothing.
    void transferredJobLeavesItsSlot()
    {
        // With a limit of 1 the bookmark has one slot for transferring and one place for
        // finishing. The first job moves from the slot to the place, so two jobs run at once
        // although the limit is one.
        EngineFixture f(1);
        using S = TransferState;
        QList<TransferRecord> records;
        for (int i = 0; i < 4; ++i)
            records.append(f.download(f.bookmarkA));
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(1));
        f.jobs->transfer(records[0].id);
        QVERIFY(f.jobs->waitForStarts(2));
        QCOMPARE(*f.state(records[0].id), S::running);
        QCOMPARE(*f.state(records[1].id), S::running);

        // The first still finishes: the second keeps its slot.
        f.jobs->transfer(records[1].id);
        QVERIFY(f.jobs->waitForTransferred(2));
        // The paused job ignores its stop and so still occupies the finishing place. The second
        // job therefore can't leave its slot, and the third waits on.
        f.jobs->ignoreStop(records[0].id);
        f.engine->pause(records[0].id);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(*f.state(records[2].id), S::pending);
        f.jobs->end(records[0].id);
        // With the first job gone the place is free and the second can use it or end; either way
        // the slot opens for the third. The first stays paused although its task ended in success.
        f.jobs->end(records[1].id, Outcome{u"checked"_s, nullptr});
        QVERIFY(f.reaches(records[1].id, S::completed));
        QCOMPARE(*f.state(records[0].id), S::paused);
        QVERIFY(f.jobs->waitForStarts(3));
        QCOMPARE(f.jobs->started()[2], records[2].id);
        // The third job finds the finishing place empty, so its slot passes to the fourth right
        // away, as it did at the start of the test.
        f.jobs->transfer(records[2].id);
        QVERIFY(f.jobs->waitForStarts(4));
        f.jobs->end(records[2].id);
        f.jobs->end(records[3].id);
        f.engine->waitUntilIdle();
        QCOMPARE(*f.state(records[3].id), S::completed);
    }

    // A job past its transfer that waits only for the disk holds no finishing place: the next
    // job past its transfer takes it at once and the one after that starts, all three running.
    void jobWaitingForTheDiskHoldsNoPlace()
    {
        EngineFixture f(1);
        using S = TransferState;
        QList<TransferRecord> records;
        for (int i = 0; i < 4; ++i)
            records.append(f.download(f.bookmarkA));
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(1));
        f.jobs->transfer(records[0].id);
        QVERIFY(f.jobs->waitForStarts(2));
        // Waiting for the disk gives the finishing place back while the job is still running. The
        // second job can then move into it, which opens the slot for the third.
        f.jobs->waitForDisk(records[0].id);
        QVERIFY(f.jobs->waitForDiskWaits(1));
        f.jobs->transfer(records[1].id);
        QVERIFY(f.jobs->waitForStarts(3));
        QCOMPARE(f.jobs->started()[2], records[2].id);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(*f.state(records[i].id), S::running);

        // The second holds the finishing place now: the third, past its transfer, keeps its slot.
        f.jobs->transfer(records[2].id);
        QVERIFY(f.jobs->waitForTransferred(3));
        QCOMPARE(f.jobs->started().size(), 3);
        // The first job held no place any more, so its end frees none and the count of starts
        // stays at three. Only the end of the second frees the place; the third moves into it and
        // the fourth gets the slot.
        f.jobs->end(records[0].id, Outcome{u"checked"_s, nullptr});
        QVERIFY(f.reaches(records[0].id, S::completed));
        QCOMPARE(f.jobs->started().size(), 3);
        f.jobs->end(records[1].id);
        QVERIFY(f.jobs->waitForStarts(4));
        f.jobs->end(records[2].id);
        f.jobs->end(records[3].id);
        f.engine->waitUntilIdle();
        for (const TransferRecord& record : records)
            QCOMPARE(*f.state(record.id), S::completed);
    }

    // A job past its transfer that found every finishing place taken leaves its slot as soon as
    // one frees, oldest first, not only when its own task ends; one that meanwhile was paused, or
    // whose task ended, is passed over.
    void transferredJobLeavesItsSlotWhenAFinishingPlaceFrees()
    {
        EngineFixture f(1);
        using S = TransferState;
        QList<TransferRecord> records;
        for (int i = 0; i < 4; ++i)
            records.append(f.download(f.bookmarkA));
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(1));
        f.jobs->transfer(records[0].id);
        QVERIFY(f.jobs->waitForStarts(2));
        f.jobs->transfer(records[1].id); // every finishing place is taken: it keeps its slot
        QVERIFY(f.jobs->waitForTransferred(2));
        QCOMPARE(f.jobs->started().size(), 2);

        // The first job's end frees the place, the second moves in and gives up its slot, and the
        // third starts. The second is still running at that point, so it wasn't its own end that
        // opened the slot.
        f.jobs->end(records[0].id);
        QVERIFY(f.reaches(records[0].id, S::completed));
        QVERIFY(f.jobs->waitForStarts(3));
        QCOMPARE(f.jobs->started()[2], records[2].id);
        QCOMPARE(*f.state(records[1].id), S::running);

        // The third waits for a place behind the second and is paused meanwhile: the second's
        // end starts nothing for it, so the fourth waits for the third's task to end.
        f.jobs->transfer(records[2].id);
        QVERIFY(f.jobs->waitForTransferred(3));
        // Ignoring the stop keeps the third job's task alive through the pause, so it goes on
        // holding the slot. Otherwise the pause would end the task and the fourth job would start
        // at once.
        f.jobs->ignoreStop(records[2].id);
        f.engine->pause(records[2].id);
        f.jobs->end(records[1].id, Outcome{u"checked"_s, nullptr});
        QVERIFY(f.reaches(records[1].id, S::completed));
        QCOMPARE(f.jobs->started().size(), 3);
        QCOMPARE(*f.state(records[3].id), S::pending);
        f.jobs->end(records[2].id);
        QVERIFY(f.jobs->waitForStarts(4));
        QCOMPARE(f.jobs->started()[3], records[3].id);
        f.jobs->end(records[3].id);
        f.engine->waitUntilIdle();
        QCOMPARE(*f.state(records[2].id), S::paused);
        QCOMPARE(*f.state(records[3].id), S::completed);
    }

    void runningCancelAndRemoveEndWithTheThread()
    {
        EngineFixture f;
        const TransferRecord job = f.download(f.bookmarkA);
        writeFile(job.localPath + TransferEngine::partSuffix, 10);
        f.jobs->ignoreStop(job.id);
        f.engine->enqueue({job});
        QVERIFY(f.jobs->waitForStarts(1));
        // On a running job remove acts as a cancel. As long as its thread lives, clearFinished has
        // to spare it too, although its state is already cancelled, and the part file stays
        // because the thread may still be writing it.
        f.engine->remove(job.id);
        QCOMPARE(*f.state(job.id), TransferState::cancelled);
        f.engine->clearFinished();
        QCOMPARE(*f.state(job.id), TransferState::cancelled);
        QVERIFY(QFile::exists(job.localPath + TransferEngine::partSuffix));

        f.jobs->end(job.id); // even a success stays cancelled
        QVERIFY(eventually([&] { return !QFile::exists(job.localPath + TransferEngine::partSuffix); }));
        QCOMPARE(*f.state(job.id), TransferState::cancelled);
        // Now that the thread has ended, the same call drops the record from the queue and the
        // store.
        f.engine->remove(job.id);
        QVERIFY(!f.find(job.id));
        QVERIFY(!f.stored(job.id));
    }

    void cancelledUploadRemovesRemotePartOnlyAfterItsSource_data()
    {
        QTest::addColumn<bool>("sourceRecorded");
        QTest::newRow("source recorded") << true;
        QTest::newRow("no source yet") << false;
    }
    void cancelledUploadRemovesRemotePartOnlyAfterItsSource()
    {
        QFETCH(bool, sourceRecorded);
        EngineFixture f;
        const TransferRecord job = f.upload(f.bookmarkA);
        f.server->addFile(remotePartPath(job), "partial", baseDate());
        f.engine->enqueue({job});
        QVERIFY(f.jobs->waitForStarts(1));
        // Recording the source decides whether the part on the server may go. Both rows start with
        // the same file on the server and differ only in this call.
        if (sourceRecorded)
            f.report(job)->setSource(1000, baseDate(), 0);
        f.engine->cancel(job.id);
        QVERIFY(f.reaches(job.id, TransferState::cancelled));
        QVERIFY(eventually([&] { return f.jobs->live() == 0; }));
        if (sourceRecorded) {
            QVERIFY(eventually([&] { return !f.server->data(remotePartPath(job)); }));
        } else {
            // That a file stays can't be awaited, so the engine is destroyed first. With its
            // threads joined, no removal can come later and the check is final.
            f.engine.reset(); // waits for every thread the engine started
            QVERIFY(f.server->data(remotePartPath(job)));
        }
    }

    void outcomes_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<int>("error"); // -1: none, else a PemoError::Kind
        QTest::addColumn<TransferState>("expectedState");
        QTest::addColumn<qint64>("expectedBytes");

        using K = PemoError::Kind;
        // Each job has reported 400 bytes before it ends. A success sets the count to the full
        // 1000, a lost connection or a cancelled error keeps the 400 for a later resume, and a
        // changed source or failed verification sets it to 0, because what was transferred can't
        // be continued.
        QTest::newRow("download completes") << TransferDirection::download << -1 << TransferState::completed << 1000LL;
        QTest::newRow("upload completes") << TransferDirection::upload << -1 << TransferState::completed << 1000LL;
        QTest::newRow("cancelled becomes paused") << TransferDirection::download << int(K::cancelled)
                                                  << TransferState::paused << 400LL;
        QTest::newRow("source changed starts over") << TransferDirection::upload << int(K::sourceChanged)
                                                    << TransferState::failed << 0LL;
        QTest::newRow("verification failed starts over") << TransferDirection::download
                                                         << int(K::verificationFailed) << TransferState::failed << 0LL;
        QTest::newRow("connection lost keeps its bytes") << TransferDirection::download << int(K::connectionLost)
                                                         << TransferState::failed << 400LL;
    }
    void outcomes()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(int, error);
        QFETCH(TransferState, expectedState);
        QFETCH(qint64, expectedBytes);

        EngineFixture f;
        const TransferRecord job = f.record(direction, f.bookmarkA);
        f.engine->enqueue({job});
        QVERIFY(f.jobs->waitForStarts(1));
        f.report(job)->progress(400);
        // Some error kinds carry a text and are built with one, here the local path; the others
        // take the kind alone. A negative number in the table leaves this empty and stands for
        // success.
        const std::optional<PemoError> thrown =
            error < 0 ? std::nullopt
                      : std::optional(PemoError::hasPayload(PemoError::Kind(error))
                                          ? PemoError(PemoError::Kind(error), job.localPath)
                                          : PemoError(PemoError::Kind(error)));
        const QString note = L(u"Größe geprüft"_s, u"size verified"_s);
        f.jobs->end(job.id, thrown ? Outcome{{}, errorOf(*thrown)} : Outcome{note, {}});
        QVERIFY(f.reaches(job.id, expectedState));

        const TransferRecord after = f.find(job.id)->record;
        QCOMPARE(after.transferredBytes, expectedBytes);
        // The whole record is compared, so the store must hold the final byte count, times and
        // message, not just the state.
        QCOMPARE(*f.stored(job.id), after);
        QCOMPARE(after.finishedAt.has_value(), !thrown);
        QCOMPARE(after.errorMessage, expectedState == TransferState::failed ? std::optional(userMessage(*thrown))
                                                                             : std::optional<QString>());
        QList<LogEntry> entries;
        // The log line may come after the state change, so it is waited for. The lambda keeps the
        // entries it fetched for the checks below. A paused job logs nothing, hence there is
        // nothing to wait for in that case.
        if (expectedState != TransferState::paused)
            QVERIFY(eventually([&] { return !(entries = f.log->entries()).isEmpty(); }));
        else
            entries = f.log->entries();
        if (!thrown) {
            // The fixture's clock hasn't been moved in this test, so the finishing time is exactly
            // the base date.
            QCOMPARE(after.finishedAt, baseDate());
            const bool download = direction == TransferDirection::download;
            // The line names the place where the file ended up: the local path for a download, the
            // server path for an upload. The size and the note the job returned follow in
            // brackets.
            const QString expected = (download ? L(u"Heruntergeladen"_s, u"Downloaded"_s)
                                               : L(u"Hochgeladen"_s, u"Uploaded"_s))
                                     + u": "_s + (download ? job.localPath : job.remotePath) + u" ("_s
                                     + Format::bytes(1000) + u", "_s + note + u")"_s;
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries[0].level, LogEntry::Level::success);
            QCOMPARE(entries[0].message, expected);
        } else if (expectedState == TransferState::failed) {
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries[0].level, LogEntry::Level::error);
            QCOMPARE(entries[0].message, L(u"Transfer fehlgeschlagen: "_s, u"Transfer failed: "_s) + fileName(job)
                                             + u" \u2013 "_s + userMessage(*thrown));
        } else {
            QVERIFY(entries.isEmpty());
        }
    }

    void providerFailureFailsTheJob()
    {
        EngineFixture f;
        // This engine gets a provider that throws instead of returning a connection. The job body
        // throws a different error, so the message compared at the end also proves that the
        // failure came from the provider and the body didn't run.
        f.engine = std::make_unique<TransferEngine>(
            f.database, 1, f.log,
            [](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> {
                throw PemoError::hostUnreachable(u"files.example.org"_s);
            },
            [](const TransferJob&, TransferJobContext&) -> QString { throw std::logic_error("no body expected"); });
        const TransferRecord job = f.download(f.bookmarkA);
        f.engine->enqueue({job});
        QVERIFY(f.reaches(job.id, TransferState::failed));
        QCOMPARE(f.find(job.id)->record.errorMessage, userMessage(PemoError::hostUnreachable(u"files.example.org"_s)));
    }

    void sameDestinationWaitsForTheJobHoldingIt_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<bool>("otherBookmark");
        QTest::addColumn<bool>("waits");
        QTest::newRow("download onto the same local file") << TransferDirection::download << true << true;
        QTest::newRow("upload onto the same server file") << TransferDirection::upload << false << true;
        QTest::newRow("upload, same path on another server") << TransferDirection::upload << true << false;
    }
    void sameDestinationWaitsForTheJobHoldingIt()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(bool, otherBookmark);
        QFETCH(bool, waits);
        // Four slots are more than the three jobs need, so only a shared destination can keep one
        // waiting.
        EngineFixture f(4);
        const TransferRecord first = f.record(direction, f.bookmarkA);
        TransferRecord second = f.record(direction, otherBookmark ? f.bookmarkB : f.bookmarkA);
        second.localPath = first.localPath;
        // The detour through "." spells the same server path in another way. In the upload row the
        // job still waits, so destinations are compared in a normalised form and not as plain
        // text.
        second.remotePath = u"/remote/./"_s + RemotePath::lastComponent(first.remotePath);
        const TransferRecord unrelated = f.record(direction, f.bookmarkA);
        f.engine->enqueue({first, second, unrelated});
        // The unrelated job is queued last and starts even when the second waits: a job held back
        // by its destination doesn't block the ones behind it. In the row with another server all
        // three start, although both uploads read the same local file.
        QVERIFY(f.jobs->waitForStarts(waits ? 2 : 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(*f.state(second.id), waits ? TransferState::pending : TransferState::running);
        QCOMPARE(*f.state(unrelated.id), TransferState::running);
        if (!waits)
            return;
        f.jobs->end(first.id);
        QVERIFY(f.reaches(second.id, TransferState::running));
    }

    // A part file belongs to the job that writes it: cancelling or removing another job with
    // the same destination leaves it to the live job, which removes it when it is cancelled.
    void partFileOfALiveJobOutlastsAnotherJobWithItsDestination_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::newRow("download onto one local file") << TransferDirection::download;
        QTest::newRow("upload onto one server file") << TransferDirection::upload;
    }
    void partFileOfALiveJobOutlastsAnotherJobWithItsDestination()
    {
        QFETCH(TransferDirection, direction);
        const bool download = direction == TransferDirection::download;
        EngineFixture f(4);
        const TransferRecord first = f.record(direction, f.bookmarkA);
        TransferRecord second = f.record(direction, f.bookmarkA);
        second.localPath = first.localPath;
        second.remotePath = first.remotePath;
        // The part a job writes: a local one is named after the destination, a server one
        // after the job.
        const auto writePart = [&](const TransferRecord& job) {
            // A source is recorded along with the part, because for an upload the part on the
            // server is removed only when the job has one.
            f.report(job)->setSource(1000, baseDate(), 0);
            if (download)
                writeFile(job.localPath + TransferEngine::partSuffix, 10);
            else
                f.server->addFile(remotePartPath(job), "partial", baseDate());
        };
        const auto hasPart = [&](const TransferRecord& job) {
            return download ? QFile::exists(job.localPath + TransferEngine::partSuffix)
                            : f.server->data(remotePartPath(job)).has_value();
        };

        f.engine->enqueue({first});
        QVERIFY(f.jobs->waitForStarts(1));
        writePart(first);
        // The pause ends the first job's run but keeps its part. With no thread left it no longer
        // holds the destination, so the second job can start although the first is still in the
        // queue.
        f.engine->pause(first.id);
        f.engine->waitUntilIdle();
        f.engine->enqueue({second});
        QVERIFY(f.jobs->waitForStarts(2));
        writePart(second);

        // For downloads both jobs share one part file, so deleting it for the first would destroy
        // what the second is writing. For uploads the parts are separate, and the cancel may
        // remove the first one's.
        f.engine->cancel(first.id);
        f.engine->remove(first.id);
        QVERIFY(!f.find(first.id));
        QVERIFY(hasPart(second));
        QCOMPARE(*f.state(second.id), TransferState::running);

        f.engine->cancel(second.id);
        f.engine->waitUntilIdle();
        // Cancelling the live job removes its part. The first job's must be gone as well: for
        // downloads it is the same file, for uploads it was removed by that job's own cancel.
        QVERIFY(!hasPart(second));
        QVERIFY(!hasPart(first));
    }

    // The part file of a cancelled running download goes before the job waiting for its
    // destination starts, so that the next job never has its own part file removed.
    void nextJobForADestinationStartsAfterThePartFileIsGone()
    {
        EngineFixture f(4);
        const TransferRecord first = f.download(f.bookmarkA);
        TransferRecord second = f.download(f.bookmarkA);
        second.localPath = first.localPath;
        const QString part = first.localPath + TransferEngine::partSuffix;
        writeFile(part, 10);
        f.jobs->ignoreStop(first.id);
        f.engine->enqueue({first, second});
        QVERIFY(f.jobs->waitForStarts(1));
        f.engine->cancel(first.id);
        f.jobs->end(first.id);
        // The second start is the signal that the destination was released. The file is checked
        // right after it without any polling, since its removal has to come before that start, not
        // just at some time.
        QVERIFY(f.jobs->waitForStarts(2));
        QVERIFY(!QFile::exists(part));
        QCOMPARE(*f.state(second.id), TransferState::running);
    }

    // Idle means that every effect of every ended job can be seen: its log line is in the
    // log and its part file is gone, also a server part whose removal takes a while.
    void waitUntilIdleSeesEveryEffectOfTheEndedJobs()
    {
        // Makes the removal of the server part last longer than the job itself. If waitUntilIdle
        // returned as soon as no job was running, the part would still be there when the test
        // looks.
        struct SlowRemoval final : ForwardingFileSystem {
            using ForwardingFileSystem::ForwardingFileSystem;
            void removeFile(const QString& path, std::stop_token stop) override
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ForwardingFileSystem::removeFile(path, stop);
            }
        };
        EngineFixture f(4);
        f.backend = std::make_shared<SlowRemoval>(f.server);
        f.open(4);
        const TransferRecord upload = f.upload(f.bookmarkA);
        const TransferRecord download = f.download(f.bookmarkA);
        f.server->addFile(remotePartPath(upload), "partial", baseDate());
        f.engine->enqueue({upload, download});
        QVERIFY(f.jobs->waitForStarts(2));
        f.report(upload)->setSource(1000, baseDate(), 0);
        f.engine->cancel(upload.id);
        f.jobs->end(download.id, {u"checked"_s, {}});

        // What follows is checked once and without polling, as the wait itself is under test. The
        // upload covers the removal of the part, the download covers the log line.
        f.engine->waitUntilIdle();
        QVERIFY(!f.server->data(remotePartPath(upload)));
        const QList<LogEntry> entries = f.log->entries();
        QVERIFY(!entries.isEmpty());
        QVERIFY(entries.last().message.contains(download.localPath));
        QCOMPARE(entries.last().level, LogEntry::Level::success);
    }

    void restoreBringsTheQueueBackPaused()
    {
        EngineFixture f;
        TransferRecord running = f.download(f.bookmarkA);
        running.state = TransferState::running;
        running.transferredBytes = 5;
        // The part file's length of 321 differs from the 5 bytes in the record, so the result
        // shows which one counts. A download without a part file keeps its recorded 77, and an
        // upload its 600.
        writeFile(running.localPath + TransferEngine::partSuffix, 321);
        TransferRecord noPart = f.download(f.bookmarkA);
        noPart.transferredBytes = 77;
        TransferRecord upload = f.upload(f.bookmarkA);
        upload.state = TransferState::running;
        upload.transferredBytes = 600;
        TransferRecord failed = f.download(f.bookmarkB);
        failed.state = TransferState::failed;
        failed.errorMessage = u"broken"_s;
        TransferRecord completed = f.upload(f.bookmarkB);
        completed.state = TransferState::completed;
        completed.finishedAt = baseDate();
        // Saving in reverse shows that the restored order doesn't come from the order of saving.
        for (const auto& record : {completed, failed, upload, noPart, running}) // stored newest first
            f.database->saveTransfer(record);

        f.engine->restore();
        QList<TransferRecord> restored;
        for (const auto& snapshot : f.engine->snapshot())
            restored.append(snapshot.record);
        auto expectPaused = [](TransferRecord record, qint64 bytes) {
            record.state = TransferState::paused;
            record.transferredBytes = bytes;
            return record;
        };
        const QList<TransferRecord> expected{expectPaused(running, 321), expectPaused(noPart, 77),
                                             expectPaused(upload, 600), failed, completed};
        QCOMPARE(restored, expected);
        // The corrected states and byte counts are written back too, so the store must equal the
        // restored queue once the writes are through.
        QVERIFY(f.engine->waitUntilStored());
        QCOMPARE(f.database->allTransfers(), expected);
        QCOMPARE(f.engine->updates().take()->toList().size(), 5);
        QVERIFY(f.jobs->started().isEmpty());

        // Called again, it leaves what the engine already holds alone.
        f.engine->cancel(noPart.id);
        f.engine->restore();
        QCOMPARE(f.engine->snapshot().size(), 5);
        QCOMPARE(*f.state(noPart.id), TransferState::cancelled);
    }

    void queueSurvivesTheEngine()
    {
        EngineFixture f;
        const QList<TransferRecord> records{f.download(f.bookmarkA), f.upload(f.bookmarkA), f.download(f.bookmarkA)};
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(1));
        f.report(records[0])->setSource(1000, baseDate(), 0);
        f.jobs->end(records[0].id, {u"ok"_s, {}});
        QVERIFY(f.jobs->waitForStarts(2));
        f.report(records[1])->progress(250);
        // Progress that follows closely on the last write is held back from the store. Moving the
        // clock by 1.5 s lets the report of 300 bytes through, so that the count shown before the
        // restart is also the one read back.
        f.clock->advance(1500);
        f.report(records[1])->progress(300);
        const QList<TransferSnapshot> before = f.engine->snapshot().toList();

        f.open(1); // the old engine stops and joins its running job first
        QCOMPARE(f.jobs->live(), 0);
        f.engine->restore();
        const QList<TransferSnapshot> after = f.engine->snapshot().toList();
        QCOMPARE(after.size(), 3);
        QCOMPARE(after[0].record, before[0].record);
        // The job that ran and the one that waited both come back paused and otherwise unchanged.
        // Only records are compared, since the measured speed isn't part of them. The count of
        // starts stays at two, so restoring runs nothing by itself.
        TransferRecord wasRunning = before[1].record;
        wasRunning.state = TransferState::paused;
        QCOMPARE(after[1].record, wasRunning);
        TransferRecord wasPending = before[2].record;
        wasPending.state = TransferState::paused;
        QCOMPARE(after[2].record, wasPending);
        QCOMPARE(f.jobs->started().size(), 2);
    }

    void speedMeter()
    {
        EngineFixture f;
        const TransferRecord job = f.download(f.bookmarkA);
        f.engine->enqueue({job});
        QVERIFY(f.jobs->waitForStarts(1));
        // The third argument is the count the meter starts from. After one second at 1,500,000
        // bytes the rate is (1,500,000 - 1,000,000) / 1 s = 500,000, taken as it is because there
        // is no earlier rate to blend with.
        f.report(job)->setSource(10'000'000, baseDate(), 1'000'000);
        f.clock->advance(1000);
        f.report(job)->progress(1'500'000);
        QCOMPARE(f.find(job.id)->bytesPerSecond, 500'000.0);

        // Closer than 0.3 s: the count moves, the meter does not.
        f.clock->advance(200);
        f.report(job)->progress(1'600'000);
        QCOMPARE(f.find(job.id)->record.transferredBytes, 1'600'000);
        QCOMPARE(f.find(job.id)->bytesPerSecond, 500'000.0);
        // The next sample measures both calls' bytes over 0.4 s: 0.3 × 1,000,000 + 0.7 × 500,000.
        f.clock->advance(200);
        // 400,000 bytes have come in since the last sample at 1,500,000, and over 0.4 s that is
        // 1,000,000 per second. Had the skipped report moved the starting point, the sample would
        // cover 300,000 bytes in 0.2 s and give another result.
        f.report(job)->progress(1'900'000);
        QCOMPARE(f.find(job.id)->bytesPerSecond, 650'000.0);
        // Past the announced size nothing is left, never less than nothing.
        QCOMPARE(*f.find(job.id)->remainingSeconds(), 0.0);

        f.engine->pause(job.id);
        QCOMPARE(f.find(job.id)->bytesPerSecond, 0.0);
        f.report(job)->progress(2'000'000); // late report of a paused job
        QCOMPARE(f.find(job.id)->record.transferredBytes, 1'900'000);
        // A paused job still accepts the size of its source but not the starting count of 7, so
        // the bytes it was paused with are kept.
        f.report(job)->setSource(20, baseDate().addSecs(5), 7);
        QCOMPARE(f.find(job.id)->record.sourceSize, 20);
        QCOMPARE(f.find(job.id)->record.transferredBytes, 1'900'000);
    }

    void progressIsThrottled()
    {
        EngineFixture f;
        const TransferRecord job = f.download(f.bookmarkA);
        f.engine->enqueue({job});
        QVERIFY(f.jobs->waitForStarts(1));
        // Takes the list published for the start, so that a list found later must come from a
        // progress report.
        QVERIFY(f.engine->updates().take());

        f.clock->advance(100);
        f.report(job)->progress(10);
        QVERIFY(!f.engine->updates().take());
        QCOMPARE(f.stored(job.id)->transferredBytes, 0);

        f.clock->advance(100);
        f.report(job)->progress(20);
        // By now 200 ms have passed since the start: enough for a new list to be published, but
        // not for a write to the store, which still holds 0. The write comes with the report at
        // 1000 ms. Each step moves the clock before it reports, so the limits are met without real
        // waiting.
        const auto published = f.engine->updates().take();
        QVERIFY(published);
        QCOMPARE(published->at(0).record.transferredBytes, 20);
        QCOMPARE(f.stored(job.id)->transferredBytes, 0);

        f.clock->advance(800);
        f.report(job)->progress(30);
        QCOMPARE(f.stored(job.id)->transferredBytes, 30);
        // A state change is written and published at once.
        f.report(job)->progress(40);
        f.engine->pause(job.id);
        QCOMPARE(f.stored(job.id)->transferredBytes, 40);
        QCOMPARE(f.engine->updates().take()->at(0).record.state, TransferState::paused);
    }

    void updatesKeepOnlyTheNewestList()
    {
        EngineFixture f;
        int notified = 0;
        f.engine->updates().setNotice([&] { ++notified; });
        const TransferRecord first = f.download(f.bookmarkA);
        const TransferRecord second = f.download(f.bookmarkA);
        f.engine->enqueue({first});
        f.engine->enqueue({second});
        f.engine->setPriority(TransferPriority::low, second.id);
        // Three publications, one notice: the list waits unread behind it.
        QCOMPARE(notified, 1);
        // Taking the list empties the place, so a second take finds nothing, and the next
        // publication gives a notice again.
        const auto newest = f.engine->updates().take();
        QVERIFY(newest);
        QCOMPARE(newest->size(), 2);
        QCOMPARE(newest->at(1).record.priority, TransferPriority::low);
        QVERIFY(!f.engine->updates().take());
        f.engine->setPriority(TransferPriority::high, first.id);
        QCOMPARE(notified, 2);
        f.engine->updates().take();
        // The notice refers to a local counter that is destroyed before the fixture, so it is
        // taken away while both still exist.
        f.engine->updates().setNotice({});

        std::optional<TransferQueueView> received;
        // next blocks until a list is there. It doesn't matter whether the reader or clearFinished
        // comes first, because a published list waits to be read. Clearing publishes even though
        // no job was finished, otherwise the join would hang, and only after the join may the
        // result be read.
        std::jthread reader([&] { received = f.engine->updates().next(); });
        f.engine->clearFinished();
        reader.join();
        QVERIFY(received);
        QCOMPARE(received->size(), 2);
    }

    void remainingSeconds_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<std::optional<double>>("expected");
        // The record has 100 bytes transferred, so (1000 - 100) / 100 gives 9 seconds. A rate has
        // to be above 1 to count, and with a total of 50 the remainder of -50 is raised to 0
        // instead of giving a negative time.
        QTest::newRow("running") << TransferState::running << 100.0 << 1000LL << std::optional(9.0);
        QTest::newRow("rate exactly 1") << TransferState::running << 1.0 << 1000LL << std::optional<double>();
        QTest::newRow("unknown size") << TransferState::running << 100.0 << 0LL << std::optional<double>();
        QTest::newRow("more than the total") << TransferState::running << 50.0 << 50LL << std::optional(0.0);
        QTest::newRow("paused") << TransferState::paused << 100.0 << 1000LL << std::optional<double>();
    }
    void remainingSeconds()
    {
        QFETCH(TransferState, state);
        QFETCH(double, rate);
        QFETCH(qint64, total);
        QFETCH(std::optional<double>, expected);
        TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::download, u"/tmp/a"_s,
                              u"/a"_s, total, 100, state, TransferPriority::normal, std::nullopt, baseDate(),
                              std::nullopt, std::nullopt, std::nullopt};
        QCOMPARE((TransferSnapshot{record, rate}.remainingSeconds()), expected);
    }

    void waitUntilIdle()
    {
        EngineFixture f(2);
        f.engine->waitUntilIdle(); // empty queue
        const QList<TransferRecord> records{f.download(f.bookmarkA), f.download(f.bookmarkA), f.download(f.bookmarkA)};
        f.engine->enqueue(records);
        QVERIFY(f.jobs->waitForStarts(2));
        // The third job is paused so that it can't take the slot the first one frees. Idle then
        // depends on the two running jobs alone.
        f.engine->pause(records[2].id);
        // Declared before the waiting thread so that it outlives it: the thread is joined when it
        // goes out of scope at the end of the slot.
        std::atomic<bool> returned = false;
        std::jthread waiter([&] {
            f.engine->waitUntilIdle();
            returned = true;
        });
        f.jobs->end(records[0].id);
        QVERIFY(f.reaches(records[0].id, TransferState::completed));
        // One job has completed but the second still runs, so the waiting thread must not have
        // returned yet. It is released by the second one's failure, which counts as an end just
        // like a success.
        QVERIFY(!returned);
        f.jobs->end(records[1].id, {{}, errorOf(PemoError::connectionLost())});
        QVERIFY(eventually([&] { return returned.load(); }));
        // Paused, failed and completed jobs leave it idle.
        f.engine->waitUntilIdle();
    }

    void failingStoreIsIgnored()
    {
        // A store in which saving, deleting and loading throw. The engine has to catch these
        // errors itself and go on with the queue it holds in memory.
        struct BrokenStore final : TransferStore {
            void saveTransfer(const TransferRecord&) override { throw PemoError::generic(u"disk full"_s); }
            void deleteTransfer(const QUuid&) override { throw PemoError::generic(u"disk full"_s); }
            QList<TransferRecord> allTransfers() override { throw PemoError::generic(u"disk full"_s); }
        };
        EngineFixture f;
        f.engine = std::make_unique<TransferEngine>(
            std::make_shared<BrokenStore>(), 1, f.log,
            [server = f.server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
            [jobs = f.jobs](const TransferJob& job, TransferJobContext& context) { return jobs->run(job, context); });
        f.engine->restore();
        // A restore that couldn't read anything publishes no list. The job afterwards runs to its
        // end and can be cleared, although none of its states could be written.
        QVERIFY(!f.engine->updates().take());
        const TransferRecord job = f.download(f.bookmarkA);
        f.engine->enqueue({job});
        QVERIFY(f.jobs->waitForStarts(1));
        f.jobs->end(job.id);
        QVERIFY(f.reaches(job.id, TransferState::completed));
        f.engine->clearFinished();
        QVERIFY(f.engine->snapshot().isEmpty());
    }
};

// Runs the slots under a core application without a GUI. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TransferEngineTests)
#include "TransferEngineTests.moc"
