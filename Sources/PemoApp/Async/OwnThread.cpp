#include "Async/OwnThread.hpp"

#include <thread>

namespace pemo {

void OwnThreads::start(std::function<void(std::stop_token)> work, std::function<void()> resume)
{
    std::shared_ptr<Shared> shared = m_shared;
    std::list<std::stop_source>::iterator entry;
    {
        const std::lock_guard lock(shared->mutex);
        entry = shared->sources.emplace(shared->sources.end());
    }
    const std::stop_token stop = entry->get_token();
    // Detached: quitting waits a bounded time, and the process may end while one still winds
    // down; the thread holds nothing of its starter but the shared list.
    std::thread([shared, entry, stop, work = std::move(work), resume = std::move(resume)]() mutable {
        work(stop);
        work = nullptr;
        postToMainThread(std::move(resume));
        {
            const std::lock_guard lock(shared->mutex);
            shared->sources.erase(entry);
        }
        shared->ended.notify_all();
    }).detach();
}

void OwnThreads::stopAll()
{
    const std::lock_guard lock(m_shared->mutex);
    for (std::stop_source& source : m_shared->sources)
        source.request_stop();
}

bool OwnThreads::waitAll(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->ended.wait_for(lock, limit, [&] { return m_shared->sources.empty(); });
}

qsizetype OwnThreads::running() const
{
    const std::lock_guard lock(m_shared->mutex);
    return qsizetype(m_shared->sources.size());
}

} // namespace pemo
