#include "Async/Detach.hpp"

#include <QtGlobal>

#include "PemoError.hpp"

namespace pemo {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, FailureReporter report)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (report) {
        try {
            report(failure);
        } catch (...) {
            qWarning("ftp-pemo: the failure reporter of a background flow failed itself");
        }
    } else {
        qWarning("ftp-pemo: a background flow failed: %s", qUtf8Printable(userMessage(failure)));
    }
}

} // namespace

void detach(QCoro::Task<void> task, FailureReporter report)
{
    // guarded() starts at once and owns its frame until it ends; its Task may go.
    auto run = guarded(std::move(task), std::move(report));
}

} // namespace pemo
