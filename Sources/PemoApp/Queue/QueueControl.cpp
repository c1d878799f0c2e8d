/*
 * Carries queue commands from the controls to the transfer engine. A QueueCall is wrapped in a
 * function, handed to AppState::callEngine() and, when that function runs, mapped by
 * applyQueueCall() to one engine method.
 */
#include "Queue/QueueControl.hpp"

#include <memory>

#include "Async/Detach.hpp"
#include "State/AppState.hpp"

namespace pemo {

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

void sendToEngine(AppState& app, std::function<void(TransferEngine&)> call)
{
    // The call may finish after the application state is gone; the weak pointer neither prolongs
    // its life nor dangles, and a late error is then dropped.
    const std::weak_ptr<AppState> weak = app.weak_from_this();
    detach(app.callEngine(std::move(call)), [weak](std::exception_ptr error) {
        if (auto state = weak.lock())
            state->reportFailure(error);
    });
}

void sendToEngine(AppState& app, QueueCall call)
{
    // Captures a copy, since the parameter is gone when the lambda runs. The lambda converts to
    // std::function, so this picks the other overload and does not recurse.
    sendToEngine(app, [call](TransferEngine& engine) { applyQueueCall(engine, call); });
}

} // namespace pemo
