/*
 * Keeps what the windows show in step with the database, the connections and the transfer engine.
 * start() opens the database on a worker and then builds the engine, the connection cache and the
 * edit write-back; connection() and callEngine() wait for it to end. Slow work goes through
 * background() or onEngineLane(), and the coroutine publishes the result by signal when it
 * resumes. Stored lists arrive through reload(), queue views through receive(). The member
 * coroutines hold a shared pointer to the object, so it must be owned by one, as create() ensures.
 */
#include "State/AppState.hpp"

#include <QSaveFile>

#include <qcoro/qcorosignal.h>

#include <cerrno>

#include "Async/Ask.hpp"
#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "Async/LatestDelivery.hpp"
#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Prompts/PromptTexts.hpp"
#include "State/EngineLane.hpp"
#include "State/ServerReader.hpp"
#include "State/WatchedSyncs.hpp"
#include "SyncRunner.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

using Backend = std::shared_ptr<RemoteFileSystem>;

namespace {

// Throwing inside a coroutine keeps the exception in the task, so it surfaces where the task is
// awaited and not where this is called.
QCoro::Task<Backend> stateGone()
{
    throw PemoError::notConnected();
    // Never reached, but without a co_ keyword in its body the function would not be a coroutine.
    co_return Backend();
}

// A finished task for a callback that must return one although the state is gone.
QCoro::Task<void> nothing()
{
    co_return;
}

// Runs one read of the database; a failing read gives the empty list.
template <typename Read> auto readOrEmpty(Read read)
{
    try {
        return read();
    } catch (...) {
        // Default-constructs whatever list type the read returns, so a caller cannot tell a failed
        // read from an empty table.
        return decltype(read())();
    }
}

} // namespace

// The constructor is private, which rules out std::make_shared; hence the plain new.
std::shared_ptr<AppState> AppState::create(Services services)
{
    return std::shared_ptr<AppState>(new AppState(std::move(services)));
}

// m_keychain and m_prompts are built from m_services, not from the moved-from parameter. That
// relies on m_services being declared before them in the class. The timer is only prepared here;
// start() sets it going.
AppState::AppState(Services services)
    : m_services(std::move(services)), m_keychain(m_services.keychain),
      m_log(std::make_shared<ActivityLog>(logLimit)), m_prompts(std::make_shared<Prompts>(m_services.prompts))
{
    m_profileTimer.setInterval(std::chrono::seconds(60));
    connect(&m_profileTimer, &QTimer::timeout, this, [this] {
        const std::weak_ptr<AppState> weak = weak_from_this();
        detach(checkSyncProfiles(false), [weak](std::exception_ptr error) {
            if (auto state = weak.lock())
                state->reportFailure(error);
        });
    });
}

// Covers an owner that drops the state without calling quit(); after an explicit quit() the same
// steps run a second time.
AppState::~AppState()
{
    quit();
}

