/*
 * Maps a ToolRequest onto child process options, waits for the end and decodes both outputs into a
 * ToolOutcome. A tool that ran and failed is an ordinary outcome of run; only runTool makes an
 * exception of it.
 */
#include "Seams/ToolRunner.hpp"

#include <QFileInfo>

#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

ToolOutcome ProcessToolRunner::run(const ToolRequest& request, std::stop_token stop)
{
    ChildProcessOptions options;
    options.program = request.program;
    options.arguments = request.arguments;
    options.workingDirectory = request.workingDirectory;
    // An input that is present but empty still gets a pipe; only an absent one selects the null
    // device.
    options.input = request.input ? ChildStream::pipe : ChildStream::null;
    options.output = ChildStream::pipe;
    options.error = ChildStream::pipe;
    ProcessResult result;
    try {
        result = runProcess(options, request.input.value_or(QByteArray()), stop);
    } catch (...) {
        throw notStarted(QFileInfo(request.program).fileName(), std::current_exception());
    }
    return ToolOutcome{result.status.code, result.status.signalled, QString::fromUtf8(result.output),
                       QString::fromUtf8(result.error)};
}

QString runTool(ToolRunner& runner, const ToolRequest& request, std::stop_token stop)
{
    ToolOutcome outcome = runner.run(request, stop);
    if (outcome.succeeded())
        return outcome.output;
    if (!outcome.error.isEmpty())
        throw PemoError::localFile(outcome.error);
    // A tool killed by a signal also ends here if it wrote no error, with the signal number as
    // status.
    throw PemoError::localFile(request.program + u" exit "_s + QString::number(outcome.status));
}

} // namespace pemo
