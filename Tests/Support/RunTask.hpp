#pragma once

// Runs a main-thread Task to its end from a test: the event loop turns until the task is done
// (at most timeoutMs), then its value is returned or its exception rethrown. QCoro's own
// waitFor never returns from a task that throws.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace pemo::testing {

template <typename T> struct TaskOutcome {
    std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, TaskOutcome<T>* outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

template <typename T> T run(QCoro::Task<T> task, int timeoutMs = 60000)
{
    TaskOutcome<T> outcome;
    auto watcher = capture<T>(std::move(task), &outcome);
    const QDeadlineTimer deadline(timeoutMs);
    while (!outcome.done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!outcome.done)
        throw std::runtime_error("the task did not end in time");
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// Turns the event loop until nothing keeps the object alive any more: coroutines of its own
// hold it while they wait for a worker, and a test must not end with one of them suspended.
template <typename T> bool released(const std::weak_ptr<T>& object, int timeoutMs = 60000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!object.expired() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return object.expired();
}

template <typename T> bool released(std::shared_ptr<T>& object, int timeoutMs = 60000)
{
    const std::weak_ptr<T> weak = object;
    object.reset();
    return released(weak, timeoutMs);
}

} // namespace pemo::testing
