#pragma once

// One question at a time: a main-thread queue of turns in arrival order. A flow awaits its
// turn, shows its dialog, and gives the turn back by letting the Turn go.
//
//     auto waiting = queue.turn();
//     PromptQueue::Turn turn = co_await std::move(waiting);

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <memory>

namespace pemo {

class PromptQueue {
    struct State;

public:
    // Holding one means the question may be shown; destroying it lets the next one in.
    class Turn {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn&& other) noexcept : m_state(std::move(other.m_state)) {}
        Turn& operator=(Turn&& other) noexcept;
        ~Turn();

    private:
        void release();
        std::shared_ptr<State> m_state;
    };

    PromptQueue();

    // Resolves at once when no question is shown, otherwise after every earlier turn ended.
    QCoro::Task<Turn> turn();

    // Whether a turn is held now.
    bool busy() const;
    // Turns waiting behind the one held.
    qsizetype waiting() const;

private:
    std::shared_ptr<State> m_state;
};

} // namespace pemo
