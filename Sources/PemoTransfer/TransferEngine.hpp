#pragma once

// The one queue of file copies of the application. Jobs start under per-bookmark limits in
// priority order, each on a thread of the engine's pool, where a job body (TransferJob.hpp)
// reports through a narrow context. Every state change is queued for the store and published
// when its operation ends, progress at a throttled rate. One mutex guards the state; store
// writes run on their own thread, and logging, part-file removal, stop requests and job
// starts happen after the mutex is released.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "ActivityLog.hpp"
#include "DirectoryListingCache.hpp"
#include "JobThreads.hpp"
#include "Models.hpp"
#include "QueueViewBuilder.hpp"
#include "RemoteFileSystem.hpp"
#include "TransferJob.hpp"
#include "TransferModels.hpp"
#include "TransferSnapshot.hpp"
#include "TransferStoreWriter.hpp"

namespace pemo {

// Transfer rate of one running job.
struct SpeedMeter {
    qint64 lastBytes = 0;
    QDateTime lastTime;
    double rate = 0; // bytes per second; 0 until the first accepted sample
};

// Every member may be called from any thread; those marked "waits" can block on disk or
// network I/O (or on threads that do) and do not belong on a thread that must stay
// responsive. The others take the engine's lock only for work in memory.
class TransferEngine {
public:
    // A connected backend for a bookmark id; called on a job's thread.
    using Provider = std::function<std::shared_ptr<RemoteFileSystem>(const QUuid& bookmarkID, std::stop_token)>;
    using Clock = std::function<QDateTime()>;

    static inline const QString& partSuffix = partFileSuffix;

    // Starts no job and publishes nothing.
    TransferEngine(std::shared_ptr<TransferStore> store, int defaultLimit, std::shared_ptr<ActivityLog> log,
                   Provider provider, JobBody body, Clock clock = &QDateTime::currentDateTimeUtc);
    // Waits: stops every job and waits for it and for part-file removals to end, then for the
    // last records to be written.
    ~TransferEngine();

    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Waits: reads the store and the downloads' part files.
    void restore();
    void setLimit(int limit, const QUuid& bookmarkID);
    void setVerification(TransferVerification mode, const QUuid& bookmarkID);
    void protectExisting(const QSet<QUuid>& ids);
    void setDefaultLimit(int limit);
    // Adds the records as pending; an id already queued is left out. Their writes are queued
    // for the store, not waited for.
    void enqueue(const QList<TransferRecord>& records);
    void pause(const QUuid& id);
    void resume(const QUuid& id);
    // Waits on the local disk only to remove a paused download's part file.
    void cancel(const QUuid& id);
    void pauseAll();
    void resumeAll();
    void setPriority(TransferPriority priority, const QUuid& id);
    // As cancel().
    void remove(const QUuid& id);
    void clearFinished();
    TransferQueueView snapshot();
    // Waits until the engine is idle with every effect of its ended jobs visible: log lines
    // written, part files removed, records stored.
    void waitUntilIdle();
    // False when stopped first.
    bool waitUntilIdle(std::stop_token stop);
    // Waits until every record change so far is in the store; false when stopped first.
    bool waitUntilStored(std::stop_token stop = {});

    // The threads the engine keeps for its jobs, and of those the ones waiting for work.
    qsizetype jobThreadCount() const { return m_threads.threadCount(); }
    qsizetype idleJobThreadCount() const { return m_threads.idleCount(); }

    // The newest whole-queue list; read without entering the engine.
    TransferUpdates& updates() { return m_updates; }

    // What a job body reports through for the record's job; the engine hands one to every
    // body it runs. Reports for a job that is not running are dropped.
    std::unique_ptr<TransferJobContext> contextFor(const TransferRecord& record);

private:
    class JobContext;

