#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace pemo {

// One-shot latch for the end of a child process: whoever observes the end calls finished(),
// any number of threads block in wait() until then. Once done it stays done.
class ProcessExit {
public:
    // Marks the end and wakes every waiter; callable from any thread, any number of times.
    // The latch must outlive the call (the waiters are woken after the lock is released).
    void finished();

    // Blocks until finished() has been called (at once when it already has been) or until a
    // stop is requested on token. True when the process has ended.
    bool wait(std::stop_token token = {});
    // As wait(), but also returns once timeout has passed.
    bool waitFor(std::chrono::milliseconds timeout, std::stop_token token = {});

    bool isDone() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_done = false;
};

} // namespace pemo
