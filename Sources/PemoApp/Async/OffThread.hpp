#pragma once

// The one way a main-thread coroutine awaits work on another thread: the work's result or
// the very exception it threw comes back on the main thread. background() (the pool) and
// onOwnThread() (a thread of its own) differ only in how the work is started.

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace pemo::detail {

// Starts work(stop) somewhere and, once it has run, calls resume on the main thread.
using WorkStarter = std::function<void(std::function<void(std::stop_token)> work, std::function<void()> resume)>;

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn, std::stop_token>> awaitOffThread(Fn fn, WorkStarter start)
{
    using T = std::invoke_result_t<Fn, std::stop_token>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    struct Awaiter {
        Fn fn;
        WorkStarter start;
        std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            start(
                [outcome = outcome, fn = std::move(fn)](std::stop_token stop) mutable {
                    try {
                        if constexpr (std::is_void_v<T>) {
                            fn(stop);
                            outcome->value = true;
                        } else {
                            outcome->value.emplace(fn(stop));
                        }
                    } catch (...) {
                        outcome->error = std::current_exception();
                    }
                },
                [waiter] { waiter.resume(); });
        }
        T await_resume()
        {
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*outcome->value);
        }
    };
    Awaiter awaiter{std::move(fn), std::move(start)};
    if constexpr (std::is_void_v<T>)
        co_await awaiter;
    else
        co_return co_await awaiter;
}

} // namespace pemo::detail
