#pragma once

// The application's questions, one at a time: each waits for its turn in the question
// queue, is worded by PromptTexts and shown through the PromptService. Main thread only.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "Prompts/PromptQueue.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Seams/PromptService.hpp"

namespace pemo {

class Prompts : public std::enable_shared_from_this<Prompts> {
public:
    explicit Prompts(std::shared_ptr<PromptService> service);

    // The typed text (possibly empty), nothing on Cancel.
    QCoro::Task<std::optional<QString>> password(QString subtitle, std::stop_token stop);
    // True only for the accepting button.
    QCoro::Task<bool> hostKey(HostKeyChallenge challenge, std::stop_token stop);
    // "yes" only for "Yes, continue"; nothing otherwise.
    QCoro::Task<std::optional<QString>> sshConfirm(QString host, QString prompt, std::stop_token stop);
    // The typed text, nothing on Cancel.
    // again: see PromptTexts::sshSecret.
    QCoro::Task<std::optional<QString>> sshSecret(QString host, QString prompt, std::stop_token stop,
                                                  bool again = false);
    QCoro::Task<std::optional<PromptTexts::HiddenFilesChoice>> hiddenFiles(HiddenFinding finding,
                                                                           TransferDirection direction,
                                                                           bool canRemember);
    QCoro::Task<void> info(QString title, QString message);
    // Nothing on cancel, and for a stop, which closes the question or keeps it from showing.
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, std::optional<QString> start,
                                                     std::stop_token stop = {});
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName);

    // Any alert in its turn; a question stopped while it waits is never shown and answers
    // its cancel button.
    QCoro::Task<AlertAnswer> ask(AlertSpec spec, std::stop_token stop);

    PromptQueue& queue() { return m_queue; }
    // Whether a question is shown now, so that a new one waits for its turn.
    bool isAsking() const { return m_queue.busy(); }
    // Raises the question shown now.
    void bringToFront() { m_service->bringToFront(); }

private:
    std::shared_ptr<PromptService> m_service;
    PromptQueue m_queue;
};

} // namespace pemo
