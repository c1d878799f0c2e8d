// Throughput of the SFTP backend (libssh and our SFTP client) against OpenSSH's own sftp client
// on the test sshd: a 256 MiB incompressible file goes up and down through both, with the same
// user and key and the same cipher (the one libssh negotiates with this server, which sftp is
// then pinned to), and every copy is checked by SHA-256. Both are timed over whole transfers on
// connections made beforehand (see SSHBenchmarkSupport.hpp).
//
// Needs root (the test server makes its user); starts its own server and stops it afterwards.

#include <libssh/libssh.h>

#include <cstdio>

#include "BenchmarkSupport.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SSHSession.hpp"
#include "SSHBenchmarkSupport.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr double minimumRatio = 0.9;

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
    const SSHBenchmark bench(u"bench-sftp"_s, QStringLiteral(PEMO_BINARY_DIR "/sshd-sftp"), fileSize);

    const QString cipher = negotiatedCipher(bench.host, bench.port);
    const QStringList sftpOptions = {u"-o"_s, u"BatchMode=yes"_s, u"-o"_s, u"Ciphers="_s + cipher};

    const auto backend = SFTPFileSystem::connect(bench.host, bench.port,
                                                 SFTPCredentials {bench.user, std::nullopt, bench.key},
                                                 bench.trustingHostKey(), {});
    const QString remoteSource = bench.placeRemoteSource(*backend);

    Rates download;
    Rates upload;
    for (int round = 0; round < comparisonRounds; ++round) {
        measureRound(
            round, upload,
            [&] {
                const QString copy = bench.remoteFolder + u"/pemo-up.bin"_s;
                const double rate =
                    megabytesPerSecond(fileSize, seconds([&] { backend->upload(bench.source, copy, 0, {}, {}); }));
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
                    megabytesPerSecond(fileSize, seconds([&] { backend->download(remoteSource, copy, 0, {}, {}); }));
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

    const bool met = reportComparisons("bench-sftp", "sftp", "openssh-sftp", download, upload, minimumRatio);
    std::fprintf(stderr, "bench-sftp: cipher %s on both, %d rounds of 256 MiB (MB/s, medians)\n", qPrintable(cipher),
                 comparisonRounds);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-sftp", benchmark);
}
