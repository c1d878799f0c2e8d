#include "Background.hpp"

#include <QRunnable>

#include <stdexcept>

namespace pemo {

QThreadPool& backgroundPool()
{
    // Never destroyed: the process may end while a stopped job still winds down, and exit
    // must not wait for it (quitting waits a bounded time itself).
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

namespace detail {

void startOnPool(std::function<void()> work, std::function<void()> resume)
{
    if (!isMainThread())
        throw std::logic_error("background() is awaited on the main thread only");
    backgroundPool().start(QRunnable::create([work = std::move(work), resume = std::move(resume)]() mutable {
        work();
        postToMainThread(std::move(resume));
    }));
}

} // namespace detail

} // namespace pemo
