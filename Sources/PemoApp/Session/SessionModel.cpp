/*
 * Keeps what one window shows: a local and a server pane, the bookmark it is connected to, the
 * running preparation and the sheets on display. Slow disk and server work runs in coroutines that
 * hold the session, and a ticket taken beforehand decides whether the result may still be applied.
 * Connecting leads from connect through runConnect to the first server listing; later server work
 * fetches its connection through remote(), which checks that the bookmark is still the same.
 * Repeated reloads of a pane are merged into one loop per side. State is changed first and
 * announced by a signal afterwards.
 */
#include "Session/SessionModel.hpp"

#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "HomeFolder.hpp"
#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"
#include "State/AppState.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

using Backend = std::shared_ptr<RemoteFileSystem>;

namespace {

// Works on its own copy; callers move their list in to save copying it.
QList<FileItem> withoutHidden(QList<FileItem> items)
{
    items.removeIf([](const FileItem& item) { return item.isHidden(); });
    return items;
}

// Makes the path absolute against the working directory, then tidies it as text: /home/u/../v/
// becomes /home/v. It does not ask whether the folder exists and does not resolve symbolic links.
QString folderPath(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

QString toRaw(SessionModel::BottomTab tab)
{
    return tab == SessionModel::BottomTab::queue ? u"queue"_s : u"log"_s;
}

// The first listing starts here and not in the constructor, because its coroutines call
// shared_from_this, which throws until a shared pointer owns the session.
std::shared_ptr<SessionModel> SessionModel::create(std::shared_ptr<AppState> app)
{
    std::shared_ptr<SessionModel> session(new SessionModel(std::move(app)));
    session->loadLocal();
    return session;
}

SessionModel::SessionModel(std::shared_ptr<AppState> app)
    : m_app(std::move(app)), m_local(QDir::homePath()), m_remote(u"/"_s)
{
    // Both panes show what a finished transfer changed; the connection ends with the session.
    QObject::connect(m_app.get(), &AppState::transferFinished, this, &SessionModel::onTransferFinished);
    // The last value acted upon; followSettings compares with it, so that changes to other
    // settings do not cause a listing.
    m_showsHiddenFiles = m_app->settings().showHiddenFiles;
    QObject::connect(m_app.get(), &AppState::settingsChanged, this, &SessionModel::followSettings);
}

SessionModel::~SessionModel()
{
    // Covers a session destroyed without close(), which makes the same request; asking twice
    // changes nothing.
    m_lifetime.request_stop();
}

// ---- Connection ---------------------------------------------------------------------------

void SessionModel::connect(const Bookmark& bookmark)
{
    // The old server's transfers keep its connection until they end.
    if (m_bookmark && m_bookmark->id != bookmark.id)
        leave(false);
    m_app->use(bookmark.id);
    m_bookmark = bookmark;
    m_status = Status::connecting();
    m_remote.setItems({});
    // Both generations move on, so a slower connect or listing for the previous server finds its
    // ticket outdated and drops its result.
    Generation::Ticket ticket = m_connectGeneration.begin();
    m_remoteTicket = m_remoteGeneration.begin();
    Q_EMIT connectionChanged();
    m_remote.announce();
    // The handler is empty because runConnect turns a failed opening into the status, and
    // loadRemote reports its own errors.
    detach(runConnect(bookmark, ticket), [](std::exception_ptr) {});
}

QCoro::Task<void> SessionModel::runConnect(Bookmark bookmark, Generation::Ticket ticket)
{
    auto self = shared_from_this();
    try {
        auto opening = m_app->connection(bookmark.id);
        Backend fs = co_await std::move(opening);
        // A newer connect or a disconnect took over the window meanwhile.
        if (!m_connectGeneration.isCurrent(ticket))
            co_return;
        m_fs = fs;
        // Set before the home folder is asked for, and needed by loadRemote, which returns at once
        // in any other state.
        m_status = Status::connected();
        Q_EMIT connectionChanged();

        QString start = bookmark.remoteStartPath;
        if (start.isEmpty()) {
            auto asking = background(ticket.stop, [fs](std::stop_token stop) { return fs->homeDirectory(stop); });
            start = co_await std::move(asking);
            // Other code had its turn during the second co_await too, so the ticket is checked
            // again before the pane's path is touched.
            if (!m_connectGeneration.isCurrent(ticket))
                co_return;
        }
        m_remote.setPath(start);
        m_remote.announce();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A late failure of an older attempt must not overwrite the status of a newer connection.
        if (!m_connectGeneration.isCurrent(ticket))
            co_return;
        m_fs = nullptr;
        // A cancelled opening counts as simply disconnected. A real failure carries its text in
        // the status instead of going through reportFailure.
        m_status = isCancellation(error) ? Status::disconnected() : Status::failed(actionMessage(error));
        Q_EMIT connectionChanged();
        co_return;
    }
    // Comes after the try, so the local pane moves only once the connection stands. Qt takes a
    // tilde as an ordinary character, so a start path such as ~/www has to be expanded first.
    if (!bookmark.localStartPath.isEmpty())
        navigateLocal(expandTilde(bookmark.localStartPath));
    auto listing = loadRemote();
    co_await std::move(listing);
}

void SessionModel::disconnect()
{
    leave(true);
}

// disconnect() passes true and ends the bookmark's connection in the application; a switch to
// another bookmark passes false and gives up only this window's share. The bookmark's id is needed
// for either call, so it is reset afterwards.
void SessionModel::leave(bool closeForEverybody)
{
    if (m_bookmark) {
        if (closeForEverybody)
            m_app->disconnect(m_bookmark->id);
        else
            m_app->letGo(m_bookmark->id);
    }
    // The new connect ticket is dropped on purpose of nothing but outdating the old ones: no task
    // is started with it.
    m_connectGeneration.begin();
    m_remoteTicket = m_remoteGeneration.begin();
    m_fs = nullptr;
    m_bookmark.reset();
    m_status = Status::disconnected();
    m_remote.setItems({});
    // Tasks with an outdated ticket return without touching the loading mark, so it has to be
    // cleared here.
    m_remote.setLoading(false);
    Q_EMIT connectionChanged();
    m_remote.announce();
    m_remote.setSelection({});
}

// Asks the application for the connection each time instead of returning m_fs, so a connection
// that was replaced in the meantime is picked up. It throws when there is no bookmark, and cancels
// when the bookmark changed during the wait.
QCoro::Task<Backend> SessionModel::remote()
{
    auto self = shared_from_this();
    if (!m_bookmark)
        throw PemoError::notConnected();
    const QUuid id = m_bookmark->id;
    auto opening = m_app->connection(id);
    Backend fs = co_await std::move(opening);
    // The window moved on to another bookmark (or left it) while the opening ran: what asked
    // for this connection belongs to a server the window no longer shows.
    if (!m_bookmark || m_bookmark->id != id)
        throw PemoError::cancelled();
    // A backend that differs from the known one is stored and announced; getting the same one
    // again emits nothing.
    if (fs != m_fs) {
        m_fs = fs;
        Q_EMIT connectionChanged();
    }
    co_return fs;
}

// ---- The server pane ----------------------------------------------------------------------

void SessionModel::setRemoteLoading(bool loading)
{
    if (loading == m_remote.loading())
        return;
    m_remote.setLoading(loading);
    m_remote.announce();
}

// A given selection is set as it is, so an empty set clears it, while nullopt offers the present
// selection to selectListed. The items must be in place before that, because they are what the
// selection is matched with.
void SessionModel::applyRemoteListing(QList<FileItem> items, std::optional<QSet<QString>> selection)
{
    m_remote.setItems(std::move(items));
    m_remote.setLoading(false);
    m_remote.announce();
    if (selection)
        m_remote.setSelection(*selection);
    else
        m_remote.selectListed(m_remote.selection());
}

QCoro::Task<QList<FileItem>> SessionModel::listServer(QString path, bool showHidden, std::stop_token stop)
{
    auto self = shared_from_this();
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);
    // Hidden entries are taken out in the background as well, so a long listing does not burden
    // the window.
    auto listing = background(stop, [fs, path, showHidden](std::stop_token stop) {
        QList<FileItem> items = fs->list(path, stop);
        return showHidden ? items : withoutHidden(std::move(items));
    });
    co_return co_await std::move(listing);
}

QCoro::Task<void> SessionModel::loadRemote()
{
    auto self = shared_from_this();
    // While a connect is still running the status is not connected, so a refresh does nothing;
    // runConnect lists the pane itself when it is done.
    if (!m_bookmark || m_status != Status::connected())
        co_return;
    // A connect, a disconnect or a navigation after this point makes the result stale.
    const Generation::Ticket ticket = m_remoteTicket;
    const QString path = m_remote.path();
    const bool showHidden = m_app->settings().showHiddenFiles;
    setRemoteLoading(true);
    try {
        auto listing = listServer(path, showHidden, ticket.stop);
        QList<FileItem> items = co_await std::move(listing);
        // The path is compared as well, because runConnect sets the start path without beginning a
        // new remote generation, which the ticket alone would not show.
        if (!m_remoteGeneration.isCurrent(ticket) || path != m_remote.path())
            co_return;
        applyRemoteListing(std::move(items), std::nullopt);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An outdated task leaves the loading mark alone, since it belongs to the newer one by
        // now.
        if (!m_remoteGeneration.isCurrent(ticket))
            co_return;
        setRemoteLoading(false);
        if (!isCancellation(error))
            reportFailure(error);
    }
}

void SessionModel::followSettings()
{
    // Both sides list again with or without their hidden entries.
    const bool showsHidden = m_app->settings().showHiddenFiles;
    if (showsHidden == m_showsHiddenFiles)
        return;
    m_showsHiddenFiles = showsHidden;
    loadLocal();
    refresh();
}

void SessionModel::refresh()
{
    // When a reload loop is already running, the request is left to it: the loop asks again()
    // after each listing whether to go round once more.
    if (!m_remoteReloads.request())
        return;
    detach(runRemoteReloads(), {});
}

QCoro::Task<void> SessionModel::runRemoteReloads()
{
    auto self = shared_from_this();
    do {
        // loadRemote deals with a failed listing itself, so the loop still reaches again() and
        // later requests are not stuck.
        auto listing = loadRemote();
        co_await std::move(listing);
    } while (m_remoteReloads.again());
}

void SessionModel::navigateRemote(const QString& path)
{
    // The pane takes the new path at once, before anything is listed; the old one is handed to the
    // task so that a failure can put it back.
    const QString previous = m_remote.path();
    m_remote.setPath(RemotePath::normalize(path));
    // Also stored as the pane's ticket, so a refresh during the navigation works under the same
    // one and becomes outdated together with it.
    m_remoteTicket = m_remoteGeneration.begin();
    m_remote.announce();
    m_remote.setFilter(QString());
    detach(runNavigateRemote(previous, m_remoteTicket), {});
}

QCoro::Task<void> SessionModel::runNavigateRemote(QString previous, Generation::Ticket ticket)
{
    auto self = shared_from_this();
    if (!m_bookmark)
        co_return;
    const QString path = m_remote.path();
    const bool showHidden = m_app->settings().showHiddenFiles;
    setRemoteLoading(true);
    try {
        auto listing = listServer(path, showHidden, ticket.stop);
        QList<FileItem> items = co_await std::move(listing);
        if (!m_remoteGeneration.isCurrent(ticket))
            co_return;
        // Starts empty, so entering a folder clears the selection. A path left by reveal is taken
        // out and forgotten in one step, so the next navigation does not select it again.
        QSet<QString> selection;
        if (m_selectAfterLoad)
            selection.insert(*std::exchange(m_selectAfterLoad, std::nullopt));
        applyRemoteListing(std::move(items), selection);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Only the newest navigation restores: an older one must not undo a newer folder.
        if (!m_remoteGeneration.isCurrent(ticket))
            co_return;
        // The items were not replaced while loading. If /a is shown and opening /b fails, the path
        // returns to /a, whose entries are still listed.
        m_remote.setPath(previous);
        m_remote.setLoading(false);
        m_selectAfterLoad.reset();
        m_remote.announce();
        if (!isCancellation(error))
            reportFailure(error);
    }
}

// ---- The local pane -----------------------------------------------------------------------

void SessionModel::loadLocal()
{
    // Merges requests in the same way as refresh() does for the server pane.
    if (!m_localReloads.request())
        return;
    detach(runLocalReloads(), {});
}

QCoro::Task<void> SessionModel::runLocalReloads()
{
    auto self = shared_from_this();
    do {
        // During a navigation the folder to show is its target, not the one still shown.
        const QString target = m_localNavigation ? m_localNavigation->folder : QString();
        // Beginning a generation outdates a navigation that is under way, so this listing has to
        // finish it by taking over its folder. An empty target means a plain reload of the folder
        // shown.
        auto listing = runLocalListing(target, m_app->settings().showHiddenFiles, m_localGeneration.begin());
        co_await std::move(listing);
    } while (m_localReloads.again());
}

void SessionModel::navigateLocal(const QString& path)
{
    // Remembers the target for reloads that cut in, and the filter of this moment, so that a later
    // change to it can be recognised.
    m_localNavigation = LocalNavigation{path, m_local.filter()};
    detach(runLocalListing(path, m_app->settings().showHiddenFiles, m_localGeneration.begin()), {});
}

// Serves reloads, with an empty folder, and navigations alike. The outcome is one of three: the
// target is entered, the target is no folder and the current one is listed afresh, or a plain
// reload.
QCoro::Task<void> SessionModel::runLocalListing(QString folder, bool showHidden, Generation::Ticket ticket)
{
    auto self = shared_from_this();
    // A filter typed while the folder opens is meant for it: only the one from before is emptied.
    const QString filterBefore = m_localNavigation ? m_localNavigation->filterBefore : m_local.filter();
    struct Listing {
        bool entered = false; // folder exists and is now the one listed
        QString path;
        QList<FileItem> items;
    };
    // Whether the folder exists is a question for the disk too, so it is asked off the main
    // thread; a path that is no folder lists the current one again instead.
    auto listing = background(ticket.stop, [folder, current = m_local.path(), showHidden](std::stop_token) {
        Listing result;
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            result.entered = true;
            result.path = folderPath(folder);
        } else {
            result.path = current;
        }
        try {
            result.items = LocalFileSystem::list(result.path, showHidden);
        } catch (...) {
            // A folder that cannot be read shows empty.
        }
        return result;
    });
    Listing result = co_await std::move(listing);
    // An outdated listing leaves m_localNavigation in place for the newer one. A list of the
    // former current folder is dropped too if the pane shows another path by now.
    if (!m_localGeneration.isCurrent(ticket) || (!result.entered && result.path != m_local.path()))
        co_return;
    std::optional<QSet<QString>> pending;
    if (!folder.isEmpty()) {
        // The navigation ended: entered, or (no folder there) nothing changes.
        m_localNavigation.reset();
        // Only a navigation uses up the selection wish; a plain reload leaves it waiting.
        pending = std::exchange(m_pendingLocalSelection, std::nullopt);
    }
    if (result.entered) {
        m_local.setPath(result.path);
        // If the filter was "a" when the navigation began and still is, it is emptied; if it
        // became "b" meanwhile, it stays.
        if (m_local.filter() == filterBefore)
            m_local.setFilter(QString());
        // Entering without a wish selects nothing: the empty set clears the selection, where an
        // empty optional would keep it.
        if (!pending)
            pending = QSet<QString>();
    } else {
        // The wanted entry lies in a folder that was not entered, so the wish is discarded and the
        // present selection kept.
        pending.reset();
    }
    m_local.setItems(std::move(result.items));
    m_local.announce();
    m_local.selectListed(pending ? *pending : m_local.selection());
}

