// Throughput of the S3 backend against curl on the s3rver test server: a 256 MiB
// incompressible object goes down and up through both, each request signed with the same
// credentials (curl by its own --aws-sigv4), and every copy is checked by MD5 (the ETag for
// uploads). The backend is timed over its call on a client that has signed in beforehand;
// curl by its own total time of the request, which leaves out starting the program.
//
// Starts its own server in <build>/Benchmarks/s3rver and stops it afterwards.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "FileChecksum.hpp"
#include "HTTP/S3FileSystem.hpp"
#include "PemoError.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

// 268,435,456 bytes. The rates are worked out from this constant, so it must match the size of the
// source file.
constexpr qint64 fileSize = qint64(256) << 20;
// The backend may fall up to a tenth behind curl and still pass.
constexpr double minimumRatio = 0.9;
const QString serverScripts = QStringLiteral(PEMO_SOURCE_DIR "/Tests/Servers/s3rver");
const QString serverFolder = QStringLiteral(PEMO_BINARY_DIR "/s3rver");

QString md5(const QString& path)
{
    return FileChecksum::hash(path, FileChecksum::Algorithm::md5, {});
}

// Runs curl for single requests and returns their time. It keeps only the path of its
// configuration file, so the folder has to outlive the object.
class Curl {
public:
    // Writes a curl configuration with the credentials into folder, readable by the owner
    // only, so that the secret stays off curl's command line.
    Curl(const QString& folder, const QString& region, const QString& accessKey, const QString& secretKey)
        : m_config(folder + u"/curl.conf"_s)
    {
        QFile file(m_config);
        // The permissions are narrowed while the file is still empty, before the secret is written
        // into it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw PemoError::localFile(u"cannot write "_s + m_config);
        // Without "fail", curl would save an HTTP error page as the download and still exit with
        // 0.
        const QByteArray text = "silent\nshow-error\nfail\n"
                                "aws-sigv4 = \"aws:amz:" + region.toUtf8() + ":s3\"\n"
                                "user = \"" + accessKey.toUtf8() + ":" + secretKey.toUtf8() + "\"\n";
        if (file.write(text) != text.size())
            throw PemoError::localFile(u"cannot write "_s + m_config);
    }

    // Seconds of the whole request, as curl measured it.
    double download(const QString& url, const QString& localPath) const
    {
        // A GET has no body, so the header carries the hash of an empty one.
        return timed({u"-H"_s, u"x-amz-content-sha256: "_s + S3FileSystem::emptyHash(), u"-o"_s, localPath, url});
    }
    double upload(const QString& localPath, const QString& url) const
    {
        // S3 accepts this literal in place of a body hash, so curl need not hash 256 MiB before it
        // sends them.
        return timed({u"-H"_s, u"x-amz-content-sha256: UNSIGNED-PAYLOAD"_s, u"-T"_s, localPath, url});
    }

private:
    double timed(const QStringList& arguments) const
    {
        // For a download, -o sends the object to a file and leaves only the time on standard
        // output. Any other text there would make the conversion fail and end the benchmark.
        const ProcessResult result =
            run(u"curl"_s, QStringList{u"-K"_s, m_config, u"-w"_s, u"%{time_total}"_s} + arguments);
        bool number = false;
        const double elapsed = QString::fromLatin1(result.output).trimmed().toDouble(&number);
        // A time of zero or less is refused because the rate is divided by it.
        if (!result.status.succeeded() || !number || elapsed <= 0)
            throw PemoError::generic(u"curl failed (exit code %1): %2"_s.arg(result.status.code).arg(
                QString::fromUtf8(result.error).trimmed()));
        return elapsed;
    }

    QString m_config;
};

