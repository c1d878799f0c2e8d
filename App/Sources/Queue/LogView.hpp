#pragma once

// The log tab of the bottom panel: one row per entry of the application's activity log,
// oldest first, each with its time, its level symbol and the whole message wrapped over as
// many lines as it needs. Whenever entries arrive the list brings the newest one into view.
// Selected rows' messages are copied with the copy key or the row menu's Copy; the menu of a
// row outside the selection copies that row's message alone.

#include <QHash>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>

#include "Queue/LogModel.hpp"

namespace pemo {

class AppState;

class LogRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit LogRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Layout {
        QRect time;
        QRect symbol;
        QRect message;
    };
    Layout layoutFor(const QRect& row, const QFont& font, const LogEntry& entry) const;
    int rowWidth(const QStyleOptionViewItem& option) const;

    // Heights by entry for one row width: every new entry lays the whole list out again.
    mutable QHash<QUuid, int> m_heights;
    mutable int m_heightsWidth = -1;
};

class LogView final : public QListView {
    Q_OBJECT

public:
    explicit LogView(AppState& app, QWidget* parent = nullptr);

    LogModel* logModel() const { return m_model; }
    // The row menu while it is open.
    QMenu* openMenu() const { return m_menu; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void followNewest();
    void copySelected() const;

    AppState& m_app;
    LogModel* m_model;
    QPointer<QMenu> m_menu;
    // Since the last new entry the user has not scrolled: the list stays at its end while its
    // layout settles (rows wrap anew when the scroll bar takes its width).
    bool m_following = false;
};

} // namespace pemo