// To be called once: another run would open a second database and replace the engine, the cache
// and the edit write-back.
QCoro::Task<void> AppState::start()
{
    // Keeps the object alive while the coroutine is suspended, since members are used after each
    // co_await. The other member coroutines do the same.
    auto self = shared_from_this();

    struct Opened {
        std::shared_ptr<PemoDatabase> db;
        AppSettings settings;
        std::optional<QString> failure; // why the file could not be opened
    };
    auto opening = background({}, [](std::stop_token) {
        Opened opened;
        try {
            opened.db = std::make_shared<PemoDatabase>(PemoDatabase::defaultURL());
        } catch (...) {
            opened.failure = userMessage(std::current_exception());
            // The empty database stands in for the file, so m_db is set either way and later code
            // needs no null check.
            opened.db = std::make_shared<PemoDatabase>();
        }
        opened.settings = opened.db->loadSettings();
        return opened;
    });
    Opened opened = co_await std::move(opening);
    m_db = opened.db;
    // What the person changed meanwhile wins over what was stored.
    Json settings = opened.settings;
    // Laid over the stored values field by field: with 4 transfers stored and 2 chosen meanwhile,
    // 2 wins, while fields nobody touched keep their stored values.
    for (const auto& [field, value] : m_settingsChangedBeforeStart.items())
        settings[field] = value;
    const AppSettings loaded = settings.get<AppSettings>();
    // Read before the next line empties the record; it decides further down whether the merged
    // settings still have to be written.
    const bool changedBeforeStart = !m_settingsChangedBeforeStart.empty();
    m_settingsChangedBeforeStart = Json::object();
    if (loaded != m_settings) {
        m_settings = loaded;
        Q_EMIT settingsChanged();
    }

    // The callbacks below are kept by objects this state owns. A shared pointer in them would form
    // a cycle, and the state would never be destroyed.
    const std::weak_ptr<AppState> weak = weak_from_this();
    // Every job gets its backend from the same cache as the windows, on the main thread.
    auto provider = [weak](const QUuid& bookmarkID, std::stop_token stop) -> Backend {
        Backend backend = ask<Backend>(
            stop,
            [weak, bookmarkID](std::stop_token) -> QCoro::Task<Backend> {
                if (auto state = weak.lock())
                    return state->connection(bookmarkID);
                return stateGone();
            },
            nullptr);
        // The nullptr given to ask() as its fallback arrives here; turning it into a cancellation
        // means no job is handed a null backend.
        if (!backend)
            throw PemoError::cancelled();
        return backend;
    };
    // Needs the opened database and the merged settings. The cache does not exist yet, but the
    // provider goes through connection(), which waits for start-up to end.
    m_engine = std::make_shared<TransferEngine>(m_db, int(m_settings.defaultConcurrentTransfers), m_log, provider,
                                                m_services.jobBody);

    m_connections = std::make_shared<ConnectionCache>(ConnectionCache::Dependencies{
        [weak](const QUuid& id) -> std::optional<Bookmark> {
            if (auto state = weak.lock())
                return state->bookmark(id);
            return std::nullopt;
        },
        [weak](const QUuid& id) {
            auto state = weak.lock();
            return state && state->isAdhoc(id);
        },
        [weak]() -> QCoro::Task<void> {
            if (auto state = weak.lock())
                return state->reload();
            return nothing();
        },
        m_log, m_db, m_keychain, m_prompts, m_services.opener});
    // Built after the engine, because it receives m_engine by value.
    m_edits = EditWriteBack::create({[weak](QUuid id) -> QCoro::Task<Backend> {
                                         if (auto state = weak.lock())
                                             return state->connection(id);
                                         return stateGone();
                                     },
                                     m_engine, m_log, m_prompts});

    // The list that each later LogChange is applied to, so it must be in place before delivery
    // begins.
    m_logEntries = m_log->restartChanges();
    deliverLatest<LogChange>(m_log->changes(), this, [this](LogChange change) {
        change.apply(m_logEntries);
        Q_EMIT logEntriesChanged();
    });

    // Awaited before started() goes out, so whoever waits for start-up finds the lists filled.
    auto reloading = reload();
    co_await std::move(reloading);
    // Set before the signal, so that a slot calling setSettings() already takes the saving path.
    // If one did, m_applyingSettings is true below and no second writing loop starts.
    m_started = true;
    Q_EMIT started();
    if (changedBeforeStart && !m_applyingSettings)
        detach(applySettings(), {});

    // Detached, so start() does not wait for the queue to be restored; a failure ends up in the
    // log.
    detach(followEngine(), [weak](std::exception_ptr error) {
        if (auto state = weak.lock())
            state->reportFailure(error);
    });
    // Not earlier, because checkSyncProfiles() uses m_connections without a null check. The first
    // tick comes a minute from now.
    m_profileTimer.start();

    m_log->log(L(u"ftp-pemo gestartet. Alle Daten bleiben lokal auf diesem Computer."_s,
                 u"ftp-pemo started. All data stays on this computer."_s),
               LogEntry::Level::info);
    if (opened.failure)
        m_log->log(L(u"Die Datenbank %1 ließ sich nicht öffnen (%2). ftp-pemo arbeitet bis zum Beenden mit einer "
                     u"leeren, nicht gespeicherten Datenbank; die Datei selbst bleibt unverändert."_s,
                     u"The database %1 could not be opened (%2). Until quitting, ftp-pemo works with an empty "
                     u"database that is not saved; the file itself stays unchanged."_s)
                       .arg(PemoDatabase::defaultURL(), *opened.failure),
                   LogEntry::Level::error);
}

