#pragma once

// The one lane to the transfer engine. Every call of the application into the engine (the
// queue's controls, the queueing of prepared transfers, the limits, the restoring of the queue)
// runs off the main thread on one worker, one after another in the order the calls were made,
// as calls to one actor do: a "Pause all" made after an enqueue acts on what that enqueue
// queued. The main thread never waits on the lane; the awaiting coroutine resumes on the main
// thread with the call's result or the very exception it threw. A call holds the lane as long
// as the engine's operation blocks, so nothing that waits on a server goes here.
//
//     auto restoring = onEngineLane([engine] { engine->restore(); });
//     co_await std::move(restoring);

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>
#include <type_traits>

#include "Async/OffThread.hpp"

namespace pemo {

namespace detail {

// Runs work on the lane's worker, then resume on the main thread.
void startInEngineLane(std::function<void(std::stop_token)> work, std::function<void()> resume);

} // namespace detail

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> onEngineLane(Fn fn)
{
    return detail::awaitOffThread([fn = std::move(fn)](std::stop_token) mutable { return fn(); },
                                  &detail::startInEngineLane);
}

} // namespace pemo
