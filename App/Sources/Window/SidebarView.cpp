#include "Window/SidebarView.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "Bookmarks/NewBookmark.hpp"
#include "Parts/ElidedLabel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/Tints.hpp"
#include "ServerText.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Window/MainWindowRules.hpp"
#include "Window/WindowMemory.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr int symbolWidth = 18;

// A click on a text reaches the row or list under it.
constexpr LabelTraits rowText{.wraps = false, .ignoresMouse = true};

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent, rowText);
    label->setObjectName(u"sectionTitle"_s);
    QFont font = textFont(TextStyle::caption, label->font());
    font.setBold(true);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(10, 10, 10, 2);
    return label;
}

} // namespace

// ---- SidebarRowButton -----------------------------------------------------------------------

SidebarRowButton::SidebarRowButton(const SidebarRow& row, SidebarSection::Kind section, QWidget* parent)
    : QAbstractButton(parent), m_row(row), m_section(section)
{
    const Bookmark& bookmark = row.bookmark;
    setToolTip(plainToolTip(row.tooltip));
    setAccessibleName(visibleControls(bookmark.displayName()));
    setAccessibleDescription(row.tooltip);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFocusPolicy(Qt::TabFocus);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 4, 10, 4);
    line->setSpacing(8);
    QLabel* symbol = plainLabel(QString(), this, rowText);
    symbol->setFixedWidth(symbolWidth);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(tintedSymbol(bookmark.symbol, 16, QColor::fromRgb(colorFromHex(bookmark.colorHex)),
                                   devicePixelRatioF()));
    symbol->setAccessibleName(visibleControls(bookmark.displayName()));
    line->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    // Texts wider than the row are shortened, never cut off mid-character.
    auto* name = new ElidedLabel(bookmark.displayName(), this);
    name->setElideMode(Qt::ElideRight);
    name->setObjectName(u"name"_s);
    texts->addWidget(name);
    if (!row.compact) {
        auto* subtitle = new ElidedLabel(bookmark.subtitle(), this);
        subtitle->setObjectName(u"subtitle"_s);
        subtitle->setFont(textFont(TextStyle::caption, subtitle->font()));
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);

    if (row.connected) {
        m_dot = plainLabel(QString(), this, rowText);
        m_dot->setPixmap(tintedSymbol(u"circle.fill"_s, 7, tintColor(Tint::green, palette()), devicePixelRatioF()));
        m_dot->setAccessibleName(Sidebar::connectedLabel());
        line->addWidget(m_dot, 0, Qt::AlignVCenter);
    }
}

QSize SidebarRowButton::sizeHint() const { return layout()->sizeHint(); }