// ---- Both panes ---------------------------------------------------------------------------

void SessionModel::navigate(PaneSide side, const QString& path)
{
    if (side == PaneSide::local)
        navigateLocal(path);
    else
        navigateRemote(path);
}

void SessionModel::reload(PaneSide side)
{
    if (side == PaneSide::local)
        loadLocal();
    else
        refresh();
}

void SessionModel::open(const FileItem& item, PaneSide side)
{
    // Folders open within the pane. A server file is fetched as a copy for editing, and a local
    // file goes to the desktop.
    if (item.isDirectory)
        navigate(side, item.path);
    else if (side == PaneSide::remote)
        editRemote(item);
    else
        openWithDesktop(QUrl::fromLocalFile(item.path));
}

void SessionModel::reveal(const FileItem& item, PaneSide side)
{
    if (side == PaneSide::remote) {
        // Stored before the navigation starts, because the listing picks it up on arrival.
        // Revealing /a/b.txt lists /a and selects /a/b.txt.
        m_selectAfterLoad = item.path;
        navigateRemote(RemotePath::parent(item.path));
    } else {
        m_pendingLocalSelection = QSet<QString>{item.path};
        navigateLocal(QFileInfo(item.path).path());
    }
    setActiveSide(side);
}

void SessionModel::openSync(const SyncProfile& profile)
{
    navigateLocal(profile.localPath);
    navigateRemote(profile.remotePath);
    // Has to be in place before setShowSync emits its signal, so that a receiver calling
    // takeSyncPreset finds it.
    m_syncPreset = profile;
    setShowSync(true);
}

