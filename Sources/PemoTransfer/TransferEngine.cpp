/*
 * Runs a queue of uploads and downloads on background threads, with a limit per bookmark on how
 * many transfer at once. Operations go through act, which changes the queue under the lock and
 * collects what must happen outside it in Effects; perform then launches threads, requests stops,
 * deletes part files, logs and notifies. pump turns pending jobs into launches, runJob calls the
 * body on a thread, and recordEnd takes the result back, frees what the job held and pumps again.
 * Job bodies report through JobContext. Job states, slot counts, candidates and busy destinations
 * are shared under m_mutex, while changed records and list views are queued once per operation.
 */
#include "TransferEngine.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <queue>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"
#include "UploadJob.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Least time between two unforced saves of one job; a forced persist ignores it. The next constant
// does the same for published lists.
constexpr qint64 persistIntervalMs = 1000;
constexpr qint64 publishIntervalMs = 150;
// Least time between two speed samples. It also keeps the divisor in progress at 0.3 s or more, so
// the rate never divides by zero.
constexpr qint64 sampleIntervalMs = 300;

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

// Sorts the job to start first to the front: higher priority, then earlier creation, then earlier
// arrival. Priority 2 created at 500 comes before priority 1 created at 100. Arrival numbers are
// handed out once each, so two jobs never compare equal and an ordered set keeps both.
bool TransferEngine::CandidateKey::operator<(const CandidateKey& other) const
{
    if (priority != other.priority)
        return priority > other.priority;
    if (createdAt != other.createdAt)
        return createdAt < other.createdAt;
    return arrival < other.arrival;
}

// Members are initialised in the order of their declaration in the class, so m_clock has to be
// declared before m_directories and m_store before m_writer. The limit is raised to at least 1,
// because pump starts nothing for a bookmark whose limit is 0.
TransferEngine::TransferEngine(std::shared_ptr<TransferStore> store, int defaultLimit,
                               std::shared_ptr<ActivityLog> log, Provider provider, JobBody body, Clock clock)
    : m_store(std::move(store)), m_log(std::move(log)), m_provider(std::move(provider)), m_body(std::move(body)),
      m_clock(std::move(clock)), m_defaultLimit(std::max(1, defaultLimit)), m_directories(m_clock),
      m_writer(m_store ? std::make_unique<TransferStoreWriter>(m_store) : nullptr)
{
}

TransferEngine::~TransferEngine()
{
    // The stop sources are moved out under the lock and triggered after it, because request_stop
    // runs registered callbacks on this thread. Once m_closing is set, reports from bodies still
    // ending leave the queue as it is. m_closed stops the work that belongs to no single job:
    // folder prefetches and the removal of server parts.
    std::unordered_map<quint64, std::stop_source> tasks;
    {
        const Lock lock(m_mutex);
        m_closing = true;
        tasks.swap(m_tasks);
    }
    m_updates.close();
    for (auto& [task, stop] : tasks)
        stop.request_stop();
    m_closed.request_stop();
}

// ---------------------------------------------------------------------------------------------
// Public operations

template <typename Change> void TransferEngine::act(Change&& change)
{
    // Effects are performed even when the change throws. Launches already collected have taken a
    // slot and a destination, which come back only when their thread reports its end, and perform
    // also lowers the m_performing count that endOperation raised. It must run after the guard's
    // block, since it takes the mutex itself and may call act again.
    Effects effects;
    try {
        const Guard guard(*this, &effects);
        change(effects);
    } catch (...) {
        perform(effects);
        throw;
    }
    perform(effects);
}

void TransferEngine::restore()
{
    if (!m_store)
        return;
    // Writes still queued go to the store first, so that the read below sees them. A store that
    // can't be read restores nothing and leaves the queue unchanged.
    m_writer->flush();
    QList<TransferRecord> stored;
    try {
        stored = m_store->allTransfers();
    } catch (...) {
        return;
    }
    // Read before entering the engine: the part files' sizes are what a download resumes from.
    for (auto& record : stored) {
        if (isActive(record.state) && record.direction == TransferDirection::download) {
            const QFileInfo part(record.localPath + partSuffix);
            if (part.exists())
                record.transferredBytes = part.size();
        }
    }
    act([&](Effects& effects) {
        for (auto record : stored) {
            if (m_index.contains(record.id))
                continue;
            // No task survives a restart, so jobs stored as active come back paused and wait for
            // resume. That new state is saved at once.
            const bool changed = isActive(record.state);
            if (changed)
                record.state = TransferState::paused;
            addJob(std::move(record));
            Job& job = m_jobs.back();
            // Tells cleanUpPartFile that an earlier run may have left a server part, even where
            // the record has no source size.
            job.restored = true;
            if (changed)
                persist(job, true);
            // A cancel whose settling had not ended when the program did.
            if (job.record.state == TransferState::cancelled && job.record.direction == TransferDirection::upload
                && !job.record.finishedAt)
                cleanUpPartFile(job, effects);
        }
        publish(true);
    });
}

// Raising the limit starts more jobs at once. Lowering it stops none: with four running and a new
// limit of 2, pump starts nothing until the count falls below 2.
void TransferEngine::setLimit(int limit, const QUuid& bookmarkID)
{
    act([&](Effects& effects) {
        m_limits.insert(bookmarkID, std::max(1, limit));
        pump(effects);
    });
}

void TransferEngine::setVerification(TransferVerification mode, const QUuid& bookmarkID)
{
    // Read when a job starts and copied into its launch, so a change applies to later starts and
    // not to jobs already running.
    const Guard guard(*this);
    m_verification.insert(bookmarkID, mode);
}

