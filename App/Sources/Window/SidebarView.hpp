#pragma once

// The left column of a browser window: the window's search field, the sections of servers
// (favourites, all bookmarks, history) with a row per bookmark, the Activity entries and the
// New Bookmark button. The rows and entries are one stop of Tab, walked by the arrow keys. It draws Sidebar's sections anew whenever the lists, the window's
// server or the search change, and forwards every click to the session or to Sidebar.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Window/Sidebar.hpp"

class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;

namespace pemo {

class AppState;
class SessionModel;

// One bookmark: the whole row is the button.
class SidebarRowButton final : public QAbstractButton {
    Q_OBJECT

public:
    SidebarRowButton(const SidebarRow& row, SidebarSection::Kind section, QWidget* parent = nullptr);

    const SidebarRow& row() const { return m_row; }
    SidebarSection::Kind section() const { return m_section; }
    // The green dot, or null when the row has none.
    QLabel* connectedDot() const { return m_dot; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SidebarRow m_row;
    SidebarSection::Kind m_section;
    QLabel* m_dot = nullptr;
    bool m_hovered = false;
};

class SidebarView final : public QWidget {
    Q_OBJECT

public:
    SidebarView(std::shared_ptr<AppState> app, std::shared_ptr<SessionModel> session, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    // The section titles and rows as drawn now, in order.
    QStringList sectionTitles() const;
    QList<SidebarRowButton*> rows() const;
    SidebarRowButton* row(SidebarSection::Kind section, const QUuid& id) const;
    // The "No bookmarks yet" text, or null while it is not shown.
    QLabel* emptyText() const { return m_emptyText; }
    QToolButton* queueEntry() const { return m_queue; }
    QToolButton* logEntry() const { return m_log; }
    // The count badge of the Queue entry; hidden while nothing is active.
    QLabel* queueBadge() const { return m_queueBadge; }
    QToolButton* newBookmarkButton() const { return m_newBookmark; }
    // The row menu while it is open.
    QMenu* openMenu() const { return m_menu; }
    // Opens a row's menu at that point of the row, as a secondary click does.
    void showMenu(SidebarRowButton* row, const QPoint& at);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    // Makes the entry at index the list's one Tab stop, and focuses it when focus is set.
    void makeCurrent(qsizetype index, bool focus);
    void refreshQueueBadge();
    void run(SidebarAction action, const Bookmark& bookmark);

    std::shared_ptr<AppState> m_app;
    std::shared_ptr<SessionModel> m_session;
    QLineEdit* m_search;
    QScrollArea* m_scroll;
    QWidget* m_sections = nullptr;
    QLabel* m_emptyText = nullptr;
    QToolButton* m_queue = nullptr;
    QToolButton* m_log = nullptr;
    QLabel* m_queueBadge = nullptr;
    QToolButton* m_newBookmark;
    QPointer<QMenu> m_menu;
    // The rows and Activity entries in order: one Tab stop, the current one, walked by arrows.
    QList<QWidget*> m_entries;
    qsizetype m_current = 0;
};

} // namespace pemo