void SessionModel::setActiveSide(PaneSide side)
{
    if (side == m_activeSide)
        return;
    m_activeSide = side;
    Q_EMIT activeSideChanged();
}

void SessionModel::handle(const QUrl& url)
{
    std::optional<QString> name;
    if (url.scheme() == u"ftp-pemo"_s && url.host() == u"connect"_s) {
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            // Only the first bookmark key counts; the loop stops there even if its value is empty.
            if (key == u"bookmark"_s) {
                if (!value.isEmpty())
                    name = value;
                break;
            }
        }
    }
    if (name) {
        for (const Bookmark& bookmark : m_app->bookmarks()) {
            if (bookmark.name.compare(*name, Qt::CaseInsensitive) == 0) {
                connect(bookmark);
                return;
            }
        }
    }
    setErrorMessage(L(u"Zu dieser Adresse gibt es kein Bookmark: "_s, u"No bookmark matches this address: "_s)
                    + url.toString(QUrl::FullyEncoded));
}

// ---- Actions ------------------------------------------------------------------------------

void SessionModel::reportFailure(std::exception_ptr error)
{
    const QString message = actionMessage(error);
    // The window holds one message, which the next replaces, so the failure is written to the log
    // as well.
    m_app->log()->log(message, LogEntry::Level::error);
    setErrorMessage(message);
}

