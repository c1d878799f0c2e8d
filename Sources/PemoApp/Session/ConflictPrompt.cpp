#include "Session/ConflictPrompt.hpp"

#include <algorithm>

namespace pemo {

ConflictPrompt::ConflictPrompt(QList<TransferConflict> conflicts, TransferDirection direction, qsizetype total)
    : m_conflicts(std::move(conflicts)), m_direction(direction), m_total(std::max(total, m_conflicts.size()))
{
}

void ConflictPrompt::answer(Answer answer)
{
    if (!m_answer->ready())
        m_answer->resolve(std::move(answer));
}

QCoro::Task<ConflictPrompt::Answer> ConflictPrompt::answered()
{
    // The result, not the prompt, is what the waiter holds: a prompt dropped by its sheet
    // still delivers the answer given.
    const std::shared_ptr<SharedResult<Answer>> result = m_answer;
    auto waiting = result->wait();
    co_return co_await std::move(waiting);
}

} // namespace pemo
