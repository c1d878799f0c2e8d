/*
 * Builds the bookmark list beside the panes as data and carries out changes to it. Sections are
 * computed from a SidebarInput by filtering the bookmarks and turning them into rows. The changes
 * are coroutines that write on a background task, wait for it and then reload the AppState, so
 * that the lists are refreshed from what was really stored and not from the edited copy.
 */
#include "Window/Sidebar.hpp"

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "L10n.hpp"
#include "Queue/TransferPresentation.hpp"
#include "RemotePath.hpp"
#include "State/AppState.hpp"
#include "Window/CommandModel.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::Sidebar {

namespace {

// A row counts as connected only if the window is connected and its server has the same id. A
// bookmark listed in several sections is therefore marked in each of them.
QList<SidebarRow> rowsOf(const QList<Bookmark>& bookmarks, bool compact, const SidebarInput& input)
{
    QList<SidebarRow> rows;
    rows.reserve(bookmarks.size());
    for (const Bookmark& bookmark : bookmarks) {
        const bool connected = input.connected && input.windowServer && input.windowServer->id == bookmark.id;
        rows.append({bookmark, compact, connected, rowTooltip(bookmark)});
    }
    return rows;
}

} // namespace

// Empty fields are joined too: name "Web" and host "h" without user or notes give "Web h" followed
// by two spaces.
QString searchText(const Bookmark& bookmark)
{
    return QStringList{bookmark.displayName(), bookmark.host, bookmark.username, bookmark.notes}.join(u' ');
}

QList<Bookmark> filtered(const QList<Bookmark>& bookmarks, const QString& search)
{
    if (search.isEmpty())
        return bookmarks;
    QList<Bookmark> kept;
    for (const Bookmark& bookmark : bookmarks)
        if (Glob::matches(searchText(bookmark), search))
            kept.append(bookmark);
    return kept;
}

// The order is favorites, bookmarks, history. Favorites vanish when none match, while the
// bookmarks section is present even without rows.
QList<SidebarSection> sections(const SidebarInput& input)
{
    QList<SidebarSection> shown;
    const QList<Bookmark> favorites = filtered(input.favorites, input.search);
    if (!favorites.isEmpty())
        shown.append({SidebarSection::Kind::favorites, L(u"Favoriten"_s, u"Favorites"_s),
                      rowsOf(favorites, false, input), std::nullopt});

    SidebarSection all{SidebarSection::Kind::bookmarks, u"Bookmarks"_s,
                       rowsOf(filtered(input.bookmarks, input.search), false, input), std::nullopt};
    // Tests the unfiltered list, so a search without hits leaves the section empty but does not
    // claim that there are no bookmarks.
    if (input.bookmarks.isEmpty())
        all.emptyText = L(u"Noch keine Bookmarks"_s, u"No bookmarks yet"_s);
    shown.append(all);

    // The history is hidden during a search, which is why it is never filtered.
    if (input.search.isEmpty() && !input.recents.isEmpty())
        shown.append({SidebarSection::Kind::history, L(u"Verlauf"_s, u"History"_s), rowsOf(input.recents, true, input),
                      std::nullopt});
    return shown;
}

QString rowTooltip(const Bookmark& bookmark)
{
    return bookmark.notes.isEmpty() ? bookmark.subtitle() : bookmark.notes;
}

// The favorite entry names the change it will make. Only Delete sets the two trailing flags; the
// other entries keep their defaults.
QList<SidebarMenuItem> rowMenu(const Bookmark& bookmark)
{
    return {
        {SidebarAction::connect, L(u"Verbinden"_s, u"Connect"_s)},
        {SidebarAction::edit, L(u"Bearbeiten …"_s, u"Edit…"_s)},
        {SidebarAction::toggleFavorite, bookmark.isFavorite ? L(u"Aus Favoriten entfernen"_s, u"Remove from Favorites"_s)
                                                            : L(u"Zu Favoriten"_s, u"Add to Favorites"_s)},
        {SidebarAction::remove, L(u"Löschen …"_s, u"Delete…"_s), true, true},
    };
}

qsizetype activeTransfers(const QueueFigures& figures)
{
    return figures.activeCount();
}

