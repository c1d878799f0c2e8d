#pragma once

// Blocking work off the main thread: background(stop, fn) runs fn(stop) on the
// application's thread pool and hands its result, or the very exception it threw, back to
// the awaiting coroutine on the main thread.
//
//     auto op = background(stop, [path](std::stop_token) { return readFile(path); });
//     QByteArray data = co_await std::move(op);

#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>
#include <type_traits>

#include "MainThread.hpp"
#include "OffThread.hpp"

namespace pemo {

// The pool that background() uses; tests may change its size.
QThreadPool& backgroundPool();

namespace detail {

// Runs work on the pool, then resume on the main thread.
void startOnPool(std::function<void()> work, std::function<void()> resume);

} // namespace detail

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn, std::stop_token>> background(std::stop_token stop, Fn fn)
{
    return detail::awaitOffThread(std::move(fn), [stop](std::function<void(std::stop_token)> work,
                                                        std::function<void()> resume) {
        detail::startOnPool([work = std::move(work), stop] { work(stop); }, std::move(resume));
    });
}

} // namespace pemo
