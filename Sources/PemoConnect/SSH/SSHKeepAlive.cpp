#include "SSH/SSHKeepAlive.hpp"

#include <mutex>

namespace pemo {

namespace {

std::mutex overrideMutex;
std::optional<SSHKeepAlive> testOverride;

} // namespace

SSHKeepAlive SSHKeepAlive::forNewConnections()
{
    const std::lock_guard lock(overrideMutex);
    return testOverride.value_or(SSHKeepAlive {});
}

void SSHKeepAlive::overrideForTests(std::optional<SSHKeepAlive> keepAlive)
{
    const std::lock_guard lock(overrideMutex);
    testOverride = keepAlive;
}

SSHKeepAliveWatch::SSHKeepAliveWatch(SSHKeepAlive settings, Clock::time_point now)
    : m_settings(settings), m_lastHeard(now)
{
}

SSHKeepAliveWatch::Verdict SSHKeepAliveWatch::look(uint64_t received, Clock::time_point now)
{
    if (received != m_received) {
        m_received = received;
        m_lastHeard = now;
        m_unanswered = 0;
    }
    if (now < due())
        return Verdict::alive;
    if (m_unanswered >= m_settings.unansweredLimit)
        return Verdict::lost;
    ++m_unanswered;
    return Verdict::sendKeepAlive;
}

SSHKeepAliveWatch::Clock::time_point SSHKeepAliveWatch::due() const
{
    return m_lastHeard + m_settings.interval * (m_unanswered + 1);
}

} // namespace pemo
