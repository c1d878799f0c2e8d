/*
 * Watches local copies of remote files and uploads them when an editor has saved them. A timer
 * started by watch() runs checkEdits(), which compares modification dates and starts writeBack()
 * for each file that became newer. That compares the server's file with the baseline, asks the
 * person when it changed or could not be checked, and hands the upload to the transfer engine;
 * rebaseline() then follows the job and takes the uploaded state as the new baseline. An edit's
 * checking flag stays set throughout, so one file has one pass at a time.
 */
#include "State/EditWriteBack.hpp"

#include <QFileInfo>

#include <qcoro/qcorotimer.h>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"
#include "State/EngineLane.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// The content modification date of a local file; nothing when it cannot be read.
std::optional<QDateTime> modificationDate(const QString& path)
{
    const QFileInfo info(path);
    // A path can be missing for a moment while an editor replaces the file. The empty result makes
    // checkEdits() pass over it and look again at the next tick.
    if (!info.exists())
        return std::nullopt;
    const QDateTime date = info.lastModified();
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

} // namespace

// The object has to be owned by a shared_ptr, as its coroutines call shared_from_this() and its
// error handlers weak_from_this().
std::shared_ptr<EditWriteBack> EditWriteBack::create(Dependencies dependencies)
{
    return std::shared_ptr<EditWriteBack>(new EditWriteBack(std::move(dependencies)));
}

EditWriteBack::EditWriteBack(Dependencies dependencies) : m_deps(std::move(dependencies))
{
    m_timer.setInterval(tick);
    // The timer is only set up here and first started by watch(). The error handler holds the
    // object weakly because a detached check can end after its owner has let go.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const std::weak_ptr<EditWriteBack> weak = weak_from_this();
        detach(checkEdits(), [weak](std::exception_ptr error) {
            if (auto self = weak.lock(); self && !isCancellation(error))
                self->m_deps.log->log(actionMessage(error), LogEntry::Level::error);
        });
    });
}

void EditWriteBack::watch(const QString& localPath, const QString& remotePath, const QUuid& bookmarkID,
                          std::optional<RemoteEditGuard::Snapshot> baseline, std::optional<QDateTime> modified)
{
    // Leaves one entry per local path, which find() relies on. Opening the same file again thus
    // replaces its baseline and date.
    m_edits.removeIf([&](const RemoteEdit& edit) { return edit.localPath == localPath; });
    // Without a given date the present time counts as the last known change, so only a later save
    // triggers an upload. A missing baseline means the first upload goes ahead without a question.
    m_edits.append(RemoteEdit{localPath, remotePath, bookmarkID, modified.value_or(QDateTime::currentDateTimeUtc()),
                              std::move(baseline), false});
    // Starting a running timer would begin its interval anew and put off the check for files
    // already watched.
    if (!m_timer.isActive())
        m_timer.start();
    Q_EMIT editsChanged();
}

// The pointer leads into m_edits and holds only until that list changes, so callers look the path
// up again after each co_await.
RemoteEdit* EditWriteBack::find(const QString& localPath)
{
    for (RemoteEdit& edit : m_edits)
        if (edit.localPath == localPath)
            return &edit;
    return nullptr;
}

QCoro::Task<void> EditWriteBack::checkEdits()
{
    auto self = shared_from_this();
    // A look that is still reading leaves this tick out.
    if (m_readingDates)
        co_return;
    // Only the paths go to the background thread; the entries themselves stay with the main
    // thread.
    QStringList paths;
    for (const RemoteEdit& edit : m_edits)
        if (!edit.checking)
            paths << edit.localPath;
    if (paths.isEmpty())
        co_return;
    m_readingDates = true;
    auto reading = background({}, [paths](std::stop_token) {
        QList<std::optional<QDateTime>> dates;
        for (const QString& path : paths)
            dates << modificationDate(path);
        return dates;
    });
    const QList<std::optional<QDateTime>> dates = co_await std::move(reading);
    m_readingDates = false;

    // dates[i] belongs to paths[i], but the entry may have been replaced or may have entered a
    // check during the reading, so each is looked up and tested again.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        RemoteEdit* edit = find(paths[i]);
        // Only a strictly later date counts: with 12:00:00 known, a file still at 12:00:00 is
        // skipped and one at 12:00:05 is written back.
        if (!edit || edit->checking || !dates[i] || !(*dates[i] > edit->lastModified))
            continue;
        // Moved forward before the outcome is known, so a declined or failed upload is not tried
        // again at each tick but at the next save. A save during the check carries a later date
        // still and is picked up once the flag is cleared.
        edit->lastModified = *dates[i];
        edit->checking = true;
        const std::weak_ptr<EditWriteBack> weak = weak_from_this();
        detach(writeBack(paths[i]), [weak](std::exception_ptr error) {
            if (auto owner = weak.lock(); owner && !isCancellation(error))
                owner->m_deps.log->log(actionMessage(error), LogEntry::Level::error);
        });
    }
}

