// The queue view following the real engine: 10,000 and then 100,000 downloads queued against
// the in-memory backend, eight at a time copying slowly so that progress keeps coming, the
// queue list and its summary strip shown offscreen. The main thread takes the newest queue
// list ten times a second, as a busy window would; each delivery is timed from taking the list
// to the repainted list. A delivery costs what changed, so the larger queue's updates cost
// about what the smaller one's do.

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BenchmarkSupport.hpp"
#include "InMemoryFileSystem.hpp"
#include "Keychain.hpp"
#include "Queue/TransferViews.hpp"
#include "State/AppState.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

// The smaller queue comes first; the ratio at the end relies on this order.
constexpr int jobCounts[] = {10'000, 100'000};
constexpr int running = 8;
// Ticks of 100 ms over 15 s allow for about 150 updates per queue size.
constexpr auto tick = std::chrono::milliseconds(100);
constexpr auto duration = std::chrono::seconds(15);
// Milliseconds per update. Both limits hold for each queue size by itself.
constexpr double medianLimit = 5;
constexpr double maximumLimit = 16;

// Gives every bookmark the same in-memory server, whatever it is asked to open, so no network or
// sign-in is involved.
class MemoryOpener final : public ConnectionOpener {
public:
    explicit MemoryOpener(std::shared_ptr<InMemoryFileSystem> server) : m_server(std::move(server)) {}
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&, std::stop_token) override
    {
        return m_server;
    }

private:
    std::shared_ptr<InMemoryFileSystem> m_server;
};