int benchmark()
{
    const RunningServer server(serverScripts, serverFolder, u"the s3rver test server"_s);
    const QMap<QString, QString>& env = server.env;
    const QString host = env.value(u"S3_HOST"_s);
    const qint64 port = env.value(u"S3_PORT"_s).toLongLong();
    const QString region = env.value(u"S3_REGION"_s);
    const QString accessKey = env.value(u"S3_ACCESS_KEY"_s);
    const QString secretKey = readSecretFile(env.value(u"S3_SECRET_FILE"_s));

    QTemporaryDir local;
    if (!local.isValid())
        throw PemoError::localFile(u"no temporary folder"_s);
    const QString source = local.filePath(u"source.bin"_s);
    if (!writeRandomFile(source, fileSize))
        throw PemoError::localFile(u"cannot write "_s + source);
    // Worked out once; every later copy, local or on the server, is compared with this value.
    const QString digest = md5(source);

    const auto backend = std::make_unique<S3FileSystem>(host, port, false, region, accessKey, secretKey, false);
    // Done before any timing starts, so that signing in is not part of a measured transfer.
    backend->connect({});
    // Twelve hex digits of a new UUID make the name unique to each run. Id128 leaves out braces
    // and hyphens and writes lower case, which S3 bucket names require.
    const QString bucket = u"/bench-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    backend->createDirectory(bucket, {});
    const QString base = u"http://%1:%2"_s.arg(host).arg(port);
    const Curl curl(local.path(), region, accessKey, secretKey);

    // Deletes the copy once it has passed, so the next round's download under the same name starts
    // without a file in place. A mismatch throws and leaves the file.
    const auto checkLocal = [&](const QString& path) {
        if (md5(path) != digest)
            throw PemoError::verificationFailed(path);
        QFile::remove(path);
    };
    const auto checkRemote = [&](const QString& path) {
        // A server that gives no checksum counts as a failed check, not as a pass.
        const auto checksum = backend->serverChecksum(path, {});
        if (!checksum || checksum->hex != digest)
            throw PemoError::verificationFailed(path);
        backend->removeFile(path, {});
    };

    const QString remoteSource = bucket + u"/source.bin"_s;
    // The object both clients download in each round. It is uploaded outside the timing and
    // checked at once, so a bad source can't be mistaken for a bad download.
    backend->upload(source, remoteSource, 0, {}, {});
    if (backend->serverChecksum(remoteSource, {})->hex != digest)
        throw PemoError::verificationFailed(remoteSource);

    Rates download;
    Rates upload;
    for (int round = 0; round < comparisonRounds; ++round) {
        // The backend's step comes first and curl's second, in both calls. Each returns its rate
        // in MB/s and checks its copy only after the time has been taken.
        measureRound(
            round, upload,
            [&] {
                const QString copy = bucket + u"/pemo-up.bin"_s;
                const double rate =
                    megabytesPerSecond(fileSize, seconds([&] { backend->upload(source, copy, 0, {}, {}); }));
                checkRemote(copy);
                return rate;
            },
            [&] {
                const QString copy = bucket + u"/curl-up.bin"_s;
                // The time comes from curl itself, so no clock runs around the process here.
                const double rate = megabytesPerSecond(fileSize, curl.upload(source, base + copy));
                checkRemote(copy);
                return rate;
            });
        measureRound(
            round, download,
            [&] {
                const QString copy = local.filePath(u"pemo-down.bin"_s);
                const double rate =
                    megabytesPerSecond(fileSize, seconds([&] { backend->download(remoteSource, copy, 0, {}, {}); }));
                checkLocal(copy);
                return rate;
            },
            [&] {
                const QString copy = local.filePath(u"curl-down.bin"_s);
                const double rate = megabytesPerSecond(fileSize, curl.download(base + remoteSource, copy));
                checkLocal(copy);
                return rate;
            });
    }
    // S3 refuses to delete a bucket that still holds objects. The copies of the rounds are gone
    // already, so this is the last one.
    backend->removeFile(remoteSource, {});
    backend->removeDirectory(bucket, {});
    backend->disconnect();

    // Takes the download rates before the upload rates, the reverse of the order in which a round
    // measures them.
    const bool met = reportComparisons("bench-s3", "s3", "curl", download, upload, minimumRatio);
    std::fprintf(stderr, "bench-s3: %d rounds of 256 MiB over plain HTTP (MB/s, medians)\n", comparisonRounds);
    return met ? 0 : 1;
}

} // namespace

int main()
{
    return runBenchmark("bench-s3", benchmark);
}
