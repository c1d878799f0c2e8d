// Throughput of one copy through the whole transfer engine (part file, resume check,
// verification by the server's checksum, fsync and rename) over the SFTP backend, against
// OpenSSH's sftp alone, on the test sshd with a 256 MiB incompressible file. The engine's
// time runs from queueing the record to the engine being idle again, so its verification
// counts; sftp's is its one put or get.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.

#include <cstdio>

#include "ActivityLog.hpp"
#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSHBenchmarkSupport.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr double minimumRatio = 0.7;

int benchmark()
{
    const SSHBenchmark bench(u"bench-engine-sftp"_s, QStringLiteral(PEMO_BINARY_DIR "/sshd-engine-sftp"), fileSize);
    const std::shared_ptr<RemoteFileSystem> backend = SFTPFileSystem::connect(
        bench.host, bench.port, SFTPCredentials{bench.user, std::nullopt, bench.key}, bench.trustingHostKey(), {});
    const QStringList sftpOptions = {u"-o"_s, u"BatchMode=yes"_s};

    TransferEngine engine(
        std::make_shared<PemoDatabase>(), 1, std::make_shared<ActivityLog>(100),
        [backend](const QUuid&, std::stop_token) { return backend; }, &runTransfer);
    const QUuid bookmark = QUuid::createUuid();
    // Seconds from queueing the copy to the engine being idle; throws unless it completed.
    const auto timedEngine = [&](TransferDirection direction, const QString& localPath, const QString& remotePath) {
        const TransferRecord record{QUuid::createUuid(), bookmark, direction, localPath, remotePath, 0, 0,
                                    TransferState::pending, TransferPriority::normal, std::nullopt,
                                    QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
        const double elapsed = seconds([&] {
            engine.enqueue({record});
            engine.waitUntilIdle();
        });
        for (const auto& snapshot : engine.snapshot())
            if (snapshot.id() == record.id && snapshot.record.state != TransferState::completed)
                throw PemoError::generic(snapshot.record.errorMessage.value_or(u"the copy did not complete"_s));
        engine.clearFinished();
        return elapsed;
    };

    const QString remoteSource = bench.placeRemoteSource(*backend);

    Rates download;
    Rates upload;
    for (int round = 0; round < comparisonRounds; ++round) {
        measureRound(
            round, upload,
            [&] {
                const QString copy = bench.remoteFolder + u"/pemo-up.bin"_s;
                const double rate =
                    megabytesPerSecond(fileSize, timedEngine(TransferDirection::upload, bench.source, copy));
                bench.checkAndRemoveRemote(*backend, copy);
                return rate;
            },
            [&] {
                const QString copy = bench.remoteFolder + u"/sftp-up.bin"_s;
                const double rate = megabytesPerSecond(
                    fileSize, bench.timedSftp(sftpOptions, u"put \"%1\" \"%2\""_s.arg(bench.source, copy)));
                bench.checkAndRemove(copy);
                return rate;
            });
        measureRound(
            round, download,
            [&] {
                const QString copy = bench.localPath(u"pemo-down.bin"_s);
                const double rate =
                    megabytesPerSecond(fileSize, timedEngine(TransferDirection::download, copy, remoteSource));
                bench.checkAndRemove(copy);
                return rate;
            },
            [&] {
                const QString copy = bench.localPath(u"sftp-down.bin"_s);
                const double rate = megabytesPerSecond(
                    fileSize, bench.timedSftp(sftpOptions, u"get \"%1\" \"%2\""_s.arg(remoteSource, copy)));
                bench.checkAndRemove(copy);
                return rate;
            });
    }
    backend->disconnect();
    const bool met = reportComparisons("bench-engine-sftp", "engine sftp", "openssh-sftp", download, upload, minimumRatio);
    std::fprintf(stderr, "bench-engine-sftp: %d rounds of 256 MiB (MB/s, medians)\n", comparisonRounds);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-engine-sftp", benchmark);
}
