#pragma once

// What the engine publishes: one read-only snapshot per job, the whole queue as an
// immutable list that is cheap to hand around, what changed since the list before it, and
// the mailbox that keeps only the newest list for its reader.

#include <QList>

#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "LatestValue.hpp"
#include "TransferModels.hpp"

namespace pemo {

struct TransferSnapshot {
    TransferRecord record;
    double bytesPerSecond = 0; // the smoothed rate of a running job, else 0

    QUuid id() const { return record.id; }
    // Only for a running job with a rate above 1 byte/s and a known size; not clamped, so
    // it is negative when more than totalBytes was moved.
    std::optional<double> remainingSeconds() const;

    bool operator==(const TransferSnapshot&) const = default;
};

// How a published list differs from the one published before it, so that a reader that
// follows the lists touches only what changed. The engine appends jobs and removes them from
// anywhere without reordering the rest: a list is the previous one without the removed jobs,
// followed by new jobs from keptCount() on.
struct TransferQueueChanges {
    quint64 since = 0; // the sequence of the previous list; 0 is the empty list before the first
    qsizetype previousSize = 0;
    std::vector<qsizetype> removed; // positions in the previous list, ascending
    std::vector<qsizetype> changed; // positions in this list of kept jobs that changed, ascending
    bool allChanged = false;        // every kept job may have changed

    qsizetype keptCount() const { return previousSize - qsizetype(removed.size()); }
    // These changes and then next, which starts from the list these lead to.
    TransferQueueChanges then(const TransferQueueChanges& next) const;
    // For kept positions of this list, ascending, their positions in the previous one.
    std::vector<qsizetype> previousPositions(const std::vector<qsizetype>& kept) const;

    bool operator==(const TransferQueueChanges&) const = default;
};

// The queue in queue order. Built from fixed-size shared chunks so that a new list after a
// few changes shares every unchanged chunk with the previous one.
class TransferQueueView {
public:
    static constexpr qsizetype chunkSize = 256;
    // Its memory may come from a resource shared with the other chunks of one listing.
    using Chunk = std::pmr::vector<TransferSnapshot>;
    using Chunks = std::vector<std::shared_ptr<const Chunk>>;

    TransferQueueView() = default;
    explicit TransferQueueView(std::shared_ptr<const Chunks> chunks);

    // The same list as the one of that sequence, published with the changes that lead to it.
    TransferQueueView published(quint64 sequence, std::shared_ptr<const TransferQueueChanges> changes) const;
    // 0 for a list that was not published (an empty one, a snapshot).
    quint64 sequence() const { return m_sequence; }
    // What changed since previous, when this list was published right after it; else null.
    const TransferQueueChanges* changesSince(const TransferQueueView& previous) const;
    // This list with the changes since the list before unread, for a reader that skips
    // unread, the list published before this one.
    TransferQueueView skipping(const TransferQueueView& unread) const;
    // What changed since the list before this one; null when not known.
    const std::shared_ptr<const TransferQueueChanges>& changes() const { return m_changes; }

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const TransferSnapshot& at(qsizetype index) const;
    const TransferSnapshot& operator[](qsizetype index) const { return at(index); }
    QList<TransferSnapshot> toList() const;
    // True when both lists hold the very same chunk at that chunk index: its snapshots, and
    // their positions, are the same in both.
    bool sharesChunk(const TransferQueueView& other, qsizetype chunk) const;

    class const_iterator {
    public:
        using difference_type = qsizetype;
        using value_type = TransferSnapshot;
        const_iterator(const TransferQueueView* view, qsizetype index) : m_view(view), m_index(index) {}
        const TransferSnapshot& operator*() const { return m_view->at(m_index); }
        const TransferSnapshot* operator->() const { return &m_view->at(m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

    private:
        const TransferQueueView* m_view;
        qsizetype m_index;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

private:
    std::shared_ptr<const Chunks> m_chunks;
    qsizetype m_size = 0;
    quint64 m_sequence = 0;
    std::shared_ptr<const TransferQueueChanges> m_changes;
};

// The newest queue list for its reader; a reader that falls behind skips to the newest one.
using TransferUpdates = LatestValue<TransferQueueView>;

} // namespace pemo
