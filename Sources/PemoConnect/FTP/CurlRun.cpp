#include "FTP/CurlRun.hpp"

#include <QScopeGuard>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe makePipe()
{
    int fds[2];
    // Close-on-exec: no other child started meanwhile may hold an end of it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw notStarted(u"curl"_s, std::make_exception_ptr(std::system_error(errno, std::generic_category())));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads a stream to its end, keeping at most limit bytes; with stopsChild, passing the limit
// ends the child.
struct Drain {
    QByteArray bytes;
    bool overflowed = false;
    std::exception_ptr failure;

    void run(PipeReader& reader, qsizetype limit, bool stopsChild, ChildProcess& child)
    {
        try {
            char buffer[64 * 1024];
            while (const qsizetype count = reader.read(buffer, sizeof buffer)) {
                if (overflowed)
                    continue;
                if (bytes.size() + count > limit) {
                    overflowed = true;
                    bytes.append(buffer, limit - bytes.size());
                    if (stopsChild)
                        child.terminate();
                    continue;
                }
                bytes.append(buffer, count);
            }
        } catch (...) {
            failure = std::current_exception();
            child.terminate(); // nobody drains it any more
        }
    }
};

// How an upload is stopped: its input ends with what curl has been given, so that curl
// completes the transfer and waits for the server's final reply. A terminated curl would leave
// the bytes still in flight to reach the server after it is gone, and a resume that looks at
// the server's size meanwhile would append at the wrong place. A curl that has not ended
// within uploadStopGrace is terminated.
class UploadStop {
public:
    UploadStop(ChildProcess& child, std::stop_token stop) : m_child(child), m_watchdog([this] { watch(); })
    {
        m_onStop.emplace(std::move(stop), Arm{this});
    }
    ~UploadStop()
    {
        m_onStop.reset();
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_watchdog.join();
    }
    UploadStop(const UploadStop&) = delete;
    UploadStop& operator=(const UploadStop&) = delete;

private:
    struct Arm {
        UploadStop* self;
        void operator()() const noexcept { self->arm(); }
    };

    void arm()
    {
        m_child.input().close();
        {
            std::lock_guard lock(m_mutex);
            m_armed = true;
        }
        m_changed.notify_all();
    }

    void watch()
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_armed || m_closing; });
            if (!m_armed)
                return;
        }
        // Returns at once when the run is over: curl has ended by then.
        if (!m_child.exitLatch().waitFor(CurlRun::uploadStopGrace))
            m_child.terminate();
    }

    ChildProcess& m_child;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_closing = false;
    std::thread m_watchdog;
    std::optional<std::stop_callback<Arm>> m_onStop;
};

void sleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    throwIfCancelled(stop);
}

} // namespace

CurlResult runCurl(const CurlRun& run, std::stop_token stop)
{
    const bool uploads = run.uploadFrom >= 0;
    ChildProcessOptions options;
    options.program = run.program;
    options.input = ChildStream::pipe;
    options.output = ChildStream::pipe;
    options.error = ChildStream::pipe;
    // "-q" first: curl then reads no defaults file of the user's.
    options.arguments = {u"-q"_s, u"-K"_s, uploads ? u"/dev/fd/3"_s : u"-"_s};
    options.arguments += run.arguments;

    Pipe config;
    if (uploads) {
        config = makePipe();
        options.passedDescriptor = config.read.get();
    }

    throwIfCancelled(stop);
    // Any other run is terminated at once when stopped.
    std::optional<ChildProcess> started;
    try {
        started.emplace(options, uploads ? std::stop_token() : stop);
    } catch (...) {
        throw notStarted(u"curl"_s, std::current_exception());
    }
    ChildProcess& child = *started;
    config.read.reset();
    std::unique_ptr<UploadStop> uploadStop;
    if (uploads)
        uploadStop = std::make_unique<UploadStop>(child, stop);

    CurlResult result;
    Drain output;
    Drain error;
    {
        std::jthread outputReader([&] { output.run(child.output(), run.outputLimit, true, child); });
        std::jthread errorReader([&] { error.run(child.errorOutput(), CurlRun::errorLimit, false, child); });
        // Declared after the readers, so it ends curl before they are joined.
        auto terminateOnUnwind = qScopeGuard([&] {
            child.terminate();
            child.input().close();
        });

        if (uploads) {
            // curl reads its configuration before any data; a curl that has already ended
            // reports that by its status.
            (void)writeFully(config.write.get(), run.config);
            config.write.reset();
            child.input().requestCapacity(int(CurlRun::uploadChunk) * 4);

            qint64 position = run.startOffset;
            QByteArray chunk(CurlRun::uploadChunk, Qt::Uninitialized);
            while (!stop.stop_requested()) {
                const qsizetype count = readUpTo(run.uploadFrom, chunk.data(), chunk.size(), run.uploadPath);
                if (count == 0 || stop.stop_requested())
                    break;
                if (!child.input().write(QByteArrayView(chunk.constData(), count)))
                    break; // curl closed its input; its status says why
                position += count;
                if (run.progress)
                    run.progress(position);
            }
        } else {
            (void)child.input().write(run.config);
        }
        child.input().close();

        while (!child.exitLatch().waitFor(CurlRun::tickInterval)) {
            if (run.tick)
                run.tick();
        }
        terminateOnUnwind.dismiss();
    }
    const ExitStatus status = child.wait();
    throwIfCancelled(stop);
    if (output.failure)
        std::rethrow_exception(output.failure);
    if (error.failure)
        std::rethrow_exception(error.failure);

    result.status = status.code;
    result.signalled = status.signalled;
    result.output = std::move(output.bytes);
    result.outputTooLarge = output.overflowed;
    result.error = QString::fromUtf8(error.bytes);
    return result;
}

bool isTransient(const CurlResult& result)
{
    if (!result.signalled && (result.status == 52 || result.status == 55 || result.status == 56))
        return true;
    return result.error.contains(" 421"_L1);
}

CurlResult runCurlRetrying(const CurlRun& run, std::stop_token stop)
{
    CurlResult result = runCurl(run, stop);
    for (int attempt = 1; attempt <= 3 && isTransient(result); ++attempt) {
        sleepFor(std::chrono::milliseconds(200 * attempt), stop);
        result = runCurl(run, stop);
    }
    return result;
}

} // namespace pemo
