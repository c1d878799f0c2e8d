#pragma once

// The rows of the transfer queue: one per job, the most recently queued job on top (the
// reverse of the engine's queue order). A new queue list changes only what it must: rows
// whose job changed get dataChanged, new jobs are inserted above, gone ones removed, so that
// the list neither jumps nor loses its hover while it follows the engine. A list published
// right after the one shown says what changed, and only that is looked at; any other list
// is compared with the rows.

#include <QAbstractListModel>
#include <QUuid>

#include <deque>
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
    int rowAt(qsizetype position) const { return int(qsizetype(m_jobs.size()) - 1 - position); }
    void replaceAll(const TransferQueueView& queue);
    void follow(const TransferQueueView& queue, const TransferQueueChanges& changes);
    void compare(const TransferQueueView& queue);
    // Positions ascending.
    void removePositions(const std::vector<qsizetype>& positions);
    void insertFrom(const TransferQueueView& queue, qsizetype first);

    TransferQueueView m_queue;            // the list the rows mirror
    // In queue order; a deque, so that a large batch of new jobs never moves those held.
    std::deque<TransferSnapshot> m_jobs;
};

} // namespace pemo
