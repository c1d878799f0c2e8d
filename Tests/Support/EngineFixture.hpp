/*
 * Runs the real engine with its surroundings under the test's control, so that scheduling can be
 * checked step by step. The engine starts a job on a thread, the job body enters
 * ScriptedJobs::run() and blocks there, and the test's calls to transfer(), waitForDisk() and
 * end() decide what it reports and how it finishes. One mutex and one condition variable carry
 * both directions: commands to the runs, and counts back to the test's wait functions.
 * EngineFixture ties the parts together and can reopen the engine over the same database, clock
 * and jobs. On teardown the jobs are shut down before the engine goes.
 */
#pragma once

// A transfer engine over a temporary database file, the in-memory backend, a clock the test
// moves by hand and a job body the test scripts: every run waits until the test ends it.

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"
#include "TransferEngine.hpp"

namespace pemo::testing {

// A fixed moment in UTC, so that results depend neither on the day of the run nor on the machine's
// time zone.
inline QDateTime baseDate()
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
}

// The mutex lets the test move the time while another thread reads it. Time stands still between
// calls to advance().
class ManualClock {
public:
    QDateTime now() const
    {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }
    void advance(qint64 ms)
    {
        const std::lock_guard lock(m_mutex);
        m_now = m_now.addMSecs(ms);
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now = baseDate();
};

// How one run of a job ends.
struct Outcome {
    // What run() returns when there is no error.
    QString note;
    // Null means success; otherwise run() rethrows it on the job's thread and the note is dropped.
    std::exception_ptr error;
};

// Commands are kept by job id until a run takes them, so they may be given before the job has
// started.
class ScriptedJobs {
public:
    // Each pass first makes the reports asked for, then looks for an outcome, then for a stop, and
    // only then sleeps. If transfer() and end() are both waiting for a job, the report is
    // therefore made before the run ends.
    QString run(const TransferJob& job, TransferJobContext& context)
    {
        std::unique_lock lock(m_mutex);
        m_started.append(job.record.id);
        m_threads[job.record.id] = std::this_thread::get_id();
        ++m_live;
        m_changed.notify_all();
        // Declared after the lock and so destroyed before it: the count changes with the mutex
        // still held, whether run() returns or throws.
        const auto leave = qScopeGuard([&] {
            --m_live;
            m_changed.notify_all();
        });
        for (;;) {
            // remove() is true once per request, so each request gives one report. The context is
            // called with the mutex held; a call from there back into this object on the same
            // thread would deadlock.
            if (m_transfers.remove(job.record.id)) {
                context.transferred();
                ++m_transferred;
                m_changed.notify_all();
            }
            if (m_diskWaits.remove(job.record.id)) {
                context.waitingForDisk();
                ++m_waitedForDisk;
                m_changed.notify_all();
            }
            // Checked before the stop, so an outcome the test has already given wins over a stop
            // request that arrives at the same time.
            if (const auto outcome = m_outcomes.find(job.record.id); outcome != m_outcomes.end()) {
                // Copied first, because erasing the entry destroys the outcome it holds. Erasing
                // also means that a later run of the same job waits for an outcome of its own.
                const Outcome taken = outcome->second;
                m_outcomes.erase(outcome);
                if (taken.error)
                    std::rethrow_exception(taken.error);
                return taken.note;
            }
            if (m_shutDown || (job.stop.stop_requested() && !m_stubborn.contains(job.record.id)))
                throw PemoError::cancelled();
            const auto decided = [&] {
                return m_shutDown || m_outcomes.contains(job.record.id) || m_transfers.contains(job.record.id)
                    || m_diskWaits.contains(job.record.id);
            };
            // Wakes for a command, the shutdown or a stop request. The next pass of the loop finds
            // out which it was.
            m_changed.wait(lock, job.stop, decided);
            // Once a stop is requested the wait above returns at once, so a job that ignores it
            // would spin. This second wait has no stop token and sleeps until there is a command
            // or the shutdown.
            if (m_stubborn.contains(job.record.id))
                m_changed.wait(lock, decided);
        }
    }

    // The default outcome is success with an empty note. A second call before the run has taken
    // the first replaces it.
    void end(const QUuid& id, Outcome outcome = {})
    {
        const std::lock_guard lock(m_mutex);
        m_outcomes[id] = std::move(outcome);
        m_changed.notify_all();
    }
    // The run reports that its bytes have all moved (TransferJobContext::transferred()).
    void transfer(const QUuid& id)
    {
        const std::lock_guard lock(m_mutex);
        m_transfers.insert(id);
        m_changed.notify_all();
    }
    // The run, past its transfer, reports that it waits for the disk
    // (TransferJobContext::waitingForDisk()).
    void waitForDisk(const QUuid& id)
    {
        const std::lock_guard lock(m_mutex);
        m_diskWaits.insert(id);
        m_changed.notify_all();
    }
    // The count runs over all jobs since the fixture was made and never goes down, so a test
    // passes the total it expects, not the number of new ones. False after 60 s.
    bool waitForDiskWaits(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_waitedForDisk >= count; });
    }
    bool waitForTransferred(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_transferred >= count; });
    }
    // Ends every run, now and later, as cancelled.
    void shutDown()
    {
        const std::lock_guard lock(m_mutex);
        // Never reset: a run that starts later, even in a reopened engine, also ends as cancelled
        // unless an outcome is waiting for it.
        m_shutDown = true;
        m_changed.notify_all();
    }
    // The job keeps running after a stop request until the test ends it.
    void ignoreStop(const QUuid& id)
    {
        const std::lock_guard lock(m_mutex);
        m_stubborn.insert(id);
    }
    QList<QUuid> started()
    {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Counts runs, not jobs: a job that is paused and resumed adds its id to the list twice.
    bool waitForStarts(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_started.size() >= count; });
    }
    int live()
    {
        const std::lock_guard lock(m_mutex);
        return m_live;
    }
    // The thread the job's last run went on.
    std::thread::id threadOf(const QUuid& id)
    {
        const std::lock_guard lock(m_mutex);
        // For a job that never ran this gives the default id, which belongs to no thread.
        return m_threads[id];
    }

