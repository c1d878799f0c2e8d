// Jobs per second of the transfer engine running a whole queue with a job body that does
// nothing, at 1000 and at 100,000 jobs: the rate per job must not collapse with the queue's
// size. Also the peak memory each queued job costs, and what an enqueue of 100,000 jobs takes
// at its peak against what the queue keeps of them once they are stored.

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <condition_variable>
#include <cstdio>
#include <exception>

#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int limit = 8;
constexpr double minimumRatio = 0.5;
constexpr qint64 maximumEnqueuePeakPerJob = 1024;

// Resident and peak resident memory in bytes, from /proc/self/status.
qint64 statusBytes(const char* key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

struct Run {
    double jobsPerSecond = 0;
    qint64 peakBytesPerJob = 0;
};

Run runQueue(int count)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    auto database = std::make_shared<PemoDatabase>(dir.filePath(u"pemo.sqlite"_s));
    auto server = std::make_shared<InMemoryFileSystem>();
    const QUuid bookmark = QUuid::createUuid();

    QList<TransferRecord> records = bench::pendingUploads(bookmark, dir.path(), count, 100, 1000);

    // Whole-process figures; this run is the largest so far when the peak matters.
    if (QFile clear(u"/proc/self/clear_refs"_s); clear.open(QIODevice::WriteOnly))
        clear.write("5");
    const qint64 before = statusBytes("VmRSS:");
    Run run;
    const double elapsed = seconds([&] {
        TransferEngine engine(
            database, limit, nullptr,
            [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
            [](const TransferJob&, TransferJobContext&) { return QString(); });
        engine.enqueue(records);
        records.clear();
        engine.waitUntilIdle();
        run.peakBytesPerJob = (statusBytes("VmHWM:") - before) / count;
    });
    run.jobsPerSecond = count / elapsed;
    return run;
}

struct Enqueue {
    qint64 peakBytesPerJob = 0;
    qint64 keptBytesPerJob = 0;
};

// The jobs wait while they are queued and stored; the caller's records are not counted.
Enqueue enqueuePeak(int count)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    auto database = std::make_shared<PemoDatabase>(dir.filePath(u"pemo.sqlite"_s));
    auto server = std::make_shared<InMemoryFileSystem>();
    const QList<TransferRecord> records = bench::pendingUploads(QUuid::createUuid(), dir.path(), count, 100, 1000);
    TransferEngine engine(
        database, 1, nullptr,
        [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
        [](const TransferJob& job, TransferJobContext&) {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, job.stop, [] { return false; });
            throwIfCancelled(job.stop);
            return QString();
        });
    if (QFile clear(u"/proc/self/clear_refs"_s); clear.open(QIODevice::WriteOnly))
        clear.write("5");
    const qint64 before = statusBytes("VmRSS:");
    engine.enqueue(records);
    engine.waitUntilStored();
    Enqueue result;
    result.peakBytesPerJob = (statusBytes("VmHWM:") - before) / count;
    result.keptBytesPerJob = (statusBytes("VmRSS:") - before) / count;
    engine.pauseAll();
    return result;
}

} // namespace

int main()
{
    try {
        // First, before the other runs leave freed memory that it could reuse unseen.
        const Enqueue enqueued = enqueuePeak(100000);
        const Run small = runQueue(1000);
        const Run large = runQueue(100000);
        const double ratio = large.jobsPerSecond / small.jobsPerSecond;
        std::printf("engine: 1000 jobs %.0f jobs/s, 100000 jobs %.0f jobs/s, ratio %.2f\n", small.jobsPerSecond,
                    large.jobsPerSecond, ratio);
        std::printf("engine: peak memory %lld bytes per queued job (100000 jobs)\n",
                    static_cast<long long>(large.peakBytesPerJob));
        std::printf("engine: enqueue of 100000 jobs peaks at %lld bytes per job, keeps %lld\n",
                    static_cast<long long>(enqueued.peakBytesPerJob), static_cast<long long>(enqueued.keptBytesPerJob));
        if (enqueued.peakBytesPerJob > maximumEnqueuePeakPerJob) {
            std::fprintf(stderr, "bench-engine: enqueue peak above %lld bytes per job\n",
                         static_cast<long long>(maximumEnqueuePeakPerJob));
            return 1;
        }
        if (ratio < minimumRatio) {
            std::fprintf(stderr, "bench-engine: ratio %.2f below %.2f\n", ratio, minimumRatio);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-engine: %s\n", e.what());
        return 1;
    }
}
