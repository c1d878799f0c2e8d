#pragma once

// The threads that the engine's jobs and clean-ups run on. Work goes to an idle thread; a
// thread is made only when none is idle, so a queue of many short jobs runs on as many
// threads as run at once (and one more, as a job's end starts the next), not one per job. A
// thread left idle for the idle time ends.

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace pemo {

class JobThreads {
public:
    static constexpr std::chrono::milliseconds defaultIdleTime{std::chrono::seconds(30)};

    explicit JobThreads(std::chrono::milliseconds idleTime = defaultIdleTime);
    // Waits: runs what is still queued, also what that work queues meanwhile, then ends every
    // thread.
    ~JobThreads();

    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    // From any thread, also from work of this pool. What work throws is dropped.
    void run(std::function<void()> work);

    // The threads alive now, and of those the ones waiting for work.
    qsizetype threadCount() const;
    qsizetype idleCount() const;

private:
    struct Worker {
        std::thread thread;
    };

    void serve(std::list<Worker>::iterator self);
    void joinEnded(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds m_idleTime;
    mutable std::mutex m_mutex;
    std::condition_variable m_queuedChanged;
    std::deque<std::function<void()>> m_queue;
    std::list<Worker> m_workers;
    std::vector<std::thread> m_ended; // past their last use of the pool, to be joined
    qsizetype m_idle = 0;
    bool m_closing = false;
};

} // namespace pemo
