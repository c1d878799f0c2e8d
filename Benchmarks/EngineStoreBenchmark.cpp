// The engine with its database on disk and 8 jobs reporting progress: how long enqueueing
// 100,000 records and pausing them all keep the caller, and how long a caller waits for a
// snapshot meanwhile. The store's writes must stay out of the engine's lock.

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

// Times three calls on an engine whose 100,000 jobs do nothing but report progress until stopped:
// enqueue, snapshot while eight jobs run, and pauseAll. Sampling starts only once eight jobs are
// running, so the snapshots compete with live progress reports. The jobs never finish by
// themselves, so pauseAll has to come before the wait for idle. Exceeding one of the four maximums
// makes the benchmark return 1.
constexpr int jobCount = 100000;
constexpr int limit = 8;
constexpr double maximumEnqueueMs = 1000;
constexpr double maximumPauseAllMs = 500;
constexpr double maximumSnapshotP99Ms = 1;
constexpr double maximumSnapshotMaxMs = 10;
constexpr auto samplingTime = std::chrono::seconds(2);

double milliseconds(double elapsedSeconds)
{
    return elapsedSeconds * 1000.0;
}

// A job that reports progress every millisecond until it is stopped.
QString reportingBody(const TransferJob& job, TransferJobContext& context)
{
    qint64 bytes = 0;
    while (!job.stop.stop_requested()) {
        bytes += 4096;
        context.progress(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop ends only on a stop request, so this throw is the body's one way out and it never
    // returns a result.
    throw PemoError::cancelled();
}

// Walks a whole fresh snapshot on each call; every comparison adds 0 or 1 to the count.
int runningJobs(TransferEngine& engine)
{
    const TransferQueueView view = engine.snapshot();
    int running = 0;
    for (const auto& snapshot : view)
        running += snapshot.record.state == TransferState::running;
    return running;
}

int benchmark()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    auto database = std::make_shared<PemoDatabase>(dir.filePath(u"pemo.sqlite"_s));
    auto server = std::make_shared<InMemoryFileSystem>();
    const QUuid bookmark = QUuid::createUuid();
    const QList<TransferRecord> records = bench::pendingUploads(bookmark, dir.path(), jobCount, 100000000, jobCount);

    // Held in an optional so that the engine can be destroyed before the results are printed.
    std::optional<TransferEngine> engine;
    engine.emplace(
        database, limit, std::make_shared<ActivityLog>(2000),
        [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
        &reportingBody);

    const double enqueueMs = milliseconds(seconds([&] { engine->enqueue(records); }));
    while (runningJobs(*engine) < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<double> waits;
    const auto until = std::chrono::steady_clock::now() + samplingTime;
    while (std::chrono::steady_clock::now() < until) {
        // The pause between samples lies outside the timed call, and it keeps the two seconds to
        // roughly 2000 samples at most.
        waits.push_back(milliseconds(seconds([&] { engine->snapshot(); })));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::sort(waits.begin(), waits.end());
    // Nearest sample in the sorted list: with 1500 waits the index is 1485, which leaves 14 slower
    // ones above it. The list must not be empty, as size() - 1 would wrap around.
    const double p99 = waits[std::min(waits.size() - 1, size_t(double(waits.size()) * 0.99))];
    const double worst = waits.back();

    const double pauseAllMs = milliseconds(seconds([&] { engine->pauseAll(); }));
    // Counted from the return of pauseAll; this time is printed but has no maximum.
    const double storedMs = milliseconds(seconds([&] { engine->waitUntilIdle(); }));
    engine.reset();

    std::printf("engine store: enqueue %d %.0f ms, pauseAll %.0f ms, snapshot p99 %.2f ms max %.2f ms\n", jobCount,
                enqueueMs, pauseAllMs, p99, worst);
    std::fprintf(stderr, "bench-engine-store: %zu snapshots; all records stored %.0f ms after pauseAll\n",
                 waits.size(), storedMs);
    bool met = true;
    // A value equal to its maximum passes. One miss does not end the checks, so every exceeded
    // maximum is reported.
    const auto check = [&](const char* what, double value, double maximum) {
        if (value > maximum) {
            std::fprintf(stderr, "bench-engine-store: %s %.2f ms, above %.0f ms\n", what, value, maximum);
            met = false;
        }
    };
    check("enqueue", enqueueMs, maximumEnqueueMs);
    check("pauseAll", pauseAllMs, maximumPauseAllMs);
    check("snapshot p99", p99, maximumSnapshotP99Ms);
    check("snapshot max", worst, maximumSnapshotMaxMs);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-engine-store", benchmark);
}
