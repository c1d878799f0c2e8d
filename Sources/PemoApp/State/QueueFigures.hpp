#pragma once

// The figures of the whole queue that the window shows beside the list: the counts by state,
// the sums over the active jobs, the active jobs per bookmark and where the running ones
// are. A new list from the engine brings what changed since the one before, so they follow
// each list by its changes instead of a walk over every job; equal to what a walk over the
// list would give.

#include <QHash>
#include <QUuid>

#include <array>
#include <vector>

#include "TransferModels.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

class QueueFigures {
public:
    static constexpr std::array states{TransferState::pending,   TransferState::running, TransferState::paused,
                                       TransferState::completed, TransferState::failed,  TransferState::cancelled};

    // The figures of queue, by a walk over it.
    static QueueFigures of(const TransferQueueView& queue);
    // From the figures of previous to those of next: by next's changes when it was published
    // right after previous, else by a walk.
    void follow(const TransferQueueView& previous, const TransferQueueView& next);

    qsizetype count(TransferState state) const { return m_counts[size_t(state)]; }
    qsizetype activeCount() const { return count(TransferState::pending) + count(TransferState::running); }
    // Of the active jobs.
    qint64 totalBytes() const { return m_totalBytes; }
    qint64 doneBytes() const { return m_doneBytes; }
    // Bytes per second of the running jobs, summed in queue order.
    double rate() const { return m_rate; }
    bool hasActiveJobs(const QUuid& bookmarkID) const { return m_activeByBookmark.contains(bookmarkID); }
    // Queue positions of the running jobs, ascending.
    const std::vector<qsizetype>& running() const { return m_running; }

    bool operator==(const QueueFigures&) const = default;

private:
    // Adds (sign 1) or takes away (sign -1) what one job adds to the figures but for its
    // place among the running ones.
    void add(const TransferSnapshot& snapshot, int sign);
    void sumRate(const TransferQueueView& queue);

    std::array<qsizetype, states.size()> m_counts{};
    qint64 m_totalBytes = 0;
    qint64 m_doneBytes = 0;
    double m_rate = 0;
    QHash<QUuid, qsizetype> m_activeByBookmark; // only bookmarks with active jobs
    std::vector<qsizetype> m_running;
};

} // namespace pemo
