#pragma once

// The one-shot question from a window's session to its existing-file sheet: the planned
// copies whose targets exist and that the bookmark's policy leaves to the user. The session
// awaits answered(); the sheet answers once with a choice per conflict, or with nothing to
// cancel the whole transfer. Every later answer is ignored. Main thread only.

#include <QHash>
#include <QList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "Async/SharedResult.hpp"
#include "TransferConflicts.hpp"
#include "TransferModels.hpp"

namespace pemo {

class ConflictPrompt {
public:
    // Choices by the id of a conflict's transfer record; nothing cancels.
    using Answer = std::optional<QHash<QUuid, ConflictChoice>>;

    // total: the records of the whole transfer, at least the number of conflicts.
    ConflictPrompt(QList<TransferConflict> conflicts, TransferDirection direction, qsizetype total);

    const QUuid& id() const { return m_id; }
    const QList<TransferConflict>& conflicts() const { return m_conflicts; }
    TransferDirection direction() const { return m_direction; }
    qsizetype total() const { return m_total; }

    // The first call answers; every later one does nothing.
    void answer(Answer answer);
    bool isAnswered() const { return m_answer->ready(); }
    // The answer, once given.
    QCoro::Task<Answer> answered();

private:
    const QUuid m_id = QUuid::createUuid();
    const QList<TransferConflict> m_conflicts;
    const TransferDirection m_direction;
    const qsizetype m_total;
    std::shared_ptr<SharedResult<Answer>> m_answer = std::make_shared<SharedResult<Answer>>();
};

} // namespace pemo
