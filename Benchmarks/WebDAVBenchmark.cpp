// Throughput of the WebDAV backend against a bare curl run of the same request on the Apache
// test server over plain HTTP: a 256 MiB incompressible file goes up and down through both,
// and every copy is checked by SHA-256. The backend is timed over whole transfers, from the
// call to the local file being closed, on a connection it has already opened; curl by its own
// clock from its ready connection to the last byte (time_total - time_pretransfer), so that
// neither pays for starting or connecting. curl closes its file after that clock stops, which
// costs it next to nothing: it neither truncates nor syncs the file.
//
// Needs root (the test server hands its folder to www-data); starts its own server and stops
// it afterwards.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

#include "BenchmarkSupport.hpp"
#include "HTTP/WebDAVFileSystem.hpp"
#include "PemoError.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 fileSize = qint64(256) << 20;
constexpr double minimumRatio = 0.9;
const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/apache");
const QString serverFolder = QStringLiteral(PEMO_BINARY_DIR "/apache-webdav");

void checkAndRemove(const QString& path, const QString& digest)
{
    if (sha256Of(path) != digest)
        throw PemoError::verificationFailed(path);
    QFile::remove(path);
}

// One curl transfer with the account given on standard input, so that the password shows in
// no argument list. Returns the seconds from the ready connection to the last byte.
double timedCurl(const QStringList& transfer, const QString& user, const QString& password)
{
    ChildProcessOptions options;
    options.program = u"/usr/bin/curl"_s;
    options.arguments = QStringList{u"-q"_s, u"--config"_s, u"-"_s, u"--silent"_s, u"--show-error"_s, u"--fail"_s,
                                    u"--write-out"_s, u"%{time_pretransfer} %{time_total}"_s}
        + transfer;
    options.input = ChildStream::pipe;
    options.output = ChildStream::pipe;
    options.error = ChildStream::pipe;
    QByteArray config = "user = \"" + user.toUtf8() + ":" + password.toUtf8() + "\"\n";
    const ProcessResult result = runProcess(options, config, {});
    config.fill('\0');
    const QList<QByteArray> times = result.output.trimmed().split(' ');
    if (!result.status.succeeded() || times.size() != 2)
        throw PemoError::generic(u"curl failed: "_s + QString::fromUtf8(result.error + result.output).trimmed());
    return times[1].toDouble() - times[0].toDouble();
}

int benchmark()
{
    const RunningServer server(serverScripts, serverFolder, u"the test Apache"_s);
    const QMap<QString, QString>& env = server.env;
    const QString host = env.value(u"APACHE_HOST"_s);
    const int port = env.value(u"APACHE_HTTP_PORT"_s).toInt();
    const QString user = env.value(u"APACHE_USER"_s);
    const QString password = readSecretFile(env.value(u"APACHE_PASSWORD_FILE"_s));
    const QString root = env.value(u"APACHE_ROOT"_s);

    QTemporaryDir local;
    if (!local.isValid())
        throw PemoError::localFile(u"no temporary folder"_s);
    const QString source = local.filePath(u"source.bin"_s);
    if (!writeRandomFile(source, fileSize))
        throw PemoError::localFile(u"cannot write "_s + source);
    const QString digest = sha256Of(source);

    const QString folder = u"/bench-webdav-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    WebDAVFileSystem backend(host, port, false, user, password, folder, false, false);
    backend.createDirectory(folder, {});
    backend.connect({});
    const auto url = [&](const QString& path) {
        return backend.url(path, false).toString(QUrl::FullyEncoded);
    };

    // Every download round reads this copy, written through to disk once.
    const QString remoteSource = folder + u"/source.bin"_s;
    backend.upload(source, remoteSource, 0, {}, {});
    {
        QFile placed(root + remoteSource);
        if (sha256Of(root + remoteSource) != digest || !placed.open(QIODevice::ReadOnly)
            || ::fdatasync(placed.handle()) != 0)
            throw PemoError::verificationFailed(remoteSource);
    }

    Rates download;
    Rates upload;
    for (int round = 0; round < comparisonRounds; ++round) {
        measureRound(
            round, upload,
            [&] {
                const QString copy = folder + u"/pemo-up.bin"_s;
                const double rate =
                    megabytesPerSecond(fileSize, seconds([&] { backend.upload(source, copy, 0, {}, {}); }));
                checkAndRemove(root + copy, digest);
                return rate;
            },
            [&] {
                const QString copy = folder + u"/curl-up.bin"_s;
                const double rate =
                    megabytesPerSecond(fileSize, timedCurl({u"--upload-file"_s, source, u"--output"_s, u"/dev/null"_s, url(copy)}, user, password));
                checkAndRemove(root + copy, digest);
                return rate;
            });
        measureRound(
            round, download,
            [&] {
                const QString copy = local.filePath(u"pemo-down.bin"_s);
                const double rate =
                    megabytesPerSecond(fileSize, seconds([&] { backend.download(remoteSource, copy, 0, {}, {}); }));
                checkAndRemove(copy, digest);
                return rate;
            },
            [&] {
                const QString copy = local.filePath(u"curl-down.bin"_s);
                const double rate = megabytesPerSecond(
                    fileSize, timedCurl({u"--output"_s, copy, url(remoteSource)}, user, password));
                checkAndRemove(copy, digest);
                return rate;
            });
    }
    backend.disconnect();

    const bool met = reportComparisons("bench-webdav", "webdav", "curl", download, upload, minimumRatio);
    std::fprintf(stderr, "bench-webdav: %d rounds of 256 MiB over http://%s:%d (MB/s, medians)\n", comparisonRounds,
                 qPrintable(host), port);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-webdav", benchmark);
}
