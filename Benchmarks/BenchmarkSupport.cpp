/*
 * Makes test data, runs child processes and test servers, and turns paired timings into a verdict
 * for the benchmarks. A comparison fills one Rates value round by round through measureRound(),
 * then reportComparison() divides the two entries of each round and holds the median ratio against
 * a minimum. A server that does not start or a secret that cannot be read throws, and
 * runBenchmark() turns that into exit code 1; writeRandomFile() and the reports answer with a bool
 * instead.
 */
#include "BenchmarkSupport.hpp"

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <exception>

#include <unistd.h>

#include "FileChecksum.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::bench {

QList<TransferRecord> pendingUploads(const QUuid& bookmark, const QString& folder, int count, qint64 size,
                                     int dateCycle)
{
    // Read once before the loop, so the dates differ by the offset alone: with dateCycle 3,
    // records 0 to 4 lie 0, 1, 2, 0 and 1 ms after it.
    const QDateTime created = QDateTime::currentDateTimeUtc();
    QList<TransferRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append(TransferRecord{QUuid::createUuid(), bookmark, TransferDirection::upload,
                                      folder + QStringLiteral("/local-%1").arg(i),
                                      QStringLiteral("/upload/file-%1").arg(i), size, 0, TransferState::pending,
                                      TransferPriority::normal, std::nullopt,
                                      created.addMSecs(dateCycle > 0 ? i % dateCycle : 0), std::nullopt,
                                      std::nullopt, std::nullopt});
    return records;
}

bool writeRandomFile(const QString& path, qint64 size)
{
    constexpr qint64 chunkSize = qint64(1) << 20;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    auto* words = reinterpret_cast<std::uint64_t*>(chunk.data());
    // A xorshift state must not be zero, since shifts and XORs would keep it zero. It carries on
    // from chunk to chunk, so the chunks differ, while the fixed seed gives each call the same
    // byte sequence.
    std::uint64_t state = 0xD1B54A32D192ED03ull;
    for (qint64 written = 0; written < size; written += chunkSize) {
        for (qint64 i = 0; i < chunkSize / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The last chunk is cut to what is left: 2.5 MiB is written as 1, 1 and 0.5 MiB. A size of
        // 0 skips the loop and leaves an empty file.
        const qint64 length = std::min(chunkSize, size - written);
        if (file.write(chunk.constData(), length) != length)
            return false;
    }
    // flush() must come first: fdatasync() covers only what has left QFile's own buffer for the
    // kernel.
    return file.flush() && ::fdatasync(file.handle()) == 0;
}

double megabytesPerSecond(qint64 bytes, double elapsed)
{
    return double(bytes) / 1e6 / elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Needs at least one value. An even count gives the upper of the two middle values: 1, 2, 3, 4
    // gives 3.
    return values[values.size() / 2];
}

QString readSecretFile(const QString& path)
{
    const QString secret = testing::readSecretFile(path);
    if (secret.isEmpty())
        throw PemoError::localFile(u"cannot read "_s + path);
    return secret;
}

QString sha256Of(const QString& path)
{
    return FileChecksum::hash(path, FileChecksum::Algorithm::sha256, {});
}

ProcessResult run(const QString& program, const QStringList& arguments, bool quiet)
{
    ChildProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.output = quiet ? ChildStream::pipe : ChildStream::inherit;
    // Piped even when not quiet, so that the caller can quote it in an error. A failing exit
    // status does not throw here; the caller has to check it.
    options.error = ChildStream::pipe;
    return runProcess(options, {}, {});
}

RunningServer::RunningServer(const QString& scripts, const QString& serverFolder, const QString& name)
    : folder(serverFolder), m_scripts(scripts)
{
    const ProcessResult start = run(u"bash"_s, {m_scripts + u"/start"_s, u"--dir"_s, folder});
    if (!start.status.succeeded())
        throw PemoError::generic(name + u" did not start: "_s + QString::fromUtf8(start.error));
    // The start script can succeed without starting a server; it then leaves this marker, and its
    // standard output gives the reason.
    if (QFileInfo::exists(folder + u"/skipped"_s))
        throw PemoError::generic(name + u" was not started: "_s + QString::fromUtf8(start.output).trimmed());
    env = readEnvFile(folder + u"/env"_s);
}

RunningServer::~RunningServer()
{
    run(u"bash"_s, {m_scripts + u"/stop"_s, u"--dir"_s, folder});
}

int runBenchmark(const char* program, const std::function<int()>& benchmark)
{
    try {
        return benchmark();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(userMessage(error)));
        return 1;
    }
}

void measureRound(int round, Rates& rates, const std::function<double()>& pemo, const std::function<double()>& peer)
{
    // Both branches add one entry to each list, so the same index means the same round in both, as
    // reportComparison() needs.
    if (round % 2 == 0) {
        rates.pemo.push_back(pemo());
        rates.peer.push_back(peer());
    } else {
        rates.peer.push_back(peer());
        rates.pemo.push_back(pemo());
    }
}

bool reportComparison(const char* program, const char* label, const char* direction, const char* peerName,
                      const Rates& rates, double minimum)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < rates.pemo.size(); ++i) {
        ratios.push_back(rates.pemo[i] / rates.peer[i]);
        std::fprintf(stderr, "%s: %s round %zu: pemo %.1f, %s %.1f\n", program, direction, i + 1, rates.pemo[i],
                     peerName, rates.peer[i]);
    }
    // Not the ratio of the medians printed below: pemo 10, 20, 90 against peer 10, 40, 30 gives
    // ratios 1, 0.5, 3 and so 1, while the medians 20 and 30 would give 0.67.
    const double ratio = median(ratios);
    std::printf("%s %s: pemo %.1f, %s %.1f, ratio %.2f\n", label, direction, median(rates.pemo), peerName,
                median(rates.peer), ratio);
    std::fflush(stdout);
    if (ratio >= minimum)
        return true;
    std::fprintf(stderr, "%s: %s ratio %.2f below %.2f\n", program, direction, ratio, minimum);
    return false;
}

bool reportComparisons(const char* program, const char* label, const char* peerName, const Rates& download,
                       const Rates& upload, double minimum)
{
    // Both calls are made before the && below, which would otherwise skip the upload report once
    // the download is too slow.
    const bool downloadMet = reportComparison(program, label, "download", peerName, download, minimum);
    const bool uploadMet = reportComparison(program, label, "upload", peerName, upload, minimum);
    return downloadMet && uploadMet;
}

} // namespace pemo::bench
