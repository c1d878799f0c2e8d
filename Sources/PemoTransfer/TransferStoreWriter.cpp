/*
 * Turns queued saves and removals into store transactions on one background thread. Callers append
 * changes under the mutex and raise a running count; the thread takes the whole pending list,
 * releases the mutex, folds the list to one entry per id and writes that in slices. The counts of
 * queued and written entries are what link a waiting flush to the thread's progress.
 */
#include "TransferStoreWriter.hpp"

namespace pemo {

TransferStoreWriter::TransferStoreWriter(std::shared_ptr<TransferStore> store)
    : m_store(std::move(store)), m_thread([this](std::stop_token stop) { run(stop); })
{
}

TransferStoreWriter::~TransferStoreWriter()
{
    m_thread.request_stop();
    m_thread.join();
}

// The count must equal the entries in the change, since flush compares these totals. An empty
// change is dropped before it can wake the thread.
void TransferStoreWriter::queue(Change change, quint64 count)
{
    if (count == 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(change));
        m_queued += count;
    }
    m_queuedChanged.notify_one();
}

void TransferStoreWriter::save(const TransferRecord& record)
{
    queue(Change{{record}, {}, {}, {}}, 1);
}

void TransferStoreWriter::save(std::vector<TransferRecord> records)
{
    const auto count = quint64(records.size());
    queue(Change{std::move(records), {}, {}, {}}, count);
}

void TransferStoreWriter::save(TransferQueueView view, std::vector<qsizetype> positions)
{
    const auto count = quint64(positions.size());
    queue(Change{{}, {}, std::move(view), std::move(positions)}, count);
}

void TransferStoreWriter::remove(const QUuid& id)
{
    queue(Change{{}, {id}, {}, {}}, 1);
}

void TransferStoreWriter::remove(std::vector<QUuid> ids)
{
    const auto count = quint64(ids.size());
    queue(Change{{}, std::move(ids), {}, {}}, count);
}

// With 10 entries queued and 7 written, the target is 10; entries queued later do not extend the
// wait.
bool TransferStoreWriter::flush(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    const quint64 target = m_queued;
    if (m_written >= target)
        return true;
    m_urgent = std::max(m_urgent, target);
    m_queuedChanged.notify_one();
    return m_writtenChanged.wait(lock, stop, [&] { return m_written >= target; });
}

void TransferStoreWriter::run(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The stop ends the waiting, not the writing: what is queued is written first.
        m_queuedChanged.wait(lock, stop, [&] { return !m_pending.empty(); });
        if (m_pending.empty())
            return;
        // The mutex is released during this wait, so more changes can join. A flush or a stop ends
        // it early.
        if (!stop.stop_requested())
            m_queuedChanged.wait_for(lock, stop, gatherTime, [&] { return m_urgent > m_written; });
        std::vector<Change> changes = std::exchange(m_pending, {});
        // Read under the same lock as the exchange, so it counts exactly the changes taken up to
        // here.
        const quint64 taken = m_queued;
        lock.unlock();
        write(fold(changes));
        // Frees the records and list views while the mutex is still released; the batch pointing
        // into them is already gone.
        changes.clear();
        lock.lock();
        m_written = taken;
        m_writtenChanged.notify_all();
    }
}

// Save A, save B, remove A gives a null for A and a pointer for B.
TransferStoreWriter::Batch TransferStoreWriter::fold(const std::vector<Change>& changes)
{
    Batch batch;
    qsizetype count = 0;
    for (const auto& change : changes)
        count += qsizetype(change.saves.size() + change.deletes.size() + change.positions.size());
    batch.reserve(count);
    for (const auto& change : changes) {
        for (const auto& record : change.saves)
            batch[record.id] = &record;
        for (const qsizetype position : change.positions) {
            const TransferRecord& record = change.listed[position].record;
            batch[record.id] = &record;
        }
        for (const auto& id : change.deletes)
            batch[id] = nullptr;
    }
    return batch;
}

void TransferStoreWriter::write(const Batch& batch)
{
    QList<TransferRecord> saves;
    QList<QUuid> deletes;
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
        if (it.value())
            saves.append(*it.value());
        else
            deletes.append(it.key());
        // 10000 entries go as 4096, 4096 and a final 1808 after the loop.
        if (saves.size() + deletes.size() == transactionSize) {
            write(saves, deletes);
            saves.clear();
            deletes.clear();
        }
    }
    write(saves, deletes);
}

void TransferStoreWriter::write(const QList<TransferRecord>& saves, const QList<QUuid>& deletes)
{
    if (saves.isEmpty() && deletes.isEmpty())
        return;
    try {
        m_store->writeTransfers(saves, deletes);
        return;
    } catch (...) {
    }
    // A lone write has just failed by itself, so it is not repeated. Exceptions stop here because
    // one leaving the thread would end the process.
    if (saves.size() + deletes.size() < 2)
        return;
    for (const auto& record : saves) {
        try {
            m_store->saveTransfer(record);
        } catch (...) {
        }
    }
    for (const auto& id : deletes) {
        try {
            m_store->deleteTransfer(id);
        } catch (...) {
        }
    }
}

} // namespace pemo