    // The reports of job bodies, through their JobContext.
    void setSource(const QUuid& id, qint64 size, const std::optional<QDateTime>& modified, qint64 transferred);
    void progress(const QUuid& id, qint64 bytes);
    void setTotalBytes(const QUuid& id, qint64 size);
    void transferred(const QUuid& id);
    void waitingForDisk(const QUuid& id);
    bool needsRemovalBeforeRename(const QUuid& bookmarkID);
    void learnRemovalBeforeRename(const QUuid& bookmarkID);

    struct CandidateKey {
        int priority;
        qint64 createdAt; // ms since the epoch
        quint64 arrival;
        QUuid id;
        bool operator<(const CandidateKey& other) const;
    };

    struct Job {
        TransferRecord record;
        quint64 arrival = 0;
        quint64 task = 0; // 0: no live task
        std::optional<SpeedMeter> meter;
        std::optional<QDateTime> lastPersist;
        std::optional<CandidateKey> candidate; // set while in m_candidates
        bool waitsForDestination = false;
        bool unsaved = false; // written when the current operation ends
        bool finishing = false; // its live task has left its slot (transferred())
        bool restored = false;  // read from the store at start
        bool waitingForDisk = false; // its live task holds no slot and no finishing place
    };

    // What the bookmark's next jobs will need, for a launched job to prepare.
    struct Lookahead {
        // The remote paths of the downloads from the start among the next limit candidates,
        // in the order they would start, for the backend.
        QStringList downloads;
        // The server folders of the uploads among the next two limits of candidates, for
        // their listings to load before those jobs look them up.
        QStringList uploadFolders;
    };

    struct Launch {
        quint64 task;
        TransferJob job;
        Lookahead next;
    };

    // Work collected under the lock and done after releasing it.
    struct Effects {
        std::vector<std::pair<QString, LogEntry::Level>> logs;
        std::vector<TransferRecord> partFiles;
        std::vector<std::stop_source> stops;
        std::vector<Launch> launches;
        bool notice = false; // a list landed in an empty mailbox
        std::optional<TransferQueueView> retired;
    };

    using Lock = std::unique_lock<std::mutex>;

    // The engine's lock for one operation; queues the operation's records on release and,
    // for an operation with effects, publishes what it asked for.
    class Guard {
    public:
        explicit Guard(TransferEngine& engine, Effects* effects = nullptr)
            : m_engine(engine), m_effects(effects), m_lock(engine.m_mutex)
        {
        }
        ~Guard()
        {
            m_engine.flushWrites();
            if (m_effects)
                m_engine.endOperation(*m_effects);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        TransferEngine& m_engine;
        Effects* m_effects;
        Lock m_lock;
    };

    // After the lock: starts jobs, stops tasks, removes part files, logs and notifies.
    void perform(Effects& effects);
    // Runs change under the lock, then performs what it collected.
    template <typename Change> void act(Change&& change);
    // The ids in queue order, as they are now (a change may drop jobs while going through).
    QList<QUuid> jobIDs() const;
    void runJob(quint64 task, TransferJob job, const Lookahead& next);
    void runAside(std::function<void()> work);
    void finished(const QUuid& id, quint64 task, std::exception_ptr error, const std::optional<QString>& check);
    void recordEnd(Job& job, std::exception_ptr error, const std::optional<QString>& check, Effects& effects);

    Job* find(const QUuid& id);
    int limitFor(const QUuid& bookmarkID) const;
    bool isIdle() const;
    // Idle, and every effect of the operations so far done: log lines written, part files
    // removed.
    bool isSettled() const;
    static QString destinationKey(const TransferRecord& record);

