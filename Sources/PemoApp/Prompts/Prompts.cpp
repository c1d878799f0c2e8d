/*
 * Asks the user one question at a time and turns each answer into the value its caller needs.
 * Alerts go through ask(), which waits for a turn, shows the alert and answers Cancel once a stop
 * is requested; the folder and save dialogs take turns from the same queue themselves. password(),
 * hostKey() and the ssh questions read the answer by button index, so they depend on the button
 * order set in PromptTexts.
 */
#include "Prompts/Prompts.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

Prompts::Prompts(std::shared_ptr<PromptService> service) : m_service(std::move(service)) {}

QCoro::Task<AlertAnswer> Prompts::ask(AlertSpec spec, std::stop_token stop)
{
    // Keeps the object alive while the coroutine is suspended, since the caller may drop its last
    // reference before the answer comes. The object must be owned by a shared_ptr, or
    // shared_from_this() throws.
    auto self = shared_from_this();
    auto waiting = m_queue.turn();
    // The turn is a local of the coroutine, so it lasts until the alert has been answered.
    PromptQueue::Turn turn = co_await std::move(waiting);
    if (stop.stop_requested())
        co_return AlertAnswer{spec.cancelButton, {}, false};
    auto shown = m_service->alert(spec, stop);
    AlertAnswer answer = co_await std::move(shown);
    // A stop can arrive while the alert is open. Checking again after the await makes the stop win
    // over a password or an acceptance already given.
    if (stop.stop_requested())
        answer = AlertAnswer{spec.cancelButton, {}, false};
    co_return answer;
}

QCoro::Task<std::optional<QString>> Prompts::password(QString subtitle, std::stop_token stop)
{
    auto self = shared_from_this();
    auto asked = ask(PromptTexts::password(subtitle), stop);
    const AlertAnswer answer = co_await std::move(asked);
    // Button 0 is Connect. An empty text there still gives an optional with a value, unlike the
    // nullopt of Cancel.
    co_return answer.button == 0 ? std::optional<QString>(answer.text) : std::nullopt;
}

QCoro::Task<bool> Prompts::hostKey(HostKeyChallenge challenge, std::stop_token stop)
{
    auto self = shared_from_this();
    auto asked = ask(PromptTexts::hostKey(challenge), stop);
    const AlertAnswer answer = co_await std::move(asked);
    co_return answer.button == 1;
}

QCoro::Task<std::optional<QString>> Prompts::sshConfirm(QString host, QString prompt, std::stop_token stop)
{
    auto self = shared_from_this();
    auto asked = ask(PromptTexts::sshConfirm(host, prompt), stop);
    const AlertAnswer answer = co_await std::move(asked);
    // ssh gets this literal word, not the button's title.
    co_return answer.button == 1 ? std::optional<QString>(u"yes"_s) : std::nullopt;
}

QCoro::Task<std::optional<QString>> Prompts::sshSecret(QString host, QString prompt, std::stop_token stop,
                                                       bool again)
{
    auto self = shared_from_this();
    auto asked = ask(PromptTexts::sshSecret(host, prompt, again), stop);
    const AlertAnswer answer = co_await std::move(asked);
    co_return answer.button == 0 ? std::optional<QString>(answer.text) : std::nullopt;
}

QCoro::Task<std::optional<PromptTexts::HiddenFilesChoice>> Prompts::hiddenFiles(HiddenFinding finding,
                                                                                 TransferDirection direction,
                                                                                 bool canRemember)
{
    auto self = shared_from_this();
    // A default stop token never reports a stop, so ask() passes on the service's answer
    // unchanged.
    auto asked = ask(PromptTexts::hiddenFiles(finding, direction, canRemember), {});
    const AlertAnswer answer = co_await std::move(asked);
    co_return PromptTexts::hiddenFilesChoice(answer);
}

QCoro::Task<void> Prompts::info(QString title, QString message)
{
    auto self = shared_from_this();
    auto asked = ask(PromptTexts::info(title, message), {});
    co_await std::move(asked);
}

QCoro::Task<std::optional<QString>> Prompts::chooseFolder(QString title, std::optional<QString> start,
                                                          std::stop_token stop)
{
    auto self = shared_from_this();
    auto waiting = m_queue.turn();
    PromptQueue::Turn turn = co_await std::move(waiting);
    if (stop.stop_requested())
        co_return std::nullopt;
    auto chosen = m_service->chooseFolder(title, start, stop);
    std::optional<QString> folder = co_await std::move(chosen);
    if (stop.stop_requested())
        folder.reset();
    co_return folder;
}

QCoro::Task<std::optional<QString>> Prompts::saveFile(QString suggestedName)
{
    auto self = shared_from_this();
    auto waiting = m_queue.turn();
    PromptQueue::Turn turn = co_await std::move(waiting);
    auto chosen = m_service->saveFile(suggestedName, {});
    co_return co_await std::move(chosen);
}

} // namespace pemo
