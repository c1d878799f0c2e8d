// Throughput of the system-SSH backend against OpenSSH's own sftp client on the test sshd: a
// 256 MiB incompressible file goes up and down through both, with the same user, key and ssh
// client configuration (hence the same cipher), and every copy is checked by SHA-256. Both are
// timed over whole transfers on connections made beforehand (see SSHBenchmarkSupport.hpp). Also
// prints the backend's peak memory during a transfer, which must stay within its 512 KiB in
// flight plus a small constant.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "BenchmarkSupport.hpp"
#include "PemoError.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "SSHBenchmarkSupport.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr double minimumRatio = 0.9;
// Above the data in flight: the reader's buffer, packets being built, thread stacks touched.
constexpr double memoryAllowanceKiB = 1024;

// A line of /proc/self/status in KiB.
qint64 statusKiB(const QByteArray& key)
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Lets VmHWM start again from the current resident size.
bool resetPeakMemory()
{
    QFile file(u"/proc/self/clear_refs"_s);
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// The cipher ssh negotiates with this server under this machine's ssh settings.
QString negotiatedCipher(const SSHBenchmark& bench)
{
    const ProcessResult probe =
        run(u"/usr/bin/ssh"_s, {u"-v"_s, u"-o"_s, u"BatchMode=yes"_s, u"-o"_s, u"UserKnownHostsFile="_s + bench.knownHosts,
                                u"-p"_s, QString::number(bench.port), u"-l"_s, bench.user, u"-i"_s, bench.key, u"--"_s,
                                bench.host, u"true"_s});
    for (const QByteArray& line : probe.error.split('\n')) {
        if (const qsizetype at = line.indexOf("kex: server->client cipher: "); at >= 0)
            return QString::fromUtf8(line.mid(at + 28).split(' ').first());
    }
    return u"?"_s;
}

int benchmark()
{
    const SSHBenchmark bench(u"bench-system-ssh"_s, QStringLiteral(PEMO_BINARY_DIR "/sshd"), fileSize);
    const QString cipher = negotiatedCipher(bench);

    auto backend = SystemSSHFileSystem::connect(bench.host, bench.port, bench.user, bench.key, bench.knownHosts, false,
                                                [](const SSHPromptRequest&, std::stop_token) { return std::nullopt; },
                                                {});
    const QString remoteSource = bench.placeRemoteSource(*backend);

    qint64 peakGrowthKiB = 0;
    qint64 peakKiB = 0;
    const auto measured = [&](const std::function<void()>& transfer) {
        if (!resetPeakMemory())
            std::fprintf(stderr, "bench-system-ssh: cannot reset the peak memory; it counts from the start\n");
        const qint64 before = statusKiB("VmRSS");
        const double elapsed = seconds(transfer);
        const qint64 peak = statusKiB("VmHWM");
        peakKiB = std::max(peakKiB, peak);
        peakGrowthKiB = std::max(peakGrowthKiB, peak - before);
        return megabytesPerSecond(fileSize, elapsed);
    };
    // Copies of the backend and of sftp go to separate names, each checked and removed.
    const auto sftpCopy = [&](const QString& command, const QString& from, const QString& copy) {
        const double rate = megabytesPerSecond(fileSize, bench.timedSftp({}, command.arg(from, copy)));
        bench.checkAndRemove(copy);
        return rate;
    };

    Rates download;
    Rates upload;
    for (int round = 0; round < comparisonRounds; ++round) {
        const QString pemoUp = bench.remoteFolder + u"/pemo-up.bin"_s;
        const QString pemoDown = bench.localPath(u"pemo-down.bin"_s);
        measureRound(
            round, upload,
            [&] {
                const double rate = measured([&] { backend->upload(bench.source, pemoUp, 0, {}, {}); });
                bench.checkAndRemove(pemoUp);
                return rate;
            },
            [&] { return sftpCopy(u"put \"%1\" \"%2\""_s, bench.source, bench.remoteFolder + u"/sftp-up.bin"_s); });
        measureRound(
            round, download,
            [&] {
                const double rate = measured([&] { backend->download(remoteSource, pemoDown, 0, {}, {}); });
                bench.checkAndRemove(pemoDown);
                return rate;
            },
            [&] { return sftpCopy(u"get \"%1\" \"%2\""_s, remoteSource, bench.localPath(u"sftp-down.bin"_s)); });
    }
    backend->disconnect();

    bool met = reportComparisons("bench-system-ssh", "system-ssh", "openssh-sftp", download, upload, minimumRatio);
    const double inFlightKiB = double(SystemSSHFileSystem::batchLength) / 1024;
    std::printf("system-ssh peak RSS: %.1f MiB, growth during a transfer %lld KiB (in flight %.0f KiB, "
                "limit %.0f KiB)\n",
                double(peakKiB) / 1024, peakGrowthKiB, inFlightKiB, inFlightKiB + memoryAllowanceKiB);
    std::fflush(stdout);
    std::fprintf(stderr, "bench-system-ssh: cipher %s, %d rounds of 256 MiB (medians)\n", qPrintable(cipher), comparisonRounds);
    if (double(peakGrowthKiB) > inFlightKiB + memoryAllowanceKiB) {
        std::fprintf(stderr, "bench-system-ssh: memory grew beyond the allowance\n");
        met = false;
    }
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-system-ssh", benchmark);
}
