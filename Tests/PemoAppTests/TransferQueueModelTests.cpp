// The queue's rows follow the real engine's lists row by row: new jobs on top, changed jobs
// as dataChanged on their rows alone, gone jobs removed, never a reset; across the engine's
// chunks too. The log's rows follow a real activity log at and beyond its limit.

#include <QAbstractItemModelTester>
#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "InMemoryFileSystem.hpp"
#include "Queue/LogModel.hpp"
#include "TransferEngine.hpp"
#include "Queue/TransferQueueModel.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Holds every job body until opened, so that jobs stay running and waiting as the test wants.
struct Gate {
    std::mutex mutex;
    std::condition_variable_any opened;
    bool open = false;

    void release()
    {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void pass(std::stop_token stop)
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, stop, [&] { return open; });
    }
};

struct Signals {
    explicit Signals(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged), reset(model, &QAbstractItemModel::modelReset),
          layout(model, &QAbstractItemModel::layoutChanged)
    {
    }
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

class TransferQueueModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<Gate> gate;
    std::unique_ptr<TransferEngine> engine;
    const QUuid bookmark = QUuid::createUuid();

    TransferRecord job(const QString& name) const
    {
        return TransferRecord{QUuid::createUuid(), bookmark, TransferDirection::download, folder->filePath(name),
                              u"/srv/"_s + name, 10, 0, TransferState::pending, TransferPriority::normal, std::nullopt,
                              QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
    }

    QList<TransferRecord> jobs(int count, const QString& prefix) const
    {
        QList<TransferRecord> records;
        for (int i = 0; i < count; ++i)
            records.append(job(prefix + QString::number(i)));
        return records;
    }

    // The rows are the engine's queue, newest on top.
    static void verifyMirrors(const TransferQueueModel& model, const TransferQueueView& queue)
    {
        QCOMPARE(model.rowCount(), int(queue.size()));
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(*model.snapshotAt(row), queue[queue.size() - 1 - row]);
    }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        gate = std::make_shared<Gate>();
        auto server = std::make_shared<InMemoryFileSystem>();
        engine = std::make_unique<TransferEngine>(
            std::make_shared<PemoDatabase>(folder->filePath(u"pemo.sqlite"_s)), 1, std::make_shared<ActivityLog>(100),
            [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
            [gate = gate](const TransferJob& job, TransferJobContext&) {
                gate->pass(job.stop);
                throwIfCancelled(job.stop);
                return QString();
            });
    }

    void cleanup()
    {
        gate->release();
        engine.reset();
    }

    void rowsFollowTheEngineOneByOne()
    {
        TransferQueueModel model;
        QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Signals spies(&model);
        model.setQueue(engine->snapshot());
        QCOMPARE(model.rowCount(), 0);

        const QList<TransferRecord> first = jobs(3, u"a"_s);
        engine->enqueue(first);
        model.setQueue(engine->snapshot());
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
        model.setQueue(engine->snapshot());
        QVERIFY(spies.changed.isEmpty() && spies.inserted.isEmpty() && spies.removed.isEmpty());

        // A waiting job leaves; the others keep their order.
        engine->remove(first[1].id);
        model.setQueue(engine->snapshot());
        QCOMPARE(Signals::ranges(spies.removed), (QList<QPair<int, int>>{{2, 2}}));
        verifyMirrors(model, engine->snapshot());
        QCOMPARE(spies.reset.size(), 0);
        QCOMPARE(spies.layout.size(), 0);
    }

    void removalsAndArrivalsAcrossChunks_data()
    {
        QTest::addColumn<QList<int>>("removed"); // queue positions of the first list
        QTest::addColumn<int>("added");
        const int chunk = int(TransferQueueView::chunkSize);
        QTest::newRow("one in the middle") << QList<int>{chunk + 3} << 0;
        QTest::newRow("a run over a chunk border") << QList<int>{chunk - 2, chunk - 1, chunk, chunk + 1} << 0;
        QTest::newRow("first and last, with arrivals") << QList<int>{1, 2 * chunk + 9} << 5;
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
        for (const int position : removed)
            engine->remove(records[position].id);
        engine->enqueue(jobs(added, u"g"_s));
        const TransferQueueView next = engine->snapshot();
        model.setQueue(next);
        verifyMirrors(model, next);
        int removedRows = 0;
        for (const auto& [first, last] : Signals::ranges(spies.removed))
            removedRows += last - first + 1;
        QCOMPARE(removedRows, removed.size());
        QCOMPARE(spies.inserted.size(), added > 0 ? 1 : 0);
        QCOMPARE(spies.reset.size(), 0);
    }

    void logRowsFollowTheLogAtItsLimit()
    {
        ActivityLog log(5);
        QList<LogEntry> copy = log.restartChanges();
        LogModel model;
        QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Signals spies(&model);
        const auto follow = [&] {
            if (auto change = log.changes().take())
                change->apply(copy);
            model.setEntries(copy);
        };
        for (int i = 0; i < 3; ++i)
            log.log(u"line %1"_s.arg(i), LogEntry::Level::info);
        follow();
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
        const LogLevelStyle style = logLevelStyle(LogEntry::Level(level));
        QCOMPARE(style.symbol, symbol);
        QCOMPARE(int(style.tint), tint);
        QCOMPARE(style.label, label);
    }
};

QTEST_GUILESS_MAIN(TransferQueueModelTests)
#include "TransferQueueModelTests.moc"
