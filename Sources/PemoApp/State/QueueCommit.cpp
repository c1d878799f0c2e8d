#include "State/QueueCommit.hpp"

#include "TransferEngine.hpp"

namespace pemo {

bool QueueCommit::settle(State to)
{
    State expected = State::open;
    return m_state.compare_exchange_strong(expected, to) || expected == to;
}

bool QueueCommit::cancel()
{
    return settle(State::cancelled);
}

bool QueueCommit::begin()
{
    return settle(State::begun);
}

bool queuePrepared(TransferEngine& engine, const TransferConflicts::Resolution& resolution, QueueCommit& commit)
{
    if (!commit.begin())
        return false;
    // "Keep both" copies were given names that were free when they were chosen; they must
    // never replace a file that took such a name meanwhile.
    if (!resolution.protectedIDs.isEmpty())
        engine.protectExisting(resolution.protectedIDs);
    engine.enqueue(resolution.records);
    return true;
}

} // namespace pemo