QCoro::Task<void> AppState::followEngine()
{
    auto self = shared_from_this();
    // Restoring comes first, then the limits, and only then are queue views delivered to
    // receive(). The raw engine pointer stays valid because self outlives the awaited call.
    auto restoring = onEngineLane([engine = m_engine.get()] { engine->restore(); });
    co_await std::move(restoring);
    auto limits = applyBookmarkLimits(m_bookmarks);
    co_await std::move(limits);
    deliverLatest<TransferQueueView>(m_engine->updates(), this, [this](TransferQueueView view) { receive(std::move(view)); });
}

void AppState::receive(TransferQueueView view)
{
    // Compares the old view with the new one, so it has to run before the move below replaces
    // m_transfers.
    m_transferFigures.follow(m_transfers, view);
    m_transfers = std::move(view);
    Q_EMIT transfersChanged();
    const qsizetype completed = m_transferFigures.count(TransferState::completed);
    for (auto it = m_closeWhenIdle.begin(); it != m_closeWhenIdle.end();) {
        if (hasActiveTransfers(*it)) {
            ++it;
            continue;
        }
        // Disconnect first, erase second: *it refers to the element inside the set, and erasing
        // would leave that reference dangling.
        disconnect(*it);
        it = m_closeWhenIdle.erase(it);
    }
    // The count starts at 0, so a first view with 3 completed jobs emits the signal once.
    if (completed != m_completedCount) {
        m_completedCount = completed;
        Q_EMIT transferFinished();
    }
}

// Gets the whole list at start-up and a single bookmark from save(); bookmarks not in the list
// keep the values they have in the engine.
QCoro::Task<void> AppState::applyBookmarkLimits(QList<Bookmark> bookmarks)
{
    auto self = shared_from_this();
    auto applying = onEngineLane([engine = m_engine.get(), bookmarks] {
        for (const Bookmark& bookmark : bookmarks) {
            engine->setLimit(int(bookmark.maxConcurrentTransfers), bookmark.id);
            engine->setVerification(bookmark.verification, bookmark.id);
        }
    });
    co_await std::move(applying);
}

void AppState::quit()
{
    // Stopped first, so that no new check asks for connections while they are being shut down.
    // m_connections is null when start() never got that far.
    m_profileTimer.stop();
    if (m_connections)
        m_connections->stopAll(quitLimit);
}

QList<Bookmark> AppState::favorites() const
{
    QList<Bookmark> favorites;
    for (const Bookmark& bookmark : m_bookmarks)
        if (bookmark.isFavorite)
            favorites.append(bookmark);
    return favorites;
}

void AppState::setSettings(const AppSettings& settings)
{
    if (settings == m_settings)
        return;
    if (!m_started) {
        const Json before = m_settings;
        const Json after = settings;
        // Only fields that differ from the current value are recorded, including a return to an
        // earlier one: going from 2 to 3 and back to 2 records 2, which then beats a stored 5.
        for (const auto& [field, value] : after.items())
            if (before.value(field, Json()) != value)
                m_settingsChangedBeforeStart[field] = value;
    }
    // Effective at once, before anything is saved. A running applySettings() loop compares against
    // m_settings and picks the new value up itself.
    m_settings = settings;
    Q_EMIT settingsChanged();
    // Before start-up they are written with the loaded ones.
    if (m_started && !m_applyingSettings)
        detach(applySettings(), {});
}

