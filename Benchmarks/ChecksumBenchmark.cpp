// Throughput of the local SHA-256 against the system's sha256sum on the same 1 GiB file, and
// the peak memory of hashing it (blocks are streamed, so it must not grow with the file).

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>

#include <sys/resource.h>
#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "FileChecksum.hpp"
#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(1) << 30;
constexpr qint64 chunkSize = qint64(1) << 20;
constexpr double minimumRatio = 0.9;
// Far below the 1024 MiB of the file, so a hash that held it all in memory would fail.
constexpr double memoryLimitMiB = 64;

// The highest resident size since the process started, not the current one. RUSAGE_SELF leaves out
// the sha256sum child, but the buffer of writeRandomFile() counts.
double peakMemoryMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

int run()
{
    QTemporaryDir dir; // removed with the file on the way out
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench-checksum: no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(u"checksum-1GiB.bin"_s);
    // Returns once the data is synced, so neither timing below competes with the writeback of this
    // file.
    if (!writeRandomFile(path, fileSize)) {
        std::fprintf(stderr, "bench-checksum: cannot write %s\n", qPrintable(path));
        return 1;
    }

    QString ours;
    const double oursSeconds = seconds([&] { ours = FileChecksum::hash(path, FileChecksum::Algorithm::sha256, {}); });

    ChildProcessOptions options;
    options.program = u"sha256sum"_s;
    options.arguments = {path};
    options.output = ChildStream::pipe;
    ProcessResult system;
    // The time includes starting the process and collecting its output, which is little beside
    // hashing 1 GiB.
    const double systemSeconds = seconds([&] { system = runProcess(options, {}, {}); });
    const std::optional<FileChecksum> theirs = FileChecksum::parseSHA256Output(QString::fromLatin1(system.output));
    QFile::remove(path);

    // A speed counts only for a correct digest. theirs is tested before it is dereferenced, as
    // unreadable output leaves it empty.
    if (!system.status.succeeded() || !theirs || theirs->hex != ours) {
        std::fprintf(stderr, "bench-checksum: digests differ (pemo %s, sha256sum %s)\n", qPrintable(ours),
                     system.output.trimmed().constData());
        return 1;
    }

    const double oursRate = megabytesPerSecond(fileSize, oursSeconds);
    const double systemRate = megabytesPerSecond(fileSize, systemSeconds);
    // The size cancels out, leaving systemSeconds / oursSeconds: 5 s for pemo against 4 s gives
    // 0.8, which is below the minimum.
    const double ratio = oursRate / systemRate;
    const double peak = peakMemoryMiB();
    std::printf("sha256: pemo %.1f, sha256sum %.1f, ratio %.2f\n", oursRate, systemRate, ratio);
    std::fflush(stdout);
    std::fprintf(stderr, "bench-checksum: peak memory %.1f MiB (limit %.0f MiB)\n", peak, memoryLimitMiB);

    // Kept until the end rather than returned at the first miss, so that one run reports both
    // speed and memory.
    int status = 0;
    if (ratio < minimumRatio) {
        std::fprintf(stderr, "bench-checksum: ratio %.2f below %.2f\n", ratio, minimumRatio);
        status = 1;
    }
    if (peak >= memoryLimitMiB) {
        std::fprintf(stderr, "bench-checksum: peak memory above the limit\n");
        status = 1;
    }
    return status;
}

} // namespace

int main()
{
    // Catching here also makes sure the stack of run() unwinds, which removes the temporary folder
    // and its file.
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-checksum: %s\n", qPrintable(userMessage(error)));
        return 1;
    }
}