void TransferEngine::protectExisting(const QSet<QUuid>& ids)
{
    // Ids not queued yet are remembered too, and enqueue marks their records when they arrive.
    // start copies the mark into the launch, so it has to be set before the job starts to reach
    // its body.
    const Guard guard(*this);
    m_protected.unite(ids);
    // The mark goes with the record, so that a queue restored after a restart keeps it.
    for (const auto& id : ids) {
        Job* job = find(id);
        if (job && !job->record.neverReplace) {
            job->record.neverReplace = true;
            markChanged(m_index.value(id));
            persist(*job, true);
        }
    }
}

void TransferEngine::setDefaultLimit(int limit)
{
    act([&](Effects& effects) {
        m_defaultLimit = std::max(1, limit);
        pump(effects);
    });
}

void TransferEngine::enqueue(const QList<TransferRecord>& records)
{
    act([&](Effects& effects) {
        const qsizetype first = qsizetype(m_jobs.size());
        const size_t wanted = m_jobs.size() + size_t(records.size());
        // Growing at least twofold keeps many small additions from moving the whole list each
        // time. With 100 jobs in a capacity of 100, adding one reserves max(101, 200) = 200.
        if (m_jobs.capacity() < wanted)
            m_jobs.reserve(std::max(wanted, 2 * m_jobs.capacity()));
        m_index.reserve(qsizetype(wanted));
        const QDateTime now = m_clock();
        for (auto record : records) {
            // Skips ids already queued as well as repeats within the same list, because addJob
            // enters each id in the index before the next record is looked at.
            if (m_index.contains(record.id))
                continue;
            record.state = TransferState::pending;
            if (m_protected.contains(record.id))
                record.neverReplace = true;
            // The jobs are not marked one by one; the whole new range is marked after the loop.
            // pump also waits until then, so the best of the batch starts first rather than the
            // first in the list.
            addJob(std::move(record), false);
            persist(m_jobs.back(), true, now);
        }
        markChanged(first, qsizetype(m_jobs.size()));
        pump(effects);
        publish(true);
    });
}

QList<QUuid> TransferEngine::jobIDs() const
{
    // Takes no lock itself; resumeAll calls it inside act, where the lock is held.
    QList<QUuid> ids;
    ids.reserve(qsizetype(m_jobs.size()));
    for (const auto& job : m_jobs)
        ids.append(job.record.id);
    return ids;
}

void TransferEngine::pause(const QUuid& id)
{
    act([&](Effects& effects) { pauseLocked(id, effects); });
}

void TransferEngine::resume(const QUuid& id)
{
    act([&](Effects& effects) { resumeLocked(id, effects); });
}

void TransferEngine::cancel(const QUuid& id)
{
    act([&](Effects& effects) { cancelLocked(id, effects); });
}

void TransferEngine::pauseAll()
{
    act([&](Effects& effects) {
        // One pass, then one pump: a slot freed on the way must not start a job that the pass
        // pauses next. Every pending job leaves the candidates, so they go all at once.
        const QDateTime now = m_clock();
        for (auto& job : m_jobs) {
            if (!isActive(job.record.state))
                continue;
            job.record.state = TransferState::paused;
            // Sets the state directly instead of through changeState, so the count, the
            // candidates, the waiting lists and the view are brought in line by hand after the
            // loop. A job with a live task keeps its slot until that task reports its end.
            job.candidate.reset();
            job.waitsForDestination = false;
            persist(job, true, now);
            stopTask(job, effects);
        }
        m_activeCount = 0;
        m_candidates.clear();
        m_destinationWaiters.clear();
        m_view.markAllChanged();
        publish(true);
        pump(effects);
    });
}

void TransferEngine::resumeAll()
{
    act([&](Effects& effects) {
        // Failed jobs are tried again too, since resumeLocked accepts both paused and failed ones.
        // Jobs in other states stay as they are.
        for (const QUuid& id : jobIDs())
            resumeLocked(id, effects);
    });
}

void TransferEngine::setPriority(TransferPriority priority, const QUuid& id)
{
    act([&](Effects& effects) {
        if (Job* job = find(id)) {
            // The ordered set sorts by a copy of the priority in the key, so a queued job must
            // leave and rejoin with a new key. It keeps its arrival number and so its place among
            // equals. A job waiting for a destination gets its new key when releaseDestination
            // makes it a candidate again.
            const bool queued = job->candidate.has_value();
            leaveCandidates(*job);
            job->record.priority = priority;
            if (queued)
                updateCandidacy(*job);
            markChanged(m_index.value(id));
            persist(*job, true);
        }
        pump(effects);
        publish(true);
    });
}

void TransferEngine::remove(const QUuid& id)
{
    act([&](Effects& effects) {
        cancelLocked(id, effects);
        // A job whose task is still ending stays in the list as cancelled, because recordEnd needs
        // it to give back its slot and destination. An id the queue doesn't hold still goes to
        // drop, which deletes it from the store.
        if (const Job* job = find(id); !job || job->task == 0) {
            drop({id});
            publish(true);
        }
    });
}

void TransferEngine::clearFinished()
{
    act([&](Effects&) {
        QSet<QUuid> finished;
        // A finished job can still have a live task, for example just after a cancel. Dropping it
        // then would leave m_taskCount and the slot counts raised for good, as finished lowers
        // them only for a job it finds.
        for (const auto& job : m_jobs)
            if (isFinished(job.record.state) && job.task == 0)
                finished.insert(job.record.id);
        drop(finished);
        publish(true);
    });
}

TransferQueueView TransferEngine::snapshot()
{
    const Guard guard(*this);
    return buildView();
}

void TransferEngine::waitUntilIdle()
{
    waitUntilIdle(std::stop_token());
}

