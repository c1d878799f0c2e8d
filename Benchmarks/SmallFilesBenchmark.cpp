// Many small files through the whole engine path (planner, folders, enqueue, jobs with the
// default checksum verification, a database file) over both SSH backends at the bookmark
// limits 1 and 8, against OpenSSH's `sftp -r` and `rsync -a -e ssh`, on the test sshd: 1,000
// files of 1–16 KiB in 10 folders, a fresh target each round.
//
// The engine and sftp work on connections made beforehand (see SSHBenchmarkSupport.hpp);
// rsync is timed as a whole process, its connection included. In every round each client
// copies the tree once, in an order that rotates with the round; the ratio is the median of
// the per-round ratios against sftp. Besides the rates, it prints where the engine's job
// time per file went: the server checksum (the wait for its answer, where it was sent ahead),
// the data transfer, the other server requests, the store writes and the rest (local work,
// the flush to disk and waiting on the engine).
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.
// An optional argument sets the number of rounds.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "ActivityLog.hpp"
#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "ForwardingFileSystem.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "SSHBenchmarkSupport.hpp"
#include "TransferEngine.hpp"
#include "TransferJob.hpp"
#include "TransferPlanner.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int folderCount = 10;
constexpr int filesPerFolder = 100;
constexpr int fileCount = folderCount * filesPerFolder;
constexpr int defaultRounds = 5;
constexpr double minimumRatio = 1.0; // at limit 8
constexpr std::array limits = {1, 8};

using Clock = std::chrono::steady_clock;

// Nanoseconds spent in one kind of work, summed over every thread.
struct Cost {
    std::atomic<qint64> nanoseconds {0};

    template <typename F> auto timed(F&& work)
    {
        const auto start = Clock::now();
        const auto add = [&] {
            nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        };
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                add();
            } else {
                auto result = work();
                add();
                return result;
            }
        } catch (...) {
            add();
            throw;
        }
    }
    double milliseconds() const { return double(nanoseconds.load()) / 1e6; }
};

struct Costs {
    Cost jobs;     // the job bodies as a whole
    Cost checksum; // server checksums
    Cost data;     // downloads and uploads
    Cost requests; // every other server request
    Cost store;    // store writes
};

// Passes every call on and adds its time to the costs.
class MeteredFileSystem final : public testing::ForwardingFileSystem {
public:
    MeteredFileSystem(std::shared_ptr<RemoteFileSystem> fs, Costs& costs)
        : ForwardingFileSystem(fs), m_fs(std::move(fs)), m_costs(costs)
    {
    }

    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
    {
        return m_costs.checksum.timed([&] { return ForwardingFileSystem::serverChecksum(path, stop); });
    }
    std::unique_ptr<ServerChecksumRequest> requestServerChecksum(const QString& path) override
    {
        // What a job waits for the answer counts.
        class Metered final : public ServerChecksumRequest {
        public:
            Metered(std::unique_ptr<ServerChecksumRequest> request, Cost& cost)
                : m_request(std::move(request)), m_cost(cost)
            {
            }
            std::optional<FileChecksum> wait(std::stop_token stop) override
            {
                return m_cost.timed([&] { return m_request->wait(stop); });
            }

        private:
            const std::unique_ptr<ServerChecksumRequest> m_request;
            Cost& m_cost;
        };
        return std::make_unique<Metered>(m_fs->requestServerChecksum(path), m_costs.checksum);
    }
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        return m_costs.requests.timed([&] { return ForwardingFileSystem::list(path, stop); });
    }
    FileItem stat(const QString& path, std::stop_token stop) override
    {
        return m_costs.requests.timed([&] { return ForwardingFileSystem::stat(path, stop); });
    }
    void createDirectory(const QString& path, std::stop_token stop) override
    {
        m_costs.requests.timed([&] { ForwardingFileSystem::createDirectory(path, stop); });
    }
    void removeFile(const QString& path, std::stop_token stop) override
    {
        m_costs.requests.timed([&] { ForwardingFileSystem::removeFile(path, stop); });
    }
    void rename(const QString& from, const QString& to, std::stop_token stop) override
    {
        m_costs.requests.timed([&] { ForwardingFileSystem::rename(from, to, stop); });
    }
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override
    {
        m_costs.requests.timed([&] { ForwardingFileSystem::setPermissions(path, mode, stop); });
    }
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override
    {
        m_costs.requests.timed([&] { ForwardingFileSystem::setModificationDate(path, date, stop); });
    }
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        m_costs.data.timed([&] { ForwardingFileSystem::download(remotePath, localPath, resumeFrom, progress, stop); });
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        m_costs.data.timed([&] { ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, progress, stop); });
    }
    std::optional<FileItem> downloadAndStat(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                                            qint64 expectedSize, const TransferProgress& progress,
                                            std::stop_token stop) override
    {
        return m_costs.data.timed(
            [&] { return m_fs->downloadAndStat(remotePath, localPath, resumeFrom, expectedSize, progress, stop); });
    }
    // The stat that goes with the download counts as data.
    DownloadSeen statAndDownload(const QString& remotePath, const QString& localPath,
                                 const std::function<void(const FileItem&)>& known, const TransferProgress& progress,
                                 std::stop_token stop) override
    {
        return m_costs.data.timed([&] { return m_fs->statAndDownload(remotePath, localPath, known, progress, stop); });
    }
    UploadEnd uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                              const std::optional<QDateTime>& modified, const TransferProgress& progress,
                              std::stop_token stop) override
    {
        return m_costs.data.timed(
            [&] { return m_fs->uploadAndFinish(localPath, remotePath, resumeFrom, modified, progress, stop); });
    }