void SessionModel::logInfo(const QString& message)
{
    m_app->log()->log(message, LogEntry::Level::info);
}

void SessionModel::perform(Operation operation)
{
    // Held weakly so that the error handler does not prolong the session's life; once the session
    // is gone there is no window left to tell.
    const std::weak_ptr<SessionModel> weak = weak_from_this();
    // Closing the window cancels nothing: the action runs to its end (a task holds its session).
    detach(operation(std::stop_token()), [weak](std::exception_ptr error) {
        if (isCancellation(error))
            return;
        if (auto self = weak.lock())
            self->reportFailure(error);
    });
}

void SessionModel::performWithActivity(const QString& text, Operation operation)
{
    // The stop source and the commit are set and reset together, so checking one is enough. A
    // preparation still running is called off before the new one takes its place.
    if (m_activityStop) {
        m_activityCommit->cancel();
        m_activityStop->request_stop();
    }
    m_activityStop = std::stop_source();
    m_activityCommit = std::make_shared<QueueCommit>();
    // Tells runActivity whether it is still the newest. If preparation 1 ends after 2 has begun, 1
    // differs from 2 and it leaves the text and the stop source of the second alone.
    const quint64 token = ++m_activityToken;
    setActivity(text);
    detach(runActivity(std::move(operation), token, m_activityStop->get_token()), {});
}

