#pragma once

// What the sidebar of a browser window shows and does: its sections of servers filtered by the
// window's search text, the rows with their tooltips and connected dot, the row menu, the
// Activity entries, the favourite toggle and the deletion of a bookmark with its question.
// The sidebar widget only draws these and forwards its clicks here.

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "Seams/PromptService.hpp"
#include "Session/SessionModel.hpp"
#include "State/QueueFigures.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

class AppState;

struct SidebarRow {
    Bookmark bookmark;
    bool compact = false;   // a history row: the name alone
    bool connected = false; // the window's server, connected: the green dot
    QString tooltip;        // the notes, else the subtitle

    bool operator==(const SidebarRow&) const = default;
};

struct SidebarSection {
    enum class Kind { favorites, bookmarks, history };

    Kind kind = Kind::bookmarks;
    QString title;
    QList<SidebarRow> rows;
    std::optional<QString> emptyText; // shown instead of rows when no bookmark is stored at all

    bool operator==(const SidebarSection&) const = default;
};

// What the sections are made of: the application's lists and the window's server.
struct SidebarInput {
    QList<Bookmark> bookmarks; // all stored ones, in list order
    QList<Bookmark> favorites; // those marked, in the same order
    QList<Bookmark> recents;   // the most recently connected first
    QString search;            // the window's search text, as typed
    std::optional<Bookmark> windowServer;
    bool connected = false; // the window's status is connected
};

// The entries of a row's menu, in their order; a separator stands before remove.
enum class SidebarAction { connect, edit, toggleFavorite, remove };

struct SidebarMenuItem {
    SidebarAction action;
    QString title;
    bool destructive = false;
    bool separatorBefore = false;

    bool operator==(const SidebarMenuItem&) const = default;
};

namespace Sidebar {

// The text a search looks through: name (or host), host, user name and notes, joined by
// single spaces, empty parts included.
QString searchText(const Bookmark& bookmark);
// Without any character of search the list as it is; otherwise the bookmarks whose search
// text the search accepts as a file-name pattern, in their order.
QList<Bookmark> filtered(const QList<Bookmark>& bookmarks, const QString& search);
// Favorites (when any are shown), Bookmarks (always) and History (only while the search text
// is empty and there are recent bookmarks), in that order.
QList<SidebarSection> sections(const SidebarInput& input);

QString rowTooltip(const Bookmark& bookmark);
QList<SidebarMenuItem> rowMenu(const Bookmark& bookmark);

// The number on the Queue entry: waiting and running jobs of the whole queue; 0 shows none.
qsizetype activeTransfers(const QueueFigures& figures);

QString searchPrompt();
QString activityTitle();
QString newBookmarkTitle();
QString newBookmarkTooltip();
QString connectedLabel();

// The warning before a deletion: Delete (destructive, default), Cancel.
AlertSpec deleteQuestion(const Bookmark& bookmark);

// The Activity entries: the bottom panel on that tab, out of focus mode.
void showActivity(SessionModel& session, SessionModel::BottomTab tab);

// Stores the bookmark with its favourite mark inverted and reloads every window's lists; a
// failed write is ignored and the reload shows what is stored.
QCoro::Task<void> toggleFavorite(std::shared_ptr<AppState> app, Bookmark bookmark);
// Starts toggleFavorite for the row menu, which does not wait for it: a failure the flow does
// not absorb goes to the warning output.
void startToggleFavorite(std::shared_ptr<AppState> app, Bookmark bookmark);

// Asks, then, on Delete: the window leaves the bookmark when it shows it, the bookmark's row
// goes, then its secret, then its shared connection. A failing step ends the deletion and is
// thrown, so that nothing is removed after a step that failed (a secret is never removed
// for a bookmark that is still stored); the lists are reloaded either way.
QCoro::Task<void> deleteBookmark(std::shared_ptr<SessionModel> session, Bookmark bookmark, std::stop_token stop);

} // namespace Sidebar

} // namespace pemo
