// Many small files through the whole engine path (planner, folders, enqueue, jobs with the
// default checksum verification, a database file) over both SSH backends at the bookmark
// limit 8, against the strongest peers in the same run: `lftp -e 'mirror -P 8'` over sftp
// and `rsync -a` over ssh, with `rsync -a --fsync` (durable as our copies are) and OpenSSH's
// `sftp -r` beside them, on the test sshd: 1,000 and
// 10,000 files of 4 KiB in 100 folders two levels deep, a fresh target each round.
//
// The engine and sftp work on connections made beforehand (see SSHBenchmarkSupport.hpp);
// lftp and rsync are timed as whole processes, their connection included. In every round
// each client copies the tree once, in an order that rotates with the round; a ratio is the
// median of the per-round ratios. Besides the rates, it prints where the engine's job time
// per file went: the server checksum (the wait for its answer, where it was sent ahead), the
// data transfer, the other server requests, the store writes and the rest (local work, the
// flush to disk and waiting on the engine). A missing peer is named and fails the benchmark.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.
// Optional arguments: a file count and a number of rounds.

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
#include <thread>

#include "ActivityLog.hpp"
#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "SSHBenchmarkSupport.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "TransferEngine.hpp"
#include "TransferJob.hpp"
#include "TransferPlanner.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

// writeTree() splits a folder number into its tens and units, so 100 folders fill a0/b0 to a9/b9
// exactly.
constexpr int leafFolders = 100;
constexpr qsizetype fileSize = 4096;
// Transfers the engine may run at once for the bookmark. The lftp commands below spell out the
// same 8, so both have to change together.
constexpr int limit = 8;
// Files and rounds of the runs `make bench` makes.
constexpr std::array<std::pair<int, int>, 2> defaultRuns{std::pair{1000, 3}, std::pair{10000, 1}};
// The engine has to copy at least this many times the files per second of the peer, in each
// direction and over each backend.
constexpr double minimumRatioToLftp = 1.5;
constexpr double minimumRatioToRsync = 1.0;
const QString lftpProgram = u"/usr/bin/lftp"_s;
const QString rsyncProgram = u"/usr/bin/rsync"_s;

using Clock = std::chrono::steady_clock;

// Nanoseconds spent in one kind of work, summed over every thread.
struct Cost {
    // Atomic because jobs on several threads add to it at the same time.
    std::atomic<qint64> nanoseconds {0};

    // Runs work, adds the time it took and hands back its result by value. A call that throws is
    // counted as well before the exception goes on, so failures do not drop out of the sum. The
    // two branches are needed because a void result cannot be kept in a variable while the time is
    // added.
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

// The running totals of one engine. They are never reset; a run takes its share as the difference
// between two readings. Time from parallel threads adds up, so eight jobs of one second each count
// as eight seconds.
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
    // The base class is initialised first and takes a copy of fs, so moving fs into m_fs
    // afterwards is fine. The costs are held by reference and have to outlive this object.
    MeteredFileSystem(std::shared_ptr<RemoteFileSystem> fs, Costs& costs)
        : ForwardingFileSystem(fs), m_fs(std::move(fs)), m_costs(costs)
    {
    }

    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
    {
        // Here the whole call counts, sending the request and waiting for the answer, unlike the
        // split form below.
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
                // An answer that has already arrived costs next to nothing here, so sending
                // requests ahead shows up as a lower checksum time.
                return m_cost.timed([&] { return m_request->wait(stop); });
            }

        private:
            const std::unique_ptr<ServerChecksumRequest> m_request;
            Cost& m_cost;
        };
        // Sending the request is not timed. The wrapper starts counting only when wait() is
        // called.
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
        // Goes straight to the wrapped file system. Whatever that calls on itself to do the job
        // does not come back through this wrapper, so the time is counted once, as data, and not
        // again under requests.
        return m_costs.data.timed(
            [&] { return m_fs->downloadAndStat(remotePath, localPath, resumeFrom, expectedSize, progress, stop); });
    }
    // Passed on untimed; none of the costs includes it.
    void expectDownloads(const QStringList& remotePaths) override { m_fs->expectDownloads(remotePaths); }
    // The stat that goes with the download counts as data.
    DownloadSeen statAndDownload(const QString& remotePath, const QString& localPath,
                                 const std::function<void(const FileItem&)>& known, const TransferProgress& progress,
                                 std::stop_token stop) override
    {
        return m_costs.data.timed([&] { return m_fs->statAndDownload(remotePath, localPath, known, progress, stop); });
    }
    UploadEnd uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                              const std::optional<QDateTime>& modified, const std::optional<quint16>& permissions,
                              const TransferProgress& progress, std::stop_token stop) override
    {
        // The date and permissions go along with the upload, so setting them counts as data here,
        // whereas the separate setters above count as requests.
        return m_costs.data.timed([&] {
            return m_fs->uploadAndFinish(localPath, remotePath, resumeFrom, modified, permissions, progress, stop);
        });
    }

