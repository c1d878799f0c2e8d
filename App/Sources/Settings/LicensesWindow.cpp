/*
 * Shows a list of components, each with title and purpose, beside the licence text of the selected
 * one. The constructor fills the list once, storing the id and purpose in each item; EntryDelegate
 * draws both lines from that data. A change of selection runs showEntry, which looks the entry up
 * by the stored id and replaces title and text together.
 */
#include "Settings/LicensesWindow.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "Parts/FormParts.hpp"
#include "Parts/RememberedGeometry.hpp"
#include "Parts/StandaloneWindow.hpp"
#include "Settings/LicenseEntry.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Qt::UserRole itself holds the entry's id, so the purpose takes the next role.
constexpr int purposeRole = Qt::UserRole + 1;

// A row of two lines: the title, and below it the purpose, smaller and in the secondary
// colour.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row's background and selection, then the two lines are painted over it
    // by hand. The heights used here must match sizeHint, or the purpose is cut off or runs into
    // the next row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        // Without this the style would draw the title too, beneath the one painted below.
        item.text.clear();
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QRect area = option.rect.adjusted(6, 3, -6, -3);
        const QFontMetrics titleMetrics(option.font);
        painter->save();
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        // drawText takes the baseline, hence the ascent. With area.top() 3, a title 16 high with
        // ascent 13 and a caption ascent of 10, the title's baseline is at 16 and the purpose's at
        // 3 + 16 + 1 + 10 = 30.
        painter->drawText(area.left(), area.top() + titleMetrics.ascent(),
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
        const QFont caption = captionFont();
        const QFontMetrics captionMetrics(caption);
        painter->setFont(caption);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(area.left(), area.top() + titleMetrics.height() + 1 + captionMetrics.ascent(),
                          captionMetrics.elidedText(index.data(purposeRole).toString(), Qt::ElideRight, area.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Both line heights, the gap of 1 and the 3 above and below from paint: 16 + 1 + 13 + 6
        // gives a row of 36. The width is nominal, as paint shortens both texts to the real width.
        return QSize(200, QFontMetrics(option.font).height() + 1 + QFontMetrics(captionFont()).height() + 6);
    }
};

} // namespace

LicensesWindow::LicensesWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    const LicenseLabels labels = LicenseLabels::current();
    setWindowTitle(labels.windowTitle);
    setObjectName(u"licenses"_s);
    setMinimumSize(680, 420);
    resize(860, 600);
    setUpStandaloneWindow(this);

    m_list = new QListWidget;
    m_list->setAccessibleName(labels.windowTitle);
    nameScrollBars(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view does not take ownership of a delegate; m_list as its parent sees to its deletion.
    m_list->setItemDelegate(new EntryDelegate(m_list));
    for (const LicenseEntry& entry : LicenseEntry::all()) {
        auto* item = new QListWidgetItem(entry.title, m_list);
        item->setData(Qt::UserRole, entry.id);
        item->setData(purposeRole, entry.purpose);
        item->setToolTip(entry.purpose);
    }

    auto* detail = new QWidget;
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(10);
    auto* note = new QLabel(labels.note);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    setSecondary(note);
    column->addWidget(note);
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = textFont(TextStyle::title2, m_title->font());
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_text = new QPlainTextEdit;
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(captionMonospaceFont());
    m_text->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_text, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sidebarSplit(m_list, detail, labels.windowTitle));

    connect(m_list, &QListWidget::itemSelectionChanged, this, &LicensesWindow::showEntry);
    new WindowFrameMemoryTracker(this, u"licenses"_s);
    if (m_list->count() > 0)
        m_list->item(0)->setSelected(true);
    // Selecting the first item has already run showEntry through the signal. This call also covers
    // an empty list, where nothing is selected and no signal comes.
    showEntry();
}

void LicensesWindow::showEntry()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // With nothing selected an empty id is passed on. If shownLicense then returns no entry,
    // title, accessible names and text all become empty, so nothing of the previous entry stays
    // behind.
    const QString selection = selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    const std::optional<LicenseEntry> entry = shownLicense(LicenseEntry::all(), selection);
    m_title->setText(entry ? entry->title : QString());
    m_title->setAccessibleName(m_title->text());
    m_text->setAccessibleName(m_title->text());
    nameScrollBars(m_text);
    // A new text starts at the top.
    m_text->setPlainText(entry ? entry->text() : QString());
}

} // namespace pemo
