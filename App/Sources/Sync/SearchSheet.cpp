/*
 * Puts a dialog over a SearchController, which holds the pattern, the results, the selection and
 * the running state. Input goes to the controller, and its changed signal leads to refresh(),
 * which sets the title, buttons and status from it. The list reads the hits through
 * SearchHitModel, and HitDelegate paints each from the model's roles. Every way of closing through
 * accept or reject passes done(), which stops the search first.
 */
#include "Sync/SearchSheet.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "L10n.hpp"
#include "Parts/ElidedLabel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/RememberedGeometry.hpp"
#include "Parts/Tints.hpp"
#include "Session/SessionModel.hpp"
#include "Sync/SearchController.hpp"
#include "Sync/SearchHitModel.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr QSize sheetSize{640, 480};

// A hit: its symbol in an 18-point column, the name over its folder (cut at the head), and
// the size at the right edge.
class HitDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is that of both text lines, 1 pixel between them and the 4 pixels that paint()
    // leaves free above and below: fonts of 17 and 14 give 17 + 14 + 1 + 8 = 40. It does not
    // depend on the hit, which the uniform item sizes of the list require.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const int lines = option.fontMetrics.height() + QFontMetrics(captionFont()).height() + 1;
        return {200, lines + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // Text and icon are taken out so that the style draws only the background, selection and
        // focus; the contents are painted by hand below.
        base.text.clear();
        base.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On the highlight the grey would be hard to read, so a selected row uses the one
        // highlight colour throughout.
        QColor secondary = selected ? text : tintColor(Tint::secondary, palette);
        const QRect area = option.rect.adjusted(6, 4, -8, -4);

        // The view uses the same painter for the other items, so the font and pen set here are put
        // back at the end.
        painter->save();
        const QPixmap symbol =
            tintedSymbol(index.data(SearchHitModel::SymbolRole).toString(), 16, secondary, painter->device()->devicePixelRatioF());
        // The symbol is 16 pixels high, so starting 8 above the middle centres it. One pixel to
        // the left makes up the 18-point column.
        painter->drawPixmap(QPoint(area.left() + 1, area.center().y() - 8), symbol);

        const QFont caption = captionFont();
        const QString size = index.data(SearchHitModel::SizeRole).toString();
        QFont digits = caption;
        digits.setStyleHint(QFont::Monospace);
        // The 8 extra pixels keep the size clear of the texts. A hit without a size reserves
        // nothing, and its name may run to the right edge.
        const int sizeWidth = size.isEmpty() ? 0 : QFontMetrics(digits).horizontalAdvance(size) + 8;
        // An item 600 wide leaves an area of 586 after the margins. With a size text of 50 pixels,
        // 58 are reserved, and 586 - 24 - 58 = 504 remain for the name and folder.
        const QRect textArea(area.left() + 24, area.top(), area.width() - 24 - sizeWidth, area.height());

        painter->setFont(option.font);
        painter->setPen(text);
        const QFontMetrics nameMetrics(option.font);
        painter->drawText(QRect(textArea.left(), textArea.top(), textArea.width(), nameMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, textArea.width()));
        painter->setFont(caption);
        painter->setPen(secondary);
        const QFontMetrics captionMetrics(caption);
        // Cut at the head, since the end of a path tells more about where the hit lies than its
        // beginning.
        painter->drawText(QRect(textArea.left(), textArea.top() + nameMetrics.height() + 1, textArea.width(),
                                captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(index.data(SearchHitModel::FolderRole).toString(), Qt::ElideLeft,
                                                    textArea.width()));
        if (!size.isEmpty()) {
            painter->setFont(digits);
            painter->drawText(QRect(area.right() - sizeWidth, area.top(), sizeWidth, area.height()),
                              Qt::AlignRight | Qt::AlignVCenter, size);
        }
        painter->restore();
    }
};

} // namespace