bool TransferEngine::waitUntilIdle(std::stop_token stop)
{
    {
        Lock lock(m_mutex);
        if (!isSettled()) {
            // Waits for the generation to change rather than for isSettled, so a short idle moment
            // counts even when new work starts before this thread wakes. Returns false if the stop
            // comes first. Once idle, it also waits for the queued writes.
            const quint64 generation = m_idleGeneration;
            if (!m_idleChanged.wait(lock, stop, [&] { return m_idleGeneration != generation; }))
                return false;
        }
    }
    return !m_writer || m_writer->flush(stop);
}

bool TransferEngine::waitUntilStored(std::stop_token stop)
{
    return !m_writer || m_writer->flush(stop);
}

// ---------------------------------------------------------------------------------------------
// Reports of job bodies

void TransferEngine::setSource(const QUuid& id, qint64 size, const std::optional<QDateTime>& modified,
                               qint64 transferred)
{
    const Guard guard(*this);
    Job* job = m_closing ? nullptr : find(id);
    if (!job)
        return;
    // Size and date are kept even if the job was paused or cancelled meanwhile, because
    // cleanUpPartFile takes a known source size as the sign that a server part may exist. That is
    // also why the save is forced.
    job->record.sourceSize = size;
    job->record.sourceModified = modified;
    if (job->record.state == TransferState::running)
        job->record.transferredBytes = transferred;
    // The speed is measured from the resume position. Bytes moved in an earlier run would
    // otherwise count as one huge first sample.
    job->meter = SpeedMeter{transferred, m_clock(), 0};
    markChanged(m_index.value(id));
    persist(*job, true);
}

void TransferEngine::progress(const QUuid& id, qint64 bytes)
{
    act([&](Effects&) {
        Job* job = m_closing ? nullptr : find(id);
        if (!job || job->record.state != TransferState::running)
            return;
        // The position is taken over from each report, while saves and lists are throttled below.
        // A skipped save loses nothing lasting, since recordEnd forces one at the end.
        job->record.transferredBytes = bytes;
        if (job->meter) {
            SpeedMeter& meter = *job->meter;
            const QDateTime now = m_clock();
            if (meter.lastTime.msecsTo(now) >= sampleIntervalMs) {
                // A backend that restarts from 0 reports positions below the last sample.
                const double instant =
                    double(std::max<qint64>(0, bytes - meter.lastBytes)) / secondsBetween(meter.lastTime, now);
                // Smooths the speed; the first sample counts in full. At a rate of 1000 B/s, 600
                // bytes in 0.3 s give an instant 2000 B/s and a new rate of 0.3 * 2000 + 0.7 *
                // 1000 = 1300 B/s.
                meter.rate = meter.rate == 0 ? instant : 0.3 * instant + 0.7 * meter.rate;
                meter.lastBytes = bytes;
                meter.lastTime = now;
            }
        }
        markChanged(m_index.value(id));
        persist(*job, false);
        publish(false);
    });
}

void TransferEngine::setTotalBytes(const QUuid& id, qint64 size)
{
    const Guard guard(*this);
    if (Job* job = m_closing ? nullptr : find(id)) {
        // Neither saved nor published here; the new total goes out with the job's next save and
        // the next list.
        job->record.totalBytes = size;
        markChanged(m_index.value(id));
    }
}

// Called when the body has moved its bytes and has only finishing steps left. The job then moves
// from the running count to the finishing count, so the next one can start. With a limit of 3, up
// to three jobs may transfer while three others finish.
void TransferEngine::transferred(const QUuid& id)
{
    act([&](Effects& effects) {
        Job* job = m_closing ? nullptr : find(id);
        if (!job || job->task == 0 || job->finishing || job->waitingForDisk
            || job->record.state != TransferState::running)
            return;
        const QUuid& bookmark = job->record.bookmarkID;
        // Finishing steps slower than the transfers must not pile up: at most limit of them
        // at once, the others keep their slot until a place frees.
        if (m_finishing.value(bookmark) >= limitFor(bookmark)) {
            // The task number is kept beside the id so that an entry left by an earlier run of the
            // job can't move a later run out of its slot.
            m_waitingToFinish[bookmark].emplace_back(id, job->task);
            return;
        }
        leaveSlot(*job);
        pump(effects);
    });
}

// From here on the job counts neither as running nor as finishing, so others can take its place.
// It still has its task and holds its destination until recordEnd, which reads the flag so as not
// to give the place back a second time.
void TransferEngine::waitingForDisk(const QUuid& id)
{
    act([&](Effects& effects) {
        Job* job = m_closing ? nullptr : find(id);
        if (!job || job->task == 0 || job->waitingForDisk || job->record.state != TransferState::running)
            return;
        const QUuid& bookmark = job->record.bookmarkID;
        leavePlace(*job);
        job->waitingForDisk = true;
        // A job that was finishing frees a finishing place for the next in line. One that was
        // still running may itself be in that line and has to leave it.
        if (!job->finishing)
            stopWaitingToFinish(bookmark, job->task);
        else
            finishNextWaiting(bookmark);
        pump(effects);
    });
}

void TransferEngine::leavePlace(const Job& job)
{
    // Only for a job still counted in one of the two maps, that is, one not waiting for the disk.
    // Entries that reach 0 are removed, and a missing entry reads as 0.
    QHash<QUuid, int>& counted = job.finishing ? m_finishing : m_running;
    if (--counted[job.record.bookmarkID] == 0)
        counted.remove(job.record.bookmarkID);
}

void TransferEngine::leaveSlot(Job& job)
{
    const QUuid& bookmark = job.record.bookmarkID;
    job.finishing = true;
    ++m_finishing[bookmark];
    if (--m_running[bookmark] == 0)
        m_running.remove(bookmark);
}

