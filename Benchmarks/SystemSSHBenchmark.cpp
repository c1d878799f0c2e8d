// Throughput of the system-SSH backend against OpenSSH's own sftp client on the test sshd: a
// 256 MiB incompressible file goes up and down through both, with the same user, key and ssh
// client configuration (hence the same cipher), and every copy is checked by SHA-256. sftp's
// transfer is timed from outside (its copy appearing until complete), so that starting,
// signing in and ending do not count. Also prints the backend's peak memory
// during a transfer, which must stay within its 512 KiB in flight plus a small constant.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "ChildProcess.hpp"
#include "FileChecksum.hpp"
#include "PemoError.hpp"
#include "SystemSSHFileSystem.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr qint64 chunkSize = qint64(1) << 20;
constexpr int rounds = 7;
constexpr double minimumRatio = 0.9;
// Above the data in flight: the reader's buffer, packets being built, thread stacks touched.
constexpr double memoryAllowanceKiB = 1024;

const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/sshd");
const QString serverFolder = QStringLiteral(PEMO_BINARY_DIR "/sshd");

void say(const char* format, const QString& text = {})
{
    std::fprintf(stderr, "bench-system-ssh: ");
    std::fprintf(stderr, format, qPrintable(text));
    std::fprintf(stderr, "\n");
}

QString sha256(const QString& path)
{
    return FileChecksum::hash(path, FileChecksum::Algorithm::sha256, {});
}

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

struct ServerScope {
    bool started = false;
    ~ServerScope()
    {
        if (started)
            run(u"bash"_s, {serverScripts + u"/stop"_s, u"--dir"_s, serverFolder});
    }
};

struct Rates {
    std::vector<double> pemo;
    std::vector<double> sftp;
};

