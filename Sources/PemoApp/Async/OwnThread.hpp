#pragma once

// Work that may wait for a person (an opening that asks about a host key or relays ssh's
// questions) runs on a thread of its own rather than the pool, so that a pool of any size
// keeps serving while it waits. Every such thread is registered, so that quitting can stop
// them all and wait for them a bounded time.

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>

#include "Async/MainThread.hpp"
#include "Async/OffThread.hpp"

namespace pemo {

class OwnThreads {
public:
    // Runs work on a new detached thread with a stop token of its own; when it has run,
    // resume is called on the main thread.
    void start(std::function<void(std::stop_token)> work, std::function<void()> resume);
    // Asks every running thread to stop.
    void stopAll();
    // Waits until every thread has ended or the time is up; true when all have ended.
    bool waitAll(std::chrono::milliseconds limit);
    qsizetype running() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable ended;
        std::list<std::stop_source> sources;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// fn(stop) on a thread of its own; its result or exception comes back on the main thread.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn, std::stop_token>> onOwnThread(OwnThreads& threads, Fn fn)
{
    return detail::awaitOffThread(std::move(fn), [&threads](std::function<void(std::stop_token)> work,
                                                            std::function<void()> resume) {
        threads.start(std::move(work), std::move(resume));
    });
}

} // namespace pemo
