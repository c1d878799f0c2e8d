#include "State/EngineLane.hpp"

#include <QRunnable>
#include <QThreadPool>

#include "Async/MainThread.hpp"

namespace pemo::detail {

namespace {

// One thread, so that the calls reach the engine in the order they were sent.
QThreadPool& enginePool()
{
    // Never destroyed, like the background pool: exit must not wait for a call under way.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

} // namespace

void startInEngineLane(std::function<void(std::stop_token)> work, std::function<void()> resume)
{
    enginePool().start(QRunnable::create([work = std::move(work), resume = std::move(resume)]() mutable {
        work({});
        postToMainThread(std::move(resume));
    }));
}

} // namespace pemo::detail
