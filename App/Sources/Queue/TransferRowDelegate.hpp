#pragma once

// Draws one job of the transfer queue: the direction symbol in the state's colour, the file
// name with its priority badge and detail text, the progress bar, the target or error line,
// and the symbol buttons of its state, which it also answers (clicks and tooltips). All rows
// have one height, so that a queue of any length lays out at once. A button acts on release,
// once, on the job it was pressed for, and only while that job still offers it.

#include <QStyledItemDelegate>
#include <QUuid>

#include <optional>
#include <vector>

#include "Queue/TransferPresentation.hpp"

namespace pemo {

class TransferRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TransferRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row drawn in rowRect puts its buttons, in the order of rowButtons().
    std::vector<QRect> buttonRects(const QRect& rowRect, qsizetype count) const;

Q_SIGNALS:
    void buttonPressed(const QUuid& id, pemo::QueueOperation operation);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct PressedButton {
        QUuid job;
        QueueOperation operation;
    };
    std::optional<PressedButton> m_pressed;
};

} // namespace pemo
