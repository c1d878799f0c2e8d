// Throughput of the FTP backend against a bare curl on the test vsftpd: a 256 MiB
// incompressible file goes down and up through both, round by round in alternating order, and
// every copy is checked by SHA-256. The backend runs curl itself, feeding an upload through its
// standard input; the bare curl gets its configuration on standard input and reads or writes
// the file directly. Both are timed over the whole run, from starting curl to its end, sign-in
// included, since that is what one backend operation costs.
//
// Needs root (the test server makes its user); starts its own server in the build tree and
// stops it afterwards.

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "FTP/FTPFileSystem.hpp"
#include "PemoError.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr double minimumRatio = 0.9;

const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/vsftpd");

int benchmark()
{
    const RunningServer server(serverScripts, QStringLiteral(PEMO_BINARY_DIR "/vsftpd-ftp"), u"the test vsftpd"_s);
    const QString host = server.env.value(u"FTP_HOST"_s);
    const qint64 port = server.env.value(u"FTP_PORT"_s).toLongLong();
    const QString user = server.env.value(u"FTP_USER"_s);
    const QString password = readSecretFile(server.env.value(u"FTP_PASSWORD_FILE"_s));
    const QString root = server.env.value(u"FTP_ROOT"_s);
    if (host.isEmpty() || port <= 0 || user.isEmpty() || !QFileInfo(root).isDir())
        throw PemoError::generic(u"the test vsftpd's env file is incomplete"_s);

    QTemporaryDir local;
    if (!local.isValid())
        throw PemoError::localFile(u"no temporary folder"_s);
    const QString source = local.filePath(u"source.bin"_s);
    if (!writeRandomFile(source, fileSize))
        throw PemoError::localFile(u"cannot write "_s + source);
    const QString digest = sha256Of(source);
    const auto verifyAndRemove = [&](const QString& path) {
        if (sha256Of(path) != digest)
            throw PemoError::verificationFailed(path);
        QFile::remove(path);
    };

    FTPFileSystem backend(host, port, user, password, false, false);
    backend.upload(source, u"/source.bin"_s, 0, {}, {});
    const QString remoteSource = root + u"/source.bin"_s;
    if (sha256Of(remoteSource) != digest)
        throw PemoError::verificationFailed(remoteSource);
    {
        // Written through to disk once, so that no round pays for its write-back.
        QFile file(remoteSource);
        if (!file.open(QIODevice::ReadOnly) || ::fdatasync(file.handle()) != 0)
            throw PemoError::localFile(u"cannot write "_s + remoteSource + u" to disk"_s);
    }

    const QString url = u"ftp://%1:%2//"_s.arg(host).arg(port);
    const QByteArray config = "user = \"" + user.toUtf8() + ':' + password.toUtf8()
        + "\"\nsilent\nshow-error\nconnect-timeout = 15\n";
    const auto timedCurl = [&](const QStringList& arguments) {
        ChildProcessOptions options;
        options.program = QString::fromLatin1(FTPFileSystem::defaultCurlProgram);
        options.arguments = QStringList{u"-q"_s, u"-K"_s, u"-"_s} + arguments;
        options.input = ChildStream::pipe;
        options.error = ChildStream::pipe;
        ProcessResult result;
        const double elapsed = seconds([&] { result = runProcess(options, config, {}); });
        if (!result.status.succeeded())
            throw PemoError::generic(u"curl failed: "_s + QString::fromUtf8(result.error).trimmed());
        return elapsed;
    };

    Rates download;
    Rates upload;
    for (int round = 0; round < comparisonRounds; ++round) {
        measureRound(
            round, download,
            [&] {
                const QString copy = local.filePath(u"pemo-down.bin"_s);
                const double rate = megabytesPerSecond(
                    fileSize, seconds([&] { backend.download(u"/source.bin"_s, copy, 0, {}, {}); }));
                verifyAndRemove(copy);
                return rate;
            },
            [&] {
                const QString copy = local.filePath(u"curl-down.bin"_s);
                const double rate =
                    megabytesPerSecond(fileSize, timedCurl({u"-o"_s, copy, url + u"source.bin"_s}));
                verifyAndRemove(copy);
                return rate;
            });
        measureRound(
            round, upload,
            [&] {
                const double rate = megabytesPerSecond(
                    fileSize, seconds([&] { backend.upload(source, u"/pemo-up.bin"_s, 0, {}, {}); }));
                verifyAndRemove(root + u"/pemo-up.bin"_s);
                return rate;
            },
            [&] {
                const double rate =
                    megabytesPerSecond(fileSize, timedCurl({u"-T"_s, source, url + u"curl-up.bin"_s}));
                verifyAndRemove(root + u"/curl-up.bin"_s);
                return rate;
            });
    }

    const bool met = reportComparisons("bench-ftp", "ftp", "curl", download, upload, minimumRatio);
    std::fprintf(stderr, "bench-ftp: plain FTP to vsftpd, %d rounds of 256 MiB (MB/s, medians)\n",
                 comparisonRounds);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-ftp", benchmark);
}
