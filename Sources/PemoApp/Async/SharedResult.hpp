#pragma once

// One outcome that several main-thread flows await: the first flow produces it, the others
// wait for the same value or the same error.

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "Async/MainThread.hpp"

namespace pemo {

template <typename T> class SharedResult : public std::enable_shared_from_this<SharedResult<T>> {
public:
    void resolve(T value)
    {
        m_value = std::move(value);
        wake();
    }
    void fail(std::exception_ptr error)
    {
        m_error = error;
        wake();
    }
    bool ready() const { return m_value.has_value() || m_error; }

    // The value, or the error rethrown, once resolve or fail was called.
    QCoro::Task<T> wait()
    {
        auto self = this->shared_from_this();
        Awaiter awaiter{self.get()};
        co_await awaiter;
        if (m_error)
            std::rethrow_exception(m_error);
        // A copy: every waiter gets the value (QCoro moves from a returned lvalue).
        T value = *m_value;
        co_return value;
    }

private:
    struct Awaiter {
        SharedResult* result;
        bool await_ready() const noexcept { return result->ready(); }
        void await_suspend(std::coroutine_handle<> waiter) { result->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    void wake()
    {
        // Each waiter goes on in its own later pass, not inside the producer's flow.
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            postToMainThread([waiter] { waiter.resume(); });
    }

    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace pemo
