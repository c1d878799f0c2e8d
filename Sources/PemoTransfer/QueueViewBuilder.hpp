#pragma once

// Builds the engine's queue lists. It keeps the chunks of the last list it built and which
// of them changed since, so that a new list rebuilds only those and shares the others with
// the lists before it. Not locked: the engine calls it under its own lock.

#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "BulkMemory.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

class QueueViewBuilder {
public:
    void markChanged(qsizetype index);
    // The jobs from first to before end.
    void markChanged(qsizetype first, qsizetype end);
    // Every job may have moved or changed.
    void markAllChanged() { m_allDirty = true; }

    // The list of size jobs, the snapshot of the job at a position being snapshotOf(position).
    template <typename SnapshotOf> TransferQueueView build(qsizetype size, SnapshotOf&& snapshotOf);

private:
    // The chunks to rebuild for a list of chunkCount chunks; none is marked changed after.
    std::vector<qsizetype> takeRebuilt(qsizetype chunkCount);

    TransferQueueView::Chunks m_chunks;
    std::set<qsizetype> m_dirtyChunks;
    bool m_allDirty = false;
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

} // namespace pemo