QCoro::Task<void> AppState::untilStarted()
{
    auto self = shared_from_this();
    // Checked first because started() is emitted only when start() ends; awaiting the signal after
    // that would never resume.
    if (m_started)
        co_return;
    auto starting = qCoro(this, &AppState::started);
    co_await std::move(starting);
}

QCoro::Task<void> AppState::applySettings()
{
    auto self = shared_from_this();
    m_applyingSettings = true;
    std::optional<AppSettings> applied;
    // An empty optional differs from any settings, so the first pass always runs. If the settings
    // change to B and then C while A is being written, the next pass writes C and B is skipped.
    while (applied != m_settings) {
        applied = m_settings;
        auto saving = background({}, [db = m_db, settings = *applied](std::stop_token) {
            try {
                db->saveSettings(settings);
            } catch (...) {
                // Kept for this run all the same.
            }
        });
        co_await std::move(saving);
        auto applying = onEngineLane([engine = m_engine.get(), limit = int(applied->defaultConcurrentTransfers)] {
            engine->setDefaultLimit(limit);
        });
        co_await std::move(applying);
    }
    // Nothing suspends between the last comparison and this line, so on the main thread no change
    // can slip in unnoticed.
    m_applyingSettings = false;
}

std::optional<Bookmark> AppState::bookmark(const QUuid& id) const
{
    for (const Bookmark& bookmark : m_bookmarks)
        if (bookmark.id == id)
            return bookmark;
    if (const auto adhoc = m_adhocBookmarks.constFind(id); adhoc != m_adhocBookmarks.constEnd())
        return *adhoc;
    return std::nullopt;
}

void AppState::addAdhocBookmark(const Bookmark& bookmark)
{
    m_adhocBookmarks.insert(bookmark.id, bookmark);
}

// Each table is read under its own guard, so one failing read leaves the other lists filled. Runs
// on a worker and therefore touches only the database it is given.
StoredLists StoredLists::read(PemoDatabase& db)
{
    StoredLists lists;
    lists.bookmarks = readOrEmpty([&] { return db.bookmarks(); });
    for (const RecentBookmark& recent : readOrEmpty([&] { return db.recentBookmarks(8); }))
        lists.recents.append(recent.bookmark);
    lists.knownHosts = readOrEmpty([&] { return db.allKnownHosts(); });
    lists.syncProfiles = readOrEmpty([&] { return db.syncProfiles(); });
    return lists;
}

QCoro::Task<void> AppState::reload()
{
    auto self = shared_from_this();
    // Numbers follow the order of starting. If reloads 1 and 2 overlap and 2 finishes first,
    // m_reloadShown becomes 2 and the result of 1 is dropped, since 1 < 2.
    const quint64 number = ++m_reloadsStarted;
    auto reading = background({}, [db = m_db, read = m_services.readLists](std::stop_token) { return read(*db); });
    StoredLists lists = co_await std::move(reading);
    // Reads end in any order: one that began before the lists shown were read is older than
    // them. Whoever awaits it finds the newer lists in place.
    if (number < m_reloadShown)
        co_return;
    m_reloadShown = number;
    // All four lists are replaced before the first signal, so a slot that reads more than one of
    // them sees a single state.
    m_bookmarks = std::move(lists.bookmarks);
    m_recents = std::move(lists.recents);
    m_knownHosts = std::move(lists.knownHosts);
    m_syncProfiles = std::move(lists.syncProfiles);
    Q_EMIT bookmarksChanged();
    Q_EMIT recentsChanged();
    Q_EMIT knownHostsChanged();
    Q_EMIT syncProfilesChanged();
}