private:
    std::mutex m_mutex;
    // The _any variant is needed because its wait accepts a stop token.
    std::condition_variable_any m_changed;
    QList<QUuid> m_started;
    std::map<QUuid, std::thread::id> m_threads;
    std::map<QUuid, Outcome> m_outcomes;
    // Ids stay here, so a job that ignores stops does so in its later runs too.
    QSet<QUuid> m_stubborn;
    // A set, so two requests for a job before its run has seen the first become one report.
    QSet<QUuid> m_transfers;
    QSet<QUuid> m_diskWaits;
    int m_transferred = 0;
    int m_waitedForDisk = 0;
    int m_live = 0;
    bool m_shutDown = false;
};

// Polls until the condition holds; false after 60 s.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tried before the deadline is looked at, so one that already holds succeeds
    // without sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Members are built in this order and destroyed in reverse. The folder comes first because the
// database file lies in it, and so it is removed last.
struct EngineFixture {
    QTemporaryDir dir;
    std::shared_ptr<PemoDatabase> database = std::make_shared<PemoDatabase>(dir.filePath(QStringLiteral("pemo.sqlite")));
    std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>(2000);
    std::shared_ptr<InMemoryFileSystem> server = std::make_shared<InMemoryFileSystem>();
    // What the provider hands out (the server unless a test wraps it); read when the engine opens.
    std::shared_ptr<RemoteFileSystem> backend = server;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
    std::unique_ptr<TransferEngine> engine;
    QUuid bookmarkA = QUuid::createUuid();
    QUuid bookmarkB = QUuid::createUuid();
    int created = 0;

    explicit EngineFixture(int defaultLimit = 1) { open(defaultLimit); }
    ~EngineFixture()
    {
        // A job told to ignore its stop leaves run() only through an outcome or the shutdown, so
        // the jobs are released before the engine is destroyed.
        jobs->shutDown();
        engine.reset();
    }

    void open(int defaultLimit)
    {
        // Without this the new engine would be built while the old one still worked on the same
        // database, as the assignment destroys the old one only afterwards.
        engine.reset();
        engine = std::make_unique<TransferEngine>(
            database, defaultLimit, log,
            [backend = backend](const QUuid&, std::stop_token) { return backend; },
            [jobs = jobs](const TransferJob& job, TransferJobContext& context) { return jobs->run(job, context); },
            [clock = clock] { return clock->now(); });
    }

    // A new record, each one a second younger than the one before unless createdAt is given.
    TransferRecord record(TransferDirection direction, const QUuid& bookmark,
                          TransferPriority priority = TransferPriority::normal,
                          std::optional<QDateTime> createdAt = std::nullopt)
    {
        // The number goes into both paths and the creation time: the first record gets
        // local-1.bin, /remote/file-1.bin and 12:00:01, the second 12:00:02, so creation times
        // never tie by default.
        const int n = ++created;
        return TransferRecord{QUuid::createUuid(),
                              bookmark,
                              direction,
                              dir.filePath(QStringLiteral("local-%1.bin").arg(n)),
                              QStringLiteral("/remote/file-%1.bin").arg(n),
                              1000,
                              0,
                              TransferState::pending,
                              priority,
                              std::nullopt,
                              createdAt.value_or(baseDate().addSecs(n)),
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
    }
    TransferRecord download(const QUuid& bookmark) { return record(TransferDirection::download, bookmark); }
    TransferRecord upload(const QUuid& bookmark) { return record(TransferDirection::upload, bookmark); }

    std::optional<TransferSnapshot> find(const QUuid& id)
    {
        for (const auto& snapshot : engine->snapshot())
            if (snapshot.id() == id)
                return snapshot;
        return std::nullopt;
    }
    std::optional<TransferState> state(const QUuid& id)
    {
        const auto snapshot = find(id);
        // Empty when the engine does not know the id, which equals no state; reaches() then keeps
        // polling until its time is up.
        return snapshot ? std::optional(snapshot->record.state) : std::nullopt;
    }
    bool reaches(const QUuid& id, TransferState wanted)
    {
        return eventually([&] { return state(id) == wanted; });
    }
    // The reports of the job's body, made from the test's thread.
    std::unique_ptr<TransferJobContext> report(const TransferRecord& job) { return engine->contextFor(job); }

    // The stored record once the engine's queued writes are in.
    std::optional<TransferRecord> stored(const QUuid& id)
    {
        // Reading the database before this wait could return a record as it was before the latest
        // change.
        engine->waitUntilStored();
        for (const auto& record : database->allTransfers())
            if (record.id == id)
                return record;
        return std::nullopt;
    }
};

// For Outcome::error, which run() rethrows on the job's thread.
inline std::exception_ptr errorOf(const PemoError& error)
{
    return std::make_exception_ptr(error);
}

} // namespace pemo::testing