private:
    // Shared with the base class, which forwards to the same object. The combined calls need it
    // here because they bypass the base.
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
        // A batch is timed as one write, however many records it holds.
        m_costs.store.timed([&] { m_store->saveTransfers(records); });
    }
    void deleteTransfers(const QList<QUuid>& ids) override
    {
        m_costs.store.timed([&] { m_store->deleteTransfers(ids); });
    }
    // Reading is left out, as the store cost is about writes alone.
    QList<TransferRecord> allTransfers() override { return m_store->allTransfers(); }

private:
    const std::shared_ptr<TransferStore> m_store;
    Costs& m_costs;
};

// count files of 4 KiB in folders two levels deep (a0/b0 … a9/b9), the same every run.
void writeTree(const QString& root, int count)
{
    // The fixed seed makes the standard generator give the same bytes on every run, and they
    // hardly compress, so compression would gain no client anything.
    std::mt19937 random(20261216);
    for (int file = 0; file < count; ++file) {
        // Files are dealt out to the folders in turn: file 123 goes to folder 23 and becomes
        // a2/b3/file-123.bin. With 1,000 files each folder gets 10.
        const int folder = file % leafFolders;
        const QString path = root + u"/a"_s + QString::number(folder / 10) + u"/b"_s + QString::number(folder % 10);
        if (!QDir().mkpath(path))
            throw PemoError::localFile(u"cannot make "_s + path);
        // The bytes may start out uninitialised because the loop below sets every one of them.
        QByteArray bytes(fileSize, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random());
        QFile out(path + u"/file-"_s + QString::number(file) + u".bin"_s);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw PemoError::localFile(u"cannot write "_s + out.fileName());
    }
    // Gets the new tree onto disk now, so that its write-back does not slow the first timed
    // client.
    run(u"/usr/bin/sync"_s, {});
}

// Throws PemoError::verificationFailed unless copy holds exactly the files of source, byte
// for byte; removes copy then.
void checkAndRemoveTree(const QString& source, const QString& copy, int count)
{
    int files = 0;
    // This pass walks the source, so it finds files that are absent from the copy or differ. It
    // cannot see extra files in the copy; the count further down does that.
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        // What is left of the path keeps its leading slash: for the source /x/tree,
        // /x/tree/a2/b3/f becomes /a2/b3/f. The source therefore has to be given without a slash
        // at its end.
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
    // Both counts are compared with the expected number, so a source tree that has lost files
    // fails as well, even if the copy matches it.
    if (files != count || copies != count)
        throw PemoError::verificationFailed(copy);
    QDir(copy).removeRecursively();
}

// One SSH backend under the engine, with the costs of its job bodies.
struct EngineUnderTest {
    QString name;
    QUuid bookmark = QUuid::createUuid();
    // Declared before metered and engine, which both keep references to it. Members are destroyed
    // in reverse order, so the engine goes first and the costs outlive their users.
    Costs costs;
    std::shared_ptr<RemoteFileSystem> connection;
    std::shared_ptr<RemoteFileSystem> metered;
    std::unique_ptr<TransferEngine> engine;

    EngineUnderTest(QString label, std::shared_ptr<RemoteFileSystem> backend, const QString& database)
        : name(std::move(label)), connection(std::move(backend)),
          metered(std::make_shared<MeteredFileSystem>(connection, costs))
    {
        auto store = std::make_shared<MeteredStore>(std::make_shared<PemoDatabase>(database), costs);
        // The engine gets the same metered connection whatever id it asks for, and each job body
        // runs inside the jobs cost. The last callback captures this, so the object must stay
        // where it is; benchmark() keeps it behind a unique_ptr.
        engine = std::make_unique<TransferEngine>(
            store, 1, std::make_shared<ActivityLog>(100),
            [fs = metered](const QUuid&, std::stop_token) { return fs; },
            [this](const TransferJob& job, TransferJobContext& context) {
                return costs.jobs.timed([&] { return runTransfer(job, context); });
            });
    }

