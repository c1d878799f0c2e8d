/*
 * Builds one side of the browser window around a file table and keeps it in step with the session.
 * Signals of the session, its pane state and the table model lead to showHeader(), showFooter()
 * and showStatus(), which read the state afresh and write it to the widgets. The person's actions
 * go the other way: header, table, panel and menu end in calls on the session or in a menu bar
 * command. The server side also has a stack that swaps the content for a panel according to the
 * connection status. The widgets have to exist before followSession() connects them.
 */
#include "Panes/FilePane.hpp"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include "Bookmarks/NewBookmark.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

QFrame* divider(QWidget* parent)
{
    // A plain frame line is drawn in the widget's foreground role, so setting that role to Mid is
    // what colours the line.
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// One line of plain text: names from servers are never read as markup.
QLabel* lineLabel(QWidget* parent)
{
    auto* label = plainLabel(QString());
    label->setParent(parent);
    label->setWordWrap(false);
    return label;
}

QToolButton* iconButton(const QString& symbol, const QString& tooltip, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol));
    button->setToolTip(tooltip);
    button->setAccessibleName(label);
    // Reachable with Tab, but a click leaves the focus where it was, in the table or in a field.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// ---- Header ---------------------------------------------------------------------------------

PaneHeader::PaneHeader(QWidget* parent) : QWidget(parent)
{
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(10, 6, 10, 6);
    rows->setSpacing(5);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    m_symbol = new QLabel(this);
    m_title = lineLabel(this);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_filter = new QLineEdit(this);
    m_filter->setMaximumWidth(170);
    m_filter->setPlaceholderText(PaneTexts::filterPlaceholder());
    // A clear button of our own, always in place and only shown: the field's own fades in at
    // the first character typed and has the whole window laid out again for it.
    QStyleOptionFrame frame;
    frame.initFrom(m_filter);
    m_clear = m_filter->addAction(m_filter->style()->standardIcon(QStyle::SP_LineEditClearButton, &frame, m_filter),
                                  QLineEdit::TrailingPosition);
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, this, [this] {
        // clear() emits textChanged but not textEdited, so the empty filter has to be reported by
        // hand; otherwise the field would be empty while the pane still filtered.
        m_filter->clear();
        Q_EMIT filterEdited({});
    });
    first->addWidget(m_symbol);
    first->addWidget(m_title, 0);
    first->addStretch(1);
    first->addWidget(m_filter, 1);
    rows->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    m_up = iconButton(u"chevron.up"_s, PaneTexts::upTooltip(), PaneTexts::upLabel(), this);
    m_path = new QLineEdit(this);
    QFont mono = monospaceFont();
    mono.setPointSizeF(textPoints(TextStyle::callout, m_path->font()));
    m_path->setFont(mono);
    m_path->setPlaceholderText(PaneTexts::pathPlaceholder());
    m_reload = iconButton(u"arrow.clockwise"_s, PaneTexts::reloadTooltip(), PaneTexts::reloadLabel(), this);
    second->addWidget(m_up);
    second->addWidget(m_path, 1);
    second->addWidget(m_reload);
    rows->addLayout(second);

    // textChanged comes for typed text and for setFilter() alike, so the clear button is right in
    // both cases.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
    // Only the person's edits are reported (textEdited is not emitted for setText), so that the
    // session's text written back by setFilter() does not come back as an edit.
    connect(m_filter, &QLineEdit::textEdited, this, &PaneHeader::filterEdited);
    connect(m_path, &QLineEdit::returnPressed, this, [this] {
        m_path->setModified(false); // the folder it leads to shows its own path
        // The path as shown stands for the path itself, whose controls it shows visibly.
        const QString typed = m_path->text();
        // With a control character in the path, the field's text differs from the path. Return on
        // the unedited text then matches and submits m_shownPath; any other text goes out as
        // typed.
        Q_EMIT pathSubmitted(m_hasPath && typed == visibleControls(m_shownPath) ? m_shownPath : typed);
    });
    connect(m_up, &QToolButton::clicked, this, &PaneHeader::upClicked);
    connect(m_reload, &QToolButton::clicked, this, &PaneHeader::reloadClicked);
}