QCoro::Task<void> SessionModel::runActivity(Operation operation, quint64 token, std::stop_token stop)
{
    auto self = shared_from_this();
    try {
        auto running = operation(stop);
        co_await std::move(running);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A stopped preparation ends silently, whatever its last step threw.
        if (!isCancellation(error) && !stop.stop_requested())
            reportFailure(error);
    }
    if (m_activityToken == token) {
        setActivity(std::nullopt);
        m_activityStop.reset();
        m_activityCommit.reset();
    }
}

void SessionModel::cancelActivity()
{
    // When cancel() returns false the preparation can no longer be called back; then nothing is
    // stopped, and the log does not claim that nothing was transferred.
    if (!m_activityStop || !m_activityCommit->cancel())
        return;
    m_activityStop->request_stop();
    setActivity(std::nullopt);
    logInfo(L(u"Vorbereitung abgebrochen: Es wurde nichts übertragen."_s,
              u"Preparation cancelled: nothing was transferred."_s));
}

// Stops connecting, listing and preparing. Actions started by perform carry an empty stop token
// and are not affected.
void SessionModel::close()
{
    m_lifetime.request_stop();
    m_connectGeneration.stop();
    m_remoteGeneration.stop();
    m_localGeneration.stop();
    if (m_activityStop) {
        m_activityCommit->cancel();
        m_activityStop->request_stop();
    }
    // An open question is answered with nothing, so that whoever waits for it can go on instead of
    // waiting for a closed window.
    if (m_conflictPrompt)
        m_conflictPrompt->answer(std::nullopt);
}