void SidebarRowButton::paintEvent(QPaintEvent*)
{
    if (!m_hovered && !isDown() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(isDown() ? 0.30f : 0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 5, 5);
}

void SidebarRowButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRowButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- SidebarView ----------------------------------------------------------------------------

SidebarView::SidebarView(std::shared_ptr<AppState> app, std::shared_ptr<SessionModel> session, QWidget* parent)
    : QWidget(parent), m_app(std::move(app)), m_session(std::move(session)), m_search(new QLineEdit(this)),
      m_scroll(new QScrollArea(this)), m_newBookmark(new QToolButton(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_search->setPlaceholderText(Sidebar::searchPrompt());
    m_search->setAccessibleName(Sidebar::searchPrompt());
    m_search->setClearButtonEnabled(true);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 8, 8, 4);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to its rows, which it scrolls into view; as a stop of its own it would say nothing.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_scroll, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    m_newBookmark->setAutoRaise(true);
    m_newBookmark->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_newBookmark->setIcon(symbolIcon(u"plus"_s));
    m_newBookmark->setText(Sidebar::newBookmarkTitle());
    m_newBookmark->setAccessibleName(Sidebar::newBookmarkTitle());
    m_newBookmark->setToolTip(Sidebar::newBookmarkTooltip());
    bar->addWidget(m_newBookmark);
    bar->addStretch();
    column->addLayout(bar);
    connect(m_newBookmark, &QToolButton::clicked, this, [this] { m_session->setEditingBookmark(newBookmark()); });

    connect(m_search, &QLineEdit::textChanged, this, &SidebarView::rebuild);
    connect(m_app.get(), &AppState::bookmarksChanged, this, &SidebarView::rebuild);
    connect(m_app.get(), &AppState::recentsChanged, this, &SidebarView::rebuild);
    connect(m_app.get(), &AppState::transfersChanged, this, &SidebarView::refreshQueueBadge);
    connect(m_session.get(), &SessionModel::connectionChanged, this, &SidebarView::rebuild);
    rebuild();
}

QStringList SidebarView::sectionTitles() const
{
    QStringList titles;
    for (const QLabel* label : m_sections->findChildren<QLabel*>(u"sectionTitle"_s, Qt::FindDirectChildrenOnly))
        titles << label->text();
    return titles;
}

QList<SidebarRowButton*> SidebarView::rows() const
{
    return m_sections->findChildren<SidebarRowButton*>(QString(), Qt::FindDirectChildrenOnly);
}

SidebarRowButton* SidebarView::row(SidebarSection::Kind section, const QUuid& id) const
{
    for (SidebarRowButton* button : rows())
        if (button->section() == section && button->row().bookmark.id == id)
            return button;
    return nullptr;
}

void SidebarView::rebuild()
{
    // Whether the keyboard was in the list that goes now.
    const bool hadFocus = m_entries.contains(QApplication::focusWidget());
    // The old rows go later: the one clicked may be what set this off.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_sections = new QWidget;
    m_emptyText = nullptr;
    auto* list = new QVBoxLayout(m_sections);
    list->setContentsMargins(0, 0, 0, 8);
    list->setSpacing(0);

    SidebarInput input{m_app->bookmarks(), m_app->favorites(), m_app->recents(), m_search->text(),
                       m_session->bookmark(),
                       m_session->status().kind == SessionModel::Status::Kind::connected};
    for (const SidebarSection& section : Sidebar::sections(input)) {
        list->addWidget(sectionTitle(section.title, m_sections));
        if (section.emptyText) {
            m_emptyText = plainLabel(*section.emptyText, m_sections, rowText);
            m_emptyText->setForegroundRole(QPalette::PlaceholderText);
            m_emptyText->setContentsMargins(10, 4, 10, 4);
            list->addWidget(m_emptyText);
        }
        for (const SidebarRow& entry : section.rows) {
            auto* button = new SidebarRowButton(entry, section.kind, m_sections);
            list->addWidget(button);
            const Bookmark bookmark = entry.bookmark;
            connect(button, &QAbstractButton::clicked, this, [this, bookmark] { m_session->connect(bookmark); });
            connect(button, &QWidget::customContextMenuRequested, this,
                    [this, button](const QPoint& at) { showMenu(button, at); });
        }
    }

    list->addWidget(sectionTitle(Sidebar::activityTitle(), m_sections));
    const auto entry = [this, list](const QString& symbol, SessionModel::BottomTab tab) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(4, 0, 10, 0);
        auto* button = new QToolButton(m_sections);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(symbolIcon(symbol));
        button->setText(MainWindowRules::tabTitle(tab));
        button->setAccessibleName(button->text());
        connect(button, &QToolButton::clicked, this, [this, tab] { Sidebar::showActivity(*m_session, tab); });
        line->addWidget(button);
        line->addStretch();
        list->addLayout(line);
        return std::pair{button, line};
    };
    auto [queue, queueLine] = entry(u"list.bullet.rectangle"_s, SessionModel::BottomTab::queue);
    m_queue = queue;
    m_queueBadge = new QLabel(m_sections);
    m_queueBadge->setTextFormat(Qt::PlainText);
    m_queueBadge->setAlignment(Qt::AlignCenter);
    m_queueBadge->setMinimumWidth(20);
    m_queueBadge->setStyleSheet(u"QLabel { background: palette(mid); border-radius: 8px; padding: 0 6px; }"_s);
    queueLine->addWidget(m_queueBadge);
    m_log = entry(u"text.alignleft"_s, SessionModel::BottomTab::log).first;
    list->addStretch();

    m_scroll->setWidget(m_sections);
    m_entries.clear();
    for (QWidget* stop : m_sections->findChildren<QWidget*>()) {
        if (stop->focusPolicy() & Qt::TabFocus) {
            m_entries.append(stop);
            stop->installEventFilter(this);
        }
    }
    // New rows join the window's Tab order at its end; the list belongs between the search
    // field and the New Bookmark button, so the sidebar is walked before the panes.
    QWidget* previous = m_search;
    for (QWidget* stop : std::as_const(m_entries)) {
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
    QWidget::setTabOrder(previous, m_newBookmark);
    makeCurrent(std::clamp<qsizetype>(m_current, 0, std::max<qsizetype>(0, m_entries.size() - 1)), hadFocus);
    refreshQueueBadge();
}

void SidebarView::makeCurrent(qsizetype index, bool focus)
{
    if (index < 0 || index >= m_entries.size())
        return;
    m_current = index;
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_entries[i]->setFocusPolicy(i == index ? Qt::TabFocus : Qt::NoFocus);
    if (focus) {
        m_entries[index]->setFocus(Qt::OtherFocusReason);
        m_scroll->ensureWidgetVisible(m_entries[index], 0, 0);
    }
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    const qsizetype index = m_entries.indexOf(static_cast<QWidget*>(watched));
    if (index >= 0 && event->type() == QEvent::FocusIn && index != m_current) {
        makeCurrent(index, false);
    } else if (index >= 0 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const qsizetype last = m_entries.size() - 1;
        std::optional<qsizetype> next;
        switch (key->key()) {
        case Qt::Key_Up: next = std::max<qsizetype>(0, index - 1); break;
        case Qt::Key_Down: next = std::min(last, index + 1); break;
        case Qt::Key_Home: next = 0; break;
        case Qt::Key_End: next = last; break;
        default: break;
        }
        if (next && key->modifiers() == Qt::NoModifier) {
            makeCurrent(*next, true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::refreshQueueBadge()
{
    const qsizetype active = Sidebar::activeTransfers(m_app->transferFigures());
    m_queueBadge->setVisible(active > 0);
    m_queueBadge->setText(QString::number(active));
    m_queueBadge->setAccessibleName(QString::number(active));
}

void SidebarView::showMenu(SidebarRowButton* row, const QPoint& at)
{
    if (m_menu)
        m_menu->close();
    m_menu = new QMenu(this);
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    const Bookmark bookmark = row->row().bookmark;
    for (const SidebarMenuItem& item : Sidebar::rowMenu(bookmark)) {
        if (item.separatorBefore)
            m_menu->addSeparator();
        QAction* action = m_menu->addAction(item.title);
        if (item.destructive)
            action->setIcon(symbolIcon(u"trash"_s));
        const SidebarAction chosen = item.action;
        connect(action, &QAction::triggered, this, [this, chosen, bookmark] { run(chosen, bookmark); });
    }
    m_menu->popup(row->mapToGlobal(at));
}

void SidebarView::run(SidebarAction action, const Bookmark& bookmark)
{
    switch (action) {
    case SidebarAction::connect:
        m_session->connect(bookmark);
        return;
    case SidebarAction::edit:
        m_session->setEditingBookmark(bookmark);
        return;
    case SidebarAction::toggleFavorite:
        Sidebar::startToggleFavorite(m_app, bookmark);
        return;
    case SidebarAction::remove:
        m_session->perform([session = m_session, bookmark](std::stop_token stop) {
            return Sidebar::deleteBookmark(session, bookmark, stop);
        });
        return;
    }
}

} // namespace pemo