void PaneHeader::setTitle(const QString& title, const QString& symbol)
{
    // The title also goes into the accessible names of the symbol and both fields, so a screen
    // reader can tell the two panes' fields apart.
    m_title->setText(title);
    m_symbol->setPixmap(symbolIcon(symbol).pixmap(16, 16));
    m_symbol->setAccessibleName(title);
    m_filter->setAccessibleName(PaneTexts::filterLabel(title));
    m_path->setAccessibleName(PaneTexts::pathLabel(title));
}

void PaneHeader::setActive(bool active)
{
    // An empty palette removes the label's own colours, so it inherits the window's again;
    // setSecondary() gives it some of its own.
    if (active)
        m_title->setPalette(QPalette());
    else
        setSecondary(m_title);
}

void PaneHeader::setPath(const QString& path)
{
    // showHeader() calls this for filter, side and connection changes too. Without this test each
    // of them would overwrite a path typed but not yet submitted.
    if (m_hasPath && path == m_shownPath)
        return;
    // Noted before the focus test below, so that Return compares the field with the pane's present
    // path even when the field keeps its typed text.
    m_hasPath = true;
    m_shownPath = path;
    // A path the person is typing stays: a folder that opens meanwhile does not take it away.
    if (m_path->hasFocus() && m_path->isModified())
        return;
    // setText() also resets the modified flag, so the next new path may replace this one even
    // while the field has the focus.
    m_path->setText(visibleControls(path));
}

void PaneHeader::setFilter(const QString& filter)
{
    // A typed filter comes back here: filterEdited sets it on the pane, filterChanged calls
    // showHeader(), and that calls this. Setting the same text again would move the cursor to the
    // end, which shows when typing in the middle of a word.
    if (m_filter->text() == filter)
        return;
    m_filter->setText(filter);
}

void PaneHeader::focusFilter()
{
    // With the shortcut reason a line edit selects its text as it gains the focus, so typing
    // replaces the old filter.
    m_filter->setFocus(Qt::ShortcutFocusReason);
}

// ---- Footer ---------------------------------------------------------------------------------

PaneFooter::PaneFooter(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    m_count = lineLabel(this);
    m_dot = lineLabel(this);
    m_dot->setText(u"·"_s);
    m_selection = lineLabel(this);
    for (QLabel* label : {m_count, m_dot, m_selection}) {
        label->setFont(captionFont());
        setSecondary(label);
        row->addWidget(label);
    }
    // Keeps the labels to the left. The server pane later appends its busy bar to this layout,
    // after the stretch, so the bar lies at the right edge.
    row->addStretch(1);
}

void PaneFooter::setCounts(qsizetype total, qsizetype visible, qsizetype selected, qint64 selectedBytes)
{
    // count() takes the visible number first, the reverse of this method's order. Both have the
    // same type, so a swap would compile unnoticed.
    m_count->setText(PaneTexts::count(visible, total));
    // No value means there is nothing to say about the selection; the dot then goes too, so that
    // it does not trail after the count.
    const std::optional<QString> selection = PaneTexts::selection(selected, selectedBytes);
    m_selection->setText(selection.value_or(QString()));
    m_dot->setVisible(selection.has_value());
    m_selection->setVisible(selection.has_value());
}

QString PaneFooter::text() const
{
    // isVisibleTo() asks whether the label would show if the footer did. isVisible() would be
    // false in a window not yet shown, and the selection would be left out.
    return m_selection->isVisibleTo(this) ? m_count->text() + u" · "_s + m_selection->text() : m_count->text();
}

// ---- The server pane's panel ------------------------------------------------------------------

RemotePanelView::RemotePanelView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = lineLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    QFont title = textFont(TextStyle::panelTitle, m_title->font());
    title.setBold(true);
    m_title->setFont(title);
    m_spinner = new QProgressBar(this);
    // An empty range makes the bar a busy sign without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(120);
    m_description = lineLabel(this);
    m_description->setAlignment(Qt::AlignCenter);
    // lineLabel() turns wrapping off, but a description can be longer than the pane is wide.
    m_description->setWordWrap(true);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_description->setWordWrap(true);
    setSecondary(m_description);
    m_buttonRow = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_icon);
    column->addWidget(m_title);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addWidget(m_description);
    column->addWidget(m_buttonRow, 0, Qt::AlignHCenter);
    column->addStretch(1);
    setContentsMargins(24, 0, 24, 0);
}

