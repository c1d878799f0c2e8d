#pragma once

// The rows of the transfer queue: one per job, the most recently queued job on top (the
// reverse of the engine's queue order). A new queue list changes only what it must: rows
// whose job changed get dataChanged, new jobs are inserted above, gone ones removed, so that
// the list neither jumps nor loses its hover while it follows the engine. A list published
// right after the one shown says what changed, and only that is looked at; any other list
// is compared with the rows.

#include <QAbstractListModel>
#include <QUuid>

#include <span>
#include <vector>

#include "TransferSnapshot.hpp"

namespace pemo {

class TransferQueueModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        JobIdRole = Qt::UserRole + 1, // the job's id as a QUuid
    };

    explicit TransferQueueModel(QObject* parent = nullptr);

    void setQueue(const TransferQueueView& queue);

    // The snapshot a row shows; null beyond the rows.
    const TransferSnapshot* snapshotAt(int row) const;
    // -1 when no row shows the job.
    int rowOf(const QUuid& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // The row of a position in the list the rows show now.
    int rowAt(qsizetype position) const { return rowCount() - 1 - int(position); }
    void replaceAll(const TransferQueueView& queue);
    void follow(const TransferQueueView& queue, const TransferQueueChanges& changes);
    void compare(const TransferQueueView& queue);
    // Positions of the list shown, ascending; they stay referred to until showKept().
    void removePositions(const std::vector<qsizetype>& positions);
    // The rows show the first kept jobs of queue, which the removals left; the jobs at the
    // changed positions of it, ascending, are told.
    void showKept(const TransferQueueView& queue, qsizetype kept, const std::vector<qsizetype>& changed);
    // The rows show all of m_queue, whose jobs beyond those shown are new.
    void insertNew();
    // Where the job at a position of the rows' list is in m_queue.
    qsizetype queuePosition(qsizetype position) const;
    // Whether the two snapshots differ, the very same one (a shared chunk) at once not.
    static bool differs(const TransferSnapshot& shown, const TransferSnapshot& next)
    {
        return &shown != &next && !(shown == next);
    }

    // The rows show the snapshots of this list itself, never copies, so that a large batch of
    // new jobs costs the main thread nothing per job: its first m_count jobs, without those a
    // removal under way has taken out.
    TransferQueueView m_queue;
    qsizetype m_count = 0;
    // While rows are removed: the positions of m_queue whose rows are gone, ascending.
    std::span<const qsizetype> m_gone;
};

} // namespace pemo