void TransferEngine::finishNextWaiting(const QUuid& bookmark)
{
    const auto waiting = m_waitingToFinish.find(bookmark);
    if (waiting == m_waitingToFinish.end())
        return;
    // First come, first served, as far as places are free. With a limit of 2 and one of two
    // finishing jobs gone, the front entry moves up. Entries whose job was paused, dropped or run
    // again are thrown away. The moves free running slots, so callers pump afterwards.
    while (!waiting->empty() && m_finishing.value(bookmark) < limitFor(bookmark)) {
        const auto [id, task] = waiting->front();
        waiting->pop_front();
        Job* job = find(id);
        if (job && job->task == task && !job->finishing && job->record.state == TransferState::running)
            leaveSlot(*job);
    }
    if (waiting->empty())
        m_waitingToFinish.erase(waiting);
}

void TransferEngine::stopWaitingToFinish(const QUuid& bookmark, quint64 task)
{
    const auto waiting = m_waitingToFinish.find(bookmark);
    if (waiting == m_waitingToFinish.end())
        return;
    std::erase_if(*waiting, [&](const auto& entry) { return entry.second == task; });
    if (waiting->empty())
        m_waitingToFinish.erase(waiting);
}

bool TransferEngine::needsRemovalBeforeRename(const QUuid& bookmarkID)
{
    const Guard guard(*this);
    return m_removalBeforeRename.contains(bookmarkID);
}

void TransferEngine::learnRemovalBeforeRename(const QUuid& bookmarkID)
{
    const Guard guard(*this);
    // Held in memory only. What one job finds out about a bookmark's server spares the later jobs
    // of that bookmark from finding it out again.
    m_removalBeforeRename.insert(bookmarkID);
}

// ---------------------------------------------------------------------------------------------
// Job threads

class TransferEngine::JobContext final : public TransferJobContext {
public:
    JobContext(TransferEngine& engine, const QUuid& id, const QUuid& bookmarkID)
        : m_engine(engine), m_id(id), m_bookmarkID(bookmarkID)
    {
    }

    void setTotalBytes(qint64 size) override { m_engine.setTotalBytes(m_id, size); }
    void setSource(qint64 size, const std::optional<QDateTime>& modified, qint64 transferred) override
    {
        m_engine.setSource(m_id, size, modified, transferred);
    }
    void progress(qint64 bytes) override { m_engine.progress(m_id, bytes); }
    void transferred() override { m_engine.transferred(m_id); }
    void waitingForDisk() override { m_engine.waitingForDisk(m_id); }
    // Handed out without the engine's lock, so several job threads use the one cache at the same
    // time.
    DirectoryListingCache& directories() override { return m_engine.m_directories; }
    bool needsRemovalBeforeRename() override { return m_engine.needsRemovalBeforeRename(m_bookmarkID); }
    void learnRemovalBeforeRename() override { m_engine.learnRemovalBeforeRename(m_bookmarkID); }

private:
    TransferEngine& m_engine;
    const QUuid m_id;
    const QUuid m_bookmarkID;
};

std::unique_ptr<TransferJobContext> TransferEngine::contextFor(const TransferRecord& record)
{
    return std::make_unique<JobContext>(*this, record.id, record.bookmarkID);
}

void TransferEngine::runJob(quint64 task, TransferJob job, const Lookahead& next)
{
    // Whatever is thrown here, a missing connection included, ends up in error, so finished runs
    // on every path. Without that call the job's slot and destination would stay taken.
    std::exception_ptr error;
    std::optional<QString> note;
    try {
        job.fs = m_provider(job.record.bookmarkID, job.stop);
        if (!job.fs)
            throw PemoError::notConnected();
        // Getting a connection can take a while; a stop requested meanwhile ends the job before
        // its body begins.
        throwIfCancelled(job.stop);
        // The backend the next jobs of the bookmark will most likely get too.
        if (!next.downloads.isEmpty())
            job.fs->expectDownloads(next.downloads);
        // The load listens to m_closed and not to this job's stop, because it serves the jobs that
        // follow and should outlive a pause of this one.
        for (const QString& folder : next.uploadFolders)
            if (auto load = m_directories.prefetch(job.record.bookmarkID, folder, job.fs, m_closed.get_token()))
                runAside(std::move(load));
        JobContext context(*this, job.record.id, job.record.bookmarkID);
        note = m_body(job, context);
    } catch (...) {
        error = std::current_exception();
    }
    finished(job.record.id, task, error, error ? std::nullopt : note);
}

void TransferEngine::finished(const QUuid& id, quint64 task, std::exception_ptr error,
                              const std::optional<QString>& check)
{
    act([&](Effects& effects) {
        if (m_closing)
            return;
        m_tasks.erase(task);
        // Only the run the job currently has may record its end. The other branch covers a job no
        // longer in the queue.
        if (Job* job = find(id); job && job->task == task) {
            recordEnd(*job, error, check, effects);
        } else {
            pump(effects);
            if (isIdle())
                m_directories.forgetDirectories(std::nullopt);
        }
    });
}

