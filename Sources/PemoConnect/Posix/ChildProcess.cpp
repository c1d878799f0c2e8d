#include "Posix/ChildProcess.hpp"

#include "L10n.hpp"
#include "PemoError.hpp"
#include "Posix/FileIO.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

[[noreturn]] void throwSystemError(int error, const QString& what)
{
    throw std::system_error(error, std::generic_category(), what.toStdString());
}

// posix_spawn's C objects, destroyed on every way out.
struct SpawnFileActions {
    posix_spawn_file_actions_t actions;
    SpawnFileActions()
    {
        if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0)
            throwSystemError(rc, u"posix_spawn_file_actions_init"_s);
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes()
    {
        if (const int rc = posix_spawnattr_init(&attributes); rc != 0)
            throwSystemError(rc, u"posix_spawnattr_init"_s);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void check(int rc, const char* what)
{
    if (rc != 0)
        throwSystemError(rc, QString::fromLatin1(what));
}

QByteArray encoded(const QString& text, const char* role)
{
    QByteArray bytes = text.toUtf8();
    // A NUL would silently cut the value short in the child.
    if (bytes.contains('\0'))
        throw std::invalid_argument(std::string(role) + " contains NUL");
    return bytes;
}

// A NULL-terminated vector of C strings over byte arrays that it keeps alive.
class CStringVector {
public:
    void append(QByteArray bytes) { m_storage.push_back(std::move(bytes)); }
    char** data()
    {
        m_pointers.clear();
        for (QByteArray& bytes : m_storage)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char*> m_pointers;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe makePipe()
{
    int fds[2];
    // Close-on-exec, so that a child started meanwhile by another thread holds no end of it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwSystemError(errno, u"pipe2"_s);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// glibc 2.36 declares pidfd_open without C linkage, so the system call is made directly.
int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void ignoreSigpipeOnce()
{
    static const bool ignored = [] {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGPIPE, &action, nullptr) == 0;
    }();
    (void)ignored;
}

// ---------------------------------------------------------------------------------------------

bool PipeWriter::write(QByteArrayView data)
{
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_closing || !m_fd)
            return false;
        fd = m_fd.get();
        ++m_writing;
    }
    // Fails with EPIPE once the child has closed its input.
    const bool written = writeFully(fd, data);
    UniqueFd closing;
    {
        std::lock_guard lock(m_mutex);
        --m_writing;
        // Bytes lost once mean the stream is broken: nothing later may reach the child.
        if (!written)
            m_closing = true;
        if (m_closing && m_writing == 0)
            closing = std::move(m_fd);
    }
    return written;
}

void PipeWriter::requestCapacity(int bytes)
{
    const std::lock_guard lock(m_mutex);
    if (m_fd)
        (void)::fcntl(m_fd.get(), F_SETPIPE_SZ, bytes);
}

void PipeWriter::close()
{
    UniqueFd closing;
    std::lock_guard lock(m_mutex);
    m_closing = true;
    // A descriptor in use by a blocked write is closed by that write when it returns, so its
    // number cannot be reused under it.
    if (m_writing == 0)
        closing = std::move(m_fd);
}

qsizetype PipeReader::read(char* buffer, qsizetype capacity)
{
    if (!m_fd)
        return 0;
    for (;;) {
        const ssize_t count = ::read(m_fd.get(), buffer, static_cast<size_t>(capacity));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            throwSystemError(errno, u"read"_s);
    }
}

QByteArray PipeReader::readSome(qsizetype maxSize)
{
    QByteArray bytes(maxSize, Qt::Uninitialized);
    bytes.truncate(read(bytes.data(), maxSize));
    return bytes;
}

QByteArray PipeReader::readAll()
{
    QByteArray all;
    char buffer[64 * 1024];
    while (const qsizetype count = read(buffer, sizeof buffer))
        all.append(buffer, count);
    return all;
}

// ---------------------------------------------------------------------------------------------

ChildProcess::ChildProcess(const ChildProcessOptions& options, std::stop_token token)
{
    ignoreSigpipeOnce();
    throwIfCancelled(token);

    const QByteArray program = encoded(options.program, "program");
    CStringVector argv;
    argv.append(program);
    for (const QString& argument : options.arguments)
        argv.append(encoded(argument, "argument"));

    CStringVector envp;
    if (options.environment) {
        for (const QString& entry : options.environment->toStringList())
            envp.append(encoded(entry, "environment entry"));
    }

    const std::optional<QByteArray> workingDirectory = options.workingDirectory
        ? std::optional(encoded(*options.workingDirectory, "working directory"))
        : std::nullopt;

    SpawnFileActions actions;
    Pipe pipes[3];
    const ChildStream modes[3] = {options.input, options.output, options.error};
    for (int stream = 0; stream < 3; ++stream) {
        switch (modes[stream]) {
        case ChildStream::pipe: {
            pipes[stream] = makePipe();
            const int childEnd = stream == 0 ? pipes[stream].read.get() : pipes[stream].write.get();
            check(posix_spawn_file_actions_adddup2(&actions.actions, childEnd, stream), "adddup2");
            break;
        }
        case ChildStream::null:
            check(posix_spawn_file_actions_addopen(&actions.actions, stream, "/dev/null",
                                                   stream == 0 ? O_RDONLY : O_WRONLY, 0),
                  "addopen");
            break;
        case ChildStream::inherit:
            break;
        }
    }
    if (workingDirectory)
        check(posix_spawn_file_actions_addchdir_np(&actions.actions, workingDirectory->constData()),
              "addchdir");
    int firstClosed = 3;
    if (options.passedDescriptor >= 0) {
        // dup2 clears close-on-exec on the copy (also when the number is already 3).
        check(posix_spawn_file_actions_adddup2(&actions.actions, options.passedDescriptor, 3), "adddup2");
        firstClosed = 4;
    }
    // Nothing else of this process leaks into the child, whatever flags its descriptors carry.
    check(posix_spawn_file_actions_addclosefrom_np(&actions.actions, firstClosed), "addclosefrom");

    SpawnAttributes attributes;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGPIPE is ignored here; the child gets the ordinary behaviour back.
    sigaddset(&defaults, SIGPIPE);
    check(posix_spawnattr_setsigmask(&attributes.attributes, &noSignals), "setsigmask");
    check(posix_spawnattr_setsigdefault(&attributes.attributes, &defaults), "setsigdefault");
    check(posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "setflags");

    m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!m_wake)
        throwSystemError(errno, u"eventfd"_s);

    if (const int rc = ::posix_spawnp(&m_pid, program.constData(), &actions.actions, &attributes.attributes,
                                      argv.data(), options.environment ? envp.data() : environ);
        rc != 0)
        throwSystemError(rc, options.program);

    try {
        // The pid stays ours until it is reaped, so the descriptor names this very child.
        m_pidFd = UniqueFd(openPidFd(m_pid));
        if (!m_pidFd)
            throwSystemError(errno, u"pidfd_open"_s);
        m_reaper = std::thread([this] { reap(); });
    } catch (...) {
        killAndReap(m_pid);
        throw;
    }

    m_input.m_fd = std::move(pipes[0].write);
    m_output.m_fd = std::move(pipes[1].read);
    m_error.m_fd = std::move(pipes[2].read);
    // The child ends of the pipes close with `pipes` here: the child holds the only copies.

    m_onStop.emplace(std::move(token), Terminator{this});
}

ChildProcess::~ChildProcess()
{
    m_onStop.reset();
    m_input.close();
    if (running())
        terminate();
    if (m_reaper.joinable())
        m_reaper.join();
}

std::optional<ExitStatus> ChildProcess::exitStatus() const
{
    if (!m_exit.isDone())
        return std::nullopt;
    return m_status;
}

ExitStatus ChildProcess::wait()
{
    m_exit.wait();
    return m_status;
}

void ChildProcess::terminate()
{
    if (m_terminating.exchange(true))
        return;
    const std::uint64_t one = 1;
    if (::write(m_wake.get(), &one, sizeof one) < 0) {
        // Cannot happen for an eventfd below its maximum count.
    }
}

void ChildProcess::reap()
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> killAt;
    pollfd watched[2] = {{m_pidFd.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    for (;;) {
        int timeout = -1;
        if (killAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*killAt - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(watched, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break; // cannot watch: the blocking wait below still reaps
        }
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents != 0) {
            std::uint64_t count = 0;
            if (::read(m_wake.get(), &count, sizeof count) < 0) {
                // Only one wake is ever sent; nothing to recover.
            }
            watched[1].fd = -1;
            // Only this thread reaps, so the pid cannot have been reused yet.
            ::kill(m_pid, SIGTERM);
            killAt = Clock::now() + terminationGrace;
        }
        if (killAt && Clock::now() >= *killAt) {
            ::kill(m_pid, SIGKILL);
            killAt.reset();
        }
    }

    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped < 0)
        m_status = ExitStatus{-1, false};
    else if (WIFSIGNALED(status))
        m_status = ExitStatus{WTERMSIG(status), true};
    else
        m_status = ExitStatus{WEXITSTATUS(status), false};
    m_exit.finished();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Ends the child when the run unwinds before it has been waited for, so that no reader thread
// waits for a child nobody will stop.
struct TerminateOnUnwind {
    ChildProcess& child;
    int exceptions = std::uncaught_exceptions();
    ~TerminateOnUnwind()
    {
        if (std::uncaught_exceptions() > exceptions)
            child.terminate();
    }
};

} // namespace

ProcessResult runProcess(const ChildProcessOptions& options, QByteArrayView input, std::stop_token token)
{
    ChildProcess child(options, token);
    ProcessResult result;
    std::exception_ptr outputFailure;
    std::exception_ptr errorFailure;
    {
        const auto drain = [&child](PipeReader& reader, QByteArray& into, std::exception_ptr& failure) {
            try {
                into = reader.readAll();
            } catch (...) {
                failure = std::current_exception();
                child.terminate(); // nobody drains it any more
            }
        };
        std::jthread outputReader;
        std::jthread errorReader;
        TerminateOnUnwind guard{child};
        // Both outputs are drained before anything is written, so the child never stalls on a
        // full pipe while its input is fed.
        if (options.output == ChildStream::pipe)
            outputReader = std::jthread([&] { drain(child.output(), result.output, outputFailure); });
        if (options.error == ChildStream::pipe)
            errorReader = std::jthread([&] { drain(child.errorOutput(), result.error, errorFailure); });
        if (options.input == ChildStream::pipe)
            child.input().write(input);
        child.input().close();
    }
    result.status = child.wait();
    if (outputFailure)
        std::rethrow_exception(outputFailure);
    if (errorFailure)
        std::rethrow_exception(errorFailure);
    throwIfCancelled(token);
    return result;
}

PemoError notStarted(const QString& name, std::exception_ptr error)
{
    QString reason;
    try {
        std::rethrow_exception(error);
    } catch (const PemoError& failure) {
        if (isCancellation(failure))
            return failure;
        reason = failure.fullMessage();
    } catch (const std::system_error& failure) {
        reason = systemErrorText(failure.code().value());
    } catch (...) {
        reason = userMessage(std::current_exception());
    }
    return PemoError::generic(L(name + u" konnte nicht gestartet werden: "_s + reason,
                                u"Could not start "_s + name + u": "_s + reason));
}

void startDetached(const QString& program, const QStringList& arguments)
{
    CStringVector argv;
    argv.append(encoded(program, "program"));
    for (const QString& argument : arguments)
        argv.append(encoded(argument, "argument"));
    char** const args = argv.data();
    char** const environment = environ;

    // The program's exec closes the report's write end; a failure writes its errno into it.
    Pipe report = makePipe();
    const pid_t middle = ::fork();
    if (middle < 0)
        throwSystemError(errno, u"fork"_s);
    if (middle == 0) {
        // Only async-signal-safe calls from here: the other threads' locks may be held.
        const auto fail = [&report] {
            const int code = errno;
            (void)!::write(report.write.get(), &code, sizeof code);
            ::_exit(127);
        };
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0)
            fail();
        if (child > 0)
            ::_exit(0); // the program becomes init's child
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0)
            fail();
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaults, nullptr); // ignored here, not in the program
        ::execve(args[0], args, environment);
        fail();
    }
    report.write.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t got = 0;
    do
        got = ::read(report.read.get(), &code, sizeof code);
    while (got < 0 && errno == EINTR);
    if (got == sizeof code)
        throwSystemError(code, u"exec"_s);
}

} // namespace pemo