// Unlike connection(), this does not wait for start-up: m_db and m_connections must already exist.
QCoro::Task<void> AppState::save(Bookmark bookmark, std::optional<QString> secret)
{
    auto self = shared_from_this();
    // Copied before the write, because the cache is told both the old and the new values. It is
    // empty for a bookmark not known so far.
    const std::optional<Bookmark> before = this->bookmark(bookmark.id);
    auto saving = background({}, [db = m_db, keychain = m_keychain, bookmark, secret](std::stop_token) {
        db->save(bookmark);
        if (secret)
            keychain->setSecret(*secret, bookmark.keychainAccount());
    });
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // A keyring that fails after the row was written leaves the new values stored all the same.
    if (before)
        m_connections->bookmarkChanged(*before, bookmark, secret.has_value());
    // On failure the ad-hoc entry stays and the lists are not read again.
    if (failure)
        std::rethrow_exception(failure);
    m_adhocBookmarks.remove(bookmark.id);
    detach(applyBookmarkLimits({bookmark}), {});
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<bool> AppState::enqueue(TransferConflicts::Resolution resolution, std::shared_ptr<QueueCommit> commit)
{
    auto self = shared_from_this();
    // The job owns the resolution and shares the engine and the commit, so all three stay valid
    // until its turn in the lane.
    auto queueing = onEngineLane([queue = m_services.queueing, engine = m_engine, resolution = std::move(resolution),
                                  commit] { return queue(*engine, resolution, *commit); });
    co_return co_await std::move(queueing);
}

QCoro::Task<void> AppState::callEngine(std::function<void(TransferEngine&)> call)
{
    auto self = shared_from_this();
    // m_engine is null until start() has built it, so the wait has to come before m_engine.get().
    auto starting = untilStarted();
    co_await std::move(starting);
    auto calling = onEngineLane([engine = m_engine.get(), call = std::move(call)] { call(*engine); });
    co_await std::move(calling);
}

QCoro::Task<void> AppState::exportLog()
{
    auto self = shared_from_this();
    auto choosing = m_prompts->saveFile(PromptTexts::logExportName());
    const std::optional<QString> path = co_await std::move(choosing);
    if (!path)
        co_return;
    std::optional<QString> failure;
    // The text is taken here, after the file was chosen and before the worker runs; lines logged
    // later are not in it.
    auto writing = background({}, [text = m_log->exportText(), file = *path](std::stop_token) -> std::optional<QString> {
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // export leaves an existing file as it was.
        QSaveFile out(file);
        // Cleared so that an old error code is not taken for the cause. If it is still 0 after a
        // failure, Qt's own error text is used.
        errno = 0;
        if (out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) >= 0 && out.commit())
            return std::nullopt;
        const int code = errno;
        const PemoError error = code ? localFileError(code, file) : PemoError::localFile(file, out.errorString());
        return error.fullMessage();
    });
    failure = co_await std::move(writing);
    if (failure) {
        auto showing = m_prompts->ask(PromptTexts::failure(*failure), {});
        co_await std::move(showing);
    }
}

void AppState::startExportLog()
{
    detach(exportLog(), {});
}

// Takes the id by value, since a reference could dangle while the coroutine waits.
QCoro::Task<Backend> AppState::connection(QUuid id)
{
    auto self = shared_from_this();
    auto starting = untilStarted();
    co_await std::move(starting);
    auto opening = m_connections->connection(id);
    co_return co_await std::move(opening);
}

// The name hides QObject::disconnect() within this class, so a call with an id lands here.
void AppState::disconnect(const QUuid& id)
{
    // Before start-up nothing is connected.
    if (m_connections)
        m_connections->disconnect(id);
}

bool AppState::hasActiveTransfers(const QUuid& bookmarkID) const
{
    return m_transferFigures.hasActiveJobs(bookmarkID);
}

// The mark left in m_closeWhenIdle is acted on by receive(), which checks it with every new queue
// view.
void AppState::letGo(const QUuid& id)
{
    if (hasActiveTransfers(id))
        m_closeWhenIdle.insert(id);
    else
        disconnect(id);
}

// Only withdraws the mark; it opens no connection.
void AppState::use(const QUuid& id)
{
    m_closeWhenIdle.remove(id);
}

// The next check then compares with 0: 5 changes dismissed and 5 found again are published and
// logged anew.
void AppState::dismissPendingSync(const QUuid& profileID)
{
    if (m_pendingSync.remove(profileID))
        Q_EMIT pendingSyncChanged();
}

