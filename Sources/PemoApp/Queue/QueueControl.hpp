#pragma once

// What every queue control does, wherever it sits (a row, the summary strip, the focus view,
// a menu, the settings): it sends one operation to the engine and waits for nothing. The calls
// run in the engine's lane (State/EngineLane.hpp), behind every engine call made before them;
// their effect reaches every window as the engine's next snapshot.

#include <QUuid>

#include <functional>

#include "TransferModels.hpp"

namespace pemo {

class AppState;
class TransferEngine;

// The engine's queue operations, as the controls name them.
enum class QueueOperation { pause, resume, cancel, remove, setPriority, pauseAll, resumeAll, clearFinished };

struct QueueCall {
    QueueOperation operation;
    QUuid id;                                           // none for the operations on the whole queue
    TransferPriority priority = TransferPriority::normal; // for setPriority

    bool operator==(const QueueCall&) const = default;
};

// Runs the call on the engine; blocks as the engine's operation does.
void applyQueueCall(TransferEngine& engine, const QueueCall& call);

// From the main thread: queues the call behind the ones sent before it and returns. A call
// made during start-up acts once there is an engine; a failure goes to the log.
void sendToEngine(AppState& app, std::function<void(TransferEngine&)> call);
void sendToEngine(AppState& app, QueueCall call);

} // namespace pemo
