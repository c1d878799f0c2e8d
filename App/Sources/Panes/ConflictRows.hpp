#pragma once

// The rows of the existing-file sheet, drawn over ConflictRowModel: the target path (cut at
// its head, so that its end stays visible) over both sides described, and the row's picker.
// Every row's picker is drawn; only the current row holds a real one, so that a sheet of
// thousands of files builds no widget per file. A press on a drawn picker makes its row
// current and opens the picker; Space opens the current row's.

#include <QListView>
#include <QStyledItemDelegate>

class QComboBox;

namespace pemo {

class ConflictRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where a row's picker lies; pickerHeight 0 gives the whole height of the row.
    static QRect pickerRect(const QRect& row, int pickerHeight = 0);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    // The picker keeps its own keys (Tab, Return and Escape go on to the sheet, as from any
    // other control) and hands each choice to the model as it is made.
    bool eventFilter(QObject* object, QEvent* event) override;
};

class ConflictRowList final : public QListView {
    Q_OBJECT

public:
    explicit ConflictRowList(QWidget* parent = nullptr);

    // The current row's picker; null without rows.
    QComboBox* picker() const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openPicker();
};

} // namespace pemo