// Builds the question for two cases: the server's file is known to differ, or its state could not
// be determined, in which case the reason is shown. Names, paths and reasons pass through
// visibleControls() before they are displayed.
AlertSpec EditWriteBack::overwriteQuestion(const RemoteEdit& edit, const RemoteEditGuard::Verdict& verdict)
{
    const QString name = visibleControls(RemotePath::lastComponent(edit.remotePath));
    AlertSpec spec;
    spec.style = AlertSpec::Style::critical;
    if (verdict.kind == RemoteEditGuard::Verdict::Kind::unverifiable) {
        const QString reason = visibleControls(verdict.message);
        spec.message = L(u"„"_s + name + u"“ konnte auf dem Server nicht geprüft werden"_s,
                         u"“"_s + name + u"” could not be checked on the server"_s);
        spec.informative = L(u"Ob die Datei dort inzwischen geändert wurde, ließ sich nicht feststellen ("_s + reason
                                 + u"). Wenn du sie jetzt hochlädst, könnten Änderungen anderer verloren gehen."_s,
                             u"It could not be determined whether the file was changed there meanwhile ("_s + reason
                                 + u"). Uploading now could discard someone else's changes."_s);
    } else {
        spec.message = L(u"„"_s + name + u"“ wurde auf dem Server geändert"_s, u"“"_s + name + u"” was changed on the server"_s);
        spec.informative =
            L(u"Seit du die Datei geöffnet hast, hat jemand anderes sie auf dem Server geändert. Wenn du jetzt "
              u"hochlädst, wird diese Fassung überschrieben und ist weg.\n\nMit „Nicht hochladen“ bleibt der Server "
              u"unangetastet; deine Fassung bleibt auf deinem Computer in\n%1"_s,
              u"Someone else changed the file on the server since you opened it. Uploading now overwrites that "
              u"version for good.\n\n“Don't upload” leaves the server untouched; your version stays on your computer "
              u"at\n%1"_s)
                .arg(visibleControls(edit.localPath));
    }
    // The order matters: writeBack() uploads on button 1 only. Default and cancel both point to
    // button 0, so dismissing the question keeps the server's file.
    spec.buttons = {L(u"Nicht hochladen"_s, u"Don't upload"_s), L(u"Trotzdem überschreiben"_s, u"Overwrite anyway"_s)};
    spec.destructiveButton = 1;
    spec.defaultButton = 0;
    spec.cancelButton = 0;
    return spec;
}

// Needs an edit with a baseline, which writeBack() checks beforehand. A failure to connect or to
// read becomes an unverifiable verdict instead of an exception, so it ends in a question to the
// person rather than a silent overwrite.
QCoro::Task<RemoteEditGuard::Verdict> EditWriteBack::verdictFor(RemoteEdit edit)
{
    auto self = shared_from_this();
    std::shared_ptr<RemoteFileSystem> server;
    std::optional<QString> unreachable;
    try {
        auto opening = m_deps.connection(edit.bookmarkID);
        server = co_await std::move(opening);
    } catch (...) {
        unreachable = actionMessage(std::current_exception());
    }
    if (unreachable)
        co_return RemoteEditGuard::Verdict::unverifiable(*unreachable);

    auto reading = background({}, [server, path = edit.remotePath](std::stop_token stop) {
        return RemoteEditGuard::currentSnapshot(*server, path, stop);
    });
    std::optional<RemoteEditGuard::Snapshot> current;
    std::optional<QString> unreadable;
    try {
        current = co_await std::move(reading);
    } catch (...) {
        unreadable = actionMessage(std::current_exception());
    }
    if (unreadable)
        co_return RemoteEditGuard::Verdict::unverifiable(*unreadable);
    co_return RemoteEditGuard::compare(*edit.baseline, current);
}