SearchSheet::SearchSheet(std::shared_ptr<SessionModel> session, QWidget* window)
    : QDialog(window), m_controller(SearchController::create(std::move(session)))
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(sizeOnScreenOf(window, sheetSize));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    m_title = plainLabel(QString());
    QFont titleFont = textFont(TextStyle::title3, m_title->font());
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setWordWrap(false);
    layout->addWidget(m_title);
    m_subtitle = new ElidedLabel(QString(), this);
    m_subtitle->setElideMode(Qt::ElideLeft);
    m_subtitle->setFont(captionFont());
    setSecondary(m_subtitle);
    layout->addWidget(m_subtitle);

    auto* searchRow = new QHBoxLayout;
    m_pattern = new QLineEdit(this);
    const QString placeholder =
        L(u"Name oder Muster, z. B. *.php oder bericht"_s, u"Name or pattern, e.g. *.php or report"_s);
    m_pattern->setPlaceholderText(placeholder);
    m_pattern->setAccessibleName(placeholder);
    searchRow->addWidget(m_pattern, 1);
    m_search = new QPushButton(L(u"Suchen"_s, u"Search"_s), this);
    m_search->setAccessibleName(m_search->text());
    // Search is the only default button. The others give up autoDefault, or one of them would take
    // over Return as soon as it had the focus.
    m_search->setDefault(true);
    searchRow->addWidget(m_search);
    m_stop = new QPushButton(L(u"Anhalten"_s, u"Stop"_s), this);
    m_stop->setAccessibleName(m_stop->text());
    m_stop->setAutoDefault(false);
    searchRow->addWidget(m_stop);
    layout->addLayout(searchRow);

    m_model = new SearchHitModel(*m_controller, this);
    m_hits = new QListView(this);
    m_hits->setModel(m_model);
    m_hits->setItemDelegate(new HitDelegate(m_hits));
    m_hits->setSelectionMode(QAbstractItemView::SingleSelection);
    m_hits->setUniformItemSizes(true);
    m_hits->setAccessibleName(L(u"Treffer"_s, u"Matches"_s));
    layout->addWidget(m_hits, 1);

    auto* bottom = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setFixedSize(60, 10);
    m_progress->setTextVisible(false);
    bottom->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(captionFont());
    setSecondary(m_status);
    bottom->addWidget(m_status);
    bottom->addStretch(1);
    m_close = new QPushButton(L(u"Schließen"_s, u"Close"_s), this);
    m_close->setAccessibleName(m_close->text());
    m_close->setAutoDefault(false);
    bottom->addWidget(m_close);
    m_show = new QPushButton(L(u"In der Liste zeigen"_s, u"Show in list"_s), this);
    m_show->setAccessibleName(m_show->text());
    m_show->setAutoDefault(false);
    bottom->addWidget(m_show);
    layout->addLayout(bottom);

    // Return in the field starts a search even for an empty field, and again while one runs.
    connect(m_pattern, &QLineEdit::returnPressed, this, [this] { m_controller->start(); });
    // textEdited reports only what the user types, not text set from code.
    connect(m_pattern, &QLineEdit::textEdited, this, [this](const QString& text) { m_controller->setPattern(text); });
    connect(m_search, &QPushButton::clicked, this, [this] {
        if (m_controller->canSearch())
            m_controller->start();
    });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_controller->stop(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog stays open when showSelection() returns false.
    connect(m_show, &QPushButton::clicked, this, [this] {
        if (m_controller->showSelection())
            accept();
    });
    // The controller keeps the path of the current hit, not its row. An invalid index means that
    // nothing is current and clears the selection.
    connect(m_hits->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        m_controller->setSelection(current.isValid() ? std::optional(current.data(SearchHitModel::PathRole).toString())
                                                     : std::nullopt);
    });
    // Goes straight to the hit under the pointer without using the stored selection. The row is
    // checked against the results as they are now, because at() needs a valid index.
    connect(m_hits, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        const int row = index.row();
        if (row < 0 || row >= m_controller->results().size())
            return;
        m_controller->show(m_controller->results().at(row));
        accept();
    });
    connect(m_controller.get(), &SearchController::changed, this, &SearchSheet::refresh);
    // Nothing has been signalled yet, so the first state is put in by hand; until then the title
    // is empty and Stop and the progress bar are not hidden.
    refresh();
}

SearchSheet::~SearchSheet() = default;

// Return in the field has started the search: the dialog does not press Search for it again.
void SearchSheet::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_pattern->hasFocus()) {
        event->accept();
        return;
    }
    // Other keys, and Return outside the field, keep their usual meaning in a dialog, such as
    // Escape for closing.
    QDialog::keyPressEvent(event);
}

void SearchSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The user can type at once, each time the dialog is shown.
    m_pattern->setFocus();
}

void SearchSheet::done(int result)
{
    // accept() and reject() both end here, so the search is stopped whether a hit was chosen or
    // the dialog was dismissed.
    m_controller->stop();
    QDialog::done(result);
}

void SearchSheet::refresh()
{
    const SearchController& c = *m_controller;
    setWindowTitle(c.title());
    setAccessibleName(c.title());
    m_title->setText(c.title());
    m_subtitle->setFullText(c.subtitle());
    const bool searching = c.isSearching();
    // Search and Stop share one place in the row: exactly one of them is visible, depending on
    // whether a search runs.
    m_search->setVisible(!searching);
    m_search->setEnabled(c.canSearch());
    m_stop->setVisible(searching);
    m_progress->setVisible(searching);
    m_status->setText(c.statusLine());
    m_show->setEnabled(c.selection().has_value());
    // When the controller has dropped its selection, the list must not go on highlighting a row
    // while the show button is disabled.
    if (!c.selection() && m_hits->selectionModel()->hasSelection())
        m_hits->clearSelection();
}

} // namespace pemo