void RemotePanelView::setPanel(const PaneTexts::RemotePanel& panel)
{
    // While connecting, the spinner stands in for the icon and the title. Those keep their old
    // contents while hidden and are filled again before they next show.
    m_icon->setVisible(!panel.connecting);
    m_title->setVisible(!panel.connecting);
    m_spinner->setVisible(panel.connecting);
    if (!panel.connecting) {
        m_icon->setPixmap(symbolIcon(panel.symbol).pixmap(48, 48));
        m_icon->setAccessibleName(panel.title);
        m_title->setText(panel.title);
    }
    m_description->setText(panel.description);

    // The old buttons go later: the one clicked may be what set this off.
    for (QPushButton* old : std::as_const(m_buttons)) {
        // deleteLater() waits for the event loop; until then a visible old button would stand
        // beside the new ones.
        old->hide();
        old->deleteLater();
    }
    m_buttons.clear();
    for (const PaneTexts::RemotePanel::Button button : panel.buttons) {
        auto* push = new QPushButton(PaneTexts::buttonTitle(button), m_buttonRow);
        push->setAccessibleName(push->text());
        // m_buttons is still empty for the first button and for no later one, so exactly one
        // becomes the default.
        push->setDefault(m_buttons.isEmpty());
        // The button is captured by value, because the loop variable is gone by the time of the
        // click.
        connect(push, &QPushButton::clicked, this, [this, button] { Q_EMIT chosen(button); });
        m_buttonRow->layout()->addWidget(push);
        m_buttons.append(push);
    }
    m_buttonRow->setVisible(!m_buttons.isEmpty());
    // With buttons the panel takes the focus, so that Return answers the first one; a screen
    // reader then announces what the panel says.
    setFocusPolicy(m_buttons.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    setAccessibleName(panel.connecting ? QString() : panel.title);
    setAccessibleDescription(panel.description);
}

// Return answers the first button, as the default button of a dialog does.
void RemotePanelView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_buttons.isEmpty()) {
        // The click can lead back to setPanel(), which empties m_buttons, so the list is not
        // touched again afterwards.
        m_buttons.front()->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- The pane -------------------------------------------------------------------------------

FilePane::FilePane(PaneSide side, std::shared_ptr<SessionModel> session, FileTableView* table,
                   std::function<void(Command)> runCommand, QWidget* parent)
    : QWidget(parent), m_side(side), m_session(std::move(session)), m_pane(m_session->pane(side)), m_table(table),
      m_runCommand(std::move(runCommand))
{
    setAccessibleName(table->accessibleName());
    setMinimumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_content = new QWidget(this);
    auto* rows = new QVBoxLayout(m_content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_header = new PaneHeader(m_content);
    m_footer = new PaneFooter(m_content);
    rows->addWidget(m_header);
    rows->addWidget(divider(m_content));
    // The layout belongs to m_content, so adding the table makes m_content its parent and owner,
    // whoever created it.
    rows->addWidget(table, 1);
    rows->addWidget(divider(m_content));
    rows->addWidget(m_footer);

    // On the local side m_stack, m_panel and m_loading stay null together, so showStatus() needs
    // to test just the stack.
    if (side == PaneSide::remote) {
        m_stack = new QStackedWidget(this);
        m_panel = new RemotePanelView(m_stack);
        m_stack->addWidget(m_content);
        m_stack->addWidget(m_panel);
        layout->addWidget(m_stack);
        // In the footer beside the counts: over the table it would cover the rows it reloads.
        m_loading = new QProgressBar(m_footer);
        m_loading->setRange(0, 0);
        m_loading->setTextVisible(false);
        m_loading->setFixedSize(64, 8);
        m_loading->hide();
        m_footer->layout()->addWidget(m_loading);
        connect(m_panel, &RemotePanelView::chosen, this, [this](PaneTexts::RemotePanel::Button button) {
            using Button = PaneTexts::RemotePanel::Button;
            // Read at the click, not when the panel was filled. Trying again without a bookmark
            // does nothing, while editing hands the optional on as it is.
            const std::optional<Bookmark> bookmark = m_session->bookmark();
            switch (button) {
            case Button::quickConnect: m_session->setShowQuickConnect(true); return;
            case Button::newBookmark: m_session->setEditingBookmark(newBookmark()); return;
            case Button::tryAgain:
                if (bookmark)
                    m_session->connect(*bookmark);
                return;
            case Button::editBookmark: m_session->setEditingBookmark(bookmark); return;
            }
        });
    } else {
        layout->addWidget(m_content);
    }

    // menu() reads the selection and the connection at the moment it is called, not now.
    table->setMenuProvider([this] { return menu(); });
    followSession();
    acceptDrops();
    // The signals connected above report later changes, so the present state is shown once by
    // hand.
    showHeader();
    showFooter();
    showStatus();
}

void FilePane::followSession()
{
    SessionModel* session = m_session.get();
    // m_pane is a reference into the session, which m_session keeps alive as long as this pane.
    // Passing this as the context ends the connections when the pane is destroyed.
    connect(&m_pane, &PaneState::changed, this, [this] {
        showHeader();
        showFooter();
        showStatus();
    });
    connect(&m_pane, &PaneState::filterChanged, this, [this] {
        showHeader();
        showFooter();
    });
    connect(&m_pane, &PaneState::selectionChanged, this, &FilePane::showFooter);
    // The footer's numbers come from the table's model, so a change in its rows has to refresh
    // them as well as a change in the pane.
    connect(m_table->fileModel(), &FileTableModel::rowsShown, this, &FilePane::showFooter);
    // Both panes listen, since one has to dim its title when the other becomes active.
    connect(session, &SessionModel::activeSideChanged, this, &FilePane::showHeader);
    // The server's title and symbol come from the bookmark and the panel from the status, so both
    // are read again.
    connect(session, &SessionModel::connectionChanged, this, [this] {
        showHeader();
        showStatus();
    });
    // The request reaches the active pane's field only when that pane is shown.
    connect(session, &SessionModel::focusFilterRequested, this, [this] {
        if (m_session->activeSide() == m_side && m_header->isVisible())
            m_header->focusFilter();
    });

    connect(m_header, &PaneHeader::filterEdited, this, [this](const QString& text) { m_pane.setFilter(text); });
    connect(m_header, &PaneHeader::pathSubmitted, this, &FilePane::submitPath);
    connect(m_header, &PaneHeader::upClicked, this, &FilePane::goUp);
    connect(m_header, &PaneHeader::reloadClicked, this, &FilePane::reload);

    connect(m_table, &FileTableView::goUpRequested, this, &FilePane::goUp);
    connect(m_table, &FileTableView::openRequested, this, &FilePane::open);
    // The table's Return and Space choose the menu bar's Rename and Preview for this side.
    connect(m_table, &FileTableView::renameRequested, this, [this](const FileItem& item) {
        handle({PaneAction::rename, m_side, {item}});
    });
    // Space acts on the row the table names, not on the session's first selected entry.
    connect(m_table, &FileTableView::previewRequested, this, [this](const FileItem& item) {
        // This path does not go through handle(), so it makes the side active itself. Space on a
        // folder does that much and previews nothing.
        m_session->setActiveSide(m_side);
        if (!item.isDirectory)
            m_session->preview(item, m_side);
    });
}

void FilePane::acceptDrops()
{
    FileTableModel* model = m_table->fileModel();
    connect(model, &FileTableModel::filesDropped, this,
            [this](const QStringList& paths, const std::optional<FileItem>& folder, Qt::DropAction operation) {
                // The first side is where the drop landed, the second where the paths come from:
                // local files dropped on the server pane give drop(remote, local, ...).
                m_session->drop(m_side, PaneSide::local, paths, folder, operation);
            });
    connect(model, &FileTableModel::remoteItemsDropped, this,
            [this](const QStringList& paths, const std::optional<FileItem>& folder, Qt::DropAction operation) {
                m_session->drop(m_side, PaneSide::remote, paths, folder, operation);
            });
}

void FilePane::showHeader()
{
    if (m_side == PaneSide::local)
        m_header->setTitle(PaneTexts::localTitle(), u"laptopcomputer"_s);
    else
        m_header->setTitle(PaneTexts::remoteTitle(m_session->bookmark()),
                           PaneTexts::remoteSymbol(m_session->bookmark()));
    // Repeated calls cost little and disturb nothing, as setPath() and setFilter() return at once
    // when their value is unchanged.
    m_header->setPath(m_pane.path());
    m_header->setFilter(m_pane.filter());
    m_header->setActive(m_session->activeSide() == m_side);
}

// What the table shows: the model keeps the counts, so nothing here goes through the listing.
void FilePane::showFooter()
{
    const FileTableModel* model = m_table->fileModel();
    const FileTableModel::SelectedTotal selected = model->selectedTotal();
    // The total is the whole listing and the row count what the filter leaves: 200 items with 12
    // matching give setCounts(200, 12, ...).
    m_footer->setCounts(model->items().size(), model->rowCount(), selected.count, selected.bytes);
}

void FilePane::showStatus()
{
    if (!m_stack)
        return;
    // No value means the table is to be shown in place of a panel.
    const std::optional<PaneTexts::RemotePanel> panel =
        PaneTexts::remotePanel(m_session->status(), m_session->bookmark());
    // Filled before it is brought to the front, so that the text of an earlier state does not show
    // first.
    if (panel)
        m_panel->setPanel(*panel);
    // The cast gives both branches the same pointer type, which the conditional needs.
    m_stack->setCurrentWidget(panel ? static_cast<QWidget*>(m_panel) : m_content);
    m_loading->setVisible(!panel && m_pane.loading());
}

QList<MenuEntry> FilePane::menu()
{
    // A menu entry may be chosen after its pane is gone. The guarded pointer is null by then, and
    // the request is dropped.
    const PaneDispatch dispatch = [pane = QPointer<FilePane>(this)](const PaneRequest& request) {
        if (pane)
            pane->handle(request);
    };
    // The local menu also depends on whether a server is connected, and that is settled when the
    // menu is built.
    if (m_side == PaneSide::local)
        return PaneMenus::local(m_pane.selected(), m_session->status().kind == SessionModel::Status::Kind::connected,
                                dispatch);
    return PaneMenus::remote(m_pane.selected(), dispatch);
}

void FilePane::handle(const PaneRequest& request)
{
    // Has to come first: m_runCommand receives the command alone, without side or items, so the
    // active side is what tells it which pane is meant.
    m_session->setActiveSide(m_side);
    // A request with a menu bar equivalent is run there and goes no further; the switch below
    // handles those without one.
    if (const std::optional<Command> command = PaneMenus::command(request)) {
        m_runCommand(*command);
        return;
    }
    switch (request.action) {
    case PaneAction::open:
        // front() must not be called on an empty list, and a request may carry no items.
        if (!request.items.isEmpty())
            open(request.items.front());
        return;
    case PaneAction::reload: reload(); return;
    case PaneAction::copyPaths: {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(PaneMenus::copyPathsText(request.items));
        return;
    }
    case PaneAction::showInFileManager: m_session->showInFileManager(request.items); return;
    case PaneAction::compress: m_session->compress(request.items); return;
    case PaneAction::extractZip:
        if (!request.items.isEmpty())
            m_session->extract(request.items.front());
        return;
    // An action that is neither a menu bar command nor listed above does nothing beyond making
    // this side active.
    default: return;
    }
}

void FilePane::open(const FileItem& item)
{
    m_session->open(item, m_side);
}

void FilePane::goUp()
{
    const QString& path = m_pane.path();
    // Local and server paths have different rules for finding the parent, so the side decides
    // which function is asked.
    m_session->navigate(m_side, m_side == PaneSide::local ? PaneTexts::localParent(path) : RemotePath::parent(path));
}

void FilePane::reload()
{
    m_session->reload(m_side);
}

void FilePane::submitPath(const QString& text)
{
    // Text for the local side is first turned into a path by localPathEntry(); text for the server
    // goes to the session exactly as submitted.
    m_session->navigate(m_side, m_side == PaneSide::local ? PaneTexts::localPathEntry(text) : text);
}

} // namespace pemo
