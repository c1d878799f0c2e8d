#pragma once

// Fire-and-forget: the only way a flow is started without being awaited. A dropped Task
// swallows its exception; detach() reports every one.

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace pemo {

// Receives the exception of a detached flow, on the main thread.
using FailureReporter = std::function<void(std::exception_ptr)>;

// Lets task run to its end; an exception it ends with goes to report (also a cancellation:
// the reporter decides what is silent). Without a reporter the failure is written to the
// process's warning output.
void detach(QCoro::Task<void> task, FailureReporter report);

} // namespace pemo
