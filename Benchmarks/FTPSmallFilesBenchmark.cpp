// Many small files over FTP through the whole engine path (planner, enqueue, jobs at the
// bookmark limit 8 with the default verification, a database file) against a serial shell
// loop of one curl run per file, on the test vsftpd, with `lftp mirror -P 8` beside them in
// the same rounds: 200 files of 4 KiB in one folder each way, a fresh target each round,
// the order of the clients turning with the round. Each of our FTP operations is one curl
// run that signs in anew, so a job costs at least one sign-in where lftp keeps eight
// connections signed in; the loop costs one sign-in per file too, one after another.
// Target: the engine at least as fast as the loop.
//
// Needs root (the test server makes its user); starts its own server in the build tree and
// stops it afterwards.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include "ActivityLog.hpp"
#include "BenchmarkSupport.hpp"
#include "Database.hpp"
#include "FTP/FTPFileSystem.hpp"
#include "PemoError.hpp"
#include "TransferEngine.hpp"
#include "TransferPlanner.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int fileCount = 200;
// With three clients taking turns, three rounds let each client go first, second and last once in
// each direction.
constexpr int rounds = 3;
// Feeds both the engine's own limit and the bookmark's. The lftp commands below carry their own
// literal 8, so a change here must be made there too for the two to stay comparable.
constexpr int limit = 8;
constexpr double minimumRatio = 1.0;

const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/vsftpd");
const QString lftpProgram = u"/usr/bin/lftp"_s;

// Fills one flat folder with f0 to f199. checkAndRemove and the curl loop build the same names
// from the index, so the naming must stay the same in all three.
void writeTree(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw PemoError::localFile(u"cannot make "_s + folder);
    for (int index = 0; index < fileCount; ++index)
        if (!writeRandomFile(folder + u"/f"_s + QString::number(index), 4096))
            throw PemoError::localFile(u"cannot write into "_s + folder);
}

// Compares the copy with the source byte for byte, file by file, then deletes the copy. The first
// difference throws and leaves the copy where it is. Callers run this after their clock has
// stopped, so neither the reading nor the deleting counts.
void checkAndRemove(const QString& source, const QString& copy)
{
    for (int index = 0; index < fileCount; ++index) {
        const QString name = u"/f"_s + QString::number(index);
        QFile a(source + name);
        QFile b(copy + name);
        // A file that is missing or can't be opened counts as a mismatch, just like different
        // contents.
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            throw PemoError::verificationFailed(copy + name);
    }
    QDir(copy).removeRecursively();
}

