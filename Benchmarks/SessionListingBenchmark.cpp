// A window's local pane over a folder of 100,000 files, on the path the window takes: the
// session lists the folder, and the window's own table model, preparing its rows in the
// background, is fed the pane's listing and filter as the window feeds it (showListing). A
// listing is timed from the request to the first paint of its rows; the filter from the text
// reaching the pane, as the pane's field hands it over, to the first paint of the rows it
// leaves. Meanwhile a timer that should fire every 5 ms measures the longest time the main
// thread could not run it.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Keychain.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"
#include "Parts/DialogPrompts.hpp"
#include "RemotePath.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/RunTask.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr int entryCount = 100'000;
constexpr int rounds = 5;
constexpr double stallLimit = 50;
// Leaves 1,111 of the names ("entry 42.txt", "entry 420.txt" …).
const QString filterText = QStringLiteral("entry 42");

struct Round {
    double total = 0; // ms from the request to the first paint of the rows
    double stall = 0; // ms, the longest gap between two timer firings
};

// The calmest round: what a busy machine adds only ever lengthens a stall.
Round calmest(const std::vector<Round>& results)
{
    return *std::min_element(results.begin(), results.end(),
                             [](const Round& a, const Round& b) { return a.stall < b.stall; });
}

bool makeEntries(const QString& folder)
{
    QDir().mkpath(folder);
    for (int i = 0; i < entryCount; ++i) {
        QFile file(folder + u"/entry %1.txt"_s.arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

int benchmark(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(u"home"_s);
    qputenv("HOME", folder.filePath(u"home"_s).toUtf8());
    qputenv("PEMO_DB", folder.filePath(u"pemo.sqlite"_s).toUtf8());
    QApplication app(argc, argv);

    const QString big = folder.filePath(u"big"_s);
    if (!makeEntries(big)) {
        std::fprintf(stderr, "bench-session-listing: cannot create the entries in %s\n", qPrintable(big));
        return 1;
    }

    auto state = AppState::create({std::make_shared<DialogPrompts>(), std::make_shared<FactoryOpener>(),
                                   std::make_shared<InMemorySecretStore>()});
    testing::run(state->start());
    auto session = SessionModel::create(state);

    FileTableModel model(PaneSide::local, session->id());
    model.setPreparation(FileTableModel::Preparation::inBackground);
    FileTableView view(&model, u"Local files"_s);
    view.resize(1000, 700);
    view.show();
    PaneState& pane = session->pane(PaneSide::local);
    qsizetype shown = -1;
    bool homeListed = false;
    QObject::connect(&pane, &PaneState::changed, &model, [&] {
        homeListed = true;
        showListing(model, pane);
    });
    QObject::connect(&pane, &PaneState::filterChanged, &model, [&] { showListing(model, pane); });
    QObject::connect(&model, &FileTableModel::itemsShown, [&] {
        view.viewport()->repaint();
        shown = model.rowCount();
    });
    showListing(model, pane);
    // The empty home folder first (an empty listing as the table holds already shows nothing new).
    while (!homeListed || model.isPreparing())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);

    QElapsedTimer clock;
    qint64 lastTick = 0;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - lastTick) / 1e6);
        lastTick = now;
    });
    // Runs the step and waits until the table shows `rows` rows; false when it never does.
    const auto timed = [&](const std::function<void()>& step, qsizetype rows, std::vector<Round>& results) {
        shown = -1;
        clock.start();
        lastTick = 0;
        longest = 0;
        ticker.start();
        step();
        // Nothing is shown of the rows before they are complete.
        while (shown != rows) {
            if (clock.elapsed() > 120'000) {
                std::fprintf(stderr, "bench-session-listing: the table did not show %lld rows within 120 s\n",
                             static_cast<long long>(rows));
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        const double total = double(clock.nsecsElapsed()) / 1e6;
        ticker.stop();
        results.push_back({total, std::max(longest, double(clock.nsecsElapsed() - lastTick) / 1e6)});
        return true;
    };

    std::vector<Round> listings;
    for (int round = 0; round < rounds; ++round) {
        const bool ok = timed(
            [&] {
                if (round == 0)
                    session->navigateLocal(big);
                else
                    session->loadLocal();
            },
            entryCount, listings);
        if (!ok)
            return 1;
        // Unselect, so that a round never keeps the previous round's selection work.
        pane.setSelection({});
    }

    qsizetype matching = 0;
    for (const FileItem& item : pane.items())
        matching += Glob::matches(item.name, filterText);
    std::vector<Round> filters;
    std::vector<Round> unfiltered; // each filter round starts from the whole listing; not reported
    for (int round = 0; round < rounds; ++round) {
        if (!timed([&] { pane.setFilter(filterText); }, matching, filters)
            || !timed([&] { pane.setFilter(QString()); }, entryCount, unfiltered))
            return 1;
    }
    session->close();
    (void)testing::released(session);
    (void)testing::released(state);

    const Round listing = calmest(listings);
    const Round filter = calmest(filters);
    std::printf("window table, local listing: %d entries %.0f ms, longest main-thread stall %.0f ms\n", entryCount,
                listing.total, listing.stall);
    std::printf("window table, filter \"%s\": %lld of %d entries %.0f ms, longest main-thread stall %.0f ms\n",
                qPrintable(filterText), static_cast<long long>(matching), entryCount, filter.total, filter.stall);
    if (listing.stall > stallLimit || filter.stall > stallLimit) {
        std::fprintf(stderr, "bench-session-listing: the main thread stalled above %.0f ms\n", stallLimit);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmark("bench-session-listing", [&] { return benchmark(argc, argv); });
}
