/*
 * Matches the pending counts held by the app state with the bookmark of one window's session, and
 * leads that window to a sync's preview. The opening is a coroutine: it checks the connection,
 * asks for the local folder in the background, starts both navigations and then waits on the
 * panes' change signals under one common deadline. Because the user can act during each wait, the
 * bookmark and both folders are checked again before the sheet opens.
 */
#include "Sync/PendingSyncs.hpp"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <qcoro/qcorosignal.h>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "L10n.hpp"
#include "RemotePath.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::PendingSyncs {

namespace {

// How long opening the preview waits for the window to arrive at the profile's folders.
constexpr int arrivalLimitMs = 30000;

// The server path is normalized before the comparison, so a profile's differently written path to
// the same folder still matches; the local path has to be equal as text. A server pane that is
// still loading does not count as showing its folder.
bool showsFolders(const SessionModel& session, const SyncProfile& profile)
{
    const PaneState& remote = session.pane(PaneSide::remote);
    return session.pane(PaneSide::local).path() == profile.localPath
           && remote.path() == RemotePath::normalize(profile.remotePath) && !remote.loading();
}

// Waits for the signal, at most until the deadline; false when the time is up.
template <typename Signal> QCoro::Task<bool> next(PaneState* pane, Signal signal, QDeadlineTimer deadline)
{
    // Successive waits share one deadline, so each gets what the earlier ones left over: after 10
    // of the 30 seconds, 20000 ms remain. The clamp keeps a negative value from reaching the wait.
    const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
    auto waiting = qCoro(pane, signal, left);
    auto emitted = co_await std::move(waiting);
    co_return emitted.has_value();
}

} // namespace

QList<Entry> entries(const AppState& app, const SessionModel& session)
{
    QList<Entry> found;
    const std::optional<Bookmark>& bookmark = session.bookmark();
    if (!bookmark || session.status().kind != SessionModel::Status::Kind::connected)
        return found;
    for (const SyncProfile& profile : app.syncProfiles()) {
        if (profile.bookmarkID != bookmark->id)
            continue;
        // A profile without an entry here has no changes waiting and gives no line in the banner.
        if (const auto count = app.pendingSync().find(profile.id); count != app.pendingSync().end())
            found.append({profile, count.value()});
    }
    return found;
}

QString line(const Entry& entry)
{
    return L(u"%1 Änderung(en) zwischen %2 und %3"_s, u"%1 change(s) between %2 and %3"_s)
        .arg(QString::number(entry.count), QFileInfo(entry.profile.localPath).fileName(), entry.profile.remotePath);
}

QString previewTitle() { return L(u"Vorschau …"_s, u"Preview…"_s); }

QString dismissTitle() { return L(u"Hinweis ausblenden"_s, u"Dismiss"_s); }

// Session and profile are taken by value because the coroutine outlives its caller's statement: it
// owns both across the suspensions, and the session cannot go away while a wait is pending.
QCoro::Task<void> openPreview(std::shared_ptr<SessionModel> session, SyncProfile profile)
{
    const std::optional<Bookmark>& bookmark = session->bookmark();
    if (!bookmark || bookmark->id != profile.bookmarkID
        || session->status().kind != SessionModel::Status::Kind::connected)
        co_return;
    // With both folders already on screen nothing needs to be navigated or waited for.
    if (showsFolders(*session, profile)) {
        session->openSync(profile);
        co_return;
    }

    // Even a plain folder test can block on a hung mount, so it runs in the background with its
    // own copy of the path. A missing folder is reported before either pane is moved.
    auto checking = background({}, [path = profile.localPath](std::stop_token) { return QFileInfo(path).isDir(); });
    const bool localExists = co_await std::move(checking);
    if (!localExists) {
        session->setErrorMessage(L(u"Der lokale Ordner „%1“ dieses Abgleichs ist nicht vorhanden."_s,
                                   u"The local folder “%1” of this sync does not exist."_s)
                                     .arg(profile.localPath));
        co_return;
    }

    const QUuid bookmarkID = profile.bookmarkID;
    // Both navigations start before the first wait, so the panes travel at the same time and the
    // limit covers them together.
    session->navigateLocal(profile.localPath);
    session->navigateRemote(profile.remotePath);
    const QDeadlineTimer deadline(arrivalLimitMs);
    // A server folder that cannot be listed takes the pane back, and the session reports why.
    while (session->pane(PaneSide::remote).loading()) {
        // The signal tells that something in the pane changed, not that it has arrived, so the
        // loop tests the state again after each one. When the time is up it leaves the decision to
        // the checks below.
        auto waiting = next(&session->pane(PaneSide::remote), &PaneState::changed, deadline);
        if (!co_await std::move(waiting))
            break;
    }
    if (session->pane(PaneSide::remote).path() != RemotePath::normalize(profile.remotePath)
        || session->pane(PaneSide::remote).loading())
        co_return;
    // The local pane is awaited by its path. Running out of time here is no end yet: the final
    // check of both folders then puts up the error text.
    while (session->pane(PaneSide::local).path() != profile.localPath) {
        auto waiting = next(&session->pane(PaneSide::local), &PaneState::changed, deadline);
        if (!co_await std::move(waiting))
            break;
    }
    // Someone else moved the window meanwhile, or it went to another server.
    if (!session->bookmark() || session->bookmark()->id != bookmarkID)
        co_return;
    // Both panes are looked at together once more, since the server pane may have moved on while
    // the local one was awaited.
    if (!showsFolders(*session, profile)) {
        session->setErrorMessage(L(u"Das Fenster konnte die Ordner dieses Abgleichs nicht öffnen: „%1“ und „%2“."_s,
                                   u"The window could not open the folders of this sync: “%1” and “%2”."_s)
                                     .arg(profile.localPath, profile.remotePath));
        co_return;
    }
    session->openSync(profile);
}

void startPreview(std::shared_ptr<SessionModel> session, SyncProfile profile)
{
    detach(openPreview(std::move(session), std::move(profile)), {});
}

} // namespace pemo::PendingSyncs