    // mark: the job's chunk is marked changed; a caller adding many marks their range.
    void addJob(TransferRecord record, bool mark = true);
    void changeState(Job& job, TransferState state);
    void updateCandidacy(Job& job);
    void leaveCandidates(Job& job);
    void releaseDestination(const QString& key);
    void pump(Effects& effects);
    // The task of job, past its transfer, gives its slot up for a finishing place.
    void leaveSlot(Job& job);
    // The task of job gives up the slot or the finishing place it holds.
    void leavePlace(const Job& job);
    // A finishing place of bookmark has freed: the oldest task still waiting for one takes it.
    void finishNextWaiting(const QUuid& bookmark);
    // A task that ends while it waits for a finishing place waits no more.
    void stopWaitingToFinish(const QUuid& bookmark, quint64 task);
    void start(Job& job, Effects& effects);
    Lookahead lookahead(const QUuid& bookmark) const;
    void setState(const QUuid& id, TransferState state);
    void pauseLocked(const QUuid& id, Effects& effects);
    void resumeLocked(const QUuid& id, Effects& effects);
    void cancelLocked(const QUuid& id, Effects& effects);
    void cleanUpPartFile(Job& job, Effects& effects);
    // A cancelled job's settling has ended: nothing of it is left on the server.
    void settled(const QUuid& id);
    void releaseRemovals(const std::vector<QString>& destinationKeys, Effects& effects);
    void stopTask(const Job& job, Effects& effects);
    void drop(const QSet<QUuid>& ids);
    void persist(Job& job, bool force);
    void persist(Job& job, bool force, const QDateTime& now);
    void flushWrites() noexcept;
    void endOperation(Effects& effects);
    void publish(bool force);
    TransferSnapshot snapshotAt(qsizetype index) const;
    TransferQueueView buildView();
    // The next list for the window, with what changed since the last one.
    TransferQueueView publishView();
    void markChanged(qsizetype index) { m_view.markChanged(index); }
    // The jobs from first to before end.
    void markChanged(qsizetype first, qsizetype end) { m_view.markChanged(first, end); }

    void removeRemotePartFile(const TransferRecord& record);

    const std::shared_ptr<TransferStore> m_store;
    const std::shared_ptr<ActivityLog> m_log;
    const Provider m_provider;
    const JobBody m_body;
    const Clock m_clock;

    std::mutex m_mutex;
    std::condition_variable_any m_idleChanged;
    quint64 m_idleGeneration = 0; // counts the times the engine became settled
    qsizetype m_performing = 0;   // operations whose effects are still being performed
    qsizetype m_cleanupCount = 0; // server part files being removed
    bool m_closing = false;

    std::vector<Job> m_jobs; // queue order
    std::vector<QUuid> m_unsaved;
    QHash<QUuid, qsizetype> m_index;
    quint64 m_nextArrival = 1;
    quint64 m_nextTask = 1;
    std::unordered_map<quint64, std::stop_source> m_tasks; // live tasks
    qsizetype m_taskCount = 0;
    qsizetype m_activeCount = 0; // records pending or running

    QHash<QUuid, int> m_limits;
    QHash<QUuid, TransferVerification> m_verification;
    QSet<QUuid> m_protected;
    int m_defaultLimit;
    QHash<QUuid, int> m_running;   // live tasks per bookmark that hold a slot
    QHash<QUuid, int> m_finishing; // live tasks per bookmark past their transfer
    // Per bookmark, tasks past their transfer that found every finishing place taken, oldest
    // first: each leaves its slot when a place frees, unless it has ended or stopped running.
    QHash<QUuid, std::deque<std::pair<QUuid, quint64>>> m_waitingToFinish;
    std::map<QUuid, std::set<CandidateKey>> m_candidates;
    QHash<QString, int> m_busyDestinations;
    QHash<QString, std::vector<QUuid>> m_destinationWaiters;

    QDateTime m_lastEmit;
    bool m_publishWanted = false;
    QueueViewBuilder m_view;
    TransferUpdates m_updates;

    std::stop_source m_closed; // stops the part-file removals on the server

    QSet<QUuid> m_removalBeforeRename;
    DirectoryListingCache m_directories;

    // Destroyed after the job threads have ended, so that it writes their last records.
    std::unique_ptr<TransferStoreWriter> m_writer;
    // Destroyed first: it runs what is queued and waits for every job and removal to end, while
    // the rest is there for them.
    JobThreads m_threads;
};

} // namespace pemo
