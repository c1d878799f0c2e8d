#pragma once

// Helpers shared by the benchmarks: test data, timing and the test servers (their env files
// are read as the tests read them).

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <vector>

#include "Posix/ChildProcess.hpp"
#include "Support/ServerEnv.hpp"
#include "TransferModels.hpp"

namespace pemo::bench {

// count pending uploads of size bytes from folder/local-<i> to /upload/file-<i>; the i-th is
// created i % dateCycle milliseconds after the first (0: all at the same time).
QList<TransferRecord> pendingUploads(const QUuid& bookmark, const QString& folder, int count, qint64 size,
                                     int dateCycle);

// Incompressible contents of the given size, written in 1 MiB chunks and synced to disk.
bool writeRandomFile(const QString& path, qint64 size);

template <typename F> double seconds(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MB = 10^6 bytes.
double megabytesPerSecond(qint64 bytes, double elapsed);
double median(std::vector<double> values);

using testing::readEnvFile;

// A secret file of a test server, trimmed; throws PemoError::localFile when it cannot be read
// or is empty.
QString readSecretFile(const QString& path);

// The file's SHA-256 in hex.
QString sha256Of(const QString& path);

// Runs a program to its end; its standard output is collected when quiet, else passed on.
ProcessResult run(const QString& program, const QStringList& arguments, bool quiet = true);

// A test server of Tests/Servers (scripts: its folder there) started into a folder of its
// own, and stopped when the value goes, also when a later step fails. The start script stops
// a server left running in that folder first. Throws PemoError naming the server (say "the
// test sshd") when it does not start or its script skips it.
class RunningServer {
public:
    RunningServer(const QString& scripts, const QString& folder, const QString& name);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    const QString folder;
    QMap<QString, QString> env; // its env file

private:
    const QString m_scripts;
};

// Runs the benchmark and returns its exit code; what it threw is printed on stderr after
// "<program>: " and gives 1. For main().
int runBenchmark(const char* program, const std::function<int()>& benchmark);

// Single transfers on a shared machine scatter by up to a factor of two, in bursts that hit
// one client and spare the other; the median of this many per-round ratios holds steady.
constexpr int comparisonRounds = 15;

// MB/s of our client and of the peer it is compared with, one entry per round.
struct Rates {
    std::vector<double> pemo;
    std::vector<double> peer;
};

// Runs the two transfers of one round (each returns MB/s); which one goes first alternates
// with the round, so that neither always runs on what the other left behind (page cache,
// writeback).
void measureRound(int round, Rates& rates, const std::function<double()>& pemo, const std::function<double()>& peer);

// Prints every round on stderr and "<label> <direction>: pemo <MB/s>, <peerName> <MB/s>,
// ratio <x>" on stdout. The two clients of one round ran next to each other under the same
// load of the machine, so the ratio is taken per round and their median reported. False when
// it is below minimum.
bool reportComparison(const char* program, const char* label, const char* direction, const char* peerName,
                      const Rates& rates, double minimum);
// reportComparison() for the downloads, then for the uploads; false when either is below.
bool reportComparisons(const char* program, const char* label, const char* peerName, const Rates& download,
                       const Rates& upload, double minimum);

} // namespace pemo::bench
