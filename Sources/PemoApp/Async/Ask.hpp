#pragma once

// A worker thread's question to the person: ask<T>(stop, make, onStop) posts make to the
// main thread, where it starts the question (a dialog) as a Task, and waits for the answer
// with the worker's stop token. A stop returns onStop at once and stops the question's own
// token, which closes its dialog. Never on the main thread: the main thread would wait for
// itself. (A blocking queued call could not be stopped and deadlocks when the main thread
// waits for the worker.)

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "Async/Detach.hpp"
#include "Async/MainThread.hpp"

namespace pemo {

namespace detail {

// Throws std::logic_error on the main thread.
void requireWorkerThread();

template <typename T> struct Exchange {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<T> answer;
    std::exception_ptr error;
    bool done = false;
    std::stop_source question; // stopped when the worker stops waiting
};

template <typename T, typename Make>
QCoro::Task<void> putQuestion(std::shared_ptr<Exchange<T>> exchange, Make make)
{
    std::optional<T> answer;
    std::exception_ptr error;
    try {
        auto question = make(exchange->question.get_token());
        answer.emplace(co_await std::move(question));
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard lock(exchange->mutex);
        exchange->answer = std::move(answer);
        exchange->error = error;
        exchange->done = true;
    }
    exchange->answered.notify_all();
}

} // namespace detail

// make: called on the main thread with the question's stop token, returns QCoro::Task<T>.
// Its answer is returned; an exception it throws is rethrown here. A stop of the worker's
// token (also one requested before the question was shown) returns onStop; so does an
// application without an event loop to ask on.
template <typename T, typename Make> T ask(std::stop_token stop, Make make, T onStop)
{
    detail::requireWorkerThread();
    auto exchange = std::make_shared<detail::Exchange<T>>();
    if (stop.stop_requested())
        return onStop;
    const bool posted = postToMainThread([exchange, make = std::move(make)]() mutable {
        if (exchange->question.stop_requested()) {
            const std::lock_guard lock(exchange->mutex);
            exchange->done = true;
            return;
        }
        detach(detail::putQuestion<T>(exchange, std::move(make)), {});
    });
    if (!posted)
        return onStop;

    std::unique_lock lock(exchange->mutex);
    exchange->answered.wait(lock, stop, [&] { return exchange->done; });
    if (!exchange->done) {
        lock.unlock();
        exchange->question.request_stop();
        return onStop;
    }
    if (exchange->error)
        std::rethrow_exception(exchange->error);
    return exchange->answer ? std::move(*exchange->answer) : std::move(onStop);
}

} // namespace pemo
