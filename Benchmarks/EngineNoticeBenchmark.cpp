// Notices of the engine's queue list for 5000 short jobs read by a reader that takes the
// newest list at most ten times a second, the way the main thread reads it: a list that
// lands in an unread slot must not give another notice.

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "InMemoryFileSystem.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int jobCount = 5000;
constexpr int maximumNotices = 200;
constexpr auto readerInterval = std::chrono::milliseconds(100);

int benchmark()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    auto database = std::make_shared<PemoDatabase>(dir.filePath(u"pemo.sqlite"_s));
    auto server = std::make_shared<InMemoryFileSystem>();
    TransferEngine engine(
        database, 8, std::make_shared<ActivityLog>(2000),
        [server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
        [](const TransferJob&, TransferJobContext&) { return QString(); });

    // The notice only posts, like a main-thread adapter; the reader takes the list later.
    std::mutex mutex;
    std::condition_variable_any posted;
    int notices = 0;
    bool pending = false;
    engine.updates().setNotice([&] {
        const std::lock_guard lock(mutex);
        ++notices;
        pending = true;
        posted.notify_one();
    });
    int reads = 0;
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex);
                if (!posted.wait(lock, stop, [&] { return pending; }))
                    return;
                pending = false;
            }
            if (engine.updates().take())
                ++reads;
            std::this_thread::sleep_for(readerInterval);
        }
    });

    const QUuid bookmark = QUuid::createUuid();
    const QList<TransferRecord> records = bench::pendingUploads(bookmark, dir.path(), jobCount, 100, 0);
    const double elapsed = seconds([&] {
        engine.enqueue(records);
        engine.waitUntilIdle();
    });
    reader.request_stop();
    reader.join();
    std::printf("engine notices: %d jobs %d notices\n", jobCount, notices);
    std::fprintf(stderr, "bench-engine-notices: %.2f s, %d lists read\n", elapsed, reads);
    if (notices > maximumNotices) {
        std::fprintf(stderr, "bench-engine-notices: %d notices, above %d\n", notices, maximumNotices);
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    return runBenchmark("bench-engine-notices", benchmark);
}
