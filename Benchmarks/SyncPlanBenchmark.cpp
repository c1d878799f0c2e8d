// Scaling of the synchronisation planner alone: two synthetic trees that differ in 1 % of
// their files, planned at 100,000 and at 1,000,000 entries per tree. The planner must stay
// linear, so the smaller run must cost at least half as much per entry as the larger one.
// Memory is the growth of the peak resident set over one plan of the larger trees, per entry
// of both trees; the larger trees are planned first so that nothing freed earlier hides it.

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <malloc.h>

#include <sys/resource.h>
#include <time.h>

#include "SyncPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr int filesPerFolder = 100;
constexpr int foldersPerProject = 50;
// The fastest of several rounds: what a busy machine adds only ever slows a round down.
constexpr int rounds = 5;

struct Trees {
    QList<SyncEntry> local;
    QList<SyncEntry> remote;
};

// Projects of folders of files, folder entries after their files as a local scan lists them.
// Of every 400 files one exists only locally, one only on the server, one differs in size
// and one is newer locally: 1 % of the files need an action.
Trees makeTrees(int entries)
{
    const QDateTime base(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    Trees trees;
    trees.local.reserve(entries);
    trees.remote.reserve(entries);
    int file = 0;
    for (int folder = 0; trees.local.size() < entries; ++folder) {
        const QString folderPath =
            u"project %1/Ordner %2"_s.arg(folder / foldersPerProject).arg(folder % foldersPerProject);
        for (int i = 0; i < filesPerFolder && trees.local.size() < entries - 1; ++i, ++file) {
            const QString name = folderPath + u"/Datei %1.dat"_s.arg(file);
            const QDateTime modified = base.addSecs(file);
            const int kind = file % 400;
            if (kind != 1)
                trees.local.append(SyncEntry{name, 1000 + file % 7, kind == 3 ? modified.addSecs(60) : modified,
                                             false});
            if (kind != 0)
                trees.remote.append(SyncEntry{QString(name), kind == 2 ? 999 : 1000 + file % 7, modified, false});
        }
        trees.local.append(SyncEntry{folderPath, 0, std::nullopt, true});
        trees.remote.append(SyncEntry{QString(folderPath), 0, base, true});
    }
    return trees;
}

// CPU time of the calling thread: a machine shared with other work delays the planner but
// does not make it do more, and the comparison is about the work.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    double milliseconds = std::numeric_limits<double>::max();
    qsizetype actions = 0;
    double bytesPerEntry = 0;
};

Result measure(int entries)
{
    const Trees trees = makeTrees(entries);
    const SyncOptions options{SyncMode::upload, true, 2.0, false, {u".DS_Store"_s, u"*.pemopart"_s}, true};
    Result result;
    for (int round = 0; round < rounds; ++round) {
        const long peakBefore = peakResidentKilobytes();
        QList<SyncAction> actions;
        const double start = threadSeconds();
        actions = SyncPlanner::plan(trees.local, trees.remote, options);
        const double elapsed = threadSeconds() - start;
        if (round == 0)
            result.bytesPerEntry = double(peakResidentKilobytes() - peakBefore) * 1024.0
                / double(trees.local.size() + trees.remote.size());
        result.milliseconds = std::min(result.milliseconds, elapsed * 1000.0);
        result.actions = actions.size();
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Freed memory stays in the heap for the next round at every size. glibc maps blocks
    // above 32 MB afresh for each allocation, so otherwise only the larger trees would pay
    // first-touch page faults in every round while the smaller ones reuse their memory.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    const Result large = measure(1'000'000);
    const Result small = measure(100'000);
    const double ratio = (small.milliseconds / 100'000.0) / (large.milliseconds / 1'000'000.0);
    std::printf("sync plan: 100000 entries %.1f ms, 1000000 entries %.1f ms, ratio %.2f\n", small.milliseconds,
                large.milliseconds, ratio);
    std::printf("sync plan memory: %.0f bytes per entry (peak RSS growth during one plan of 1000000 entries "
                "per tree, divided by the entries of both trees); %lld actions planned\n",
                large.bytesPerEntry, static_cast<long long>(large.actions));
    if (ratio < 0.5) {
        std::fprintf(stderr, "sync plan: per-entry cost grows with the tree size (ratio %.2f < 0.5)\n", ratio);
        return 1;
    }
    return 0;
}
