/*
 * Draws each preview line by hand and lays real combo boxes over the lines that are conflicts.
 * What is drawn comes from the model's roles, and each choice goes straight back through setData,
 * so the view keeps no copy of a line's state. The delegate paints the switch, symbol and two
 * texts, and creates the pickers as the editor of a conflict's line; the list turns clicks and
 * Space into a changed check state. Painting, hit testing and editor placement share the same
 * constants and rectangle helpers, so a change to one must suit the others.
 */
#include "Sync/SyncRow.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>

#include "L10n.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Tints.hpp"
#include "Sync/SyncPreviewModel.hpp"
#include "Sync/SyncSheetTexts.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr int margin = 8;
constexpr int spacing = 10;
constexpr int switchSize = 16;
constexpr int symbolWidth = 20;
constexpr int directionWidth = 140;
constexpr int resolutionWidth = 190;
// 140 + 10 + 190 = 340 pixels. paint keeps this width free on a conflict's line and pickersRect
// puts the editor into it.
constexpr int pickersWidth = directionWidth + spacing + resolutionWidth;

// QRect::right() is the last pixel inside the rectangle, hence the + 1. A line from x = 0 with
// width 800 has right() = 799, so the pickers start at 799 - 8 - 340 + 1 = 452 and end at 791,
// leaving the margin of 8.
QRect pickersRect(const QRect& line, int height)
{
    return QRect(line.right() - margin - pickersWidth + 1, line.center().y() - height / 2, pickersWidth, height);
}

} // namespace

ConflictPickers::ConflictPickers(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    m_direction = new QComboBox(this);
    m_direction->setFixedWidth(directionWidth);
    labelPicker(m_direction, L(u"Richtung"_s, u"Direction"_s));
    for (const SyncSide side : allSyncSides)
        m_direction->addItem(SyncSheetTexts::directionTitle(side), int(side));
    layout->addWidget(m_direction);
    m_resolution = new QComboBox(this);
    m_resolution->setFixedWidth(resolutionWidth);
    labelPicker(m_resolution, L(u"Konfliktlösung"_s, u"Conflict resolution"_s));
    layout->addWidget(m_resolution);
    // activated fires only when the user picks an entry, not on setCurrentIndex, so filling the
    // pickers in show() sends nothing back to the model. The entry's data is sent, not its
    // position.
    connect(m_direction, &QComboBox::activated, this,
            [this](int index) { Q_EMIT sourceChosen(m_direction->itemData(index).toInt()); });
    connect(m_resolution, &QComboBox::activated, this,
            [this](int index) { Q_EMIT resolutionChosen(m_resolution->itemData(index).toInt()); });
}

// The settlements are rebuilt on each call, because the offer can differ from line to line and
// from one state to the next. A value that is not among the entries makes findData return -1,
// which leaves that picker without a selection. The name hides QWidget::show() for callers that
// hold a ConflictPickers pointer.
void ConflictPickers::show(int source, const QVariantList& resolutions, int resolution, bool enabled)
{
    m_direction->setCurrentIndex(m_direction->findData(source));
    m_resolution->clear();
    for (const QVariant& offered : resolutions)
        m_resolution->addItem(displayName(ConflictResolution(offered.toInt())), offered);
    m_resolution->setCurrentIndex(m_resolution->findData(resolution));
    // The editor is a widget of its own, so the opacity set in paint does not reach it and an
    // effect dims it to match. Passing null deletes the installed effect; an existing one is kept
    // rather than replaced when the line is still off.
    if (enabled) {
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        auto* half = new QGraphicsOpacityEffect(this);
        half->setOpacity(0.5);
        setGraphicsEffect(half);
    }
}

QRect SyncRowDelegate::switchRect(const QRect& line)
{
    return QRect(line.left() + margin, line.center().y() - switchSize / 2, switchSize, switchSize);
}

// The height is that of both texts with 2 pixels between them, at least 28, plus 8: font heights
// of 17 and 14 give 33 + 8 = 41. It does not depend on the index, which the uniform item sizes of
// SyncRowList rely on.
QSize SyncRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int text = option.fontMetrics.height() + 2 + QFontMetrics(captionFont()).height();
    return {margin * 2 + switchSize + symbolWidth + pickersWidth, std::max(text, 28) + 8};
}

void SyncRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool enabled = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const bool conflict = index.data(SyncPreviewModel::ConflictRole).toBool();
    const QRect line = option.rect;

    // Opacity, font and pen change below; without the matching restore they would carry over into
    // the lines painted next.
    painter->save();
    if (!enabled)
        painter->setOpacity(0.5);
    QStyleOptionButton check;
    check.rect = switchRect(line);
    check.state = QStyle::State_Enabled | (enabled ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);

    const QRect symbolArea(check.rect.right() + spacing, line.top(), symbolWidth, line.height());
    const QColor tint = tintColor(Tint(index.data(SyncPreviewModel::TintRole).toInt()), option.palette);
    const QPixmap symbol = tintedSymbol(index.data(SyncPreviewModel::SymbolRole).toString(), 18, tint,
                                        painter->device()->devicePixelRatioF());
    painter->drawPixmap(symbolArea.center().x() - 9, symbolArea.center().y() - 9, symbol);

    const int textLeft = symbolArea.right() + spacing;
    const int textRight = conflict ? line.right() - margin - pickersWidth - spacing : line.right() - margin;
    const int width = std::max(textRight - textLeft, 1);
    const QFontMetrics pathMetrics(option.font);
    const QFont caption = captionFont();
    const QFontMetrics captionMetrics(caption);
    const int top = line.center().y() - (pathMetrics.height() + 2 + captionMetrics.height()) / 2;
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(QRect(textLeft, top, width, pathMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      pathMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, width));
    painter->setFont(caption);
    painter->setPen(tintColor(Tint::secondary, option.palette));
    painter->drawText(QRect(textLeft, top + pathMetrics.height() + 2, width, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(SyncPreviewModel::DetailRole).toString(), Qt::ElideRight,
                                                width));
    painter->restore();
}

QWidget* SyncRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (!index.data(SyncPreviewModel::ConflictRole).toBool())
        return nullptr;
    auto* pickers = new ConflictPickers(parent);
    // The persistent index follows its line when rows are inserted or removed before it; a plain
    // QModelIndex kept in the connections could come to point at another line. The const_cast is
    // needed because an index only hands out its model as const.
    const QPersistentModelIndex line(index);
    auto* model = const_cast<QAbstractItemModel*>(index.model());
    connect(pickers, &ConflictPickers::sourceChosen, pickers,
            [model, line](int source) { model->setData(line, source, SyncPreviewModel::SourceRole); });
    connect(pickers, &ConflictPickers::resolutionChosen, pickers,
            [model, line](int resolution) { model->setData(line, resolution, SyncPreviewModel::ResolutionRole); });
    return pickers;
}

// Runs when the editor opens and again when the model reports a change, so the pickers follow the
// line's current values and switch.
void SyncRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* pickers = qobject_cast<ConflictPickers*>(editor))
        pickers->show(index.data(SyncPreviewModel::SourceRole).toInt(),
                      index.data(SyncPreviewModel::ResolutionsRole).toList(),
                      index.data(SyncPreviewModel::ResolutionRole).toInt(),
                      index.data(Qt::CheckStateRole).toInt() == Qt::Checked);
}

void SyncRowDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // Each choice reaches the model when it is made.
}

void SyncRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(pickersRect(option.rect, editor->sizeHint().height()));
}

SyncRowList::SyncRowList(QWidget* parent) : QListView(parent)
{
    setItemDelegate(new SyncRowDelegate(this));
    // The list measures one line and uses that size for the rest.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // No click or key opens an editor; the pickers appear only through openPersistentEditor, which
    // ignores this setting.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// The area that reacts is 4 pixels larger on each side than the drawn switch, 24 by 24 instead of
// 16 by 16. It still ends before the symbol, which begins 10 pixels further on. Other releases go
// to the base class.
void SyncRowList::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()
        && SyncRowDelegate::switchRect(visualRect(index)).adjusted(-4, -4, 4, 4).contains(event->position().toPoint())) {
        toggle(index);
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void SyncRowList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        toggle(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Uses the same test as paint: anything but Checked counts as off and is switched on. Nothing is
// repainted here; the line changes once the model reports the new state.
void SyncRowList::toggle(const QModelIndex& index)
{
    const bool enabled = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    model()->setData(index, enabled ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace pemo
