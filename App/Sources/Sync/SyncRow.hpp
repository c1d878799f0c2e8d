#pragma once

// The lines of the synchronisation preview, drawn over SyncPreviewModel: the switch that
// includes the change, the operation's symbol, the path (shortened in the middle) over what
// will happen and why, and for a conflict two pickers for the side that wins and the
// settlement. A line switched off is drawn at half opacity. The lines edit nothing
// themselves; every choice goes to the model.

#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class QComboBox;

namespace pemo {

// A conflict's two pickers, the persistent editor of its line.
class ConflictPickers final : public QWidget {
    Q_OBJECT

public:
    explicit ConflictPickers(QWidget* parent = nullptr);

    QComboBox* directionPicker() const { return m_direction; }
    QComboBox* resolutionPicker() const { return m_resolution; }
    // Shows the line's values; the settlements offered depend on its two entries.
    void show(int source, const QVariantList& resolutions, int resolution, bool enabled);

Q_SIGNALS:
    void sourceChosen(int source);
    void resolutionChosen(int resolution);

private:
    QComboBox* m_direction = nullptr;
    QComboBox* m_resolution = nullptr;
};

class SyncRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where a line's switch lies.
    static QRect switchRect(const QRect& line);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list of lines: a click on a line's switch, or Space on the current line, switches it.
// (The view itself handles this, because a line with pickers hands its events to them.)
class SyncRowList final : public QListView {
    Q_OBJECT

public:
    explicit SyncRowList(QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void toggle(const QModelIndex& index);
};

} // namespace pemo