QString searchPrompt() { return L(u"Bookmarks durchsuchen"_s, u"Search bookmarks"_s); }
QString activityTitle() { return L(u"Aktivität"_s, u"Activity"_s); }
QString newBookmarkTitle() { return L(u"Neues Bookmark"_s, u"New Bookmark"_s); }
QString newBookmarkTooltip()
{
    return L(u"Neues Bookmark (%1)"_s, u"New bookmark (%1)"_s).arg(CommandModel::shortcuts(Command::newBookmark).value(0));
}
QString connectedLabel() { return L(u"verbunden"_s, u"connected"_s); }

AlertSpec deleteQuestion(const Bookmark& bookmark)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::warning;
    spec.message = L(u"Bookmark „%1“ löschen?"_s, u"Delete bookmark “%1”?"_s).arg(bookmark.displayName());
    spec.informative = L(u"Das gespeicherte Passwort wird auch aus dem Schlüsselbund entfernt."_s,
                         u"The stored password is removed from the keyring as well."_s);
    // The positions matter: the three indices below refer to them, and deleteBookmark takes button
    // 0 as consent.
    spec.buttons = {L(u"Löschen"_s, u"Delete"_s), L(u"Abbrechen"_s, u"Cancel"_s)};
    // Return keeps the bookmark: only a click on Delete deletes.
    spec.defaultButton = 1;
    spec.cancelButton = 1;
    spec.destructiveButton = 0;
    return spec;
}

void showActivity(SessionModel& session, SessionModel::BottomTab tab)
{
    session.setShowBottomPanel(true);
    session.setBottomTab(tab);
    session.setFocusMode(false);
}

// Both parameters are taken by value, so they live in the coroutine across its suspensions. The
// new flag is the opposite of the one in the passed copy, not of the one in the database.
QCoro::Task<void> toggleFavorite(std::shared_ptr<AppState> app, Bookmark bookmark)
{
    bookmark.isFavorite = !bookmark.isFavorite;
    auto storing = background({}, [db = app->db(), bookmark](std::stop_token) {
        try {
            db->save(bookmark);
        } catch (...) {
            // The reload shows what is stored.
        }
    });
    // The save has to finish before the reload starts, or the reload could still read the old
    // flag.
    co_await std::move(storing);
    auto reloading = app->reload();
    co_await std::move(reloading);
}

// For callers that are not coroutines: app and bookmark move into the task, which keeps the
// AppState alive until it ends.
void startToggleFavorite(std::shared_ptr<AppState> app, Bookmark bookmark)
{
    detach(toggleFavorite(std::move(app), std::move(bookmark)), {});
}

// Asks first, then disconnects, deletes, reloads and finally reports a failure. stop reaches only
// the question; once the answer is Delete, it no longer halts the deletion.
QCoro::Task<void> deleteBookmark(std::shared_ptr<SessionModel> session, Bookmark bookmark, std::stop_token stop)
{
    // A shared pointer of its own keeps the AppState alive while the coroutine is suspended.
    const std::shared_ptr<AppState> app = session->app().shared_from_this();
    auto asking = app->prompts().ask(deleteQuestion(bookmark), stop);
    const AlertAnswer answer = co_await std::move(asking);
    if (answer.button != 0)
        co_return;

    // Looked up after the answer, since the session may have changed bookmarks while the question
    // was open. The window is disconnected before the deletion and stays so even if that fails.
    if (session->bookmark() && session->bookmark()->id == bookmark.id)
        session->disconnect();
    std::exception_ptr failure;
    try {
        // The secret only once its bookmark is gone: a bookmark that stays keeps its password.
        auto removing = background({}, [db = app->db(), keychain = app->keychain(), bookmark](std::stop_token) {
            db->deleteBookmark(bookmark.id);
            // Works on the captured copy, so the account name is still at hand after the bookmark
            // is deleted. If this throws, the bookmark is already gone and the failure is still
            // reported.
            keychain->setSecret(std::nullopt, bookmark.keychainAccount());
        });
        co_await std::move(removing);
        // Reached only when both removals succeeded.
        app->disconnect(bookmark.id);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the reload has
        // to run after a failure too.
        failure = std::current_exception();
    }
    auto reloading = app->reload();
    co_await std::move(reloading);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace pemo::Sidebar