private:
    const std::shared_ptr<RemoteFileSystem> m_fs;
    Costs& m_costs;
};

// Passes every write on to the database and adds its time to the costs.
class MeteredStore final : public TransferStore {
public:
    MeteredStore(std::shared_ptr<TransferStore> store, Costs& costs) : m_store(std::move(store)), m_costs(costs) {}

    void saveTransfer(const TransferRecord& record) override
    {
        m_costs.store.timed([&] { m_store->saveTransfer(record); });
    }
    void deleteTransfer(const QUuid& id) override
    {
        m_costs.store.timed([&] { m_store->deleteTransfer(id); });
    }
    void saveTransfers(const QList<TransferRecord>& records) override
    {
        m_costs.store.timed([&] { m_store->saveTransfers(records); });
    }
    void deleteTransfers(const QList<QUuid>& ids) override
    {
        m_costs.store.timed([&] { m_store->deleteTransfers(ids); });
    }
    QList<TransferRecord> allTransfers() override { return m_store->allTransfers(); }

private:
    const std::shared_ptr<TransferStore> m_store;
    Costs& m_costs;
};

// 1,000 files of 1–16 KiB in folders f0 … f9, the same every run.
void writeTree(const QString& root)
{
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> sizes(1024, 16 * 1024);
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString path = root + u"/f"_s + QString::number(folder);
        if (!QDir().mkpath(path))
            throw PemoError::localFile(u"cannot make "_s + path);
        for (int file = 0; file < filesPerFolder; ++file) {
            QByteArray bytes(sizes(random), Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random());
            QFile out(path + u"/file-"_s + QString::number(file) + u".bin"_s);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                throw PemoError::localFile(u"cannot write "_s + out.fileName());
        }
    }
    run(u"/usr/bin/sync"_s, {});
}

