#include "QueueViewBuilder.hpp"

namespace pemo {

void QueueViewBuilder::markChanged(qsizetype index)
{
    if (!m_allDirty)
        m_dirtyChunks.insert(index / TransferQueueView::chunkSize);
}

void QueueViewBuilder::markChanged(qsizetype first, qsizetype end)
{
    if (m_allDirty || first >= end)
        return;
    const qsizetype last = (end - 1) / TransferQueueView::chunkSize;
    for (qsizetype chunk = first / TransferQueueView::chunkSize; chunk <= last; ++chunk)
        m_dirtyChunks.insert(m_dirtyChunks.end(), chunk);
}

std::vector<qsizetype> QueueViewBuilder::takeRebuilt(qsizetype chunkCount)
{
    std::vector<qsizetype> rebuilt;
    if (m_allDirty) {
        rebuilt.reserve(size_t(chunkCount));
        for (qsizetype chunk = 0; chunk < chunkCount; ++chunk)
            rebuilt.push_back(chunk);
    } else {
        for (const qsizetype chunk : m_dirtyChunks)
            if (chunk < chunkCount)
                rebuilt.push_back(chunk);
    }
    m_allDirty = false;
    m_dirtyChunks.clear();
    return rebuilt;
}

} // namespace pemo
