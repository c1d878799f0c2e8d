#include "Panes/FileTableView.hpp"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

#include "Panes/FileTableDrag.hpp"
#include "Panes/FileTableKeys.hpp"
#include "Parts/Icons.hpp"
#include "Parts/WindowSettings.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

class FileTableDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(FileTableModel::SecondaryTextRole).toBool())
            option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
        const auto column = FileTableColumn(index.column());
        if (column == FileTableColumn::name) {
            option->icon = contentTypeIcon(index.data(FileTableModel::ContentTypeRole).toString());
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->decorationSize = QSize(16, 16);
        } else if (column == FileTableColumn::modified) {
            // A date read from its start: the day before the time.
            option->textElideMode = Qt::ElideRight;
        } else if (column == FileTableColumn::permissions) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPointSizeF(std::max(1.0, option->font.pointSizeF() - 1));
            option->font = mono;
        }
    }
};

const FileTableColumnLayout& layoutOf(int column)
{
    return fileTableColumnLayouts[size_t(std::clamp(column, 0, int(fileTableColumnLayouts.size()) - 1))];
}

// The width that shows a size of three digits and one decimal ("999.9 MB") whole in the
// table's font; a wider one ("999.99 GB") would leave the other columns too little on a small
// screen.
int sizeFittingWidth(const QTableView& table)
{
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    return table.fontMetrics().horizontalAdvance(Format::bytes(999'900'000)) + margins + 2;
}

} // namespace

FileTableView::FileTableView(FileTableModel* model, const QString& label, QWidget* parent)
    : QTableView(parent), m_model(model),
      m_autosaveKey(model->side() == PaneSide::local ? u"fileTable.local"_s : u"fileTable.remote"_s)
{
    setAccessibleName(label);
    setModel(model);
    setSelectionModel(model->selectionModel());
    // The header would mark a column whose every row is selected, asking for each row at
    // every paint; with rows selected, no column is ever marked, so the header gets a
    // selection of its own that stays empty.
    horizontalHeader()->setSelectionModel(new QItemSelectionModel(model, this));
    setItemDelegate(new FileTableDelegate(this));

    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setIconSize(QSize(16, 16));
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Fixed row heights: a big listing is laid out without measuring its rows.
    const int rowHeight = std::max(fontMetrics().height() + 6, 22);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setUpColumns();

    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(DragDrop);
    setDragDropOverwriteMode(false);
    setDefaultDropAction(Qt::CopyAction); // what another application is offered first
    setDropIndicatorShown(false);         // the highlight below shows the target

    // A new listing, order or filter replaces every row: the row at the top and the current
    // row stay the same while the rows still show them.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // A table at its top stays there.
        const QModelIndex top = verticalScrollBar()->value() > 0 ? indexAt(QPoint(0, 0)) : QModelIndex();
        m_keptTop = top.isValid() ? top.data(FileTableModel::PathRole).toString() : QString();
        m_keptCurrent = currentIndex().isValid() ? currentIndex().data(FileTableModel::PathRole).toString() : QString();
        m_keptColumn = std::max(0, currentIndex().column());
    });
    connect(model, &QAbstractItemModel::modelReset, this, &FileTableView::keepPlace);

    // Every new table starts by name, ascending.
    horizontalHeader()->setSortIndicator(int(FileTableColumn::name), Qt::AscendingOrder);
    model->sort(int(FileTableColumn::name), Qt::AscendingOrder);
    setSortingEnabled(true);
}

void FileTableView::keepPlace()
{
    if (!m_keptCurrent.isEmpty()) {
        const int row = m_model->rowOf(m_keptCurrent);
        if (row >= 0)
            selectionModel()->setCurrentIndex(m_model->index(row, m_keptColumn), QItemSelectionModel::NoUpdate);
    }
    const int top = m_keptTop.isEmpty() ? -1 : m_model->rowOf(m_keptTop);
    // The scroll bar learns the new row count only with the layout.
    executeDelayedItemsLayout();
    // Rows of another folder, or a filter that hides the top row, start at the top.
    if (top >= 0)
        scrollTo(m_model->index(top, 0), PositionAtTop);
    else
        verticalScrollBar()->setValue(0);
}

void FileTableView::setUpColumns()
{
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    const int sizeFits = sizeFittingWidth(*this);
    for (const FileTableColumnLayout& layout : fileTableColumnLayouts) {
        const bool size = layout.column == FileTableColumn::size;
        m_smallest[size_t(layout.column)] = size ? std::max(layout.minimumWidth, sizeFits) : layout.minimumWidth;
        header->resizeSection(int(layout.column), size ? std::max(layout.width, sizeFits) : layout.width);
    }
    header->setMinimumSectionSize(*std::min_element(m_smallest.begin(), m_smallest.end()));

    const QByteArray saved = WindowSettings::shared().value(m_autosaveKey).toByteArray();
    if (!saved.isEmpty())
        header->restoreState(saved);

    connect(header, &QHeaderView::sectionResized, this, [this, header](int column, int, int width) {
        const int minimum = smallestWidth(column);
        if (width < minimum)
            header->resizeSection(column, minimum);
        else if (!m_fitting)
            WindowSettings::shared().setValue(m_autosaveKey, header->saveState());
    });
    connect(header, &QHeaderView::sectionMoved, this,
            [this, header] { WindowSettings::shared().setValue(m_autosaveKey, header->saveState()); });
}

int FileTableView::smallestWidth(int column) const
{
    return m_smallest[size_t(layoutOf(column).column)];
}

