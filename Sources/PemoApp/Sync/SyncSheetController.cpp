#include "Sync/SyncSheetController.hpp"

#include <QTimer>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Queue/QueueControl.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "State/ServerReader.hpp"
#include "Sync/SyncSheetTexts.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr int autoCompareDelayMs = 600;

AlertSpec confirmationAlert(const SyncPlanner::DeletionSummary& summary)
{
    const SyncSheetTexts::DeletionConfirmation text = SyncSheetTexts::confirmationText(summary);
    AlertSpec spec;
    spec.style = text.critical ? AlertSpec::Style::critical : AlertSpec::Style::warning;
    spec.message = text.message;
    spec.informative = text.informativeText;
    spec.buttons = {text.cancelTitle, text.confirmTitle};
    spec.defaultButton = 0;
    spec.cancelButton = 0;
    spec.destructiveButton = 1;
    return spec;
}

QString startedMessage(const SyncRunner::Summary& summary)
{
    return L(u"Synchronisation gestartet: %1 Übertragungen, %2 gelöscht, %3 umbenannt, %4 übersprungen."_s,
             u"Synchronization started: %1 transfers, %2 deleted, %3 renamed, %4 skipped."_s)
        .arg(QString::number(summary.transfers), QString::number(summary.deletions), QString::number(summary.renames),
             QString::number(summary.skipped));
}

} // namespace

std::shared_ptr<SyncSheetController> SyncSheetController::create(std::shared_ptr<SessionModel> session)
{
    std::shared_ptr<SyncSheetController> controller(new SyncSheetController(std::move(session)));
    controller->followSession();
    return controller;
}

SyncSheetController::SyncSheetController(std::shared_ptr<SessionModel> session) : m_session(std::move(session)) {}

SyncSheetController::~SyncSheetController() = default;

void SyncSheetController::followSession()
{
    SessionModel* session = m_session.get();
    const auto follow = [this] {
        // A preview, or a comparison still running, of other folders or another
        // connection than the window's now is dropped.
        const std::optional<Basis> basis = currentBasis();
        const bool previewMoved = m_preview && basis != m_preview->basis;
        const bool comparisonMoved = m_comparingBasis && basis != m_comparingBasis;
        // The same bookmark and folders over a new connection (a reconnect): the person
        // did not move, so the sheet says why the preview went.
        const bool reconnected = previewMoved && basis && basis->bookmarkID == m_preview->basis.bookmarkID
                                 && basis->localRoot == m_preview->basis.localRoot
                                 && basis->remoteRoot == m_preview->basis.remoteRoot;
        if (previewMoved || comparisonMoved)
            dropPreview();
        if (reconnected)
            m_error = SyncSheetTexts::compareAgainText();
        Q_EMIT changed();
    };
    QObject::connect(session, &SessionModel::connectionChanged, this, follow);
    for (const PaneSide side : {PaneSide::local, PaneSide::remote})
        QObject::connect(&session->pane(side), &PaneState::changed, this, follow);
    QObject::connect(&session->app(), &AppState::syncProfilesChanged, this, &SyncSheetController::changed);
    QObject::connect(&session->app(), &AppState::bookmarksChanged, this, &SyncSheetController::changed);
}

void SyncSheetController::open()
{
    const std::optional<Bookmark>& bookmark = m_session->bookmark();
    m_includeHidden = !bookmark || bookmark->hiddenFilePolicy != HiddenFilePolicy::skip;
    std::optional<SyncProfile> profile = m_session->takeSyncPreset();
    if (!profile)
        profile = existingProfile();
    if (profile) {
        m_mode = fromRaw<SyncMode>(profile->mode).value_or(SyncMode::upload);
        m_deleteOrphans = profile->deleteOrphans;
        m_interval = int(std::clamp<qint64>(profile->intervalMinutes, minimumInterval, maximumInterval));
        m_watch = true;
        const std::weak_ptr<SyncSheetController> weak = weak_from_this();
        QTimer::singleShot(autoCompareDelayMs, this, [weak] {
            if (auto self = weak.lock())
                detach(self->compare(), {});
        });
    }
    Q_EMIT changed();
}

