#pragma once

// Keeping a quiet SSH connection checked: when the server has sent nothing for a while, a
// keep-alive asks it for an answer; a server that answers none of several is gone, even
// though the socket may stay open for hours (a network that went silent).

#include <chrono>
#include <cstdint>
#include <optional>

namespace pemo {

// After interval without anything from the server a keep-alive is sent, and another after
// each further interval; when unansweredLimit have gone unanswered for an interval each, the
// connection counts as lost (with the defaults after a minute of silence).
struct SSHKeepAlive {
    std::chrono::milliseconds interval = std::chrono::seconds(15);
    int unansweredLimit = 3;

    // What connections made from now on use: the defaults, unless a test has shortened them.
    static SSHKeepAlive forNewConnections();
    // For tests, which cannot wait a minute; std::nullopt restores the defaults.
    static void overrideForTests(std::optional<SSHKeepAlive> keepAlive);
};

// Says, from how much the server has sent so far, when a keep-alive is due and when the
// connection is lost. Anything that comes in counts as an answer.
class SSHKeepAliveWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict {
        alive,         // nothing to do now
        sendKeepAlive, // send one now; it counts as unanswered until something comes in
        lost,
    };

    SSHKeepAliveWatch(SSHKeepAlive settings, Clock::time_point now);

    // received: a count of what the server has sent so far that grows with everything it sends.
    Verdict look(uint64_t received, Clock::time_point now);
    // When the next look is due, at the latest.
    Clock::time_point due() const;
    // As of the last look, the server has left a keep-alive unanswered for a whole interval:
    // most likely it is gone (it froze, or the network went quiet), though the connection
    // counts as lost only at the unanswered limit.
    bool silent() const { return m_unanswered >= 2; }

private:
    SSHKeepAlive m_settings;
    Clock::time_point m_lastHeard;
    uint64_t m_received = 0;
    int m_unanswered = 0;
};

} // namespace pemo
