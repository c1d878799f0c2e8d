/*
 * Lets threads wait for a flag that is set once, under a mutex, and never cleared. Both waits test
 * the flag itself, so a wake-up without cause, or an end that came first, is handled.
 */
#include "Posix/ProcessExit.hpp"

namespace pemo {

void ProcessExit::finished()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
}

bool ProcessExit::wait(std::stop_token token)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait(lock, token, [this] { return m_done; });
}

bool ProcessExit::waitFor(std::chrono::milliseconds timeout, std::stop_token token)
{
    std::unique_lock lock(m_mutex);
    // The result is the flag's value, so false covers both a timeout and a stop.
    return m_changed.wait_for(lock, token, timeout, [this] { return m_done; });
}

bool ProcessExit::isDone() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

} // namespace pemo
