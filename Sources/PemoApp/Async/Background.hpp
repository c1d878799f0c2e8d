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

#include "Async/MainThread.hpp"
#include "Async/OffThread.hpp"

namespace pemo {

// The pool that background() uses; tests may change its size.
QThreadPool& backgroundPool();

// Work nobody awaits, on the background pool.
void startInBackground(std::function<void()> work);

// Work that only computes (sorting, filtering, freeing what is big) runs on a pool of its own
// whose threads, and the threads they start, are nicer than the main thread: on a busy
// machine the window then never waits for a CPU behind the program's own work. Nothing that
// starts a program goes there, since a program would keep that nice value for good.
QThreadPool& computingPool();

// Computing work nobody awaits, on the computing pool.
void computeInBackground(std::function<void()> work);

// What holds every entry of a big listing or selection takes milliseconds to free: its last
// references are dropped on a worker.
template <typename T> void releaseOnWorker(T value)
{
    computeInBackground([dropped = std::move(value)] {});
}

namespace detail {

// Runs work on the pool, then resume on the main thread.
void startOnPool(QThreadPool& pool, std::function<void()> work, std::function<void()> resume);

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn, std::stop_token>> onPool(QThreadPool& pool, std::stop_token stop, Fn fn)
{
    return awaitOffThread(std::move(fn), [&pool, stop](std::function<void(std::stop_token)> work,
                                                       std::function<void()> resume) {
        startOnPool(pool, [work = std::move(work), stop] { work(stop); }, std::move(resume));
    });
}

} // namespace detail

template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn, std::stop_token>> background(std::stop_token stop, Fn fn)
{
    return detail::onPool(backgroundPool(), stop, std::move(fn));
}

// background() for work that only computes, on the computing pool.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn, std::stop_token>> computed(std::stop_token stop, Fn fn)
{
    return detail::onPool(computingPool(), stop, std::move(fn));
}

} // namespace pemo