int benchmark()
{
    // Declared before everything that talks to the server, so it is destroyed last, after the
    // engine and the file system.
    const RunningServer server(serverScripts, QStringLiteral(PEMO_BINARY_DIR "/vsftpd-ftp-small"), u"the test vsftpd"_s);
    const QString host = server.env.value(u"FTP_HOST"_s);
    const qint64 port = server.env.value(u"FTP_PORT"_s).toLongLong();
    const QString user = server.env.value(u"FTP_USER"_s);
    const QString password = readSecretFile(server.env.value(u"FTP_PASSWORD_FILE"_s));
    // The server's root as a folder on this machine. It lets the uploads be checked and removed
    // directly on disk, without going through FTP.
    const QString root = server.env.value(u"FTP_ROOT"_s);
    // toLongLong gives 0 for a missing or malformed port, so the range check covers both cases.
    if (host.isEmpty() || port <= 0 || user.isEmpty() || !QFileInfo(root).isDir())
        throw PemoError::generic(u"the test vsftpd's env file is incomplete"_s);
    if (!QFileInfo(lftpProgram).isExecutable())
        throw PemoError::generic(lftpProgram + u" is missing (scripts/packages.txt installs it)"_s);
    const QFileInfo rootInfo(root);
    // Numeric "uid:gid" of the server's root folder, in the form chown takes, such as 1001:1001.
    const QString owner = QString::number(rootInfo.ownerId()) + u':' + QString::number(rootInfo.groupId());

    QTemporaryDir local;
    if (!local.isValid())
        throw PemoError::localFile(u"no temporary folder"_s);
    const QString tree = local.filePath(u"tree"_s);
    writeTree(tree);
    // The download source, the server's user's own.
    const QString remoteTree = u"/tree"_s;
    // The copy is made as root, so its files would belong to root without the chown. The target
    // name must not exist yet: cp -r into an existing folder would put the tree one level deeper,
    // at /tree/tree.
    if (!run(u"/bin/cp"_s, {u"-r"_s, tree, root + remoteTree}).status.succeeded()
        || !run(u"/bin/chown"_s, {u"-R"_s, owner, root + remoteTree}).status.succeeded())
        throw PemoError::localFile(u"cannot place "_s + remoteTree);

    auto fs = std::make_shared<FTPFileSystem>(host, port, user, password, false, false);
    // The opener ignores the bookmark and the stop token and hands every job the same file system
    // object, the one the planner uses too.
    TransferEngine engine(
        std::make_shared<PemoDatabase>(local.filePath(u"queue.sqlite"_s)), limit, std::make_shared<ActivityLog>(100),
        [fs](const QUuid&, std::stop_token) { return fs; }, &runTransfer);
    const QUuid bookmark = QUuid::createUuid();
    // The limit is tied to this id, so the planner has to be given the same id for the jobs to
    // fall under it.
    engine.setLimit(limit, bookmark);
    // Runs one copy through the engine and returns files per second. The plan is made inside the
    // timed part, so listing, creating folders and enqueueing count as well as the transfers. 200
    // files in 2.5 s give 80.
    const auto engineCopy = [&](const std::function<QList<TransferRecord>()>& plan) {
        const double elapsed = seconds([&] {
            engine.enqueue(plan());
            engine.waitUntilIdle();
        });
        // An idle engine only says that no work is left, not that it went well, so each job's
        // final state is looked at.
        for (const auto& snapshot : engine.snapshot())
            if (snapshot.record.state != TransferState::completed)
                throw PemoError::generic(snapshot.record.remotePath + u": "_s
                                         + snapshot.record.errorMessage.value_or(u"did not complete"_s));
        // Empties the list so that the check above sees only the jobs of its own run next time.
        engine.clearFinished();
        return fileCount / elapsed;
    };

    const QString url = u"ftp://%1:%2/"_s.arg(host).arg(port);
    // Handed to curl on its standard input, which keeps the password off the command line. silent
    // drops the progress meter, and show-error keeps the message that the exception below quotes.
    const QByteArray config = "user = \"" + user.toUtf8() + ':' + password.toUtf8()
        + "\"\nsilent\nshow-error\nconnect-timeout = 15\n";
    // One of the two paths is local and the other is on the server, depending on the direction;
    // only the server's gets the URL put in front.
    const auto curlLoop = [&](bool up, const QString& from, const QString& to) {
        return fileCount / seconds([&] {
            for (int index = 0; index < fileCount; ++index) {
                const QString name = u"/f"_s + QString::number(index);
                ChildProcessOptions options;
                options.program = QString::fromLatin1(FTPFileSystem::defaultCurlProgram);
                // -q has to come first for curl to skip the user's own curlrc, and "-K -" reads
                // the configuration from standard input. The two create-dirs options make the
                // target folder on the server or on the local disk, so no caller has to make it
                // beforehand.
                options.arguments = QStringList{u"-q"_s, u"-K"_s, u"-"_s, u"--ftp-create-dirs"_s}
                    + (up ? QStringList{u"-T"_s, from + name, url + to + name}
                          : QStringList{u"--create-dirs"_s, u"-o"_s, to + name, url + from + name});
                options.input = ChildStream::pipe;
                options.error = ChildStream::pipe;
                const ProcessResult result = runProcess(options, config, {});
                if (!result.status.succeeded())
                    throw PemoError::generic(u"curl failed: "_s + QString::fromUtf8(result.error).trimmed());
            }
        });
    };
    const auto lftp = [&](const QString& mirror) {
        // Without cmd:fail-exit a failed mirror would be followed by quit, and the exit status
        // would no longer tell of the failure.
        const QString commands = u"set cmd:fail-exit yes; set ftp:ssl-allow no; %1; quit"_s.arg(mirror);
        ChildProcessOptions options;
        options.program = lftpProgram;
        options.arguments = {u"-u"_s, user + u","_s + password, u"-p"_s, QString::number(port), u"-e"_s, commands,
                             u"ftp://"_s + host};
        options.error = ChildStream::pipe;
        bool ok = false;
        // The status is carried out of the timed step and judged afterwards. The time covers the
        // whole lftp process, from start to exit.
        const double elapsed = seconds([&] { ok = runProcess(options, {}, {}).status.succeeded(); });
        if (!ok)
            throw PemoError::generic(u"lftp failed: "_s + mirror);
        return fileCount / elapsed;
    };

    // One entry per round in each list. The ratio is formed within a round, so that a slow spell
    // of the machine weighs on both of its sides.
    struct Direction {
        const char* name;
        std::vector<double> pemo, loop, lftp, ratios;
    };
    std::array<Direction, 2> directions{Direction{"upload", {}, {}, {}, {}}, Direction{"download", {}, {}, {}, {}}};
    // Goes up with every run of every client and is never reset, so no target name comes twice: 3
    // rounds, 2 directions and 3 clients make 18.
    int fresh = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Direction& direction : directions) {
            // Comparing through string_view looks at the characters; comparing two char pointers
            // would only look at the addresses.
            const bool up = direction.name == std::string_view("upload");
            double pemoRate = 0, loopRate = 0, lftpRate = 0;
            std::vector<std::function<void()>> runs;
            runs.emplace_back([&] {
                const QString name = u"/pemo"_s + QString::number(++fresh);
                if (up) {
                    // The outer target folder is made before the clock starts; the folders the
                    // plan asks for are made inside the timed part.
                    fs->createDirectory(name, {});
                    pemoRate = engineCopy([&] {
                        const TransferPlan plan = TransferPlanner::uploads({tree}, name, bookmark);
                        // The folders must exist before the records are enqueued, since the jobs
                        // write into them.
                        for (const QString& folder : plan.directories)
                            fs->createDirectory(folder, {});
                        return plan.records;
                    });
                    // The planner keeps the source folder's name, so the files lie in /pemo1/tree.
                    // That folder goes first, then the empty one around it.
                    checkAndRemove(tree, root + name + u"/tree"_s);
                    QDir(root + name).removeRecursively();
                } else {
                    const QString target = local.filePath(u"pemo"_s + QString::number(fresh));
                    pemoRate = engineCopy([&] {
                        const FileItem item = fs->stat(remoteTree, {});
                        return TransferPlanner::downloads({item}, *fs, target, bookmark, {});
                    });
                    checkAndRemove(tree, target + u"/tree"_s);
                    QDir(target).removeRecursively();
                }
            });
            runs.emplace_back([&] {
                const QString name = u"/loop"_s + QString::number(++fresh);
                if (up) {
                    loopRate = curlLoop(true, tree, name);
                    checkAndRemove(tree, root + name);
                } else {
                    // Drops the leading slash, so "/loop5" becomes "loop5" inside the temporary
                    // folder.
                    const QString target = local.filePath(name.mid(1));
                    loopRate = curlLoop(false, remoteTree, target);
                    checkAndRemove(tree, target);
                }
            });
            runs.emplace_back([&] {
                const QString name = u"/lftp"_s + QString::number(++fresh);
                if (up) {
                    // -R turns the mirror round, from local to remote. The files land directly in
                    // the named folder, without a "tree" level.
                    lftpRate = lftp(u"mirror -R -P 8 \"%1\" \"%2\""_s.arg(tree, name));
                    checkAndRemove(tree, root + name);
                } else {
                    const QString target = local.filePath(name.mid(1));
                    lftpRate = lftp(u"mirror -P 8 \"%1\" \"%2\""_s.arg(remoteTree, target));
                    checkAndRemove(tree, target);
                }
            });
            // Round 0 runs pemo, loop, lftp; round 1 loop, lftp, pemo; round 2 lftp, pemo, loop.
            std::rotate(runs.begin(), runs.begin() + round % int(runs.size()), runs.end());
            for (const auto& step : runs)
                step();
            direction.pemo.push_back(pemoRate);
            direction.loop.push_back(loopRate);
            direction.lftp.push_back(lftpRate);
            direction.ratios.push_back(pemoRate / loopRate);
            std::fprintf(stderr, "bench-ftp-small-files: round %d %s: pemo %.0f, curl loop %.0f, lftp %.0f files/s\n",
                         round + 1, direction.name, pemoRate, loopRate, lftpRate);
        }
    }
    bool met = true;
    for (const Direction& direction : directions) {
        // The median of the per-round ratios decides, not the ratio of the medians printed beside
        // it, so the two can differ. Rates of 80/40, 60/60 and 90/45 give ratios 2, 1 and 2, hence
        // 2.
        const double ratio = median(direction.ratios);
        std::printf("ftp small files %s vs curl loop: pemo %.0f files/s, curl loop %.0f files/s, ratio %.2f\n",
                    direction.name, median(direction.pemo), median(direction.loop), ratio);
        std::printf("ftp small files %s beside: lftp mirror -P 8 %.0f files/s\n", direction.name,
                    median(direction.lftp));
        if (ratio < minimumRatio) {
            std::fprintf(stderr, "bench-ftp-small-files: %s ratio %.2f below %.2f\n", direction.name, ratio,
                         minimumRatio);
            // Only noted here, so that the other direction is still reported before the exit code
            // is chosen.
            met = false;
        }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "bench-ftp-small-files: %d files of 4 KiB, %d rounds (medians), limit %d\n", fileCount,
                 rounds, limit);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-ftp-small-files", benchmark);
}