// ---- Options ------------------------------------------------------------------------------

void SyncSheetController::setMode(SyncMode mode)
{
    if (m_asking || mode == m_mode)
        return;
    m_mode = mode;
    dropPreview();
    saveWatch();
    Q_EMIT changed();
}

void SyncSheetController::setDeleteOrphans(bool on)
{
    if (m_asking || on == m_deleteOrphans)
        return;
    m_deleteOrphans = on;
    dropPreview();
    saveWatch();
    Q_EMIT changed();
}

void SyncSheetController::setIncludeHidden(bool on)
{
    if (m_asking || on == m_includeHidden)
        return;
    m_includeHidden = on;
    Q_EMIT changed();
}

void SyncSheetController::setExcludes(const QString& text)
{
    if (m_asking || text == m_excludes)
        return;
    m_excludes = text;
    Q_EMIT changed();
}

void SyncSheetController::setWatch(bool on)
{
    if (m_asking || on == m_watch || (on && !canWatch()))
        return;
    m_watch = on;
    saveWatch();
    Q_EMIT changed();
}

void SyncSheetController::setInterval(int minutes)
{
    minutes = std::clamp(minutes, minimumInterval, maximumInterval);
    if (m_asking || minutes == m_interval)
        return;
    m_interval = minutes;
    saveWatch();
    Q_EMIT changed();
}

bool SyncSheetController::canWatch() const
{
    const std::optional<Bookmark>& bookmark = m_session->bookmark();
    if (!bookmark)
        return false;
    const QList<Bookmark>& saved = m_session->app().bookmarks();
    return std::any_of(saved.begin(), saved.end(), [&](const Bookmark& b) { return b.id == bookmark->id; });
}

SyncOptions SyncSheetController::options() const
{
    return SyncOptions{m_mode, m_deleteOrphans, 2.0, m_includeHidden, SyncSheetTexts::parseExcludes(m_excludes), true};
}

std::optional<SyncProfile> SyncSheetController::profileOf(const QUuid& bookmarkID, const QString& localRoot,
                                                          const QString& remoteRoot) const
{
    for (const SyncProfile& profile : m_session->app().syncProfiles())
        if (profile.bookmarkID == bookmarkID && profile.localPath == localRoot && profile.remotePath == remoteRoot)
            return profile;
    return std::nullopt;
}

std::optional<SyncProfile> SyncSheetController::existingProfile() const
{
    const std::optional<Bookmark>& bookmark = m_session->bookmark();
    if (!bookmark)
        return std::nullopt;
    return profileOf(bookmark->id, m_session->pane(PaneSide::local).path(), m_session->pane(PaneSide::remote).path());
}

// ---- The watched synchronisation ----------------------------------------------------------

void SyncSheetController::saveWatch()
{
    if (!m_session->bookmark())
        return;
    // One write at a time, each with the state of its moment, so that quick changes never
    // make two profiles of the same folders.
    m_watchesDirty = true;
    if (!m_writingWatches)
        detach(writeWatches(), {});
}

QCoro::Task<void> SyncSheetController::writeWatches()
{
    auto self = shared_from_this();
    m_writingWatches = true;
    while (m_watchesDirty) {
        m_watchesDirty = false;
        const std::optional<Bookmark> bookmark = m_session->bookmark();
        if (!bookmark || !canWatch())
            break;
        AppState& app = m_session->app();
        std::optional<SyncProfile> profile = existingProfile();
        if (m_watch) {
            if (!profile)
                profile = SyncProfile{QUuid::createUuid(),
                                      bookmark->id,
                                      m_session->pane(PaneSide::local).path(),
                                      m_session->pane(PaneSide::remote).path(),
                                      QString(),
                                      false,
                                      15,
                                      std::nullopt};
            profile->mode = toRaw(m_mode);
            profile->deleteOrphans = m_deleteOrphans;
            profile->intervalMinutes = m_interval;
            auto saving = background({}, [db = app.db(), profile = *profile](std::stop_token) {
                try {
                    db->save(profile);
                } catch (...) {
                    // A watch that could not be stored is simply not watched.
                }
            });
            co_await std::move(saving);
        } else if (profile) {
            auto deleting = background({}, [db = app.db(), id = profile->id](std::stop_token) {
                try {
                    db->deleteSyncProfile(id);
                } catch (...) {
                    // The lists are read again either way.
                }
            });
            co_await std::move(deleting);
            app.dismissPendingSync(profile->id);
        } else {
            continue;
        }
        auto reloading = app.reload();
        co_await std::move(reloading);
    }
    m_writingWatches = false;
}