// Throws PemoError::verificationFailed unless copy holds exactly the files of source, byte
// for byte; removes copy then.
void checkAndRemoveTree(const QString& source, const QString& copy)
{
    int files = 0;
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString copied = copy + path.mid(source.size());
        QFile a(path);
        QFile b(copied);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            throw PemoError::verificationFailed(copied);
        ++files;
    }
    int copies = 0;
    for (QDirIterator it(copy, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++copies;
    if (files != fileCount || copies != fileCount)
        throw PemoError::verificationFailed(copy);
    QDir(copy).removeRecursively();
}

// One SSH backend under the engine, with the costs of its job bodies.
struct EngineUnderTest {
    QString name;
    QUuid bookmark = QUuid::createUuid();
    Costs costs;
    std::shared_ptr<RemoteFileSystem> connection;
    std::shared_ptr<RemoteFileSystem> metered;
    std::unique_ptr<TransferEngine> engine;

    EngineUnderTest(QString label, std::shared_ptr<RemoteFileSystem> backend, const QString& database)
        : name(std::move(label)), connection(std::move(backend)),
          metered(std::make_shared<MeteredFileSystem>(connection, costs))
    {
        auto store = std::make_shared<MeteredStore>(std::make_shared<PemoDatabase>(database), costs);
        engine = std::make_unique<TransferEngine>(
            store, 1, std::make_shared<ActivityLog>(100),
            [fs = metered](const QUuid&, std::stop_token) { return fs; },
            [this](const TransferJob& job, TransferJobContext& context) {
                return costs.jobs.timed([&] { return runTransfer(job, context); });
            });
    }

    // Seconds from planning to the engine being idle; throws unless every copy completed.
    double copy(int limit, const std::function<QList<TransferRecord>()>& plan)
    {
        engine->setLimit(limit, bookmark);
        const double elapsed = seconds([&] {
            engine->enqueue(plan());
            engine->waitUntilIdle();
        });
        qsizetype completed = 0;
        for (const auto& snapshot : engine->snapshot()) {
            if (snapshot.record.state != TransferState::completed)
                throw PemoError::generic(name + u": "_s + snapshot.record.localPath + u": "_s +
                                         snapshot.record.errorMessage.value_or(u"did not complete"_s));
            ++completed;
        }
        engine->clearFinished();
        if (completed != fileCount)
            throw PemoError::generic(name + u": "_s + QString::number(completed) + u" copies"_s);
        return elapsed;
    }
};

struct Series {
    std::vector<double> pemo;  // files/s
    std::vector<double> ratio; // against sftp in the same round
    double jobs = 0, checksum = 0, data = 0, requests = 0, store = 0, wall = 0; // ms, all rounds
};

int benchmark(int rounds)
{
    const SSHBenchmark bench(u"bench-small-files"_s, QStringLiteral(PEMO_BINARY_DIR "/sshd-small-files"), 0);
    const QString tree = bench.localPath(u"tree"_s);
    writeTree(tree);
    const QString remoteTree = bench.remoteFolder + u"/tree"_s;
    const QFileInfo home(bench.remoteFolder);
    const QString owner = QString::number(home.ownerId()) + u":"_s + QString::number(home.groupId());
    if (!run(u"/bin/cp"_s, {u"-r"_s, tree, remoteTree}).status.succeeded() ||
        !run(u"/bin/chown"_s, {u"-R"_s, owner, remoteTree}).status.succeeded())
        throw PemoError::localFile(u"cannot place "_s + remoteTree);
    run(u"/usr/bin/sync"_s, {});

    std::vector<std::unique_ptr<EngineUnderTest>> engines;
    engines.push_back(std::make_unique<EngineUnderTest>(
        u"libssh"_s,
        SFTPFileSystem::connect(bench.host, bench.port, SFTPCredentials{bench.user, std::nullopt, bench.key},
                                bench.trustingHostKey(), {}),
        bench.localPath(u"libssh.sqlite"_s)));
    engines.push_back(std::make_unique<EngineUnderTest>(
        u"system-ssh"_s,
        SystemSSHFileSystem::connect(bench.host, bench.port, bench.user, bench.key, bench.knownHosts, false,
                                     [](const SSHPromptRequest&, std::stop_token) { return std::nullopt; }, {}),
        bench.localPath(u"system-ssh.sqlite"_s)));

    const QStringList sftpOptions = {u"-o"_s, u"BatchMode=yes"_s};
    const QString rsyncShell = u"ssh -i %1 -p %2 -o UserKnownHostsFile=%3 -o BatchMode=yes"_s.arg(
        bench.key, QString::number(bench.port), bench.knownHosts);
    const QString login = bench.user + u"@"_s + bench.host + u":"_s;
    const auto timedRsync = [&](const QString& from, const QString& to) {
        bool ok = false;
        const double elapsed = seconds([&] { ok = run(u"/usr/bin/rsync"_s, {u"-a"_s, u"-e"_s, rsyncShell, from, to}).status.succeeded(); });
        if (!ok)
            throw PemoError::generic(u"rsync failed from "_s + from + u" to "_s + to);
        return elapsed;
    };

    // Per direction: "<backend> <limit>" → series; sftp and rsync rates per round.
    struct Direction {
        const char* name;
        std::map<std::pair<int, int>, Series> engines; // (engine index, limit)
        std::vector<double> sftp, rsync;
    };
    std::array<Direction, 2> directions{Direction{"upload", {}, {}, {}}, Direction{"download", {}, {}, {}}};
    int fresh = 0;
    const auto freshName = [&fresh](const char* what) { return QString::fromLatin1(what) + QString::number(++fresh); };

    for (int round = 0; round < rounds; ++round) {
        for (Direction& direction : directions) {
            const bool up = direction.name == std::string_view("upload");
            // Each run: its files/s; the order of the clients rotates with the round.
            std::vector<std::function<void(double&)>> runs;
            double sftpRate = 0;
            double rsyncRate = 0;
            std::map<std::pair<int, int>, double> pemoRate;
            runs.push_back([&](double& rate) {
                if (up) {
                    const QString target = bench.remoteFolder + u"/"_s + freshName("sftp-");
                    rate = fileCount / bench.timedSftp(sftpOptions, u"put -r \"%1\" \"%2\""_s.arg(tree, target));
                    checkAndRemoveTree(tree, target);
                } else {
                    const QString target = bench.localPath(freshName("sftp-"));
                    rate = fileCount / bench.timedSftp(sftpOptions, u"get -r \"%1\" \"%2\""_s.arg(remoteTree, target));
                    checkAndRemoveTree(tree, target);
                }
            });
            runs.push_back([&](double& rate) {
                if (up) {
                    const QString target = bench.remoteFolder + u"/"_s + freshName("rsync-");
                    rate = fileCount / timedRsync(tree + u"/"_s, login + target + u"/"_s);
                    checkAndRemoveTree(tree, target);
                } else {
                    const QString target = bench.localPath(freshName("rsync-"));
                    rate = fileCount / timedRsync(login + remoteTree + u"/"_s, target + u"/"_s);
                    checkAndRemoveTree(tree, target);
                }
            });
            for (int e = 0; e < int(engines.size()); ++e) {
                for (const int limit : limits) {
                    runs.push_back([&, e, limit](double& rate) {
                        EngineUnderTest& under = *engines[size_t(e)];
                        Series& series = direction.engines[{e, limit}];
                        const auto snap = [&] {
                            return std::array{under.costs.jobs.milliseconds(), under.costs.checksum.milliseconds(),
                                              under.costs.data.milliseconds(), under.costs.requests.milliseconds(),
                                              under.costs.store.milliseconds()};
                        };
                        const auto start = snap();
                        double elapsed = 0;
                        QString target;
                        if (up) {
                            const QString parent = bench.remoteFolder + u"/"_s + freshName("pemo-");
                            under.connection->createDirectory(parent, {});
                            target = parent + u"/tree"_s;
                            elapsed = under.copy(limit, [&] {
                                const TransferPlan plan = TransferPlanner::uploads({tree}, parent, under.bookmark);
                                for (const QString& folder : plan.directories)
                                    under.metered->createDirectory(folder, {});
                                return plan.records;
                            });
                        } else {
                            const QString parent = bench.localPath(freshName("pemo-"));
                            target = parent + u"/tree"_s;
                            elapsed = under.copy(limit, [&] {
                                const FileItem item = under.metered->stat(remoteTree, {});
                                return TransferPlanner::downloads({item}, *under.metered, parent, under.bookmark, {});
                            });
                        }
                        const auto end = snap();
                        series.jobs += end[0] - start[0];
                        series.checksum += end[1] - start[1];
                        series.data += end[2] - start[2];
                        series.requests += end[3] - start[3];
                        series.store += end[4] - start[4];
                        series.wall += elapsed * 1000;
                        rate = fileCount / elapsed;
                        checkAndRemoveTree(tree, target);
                    });
                }
            }
            std::vector<double*> rates{&sftpRate, &rsyncRate};
            for (int e = 0; e < int(engines.size()); ++e)
                for (const int limit : limits)
                    rates.push_back(&pemoRate[{e, limit}]);
            for (size_t i = 0; i < runs.size(); ++i) {
                const size_t which = (i + size_t(round)) % runs.size();
                runs[which](*rates[which]);
            }
            direction.sftp.push_back(sftpRate);
            direction.rsync.push_back(rsyncRate);
            for (auto& [key, rate] : pemoRate) {
                Series& series = direction.engines[key];
                series.pemo.push_back(rate);
                series.ratio.push_back(rate / sftpRate);
                std::fprintf(stderr, "bench-small-files: round %d %s %s limit %d: pemo %.0f, sftp -r %.0f, rsync %.0f files/s\n",
                             round + 1, direction.name, qPrintable(engines[size_t(key.first)]->name), key.second, rate,
                             sftpRate, rsyncRate);
            }
        }
    }

    bool met = true;
    for (const Direction& direction : directions) {
        for (const auto& [key, series] : direction.engines) {
            const double ratio = median(series.ratio);
            const QString& name = engines[size_t(key.first)]->name;
            std::printf("small files %s %s limit %d: pemo %.0f files/s, sftp -r %.0f files/s, rsync %.0f files/s, "
                        "ratio %.2f\n",
                        direction.name, qPrintable(name), key.second, median(series.pemo), median(direction.sftp),
                        median(direction.rsync), ratio);
            const double files = double(fileCount) * rounds;
            const double rest = series.jobs - series.checksum - series.data - series.requests;
            std::printf("small files %s %s limit %d per file: wall %.2f ms, job %.2f ms = checksum %.2f + data %.2f + "
                        "other requests %.2f + rest %.2f; store writes %.2f ms\n",
                        direction.name, qPrintable(name), key.second, series.wall / files, series.jobs / files,
                        series.checksum / files, series.data / files, series.requests / files, rest / files,
                        series.store / files);
            if (key.second == 8 && ratio < minimumRatio)
                met = false;
        }
    }
    std::fflush(stdout);
    for (auto& under : engines) {
        under->engine.reset();
        under->connection->disconnect();
    }
    std::fprintf(stderr, "bench-small-files: %d rounds of %d files of 1-16 KiB in %d folders (medians); target: "
                         "ratio >= %.1f at limit 8\n",
                 rounds, fileCount, folderCount, minimumRatio);
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRounds;
    return runBenchmark("bench-small-files", [rounds] { return benchmark(rounds); });
}
