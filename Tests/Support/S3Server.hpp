#pragma once

// The S3 test server of Tests/Servers/s3rver (fixture "s3rver") as the tests see them; read
// the same way as the servers of TestServers.hpp.
//
//     auto server = pemo::testing::requireS3Server();
//     if (!server)
//         return;   // skipped or failed already
//
// Include as "Support/S3Server.hpp" from a test folder.

#include "Support/TestServers.hpp"

namespace pemo::testing {

struct S3Server {
    QString host;                  // S3_HOST, 127.0.0.1
    int port = 0;                  // S3_PORT, plain HTTP
    QString region;                // S3_REGION
    QString accessKey;             // S3_ACCESS_KEY
    QString secretKey;             // contents of S3_SECRET_FILE
    QString dataDir;               // S3_DATA, emptied on every start
    QString logPath;               // S3_LOG, one line per request
    QString dir;                   // S3_DIR, the server folder
    QMap<QString, QString> values; // every line of the env file
};

// Reads the env file without judging; nothing when the server is not running.
inline std::optional<S3Server> readS3Server(QString* why = nullptr)
{
    const QString folder = serverFolder(QStringLiteral("s3rver"));
    const QString envPath = qEnvironmentVariableIsSet("PEMO_S3RVER_ENV")
        ? qEnvironmentVariable("PEMO_S3RVER_ENV")
        : folder + QStringLiteral("/env");
    auto explain = [why](const QString& text) {
        if (why)
            *why = text;
        return std::optional<S3Server>();
    };
    const QString skipped = readSecretFile(folder + QStringLiteral("/skipped"));
    if (!skipped.isEmpty())
        return explain(QStringLiteral("s3rver test server not started: ") + skipped);
    const QMap<QString, QString> values = readEnvFile(envPath);
    if (values.isEmpty())
        return explain(QStringLiteral("s3rver test server is not running (no %1); run the test "
                                      "through ctest, which starts the fixture \"s3rver\"")
                           .arg(envPath));
    S3Server server;
    server.values = values;
    server.host = values.value(QStringLiteral("S3_HOST"));
    server.port = values.value(QStringLiteral("S3_PORT")).toInt();
    server.region = values.value(QStringLiteral("S3_REGION"));
    server.accessKey = values.value(QStringLiteral("S3_ACCESS_KEY"));
    server.secretKey = readSecretFile(values.value(QStringLiteral("S3_SECRET_FILE")));
    server.dataDir = values.value(QStringLiteral("S3_DATA"));
    server.logPath = values.value(QStringLiteral("S3_LOG"));
    server.dir = values.value(QStringLiteral("S3_DIR"));
    if (server.host.isEmpty() || server.port <= 0 || server.accessKey.isEmpty() || server.secretKey.isEmpty())
        return explain(QStringLiteral("s3rver test server description %1 is incomplete").arg(envPath));
    return server;
}

// The running test server, or nothing after marking the current test skipped/failed.
inline std::optional<S3Server> requireS3Server()
{
    QString why;
    auto server = readS3Server(&why);
    if (!server)
        reportMissingServer(why, __FILE__, __LINE__);
    return server;
}

} // namespace pemo::testing
