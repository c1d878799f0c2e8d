// The upload and download preparation of a window's session.

#include <algorithm>
#include <tuple>

#include "Async/Background.hpp"
#include "Async/MainThread.hpp"
#include "PemoError.hpp"
#include "Session/SessionModel.hpp"
#include "Session/TransferPreparation.hpp"
#include "State/AppState.hpp"

namespace pemo {

using Backend = std::shared_ptr<RemoteFileSystem>;
namespace Texts = TransferPreparation;

namespace {

// The conflicts the policy decides, and those it leaves to the user, in their order.
struct PolicyDecisions {
    // Keyed by the conflict's id, so that answers given later by the user can be added to the same
    // table.
    QHash<QUuid, ConflictChoice> decisions;
    // The conflicts for which the policy returned no choice; empty means that the user need not be
    // asked.
    QList<TransferConflict> questions;
};

// Puts each conflict in exactly one of the two collections. With five conflicts of which the
// policy settles three, `decisions` gets three entries and `questions` the other two.
PolicyDecisions decideByPolicy(const QList<TransferConflict>& conflicts, ExistingFilePolicy policy)
{
    PolicyDecisions decided;
    for (const TransferConflict& conflict : conflicts) {
        if (const std::optional<ConflictChoice> choice = TransferConflicts::choice(conflict, policy))
            decided.decisions.insert(conflict.id(), *choice);
        else
            decided.questions.append(conflict);
    }
    return decided;
}

} // namespace

// Whether the pane's selection holds a listed item stops at the first one; which items they
// are, in listing order, the flow reads off the main thread.
void SessionModel::uploadSelection()
{
    if (!m_bookmark || m_local.selected(1).isEmpty())
        return;
    // Listing, selection and target folder are handed over as copies, so browsing on or selecting
    // other rows while the preparation runs changes neither what is sent nor where it goes.
    performFlowWithActivity(Texts::readingLocalFolders(), &SessionModel::runUploadSelection, *m_bookmark,
                            m_local.items(), m_local.selection(), m_remote.path());
}

void SessionModel::downloadSelection()
{
    if (!m_bookmark || m_remote.selected(1).isEmpty())
        return;
    performFlowWithActivity(Texts::readingServerFolders(), &SessionModel::runDownloadSelection, *m_bookmark,
                            m_remote.items(), m_remote.selection(), m_local.path());
}

void SessionModel::upload(const QStringList& localPaths, const std::optional<QString>& destination)
{
    if (!m_bookmark || localPaths.isEmpty())
        return;
    const Bookmark bookmark = *m_bookmark;
    // The target is settled now, not when the files are queued: a later navigation of the server
    // pane does not redirect the upload.
    const QString target = destination.value_or(m_remote.path());
    performFlowWithActivity(Texts::readingLocalFolders(), &SessionModel::runUpload, bookmark, localPaths, target);
}

void SessionModel::download(const QList<FileItem>& items, const std::optional<QString>& destination)
{
    if (!m_bookmark || items.isEmpty())
        return;
    const Bookmark bookmark = *m_bookmark;
    const QString target = destination.value_or(m_local.path());
    performFlowWithActivity(Texts::readingServerFolders(), &SessionModel::runDownload, bookmark, items, target);
}

void SessionModel::drop(PaneSide side, PaneSide from, const QStringList& paths, const std::optional<FileItem>& folder,
                        Qt::DropAction operation)
{
    // Without a folder row this stays empty, and upload() and download() then fall back to the
    // folder their target pane shows.
    const std::optional<QString> into = folder ? std::optional(folder->path) : std::nullopt;
    if (from == PaneSide::local) {
        if (side == PaneSide::remote)
            upload(paths, into);
        else if (into && operation == Qt::MoveAction)
            moveLocal(paths, *into);
        else if (into)
            copyLocal(paths, *into);
        // Local files dropped on the local pane outside a folder row end here with nothing done.
        return;
    }
    if (side == PaneSide::remote) {
        if (into)
            moveRemote(paths, *into);
        // Likewise, server rows dropped on the server pane do something only on a folder row.
        return;
    }
    // Only what the server listing still holds, in its order.
    const QSet<QString> dragged(paths.begin(), paths.end());
    // Matched by path. Dragging /b, /a and /x while the listing holds /a and /b gives /a, /b; if
    // nothing matches, download() returns on the empty list.
    QList<FileItem> items;
    for (const FileItem& item : m_remote.items())
        if (dragged.contains(item.path))
            items.append(item);
    download(items, into);
}

QCoro::Task<void> SessionModel::runUpload(Bookmark bookmark, QStringList paths, QString target, std::stop_token stop)
{
    // Keeps the session alive across every co_await below, also when the window lets go of it
    // meanwhile.
    auto self = shared_from_this();
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);

