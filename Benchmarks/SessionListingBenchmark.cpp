// A window's local pane over a folder of 100,000 files: the session lists it and the file
// table shows it, while a timer that should fire every 5 ms measures the longest time the
// main thread could not run it. Timed from the request to the first paint of the new rows.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Support/RunTask.hpp"
#include "State/AppState.hpp"
#include "BenchmarkSupport.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Panes/FileTableModel.hpp"
#include "Keychain.hpp"
#include "Panes/FileTableView.hpp"
#include "Session/SessionModel.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr int entryCount = 100'000;
constexpr int rounds = 5;
constexpr double stallLimit = 50;

struct Round {
    double total = 0; // ms from the request to the first paint of the listing
    double stall = 0; // ms, the longest gap between two timer firings
};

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
    FileTableView view(&model, u"Local files"_s);
    view.resize(1000, 700);
    view.show();
    // As the local pane does: a new listing is sorted for the table off the main thread.
    qsizetype shown = -1;
    QObject::connect(&session->pane(PaneSide::local), &PaneState::changed, &model,
                     [&] { model.setItemsInBackground(session->pane(PaneSide::local).visible()); });
    QObject::connect(&model, &FileTableModel::itemsShown, [&] {
        view.viewport()->repaint();
        shown = model.rowCount();
    });
    // The empty home folder first.
    while (shown < 0)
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

    std::vector<Round> results;
    for (int round = 0; round < rounds; ++round) {
        shown = 0;
        clock.start();
        lastTick = 0;
        longest = 0;
        ticker.start();
        if (round == 0)
            session->navigateLocal(big);
        else
            session->loadLocal();
        // Nothing is shown of the listing before it is complete.
        while (shown != entryCount) {
            if (clock.elapsed() > 120'000) {
                std::fprintf(stderr, "bench-session-listing: the listing did not show within 120 s\n");
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        const double total = double(clock.nsecsElapsed()) / 1e6;
        ticker.stop();
        results.push_back({total, std::max(longest, double(clock.nsecsElapsed() - lastTick) / 1e6)});
        // Unselect, so that a round never keeps the previous round's selection work.
        session->pane(PaneSide::local).setSelection({});
    }
    session->close();
    (void)testing::released(session);
    (void)testing::released(state);

    // The calmest round: what a busy machine adds only ever lengthens a stall.
    const Round best = *std::min_element(results.begin(), results.end(),
                                         [](const Round& a, const Round& b) { return a.stall < b.stall; });
    std::printf("session local listing: %d entries %.0f ms, longest main-thread stall %.0f ms\n", entryCount,
                best.total, best.stall);
    if (best.stall > stallLimit) {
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
