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

#include "ChildProcess.hpp"
#include "FileChecksum.hpp"
#include "PemoError.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(1) << 30;
constexpr qint64 chunkSize = qint64(1) << 20;
constexpr double minimumRatio = 0.9;
constexpr double memoryLimitMiB = 64;

// Incompressible contents, written in 1 MiB chunks.
bool writeTestFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    auto* words = reinterpret_cast<std::uint64_t*>(chunk.data());
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < fileSize; written += chunkSize) {
        for (qint64 i = 0; i < chunkSize / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(chunk) != chunkSize)
            return false;
    }
    // Writeback of the fresh file must not run during the measurements.
    return file.flush() && ::fdatasync(file.handle()) == 0;
}

template <typename F> double seconds(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double megabytesPerSecond(double elapsed) { return double(fileSize) / 1e6 / elapsed; }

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
    if (!writeTestFile(path)) {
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
    const double systemSeconds = seconds([&] { system = runProcess(options, {}, {}); });
    const std::optional<FileChecksum> theirs = FileChecksum::parseSHA256Output(QString::fromLatin1(system.output));
    QFile::remove(path);

    if (!system.status.succeeded() || !theirs || theirs->hex != ours) {
        std::fprintf(stderr, "bench-checksum: digests differ (pemo %s, sha256sum %s)\n", qPrintable(ours),
                     system.output.trimmed().constData());
        return 1;
    }

    const double oursRate = megabytesPerSecond(oursSeconds);
    const double systemRate = megabytesPerSecond(systemSeconds);
    const double ratio = oursRate / systemRate;
    const double peak = peakMemoryMiB();
    std::printf("sha256: pemo %.1f, sha256sum %.1f, ratio %.2f\n", oursRate, systemRate, ratio);
    std::fflush(stdout);
    std::fprintf(stderr, "bench-checksum: peak memory %.1f MiB (limit %.0f MiB)\n", peak, memoryLimitMiB);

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
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-checksum: %s\n", qPrintable(userMessage(error)));
        return 1;
    }
}