    // Walking the local folders runs to its end; a stop is seen right after it.
    auto planning = background({}, [paths, target, id = bookmark.id](std::stop_token) {
        return TransferPlanner::uploads(paths, target, id);
    });
    TransferPlan plan = co_await std::move(planning);
    throwIfCancelled(stop);

    // Judging every entry of a large selection takes a while: off the main thread, as
    // everything else that grows with the selection.
    auto selecting = computed(stop, [plan, paths, target](std::stop_token token) {
        return HiddenSelection::uploads(plan, paths, target, token);
    });
    HiddenSelection selection = co_await std::move(selecting);
    throwIfCancelled(stop);
    auto hiding = resolveHidden(std::move(selection), bookmark, TransferDirection::upload, stop);
    std::optional<TransferPlan> planned = co_await std::move(hiding);
    // The user cancelled the hidden-files question; resolveHidden() has logged that already, so
    // the flow just ends.
    if (!planned)
        co_return;
    auto checking = resolveExisting(planned->records, fs, bookmark, TransferDirection::upload, stop);
    std::optional<TransferConflicts::Resolution> remaining = co_await std::move(checking);
    // Stops when the question was cancelled or when files were planned and none is left. A plan
    // without any files goes on: uploading an empty folder has 0 records, yet its directory must
    // still be made.
    if (!remaining || (remaining->records.isEmpty() && !planned->records.isEmpty()))
        co_return;

    // Comes after the existing-file decisions, because which folders are needed depends on the
    // records that are left.
    auto finding = computed(stop, [planned = *planned, remaining = remaining->records](std::stop_token) {
        return Texts::neededDirectories(planned.directories, planned.records, remaining);
    });
    const QStringList needed = co_await std::move(finding);
    for (qsizetype index = 0; index < needed.size(); ++index) {
        // A stop between two folders ends the upload before anything is queued; folders made so
        // far stay on the server.
        throwIfCancelled(stop);
        // Up to three folders leave the banner as it is. With five it counts from 1 of 5 (index 0)
        // to 5 of 5.
        if (needed.size() > 3)
            setPreparationBanner(stop, Texts::creatingFolders(index + 1, needed.size()));
        // The worker holds its own reference to the connection and its own copy of the path, so it
        // does not depend on this flow's variables.
        auto creating = background(stop, [fs, folder = needed[index]](std::stop_token token) {
            fs->createDirectories(folder, token);
        });
        co_await std::move(creating);
    }

    // Queued only after the loop, so the folders exist before a transfer into them can start. The
    // resolution is passed as a copy, since its records are still counted below.
    auto queueing = enqueue(*remaining, stop);
    co_await std::move(queueing);
    logInfo(Texts::queuedUploads(remaining->records.size(), target));
    // Read before the next statement moves `remaining` away.
    const bool nothingQueued = remaining->records.isEmpty();
    // What the preparation read holds an entry for each file: freed where the window does not wait.
    releaseOnWorker(std::tuple(std::move(paths), std::move(plan), std::move(planned), std::move(remaining)));
    // With no records only folders were made, and no finishing transfer will refresh the pane, so
    // it is listed here.
    if (nothingQueued) {
        auto listing = loadRemote();
        co_await std::move(listing);
    }
}

