/*
 * Shows conflict rows in a list that paints its pickers and keeps a real combo box for the current
 * row alone. The delegate paints the path, two caption lines and the image of a picker; when the
 * current row changes, ConflictRowList closes the old row's editor and opens one for the new row.
 * Painting, editor placement and the hit test all take their rectangle from pickerRect, so the
 * real picker lies exactly over the painted one. A choice goes straight from the combo box to the
 * model through setData.
 */
#include "Panes/ConflictRows.hpp"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QToolTip>

#include "Panes/ConflictRowModel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Tints.hpp"

namespace pemo {

namespace {

constexpr int margin = 6;
constexpr int padding = 4;
constexpr int lineSpacing = 3;
constexpr int pickerWidth = 150;
constexpr int pickerGap = 20;

// A style option may carry no widget, in which case the application's style stands in.
QStyle* styleOf(const QWidget* widget)
{
    return widget ? widget->style() : QApplication::style();
}

// A picker as QComboBox draws itself, showing this text.
QStyleOptionComboBox pickerOption(const QStyleOptionViewItem& option, const QRect& rect, const QString& text)
{
    QStyleOptionComboBox box;
    box.rect = rect;
    box.palette = option.palette;
    box.fontMetrics = option.fontMetrics;
    box.direction = option.direction;
    // Set afresh instead of copied from the row, so that hover or focus of the row does not change
    // the look of the picker.
    box.state = QStyle::State_Enabled | QStyle::State_Active;
    box.currentText = text;
    box.editable = false;
    box.frame = true;
    return box;
}

// Asks the style for the height of a combo box with one line of text. It depends on the style and
// font but not on the row's content.
int pickerHeight(const QStyleOptionViewItem& option)
{
    const QStyleOptionComboBox box = pickerOption(option, {}, {});
    return styleOf(option.widget)
        ->sizeFromContents(QStyle::CT_ComboBox, &box, QSize(pickerWidth, option.fontMetrics.height()), option.widget)
        .height();
}

} // namespace

// Without a positive height the rectangle spans the full row, which mousePressEvent uses as a
// generous click area. QRect::right() is left + width - 1, hence the + 1: in a row from 0 to 599
// the picker starts at 599 - 6 - 150 + 1 = 444 and ends at 593, with 6 pixels free. A picker 30
// high in a row 60 high starts at 29 - 15 + 1 = 15.
QRect ConflictRowDelegate::pickerRect(const QRect& row, int height)
{
    if (height <= 0)
        return QRect(row.right() - margin - pickerWidth + 1, row.top(), pickerWidth, row.height());
    return QRect(row.right() - margin - pickerWidth + 1, row.center().y() - height / 2 + 1, pickerWidth, height);
}

// Ignores the index, so rows are equally high, as setUniformItemSizes requires. With a path line
// of 16, captions of 13 and a picker of 30, the height is max(16 + 2 * (3 + 13), 30) + 2 * 4 = 56.
// The 200 in the width is room for the text.
QSize ConflictRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int text = QFontMetrics(monospaceFont()).height() + 2 * (lineSpacing + QFontMetrics(captionFont()).height());
    return {margin * 2 + pickerGap + pickerWidth + 200, std::max(text, pickerHeight(option)) + 2 * padding};
}

void ConflictRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QWidget* widget = option.widget;
    QStyle* style = styleOf(widget);
    const QRect row = option.rect;
    painter->save();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the common base part, such as rectangle, state and palette, because the two
        // option types differ beyond it.
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = option.palette.color(QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }

    const QRect picker = pickerRect(row, pickerHeight(option));
    const int left = row.left() + margin;
    // Stays at least 1 in a very narrow row, where the difference would turn zero or negative. In
    // a row 600 wide it is 444 - 20 - 6 = 418.
    const int width = std::max(picker.left() - pickerGap - left, 1);
    const QFont mono = monospaceFont();
    const QFontMetrics pathMetrics(mono);
    const QFont caption = captionFont();
    const QFontMetrics captionMetrics(caption);
    // Moves down line by line with the same heights and gaps that sizeHint adds up; a change in
    // one place needs the same change in the other.
    int top = row.top() + padding;
    painter->setFont(mono);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(QRect(left, top, width, pathMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      pathMetrics.elidedText(index.data().toString(), Qt::ElideLeft, width));
    top += pathMetrics.height();
    painter->setFont(caption);
    painter->setPen(tintColor(Tint::secondary, option.palette));
    for (const int role : {ConflictRowModel::SourceLineRole, ConflictRowModel::TargetLineRole}) {
        top += lineSpacing;
        painter->drawText(QRect(left, top, width, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(index.data(role).toString(), Qt::ElideRight, width));
        top += captionMetrics.height();
    }

    // The current row's real picker lies over this place.
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (!view || !view->indexWidget(index)) {
        painter->setFont(option.font);
        const QStyleOptionComboBox box =
            pickerOption(option, picker, index.data(ConflictRowModel::ChoiceTitleRole).toString());
        style->drawComplexControl(QStyle::CC_ComboBox, &box, painter, widget);
        style->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, widget);
    }
    painter->restore();
}

