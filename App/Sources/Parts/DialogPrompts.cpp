/*
 * Turns dialogs into tasks that can be awaited. Each question creates a dialog that deletes itself
 * on closing, notes it in m_shown for bringToFront() and waits on a SharedResult. The dialog's own
 * signal resolves that result, or its destruction does if no answer came. A stop request becomes a
 * reject() and so takes the same way as a cancel. The two file questions share runFileDialog(),
 * while alert() does its own wiring.
 */
#include "Parts/DialogPrompts.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <memory>

#include "Async/MainThread.hpp"
#include "Async/SharedResult.hpp"
#include "Parts/AlertDialog.hpp"

namespace pemo {

namespace {

// Closes the dialog (rejecting it) when stop is requested, from whatever thread asks.
class CloseOnStop {
public:
    // A stop callback runs on the thread that requests the stop, or right here if the stop was
    // requested before. It therefore only copies the shared pointer and posts; the QPointer is
    // read in the posted function, which may run after this object and the dialog are gone and
    // then finds null.
    CloseOnStop(QDialog* dialog, std::stop_token stop)
        : m_dialog(std::make_shared<QPointer<QDialog>>(dialog)),
          m_callback(std::move(stop), [dialog = m_dialog] {
              postToMainThread([dialog] {
                  if (*dialog)
                      (*dialog)->reject();
              });
          })
    {
    }

private:
    // Declared before m_callback, whose initialiser copies it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<QPointer<QDialog>> m_dialog;
    std::stop_callback<std::function<void()>> m_callback;
};

// Null when no window of the application is active; the dialog then has no parent.
QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

// A dialog that goes unanswered with the window it belongs to (a sheet closed behind it)
// answers onGone, so that its question ends and the next one gets its turn.
template <typename T> void answerWhenGone(QDialog* dialog, const std::shared_ptr<SharedResult<T>>& result, T onGone)
{
    // The connection shares ownership of the result, so it is still there when the dialog goes.
    // ready() keeps an answer given earlier from being resolved again.
    QObject::connect(dialog, &QObject::destroyed, [result, onGone = std::move(onGone)] {
        if (!result->ready())
            result->resolve(onGone);
    });
}

// The chosen path of a file dialog once it has finished; nothing when cancelled.
QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog, std::stop_token stop)
{
    auto result = std::make_shared<SharedResult<std::optional<QString>>>();
    // The selection is read while the dialog still exists. Accepting with nothing selected counts
    // as a cancel.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, result](int code) {
        const QStringList chosen = dialog->selectedFiles();
        result->resolve(code == QDialog::Accepted && !chosen.isEmpty() ? std::optional<QString>(chosen.first())
                                                                        : std::nullopt);
    });
    answerWhenGone<std::optional<QString>>(dialog, result, std::nullopt);
    // Lives in the coroutine's frame across the wait, so a stop can close the dialog until the
    // answer is in.
    const CloseOnStop closer(dialog, stop);
    dialog->open();
    auto waiting = result->wait();
    co_return co_await std::move(waiting);
}

} // namespace

QCoro::Task<AlertAnswer> DialogPrompts::alert(AlertSpec spec, std::stop_token stop)
{
    auto* dialog = new AlertDialog(spec, dialogParent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_shown = dialog;
    auto result = std::make_shared<SharedResult<AlertAnswer>>();
    QObject::connect(dialog, &AlertDialog::answered, dialog, [result](AlertAnswer answer) { result->resolve(answer); });
    answerWhenGone(dialog, result, AlertAnswer{spec.cancelButton, {}, false});
    const CloseOnStop closer(dialog, stop);
    // A question stopped beforehand is not opened: reject() emits the cancel answer, which the
    // connection above must already be there to receive.
    if (stop.stop_requested())
        dialog->reject();
    else
        dialog->open();
    auto waiting = result->wait();
    co_return co_await std::move(waiting);
}

QCoro::Task<std::optional<QString>> DialogPrompts::chooseFolder(QString title, std::optional<QString> start,
                                                                std::stop_token stop)
{
    auto* dialog = new QFileDialog(dialogParent(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_shown = dialog;
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    if (start)
        dialog->setDirectory(*start);
    auto running = runFileDialog(dialog, stop);
    co_return co_await std::move(running);
}

// Only asks for a path, empty on cancel; nothing is written here.
QCoro::Task<std::optional<QString>> DialogPrompts::saveFile(QString suggestedName, std::stop_token stop)
{
    auto* dialog = new QFileDialog(dialogParent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_shown = dialog;
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    auto running = runFileDialog(dialog, stop);
    co_return co_await std::move(running);
}

// The QPointer turns null once the dialog is deleted, so without a question this does nothing.
void DialogPrompts::bringToFront()
{
    if (!m_shown)
        return;
    m_shown->raise();
    m_shown->activateWindow();
}

} // namespace pemo
