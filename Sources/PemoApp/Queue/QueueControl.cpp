#include "Queue/QueueControl.hpp"

#include <QRunnable>
#include <QThreadPool>

#include <memory>

#include "State/AppState.hpp"
#include "Async/Detach.hpp"
#include "Async/MainThread.hpp"
#include "Async/OffThread.hpp"

namespace pemo {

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

void startInOrder(std::function<void(std::stop_token)> work, std::function<void()> resume)
{
    enginePool().start(QRunnable::create([work = std::move(work), resume = std::move(resume)]() mutable {
        work({});
        postToMainThread(std::move(resume));
    }));
}

QCoro::Task<void> callEngine(std::shared_ptr<AppState> app, QueueCall call)
{
    // A control used during start-up acts on the engine once there is one; calls made then
    // wait in the order they were made.
    auto starting = app->untilStarted();
    co_await std::move(starting);
    auto calling = detail::awaitOffThread([app, call](std::stop_token) { applyQueueCall(app->engine(), call); },
                                          &startInOrder);
    co_await std::move(calling);
}

} // namespace

void applyQueueCall(TransferEngine& engine, const QueueCall& call)
{
    switch (call.operation) {
    case QueueOperation::pause:
        engine.pause(call.id);
        break;
    case QueueOperation::resume:
        engine.resume(call.id);
        break;
    case QueueOperation::cancel:
        engine.cancel(call.id);
        break;
    case QueueOperation::remove:
        engine.remove(call.id);
        break;
    case QueueOperation::setPriority:
        engine.setPriority(call.priority, call.id);
        break;
    case QueueOperation::pauseAll:
        engine.pauseAll();
        break;
    case QueueOperation::resumeAll:
        engine.resumeAll();
        break;
    case QueueOperation::clearFinished:
        engine.clearFinished();
        break;
    }
}

void sendToEngine(AppState& app, QueueCall call)
{
    const std::weak_ptr<AppState> weak = app.weak_from_this();
    detach(callEngine(app.shared_from_this(), call), [weak](std::exception_ptr error) {
        if (auto state = weak.lock())
            state->reportFailure(error);
    });
}

} // namespace pemo
