/*
 * Marks go into two records with separate lifetimes: the chunks to rebuild, which every build uses
 * up through takeRebuilt, and the list of changes, which only published hands over and restarts. A
 * plain build therefore leaves the changes to grow until the next publish. Changed positions are
 * appended unsorted and with repeats, and tidyChanges puts them in order before they are merged or
 * handed out.
 */
#include "QueueViewBuilder.hpp"

#include <algorithm>

namespace pemo {

void QueueViewBuilder::markChanged(qsizetype index)
{
    if (!m_allDirty)
        m_dirtyChunks.insert(index / TransferQueueView::chunkSize);
    // New jobs the next list brings anyway.
    if (!m_changes.allChanged && index < m_changes.keptCount()) {
        m_changes.changed.push_back(index);
        m_changesTidy = false;
    }
}

void QueueViewBuilder::markChanged(qsizetype first, qsizetype end)
{
    if (!m_changes.allChanged) {
        for (qsizetype index = first; index < std::min(end, m_changes.keptCount()); ++index)
            m_changes.changed.push_back(index);
        m_changesTidy = false;
    }
    if (m_allDirty || first >= end)
        return;
    // end is excluded, so a range that stops exactly on a chunk border does not mark the chunk
    // after it.
    const qsizetype last = (end - 1) / TransferQueueView::chunkSize;
    for (qsizetype chunk = first / TransferQueueView::chunkSize; chunk <= last; ++chunk)
        m_dirtyChunks.insert(m_dirtyChunks.end(), chunk);
}

void QueueViewBuilder::markAllChanged()
{
    m_allDirty = true;
    m_changes.allChanged = true;
    m_changes.changed.clear();
    m_changesTidy = true;
}

void QueueViewBuilder::markRemoved(std::vector<qsizetype> positions, qsizetype size)
{
    if (positions.empty())
        return;
    // Every job after the first removed one moves.
    m_allDirty = true;
    // The removal is merged into positions that are already sorted and unique.
    tidyChanges();
    TransferQueueChanges removal;
    removal.previousSize = size;
    removal.removed = std::move(positions);
    m_changes = m_changes.then(removal);
}

void QueueViewBuilder::tidyChanges()
{
    if (m_changesTidy)
        return;
    std::vector<qsizetype>& changed = m_changes.changed;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    m_changesTidy = true;
}

TransferQueueView QueueViewBuilder::published(TransferQueueView view)
{
    tidyChanges();
    auto changes = std::make_shared<TransferQueueChanges>(std::move(m_changes));
    // The raised sequence number goes both to the fresh record and to the view returned below, so
    // the next changes count from this very list and its size.
    m_changes = TransferQueueChanges{++m_sequence, view.size(), {}, {}, false};
    return view.published(m_sequence, std::move(changes));
}

// Only marked chunks are returned, so a chunk gained by growth must have been marked before the
// build.
std::vector<qsizetype> QueueViewBuilder::takeRebuilt(qsizetype chunkCount)
{
    std::vector<qsizetype> rebuilt;
    if (m_allDirty) {
        rebuilt.reserve(size_t(chunkCount));
        for (qsizetype chunk = 0; chunk < chunkCount; ++chunk)
            rebuilt.push_back(chunk);
    } else {
        // Marks past the end can remain from a longer list and are dropped.
        for (const qsizetype chunk : m_dirtyChunks)
            if (chunk < chunkCount)
                rebuilt.push_back(chunk);
    }
    m_allDirty = false;
    m_dirtyChunks.clear();
    return rebuilt;
}

} // namespace pemo
