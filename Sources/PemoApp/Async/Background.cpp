#include "Async/Background.hpp"

#include <QRunnable>

#include <algorithm>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

namespace pemo {

namespace {

// A thread's nice value is its own on Linux, and the threads it starts inherit it.
constexpr int computingNice = 10;

void yieldToMainThread()
{
    thread_local const bool lowered = [] {
        const int current = getpriority(PRIO_PROCESS, id_t(gettid()));
        return setpriority(PRIO_PROCESS, id_t(gettid()), std::max(current, computingNice)) == 0;
    }();
    (void)lowered;
}

// Never destroyed: the process may end while a stopped job still winds down, and exit must
// not wait for it (quitting waits a bounded time itself).
QThreadPool* newPool() { return new QThreadPool; }

} // namespace

QThreadPool& backgroundPool()
{
    static QThreadPool* const pool = newPool();
    return *pool;
}

QThreadPool& computingPool()
{
    static QThreadPool* const pool = newPool();
    return *pool;
}

void startInBackground(std::function<void()> work)
{
    backgroundPool().start(std::move(work));
}

void computeInBackground(std::function<void()> work)
{
    computingPool().start(QRunnable::create([work = std::move(work)] {
        yieldToMainThread();
        work();
    }));
}

namespace detail {

void startOnPool(QThreadPool& pool, std::function<void()> work, std::function<void()> resume)
{
    if (!isMainThread())
        throw std::logic_error("background() is awaited on the main thread only");
    const bool computing = &pool == &computingPool();
    pool.start(QRunnable::create([work = std::move(work), resume = std::move(resume), computing]() mutable {
        if (computing)
            yieldToMainThread();
        work();
        postToMainThread(std::move(resume));
    }));
}

} // namespace detail

} // namespace pemo
