// The step that puts a finished small download in place so that a power cut keeps it:
// 4 KiB part files written by eight transfers at once, each then handed to the engine's
// durable move on a job thread of its own while the transfer goes on to the next file (as a
// job past its transfer waits for the disk without its slot), against the disk's own bound for the same steps grouped by hand in this program
// (64 files written, one syncfs, the renames, one flush of each folder). Both write into the
// same folders of the same disk, rounds alternating, and the ratio is the median of the
// rounds'. Target: the engine's step at half the disk's bound or better.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "DurableMoves.hpp"
#include "JobThreads.hpp"
#include "Posix/UniqueFd.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr int fileCount = 4000;
constexpr int folderCount = 4;
constexpr int jobs = 8;
constexpr int batch = 64;
constexpr int rounds = 7;
constexpr double target = 0.5;

const QByteArray content(4096, 'x');

QString folderOf(const QString& root, int index)
{
    return root + u"/d"_s + QString::number(index % folderCount);
}

void writePart(const QString& path)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd || ::write(fd.get(), content.constData(), size_t(content.size())) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

double engineRate(const QString& root)
{
    std::atomic<int> next{0};
    const double elapsed = bench::seconds([&] {
        JobThreads waiting; // its end waits for every move
        std::vector<std::jthread> transfers;
        for (int job = 0; job < jobs; ++job)
            transfers.emplace_back([&] {
                for (int index = next++; index < fileCount; index = next++) {
                    const QString destination = folderOf(root, index) + u"/f"_s + QString::number(index);
                    const QString part = destination + u".pemopart"_s;
                    writePart(part);
                    waiting.run([part, destination] {
                        moveIntoPlaceDurably(FinishedCopy{part, destination, false, std::nullopt});
                    });
                }
            });
        transfers.clear();
    });
    return fileCount / elapsed;
}

double diskBound(const QString& root)
{
    const UniqueFd rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const double elapsed = bench::seconds([&] {
        for (int first = 0; first < fileCount; first += batch) {
            const int end = std::min(fileCount, first + batch);
            for (int index = first; index < end; ++index)
                writePart(folderOf(root, index) + u"/f"_s + QString::number(index) + u".pemopart"_s);
            ::syncfs(rootFd.get());
            for (int index = first; index < end; ++index) {
                const QByteArray destination = QFile::encodeName(folderOf(root, index) + u"/f"_s + QString::number(index));
                ::rename((destination + ".pemopart").constData(), destination.constData());
            }
            for (int folder = 0; folder < folderCount; ++folder) {
                const UniqueFd fd(::open(QFile::encodeName(folderOf(root, folder)).constData(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                ::fsync(fd.get());
            }
        }
    });
    return fileCount / elapsed;
}

int benchmark()
{
    const QTemporaryDir where;
    if (!where.isValid())
        throw std::runtime_error("no temporary folder");
    bench::Rates rates;
    for (int round = 0; round < rounds; ++round) {
        const auto fresh = [&](const char* name) {
            const QString root = where.filePath(QString::fromLatin1(name) + QString::number(round));
            for (int folder = 0; folder < folderCount; ++folder)
                QDir().mkpath(folderOf(root, folder));
            return root;
        };
        bench::measureRound(round, rates, [&] { return engineRate(fresh("pemo")); },
                            [&] { return diskBound(fresh("disk")); });
        QDir(where.filePath(u"pemo"_s + QString::number(round))).removeRecursively();
        QDir(where.filePath(u"disk"_s + QString::number(round))).removeRecursively();
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < rates.pemo.size(); ++i) {
        ratios.push_back(rates.pemo[i] / rates.peer[i]);
        std::fprintf(stderr, "bench-durable-rename: round %zu: pemo %.0f, disk limit %.0f files/s\n", i + 1,
                     rates.pemo[i], rates.peer[i]);
    }
    const double ratio = bench::median(ratios);
    std::printf("durable rename: pemo %.0f files/s, disk limit %.0f files/s, ratio %.2f\n", bench::median(rates.pemo),
                bench::median(rates.peer), ratio);
    std::fflush(stdout);
    if (ratio >= target)
        return 0;
    std::fprintf(stderr, "bench-durable-rename: ratio %.2f below %.2f\n", ratio, target);
    return 1;
}

} // namespace

int main()
{
    return bench::runBenchmark("bench-durable-rename", benchmark);
}
