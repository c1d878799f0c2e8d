#include "JobThreads.hpp"

#include <utility>

namespace pemo {

JobThreads::JobThreads(std::chrono::milliseconds idleTime) : m_idleTime(idleTime) {}

JobThreads::~JobThreads()
{
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_queuedChanged.notify_all();
    // Workers leave once the queue is empty; each moves itself to m_ended on the way out.
    m_queuedChanged.wait(lock, [&] { return m_workers.empty(); });
    std::vector<std::thread> ended = std::exchange(m_ended, {});
    lock.unlock();
    for (auto& thread : ended)
        thread.join();
}

void JobThreads::run(std::function<void()> work)
{
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (m_idle >= qsizetype(m_queue.size())) {
        // One waiter for one piece of work: waking every idle thread for it would have them
        // all queue for the lock the next caller needs.
        m_queuedChanged.notify_one();
    } else {
        m_workers.emplace_back();
        const auto self = std::prev(m_workers.end());
        try {
            self->thread = std::thread([this, self] { serve(self); });
        } catch (...) {
            m_workers.erase(self);
            // With a thread left the work waits for it; with none it would never run.
            if (m_workers.empty()) {
                m_queue.pop_back();
                throw;
            }
        }
    }
    joinEnded(lock);
}

qsizetype JobThreads::threadCount() const
{
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_workers.size());
}

qsizetype JobThreads::idleCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_idle;
}

// Threads that have ended are joined outside the lock; they hold it no more.
void JobThreads::joinEnded(std::unique_lock<std::mutex>& lock)
{
    if (m_ended.empty())
        return;
    std::vector<std::thread> ended = std::exchange(m_ended, {});
    lock.unlock();
    for (auto& thread : ended)
        thread.join();
    lock.lock();
}

void JobThreads::serve(std::list<Worker>::iterator self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            if (m_closing)
                break;
            ++m_idle;
            const bool woken = m_queuedChanged.wait_for(lock, m_idleTime, [&] { return !m_queue.empty() || m_closing; });
            --m_idle;
            if (!woken)
                break;
            continue;
        }
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
        }
        work = nullptr; // what the work holds goes before the thread counts as idle
        lock.lock();
    }
    m_ended.push_back(std::move(self->thread));
    m_workers.erase(self);
    if (m_closing)
        m_queuedChanged.notify_all();
}

} // namespace pemo
