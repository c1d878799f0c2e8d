#pragma once

// The one owner thread of an authenticated libssh session. A libssh session is not
// thread-safe, so from start() on this thread makes every libssh call: it polls the
// connection, drives the channels attached to it, and checks a quiet connection with
// keep-alives: a server that answers none of them is gone, and the session ends as with a
// broken connection. Other threads only attach channels and wake it.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Posix/UniqueFd.hpp"
#include "SSH/SSHKeepAlive.hpp"
#include "SSH/SSHSession.hpp"

namespace pemo {

class SSHSessionThread {
public:
    // What moves on a channel of the session. Every member is called on the owner thread only.
    class Channel {
    public:
        enum class Turn {
            idle,     // nothing moved
            moved,    // bytes went out or came in
            finished, // the channel is done with; end() follows, then it is dropped
            broken,   // the session cannot go on without it: the session ends
        };

        virtual ~Channel() = default;
        // Once, before the first turn.
        virtual void begin(ssh_session_struct* session) = 0;
        // Does what can be done now without waiting.
        virtual Turn turn(ssh_session_struct* session) = 0;
        // turn() would move something at once (looked at before the thread sleeps).
        virtual bool ready() = 0;
        // Last call: the channel is finished or the session ends (also without begin() when
        // the thread never started). Frees the channel and ends whatever waits for it.
        virtual void end() = 0;
    };

    SSHSessionThread(std::unique_ptr<SSHSession> session, SSHKeepAlive keepAlive);
    // shutdown(); channels attached to a thread that never started end here.
    ~SSHSessionThread();

    SSHSessionThread(const SSHSessionThread&) = delete;
    SSHSessionThread& operator=(const SSHSessionThread&) = delete;

    // Starts the owner thread. Call once.
    void start();

    // Hands channel to the owner thread; false (and no call to it ever) once the session has
    // ended. Thread-safe.
    bool attach(std::shared_ptr<Channel> channel);
    // Lets a sleeping owner thread look at its channels again; cheap when it is awake.
    // Thread-safe.
    void wake();
    // Wakes the owner thread whatever it is doing: for rare events. Thread-safe.
    void interrupt();

    // Neither ended nor asked to end. Thread-safe.
    bool isRunning() const;
    // The server has left a keep-alive unanswered for a whole interval and said nothing since
    // (SSHKeepAliveWatch::silent). Thread-safe.
    bool serverSilent() const { return m_silent; }
    // Asks the owner thread to end the session, without waiting. Thread-safe.
    void close();
    // close(), then waits for the owner thread to end. Any thread but the owner; any number
    // of calls.
    void shutdown();

private:
    void run();
    void adoptAttached();
    // Turns every channel once; false when one broke the session.
    bool turnChannels(bool& moved);
    bool anyChannelReady();
    // The channels end, then the connection.
    void endSession();

    std::unique_ptr<SSHSession> m_session;
    const SSHKeepAlive m_keepAlive;
    UniqueFd m_wake; // eventfd that interrupts the owner thread's poll

    // Guards m_attached and the change of m_ended.
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Channel>> m_attached;
    std::atomic<bool> m_ended {false};
    std::atomic<size_t> m_attachedCount {0};
    std::atomic<bool> m_closing {false};
    std::atomic<bool> m_sleeping {false}; // the owner thread is (about to be) asleep in its poll
    std::atomic<bool> m_silent{false};

    // Owner thread only.
    std::vector<std::shared_ptr<Channel>> m_channels;

    std::mutex m_joinMutex;
    std::thread m_thread;
    bool m_started = false;
};

} // namespace pemo
