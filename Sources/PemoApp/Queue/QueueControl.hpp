#pragma once

// What every queue control does, wherever it sits (a row, the summary strip, the focus view,
// a menu): it sends one operation to the engine and waits for nothing. The calls run off the
// main thread, one after another in the order the controls made them, as calls to one actor
// do; their effect reaches every window as the engine's next snapshot.

#include <QUuid>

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

// From the main thread: queues the call behind the ones sent before it and returns.
void sendToEngine(AppState& app, QueueCall call);

} // namespace pemo
