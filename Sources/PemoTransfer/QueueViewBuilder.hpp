#pragma once

// Builds the engine's queue lists. It keeps the chunks of the last list it built and which
// of them changed since, so that a new list rebuilds only those and shares the others with
// the lists before it; and what changed since the last published list, which a published
// list carries. Not locked: the engine calls it under its own lock.

#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "BulkMemory.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

class QueueViewBuilder {
public:
    void markChanged(qsizetype index);
    // The jobs from first to before end.
    void markChanged(qsizetype first, qsizetype end);
    // Every job may have changed.
    void markAllChanged();
    // The jobs at these positions, ascending, of the size jobs there are leave; the others
    // keep their order.
    void markRemoved(std::vector<qsizetype> positions, qsizetype size);

    // The list of size jobs, the snapshot of the job at a position being snapshotOf(position).
    template <typename SnapshotOf> TransferQueueView build(qsizetype size, SnapshotOf&& snapshotOf);
    // As build, the next published list, with what changed since the last one.
    template <typename SnapshotOf> TransferQueueView publish(qsizetype size, SnapshotOf&& snapshotOf);

private:
    // The changes since the last published list, their positions sorted and unique.
    void tidyChanges();
    TransferQueueView published(TransferQueueView view);

    // The chunks to rebuild for a list of chunkCount chunks; none is marked changed after.
    std::vector<qsizetype> takeRebuilt(qsizetype chunkCount);

    TransferQueueView::Chunks m_chunks;
    std::set<qsizetype> m_dirtyChunks;
    bool m_allDirty = false;

    quint64 m_sequence = 0; // of the last published list
    TransferQueueChanges m_changes;
    bool m_changesTidy = true;
};

// A large rebuild takes its memory in one piece, which its chunks hold until the last of
// them goes.
template <typename SnapshotOf> TransferQueueView QueueViewBuilder::build(qsizetype size, SnapshotOf&& snapshotOf)
{
    const qsizetype chunkCount = (size + TransferQueueView::chunkSize - 1) / TransferQueueView::chunkSize;
    const std::vector<qsizetype> rebuilt = takeRebuilt(chunkCount);

    using Chunk = TransferQueueView::Chunk;
    const size_t bytes = rebuilt.size() * size_t(TransferQueueView::chunkSize) * sizeof(TransferSnapshot);
    const auto bulk = bytes >= BulkMemory::worthFrom ? std::make_shared<BulkMemory>(bytes) : nullptr;
    m_chunks.resize(size_t(chunkCount));
    for (const qsizetype chunk : rebuilt) {
        const std::shared_ptr<Chunk> snapshots =
            bulk ? std::shared_ptr<Chunk>(new Chunk(bulk.get()), [bulk](const Chunk* done) { delete done; })
                 : std::make_shared<Chunk>();
        const qsizetype first = chunk * TransferQueueView::chunkSize;
        const qsizetype last = std::min(size, first + TransferQueueView::chunkSize);
        snapshots->reserve(size_t(last - first));
        for (qsizetype i = first; i < last; ++i)
            snapshots->push_back(snapshotOf(i));
        m_chunks[size_t(chunk)] = snapshots;
    }
    return TransferQueueView(std::make_shared<const TransferQueueView::Chunks>(m_chunks));
}

template <typename SnapshotOf> TransferQueueView QueueViewBuilder::publish(qsizetype size, SnapshotOf&& snapshotOf)
{
    return published(build(size, std::forward<SnapshotOf>(snapshotOf)));
}

} // namespace pemo
