/*
 * Gives readers of the queue immutable lists in shared chunks, together with what changed since an
 * earlier list. A published view carries a sequence number and its changes; a reader passes the
 * view it last held to changesSince() and gets either the difference or null. When a list is
 * replaced unread, skipping() joins its changes with the newer ones through then(), so the reader
 * can still step from the older list. Positions are kept ascending throughout, as the merging
 * relies on it.
 */
#include "TransferSnapshot.hpp"

#include <algorithm>

namespace pemo {

// Empty unless running with a known size and more than 1 byte per second, which also rules out
// dividing by the initial rate of 0. With 1000 bytes in total, 400 moved and 200 per second, the
// result is 3.
std::optional<double> TransferSnapshot::remainingSeconds() const
{
    if (record.state != TransferState::running || bytesPerSecond <= 1.0 || record.totalBytes < 1)
        return std::nullopt;
    // A backend may report more than the size it announced; nothing is left then, never less.
    return double(std::max<qint64>(0, record.totalBytes - record.transferredBytes)) / bytesPerSecond;
}

namespace {

// For positions among the survivors of a list, ascending, their positions in the list itself,
// removed being the ascending positions that did not survive.
std::vector<qsizetype> survivorPositions(const std::vector<qsizetype>& positions, const std::vector<qsizetype>& removed)
{
    std::vector<qsizetype> original;
    original.reserve(positions.size());
    auto gone = removed.begin();
    qsizetype skipped = 0;
    for (const qsizetype position : positions) {
        // With 1 and 3 removed, survivor 2 passes both (1 <= 2, then 3 <= 3) and becomes 4. The
        // bound grows with each skip, and gone never steps back, so both inputs must ascend.
        while (gone != removed.end() && *gone <= position + skipped) {
            ++gone;
            ++skipped;
        }
        original.push_back(position + skipped);
    }
    return original;
}

} // namespace

TransferQueueChanges TransferQueueChanges::then(const TransferQueueChanges& next) const
{
    TransferQueueChanges both;
    both.since = since;
    both.previousSize = previousSize;
    both.allChanged = allChanged || next.allChanged;
    // next removes jobs kept from our previous list and jobs that are new here; the latter
    // that list never held.
    const qsizetype kept = keptCount();
    // Positions from kept on are jobs the older list never held. With 5 jobs, 1 removed and one
    // added, kept is 4; if next removes 2 and 4, only 2 counts, maps back to 3, and the joined
    // removals are 1 and 3.
    const auto keptEnd = std::lower_bound(next.removed.begin(), next.removed.end(), kept);
    const std::vector<qsizetype> alsoRemoved =
        survivorPositions(std::vector<qsizetype>(next.removed.begin(), keptEnd), removed);
    both.removed.reserve(removed.size() + alsoRemoved.size());
    std::merge(removed.begin(), removed.end(), alsoRemoved.begin(), alsoRemoved.end(), std::back_inserter(both.removed));

    // Our changed jobs move up past the ones next removes before them.
    const qsizetype bothKept = both.keptCount();
    std::vector<qsizetype> moved;
    moved.reserve(changed.size());
    auto gone = next.removed.begin();
    for (const qsizetype position : changed) {
        while (gone != next.removed.end() && *gone < position)
            ++gone;
        if (gone != next.removed.end() && *gone == position)
            continue;
        // With 2 and 4 removed by next, a changed job at 3 has one removal before it and moves to
        // 2; a changed job at 2 is gone and was skipped.
        moved.push_back(position - qsizetype(gone - next.removed.begin()));
    }
    // Changes at or past bothKept concern jobs new since the older list and are left out. The
    // union lists a position changed in both steps once.
    const auto nextKept = std::lower_bound(next.changed.begin(), next.changed.end(), bothKept);
    both.changed.reserve(moved.size() + size_t(nextKept - next.changed.begin()));
    std::set_union(moved.begin(), moved.end(), next.changed.begin(), nextKept, std::back_inserter(both.changed));
    return both;
}

std::vector<qsizetype> TransferQueueChanges::previousPositions(const std::vector<qsizetype>& kept) const
{
    return survivorPositions(kept, removed);
}

// Counts all chunks but the last as full, so only the last may be shorter. Three chunks ending in
// one of 10 give 2 * chunkSize + 10.
TransferQueueView::TransferQueueView(std::shared_ptr<const Chunks> chunks) : m_chunks(std::move(chunks))
{
    if (m_chunks && !m_chunks->empty())
        m_size = qsizetype(m_chunks->size() - 1) * chunkSize + qsizetype(m_chunks->back()->size());
}

TransferQueueView TransferQueueView::published(quint64 sequence, std::shared_ptr<const TransferQueueChanges> changes) const
{
    TransferQueueView view = *this;
    view.m_sequence = sequence;
    view.m_changes = std::move(changes);
    return view;
}

// If either step has no change record, the chain is broken and the result carries none, so
// changesSince() returns null for it.
TransferQueueView TransferQueueView::skipping(const TransferQueueView& unread) const
{
    if (!unread.m_changes || !m_changes)
        return published(m_sequence, nullptr);
    return published(m_sequence, std::make_shared<const TransferQueueChanges>(unread.m_changes->then(*m_changes)));
}

// Null means the difference does not start from previous, so its positions must not be applied to
// that list. The pointer is owned by the shared changes and needs a view holding them to stay
// alive.
const TransferQueueChanges* TransferQueueView::changesSince(const TransferQueueView& previous) const
{
    if (!m_changes || m_changes->since != previous.sequence() || m_changes->previousSize != previous.size())
        return nullptr;
    return m_changes.get();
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

// Compares chunk pointers, not contents: equal snapshots in separately built chunks count as not
// shared. Negative indexes are refused before the cast would turn them into huge ones.
bool TransferQueueView::sharesChunk(const TransferQueueView& other, qsizetype chunk) const
{
    if (!m_chunks || !other.m_chunks || chunk < 0)
        return false;
    const auto index = size_t(chunk);
    return index < m_chunks->size() && index < other.m_chunks->size() && (*m_chunks)[index] == (*other.m_chunks)[index];
}

} // namespace pemo
