#include "TransferSnapshot.hpp"

#include <algorithm>

namespace pemo {

std::optional<double> TransferSnapshot::remainingSeconds() const
{
    if (record.state != TransferState::running || bytesPerSecond <= 1.0 || record.totalBytes < 1)
        return std::nullopt;
    // A backend may report more than the size it announced; nothing is left then, never less.
    return double(std::max<qint64>(0, record.totalBytes - record.transferredBytes)) / bytesPerSecond;
}

TransferQueueView::TransferQueueView(std::shared_ptr<const Chunks> chunks) : m_chunks(std::move(chunks))
{
    if (m_chunks && !m_chunks->empty())
        m_size = qsizetype(m_chunks->size() - 1) * chunkSize + qsizetype(m_chunks->back()->size());
}

const TransferSnapshot& TransferQueueView::at(qsizetype index) const
{
    Q_ASSERT(index >= 0 && index < m_size);
    return (*(*m_chunks)[size_t(index / chunkSize)])[size_t(index % chunkSize)];
}

QList<TransferSnapshot> TransferQueueView::toList() const
{
    QList<TransferSnapshot> list;
    list.reserve(m_size);
    if (m_chunks)
        for (const auto& chunk : *m_chunks)
            list.append(QList<TransferSnapshot>(chunk->begin(), chunk->end()));
    return list;
}

bool TransferQueueView::sharesChunk(const TransferQueueView& other, qsizetype chunk) const
{
    if (!m_chunks || !other.m_chunks || chunk < 0)
        return false;
    const auto index = size_t(chunk);
    return index < m_chunks->size() && index < other.m_chunks->size() && (*m_chunks)[index] == (*other.m_chunks)[index];
}

} // namespace pemo
