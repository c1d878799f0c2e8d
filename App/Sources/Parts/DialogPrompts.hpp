#pragma once

// The application's questions as real dialogs: each is shown with open() (never a nested
// event loop) and awaited until it is answered; a stop closes it with its cancel button, and
// one that goes with its window unanswered answers as cancelled.

#include <QPointer>
#include <QWidget>

#include "Seams/PromptService.hpp"

namespace pemo {

class DialogPrompts final : public PromptService {
public:
    QCoro::Task<AlertAnswer> alert(AlertSpec spec, std::stop_token stop) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, std::optional<QString> start,
                                                     std::stop_token stop) override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName, std::stop_token stop) override;
    void bringToFront() override;

private:
    QPointer<QWidget> m_shown; // the question shown now
};

} // namespace pemo
