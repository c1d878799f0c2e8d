#include "Prompts/PromptQueue.hpp"

#include "Async/MainThread.hpp"

namespace pemo {

struct PromptQueue::State {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiters;
};

namespace {

struct TurnAwaiter {
    std::shared_ptr<void> keep;
    bool* busy;
    std::deque<std::coroutine_handle<>>* waiters;

    bool await_ready() const noexcept { return !*busy; }
    void await_suspend(std::coroutine_handle<> waiter) { waiters->push_back(waiter); }
    void await_resume() const noexcept {}
};

} // namespace

PromptQueue::PromptQueue() : m_state(std::make_shared<State>()) {}

QCoro::Task<PromptQueue::Turn> PromptQueue::turn()
{
    std::shared_ptr<State> state = m_state;
    TurnAwaiter awaiter{state, &state->busy, &state->waiters};
    co_await awaiter;
    // Either the queue was free or the previous holder handed its turn over (busy stays set).
    state->busy = true;
    co_return Turn(state);
}

bool PromptQueue::busy() const
{
    return m_state->busy;
}

qsizetype PromptQueue::waiting() const
{
    return qsizetype(m_state->waiters.size());
}

PromptQueue::Turn& PromptQueue::Turn::operator=(Turn&& other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

PromptQueue::Turn::~Turn()
{
    release();
}

void PromptQueue::Turn::release()
{
    std::shared_ptr<State> state = std::move(m_state);
    if (!state)
        return;
    if (state->waiters.empty()) {
        state->busy = false;
        return;
    }
    // Handed over in a later pass of the event loop, so that the next dialog does not open
    // inside the closing one's handler.
    const std::coroutine_handle<> next = state->waiters.front();
    state->waiters.pop_front();
    if (!postToMainThread([next] { next.resume(); }))
        state->busy = false;
}

} // namespace pemo
