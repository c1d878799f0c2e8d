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

void TransferStoreWriter::save(const TransferRecord& record)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending[record.id] = record;
        ++m_queued;
    }
    m_queuedChanged.notify_one();
}

void TransferStoreWriter::save(const std::vector<TransferRecord>& records)
{
    if (records.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_pending.reserve(m_pending.size() + qsizetype(records.size()));
        for (const auto& record : records)
            m_pending[record.id] = record;
        m_queued += records.size();
    }
    m_queuedChanged.notify_one();
}

void TransferStoreWriter::remove(const QUuid& id)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending[id].reset();
        ++m_queued;
    }
    m_queuedChanged.notify_one();
}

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
        m_queuedChanged.wait(lock, stop, [&] { return !m_pending.isEmpty(); });
        if (m_pending.isEmpty())
            return;
        if (!stop.stop_requested())
            m_queuedChanged.wait_for(lock, stop, gatherTime, [&] { return m_urgent > m_written; });
        const QHash<QUuid, std::optional<TransferRecord>> batch = std::exchange(m_pending, {});
        const quint64 taken = m_queued;
        lock.unlock();
        write(batch);
        lock.lock();
        m_written = taken;
        m_writtenChanged.notify_all();
    }
}

void TransferStoreWriter::write(const QHash<QUuid, std::optional<TransferRecord>>& batch)
{
    QList<TransferRecord> saves;
    QList<QUuid> deletes;
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
        if (it.value())
            saves.append(*it.value());
        else
            deletes.append(it.key());
    }
    try {
        m_store->writeTransfers(saves, deletes);
        return;
    } catch (...) {
    }
    if (batch.size() < 2)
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
