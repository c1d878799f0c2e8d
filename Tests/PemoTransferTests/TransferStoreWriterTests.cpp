#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <set>

#include "PemoError.hpp"
#include "Support/EngineFixture.hpp"
#include "TransferStoreWriter.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A store that notes every transaction, can hold the writer inside one until released,
// and refuses the records it is told to.
class NotingStore final : public TransferStore {
public:
    struct Transaction {
        QList<QUuid> saved;
        QList<QUuid> deleted;
    };

    void saveTransfer(const TransferRecord& record) override { writeTransfers({record}, {}); }
    void deleteTransfer(const QUuid& id) override { writeTransfers({}, {id}); }
    QList<TransferRecord> allTransfers() override { return {}; }
    void writeTransfers(const QList<TransferRecord>& saves, const QList<QUuid>& deletes) override
    {
        std::unique_lock lock(m_mutex);
        Transaction transaction;
        for (const auto& record : saves) {
            if (refused.contains(record.id))
                throw PemoError::generic(u"disk full"_s);
            transaction.saved.append(record.id);
        }
        transaction.deleted = deletes;
        transactions.append(transaction);
        for (const auto& record : saves)
            rows[record.id] = record;
        for (const auto& id : deletes)
            rows.remove(id);
        m_changed.wait(lock, [&] { return !held; });
    }

    void hold()
    {
        const std::lock_guard lock(m_mutex);
        held = true;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        held = false;
        m_changed.notify_all();
    }
    bool waitForTransactions(qsizetype count)
    {
        return eventually([&] {
            const std::lock_guard lock(m_mutex);
            return transactions.size() >= count;
        });
    }

    std::set<QUuid> refused;
    QList<Transaction> transactions;
    QHash<QUuid, TransferRecord> rows;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool held = false;
};

