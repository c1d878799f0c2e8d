#pragma once

// Runs the system's command-line tools (zip, unzip, sshfs, gio, an editor's launcher) as
// argument vectors, never through a shell, with an optional text on standard input (the only
// way a secret reaches one). Blocking: call it off the main thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace pemo {

struct ToolRequest {
    QString program;       // an absolute path
    QStringList arguments; // unchanged, after the program itself
    std::optional<QString> workingDirectory;
    // Written to standard input, which is then closed; without it standard input is the
    // null device, so a tool that asks a question gets no answer instead of waiting.
    std::optional<QByteArray> input;
};

struct ToolOutcome {
    int status = 0;        // the exit code, or the signal number when signalled
    bool signalled = false;
    QString output;        // standard output, UTF-8 with invalid bytes replaced
    QString error;         // standard error, likewise

    bool succeeded() const { return !signalled && status == 0; }
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;

    // Runs the tool to its end, reading both outputs completely. Throws when it cannot be
    // started (PemoError::generic naming the program) and PemoError::cancelled() after a stop
    // has ended it.
    virtual ToolOutcome run(const ToolRequest& request, std::stop_token stop) = 0;
};

// The real tools, as child processes.
class ProcessToolRunner final : public ToolRunner {
public:
    ToolOutcome run(const ToolRequest& request, std::stop_token stop) override;
};

// run(), then its standard output; a tool that fails throws PemoError::localFile with its
// error output, or "<program> exit <status>" when it wrote none.
QString runTool(ToolRunner& runner, const ToolRequest& request, std::stop_token stop);

} // namespace pemo