QCoro::Task<void> EditWriteBack::writeBack(QString localPath)
{
    auto self = shared_from_this();
    const RemoteEdit* found = find(localPath);
    if (!found)
        co_return;
    // Copied, because the pointer may not outlast the waits below, and the person can take long to
    // answer.
    const RemoteEdit edit = *found;
    try {
        bool uploading = true;
        if (edit.baseline) {
            auto judging = verdictFor(edit);
            const RemoteEditGuard::Verdict verdict = co_await std::move(judging);
            using Kind = RemoteEditGuard::Verdict::Kind;
            // With the file gone there is nothing to overwrite, so the upload goes on with a
            // warning and no question.
            if (verdict.kind == Kind::gone) {
                m_deps.log->log(L(edit.remotePath + u" gibt es auf dem Server nicht mehr – wird neu angelegt."_s,
                                  edit.remotePath + u" no longer exists on the server – it will be created again."_s),
                                LogEntry::Level::warning);
            } else if (verdict.kind == Kind::changed || verdict.kind == Kind::unverifiable) {
                auto asking = m_deps.prompts->ask(overwriteQuestion(edit, verdict), {});
                const AlertAnswer answer = co_await std::move(asking);
                uploading = answer.button == 1;
                if (!uploading)
                    m_deps.log->log(
                        L(u"Nicht hochgeladen: "_s + edit.remotePath + u" wurde auf dem Server geändert. Deine Fassung liegt unter "_s +
                              edit.localPath + u". Speichern im Editor fragt erneut."_s,
                          u"Not uploaded: "_s + edit.remotePath + u" was changed on the server. Your version is at "_s +
                              edit.localPath + u". Saving in the editor asks again."_s),
                        LogEntry::Level::warning);
            }
        }
        if (uploading) {
            auto uploadingTask = upload(edit);
            co_await std::move(uploadingTask);
        }
    } catch (...) {
        // The flag must be cleared on failure too; left set, it would keep checkEdits() from
        // looking at this file again.
        finish(localPath);
        throw;
    }
    finish(localPath);
}

// Returns only when rebaseline() is done, so the edit stays marked as checking while its own
// upload is under way.
QCoro::Task<void> EditWriteBack::upload(RemoteEdit edit)
{
    auto self = shared_from_this();
    m_deps.log->log(L(u"Änderung erkannt – lade "_s + edit.remotePath + u" hoch."_s,
                      u"Change detected – uploading "_s + edit.remotePath + u"."_s),
                    LogEntry::Level::info);
    // The id is created here so that rebaseline() can find this job in the engine's snapshots.
    const TransferRecord record{QUuid::createUuid(), edit.bookmarkID, TransferDirection::upload, edit.localPath,
                                edit.remotePath, 0, 0, TransferState::pending, TransferPriority::high, std::nullopt,
                                QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
    auto enqueuing = onEngineLane([engine = m_deps.engine, record] { engine->enqueue({record}); });
    co_await std::move(enqueuing);
    auto waiting = rebaseline(edit.localPath, record.id);
    co_await std::move(waiting);
}

// Polls the job for at most pollPasses rounds. Without a fresh baseline the next save would be
// compared with the state before this upload, and the person's own version would look like
// somebody else's change.
QCoro::Task<void> EditWriteBack::rebaseline(QString localPath, QUuid job)
{
    auto self = shared_from_this();
    for (int pass = 0; pass < pollPasses; ++pass) {
        auto looking = background({}, [engine = m_deps.engine, job](std::stop_token) -> std::optional<TransferState> {
            for (const TransferSnapshot& snapshot : engine->snapshot())
                if (snapshot.record.id == job)
                    return snapshot.record.state;
            return std::nullopt;
        });
        const std::optional<TransferState> state = co_await std::move(looking);
        // A job that has vanished, failed or been cancelled leaves the old baseline, so the next
        // save is still judged against the last known state.
        if (!state || *state == TransferState::failed || *state == TransferState::cancelled)
            co_return;
        if (*state == TransferState::completed) {
            const RemoteEdit* edit = find(localPath);
            if (!edit)
                co_return;
            // Copied before the waits, after which the entry may no longer be where the pointer
            // leads.
            const QUuid bookmarkID = edit->bookmarkID;
            const QString remotePath = edit->remotePath;
            std::optional<RemoteEditGuard::Snapshot> current;
            try {
                auto opening = m_deps.connection(bookmarkID);
                std::shared_ptr<RemoteFileSystem> server = co_await std::move(opening);
                auto reading = background({}, [server, remotePath](std::stop_token stop) {
                    return RemoteEditGuard::currentSnapshot(*server, remotePath, stop);
                });
                current = co_await std::move(reading);
            } catch (...) {
                // The upload itself is complete, so a failed reading is not reported; the old
                // baseline simply stays.
                co_return;
            }
            // This also gives a baseline to an edit that had none, so its next save is compared
            // with the server.
            if (RemoteEdit* again = find(localPath); again && current)
                again->baseline = current;
            co_return;
        }
        auto pause = QCoro::sleepFor(pollPause);
        co_await std::move(pause);
    }
}

void EditWriteBack::finish(const QString& localPath)
{
    // The entry is looked up by path because it may have been replaced since the pass began.
    if (RemoteEdit* edit = find(localPath))
        edit->checking = false;
}

} // namespace pemo