// ---- The preview --------------------------------------------------------------------------

std::optional<SyncSheetController::Basis> SyncSheetController::currentBasis() const
{
    const std::optional<Bookmark>& bookmark = m_session->bookmark();
    if (!bookmark || !m_session->fs())
        return std::nullopt;
    return Basis{bookmark->id, m_session->app().connections().closings(bookmark->id),
                 m_session->pane(PaneSide::local).path(), m_session->pane(PaneSide::remote).path()};
}

void SyncSheetController::dropPreview()
{
    m_previews.begin();
    m_comparingBasis.reset();
    if (m_preview) {
        m_preview.reset();
        Q_EMIT actionsReplaced();
    }
}

std::optional<QList<SyncAction>> SyncSheetController::actions() const
{
    if (!m_preview)
        return std::nullopt;
    return m_preview->result.actions;
}

const SyncAction* SyncSheetController::actionAt(qsizetype row) const
{
    if (!m_preview || row < 0 || row >= m_preview->result.actions.size())
        return nullptr;
    return &m_preview->result.actions.at(row);
}

SyncAction* SyncSheetController::action(qsizetype row)
{
    // Rows are edited only through here, and not behind the question.
    if (m_asking || !m_preview || row < 0 || row >= m_preview->result.actions.size())
        return nullptr;
    return &m_preview->result.actions[row];
}

void SyncSheetController::setActionEnabled(qsizetype row, bool enabled)
{
    if (SyncAction* edited = action(row); edited && edited->isEnabled != enabled) {
        edited->isEnabled = enabled;
        Q_EMIT actionEdited(row);
        Q_EMIT changed();
    }
}

void SyncSheetController::setConflictSource(qsizetype row, SyncSide source)
{
    if (SyncAction* edited = action(row); edited && edited->conflictSource != source) {
        edited->conflictSource = source;
        // A settlement that the other direction cannot carry out becomes skip, as shown.
        if (!SyncPlanner::resolutions(*edited).contains(edited->resolution))
            edited->resolution = ConflictResolution::skip;
        Q_EMIT actionEdited(row);
        Q_EMIT changed();
    }
}

void SyncSheetController::setResolution(qsizetype row, ConflictResolution resolution)
{
    if (SyncAction* edited = action(row); edited && edited->resolution != resolution) {
        edited->resolution = resolution;
        Q_EMIT actionEdited(row);
        Q_EMIT changed();
    }
}

QString SyncSheetController::summary() const
{
    return m_preview ? SyncSheetTexts::summaryLine(m_preview->result.actions, m_preview->result.destination)
                     : SyncSheetTexts::summaryLine({}, {});
}

QString SyncSheetController::compareTitle() const
{
    const SyncSheetTexts::Labels labels = SyncSheetTexts::Labels::current();
    return m_preview ? labels.compareAgain : labels.compare;
}

bool SyncSheetController::canSynchronize() const
{
    if (busy() || m_asking || !m_preview)
        return false;
    const QList<SyncAction>& list = m_preview->result.actions;
    return std::any_of(list.begin(), list.end(), [](const SyncAction& a) { return a.isEnabled; });
}