void FileTableView::updateGeometries()
{
    QTableView::updateGeometries();
    // Width the table gains or loses goes to the name column; at first the name column fills
    // what the others leave. Columns wider than the table give way, the name column first and
    // then the others down to their smallest widths; width gained later gives those back
    // first. These widths follow the table and are not remembered.
    const int available = viewport()->width();
    if (!isVisible() || available <= 0 || available == m_viewportWidth)
        return;
    QHeaderView* header = horizontalHeader();
    const int name = int(FileTableColumn::name);
    const bool first = m_viewportWidth == 0;
    int change = first ? available - header->length() : available - m_viewportWidth;
    m_viewportWidth = available;
    const QScopedValueRollback fitting(m_fitting, true);
    // Columns that still overflow take only what makes them fit.
    change = std::min(change, available - header->length());
    if (change > 0) {
        for (const FileTableColumn column : {FileTableColumn::modified, FileTableColumn::size,
                                             FileTableColumn::permissions}) {
            int& squeezed = m_squeezed[size_t(column)];
            const int given = std::min(change, squeezed);
            header->resizeSection(int(column), header->sectionSize(int(column)) + given);
            squeezed -= given;
            change -= given;
        }
        header->resizeSection(name, header->sectionSize(name) + change);
        return;
    }
    if (!first)
        header->resizeSection(name, std::max(smallestWidth(name), header->sectionSize(name) + change));
    int excess = header->length() - available;
    for (const FileTableColumn column : {FileTableColumn::name, FileTableColumn::permissions, FileTableColumn::size,
                                         FileTableColumn::modified}) {
        if (excess <= 0)
            break;
        const int section = int(column);
        const int taken = std::min(excess, std::max(0, header->sectionSize(section) - smallestWidth(section)));
        header->resizeSection(section, header->sectionSize(section) - taken);
        if (column != FileTableColumn::name)
            m_squeezed[size_t(column)] += taken;
        excess -= taken;
    }
}

void FileTableView::keyPressEvent(QKeyEvent* event)
{
    const QList<FileItem> selected = m_model->selectedItems();
    if (const auto action = fileTableKeyAction(event->key(), event->modifiers(), selected.size())) {
        switch (*action) {
        case FileTableKeyAction::rename: Q_EMIT renameRequested(selected.front()); break;
        case FileTableKeyAction::preview: Q_EMIT previewRequested(selected.front()); break;
        case FileTableKeyAction::open: Q_EMIT openRequested(selected.front()); break;
        case FileTableKeyAction::goUp: Q_EMIT goUpRequested(); break;
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (const FileItem* item = m_model->itemAt(rowAt(event->position().toPoint().y())))
        Q_EMIT openRequested(*item);
}

void FileTableView::focusInEvent(QFocusEvent* event)
{
    Q_EMIT focused();
    QTableView::focusInEvent(event);
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const int row = rowAt(event->pos().y());
    if (!m_model->itemAt(row))
        clearSelection();
    else if (!selectionModel()->isRowSelected(row))
        selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setFocus(Qt::PopupFocusReason);

    const QList<MenuEntry> entries = m_menuProvider ? m_menuProvider() : QList<MenuEntry>();
    if (entries.isEmpty())
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(symbolIcon(entry.symbol), entry.title);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [handler = entry.handler] {
            if (handler)
                handler();
        });
    }
    m_menu = menu;
    menu->popup(event->globalPos());
}

int FileTableView::dropRow(const QPoint& position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return -1;
    // Near a row's top or bottom edge the drop goes between rows, which means the table.
    const QRect rect = visualRect(index);
    const int margin = std::clamp(qRound(rect.height() / 5.5), 2, 12);
    if (position.y() - rect.top() < margin || rect.bottom() - position.y() < margin)
        return -1;
    return index.row();
}

std::optional<Qt::DropAction> FileTableView::dropOperation(const QDropEvent& event, int row) const
{
    if (!event.mimeData())
        return std::nullopt;
    return m_model->dropOperation(*event.mimeData(), row, event.source() == this);
}

void FileTableView::setDropHighlight(std::optional<int> row)
{
    if (row == m_dropHighlight)
        return;
    m_dropHighlight = row;
    viewport()->update();
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Taken when something here can be dropped somewhere in the table; each move decides.
    if (!event->mimeData() || readDrag(*event->mimeData(), m_model->session()).isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
    dragMoveEvent(event);
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint position = event->position().toPoint();
    const int row = dropRow(position);
    const auto operation = dropOperation(*event, row);
    if (!operation) {
        setDropHighlight(std::nullopt);
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    } else {
        setDropHighlight(m_model->itemAt(row) && m_model->itemAt(row)->isDirectory ? row : -1);
        event->setDropAction(*operation);
        event->accept();
    }
    const QRect inner = viewport()->rect().adjusted(0, autoScrollMargin(), 0, -autoScrollMargin());
    if (hasAutoScroll() && !inner.contains(position))
        startAutoScroll();
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropHighlight(std::nullopt);
    stopAutoScroll();
    event->accept();
}

void FileTableView::dropEvent(QDropEvent* event)
{
    setDropHighlight(std::nullopt);
    stopAutoScroll();
    setState(NoState);
    const int row = dropRow(event->position().toPoint());
    const auto operation = dropOperation(*event, row);
    if (!operation || !m_model->drop(*event->mimeData(), row, *operation)) {
        event->ignore();
        return;
    }
    event->setDropAction(*operation);
    event->accept();
}

void FileTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (!m_dropHighlight)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    QRect target = viewport()->rect();
    if (*m_dropHighlight >= 0)
        target = QRect(0, rowViewportPosition(*m_dropHighlight), viewport()->width(), rowHeight(*m_dropHighlight));
    painter.drawRoundedRect(QRectF(target).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace pemo