double milliseconds(std::chrono::steady_clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The offscreen platform says so whenever the strip's text changes the window's size hints.
void quietPlatform(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(u"does not support propagateSizeHints"_s))
        return;
    // Replacing Qt's handler takes over all of its messages, so the others still have to be
    // printed here.
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

struct Costs {
    double median = 0;
    double maximum = 0;
};

// Builds a server, a database, an application state and a window of its own for each queue size,
// so the second measurement starts with nothing left from the first.
Costs measure(int jobCount)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    // Set before the state is created, so that the queue is kept in the temporary folder. The
    // second call points it at its own folder.
    qputenv("PEMO_DB", dir.filePath(u"pemo.sqlite"_s).toUtf8());

    // One shared buffer for every file; 4 KB every 25 ms, so that a copy takes a while.
    auto server = std::make_shared<InMemoryFileSystem>();
    const QByteArray contents(64 * 1024, 'p');
    const QDateTime modified = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < jobCount; ++i)
        server->addFile(u"/data/file-%1.bin"_s.arg(i), contents, modified);
    // A file of 64 KiB takes 16 chunks of 25 ms, at least 400 ms. Eight at a time finish about 20
    // files a second, or some 300 in 15 s, so even the smaller queue stays far from empty.
    server->setChunkSize(4096);
    server->setChunkDelay(std::chrono::milliseconds(25));

    AppState::Services services;
    services.opener = std::make_shared<MemoryOpener>(server);
    services.keychain = std::make_shared<InMemorySecretStore>();
    const std::shared_ptr<AppState> state = AppState::create(std::move(services));
    // Keeps the main thread's event loop turning until the condition holds; the coroutines below
    // need it to get on.
    const auto wait = [](const std::function<bool()>& done) {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    };
    bool started = false;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame but not the captures of its lambda. The flag may point to a
    // local variable, as the wait below does not end before it is set.
    auto starting = [](std::shared_ptr<AppState> target, bool* flag) -> QCoro::Task<void> {
        auto opening = target->start();
        co_await std::move(opening);
        *flag = true;
    };
    auto startTask = starting(state, &started);
    wait([&] { return started; });

    // Filled by position, so the order must follow the fields of Bookmark. Verification is off,
    // which leaves plain copying as the jobs' work.
    Bookmark bookmark{QUuid::createUuid(), u"Memory"_s, ProtocolKind::sftp, u"memory.example"_s, 22, u"bench"_s,
                      AuthMethod::privateKey, QString(), QString(), QString(), u"#3B82F6"_s, u"server.rack"_s, QString(),
                      false, running, QDateTime::currentDateTimeUtc(), QString(), false, false, false,
                      TransferVerification::off, ExistingFilePolicy::ask, HiddenFilePolicy::ask};
    bool saved = false;
    auto saving = [](std::shared_ptr<AppState> target, Bookmark stored, bool* flag) -> QCoro::Task<void> {
        auto storing = target->save(stored, std::nullopt);
        co_await std::move(storing);
        *flag = true;
    };
    auto saveTask = saving(state, bookmark, &saved);
    // The records below carry this bookmark's id, so it is stored before they are enqueued.
    wait([&] { return saved; });
    state->engineForTests().setLimit(running, bookmark.id);

    QList<TransferRecord> records;
    records.reserve(jobCount);
    const QDateTime created = QDateTime::currentDateTimeUtc();
    // The same index names the file on the server and the local target, so each job has a source
    // that exists and a target of its own.
    for (int i = 0; i < jobCount; ++i)
        records.append(TransferRecord{QUuid::createUuid(), bookmark.id, TransferDirection::download,
                                      dir.filePath(u"file-%1.bin"_s.arg(i)), u"/data/file-%1.bin"_s.arg(i),
                                      contents.size(), 0, TransferState::pending, TransferPriority::normal, std::nullopt,
                                      created, std::nullopt, std::nullopt, std::nullopt});
    state->engineForTests().enqueue(records);
    // The window is built only once the main thread's list holds all jobs, so the first fill is
    // timed with the full queue.
    wait([&] { return state->transfers().size() == jobCount; });

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* summary = new QueueSummary(*state, &window);
    auto* queue = new TransferQueueWidget(*state, &window);
    layout->addWidget(summary);
    layout->addWidget(queue);
    window.resize(900, 600);
    // Covers showing the window, its events and its first paint. It is reported for information
    // and has no limit.
    const auto fillStart = std::chrono::steady_clock::now();
    window.show();
    QCoreApplication::processEvents();
    window.repaint();
    const double fill = milliseconds(std::chrono::steady_clock::now() - fillStart);

    int deliveries = 0;
    // Only counts; the loop below compares the count before and after handling events to see
    // whether a new list came in.
    QObject::connect(state.get(), &AppState::transfersChanged, &window, [&] { ++deliveries; });
    std::vector<double> costs;
    const auto end = std::chrono::steady_clock::now() + duration;
    auto next = std::chrono::steady_clock::now() + tick;
    while (std::chrono::steady_clock::now() < end) {
        // Sleeping holds up the main thread on purpose: no event is handled until the tick, and
        // what has gathered by then is taken in one go.
        std::this_thread::sleep_until(next);
        // Counted from the schedule, not from the present time. If an update took 130 ms, the next
        // tick has already passed and the sleep returns at once.
        next += tick;
        const int before = deliveries;
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        // A tick without a new list is left out, since its almost empty cost would pull the median
        // down.
        if (deliveries == before)
            continue;
        // Paints right away, so that the drawing falls within the measured time.
        window.repaint();
        costs.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    qsizetype completed = 0;
    for (const TransferSnapshot& snapshot : state->transfers())
        completed += snapshot.record.state == TransferState::completed;
    // The copying is stopped before the checks below, so an exception does not leave with jobs
    // still running.
    state->engineForTests().pauseAll();
    state->quit();

    // The largest element of an empty list must not be read, so a run without deliveries ends
    // here.
    if (costs.empty())
        throw std::runtime_error("no queue list was delivered");
    const Costs result{bench::median(costs), *std::max_element(costs.begin(), costs.end())};
    std::printf("queue view: %d jobs at 10 updates/s, %.2f ms per update (max %.2f ms)\n", jobCount, result.median,
                result.maximum);
    std::fflush(stdout);
    std::fprintf(stderr, "bench-queue-view: %zu deliveries, %lld jobs completed meanwhile, first fill %.1f ms\n",
                 costs.size(), qlonglong(completed), fill);
    return result;
}

int benchmark(int argc, char** argv)
{
    // Installed before the application object exists, so that messages from its start pass through
    // the filter too.
    qInstallMessageHandler(quietPlatform);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<Costs> results;
    for (const int jobCount : jobCounts)
        results.push_back(measure(jobCount));
    // The larger queue's median over the smaller one's: 2.4 ms against 2.0 ms gives 1.20. A value
    // near 1 means that an update does not grow with the queue. It is shown only; the limits
    // decide the result.
    std::printf("queue view: %d jobs against %d, ratio %.2f per update\n", jobCounts[1], jobCounts[0],
                results[1].median / results[0].median);
    std::fflush(stdout);
    bool within = true;
    for (const Costs& costs : results)
        within = within && costs.median <= medianLimit && costs.maximum <= maximumLimit;
    if (!within) {
        std::fprintf(stderr, "bench-queue-view: above the target (median %.0f ms, max %.0f ms)\n", medianLimit,
                     maximumLimit);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmark("bench-queue-view", [&] { return benchmark(argc, argv); });
}
