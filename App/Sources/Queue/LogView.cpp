/*
 * Shows the log as a list whose rows wrap to the width of the view, and follows new entries until
 * the user scrolls. Entries pass from the app state into the model; inserted rows turn following
 * on, and the wheel, a key other than copy or a scroll bar action turns it off. The delegate
 * measures and paints a row through the same layoutFor(), so that the reported height matches what
 * is drawn. Heights are cached by entry id for one width, which saves laying out the text at every
 * size request.
 */
#include "Queue/LogView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>

#include "DateTexts.hpp"
#include "Parts/Tints.hpp"
#include "ServerText.hpp"
#include "State/AppState.hpp"

namespace pemo {

namespace {

constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 3;
constexpr int spacing = 8;
constexpr int symbolSize = 16;

// Lays the message out in lines of that width, at word boundaries where it can (a long path
// breaks anywhere); returns its height.
int layOut(QTextLayout& layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return int(std::ceil(height));
}

// Null if the index belongs to another kind of model; without an entry sizeHint() answers with one
// line of text and paint() draws nothing.
const LogEntry* entryOf(const QModelIndex& index)
{
    const auto* model = qobject_cast<const LogModel*>(index.model());
    return model ? model->entryAt(index.row()) : nullptr;
}

} // namespace

LogRowDelegate::LogRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int LogRowDelegate::rowWidth(const QStyleOptionViewItem& option) const
{
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return view->viewport()->width();
    return option.rect.width();
}

LogRowDelegate::Layout LogRowDelegate::layoutFor(const QRect& row, const QFont& font, const LogEntry& entry) const
{
    const QFontMetrics metrics(font);
    Layout layout;
    const int timeWidth = metrics.horizontalAdvance(timeText(entry.date));
    const int top = row.top() + verticalMargin;
    layout.time = QRect(row.left() + horizontalMargin, top, timeWidth, metrics.height());
    // QRect::right() is left + width - 1, hence the + 1: a time 60 wide starting at 8 ends at 67,
    // and the symbol starts at 67 + 1 + 8 = 76.
    layout.symbol = QRect(layout.time.right() + 1 + spacing, top + (metrics.height() - symbolSize) / 2, symbolSize, symbolSize);
    const int left = layout.symbol.right() + 1 + spacing;
    // A very narrow view still gives the text 40 pixels, never a zero or negative width.
    const int width = std::max(40, row.right() - horizontalMargin - left);
    QTextLayout text(visibleControls(entry.message), font);
    layout.message = QRect(left, top, width, std::max(layOut(text, width), metrics.height()));
    return layout;
}

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const LogEntry* entry = entryOf(index);
    const int width = rowWidth(option);
    if (!entry)
        return QSize(width, QFontMetrics(option.font).height() + 2 * verticalMargin);
    // A narrower row may wrap into more lines, so a change of width drops every stored height.
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    if (const auto found = m_heights.constFind(entry->id); found != m_heights.constEnd())
        return QSize(width, *found);
    // Entries that left the log keep their heights here until this bound empties the cache; rows
    // still present are then measured anew.
    if (m_heights.size() > 4 * AppState::logLimit)
        m_heights.clear();
    const int height = layoutFor(QRect(0, 0, width, 0), option.font, *entry).message.height() + 2 * verticalMargin;
    m_heights.insert(entry->id, height);
    return QSize(width, height);
}

void LogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const LogEntry* entry = entryOf(index);
    if (!entry)
        return;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem background(option);
    initStyleOption(&background, index);
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const Layout layout = layoutFor(option.rect, option.font, *entry);
    const LogLevelStyle level = logLevelStyle(entry->level);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(selected ? palette.color(QPalette::HighlightedText) : tintColor(Tint::secondary, palette));
    painter->drawText(layout.time, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, timeText(entry->date));
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(layout.symbol, tintedSymbol(level.symbol, symbolSize, tintColor(level.tint, palette), ratio));
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Laid out again with the same text, font and width as in layoutFor(), so the lines break
    // where the measured height assumed.
    QTextLayout message(visibleControls(entry->message), option.font);
    layOut(message, layout.message.width());
    message.draw(painter, layout.message.topLeft());
    painter->restore();
}

LogView::LogView(AppState& app, QWidget* parent) : QListView(parent), m_app(app), m_model(new LogModel(this))
{
    setModel(m_model);
    setItemDelegate(new LogRowDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setAccessibleName(logListLabel());
    m_model->setEntries(app.logEntries());
    // A change of the count brings the newest entry into view; at the log's limit a new entry
    // replaces the oldest, and it is followed all the same.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &LogView::followNewest);
    // The list can lay out new rows after followNewest() has scrolled; when the range then grows,
    // this scrolls again.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_following)
            scrollToBottom();
    });
    // The signal comes from the user's handling of the bar; scrollToBottom() sets the value
    // directly and so leaves following on.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_following = false; });
    connect(&app, &AppState::logEntriesChanged, this, [this] { m_model->setEntries(m_app.logEntries()); });
}

void LogView::followNewest()
{
    m_following = true;
    scrollToBottom();
}

void LogView::wheelEvent(QWheelEvent* event)
{
    m_following = false;
    QListView::wheelEvent(event);
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // Handled here because the base class copies only the current item; copying also leaves
    // following as it is.
    if (event != QKeySequence::Copy) {
        m_following = false;
        QListView::keyPressEvent(event);
        return;
    }
    copySelected();
    event->accept();
}

// Copies the stored messages without time or level, not the visibleControls() form that is
// painted; with nothing selected the clipboard keeps its contents.
void LogView::copySelected() const
{
    QModelIndexList rows = selectionModel()->selectedIndexes();
    // The selection need not list its rows from top to bottom, so they are sorted into the order
    // shown.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList messages;
    for (const QModelIndex& row : rows)
        if (const LogEntry* entry = m_model->entryAt(row.row()))
            messages.append(entry->message);
    if (!messages.isEmpty())
        QGuiApplication::clipboard()->setText(messages.join(u'\n'));
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex row = indexAt(event->pos());
    if (!row.isValid())
        return;
    // A right click inside the selection keeps it, so several rows can be copied; outside, the
    // clicked row replaces it.
    if (!selectionModel()->isSelected(row))
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    // On the heap, because popup() returns while the menu is still open; it deletes itself on
    // closing.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(logCopyTitle(), this, &LogView::copySelected);
    m_menu = menu;
    menu->popup(event->globalPos());
}

} // namespace pemo
