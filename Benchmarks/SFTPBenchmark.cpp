// Throughput of the SFTP backend (libssh and our SFTP client) against OpenSSH's own sftp client
// on the test sshd: a 256 MiB incompressible file goes up and down through both, with the same
// user and key and the same cipher (the one libssh negotiates with this server, which sftp is
// then pinned to), and every copy is checked by SHA-256. sftp's transfer is timed from outside
// (its copy appearing until complete), so that starting, signing in and ending do not count;
// the backend's transfer call is timed on a connection made beforehand.
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "ChildProcess.hpp"
#include "Database.hpp"
#include "FileChecksum.hpp"
#include "HostKeyPolicy.hpp"
#include "PemoError.hpp"
#include "SFTPFileSystem.hpp"
#include "SSHSession.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr qint64 chunkSize = qint64(1) << 20;
constexpr int rounds = 7;
constexpr double minimumRatio = 0.9;

const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/sshd");
const QString serverFolder = QStringLiteral(PEMO_BINARY_DIR "/sshd-sftp");

void say(const char* format, const QString& text = {})
{
    std::fprintf(stderr, "bench-sftp: ");
    std::fprintf(stderr, format, qPrintable(text));
    std::fprintf(stderr, "\n");
}

QString sha256(const QString& path)
{
    return FileChecksum::hash(path, FileChecksum::Algorithm::sha256, {});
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

// The cipher libssh picks with this server by its defaults, both directions.
QString negotiatedCipher(const QString& host, qint64 port)
{
    const auto session = SSHSession::open(host, port, {});
    const char* out = ssh_get_cipher_out(session->handle());
    const char* in = ssh_get_cipher_in(session->handle());
    if (!out || !in || qstrcmp(out, in) != 0)
        throw PemoError::generic(u"libssh negotiated different ciphers per direction"_s);
    return QString::fromLatin1(out);
}

int benchmark()
{
    ServerScope server;
    const QMap<QString, QString> running = readEnvFile(serverFolder + u"/env"_s);
    if (running.isEmpty()) {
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
    // The backend trusts exactly the server's ed25519 key, which libssh negotiates first.
    const auto presented = HostKeyPolicy::fingerprint(QString::fromLatin1(hostKey));
    if (!presented)
        return 1;
    auto store = std::make_shared<PemoDatabase>();
    store->trust(KnownHost {host, port, presented->keyType, presented->fingerprint, QDateTime::currentDateTimeUtc()});
    const HostKeyPolicy policy {store, [](const HostKeyChallenge&) { return false; }};

    // The server side of the copies: a folder of the server's user in its home.
    const QString remote = home + u"/bench-sftp-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    struct RemoteScope {
        QString path;
        ~RemoteScope() { QDir(path).removeRecursively(); }
    } remoteScope {remote};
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
    const QString cipher = negotiatedCipher(host, port);

    const QStringList sftpArguments = {u"-q"_s, u"-i"_s, key, u"-P"_s, QString::number(port),
                                       u"-o"_s, u"UserKnownHostsFile="_s + knownHosts, u"-o"_s,
                                       u"BatchMode=yes"_s, u"-o"_s, u"Ciphers="_s + cipher, u"-b"_s};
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
        const ProcessResult result = run(u"/usr/bin/sftp"_s, sftpArguments + QStringList {batch, target});
        finished = true;
        watcher.join();
        if (!result.status.succeeded())
            throw PemoError::generic(u"sftp: "_s + QString::fromUtf8(result.error));
        if (!appeared || !complete)
            throw PemoError::generic(u"sftp's copy was not seen growing"_s);
        return std::chrono::duration<double>(*complete - *appeared).count();
    };
    const auto checkLocal = [&](const QString& path) {
        if (sha256(path) != digest)
            throw PemoError::verificationFailed(path);
        QFile::remove(path);
    };

    const auto backend =
        SFTPFileSystem::connect(host, port, SFTPCredentials {user, std::nullopt, key}, policy, {});
    // The backend's copies on the server are checked by the server's own sha256sum.
    const auto checkRemote = [&](const QString& path) {
        const auto checksum = backend->serverChecksum(path, {});
        if (!checksum || checksum->hex != digest)
            throw PemoError::verificationFailed(path);
        backend->removeFile(path, {});
    };
    const QString remoteSource = remote + u"/source.bin"_s;
    backend->upload(source, remoteSource, 0, {}, {});
    if (sha256(remoteSource) != digest)
        throw PemoError::verificationFailed(remoteSource);

    Rates download;
    Rates upload;
    for (int round = 0; round < rounds; ++round) {
        const QString pemoUp = remote + u"/pemo-up.bin"_s;
        upload.pemo.push_back(megabytesPerSecond(fileSize, seconds([&] { backend->upload(source, pemoUp, 0, {}, {}); })));
        checkRemote(pemoUp);
        const QString sftpUp = remote + u"/sftp-up.bin"_s;
        upload.sftp.push_back(megabytesPerSecond(fileSize, sftpTransfer(u"put \"%1\" \"%2\"\n"_s.arg(source, sftpUp), sftpUp)));
        checkLocal(sftpUp);

        const QString pemoDown = local.filePath(u"pemo-down.bin"_s);
        download.pemo.push_back(
            megabytesPerSecond(fileSize, seconds([&] { backend->download(remoteSource, pemoDown, 0, {}, {}); })));
        checkLocal(pemoDown);
        const QString sftpDown = local.filePath(u"sftp-down.bin"_s);
        download.sftp.push_back(
            megabytesPerSecond(fileSize, sftpTransfer(u"get \"%1\" \"%2\"\n"_s.arg(remoteSource, sftpDown), sftpDown)));
        checkLocal(sftpDown);
    }
    backend->disconnect();

    int status = 0;
    // The two clients of one round ran next to each other under the same load of the machine:
    // the ratio is taken per round, and the median of the rounds is reported.
    const auto report = [&](const char* direction, const Rates& rates) {
        std::vector<double> ratios;
        for (size_t i = 0; i < rates.pemo.size(); ++i)
            ratios.push_back(rates.pemo[i] / rates.sftp[i]);
        const double ratio = median(ratios);
        for (size_t i = 0; i < rates.pemo.size(); ++i)
            std::fprintf(stderr, "bench-sftp: %s round %zu: pemo %.1f, openssh-sftp %.1f\n", direction, i + 1,
                         rates.pemo[i], rates.sftp[i]);
        std::printf("sftp %s: pemo %.1f, openssh-sftp %.1f, ratio %.2f\n", direction, median(rates.pemo),
                    median(rates.sftp), ratio);
        if (ratio < minimumRatio) {
            std::fprintf(stderr, "bench-sftp: %s ratio %.2f below %.2f\n", direction, ratio, minimumRatio);
            status = 1;
        }
    };
    report("download", download);
    report("upload", upload);
    std::fflush(stdout);
    std::fprintf(stderr, "bench-sftp: cipher %s on both, %d rounds of 256 MiB (MB/s, medians)\n", qPrintable(cipher),
                 rounds);
    return status;
}

} // namespace

int main()
{
    try {
        return benchmark();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-sftp: %s\n", qPrintable(userMessage(error)));
        return 1;
    }
}