void SessionModel::onTransferFinished()
{
    // The signal does not say which side changed, so both are listed; the merging in loadLocal and
    // refresh() absorbs several transfers ending close together.
    loadLocal();
    refresh();
}

// ---- What the window shows ----------------------------------------------------------------

void SessionModel::setActivity(const std::optional<QString>& text)
{
    if (text == m_activity)
        return;
    m_activity = text;
    Q_EMIT activityChanged();
}

void SessionModel::setErrorMessage(const std::optional<QString>& message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void SessionModel::setConflictPrompt(std::shared_ptr<ConflictPrompt> prompt)
{
    if (prompt == m_conflictPrompt)
        return;
    m_conflictPrompt = std::move(prompt);
    Q_EMIT conflictPromptChanged();
}

namespace {

// Assigns before returning true, so the signal sent by the caller finds the new value. Field and
// value must have exactly the same type, since both determine T.
template <typename T> bool change(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

void SessionModel::setPreviewPath(const std::optional<QString>& path)
{
    // The setters built on change() share this signal, which carries no value; a receiver reads
    // the fields again to see what is different.
    if (change(m_previewPath, path))
        Q_EMIT presentationChanged();
}

void SessionModel::setShowSync(bool shown)
{
    if (change(m_showSync, shown))
        Q_EMIT presentationChanged();
}

void SessionModel::setShowQuickConnect(bool shown)
{
    if (change(m_showQuickConnect, shown))
        Q_EMIT presentationChanged();
}

void SessionModel::setEditingBookmark(const std::optional<Bookmark>& bookmark)
{
    if (change(m_editingBookmark, bookmark))
        Q_EMIT presentationChanged();
}

void SessionModel::setPermissionsTarget(const std::optional<FileItem>& item)
{
    if (change(m_permissionsTarget, item))
        Q_EMIT presentationChanged();
}

void SessionModel::setFocusMode(bool on)
{
    if (change(m_focusMode, on))
        Q_EMIT presentationChanged();
}

void SessionModel::setBottomTab(BottomTab tab)
{
    if (change(m_bottomTab, tab))
        Q_EMIT presentationChanged();
}

void SessionModel::setShowBottomPanel(bool shown)
{
    if (change(m_showBottomPanel, shown))
        Q_EMIT presentationChanged();
}

void SessionModel::setShowSearch(bool shown)
{
    if (change(m_showSearch, shown))
        Q_EMIT presentationChanged();
}

void SessionModel::setZipListing(const std::optional<ZipListing>& listing)
{
    if (change(m_zipListing, listing))
        Q_EMIT presentationChanged();
}

void SessionModel::requestFilterFocus()
{
    // Counts up with each request, so two in a row can be told apart. Unlike the setters above,
    // this emits every time.
    ++m_focusFilterToken;
    Q_EMIT focusFilterRequested();
}

std::optional<SyncProfile> SessionModel::takeSyncPreset()
{
    // Hands the profile out once: a second call gets nothing, so a sync view opened later by other
    // means does not start with an old profile.
    return std::exchange(m_syncPreset, std::nullopt);
}

} // namespace pemo