TransferRecord recordWith(qint64 bytes)
{
    return TransferRecord{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::upload, u"/tmp/a"_s, u"/a"_s,
                          100, bytes, TransferState::running, TransferPriority::normal, std::nullopt, baseDate(),
                          std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

class TransferStoreWriterTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Writes queued while a transaction is being written go into the next one together, each
    // record once as it was last queued, and the later of a save and a delete wins.
    void writesQueuedMeanwhileGoInOneTransaction()
    {
        auto store = std::make_shared<NotingStore>();
        TransferStoreWriter writer(store);
        TransferRecord first = recordWith(0);
        const TransferRecord gone = recordWith(0);
        TransferRecord back = recordWith(0);
        store->hold();
        writer.save(recordWith(0));
        QVERIFY(store->waitForTransactions(1));

        writer.save(first);
        first.transferredBytes = 50;
        writer.save(first);
        writer.save(gone);
        writer.remove(gone.id);
        writer.remove(back.id);
        back.transferredBytes = 7;
        writer.save(back);
        store->release();
        QVERIFY(writer.flush());

        QCOMPARE(store->transactions.size(), 2);
        const auto& second = store->transactions[1];
        QCOMPARE(second.saved.size(), 2);
        QCOMPARE(second.deleted, QList<QUuid>{gone.id});
        QCOMPARE(store->rows.value(first.id).transferredBytes, 50);
        QCOMPARE(store->rows.value(back.id).transferredBytes, 7);
        QVERIFY(!store->rows.contains(gone.id));
    }

    // Records handed over as positions of a list are written as the list holds them, in turn
    // with the writes queued before and after them.
    void recordsOfAListAreWrittenAsListed()
    {
        auto store = std::make_shared<NotingStore>();
        TransferStoreWriter writer(store);
        std::vector<TransferRecord> records;
        for (int i = 0; i < 600; ++i)
            records.push_back(recordWith(i));
        TransferQueueView::Chunks chunks;
        for (size_t first = 0; first < records.size(); first += size_t(TransferQueueView::chunkSize)) {
            auto chunk = std::make_shared<TransferQueueView::Chunk>();
            for (size_t i = first; i < std::min(records.size(), first + size_t(TransferQueueView::chunkSize)); ++i)
                chunk->push_back(TransferSnapshot{records[i], 0});
            chunks.push_back(chunk);
        }
        const TransferQueueView view(std::make_shared<const TransferQueueView::Chunks>(chunks));
        store->hold();
        writer.save(recordWith(0));
        QVERIFY(store->waitForTransactions(1));

        writer.remove(records[1].id);
        writer.save(view, {1, 2, 300, 599});
        writer.remove(std::vector<QUuid>{records[2].id});
        store->release();
        QVERIFY(writer.flush());

        QCOMPARE(store->transactions.size(), 2);
        QCOMPARE(store->transactions[1].deleted, QList<QUuid>{records[2].id});
        QCOMPARE(store->rows.size(), 1 + 3);
        for (const int position : {1, 300, 599})
            QCOMPARE(store->rows.value(records[size_t(position)].id), records[size_t(position)]);
    }

    // A write of more records than a transaction takes goes in several, each full but the
    // last, every record once; a refused one costs only itself, not its whole write.
    void aLargeWriteGoesInBoundedTransactions()
    {
        auto store = std::make_shared<NotingStore>();
        TransferStoreWriter writer(store);
        const qsizetype size = TransferStoreWriter::transactionSize;
        std::vector<TransferRecord> records;
        for (qsizetype i = 0; i < 2 * size + 5; ++i)
            records.push_back(recordWith(i));
        store->refused.insert(records[3].id);
        std::vector<QUuid> gone;
        for (int i = 0; i < 10; ++i)
            gone.push_back(QUuid::createUuid());
        writer.save(records);
        writer.remove(gone);
        QVERIFY(writer.flush());

        qsizetype largest = 0;
        qsizetype written = 0;
        for (const auto& transaction : store->transactions) {
            largest = std::max(largest, transaction.saved.size() + transaction.deleted.size());
            written += transaction.saved.size() + transaction.deleted.size();
        }
        QCOMPARE(largest, size);
        QCOMPARE(store->rows.size(), qsizetype(records.size()) - 1);
        QVERIFY(!store->rows.contains(records[3].id));
        // The refused record's transaction failed and went again one by one.
        QCOMPARE(written, qsizetype(records.size()) - 1 + qsizetype(gone.size()));
    }

    // A record the store refuses costs only itself: the others of its transaction are
    // written one by one.
    void aRefusedRecordCostsOnlyItself()
    {
        auto store = std::make_shared<NotingStore>();
        TransferStoreWriter writer(store);
        const TransferRecord good = recordWith(1);
        const TransferRecord bad = recordWith(2);
        const TransferRecord alsoGood = recordWith(3);
        store->refused.insert(bad.id);
        store->hold();
        writer.save(recordWith(0));
        QVERIFY(store->waitForTransactions(1));
        writer.save(good);
        writer.save(bad);
        writer.save(alsoGood);
        store->release();
        QVERIFY(writer.flush());
        QVERIFY(store->rows.contains(good.id));
        QVERIFY(store->rows.contains(alsoGood.id));
        QVERIFY(!store->rows.contains(bad.id));
    }

    // What is queued when the writer goes is written before its thread ends.
    void endingWritesWhatIsQueued()
    {
        auto store = std::make_shared<NotingStore>();
        const TransferRecord record = recordWith(5);
        {
            TransferStoreWriter writer(store);
            writer.save(record);
        }
        QCOMPARE(store->rows.value(record.id).transferredBytes, 5);

        std::stop_source stop;
        stop.request_stop();
        store->hold();
        TransferStoreWriter writer(store);
        writer.save(recordWith(0));
        QVERIFY(!writer.flush(stop.get_token()));
        store->release();
        QVERIFY(writer.flush());
    }
};

QTEST_GUILESS_MAIN(TransferStoreWriterTests)
#include "TransferStoreWriterTests.moc"