void TransferEngine::recordEnd(Job& job, std::exception_ptr error, const std::optional<QString>& check,
                               Effects& effects)
{
    // The task is cleared first because updateCandidacy rejects a job that has one. A job paused
    // and resumed while its old task was ending is pending by now and becomes a candidate only
    // through the call below.
    const quint64 task = std::exchange(job.task, 0);
    job.meter.reset();
    --m_taskCount;
    if (!job.waitingForDisk) {
        leavePlace(job);
        if (job.finishing)
            finishNextWaiting(job.record.bookmarkID);
        else
            stopWaitingToFinish(job.record.bookmarkID, task);
    }
    job.finishing = false;
    job.waitingForDisk = false;
    // Must come before the switch: cleanUpPartFile leaves a local part alone while its destination
    // is busy, so a cancelled download would otherwise keep its own file. Jobs waiting for the
    // destination become candidates here, but start only at the pump below.
    releaseDestination(destinationKey(job.record));
    updateCandidacy(job);

    TransferRecord& record = job.record;
    // A state set while the task was running wins over the task's outcome. A job paused just
    // before its body ended stays paused, whether or not the body succeeded.
    switch (record.state) {
    case TransferState::pending:
    case TransferState::paused:
    case TransferState::completed:
        break;
    case TransferState::cancelled:
        // Put off until now because the body could still write to the part while its task was
        // alive.
        cleanUpPartFile(job, effects);
        break;
    case TransferState::running:
    case TransferState::failed:
        if (!error) {
            changeState(job, TransferState::completed);
            record.transferredBytes = record.totalBytes;
            record.finishedAt = m_clock();
            const bool download = record.direction == TransferDirection::download;
            QString details = Format::bytes(record.totalBytes);
            if (check)
                details += u", "_s + *check;
            effects.logs.emplace_back((download ? L(u"Heruntergeladen"_s, u"Downloaded"_s)
                                                : L(u"Hochgeladen"_s, u"Uploaded"_s))
                                          + u": "_s + (download ? record.localPath : record.remotePath) + u" ("_s
                                          + details + u')',
                                      LogEntry::Level::success);
        } else if (isCancellation(error)) {
            // The body was stopped though nobody changed the job's state. It becomes paused, so
            // that it can be resumed and isn't shown as an error.
            changeState(job, TransferState::paused);
        } else {
            changeState(job, TransferState::failed);
            record.errorMessage = userMessage(error);
            // The partial copy is of no further use, so the count returns to 0 and lookahead may
            // announce the download again as a fresh one.
            if (discardsCopy(error))
                record.transferredBytes = 0;
            effects.logs.emplace_back(L(u"Transfer fehlgeschlagen: "_s, u"Transfer failed: "_s) + fileName(record)
                                          + u" \u2013 "_s + *record.errorMessage,
                                      LogEntry::Level::error);
        }
        break;
    }
    markChanged(m_index.value(record.id));
    persist(job, true);
    // After a failure or stop, the listings cached for this bookmark may no longer match its
    // folders.
    if (error)
        m_directories.forgetDirectories(record.bookmarkID);
    pump(effects);
    if (isIdle())
        m_directories.forgetDirectories(std::nullopt);
    publish(true);
}

// Must be called without the lock, once for each act. The nested act for removed files ends there,
// because releasing destinations adds no part files.
void TransferEngine::perform(Effects& effects)
{
    // A job whose stop the destructor has requested already starts stopped and ends at once.
    for (auto& launch : effects.launches)
        m_threads.run([this, task = launch.task, job = std::move(launch.job),
                       next = std::move(launch.next)]() mutable { runJob(task, std::move(job), next); });
    // These are copies that share their state with the engine's stop sources, so they still work
    // if the task has ended and left m_tasks.
    for (auto& stop : effects.stops)
        stop.request_stop();
    std::vector<QString> removed;
    for (const auto& record : effects.partFiles) {
        if (record.direction == TransferDirection::download) {
            QFile::remove(record.localPath + partSuffix);
            removed.push_back(destinationKey(record));
        } else {
            removeRemotePartFile(record);
        }
    }
    if (!removed.empty())
        act([&](Effects& more) { releaseRemovals(removed, more); });
    if (m_log)
        for (const auto& [message, level] : effects.logs)
            m_log->log(message, level);
    if (effects.notice)
        m_updates.notify();
    {
        const Lock lock(m_mutex);
        // The operation's effects are visible now: an idle engine may say so.
        --m_performing;
        if (isSettled()) {
            ++m_idleGeneration;
            m_idleChanged.notify_all();
        }
    }
}

void TransferEngine::releaseRemovals(const std::vector<QString>& keys, Effects& effects)
{
    if (m_closing)
        return;
    for (const auto& key : keys)
        releaseDestination(key);
    pump(effects);
}

