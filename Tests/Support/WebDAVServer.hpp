#pragma once

// The Apache WebDAV test server (fixture "apache", Tests/Servers/apache/start) as the tests
// see it; read like the other servers of TestServers.hpp.
//
//     auto server = pemo::testing::requireWebDAVServer();
//     if (!server)
//         return;   // skipped or failed already
//
// Include as "Support/WebDAVServer.hpp" from a test folder.

#include "Support/TestServers.hpp"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>

namespace pemo::testing {

struct WebDAVServer {
    QString host;                  // APACHE_HOST, 127.0.0.1
    int httpPort = 0;              // APACHE_HTTP_PORT, plain HTTP
    int httpsPort = 0;             // APACHE_HTTPS_PORT, TLS with a self-signed certificate
    QString user;                  // APACHE_USER, the Basic-auth account
    QString password;              // contents of APACHE_PASSWORD_FILE
    QString root;                  // APACHE_ROOT, the folder on disk served as "/"
    QString certificate;           // APACHE_CERTIFICATE, the server's certificate (PEM)
    QString errorLog;              // APACHE_ERROR_LOG
    QString accessLog;             // APACHE_ACCESS_LOG, lines "<method> <status> <Range or -> <path>"
    QString dir;                   // APACHE_DIR, the server folder
    QMap<QString, QString> values; // every line of the env file

    int port(bool useTLS) const { return useTLS ? httpsPort : httpPort; }
    // Where a server path lies on disk (the tests run as root and may look).
    QString localPath(const QString& serverPath) const { return root + serverPath; }

    // One line of the access log.
    struct Request {
        QByteArray method;
        int status = 0;
        QByteArray range; // the Range header, "-" when there was none
        QString path;     // decoded; Apache writes bytes outside ASCII as \xhh
    };

    // The access log grows; take its size before an action and read what came after it.
    qint64 accessLogSize() const { return QFileInfo(accessLog).size(); }
    QList<Request> requestsSince(qint64 offset) const
    {
        QList<Request> requests;
        QFile file(accessLog);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return requests;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 4)
                continue;
            requests.append({fields[0], fields[1].toInt(), fields[2],
                             QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + fields[2].size() + 3))});
        }
        return requests;
    }
    // Apache logs a request only after its answer went out: waits up to 60 s for at least
    // count requests for path after offset and returns those there are then.
    QList<Request> requestsFor(const QString& path, qint64 offset, qsizetype count = 1) const
    {
        QList<Request> found;
        waitFor([&] {
            found.clear();
            for (const Request& request : requestsSince(offset))
                if (request.path == path)
                    found.append(request);
            return found.size() >= count;
        });
        return found;
    }
    // Waits up to 60 s for a request for path after offset that matches.
    std::optional<Request> waitForRequest(const QString& path, qint64 offset,
                                          const std::function<bool(const Request&)>& matches) const
    {
        std::optional<Request> found;
        waitFor([&] {
            for (const Request& request : requestsSince(offset))
                if (request.path == path && matches(request)) {
                    found = request;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    static void waitFor(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QThread::msleep(10);
    }
};

// Reads the env file without judging; nothing when the server is not running.
inline std::optional<WebDAVServer> readWebDAVServer(QString* why = nullptr)
{
    const QString folder = serverFolder(QStringLiteral("apache"));
    const QString envPath = qEnvironmentVariableIsSet("PEMO_APACHE_ENV")
        ? qEnvironmentVariable("PEMO_APACHE_ENV")
        : folder + QStringLiteral("/env");
    auto explain = [why](const QString& text) {
        if (why)
            *why = text;
        return std::optional<WebDAVServer>();
    };
    const QString skipped = readSecretFile(folder + QStringLiteral("/skipped"));
    if (!skipped.isEmpty())
        return explain(QStringLiteral("apache test server not started: ") + skipped);
    const QMap<QString, QString> values = readEnvFile(envPath);
    if (values.isEmpty())
        return explain(QStringLiteral("apache test server is not running (no %1); run the test "
                                      "through ctest, which starts the fixture \"apache\"")
                           .arg(envPath));
    WebDAVServer server;
    server.values = values;
    server.host = values.value(QStringLiteral("APACHE_HOST"));
    server.httpPort = values.value(QStringLiteral("APACHE_HTTP_PORT")).toInt();
    server.httpsPort = values.value(QStringLiteral("APACHE_HTTPS_PORT")).toInt();
    server.user = values.value(QStringLiteral("APACHE_USER"));
    server.password = readSecretFile(values.value(QStringLiteral("APACHE_PASSWORD_FILE")));
    server.root = values.value(QStringLiteral("APACHE_ROOT"));
    server.certificate = values.value(QStringLiteral("APACHE_CERTIFICATE"));
    server.errorLog = values.value(QStringLiteral("APACHE_ERROR_LOG"));
    server.accessLog = values.value(QStringLiteral("APACHE_ACCESS_LOG"));
    server.dir = values.value(QStringLiteral("APACHE_DIR"));
    if (server.host.isEmpty() || server.httpPort <= 0 || server.httpsPort <= 0 || server.user.isEmpty()
        || server.password.isEmpty() || server.root.isEmpty())
        return explain(QStringLiteral("apache test server description %1 is incomplete").arg(envPath));
    return server;
}

// The running test server, or nothing after marking the current test skipped/failed.
inline std::optional<WebDAVServer> requireWebDAVServer()
{
    QString why;
    auto server = readWebDAVServer(&why);
    if (!server)
        reportMissingServer(why, __FILE__, __LINE__);
    return server;
}

} // namespace pemo::testing