    // Seconds from planning to the engine being idle; throws unless every copy completed.
    double copy(int fileCount, const std::function<QList<TransferRecord>()>& plan)
    {
        engine->setLimit(limit, bookmark);
        // The plan is made inside the clock, so listing the tree and making folders count towards
        // the engine's time, as they do for the peers.
        const double elapsed = seconds([&] {
            engine->enqueue(plan());
            engine->waitUntilIdle();
        });
        qsizetype completed = 0;
        // The first transfer in any other state fails the whole benchmark and is named with its
        // error, so a rate never rests on a partial copy.
        for (const auto& snapshot : engine->snapshot()) {
            if (snapshot.record.state != TransferState::completed)
                throw PemoError::generic(name + u": "_s + snapshot.record.localPath + u": "_s +
                                         snapshot.record.errorMessage.value_or(u"did not complete"_s));
            ++completed;
        }
        // Empties the list for the next run. Otherwise a second run of 1,000 files would find
        // 2,000 completed transfers and fail the check below.
        engine->clearFinished();
        // Catches a plan that left files out: all its transfers may have completed and still be
        // too few.
        if (completed != fileCount)
            throw PemoError::generic(name + u": "_s + QString::number(completed) + u" copies"_s);
        return elapsed;
    }
};

// The results of one engine in one direction. The vectors get one value per round, while the times
// are sums over the rounds and are divided by the files copied only when printed.
struct Series {
    std::vector<double> pemo;               // files/s
    std::vector<double> toLftp, toRsync;    // ratios in the same round
    std::vector<double> toRsyncFsync;       // to rsync -a --fsync, which flushes every file as we do
    double jobs = 0, checksum = 0, data = 0, requests = 0, store = 0, wall = 0; // ms, all rounds
};

// Whether every peer is there; names the missing ones.
bool peersPresent()
{
    bool present = true;
    // Goes through the whole list before returning, so that one run names all the programs to
    // install.
    for (const QString& program : {lftpProgram, rsyncProgram, u"/usr/bin/sftp"_s}) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "bench-small-files: %s is missing (scripts/packages.txt installs it)\n",
                         qPrintable(program));
            present = false;
        }
    }
    return present;
}

