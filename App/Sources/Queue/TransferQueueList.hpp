#pragma once

// The list of the transfer queue's rows, usable without a mouse: Space runs the focused row's
// first button (Pause, Resume, Retry or Remove from list), Delete cancels it (or removes a
// finished one), and the menu key or Shift+F10 opens its menu at the row. For screen readers each row is
// an element named by its file, state and progress whose actions are what the row offers.

#include <QListView>
#include <QUuid>

#include "Queue/TransferPresentation.hpp"

namespace pemo {

class TransferQueueModel;

class TransferQueueList final : public QListView {
    Q_OBJECT

public:
    explicit TransferQueueList(QWidget* parent = nullptr);

    TransferQueueModel* queueModel() const;
    // What the row offers now (TransferPresentation::rowActions); nothing beyond the rows.
    QList<RowButton> actionsOf(int row) const;
    // Runs the operation for the job when its row still offers it.
    void run(const QUuid& job, QueueOperation operation);

    // Makes rows accessible elements with actions; once, before the first list is shown.
    static void installAccessibility();

Q_SIGNALS:
    void operationChosen(const QUuid& job, pemo::QueueOperation operation);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
};

} // namespace pemo