QCoro::Task<void> AppState::checkSyncProfiles(bool force)
{
    auto self = shared_from_this();
    // A copy, because a reload or another check can replace m_syncProfiles while this loop is
    // suspended.
    const QList<SyncProfile> profiles = m_syncProfiles;
    for (const SyncProfile& profile : profiles) {
        // A preview of this watch that is still under way (an earlier check) gives its count.
        if (!m_connections->isCached(profile.bookmarkID) || m_previewingProfiles.contains(profile.id)
            || !WatchedSyncs::isDue(profile, force, QDateTime::currentDateTimeUtc()))
            continue;
        const SyncOptions options = WatchedSyncs::options(profile, bookmark(profile.bookmarkID));
        // The timer can fire again while a preview is still running; the mark makes that later
        // check skip this watch.
        m_previewingProfiles.insert(profile.id);
        // Stays empty when the preview fails, which is not the same as 0 differences.
        std::optional<qint64> count;
        try {
            // Only a connected bookmark is checked; a connection of it that died is replaced.
            ServerReader server([cache = m_connections, id = profile.bookmarkID] { return cache->connection(id); });
            auto previewing = server.read({}, [profile, options](RemoteFileSystem& fs, std::stop_token stop) {
                return SyncRunner::preview(fs, profile.localPath, profile.remotePath, options, stop);
            });
            const QList<SyncAction> actions = co_await std::move(previewing);
            count = actions.size();
        } catch (...) {
            // Left for the next check.
        }
        // Reached after success and failure alike; a mark left behind would shut the watch out of
        // later checks.
        m_previewingProfiles.remove(profile.id);
        if (!count)
            continue;

        // The person may have changed or deleted the watch during the preview: only the time
        // of the check is written, and a deleted watch stays deleted, without a count.
        auto saving = background({}, [db = m_db, id = profile.id](std::stop_token) {
            try {
                return db->setLastChecked(id, QDateTime::currentDateTimeUtc());
            } catch (...) {
                // The watch is then due again at the next check.
                return true;
            }
        });
        const bool stillWatched = co_await std::move(saving);
        if (!stillWatched) {
            if (m_pendingSync.remove(profile.id))
                Q_EMIT pendingSyncChanged();
            continue;
        }
        // From 0 to 3 the count is stored, signalled and logged; 3 again does nothing; from 3 to 0
        // the entry goes and the signal is sent, without a log line.
        const qint64 previous = m_pendingSync.value(profile.id, 0);
        if (*count > 0)
            m_pendingSync.insert(profile.id, *count);
        else
            m_pendingSync.remove(profile.id);
        if (*count != previous)
            Q_EMIT pendingSyncChanged();
        if (*count > 0 && *count != previous)
            m_log->log(WatchedSyncs::changesMessage(profile, *count), LogEntry::Level::warning);
    }

    // Brings the new check times into the published list. A failed read gives nullopt, not an
    // empty list, so the watches already shown stay.
    auto reading = background({}, [db = m_db](std::stop_token) -> std::optional<QList<SyncProfile>> {
        try {
            return db->syncProfiles();
        } catch (...) {
            return std::nullopt;
        }
    });
    std::optional<QList<SyncProfile>> reread = co_await std::move(reading);
    if (reread)
        m_syncProfiles = std::move(*reread);
    Q_EMIT syncProfilesChanged();
}

// Usable only once start() has created m_edits; the same holds for edits().
void AppState::watchEdit(const QString& localPath, const QString& remotePath, const QUuid& bookmarkID,
                         std::optional<RemoteEditGuard::Snapshot> baseline, std::optional<QDateTime> modified)
{
    m_edits->watch(localPath, remotePath, bookmarkID, std::move(baseline), std::move(modified));
}

const QList<RemoteEdit>& AppState::edits() const
{
    return m_edits->edits();
}

void AppState::reportFailure(std::exception_ptr error)
{
    // m_log exists from construction on, so this also works before start() has ended.
    if (!isCancellation(error))
        m_log->log(actionMessage(error), LogEntry::Level::error);
}

} // namespace pemo
