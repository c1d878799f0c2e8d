// The sync sheet's Compare (SyncRunner::previewDetailed, both trees read and compared) over
// both SSH backends against `rsync -an --delete` over ssh on the test sshd, the same
// comparison as a whole process, its connection included: trees of folders of 100 empty
// files, 1 % of them changed on this computer, at 10,000 and 100,000 files. The clients
// alternate in each round; a ratio is the median of the per-round ratios of rsync's time to
// pemo's, and must be at least 1.0.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.
// Optional arguments: a file count and a number of rounds.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "SSHBenchmarkSupport.hpp"
#include "SyncRunner.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int filesPerFolder = 100;
constexpr double minimumRatio = 1.0;
// Files and rounds of the runs `make bench` makes.
constexpr std::array<std::pair<int, int>, 2> defaultRuns{std::pair{10000, 5}, std::pair{100000, 3}};
const QString rsyncProgram = u"/usr/bin/rsync"_s;

// Folders of empty files; every hundredth file is written with one byte afterwards (changed).
void writeTree(const QString& root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString folder = root + u"/d%1"_s.arg(i / filesPerFolder, 5, 10, QChar(u'0'));
        if (i % filesPerFolder == 0 && !QDir().mkpath(folder))
            throw PemoError::localFile(u"cannot make "_s + folder);
        QFile file(folder + u"/f%1"_s.arg(i % filesPerFolder, 3, 10, QChar(u'0')));
        if (!file.open(QIODevice::WriteOnly))
            throw PemoError::localFile(u"cannot write "_s + file.fileName());
    }
}

void changeOnePercent(const QString& root, int files)
{
    for (int i = 0; i < files; i += filesPerFolder) {
        QFile file(root + u"/d%1/f%2"_s.arg(i / filesPerFolder, 5, 10, QChar(u'0'))
                              .arg((i / filesPerFolder) % filesPerFolder, 3, 10, QChar(u'0')));
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            throw PemoError::localFile(u"cannot change "_s + file.fileName());
    }
}

bool benchmark(int files, int rounds)
{
    const SSHBenchmark bench(u"bench-sync-compare"_s, QStringLiteral(PEMO_BINARY_DIR "/sshd-sync-compare"), 0);
    const QString tree = bench.localPath(u"tree"_s);
    writeTree(tree, files);
    const QString remoteTree = bench.remoteFolder + u"/tree"_s;
    const QFileInfo home(bench.remoteFolder);
    const QString owner = QString::number(home.ownerId()) + u":"_s + QString::number(home.groupId());
    if (!run(u"/bin/cp"_s, {u"-a"_s, tree, remoteTree}).status.succeeded() ||
        !run(u"/bin/chown"_s, {u"-R"_s, owner, remoteTree}).status.succeeded())
        throw PemoError::localFile(u"cannot place "_s + remoteTree);
    changeOnePercent(tree, files);
    run(u"/usr/bin/sync"_s, {});

    struct Backend {
        const char* name;
        std::shared_ptr<RemoteFileSystem> fs;
        Rates rates; // files per second
    };
    std::vector<Backend> backends;
    backends.push_back({"libssh",
                        SFTPFileSystem::connect(bench.host, bench.port,
                                                SFTPCredentials{bench.user, std::nullopt, bench.key},
                                                bench.trustingHostKey(), {}),
                        {}});
    backends.push_back(
        {"system-ssh",
         SystemSSHFileSystem::connect(bench.host, bench.port, bench.user, bench.key, bench.knownHosts, false,
                                      [](const SSHPromptRequest&, std::stop_token) { return std::nullopt; }, {}),
         {}});

    const QString ssh = u"ssh -i %1 -p %2 -o UserKnownHostsFile=%3 -o BatchMode=yes"_s.arg(
        bench.key, QString::number(bench.port), bench.knownHosts);
    const QString target = bench.user + u"@"_s + bench.host + u":"_s + remoteTree + u"/"_s;
    const SyncOptions options{SyncMode::upload, true, 2.0, true, {}, true};
    const qint64 changed = files / filesPerFolder;

    for (int round = 0; round < rounds; ++round) {
        for (Backend& backend : backends) {
            const auto pemo = [&] {
                qsizetype actions = 0;
                const double elapsed = seconds([&] {
                    actions = SyncRunner::previewDetailed(*backend.fs, tree, remoteTree, options, {}).actions.size();
                });
                if (actions != changed)
                    throw PemoError::generic(u"Compare found %1 actions, not %2"_s.arg(actions).arg(changed));
                return files / elapsed;
            };
            const auto rsync = [&] {
                bool ok = false;
                const double elapsed = seconds([&] {
                    ok = run(rsyncProgram, {u"-an"_s, u"--delete"_s, u"-e"_s, ssh, tree + u"/"_s, target})
                             .status.succeeded();
                });
                if (!ok)
                    throw PemoError::generic(u"rsync -an failed"_s);
                return files / elapsed;
            };
            measureRound(round, backend.rates, pemo, rsync);
        }
    }

    // Where pemo's time goes: each half of a Compare alone, once.
    std::fprintf(stderr, "bench-sync-compare: %d files: local tree alone %.2f s\n", files,
                 seconds([&] { SyncRunner::scanLocalTree(tree); }));
    for (Backend& backend : backends)
        std::fprintf(stderr, "bench-sync-compare: %d files %s: server tree alone %.2f s\n", files, backend.name,
                     seconds([&] { SyncRunner::scanRemote(*backend.fs, remoteTree, {}); }));

    bool met = true;
    for (Backend& backend : backends) {
        std::vector<double> ratios;
        for (size_t i = 0; i < backend.rates.pemo.size(); ++i)
            ratios.push_back(backend.rates.pemo[i] / backend.rates.peer[i]);
        const double ratio = median(ratios);
        const double pemoSeconds = files / median(backend.rates.pemo);
        const double rsyncSeconds = files / median(backend.rates.peer);
        std::printf("sync compare %d files %s: pemo %.2f s, rsync -an %.2f s, ratio %.2f\n", files, backend.name,
                    pemoSeconds, rsyncSeconds, ratio);
        std::fflush(stdout);
        met = met && ratio >= minimumRatio;
        backend.fs->disconnect();
    }
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: a file count and a number of rounds; without them the runs of `make bench`.
    std::vector<std::pair<int, int>> runs(defaultRuns.begin(), defaultRuns.end());
    if (argc > 1)
        runs = {{std::max(filesPerFolder, std::atoi(argv[1])), argc > 2 ? std::max(1, std::atoi(argv[2])) : 1}};
    return runBenchmark("bench-sync-compare", [&runs] {
        if (!QFileInfo(rsyncProgram).isExecutable()) {
            std::fprintf(stderr, "bench-sync-compare: %s is missing (scripts/packages.txt installs it)\n",
                         qPrintable(rsyncProgram));
            return 1;
        }
        bool met = true;
        for (const auto& [files, rounds] : runs)
            met = benchmark(files, rounds) && met;
        std::fprintf(stderr, "bench-sync-compare: target ratio >= %.1f to rsync -an --delete\n", minimumRatio);
        return met ? 0 : 1;
    });
}