QCoro::Task<void> SessionModel::runUploadSelection(Bookmark bookmark, QList<FileItem> listed, QSet<QString> selection,
                                                  QString target, std::stop_token stop)
{
    auto self = shared_from_this();
    auto reading = computed(stop, [listed, selection](std::stop_token) {
        QStringList paths;
        for (const FileItem& item : itemsIn(listed, selection))
            paths.append(item.path);
        return paths;
    });
    QStringList paths = co_await std::move(reading);
    throwIfCancelled(stop);
    // Awaited inside this flow with the same stop token, so reading the selection and the upload
    // itself are one preparation under one banner, and one Cancel ends either.
    auto uploading = runUpload(bookmark, std::move(paths), target, stop);
    co_await std::move(uploading);
}

QCoro::Task<void> SessionModel::runDownloadSelection(Bookmark bookmark, QList<FileItem> listed,
                                                    QSet<QString> selection, QString target, std::stop_token stop)
{
    auto self = shared_from_this();
    auto reading = computed(stop, [listed, selection](std::stop_token) { return itemsIn(listed, selection); });
    QList<FileItem> items = co_await std::move(reading);
    throwIfCancelled(stop);
    auto downloading = runDownload(bookmark, std::move(items), target, stop);
    co_await std::move(downloading);
}

// Follows the steps of runUpload(), with one difference in order: the local folders are made
// before existing files are checked. They therefore remain when the user cancels at the
// existing-file question.
QCoro::Task<void> SessionModel::runDownload(Bookmark bookmark, QList<FileItem> items, QString target,
                                            std::stop_token stop)
{
    auto self = shared_from_this();
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);

    // Planning reads folders from the server, so unlike the local walk of an upload it is given
    // the stop token.
    auto planning = background(stop, [fs, items, target, id = bookmark.id](std::stop_token token) {
        return TransferPlanner::downloadPlan(items, *fs, target, id, token);
    });
    TransferPlan plan = co_await std::move(planning);
    throwIfCancelled(stop);

    auto selecting = computed(stop, [plan, items, target](std::stop_token token) {
        return HiddenSelection::downloads(plan, items, target, token);
    });
    HiddenSelection selection = co_await std::move(selecting);
    throwIfCancelled(stop);
    auto hiding = resolveHidden(std::move(selection), bookmark, TransferDirection::download, stop);
    std::optional<TransferPlan> planned = co_await std::move(hiding);
    if (!planned)
        co_return;
    auto creating = background(stop, [folders = planned->directories](std::stop_token) {
        TransferPlanner::createLocalDirectories(folders);
    });
    co_await std::move(creating);

    auto checking = resolveExisting(planned->records, fs, bookmark, TransferDirection::download, stop);
    std::optional<TransferConflicts::Resolution> remaining = co_await std::move(checking);
    // Only a cancelled question ends the flow here. An empty resolution goes on, so that a
    // download of empty folders still reaches the listing at the end.
    if (!remaining)
        co_return;
    auto queueing = enqueue(*remaining, stop);
    co_await std::move(queueing);
    logInfo(Texts::queuedDownloads(remaining->records.size(), target));
    releaseOnWorker(std::tuple(std::move(items), std::move(plan), std::move(planned), std::move(remaining)));
    // Shows the folders made above at once, whether or not any file was queued.
    loadLocal();
}