QCoro::Task<void> SyncSheetController::compare()
{
    auto self = shared_from_this();
    const std::optional<Basis> basis = currentBasis();
    if (!basis || m_asking)
        co_return;
    const SyncOptions compared = options();
    const Generation::Ticket ticket = m_previews.begin();
    const quint64 number = ++m_newestCompare;
    m_comparingBasis = basis;
    m_comparing = true;
    m_error.reset();
    Q_EMIT changed();

    std::optional<SyncRunner::Preview> result;
    try {
        ServerReader server([session = m_session] { return session->remote(); });
        auto previewing =
            server.read(ticket.stop, [basis = *basis, compared](RemoteFileSystem& fs, std::stop_token stop) {
                return SyncRunner::previewDetailed(fs, basis.localRoot, basis.remoteRoot, compared, stop);
            });
        result = co_await std::move(previewing);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (m_previews.isCurrent(ticket) && !isCancellation(error))
            m_error = actionMessage(error);
    }
    if (m_previews.isCurrent(ticket)) {
        m_comparingBasis.reset();
        if (result) {
            m_preview = Preview{*basis, compared, std::move(*result)};
            Q_EMIT actionsReplaced();
        }
    }
    if (number == m_newestCompare)
        m_comparing = false;
    Q_EMIT changed();
}

QCoro::Task<void> SyncSheetController::execute()
{
    auto self = shared_from_this();
    if (!m_preview || busy() || m_asking || !m_session->bookmark())
        co_return;
    const std::optional<Basis> basis = currentBasis();
    if (!basis || *basis != m_preview->basis) {
        dropPreview();
        m_error = SyncSheetTexts::compareAgainText();
        Q_EMIT changed();
        co_return;
    }
    const quint64 previewNumber = m_previews.current();
    AppState& app = m_session->app();

    if (const auto deletions = SyncPlanner::deletionSummary(m_preview->result.actions, m_preview->result.destination)) {
        m_asking = true;
        // Another question holds the queue (perhaps behind another window): the sheet says
        // why nothing appears yet and brings that question forward.
        const bool waits = app.prompts().isAsking();
        if (waits) {
            m_error = SyncSheetTexts::questionWaitingText();
            app.prompts().bringToFront();
        }
        Q_EMIT changed();
        auto asking = app.prompts().ask(confirmationAlert(*deletions), m_closing.get_token());
        const AlertAnswer answer = co_await std::move(asking);
        m_asking = false;
        if (waits && m_error == SyncSheetTexts::questionWaitingText())
            m_error.reset();
        Q_EMIT changed();
        if (answer.button != 1)
            co_return;
        // The window may have moved on while the question was open.
        if (!m_preview || m_previews.current() != previewNumber || busy())
            co_return;
    }

    const Preview run = *m_preview;
    m_running = true;
    Q_EMIT changed();
    try {
        // The connection of this moment: one that died since the comparison is replaced.
        auto connecting = m_session->remote();
        const std::shared_ptr<RemoteFileSystem> fs = co_await std::move(connecting);
        // Closed for everybody meanwhile (another server under the same bookmark, perhaps):
        // the preview no longer says what this connection would do.
        if (!m_preview || m_previews.current() != previewNumber || currentBasis() != run.basis) {
            if (m_preview && m_previews.current() == previewNumber) {
                dropPreview();
                m_error = SyncSheetTexts::compareAgainText();
            }
            m_running = false;
            Q_EMIT changed();
            co_return;
        }
        auto running = background({}, [run, fs, log = app.log()](std::stop_token stop) {
            return SyncRunner::execute(run.result.actions, run.result.scans, *fs, run.basis.localRoot,
                                       run.basis.remoteRoot, run.basis.bookmarkID, log.get(), stop);
        });
        SyncRunner::Outcome outcome = co_await std::move(running);
        const SyncRunner::Summary summary = outcome.summary;
        // The copies take the engine's lane, so that an engine call made after the run (a
        // Pause all, say) acts on them, and one made before it does not.
        sendToEngine(app, [transfers = std::move(outcome.transfers)](TransferEngine& engine) {
            engine.enqueue(transfers);
        });
        app.log()->log(startedMessage(summary), LogEntry::Level::success);
        if (const auto profile = profileOf(run.basis.bookmarkID, run.basis.localRoot, run.basis.remoteRoot))
            app.dismissPendingSync(profile->id);
        m_session->loadLocal();
        m_session->refresh();
        m_running = false;
        Q_EMIT dismissRequested();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error))
            m_error = actionMessage(error);
        m_running = false;
        Q_EMIT changed();
    }
}

} // namespace pemo
