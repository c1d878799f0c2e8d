#pragma once

// Writes the engine's records to its store on a thread of its own, so that the engine
// queues its writes under its lock and never waits for the disk. Writes go in in the order
// they were queued: everything queued while a write is under way goes into the next one,
// and a record queued again before it was written is written once, as it is then, so a
// state that lasts a few milliseconds need not reach the disk on its own. A write goes in
// transactions of at most transactionSize records, so that a large one never holds every
// record in the store's form at once; a transaction writes every record or none, so a crash
// never loses what an earlier one made durable. A change is on disk at most gatherTime plus
// two writes after it was queued (the one under way when it came, then its own, whose
// transactions the store flushes before it returns); flush() waits for it without the
// gathering.

#include <QHash>
#include <QList>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "TransferModels.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

class TransferStoreWriter {
public:
    // How long the first queued write waits for others to join its transaction.
    static constexpr std::chrono::milliseconds gatherTime{20};
    static constexpr qsizetype transactionSize = 4096;

    explicit TransferStoreWriter(std::shared_ptr<TransferStore> store);
    // Writes what is still queued, then ends its thread.
    ~TransferStoreWriter();

    TransferStoreWriter(const TransferStoreWriter&) = delete;
    TransferStoreWriter& operator=(const TransferStoreWriter&) = delete;

    // From any thread; never waits for I/O.
    void save(const TransferRecord& record);
    // Several at once, handed over whole: the caller pays one lock and one wake-up of the
    // writing thread, which sorts them in.
    void save(std::vector<TransferRecord> records);
    // The records at these positions of the list: a write of much of a queue that has just
    // been listed costs its caller no copy of them.
    void save(TransferQueueView view, std::vector<qsizetype> positions);
    void remove(const QUuid& id);
    void remove(std::vector<QUuid> ids);

    // Waits until everything queued before the call has been written (or has failed to be:
    // store errors are ignored). False when stopped first. Any thread; waits on I/O.
    bool flush(std::stop_token stop = {});

private:
    // What callers queued, in their order; a delete is a change without a record.
    struct Change {
        std::vector<TransferRecord> saves;
        std::vector<QUuid> deletes;
        TransferQueueView listed;
        std::vector<qsizetype> positions; // in listed, also saved
    };
    // The newest record of each id, in the changes that hold them; null: delete.
    using Batch = QHash<QUuid, const TransferRecord*>;

    void queue(Change change, quint64 count);
    void run(std::stop_token stop);
    // The changes folded into one batch, the later change of a record winning; the batch
    // points into changes.
    static Batch fold(const std::vector<Change>& changes);
    // Each slice of the batch goes in one transaction.
    void write(const Batch& batch);
    // When the transaction fails, each write is tried on its own, so that a record the store
    // refuses costs only itself.
    void write(const QList<TransferRecord>& saves, const QList<QUuid>& deletes);

    const std::shared_ptr<TransferStore> m_store;
    std::mutex m_mutex;
    std::condition_variable_any m_queuedChanged;
    std::condition_variable_any m_writtenChanged;
    std::vector<Change> m_pending;
    quint64 m_queued = 0;  // writes queued so far
    quint64 m_written = 0; // of those, how many have been written
    quint64 m_urgent = 0;  // a flush waits for the writes up to here: no gathering
    std::jthread m_thread; // last: it uses the members above
};

} // namespace pemo
