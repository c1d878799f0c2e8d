// Throughput of one copy through the whole transfer engine (part file, resume check,
// verification by the server's checksum, fsync and rename) over the SFTP backend, against
// OpenSSH's sftp alone, on the test sshd with a 256 MiB incompressible file. The engine's
// time runs from queueing the record to the engine being idle again, so its verification
// counts; sftp's is its one put or get.
//
//
// Then the big download of each SSH backend through the engine against its limit: the slower of
// `ssh cat` of the same file (the bytes as fast as the connection brings them) and the disk's
// durable write of the same bytes (written and flushed), both in the same round. The copy's
// write-back runs while it arrives, so it should take the slower of the two, not their sum.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.

#include <QFile>
#include <QProcess>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "ActivityLog.hpp"
#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "PemoError.hpp"
#include "Posix/UniqueFd.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "SSHBenchmarkSupport.hpp"
#include "TransferEngine.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr double minimumRatio = 0.7;
constexpr double bigDownloadRatio = 0.9;
constexpr int bigDownloadRounds = 5;

// The disk's durable write of the file's bytes: read from the page cache, written to a new
// file and flushed. MB/s.
double durableWrite(const QString& from, const QString& to)
{
    const UniqueFd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    const UniqueFd out(::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in || !out)
        throw PemoError::generic(u"cannot copy %1"_s.arg(from));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    const double elapsed = seconds([&] {
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), size_t(buffer.size()));
            if (got <= 0)
                break;
            if (::write(out.get(), buffer.constData(), size_t(got)) != got)
                throw PemoError::generic(u"cannot write %1"_s.arg(to));
        }
        ::fsync(out.get());
    });
    QFile::remove(to);
    return megabytesPerSecond(fileSize, elapsed);
}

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

    // The big download of each SSH backend against its limit.
    struct Kind {
        const char* name;
        std::shared_ptr<RemoteFileSystem> fs;
        std::unique_ptr<TransferEngine> engine;
        Rates rates;
    };
    std::vector<Kind> kinds;
    for (const bool system : {false, true}) {
        std::shared_ptr<RemoteFileSystem> fs = system
            ? std::shared_ptr<RemoteFileSystem>(SystemSSHFileSystem::connect(bench.host, bench.port, bench.user, bench.key,
                                                                             bench.knownHosts, false, {}, {}))
            : SFTPFileSystem::connect(bench.host, bench.port, SFTPCredentials{bench.user, std::nullopt, bench.key},
                                      bench.trustingHostKey(), {});
        auto kindEngine = std::make_unique<TransferEngine>(
            std::make_shared<PemoDatabase>(), 1, std::make_shared<ActivityLog>(100),
            [fs](const QUuid&, std::stop_token) { return fs; }, &runTransfer);
        kinds.push_back(Kind{system ? "system ssh" : "sftp", fs, std::move(kindEngine), {}});
    }
    const auto timedIn = [&](TransferEngine& kindEngine, const QString& localPath) {
        const TransferRecord record{QUuid::createUuid(), bookmark, TransferDirection::download, localPath, remoteSource,
                                    0, 0, TransferState::pending, TransferPriority::normal, std::nullopt,
                                    QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
        const double elapsed = seconds([&] {
            kindEngine.enqueue({record});
            kindEngine.waitUntilIdle();
        });
        for (const auto& snapshot : kindEngine.snapshot())
            if (snapshot.id() == record.id && snapshot.record.state != TransferState::completed)
                throw PemoError::generic(snapshot.record.errorMessage.value_or(u"the copy did not complete"_s));
        kindEngine.clearFinished();
        return megabytesPerSecond(fileSize, elapsed);
    };
    // ssh cat into a local file, the whole process timed.
    const auto sshCat = [&] {
        const QString copy = bench.localPath(u"cat-down.bin"_s);
        QProcess ssh;
        ssh.setStandardOutputFile(copy);
        ssh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const double elapsed = seconds([&] {
            ssh.start(u"/usr/bin/ssh"_s, {u"-q"_s, u"-i"_s, bench.key, u"-p"_s, QString::number(bench.port), u"-o"_s,
                                          u"UserKnownHostsFile="_s + bench.knownHosts, u"-o"_s, u"BatchMode=yes"_s,
                                          bench.user + u"@"_s + bench.host, u"cat "_s + remoteSource});
            ssh.waitForFinished(-1);
        });
        if (ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0)
            throw PemoError::generic(u"ssh cat failed"_s);
        bench.checkAndRemove(copy);
        return megabytesPerSecond(fileSize, elapsed);
    };
    std::vector<double> limits;
    for (int round = 0; round < bigDownloadRounds; ++round) {
        // The limit's two parts and the kinds in an order that turns with the round.
        std::vector<std::function<void()>> steps;
        double cat = 0;
        double disk = 0;
        steps.emplace_back([&] { cat = sshCat(); });
        steps.emplace_back([&] { disk = durableWrite(bench.source, bench.localPath(u"disk-down.bin"_s)); });
        for (Kind& kind : kinds)
            steps.emplace_back([&] {
                const QString copy = bench.localPath(u"big-down.bin"_s);
                kind.rates.pemo.push_back(timedIn(*kind.engine, copy));
                bench.checkAndRemove(copy);
            });
        std::rotate(steps.begin(), steps.begin() + round % steps.size(), steps.end());
        for (const auto& step : steps)
            step();
        const double limit = std::min(cat, disk);
        limits.push_back(limit);
        for (Kind& kind : kinds)
            kind.rates.peer.push_back(limit);
        std::fprintf(stderr, "bench-engine-sftp: big download round %d: ssh cat %.1f, disk durable write %.1f MB/s\n",
                     round + 1, cat, disk);
    }
    bool bigMet = true;
    for (Kind& kind : kinds) {
        std::vector<double> ratios;
        for (size_t i = 0; i < kind.rates.pemo.size(); ++i) {
            ratios.push_back(kind.rates.pemo[i] / kind.rates.peer[i]);
            std::fprintf(stderr, "bench-engine-sftp: big download %s round %zu: pemo %.1f, limit %.1f MB/s\n",
                         kind.name, i + 1, kind.rates.pemo[i], kind.rates.peer[i]);
        }
        const double ratio = median(ratios);
        std::printf("big download %s: pemo %.0f MB/s, limit %.0f MB/s, ratio %.2f\n", kind.name,
                    median(kind.rates.pemo), median(kind.rates.peer), ratio);
        std::fflush(stdout);
        if (ratio < bigDownloadRatio) {
            std::fprintf(stderr, "bench-engine-sftp: big download %s ratio %.2f below %.2f\n", kind.name, ratio,
                         bigDownloadRatio);
            bigMet = false;
        }
        kind.engine.reset();
        kind.fs->disconnect();
    }
    std::fprintf(stderr, "bench-engine-sftp: big downloads: %d rounds of 256 MiB (MB/s, medians)\n",
                 bigDownloadRounds);
    return met && bigMet ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-engine-sftp", benchmark);
}