// Runs one file count from a fresh server to the printed report, and returns whether every engine
// met both ratios in both directions. Failed copies and failed peers throw instead of returning
// false.
bool benchmark(int fileCount, int rounds)
{
    // The single source file is not used here, the tree takes its place, so its size is 0.
    const SSHBenchmark bench(u"bench-small-files"_s, QStringLiteral(PEMO_BINARY_DIR "/sshd-small-files"), 0);
    const QString tree = bench.localPath(u"tree"_s);
    writeTree(tree, fileCount);
    const QString remoteTree = bench.remoteFolder + u"/tree"_s;
    // The constructor gave the remote folder to the server's user, so its owner and group are the
    // ones the placed tree needs.
    const QFileInfo home(bench.remoteFolder);
    const QString owner = QString::number(home.ownerId()) + u":"_s + QString::number(home.groupId());
    // The tree for the downloads is copied on disk and not sent through a client, so no client's
    // caches or connection are warmed by it.
    if (!run(u"/bin/cp"_s, {u"-r"_s, tree, remoteTree}).status.succeeded() ||
        !run(u"/bin/chown"_s, {u"-R"_s, owner, remoteTree}).status.succeeded())
        throw PemoError::localFile(u"cannot place "_s + remoteTree);
    run(u"/usr/bin/sync"_s, {});

    // Each engine has a database file of its own, so the transfers and writes of one do not touch
    // the other's.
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
    // rsync splits this string into words itself, so the key and known_hosts paths must not
    // contain spaces. BatchMode makes ssh fail instead of asking for something.
    const QString ssh = u"ssh -i %1 -p %2 -o UserKnownHostsFile=%3 -o BatchMode=yes"_s.arg(
        bench.key, QString::number(bench.port), bench.knownHosts);
    const QString login = bench.user + u"@"_s + bench.host + u":"_s;
    // The peers are timed as whole processes, their connection included.
    const auto timedPeer = [](const QString& program, const QStringList& arguments) {
        bool ok = false;
        const double elapsed = seconds([&] { ok = run(program, arguments).status.succeeded(); });
        // A peer that fails throws, so its short time never turns into a high rate.
        if (!ok)
            throw PemoError::generic(program + u" failed: "_s + arguments.join(u' '));
        return elapsed;
    };
    const auto rsync = [&](const QString& from, const QString& to, bool fsync) {
        QStringList arguments{u"-a"_s, u"-e"_s, ssh, from, to};
        if (fsync)
            arguments.prepend(u"--fsync"_s);
        return timedPeer(rsyncProgram, arguments);
    };
    // lftp's sftp runs "<connect-program> -l <user> -p <port> <host> -s sftp"; the empty
    // password after the comma keeps it from asking for one.
    const auto lftp = [&](const QString& mirror) {
        // With cmd:fail-exit a failed mirror ends lftp with an error that timedPeer() sees;
        // without it, lftp would carry on to quit. The three values are put in by one call, so a
        // percent sign in a path is not taken for another placeholder.
        const QString commands = u"set sftp:connect-program \"ssh -a -x -i %1 -o UserKnownHostsFile=%2 -o BatchMode=yes\"; "
                                 u"set cmd:fail-exit yes; %3; quit"_s.arg(bench.key, bench.knownHosts, mirror);
        return timedPeer(lftpProgram, {u"-u"_s, bench.user + u","_s, u"-p"_s, QString::number(bench.port), u"-e"_s,
                                       commands, u"sftp://"_s + bench.host});
    };

    // One way of copying. The vectors hold each peer's files per second, one value per round, in
    // the same order as the rates in each engine's Series.
    struct Direction {
        const char* name;
        std::map<int, Series> engines; // by engine index
        std::vector<double> sftp, lftp, rsync, rsyncFsync;
    };
    std::array<Direction, 2> directions{Direction{"upload", {}, {}, {}, {}, {}}, Direction{"download", {}, {}, {}, {}, {}}};
    // One counter serves all clients, rounds and directions, so no target name comes twice. The
    // first round starts with sftp-1, lftp-2, rsync-3, rsync-4, pemo-5.
    int fresh = 0;
    const auto freshName = [&fresh](const char* what) { return QString::fromLatin1(what) + QString::number(++fresh); };

    for (int round = 0; round < rounds; ++round) {
        for (Direction& direction : directions) {
            // The string_view makes this compare the text and not two pointers.
            const bool up = direction.name == std::string_view("upload");
            // Each run: its files/s; the order of the clients rotates with the round.
            std::vector<std::function<void(double&)>> runs;
            double sftpRate = 0, lftpRate = 0, rsyncRate = 0, rsyncFsyncRate = 0;
            std::map<int, double> pemoRate;
            runs.push_back([&](double& rate) {
                if (up) {
                    const QString target = bench.remoteFolder + u"/"_s + freshName("sftp-");
                    // timedSftp() returns only the seconds of the command itself, so the check and
                    // removal that follow do not lower the rate. Removing each copy also keeps the
                    // disk from filling up over the rounds.
                    rate = fileCount / bench.timedSftp(sftpOptions, u"put -r \"%1\" \"%2\""_s.arg(tree, target));
                    checkAndRemoveTree(tree, target, fileCount);
                } else {
                    const QString target = bench.localPath(freshName("sftp-"));
                    rate = fileCount / bench.timedSftp(sftpOptions, u"get -r \"%1\" \"%2\""_s.arg(remoteTree, target));
                    checkAndRemoveTree(tree, target, fileCount);
                }
            });
            runs.push_back([&](double& rate) {
                if (up) {
                    const QString target = bench.remoteFolder + u"/"_s + freshName("lftp-");
                    // With -R mirror copies from local to remote; the download below leaves it
                    // out.
                    rate = fileCount / lftp(u"mirror -R -P 8 \"%1\" \"%2\""_s.arg(tree, target));
                    checkAndRemoveTree(tree, target, fileCount);
                } else {
                    const QString target = bench.localPath(freshName("lftp-"));
                    rate = fileCount / lftp(u"mirror -P 8 \"%1\" \"%2\""_s.arg(remoteTree, target));
                    checkAndRemoveTree(tree, target, fileCount);
                }
            });
            // fsync is captured by value because the runs are called after this loop has ended.
            // What they capture by reference lives until the end of the direction's pass.
            for (const bool fsync : {false, true})
                runs.push_back([&, fsync](double& rate) {
                    if (up) {
                        const QString target = bench.remoteFolder + u"/"_s + freshName("rsync-");
                        // The slash after the source makes rsync copy what is in the folder and
                        // not the folder itself, so the files land directly under target, where
                        // the check looks for them.
                        rate = fileCount / rsync(tree + u"/"_s, login + target + u"/"_s, fsync);
                        checkAndRemoveTree(tree, target, fileCount);
                    } else {
                        const QString target = bench.localPath(freshName("rsync-"));
                        rate = fileCount / rsync(login + remoteTree + u"/"_s, target + u"/"_s, fsync);
                        checkAndRemoveTree(tree, target, fileCount);
                    }
                });
            for (int e = 0; e < int(engines.size()); ++e) {
                runs.push_back([&, e](double& rate) {
                    EngineUnderTest& under = *engines[size_t(e)];
                    Series& series = direction.engines[e];
                    // Reads the running totals in milliseconds. The order of the array is the one
                    // used for the differences below.
                    const auto snap = [&] {
                        return std::array{under.costs.jobs.milliseconds(), under.costs.checksum.milliseconds(),
                                          under.costs.data.milliseconds(), under.costs.requests.milliseconds(),
                                          under.costs.store.milliseconds()};
                    };
                    const auto start = snap();
                    double elapsed = 0;
                    QString target;
                    under.engine->setLimit(limit, under.bookmark);
                    if (up) {
                        const QString parent = bench.remoteFolder + u"/"_s + freshName("pemo-");
                        // Made over the bare connection and before the clock starts, so this
                        // folder adds neither to the engine's time nor to its request cost.
                        under.connection->createDirectory(parent, {});
                        target = parent + u"/tree"_s;
                        elapsed = under.copy(fileCount, [&] {
                            const TransferPlan plan = TransferPlanner::uploads({tree}, parent, under.bookmark);
                            // The folders have to exist before the files are enqueued, as jobs may
                            // start at once. They are made over the metered connection and count
                            // as requests.
                            for (const QString& folder : plan.directories)
                                under.metered->createDirectory(folder, {});
                            return plan.records;
                        });
                    } else {
                        const QString parent = bench.localPath(freshName("pemo-"));
                        target = parent + u"/tree"_s;
                        elapsed = under.copy(fileCount, [&] {
                            // The planner starts from the item of the remote folder and is given
                            // the metered connection, so the requests it makes are counted too.
                            const FileItem item = under.metered->stat(remoteTree, {});
                            return TransferPlanner::downloads({item}, *under.metered, parent, under.bookmark, {});
                        });
                    }
                    // Read before the copies are checked, so the difference from start covers this
                    // run alone.
                    const auto end = snap();
                    series.jobs += end[0] - start[0];
                    series.checksum += end[1] - start[1];
                    series.data += end[2] - start[2];
                    series.requests += end[3] - start[3];
                    series.store += end[4] - start[4];
                    series.wall += elapsed * 1000;
                    rate = fileCount / elapsed;
                    checkAndRemoveTree(tree, target, fileCount);
                });
            }
            // The pointers have to be in the order in which the runs were added: sftp, lftp, rsync
            // without and with --fsync, then the engines. Another order would credit one client
            // with another's rate.
            std::vector<double*> rates{&sftpRate, &lftpRate, &rsyncRate, &rsyncFsyncRate};
            for (int e = 0; e < int(engines.size()); ++e)
                rates.push_back(&pemoRate[e]);
            for (size_t i = 0; i < runs.size(); ++i) {
                // Each round starts one client further on. With six runs, round 0 goes 0 to 5 and
                // round 1 goes 1, 2, 3, 4, 5, 0, so no client always has the first or last place.
                const size_t which = (i + size_t(round)) % runs.size();
                runs[which](*rates[which]);
            }
            direction.sftp.push_back(sftpRate);
            direction.lftp.push_back(lftpRate);
            direction.rsync.push_back(rsyncRate);
            direction.rsyncFsync.push_back(rsyncFsyncRate);
            // The ratios need the peers' rates of the same round, so they are worked out only
            // after every client has run. Dividing is possible because a failed peer would have
            // thrown already.
            for (auto& [e, rate] : pemoRate) {
                Series& series = direction.engines[e];
                series.pemo.push_back(rate);
                series.toLftp.push_back(rate / lftpRate);
                series.toRsync.push_back(rate / rsyncRate);
                series.toRsyncFsync.push_back(rate / rsyncFsyncRate);
                std::fprintf(stderr,
                             "bench-small-files: %d files, round %d %s %s limit %d: pemo %.0f, sftp -r %.0f, "
                             "lftp %.0f, rsync %.0f, rsync --fsync %.0f files/s\n",
                             fileCount, round + 1, direction.name, qPrintable(engines[size_t(e)]->name), limit, rate,
                             sftpRate, lftpRate, rsyncRate, rsyncFsyncRate);
            }
        }
    }

    double one = 0, five = 0, fifteen = 0;
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        // The load is only printed. If it cannot be read in full, all three values are shown as 0.
        if (std::fscanf(load, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = 0;
        std::fclose(load);
    }
    std::printf("small files: %d files of 4 KiB in %d folders two levels deep, %d rounds (medians), load average "
                "%.2f %.2f %.2f on %u cores\n",
                fileCount, leafFolders, rounds, one, five, fifteen, std::thread::hardware_concurrency());
    bool met = true;
    for (const Direction& direction : directions) {
        for (const auto& [e, series] : direction.engines) {
            const QString& name = engines[size_t(e)]->name;
            // The median of the ratios need not equal the quotient of the medians printed beside
            // it. Rates of 100, 200 and 300 against 100, 50 and 200 give the ratios 1, 4 and 1.5
            // with a median of 1.5, while the medians 200 and 100 give 2.
            const double toLftp = median(series.toLftp);
            const double toRsync = median(series.toRsync);
            std::printf("small files %s %s limit %d vs lftp: pemo %.0f files/s, lftp %.0f files/s, ratio %.2f\n",
                        direction.name, qPrintable(name), limit, median(series.pemo), median(direction.lftp), toLftp);
            std::printf("small files %s %s limit %d vs rsync: pemo %.0f files/s, rsync %.0f files/s, ratio %.2f\n",
                        direction.name, qPrintable(name), limit, median(series.pemo), median(direction.rsync), toRsync);
            std::printf("small files %s %s limit %d vs rsync --fsync: pemo %.0f files/s, rsync --fsync %.0f files/s, "
                        "ratio %.2f\n",
                        direction.name, qPrintable(name), limit, median(series.pemo), median(direction.rsyncFsync),
                        median(series.toRsyncFsync));
            // The sums cover all rounds, so 1,000 files in 3 rounds are divided by 3,000. The job
            // time per file can be several times the wall time, as up to 8 jobs run side by side.
            const double files = double(fileCount) * rounds;
            const double rest = series.jobs - series.checksum - series.data - series.requests;
            std::printf("small files %s %s limit %d per file: wall %.2f ms, job %.2f ms = checksum %.2f + data %.2f + "
                        "other requests %.2f + rest %.2f; store writes %.2f ms; sftp -r %.0f files/s\n",
                        direction.name, qPrintable(name), limit, series.wall / files, series.jobs / files,
                        series.checksum / files, series.data / files, series.requests / files, rest / files,
                        series.store / files, median(direction.sftp));
            // Only these two ratios decide the result. sftp and rsync --fsync are printed for
            // comparison, and one miss is enough to fail.
            if (toLftp < minimumRatioToLftp || toRsync < minimumRatioToRsync)
                met = false;
        }
    }
    // Puts the report out before anything is taken down, so a failure while disconnecting cannot
    // lose it.
    std::fflush(stdout);
    for (auto& under : engines) {
        // The engine goes before its connection is closed, so that it has no work left that could
        // use it.
        under->engine.reset();
        under->connection->disconnect();
    }
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: a file count and a number of rounds; without them the runs of `make bench`.
    std::vector<std::pair<int, int>> runs(defaultRuns.begin(), defaultRuns.end());
    if (argc > 1)
        runs = {{std::max(1, std::atoi(argv[1])), argc > 2 ? std::max(1, std::atoi(argv[2])) : 1}};
    return runBenchmark("bench-small-files", [&runs] {
        // Checked before a server is started or a tree written, so a missing program fails at
        // once.
        if (!peersPresent())
            return 1;
        bool met = true;
        for (const auto& [files, rounds] : runs)
            met = benchmark(files, rounds) && met;
        std::fprintf(stderr, "bench-small-files: targets at limit 8: ratio >= %.1f to lftp mirror -P 8 and >= %.1f "
                             "to rsync -a\n",
                     minimumRatioToLftp, minimumRatioToRsync);
        return met ? 0 : 1;
    });
}
