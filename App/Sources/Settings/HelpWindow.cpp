/*
 * Builds a window with a search field and topic list beside a scrolled text, and builds that text
 * anew whenever the search or the selection changes. Typing runs showTopics, which refills the
 * list and then calls showDetail; choosing a row stores its id in m_selection and goes straight to
 * showDetail. m_selection is the topic asked for and outlives a search that hides it, while
 * m_shown is the one really drawn. Both methods filter the topics by the current search text
 * themselves, so list and detail agree without a stored result.
 */
#include "Settings/HelpWindow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/RememberedGeometry.hpp"
#include "Parts/StandaloneWindow.hpp"
#include "Settings/HelpContent.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Help texts are the application's own: inline markdown, drawn as such.
QLabel* markdownLabel(const QString& text)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::MarkdownText);
    label->setText(text);
    // Read out as it is shown, without the marks of its markup.
    QTextDocument shown;
    shown.setMarkdown(text);
    label->setAccessibleName(shown.toPlainText());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

HelpWindow::HelpWindow(bool updatesConfigured, QWidget* parent)
    : QWidget(parent, Qt::Window), m_updatesConfigured(updatesConfigured)
{
    const HelpLabels labels = HelpLabels::current();
    setWindowTitle(labels.windowTitle);
    setObjectName(u"help"_s);
    setMinimumSize(680, 420);
    resize(860, 600);
    setUpStandaloneWindow(this);

    auto* sidebar = new QWidget;
    auto* side = new QVBoxLayout(sidebar);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(labels.searchPrompt);
    m_search->setAccessibleName(labels.searchPrompt);
    m_search->setClearButtonEnabled(true);
    side->addWidget(m_search);
    m_list = new QListWidget;
    m_list->setAccessibleName(labels.windowTitle);
    nameScrollBars(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side->addWidget(m_list, 1);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sidebarSplit(sidebar, m_scroll, labels.windowTitle));

    connect(m_search, &QLineEdit::textChanged, this, &HelpWindow::showTopics);
    // Losing the selection leaves m_selection as it was, so the detail is drawn again for the same
    // id instead of going blank.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        if (!selected.isEmpty())
            m_selection = selected.first()->data(Qt::UserRole).toString();
        showDetail();
    });
    // Comes after the calls that set the minimum and default size, so the window already has them
    // when the tracker receives it.
    new WindowFrameMemoryTracker(this, u"help"_s);
    // Fills the list and the detail for the first time; it needs m_search, m_list and m_scroll, so
    // it stays behind their creation.
    showTopics();
}

// The widget is replaced by each showDetail, so a pointer from here is good only until the next
// search or selection change.
QWidget* HelpWindow::detail() const
{
    return m_scroll->widget();
}

void HelpWindow::showTopics()
{
    const QList<HelpTopic> topics = filterTopics(HelpContent::topics(m_updatesConfigured), m_search->text());
    {
        // Selecting an item sends itemSelectionChanged, which would draw the detail while the list
        // is still half filled, and then once more below.
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        for (const HelpTopic& topic : topics) {
            auto* item = new QListWidgetItem(symbolIcon(topic.symbol), topic.title, m_list);
            // The id, not the row number, ties an item to its topic: rows shift with every search.
            // If m_selection is "start" and the search hides that topic, no row is selected; once
            // the search is cleared, its row is selected again.
            item->setData(Qt::UserRole, topic.id);
            if (m_selection == topic.id)
                item->setSelected(true);
        }
    }
    showDetail();
}

void HelpWindow::showDetail()
{
    const QList<HelpTopic> topics = filterTopics(HelpContent::topics(m_updatesConfigured), m_search->text());
    const std::optional<HelpTopic> topic = shownTopic(topics, m_selection);
    m_shown = topic ? std::optional(topic->id) : std::nullopt;
    m_scroll->setAccessibleName(topic ? topic->title : HelpLabels::current().windowTitle);
    nameScrollBars(m_scroll);

    // The page is built completely, layout included, before setWidget gets it. The scroll area
    // then owns it and deletes the page shown before, so no pointer into an old page may be kept.
    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    outer->addLayout(column, 1);
    outer->addStretch(0);
    // 48 is the left and right margin of 24 each, which leaves the text column at most 640 wide
    // however wide the window is.
    content->setMaximumWidth(640 + 48);

    if (!topic) {
        // The message is made from what the user typed; as plain text, markup in the search is
        // shown as typed and not interpreted.
        auto* empty = new QLabel(HelpLabels::current().noResults(m_search->text()));
        empty->setTextFormat(Qt::PlainText);
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setObjectName(u"noResults"_s);
        column->addStretch(1);
        column->addWidget(empty);
        column->addStretch(1);
        m_scroll->setWidget(content);
        return;
    }

    auto* title = new QLabel(topic->title);
    title->setTextFormat(Qt::PlainText);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont titleFont = textFont(TextStyle::title, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setContentsMargins(0, 0, 0, 4);
    column->addWidget(title);

    // Each paragraph is sorted by classifyParagraph, and the labels are built from the text it
    // returns, not from the raw one.
    for (const QString& text : topic->paragraphs) {
        const Paragraph paragraph = classifyParagraph(text);
        switch (paragraph.form) {
        case ParagraphForm::bullet: {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            auto* dot = new QLabel(u"•"_s);
            setSecondary(dot);
            line->addWidget(dot, 0, Qt::AlignTop);
            QLabel* item = markdownLabel(paragraph.text);
            line->addWidget(item, 1);
            // The row takes over the label's plain text, so the whole bullet has a name free of
            // markdown marks.
            row->setAccessibleName(item->accessibleName());
            column->addWidget(row);
            break;
        }
        case ParagraphForm::heading: {
            QLabel* heading = markdownLabel(paragraph.text);
            heading->setFont(textFont(TextStyle::heading, heading->font()));
            heading->setContentsMargins(0, 8, 0, 0);
            heading->setAccessibleDescription(u"heading"_s);
            column->addWidget(heading);
            break;
        }
        case ParagraphForm::plain:
            column->addWidget(markdownLabel(paragraph.text));
            break;
        }
    }
    // Takes up the spare height, so a short topic stays at the top instead of being spread over
    // the view.
    column->addStretch(1);
    m_scroll->setWidget(content);
}

} // namespace pemo
