#pragma once

// The last step of a transfer preparation, handing its records to the engine, against the
// preparation's cancellation: whichever of the two comes first wins, once, from either
// thread. A cancellation in time leaves nothing queued; one that comes after the handing
// over has begun changes nothing, and the preparation ends on its own.

#include <atomic>

#include "TransferConflicts.hpp"

namespace pemo {

class TransferEngine;

class QueueCommit {
public:
    // False once the handing over has begun.
    bool cancel();
    // False once cancelled.
    bool begin();

private:
    enum class State { open, cancelled, begun };
    bool settle(State to);

    std::atomic<State> m_state = State::open;
};

// On a worker: queues the records ("Keep both" targets protected first) unless the
// preparation was cancelled first; whether it did.
bool queuePrepared(TransferEngine& engine, const TransferConflicts::Resolution& resolution, QueueCommit& commit);

} // namespace pemo