// Gives the plan to go on with, or nothing when the user cancelled. The bookmark's policy decides
// first; only when it says to ask do the setting for hidden files and then the user come in.
QCoro::Task<std::optional<TransferPlan>> SessionModel::resolveHidden(HiddenSelection selection, Bookmark bookmark,
                                                                     TransferDirection direction, std::stop_token stop)
{
    auto self = shared_from_this();
    // The plan taken; the rest of the selection, an entry for each file, is freed where the
    // window does not wait.
    const auto taking = [&selection](bool includeHidden) {
        // Empties the selection, so it may run only once; each path that calls it returns straight
        // away.
        TransferPlan plan = includeHidden ? std::move(selection.all) : std::move(selection.visible);
        releaseOnWorker(std::move(selection));
        return plan;
    };
    if (!selection.finding)
        co_return taking(true);

    // A choice remembered by an earlier transfer is in the saved copy.
    std::optional<Bookmark> saved;
    for (const Bookmark& candidate : m_app->bookmarks())
        if (candidate.id == bookmark.id)
            saved = candidate;
    // A bookmark that is not among the saved ones falls back to the copy the flow started with.
    const HiddenFilePolicy policy = (saved ? *saved : bookmark).hiddenFilePolicy;

    bool include = policy == HiddenFilePolicy::include;
    if (policy == HiddenFilePolicy::ask) {
        // Applies only when the policy is to ask: a skip policy leaves hidden entries out even
        // while the panes show them.
        if (m_app->settings().showHiddenFiles)
            co_return taking(true);
        // Kept to be put back after the question, during which no banner is shown.
        const std::optional<QString> banner = m_activity;
        setPreparationBanner(stop, std::nullopt);
        auto asking = m_app->prompts().hiddenFiles(*selection.finding, direction, saved.has_value());
        const std::optional<PromptTexts::HiddenFilesChoice> choice = co_await std::move(asking);
        // Checked before the answer is looked at, so a stopped preparation ends as a cancellation
        // and does not log one as the user's.
        throwIfCancelled(stop);
        if (!choice) {
            logInfo(Texts::transferCancelled());
            co_return std::nullopt;
        }
        setPreparationBanner(stop, banner);
        include = choice->include;
        // Changes a copy of the saved bookmark, so its other fields stay as they were. Answering
        // "leave out" with remember stores skip, and the next transfer that reads it does not ask.
        if (choice->remember && saved) {
            Bookmark remembered = *saved;
            remembered.hiddenFilePolicy = include ? HiddenFilePolicy::include : HiddenFilePolicy::skip;
            try {
                auto saving = m_app->save(remembered, std::nullopt);
                co_await std::move(saving);
            } catch (...) {
                // Remembering is a convenience; the transfer goes on without it.
            }
        }
    }
    if (include)
        co_return taking(true);
    // The finding is read here because taking() moves the selection away.
    logInfo(Texts::hiddenLeftOut(*selection.finding));
    co_return taking(false);
}