QWidget* ConflictRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* picker = new QComboBox(parent);
    picker->setFixedWidth(pickerWidth);
    labelPicker(picker, index.data(ConflictRowModel::PickerNameRole).toString());
    for (const ConflictChoice choice : allConflictChoices)
        picker->addItem(displayName(choice));
    // The editor stays open for as long as its row is current, so the index must keep pointing at
    // that row when others are inserted or removed.
    const QPersistentModelIndex row(index);
    auto* model = const_cast<QAbstractItemModel*>(index.model());
    // activated reports choices made by the user, so setEditorData can set the index without
    // writing it back to the model.
    connect(picker, &QComboBox::activated, picker,
            [model, row](int choice) { model->setData(row, choice, ConflictRowModel::ChoiceRole); });
    return picker;
}

// The view also calls this when the row's data changes, which keeps an open picker up to date. The
// role must deliver the position within allConflictChoices, the order in which createEditor added
// the items.
void ConflictRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* picker = qobject_cast<QComboBox*>(editor))
        picker->setCurrentIndex(index.data(ConflictRowModel::ChoiceRole).toInt());
}

void ConflictRowDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // Each choice reaches the model when it is made.
}

void ConflictRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const
{
    editor->setGeometry(pickerRect(option.rect, pickerHeight(option)));
}

bool ConflictRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // An empty text hides a tooltip that is still showing.
    QToolTip::showText(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view);
    return true;
}

// The base class watches its editors and closes them on keys such as Return and Escape or when
// they lose focus. Passing all events through leaves them to the combo box and keeps the
// persistent editor open.
bool ConflictRowDelegate::eventFilter(QObject*, QEvent*)
{
    return false;
}

ConflictRowList::ConflictRowList(QWidget* parent) : QListView(parent)
{
    setItemDelegate(new ConflictRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Editors are opened by currentChanged alone, so clicks and keys must not start an ordinary
    // edit as well.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// Null if there is no current row or it has no open editor; callers have to check.
QComboBox* ConflictRowList::picker() const
{
    return qobject_cast<QComboBox*>(indexWidget(currentIndex()));
}

// Closes the previous editor before opening the next, so moving through the list leaves one combo
// box and not one per visited row.
void ConflictRowList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    if (previous.isValid() && isPersistentEditorOpen(previous))
        closePersistentEditor(previous);
    if (current.isValid())
        openPersistentEditor(current);
}

void ConflictRowList::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (event->button() == Qt::LeftButton && index.isValid()
        && ConflictRowDelegate::pickerRect(visualRect(index)).contains(position)) {
        // Calls currentChanged before it returns if the row is a new one, so openPicker already
        // finds the combo box and one click is enough to open the list.
        setCurrentIndex(index);
        openPicker();
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ConflictRowList::keyPressEvent(QKeyEvent* event)
{
    // Compares for Alt exactly; Down with further modifiers goes on to the list's own navigation.
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier;
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_F4 || altDown) && picker()) {
        openPicker();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Does nothing without a picker. The combo box takes the focus first, so that keys go on reaching
// it after its popup closes.
void ConflictRowList::openPicker()
{
    if (QComboBox* combo = picker()) {
        combo->setFocus(Qt::OtherFocusReason);
        combo->showPopup();
    }
}

} // namespace pemo
