#pragma once

// Child processes without a shell: an argument vector, an optional environment and working
// folder, each standard stream a pipe, the null device or the application's own. The child
// ends on a stop request of the token it was started with (SIGTERM, SIGKILL after a grace).

#include <QByteArray>
#include <QByteArrayView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "PemoError.hpp"
#include "Posix/ProcessExit.hpp"
#include "Posix/UniqueFd.hpp"

namespace pemo {

// Ignores SIGPIPE for the whole process, once: a write into a pipe or socket whose reader has
// gone then fails with EPIPE instead of ending the application. Called before the first child
// starts; the application also calls it at start.
void ignoreSigpipeOnce();

// How one standard stream of a child is connected.
enum class ChildStream {
    null,    // the null device
    pipe,    // a pipe to this process
    inherit, // the application's own stream
};

struct ChildProcessOptions {
    QString program;        // a path, or a bare name looked up in PATH
    QStringList arguments;  // after argv[0], which is the program itself
    std::optional<QProcessEnvironment> environment; // nothing: the application's environment
    std::optional<QString> workingDirectory;        // nothing: the application's
    ChildStream input = ChildStream::null;
    ChildStream output = ChildStream::null;
    ChildStream error = ChildStream::null;
    // When set, a descriptor of this process that the child gets as its descriptor 3 (so a
    // secret can reach it through a pipe that no other child holds). The caller keeps its own.
    int passedDescriptor = -1;
};

struct ExitStatus {
    int code = 0;           // the exit code, or the signal number when signalled
    bool signalled = false; // ended by a signal
    bool succeeded() const { return !signalled && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// The write end of a child's standard input. One thread writes at a time (callers serialise
// whole messages); close() may come from any thread.
class PipeWriter {
public:
    // Writes all of data, blocking while the pipe is full. False when the child has closed its
    // end or the writer is closed; nothing after a failed write reaches the child.
    bool write(QByteArrayView data);

    // The child sees the end of its input. A write in progress finishes first; idempotent.
    void close();

    // Asks the kernel for a pipe buffer of at least bytes (bulk data wakes the child less
    // often); the pipe keeps its size when that is refused.
    void requestCapacity(int bytes);

private:
    friend class ChildProcess;
    std::mutex m_mutex;
    UniqueFd m_fd;
    int m_writing = 0;
    bool m_closing = false;
};

// The read end of a child's standard output or error; one thread reads at a time.
class PipeReader {
public:
    // Blocks until bytes are there; 0 at the end of the stream (also for a stream that is no
    // pipe). Throws std::system_error when reading fails.
    qsizetype read(char* buffer, qsizetype capacity);
    // Up to maxSize bytes as they come; empty at the end.
    QByteArray readSome(qsizetype maxSize = 64 * 1024);
    // Everything up to the end.
    QByteArray readAll();

private:
    friend class ChildProcess;
    UniqueFd m_fd;
};

// PemoError::generic "Could not start <name>: <reason>" for a child process (or what it
// needs beside it) that could not be started; the reason is worded for the user. Keeps a
// cancellation as it is.
PemoError notStarted(const QString& name, std::exception_ptr error);

class ChildProcess {
public:
    static constexpr std::chrono::milliseconds terminationGrace{2000};

    // Starts the program. Throws std::system_error with the system's error when it cannot be
    // started (a missing program gives ENOENT), std::invalid_argument for an argument or
    // environment entry holding NUL, and PemoError::cancelled() when a stop was requested
    // already. A later stop request terminates the child.
    explicit ChildProcess(const ChildProcessOptions& options, std::stop_token token = {});
    // Closes standard input, terminates a child that still runs and reaps it. Threads that read
    // or write its pipes must have finished.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The pipes; a stream that is no pipe reads as ended and refuses writes.
    PipeWriter& input() { return m_input; }
    PipeReader& output() { return m_output; }
    PipeReader& errorOutput() { return m_error; }

    bool running() const { return !m_exit.isDone(); }
    // Nothing while the child runs.
    std::optional<ExitStatus> exitStatus() const;
    // Blocks until the child has ended.
    ExitStatus wait();
    // SIGTERM now, SIGKILL when the child is still there after terminationGrace. Returns at once;
    // any thread, any number of times.
    void terminate();

    // Done once the child has ended and its status is known.
    ProcessExit& exitLatch() { return m_exit; }

private:
    struct Terminator {
        ChildProcess* process;
        void operator()() const noexcept { process->terminate(); }
    };

    void reap();

    pid_t m_pid = -1;
    UniqueFd m_pidFd;
    UniqueFd m_wake;
    std::atomic<bool> m_terminating = false;
    ExitStatus m_status; // written by the reaper before m_exit is done
    ProcessExit m_exit;
    PipeWriter m_input;
    PipeReader m_output;
    PipeReader m_error;
    std::thread m_reaper;
    std::optional<std::stop_callback<Terminator>> m_onStop; // last: unregistered first
};

struct ProcessResult {
    ExitStatus status;
    QByteArray output; // standard output when it is a pipe
    QByteArray error;  // standard error when it is a pipe
};

// Runs the program to its end: feeds input to standard input when that is a pipe (then closes
// it; a child that stops reading just gets no more), collects standard output and error when
// they are pipes. Throws what ChildProcess throws, and PemoError::cancelled() after the
// terminated child has ended when a stop was requested.
ProcessResult runProcess(const ChildProcessOptions& options, QByteArrayView input, std::stop_token token);

// Starts the program (an absolute path) in a session of its own and as no child of this
// process, so that it outlives the application and is never waited for: standard input is
// the null device, both outputs are the application's. Returns once the program runs; throws
// std::system_error with the system's error when it cannot be started (ENOENT for a missing
// program or interpreter, EACCES for one that may not be run) and std::invalid_argument for
// an argument holding NUL.
void startDetached(const QString& program, const QStringList& arguments);

} // namespace pemo