// Finds the records whose target exists, lets the policy decide, asks the user about the rest and
// applies all choices together. Gives nothing when the user cancelled; otherwise the records to
// queue, possibly none.
QCoro::Task<std::optional<TransferConflicts::Resolution>>
SessionModel::resolveExisting(QList<TransferRecord> records, Backend fs, Bookmark bookmark, TransferDirection direction,
                              std::stop_token stop)
{
    auto self = shared_from_this();
    const ExistingFilePolicy policy = bookmark.existingFilePolicy;
    // Replacing everything needs no look at the targets, so the check is skipped entirely.
    if (policy == ExistingFilePolicy::replace || records.isEmpty())
        co_return TransferConflicts::Resolution{records, {}};

    setPreparationBanner(stop, Texts::checkingExisting());
    const std::weak_ptr<SessionModel> weak = weak_from_this();
    // Remembered to tell this preparation's progress from a newer one's.
    const quint64 token = m_activityToken;
    // Called from the worker, so it touches no session state itself but posts to the main thread.
    // The weak pointer keeps a waiting update from holding a closed window's session.
    const TransferConflicts::Progress progress = [weak, token](int done, int total) {
        if (total < 4)
            return;
        postToMainThread([weak, token, done, total] {
            const auto session = weak.lock();
            // Drops late updates: if this preparation is number 7 and number 8 has begun, the
            // tokens differ. An update arriving after the banner was cleared does not bring it
            // back.
            if (session && session->m_activityToken == token && session->m_activity)
                session->setActivity(Texts::checkingExisting(done, total));
        });
    };
    // Here `token` is the worker's stop token, not the activity number above.
    auto finding = background(stop, [records, fs, progress](std::stop_token token) {
        return TransferConflicts::find(records, *fs, progress, token);
    });
    const QList<TransferConflict> conflicts = co_await std::move(finding);
    throwIfCancelled(stop);
    if (conflicts.isEmpty())
        co_return TransferConflicts::Resolution{records, {}};

    auto deciding = computed(stop, [conflicts, policy](std::stop_token) { return decideByPolicy(conflicts, policy); });
    PolicyDecisions decided = co_await std::move(deciding);
    throwIfCancelled(stop);
    QHash<QUuid, ConflictChoice> decisions = std::move(decided.decisions);
    const QList<TransferConflict> questions = std::move(decided.questions);

    if (!questions.isEmpty()) {
        setPreparationBanner(stop, std::nullopt);
        auto prompt = std::make_shared<ConflictPrompt>(questions, direction, records.size());
        // A stopped preparation (a newer one, the window closing) gives up its question.
        const std::stop_callback cancelQuestion(stop, [prompt] { prompt->answer(std::nullopt); });
        setConflictPrompt(prompt);
        auto waiting = prompt->answered();
        const ConflictPrompt::Answer answer = co_await std::move(waiting);
        // A stop also answers the prompt with nothing, so it must be sorted out first; past this
        // line an empty answer is the user's own cancel.
        throwIfCancelled(stop);
        if (!answer) {
            logInfo(Texts::transferCancelled());
            co_return std::nullopt;
        }
        // A question without an answer counts as skip, so that the existing file is not touched by
        // default. Two policy decisions and three questions, one unanswered, give five decisions.
        auto merging = computed(stop, [decisions, questions, answers = *answer](std::stop_token) mutable {
            for (const TransferConflict& conflict : questions)
                decisions.insert(conflict.id(), answers.value(conflict.id(), ConflictChoice::skip));
            return decisions;
        });
        decisions = co_await std::move(merging);
        throwIfCancelled(stop);
    }

    // Counts skips by the policy and by the user alike; iterating the hash yields its values, the
    // choices.
    const qsizetype skipped = std::count(decisions.cbegin(), decisions.cend(), ConflictChoice::skip);
    if (skipped > 0)
        logInfo(Texts::existingSkipped(skipped));

    setPreparationBanner(stop, Texts::preparing());
    auto applying = background(stop, [decisions, records, fs](std::stop_token token) {
        return TransferConflicts::apply(decisions, records, *fs, token);
    });
    TransferConflicts::Resolution result = co_await std::move(applying);
    // Nothing is left although the user was never asked, for instance when a skip policy met four
    // files that all exist: without this message the transfer would seem to do nothing. Someone
    // who chose to skip in the sheet is not told again.
    if (result.records.isEmpty() && questions.isEmpty()) {
        setPreparationBanner(stop, std::nullopt);
        auto telling = m_app->prompts().info(Texts::nothingToTransferTitle(), Texts::nothingToTransfer(policy));
        co_await std::move(telling);
    }
    co_return result;
}

void SessionModel::setPreparationBanner(const std::stop_token& stop, const std::optional<QString>& text)
{
    if (!stop.stop_requested())
        setActivity(text);
}

QCoro::Task<void> SessionModel::enqueue(TransferConflicts::Resolution resolution, std::stop_token stop)
{
    auto self = shared_from_this();
    // No co_await may come between this check and reading `m_activityCommit`, or a newer
    // preparation could have put its own there.
    throwIfCancelled(stop);
    // Not stopped, the running preparation is this one: its Cancel and the handing over
    // settle between them which came first.
    auto queueing = m_app->enqueue(std::move(resolution), m_activityCommit);
    const bool queued = co_await std::move(queueing);
    // The Cancel came first and nothing was queued. Throwing keeps the callers from logging queued
    // files, and the preparation ends silently.
    if (!queued)
        throw PemoError::cancelled();
}

} // namespace pemo
