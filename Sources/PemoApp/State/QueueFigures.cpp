/*
 * Tallies a queue's jobs either by a full walk or by applying the difference between two lists,
 * both through the same signed add step. The incremental route takes old contributions out using
 * the previous list, puts new ones in from the next, then renumbers the running positions. The
 * rate comes last, since it is summed through those positions.
 */
#include "State/QueueFigures.hpp"

#include <algorithm>

namespace pemo {

QueueFigures QueueFigures::of(const TransferQueueView& queue)
{
    QueueFigures figures;
    for (qsizetype position = 0; position < queue.size(); ++position) {
        const TransferSnapshot& snapshot = queue[position];
        figures.add(snapshot, 1);
        if (snapshot.record.state == TransferState::running)
            figures.m_running.push_back(position);
    }
    figures.sumRate(queue);
    return figures;
}

void QueueFigures::follow(const TransferQueueView& previous, const TransferQueueView& next)
{
    const TransferQueueChanges* changes = next.changesSince(previous);
    if (!changes || changes->allChanged) {
        *this = of(next);
        return;
    }
    for (const qsizetype position : changes->removed)
        add(previous[position], -1);
    // Changed positions index the next list, so they are mapped back to find what each job
    // contributed before.
    const std::vector<qsizetype> before = changes->previousPositions(changes->changed);
    for (size_t i = 0; i < before.size(); ++i) {
        add(previous[before[i]], -1);
        add(next[changes->changed[i]], 1);
    }
    const qsizetype kept = changes->keptCount();
    for (qsizetype position = kept; position < next.size(); ++position)
        add(next[position], 1);

    // The running jobs move up past the removed ones before them; changed and new jobs may
    // join or leave them.
    std::vector<qsizetype> running;
    running.reserve(m_running.size());
    auto gone = changes->removed.begin();
    // With running jobs at 1, 4 and 6 and removals at 2 and 4, 1 stays, 4 is dropped and 6 becomes
    // 4.
    for (const qsizetype position : m_running) {
        while (gone != changes->removed.end() && *gone < position)
            ++gone;
        if (gone == changes->removed.end() || *gone != position)
            running.push_back(position - qsizetype(gone - changes->removed.begin()));
    }
    for (const qsizetype position : changes->changed) {
        const bool runs = next[position].record.state == TransferState::running;
        const auto at = std::lower_bound(running.begin(), running.end(), position);
        const bool listed = at != running.end() && *at == position;
        if (runs && !listed)
            running.insert(at, position);
        else if (!runs && listed)
            running.erase(at);
    }
    // New jobs sit after the kept ones, so appending leaves the list ascending.
    for (qsizetype position = kept; position < next.size(); ++position)
        if (next[position].record.state == TransferState::running)
            running.push_back(position);
    m_running = std::move(running);
    sumRate(next);
}

void QueueFigures::add(const TransferSnapshot& snapshot, int sign)
{
    const TransferRecord& record = snapshot.record;
    m_counts[size_t(record.state)] += sign;
    if (!isActive(record.state))
        return;
    m_totalBytes += sign * record.totalBytes;
    m_doneBytes += sign * record.transferredBytes;
    qsizetype& active = m_activeByBookmark[record.bookmarkID];
    active += sign;
    // A zero entry has to go: hasActiveJobs tests only for the key, and equality with a fresh walk
    // would fail.
    if (active == 0)
        m_activeByBookmark.remove(record.bookmarkID);
}

// Only running jobs have a rate, so this is the sum over the active ones in queue order.
void QueueFigures::sumRate(const TransferQueueView& queue)
{
    // Summed afresh, because adding and subtracting doubles could leave rounding residue that a
    // full walk would not have.
    m_rate = 0;
    for (const qsizetype position : m_running)
        m_rate += queue[position].bytesPerSecond;
}

} // namespace pemo