int benchmark()
{
    ServerScope server;
    const ProcessResult start = run(u"bash"_s, {serverScripts + u"/start"_s, u"--dir"_s, serverFolder});
    server.started = true;
    if (!start.status.succeeded()) {
        say("the test sshd did not start: %s", QString::fromUtf8(start.error));
        return 1;
    }
    if (QFileInfo::exists(serverFolder + u"/skipped"_s)) {
        say("the test sshd was not started: %s", QString::fromUtf8(start.output).trimmed());
        return 1;
    }
    const QMap<QString, QString> env = readEnvFile(serverFolder + u"/env"_s);
    const QString host = env.value(u"SSHD_HOST"_s);
    const qint64 port = env.value(u"SSHD_PORT"_s).toLongLong();
    const QString user = env.value(u"SSHD_USER"_s);
    const QString home = env.value(u"SSHD_HOME"_s);
    const QString key = env.value(u"SSHD_KEY_ED25519"_s);

    QTemporaryDir local;
    if (!local.isValid()) {
        say("no temporary folder");
        return 1;
    }
    QFile hostKeyFile(env.value(u"SSHD_HOSTKEY_ED25519"_s));
    if (!hostKeyFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray hostKey = hostKeyFile.readAll().trimmed();
    const QString knownHosts = local.filePath(u"known_hosts"_s);
    {
        QFile file(knownHosts);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("[" + host.toUtf8() + "]:" + QByteArray::number(port) + " " +
                   hostKey.left(hostKey.lastIndexOf(' ')) + "\n");
    }

    // The server side of the copies: a folder of the server's user in its home.
    const QString remote = home + u"/bench-system-ssh-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    struct RemoteScope {
        QString path;
        ~RemoteScope() { QDir(path).removeRecursively(); }
    } remoteScope{remote};
    const QFileInfo homeInfo(home);
    if (!QDir().mkpath(remote) ||
        ::chown(QFile::encodeName(remote).constData(), homeInfo.ownerId(), homeInfo.groupId()) != 0) {
        say("cannot make %s", remote);
        return 1;
    }

    const QString source = local.filePath(u"source.bin"_s);
    if (!writeRandomFile(source, fileSize)) {
        say("cannot write %s", source);
        return 1;
    }
    const QString digest = sha256(source);

    // The cipher both clients negotiate with this server under this machine's ssh settings.
    const ProcessResult probe =
        run(u"/usr/bin/ssh"_s,
            {u"-v"_s, u"-o"_s, u"BatchMode=yes"_s, u"-o"_s, u"UserKnownHostsFile="_s + knownHosts, u"-p"_s,
             QString::number(port), u"-l"_s, user, u"-i"_s, key, u"--"_s, host, u"true"_s});
    QString cipher = u"?"_s;
    for (const QByteArray& line : probe.error.split('\n')) {
        if (const qsizetype at = line.indexOf("kex: server->client cipher: "); at >= 0)
            cipher = QString::fromUtf8(line.mid(at + 28).split(' ').first());
    }

    const QStringList sftpArguments = {u"-q"_s, u"-i"_s, key, u"-P"_s, QString::number(port),
                                       u"-o"_s, u"UserKnownHostsFile="_s + knownHosts, u"-b"_s};
    const QString target = user + u"@"_s + host;
    // sftp's transfer alone: from the moment its copy appears until it is complete, watched
    // from outside, so that starting, signing in and ending do not count.
    const auto sftpTransfer = [&](const QString& commands, const QString& copy) {
        const QString batch = local.filePath(u"batch"_s);
        QFile file(batch);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw PemoError::localFile(batch);
        file.write(commands.toUtf8());
        file.close();
        const QByteArray copyName = QFile::encodeName(copy);
        std::atomic<bool> finished = false;
        std::optional<std::chrono::steady_clock::time_point> appeared;
        std::optional<std::chrono::steady_clock::time_point> complete;
        std::thread watcher([&] {
            while (!finished && !complete) {
                struct stat status;
                if (::stat(copyName.constData(), &status) == 0) {
                    const auto now = std::chrono::steady_clock::now();
                    if (!appeared)
                        appeared = now;
                    if (status.st_size >= fileSize)
                        complete = now;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const ProcessResult result = run(u"/usr/bin/sftp"_s, sftpArguments + QStringList{batch, target});
        finished = true;
        watcher.join();
        if (!result.status.succeeded())
            throw PemoError::generic(u"sftp: "_s + QString::fromUtf8(result.error));
        if (!appeared || !complete)
            throw PemoError::generic(u"sftp's copy was not seen growing"_s);
        return std::chrono::duration<double>(*complete - *appeared).count();
    };
    const auto check = [&](const QString& path) {
        const QString copy = sha256(path);
        if (copy != digest)
            throw PemoError::verificationFailed(path);
        QFile::remove(path);
    };

    auto backend = SystemSSHFileSystem::connect(host, port, user, key, knownHosts, false,
                                                [](const SSHPromptRequest&, std::stop_token) { return std::nullopt; },
                                                {});
    const QString remoteSource = remote + u"/source.bin"_s;
    backend->upload(source, remoteSource, 0, {}, {});
    if (sha256(remoteSource) != digest)
        throw PemoError::verificationFailed(remoteSource);

    Rates download;
    Rates upload;
    qint64 peakGrowthKiB = 0;
    qint64 peakKiB = 0;
    const auto measured = [&](const std::function<void()>& transfer) {
        if (!resetPeakMemory())
            say("cannot reset the peak memory; it counts from the start");
        const qint64 before = statusKiB("VmRSS");
        const double elapsed = seconds(transfer);
        const qint64 peak = statusKiB("VmHWM");
        peakKiB = std::max(peakKiB, peak);
        peakGrowthKiB = std::max(peakGrowthKiB, peak - before);
        return elapsed;
    };
    for (int round = 0; round < rounds; ++round) {
        const QString pemoUp = remote + u"/pemo-up.bin"_s;
        upload.pemo.push_back(megabytesPerSecond(fileSize, measured([&] { backend->upload(source, pemoUp, 0, {}, {}); })));
        check(pemoUp);
        const QString sftpUp = remote + u"/sftp-up.bin"_s;
        upload.sftp.push_back(megabytesPerSecond(fileSize, sftpTransfer(u"put \"%1\" \"%2\"\n"_s.arg(source, sftpUp), sftpUp)));
        check(sftpUp);

        const QString pemoDown = local.filePath(u"pemo-down.bin"_s);
        download.pemo.push_back(
            megabytesPerSecond(fileSize, measured([&] { backend->download(remoteSource, pemoDown, 0, {}, {}); })));
        check(pemoDown);
        const QString sftpDown = local.filePath(u"sftp-down.bin"_s);
        download.sftp.push_back(
            megabytesPerSecond(fileSize, sftpTransfer(u"get \"%1\" \"%2\"\n"_s.arg(remoteSource, sftpDown), sftpDown)));
        check(sftpDown);
    }
    backend->disconnect();

    int status = 0;
    // The two clients of one round ran next to each other under the same load of the machine:
    // the ratio is taken per round, and the median of the rounds is reported.
    const auto report = [&](const char* direction, const Rates& rates) {
        std::vector<double> ratios;
        for (size_t i = 0; i < rates.pemo.size(); ++i) {
            ratios.push_back(rates.pemo[i] / rates.sftp[i]);
            std::fprintf(stderr, "  %s round %zu: pemo %.1f, openssh-sftp %.1f\n", direction, i + 1, rates.pemo[i],
                         rates.sftp[i]);
        }
        const double ratio = median(ratios);
        std::printf("system-ssh %s: pemo %.1f, openssh-sftp %.1f, ratio %.2f\n", direction, median(rates.pemo),
                    median(rates.sftp), ratio);
        if (ratio < minimumRatio) {
            std::fprintf(stderr, "bench-system-ssh: %s ratio %.2f below %.2f\n", direction, ratio, minimumRatio);
            status = 1;
        }
    };
    report("download", download);
    report("upload", upload);
    const double inFlightKiB = double(SystemSSHFileSystem::batchLength) / 1024;
    std::printf("system-ssh peak RSS: %.1f MiB, growth during a transfer %lld KiB (in flight %.0f KiB, "
                "limit %.0f KiB)\n",
                double(peakKiB) / 1024, peakGrowthKiB, inFlightKiB, inFlightKiB + memoryAllowanceKiB);
    std::fflush(stdout);
    std::fprintf(stderr, "bench-system-ssh: cipher %s, %d rounds of 256 MiB (medians)\n", qPrintable(cipher), rounds);
    if (double(peakGrowthKiB) > inFlightKiB + memoryAllowanceKiB) {
        std::fprintf(stderr, "bench-system-ssh: memory grew beyond the allowance\n");
        status = 1;
    }
    return status;
}

} // namespace

int main()
{
    try {
        return benchmark();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-system-ssh: %s\n", qPrintable(userMessage(error)));
        return 1;
    }
}