void TransferEngine::removeRemotePartFile(const TransferRecord& record)
{
    {
        const Lock lock(m_mutex);
        // Counted before the thread starts, so the engine doesn't look settled between the cancel
        // and the removal.
        ++m_cleanupCount;
    }
    m_threads.run([this, record, stop = m_closed.get_token()] {
        bool done = false;
        try {
            if (const auto fs = m_provider(record.bookmarkID, stop)) {
                // A swap a crash interrupted is settled first: the destination is never
                // left missing.
                finishInterruptedReplace(record, *fs, stop);
                try {
                    fs->removeFile(remotePartPath(record), stop);
                } catch (const PemoError& error) {
                    // A part that is already gone counts as removed. After any other failure, or
                    // without a connection, done stays false and finishedAt stays empty, so
                    // restore takes the removal up again at the next start.
                    if (error.kind() != PemoError::Kind::notFound)
                        throw;
                }
                done = true;
            }
        } catch (...) {
        }
        act([&](Effects&) {
            --m_cleanupCount;
            if (done)
                settled(record.id);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// State, under the lock

TransferEngine::Job* TransferEngine::find(const QUuid& id)
{
    // The pointer is valid only until addJob or drop changes m_jobs, as both can move its
    // elements.
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_jobs[size_t(*it)];
}

int TransferEngine::limitFor(const QUuid& bookmarkID) const
{
    return m_limits.value(bookmarkID, m_defaultLimit);
}

bool TransferEngine::isIdle() const
{
    // Both counts are needed: a pending job is active without a task, and a paused one can still
    // have a task that is ending.
    return m_taskCount == 0 && m_activeCount == 0;
}

bool TransferEngine::isSettled() const
{
    return isIdle() && m_performing == 0 && m_cleanupCount == 0;
}

QString TransferEngine::destinationKey(const TransferRecord& record)
{
    // Two spellings of one path must give the same key: /tmp/x/../a.txt becomes local:/tmp/a.txt.
    // The bookmark is part of a remote key, because equal paths on two servers are different
    // destinations.
    if (record.direction == TransferDirection::download)
        return u"local:"_s + QDir::cleanPath(record.localPath);
    return u"remote:"_s + record.bookmarkID.toString(QUuid::WithoutBraces) + u':'
           + RemotePath::normalize(record.remotePath);
}

void TransferEngine::addJob(TransferRecord record, bool mark)
{
    const QUuid id = record.id;
    if (isActive(record.state))
        ++m_activeCount;
    // Can move all jobs to new memory, so references to other jobs held across this call become
    // invalid.
    Job& job = m_jobs.emplace_back();
    job.record = std::move(record);
    job.arrival = m_nextArrival++;
    const qsizetype index = qsizetype(m_jobs.size()) - 1;
    m_index.insert(id, index);
    updateCandidacy(job);
    if (mark)
        markChanged(index);
}

void TransferEngine::changeState(Job& job, TransferState state)
{
    // Reads the old state, so it has to come before the assignment. Going from active to inactive
    // adds -1, and moving between two active states adds 0.
    m_activeCount += int(isActive(state)) - int(isActive(job.record.state));
    job.record.state = state;
    updateCandidacy(job);
    markChanged(m_index.value(job.record.id));
}

// A candidate is pending without a live task. It sits in its bookmark's ordered set, or,
// while another job's task holds its destination, in that destination's waiting list.
void TransferEngine::updateCandidacy(Job& job)
{
    if (job.record.state != TransferState::pending || job.task != 0) {
        leaveCandidates(job);
        job.waitsForDestination = false;
        return;
    }
    // Already in one of the two places. A second entry would let the same job be picked twice.
    if (job.candidate || job.waitsForDestination)
        return;
    const CandidateKey key{int(toRaw(job.record.priority)), job.record.createdAt.toMSecsSinceEpoch(), job.arrival,
                           job.record.id};
    // Jobs mostly join in the order they start in: the end is the place to look first.
    auto& candidates = m_candidates[job.record.bookmarkID];
    candidates.insert(candidates.end(), key);
    job.candidate = key;
}

void TransferEngine::leaveCandidates(Job& job)
{
    if (!job.candidate)
        return;
    const auto set = m_candidates.find(job.record.bookmarkID);
    // Erases by the stored key, so it works even after the record's priority has changed. Empty
    // sets are removed because pump takes the first element of each set without checking.
    set->second.erase(*job.candidate);
    if (set->second.empty())
        m_candidates.erase(set);
    job.candidate.reset();
}

void TransferEngine::releaseDestination(const QString& key)
{
    const auto busy = m_busyDestinations.find(key);
    if (busy == m_busyDestinations.end() || --*busy > 0)
        return;
    m_busyDestinations.erase(busy);
    // The whole list goes back to the candidates, and the next pump starts the best one and makes
    // the others wait again. Ids whose job was paused, cancelled or dropped meanwhile are
    // recognised by the missing job or cleared flag.
    const std::vector<QUuid> waiting = m_destinationWaiters.take(key);
    for (const auto& id : waiting) {
        Job* job = find(id);
        if (job && job->waitsForDestination) {
            job->waitsForDestination = false;
            updateCandidacy(*job);
        }
    }
}

// Takes the best candidate of every bookmark below its limit, best first across bookmarks,
// so the order of starts is that of one sorted pass over all pending jobs.
void TransferEngine::pump(Effects& effects)
{
    using Head = std::pair<CandidateKey, QUuid>;
    // priority_queue puts the largest element on top, so the comparison is turned round to bring
    // up the best candidate. Each bookmark has at most one head in the queue, its own best.
    const auto worse = [](const Head& a, const Head& b) { return b.first < a.first; };
    std::priority_queue<Head, std::vector<Head>, decltype(worse)> heads(worse);
    for (const auto& [bookmark, candidates] : m_candidates)
        if (m_running.value(bookmark) < limitFor(bookmark))
            heads.emplace(*candidates.begin(), bookmark);
    // Per bookmark, its last job started here, which tells the backend what comes next.
    std::map<QUuid, size_t> lastLaunch;

    while (!heads.empty()) {
        const auto [key, bookmark] = heads.top();
        heads.pop();
        Job& job = *find(key.id);
        leaveCandidates(job);
        // Looked up only now, because leaveCandidates erases the set when this was its last job.
        const auto set = m_candidates.find(bookmark);
        const bool setEmpty = set == m_candidates.end();

        const QString destination = destinationKey(job.record);
        if (m_busyDestinations.contains(destination)) {
            // Takes no slot, so the bookmark goes on with its next candidate instead of being held
            // up by one busy file.
            job.waitsForDestination = true;
            m_destinationWaiters[destination].push_back(job.record.id);
        } else {
            start(job, effects);
            lastLaunch[bookmark] = effects.launches.size() - 1;
        }
        // With a limit of 2, one job running and three candidates, the first start brings the
        // count to 2 and the bookmark drops out; the other two stay in the set.
        if (!setEmpty && m_running.value(bookmark) < limitFor(bookmark))
            heads.emplace(*set->second.begin(), bookmark);
    }
    // Done after the loop, when the set holds only jobs that did not start. Launches are kept by
    // index because the list may move as it grows.
    for (const auto& [bookmark, launch] : lastLaunch)
        effects.launches[launch].next = lookahead(bookmark);
}

TransferEngine::Lookahead TransferEngine::lookahead(const QUuid& bookmark) const
{
    Lookahead next;
    const auto set = m_candidates.find(bookmark);
    if (set == m_candidates.end())
        return next;
    int looked = 0;
    const int limit = limitFor(bookmark);
    // With a limit of 3, looks at the next six candidates: upload folders come from all six, each
    // once, but downloads only from the first three. A download that already has bytes is left
    // out, since it would resume rather than start at 0.
    for (auto key = set->second.begin(); key != set->second.end() && looked < 2 * limit; ++key, ++looked) {
        const TransferRecord& record = m_jobs[size_t(m_index.value(key->id))].record;
        if (record.direction == TransferDirection::upload) {
            const QString folder = RemotePath::parent(record.remotePath);
            if (!next.uploadFolders.contains(folder))
                next.uploadFolders.append(folder);
        } else if (looked < limit && record.transferredBytes == 0) {
            next.downloads.append(record.remotePath);
        }
    }
    return next;
}

// Work that must not hold up the job that hands it over; where no thread can take it, the
// job does it.
void TransferEngine::runAside(std::function<void()> work)
{
    try {
        // Passes a copy, so work can still be called if run throws.
        m_threads.run(work);
    } catch (...) {
        work();
    }
}

void TransferEngine::start(Job& job, Effects& effects)
{
    // Copied before the state changes, so the body gets the record as it was while pending. Later
    // changes to the queue don't reach this copy.
    const TransferRecord picked = job.record;
    const QUuid id = picked.id;
    setState(id, TransferState::running);
    job.meter = SpeedMeter{job.record.transferredBytes, m_clock(), 0};
    const TransferVerification mode = m_verification.value(job.record.bookmarkID, TransferVerification::checksum);
    const bool keep = job.record.neverReplace || m_protected.contains(id);

    // From here to the launch, everything a running job holds is booked: task, slot, destination
    // and stop source. recordEnd and finished undo exactly these, so anything added here needs its
    // counterpart there. A task of 0 means none.
    const quint64 task = m_nextTask++;
    job.task = task;
    ++m_taskCount;
    ++m_running[job.record.bookmarkID];
    ++m_busyDestinations[destinationKey(job.record)];
    const std::stop_source& stop = m_tasks[task];
    effects.launches.push_back(Launch{task, TransferJob{picked, nullptr, mode, keep, stop.get_token(), job.restored}, {}});
}

void TransferEngine::setState(const QUuid& id, TransferState state)
{
    if (Job* job = find(id)) {
        changeState(*job, state);
        persist(*job, true);
    }
    publish(true);
}

void TransferEngine::pauseLocked(const QUuid& id, Effects& effects)
{
    const Job* job = find(id);
    if (!job || !isActive(job->record.state))
        return;
    // Only the state changes at once. Slot and destination stay taken until the body has ended, so
    // a paused job's old task and a new one never overlap.
    setState(id, TransferState::paused);
    stopTask(*job, effects);
    pump(effects);
}

void TransferEngine::resumeLocked(const QUuid& id, Effects& effects)
{
    Job* job = find(id);
    if (!job || (job->record.state != TransferState::paused && job->record.state != TransferState::failed))
        return;
    job->record.errorMessage.reset();
    // If the job's old task is still ending, it is pending but not yet a candidate; recordEnd lets
    // it in.
    setState(id, TransferState::pending);
    pump(effects);
}

void TransferEngine::cancelLocked(const QUuid& id, Effects& effects)
{
    Job* job = find(id);
    if (!job || isFinished(job->record.state))
        return;
    setState(id, TransferState::cancelled);
    // With a live task, the cleanup waits for recordEnd.
    if (job->task != 0)
        stopTask(*job, effects);
    else
        cleanUpPartFile(*job, effects);
    pump(effects);
}

// A part file belongs to the job that writes it. A server part is named after its job, so
// it is only ever its own. A local one is named after the destination: while a live job with
// the same destination writes it, it is that job's and stays; while its removal runs, the
// removal holds the destination, so that no job starts writing there before it is gone.
void TransferEngine::cleanUpPartFile(Job& job, Effects& effects)
{
    TransferRecord& record = job.record;
    if (record.direction == TransferDirection::upload) {
        // Else no server part can exist yet: a job of this run that never started. A
        // cancelled upload's end is recorded once nothing of it can be left on the server,
        // so that a settling a crash interrupted is taken up again at the next start.
        if (record.sourceSize || job.restored) {
            effects.partFiles.push_back(record);
        } else {
            record.finishedAt = m_clock();
            markChanged(m_index.value(record.id));
            persist(job, true);
        }
        return;
    }
    const QString key = destinationKey(record);
    if (m_busyDestinations.contains(key))
        return;
    // Kept until perform has deleted the file and releaseRemovals lowers the count again.
    ++m_busyDestinations[key];
    effects.partFiles.push_back(record);
}

void TransferEngine::settled(const QUuid& id)
{
    Job* job = m_closing ? nullptr : find(id);
    // The job may have been removed from the queue while its server part was being deleted; then
    // there is no end to record.
    if (!job || job->record.state != TransferState::cancelled || job->record.finishedAt)
        return;
    job->record.finishedAt = m_clock();
    markChanged(m_index.value(id));
    persist(*job, true);
}

void TransferEngine::stopTask(const Job& job, Effects& effects)
{
    if (job.task == 0)
        return;
    // Only collects the stop, which perform requests outside the lock. The entry is missing once
    // the destructor has taken the tasks over.
    if (const auto entry = m_tasks.find(job.task); entry != m_tasks.end())
        effects.stops.push_back(entry->second);
}

// Callers pass jobs without a live task; the queue keeps the order of the rest. The store
// is asked to delete every id, also one the queue does not hold.
void TransferEngine::drop(const QSet<QUuid>& ids)
{
    std::vector<qsizetype> removed;
    for (const auto& id : ids) {
        Job* job = find(id);
        if (!job)
            continue;
        if (isActive(job->record.state))
            --m_activeCount;
        leaveCandidates(*job);
        job->waitsForDestination = false;
        // Taking the id out of the index does two things: it gives the old position, and it marks
        // the job for the erase below, which removes every job the index no longer knows.
        removed.push_back(m_index.take(id));
    }
    if (!removed.empty()) {
        std::erase_if(m_jobs, [&](const Job& job) { return !m_index.contains(job.record.id); });
        for (qsizetype i = 0; i < qsizetype(m_jobs.size()); ++i)
            m_index[m_jobs[size_t(i)].record.id] = i;
        std::sort(removed.begin(), removed.end());
        // The view gets sorted positions from before the removal and the old length. Removing
        // positions 1 and 3 from five jobs leaves 3, and 3 + 2 gives 5 again.
        const qsizetype before = qsizetype(m_jobs.size() + removed.size());
        m_view.markRemoved(std::move(removed), before);
    }
    if (m_writer)
        m_writer->remove(std::vector<QUuid>(ids.cbegin(), ids.cend()));
}

void TransferEngine::persist(Job& job, bool force)
{
    if (m_store)
        persist(job, force, m_clock());
}

void TransferEngine::persist(Job& job, bool force, const QDateTime& now)
{
    if (!m_store)
        return;
    // Unforced saves of a job are at least a second apart, counted from when the last was queued,
    // not from when it was written.
    if (!force && job.lastPersist && job.lastPersist->msecsTo(now) < persistIntervalMs)
        return;
    job.lastPersist = now;
    // The flag keeps each job in the list once per operation. Only the id is noted; the record is
    // read in flushWrites and so carries the operation's final state.
    if (!job.unsaved) {
        job.unsaved = true;
        m_unsaved.push_back(job.record.id);
    }
}

// The writes of one operation are queued together, before its lock is released, so that
// the store never runs behind what the operation published by more than the queued writes.
void TransferEngine::flushWrites() noexcept
{
    if (m_unsaved.empty())
        return;
    // A write of much of the queue goes through it in order rather than looking each job up,
    // and hands the writer the list the operation publishes instead of copies of the records.
    if (m_unsaved.size() >= size_t(TransferQueueView::chunkSize) && m_unsaved.size() * 4 >= m_jobs.size()) {
        std::vector<qsizetype> positions;
        positions.reserve(m_unsaved.size());
        for (qsizetype i = 0; i < qsizetype(m_jobs.size()); ++i) {
            if (Job& job = m_jobs[size_t(i)]; job.unsaved) {
                job.unsaved = false;
                positions.push_back(i);
            }
        }
        m_unsaved.clear();
        // The positions refer to this very view, so both must be made under the same lock.
        m_writer->save(buildView(), std::move(positions));
        return;
    }
    std::vector<TransferRecord> records;
    records.reserve(m_unsaved.size());
    for (const auto& id : m_unsaved) {
        // A job dropped in the same operation is skipped: drop has already asked the writer to
        // delete it, and saving it now could bring it back.
        if (Job* job = find(id); job && job->unsaved) {
            job->unsaved = false;
            records.push_back(job->record);
        }
    }
    m_unsaved.clear();
    m_writer->save(std::move(records));
}

// An operation publishes once, when it ends, however many of its steps asked for it.
void TransferEngine::endOperation(Effects& effects)
{
    if (m_publishWanted) {
        m_publishWanted = false;
        // Stored under the engine's lock, so lists arrive in the order they were built.
        // An unread list it replaces may hold the last references to many records: they go
        // after the lock.
        if (m_updates.store([&](std::optional<TransferQueueView>& slot) {
                TransferQueueView view = publishView();
                // The reader goes on from the list it last took.
                if (slot)
                    view = view.skipping(*slot);
                effects.retired = std::exchange(slot, std::move(view));
            }))
            effects.notice = true;
    }
    // Raised while the lock is still held, so no waiter can find the engine settled before perform
    // has carried out the effects.
    ++m_performing;
}

void TransferEngine::publish(bool force)
{
    const QDateTime now = m_clock();
    // A request that comes too early is dropped, not put off; its change shows in the next list.
    // After a forced list at 1000 ms, progress at 1100 ms publishes nothing and progress at 1150
    // ms does.
    if (!force && m_lastEmit.isValid() && m_lastEmit.msecsTo(now) < publishIntervalMs)
        return;
    m_lastEmit = now;
    m_publishWanted = true;
}

TransferSnapshot TransferEngine::snapshotAt(qsizetype index) const
{
    const Job& job = m_jobs[size_t(index)];
    // A paused job can keep its meter until its task ends, so the state is checked too and its
    // rate shows as 0 at once.
    const bool running = job.record.state == TransferState::running && job.meter;
    return TransferSnapshot{job.record, running ? job.meter->rate : 0.0};
}

TransferQueueView TransferEngine::buildView()
{
    return m_view.build(qsizetype(m_jobs.size()), [this](qsizetype i) { return snapshotAt(i); });
}

TransferQueueView TransferEngine::publishView()
{
    return m_view.publish(qsizetype(m_jobs.size()), [this](qsizetype i) { return snapshotAt(i); });
}

} // namespace pemo
