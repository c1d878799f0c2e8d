#pragma once

// The FTP test servers of Tests/Servers (fixtures "vsftpd", "proftpd" and "pyftpdlib") as the
// tests see them. Every start script writes the same FTP_* lines into their env file; the functions here
// read them, skipping the test (developer machine without the server) or failing it (under
// CI=true) when the server is not there.
//
//     auto server = pemo::testing::requireFtpServer(u"vsftpd"_s);
//     if (!server)
//         return;   // skipped or failed already
//
// A test that must break its connections mid-copy does so through a relay (TCPRelay.hpp), so
// that tests running beside it keep the server.
//
// Include as "Support/FTPServers.hpp" from a test folder.

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <optional>

#include "Support/TestServers.hpp"

namespace pemo::testing {

struct FtpServer {
    QString name;                  // FTP_SERVER: "vsftpd", "proftpd" or "pyftpdlib"
    QString host;                  // FTP_HOST, 127.0.0.1
    int port = 0;                  // FTP_PORT, plain FTP and explicit FTPS (AUTH TLS)
    QString user;                  // FTP_USER, made by the start script
    QString password;              // contents of FTP_PASSWORD_FILE
    QString root;                  // FTP_ROOT: the account's "/" on disk, owned by the user
    QString certificate;           // FTP_CERTIFICATE, the self-signed server certificate
    QString logPath;               // FTP_LOG
    QString dir;                   // FTP_DIR, the server folder
    QMap<QString, QString> values; // every line of the env file

    // Whether the server answers MLSD (vsftpd and pyftpdlib do not; clients fall back to LIST).
    bool listsWithMLSD() const { return name == QStringLiteral("proftpd"); }
    // Whether its listings carry permissions (pyftpdlib's DOS-form lines have none).
    bool listsPermissions() const { return name != QStringLiteral("pyftpdlib"); }
    // The on-disk path of a server path such as "/a/b".
    QString local(const QString& path) const { return root + path; }
};

// The fixtures' FTP servers: vsftpd lists with Unix LIST lines, ProFTPD with MLSD, pyftpdlib
// with LIST lines in the DOS form; the last speaks no TLS.
inline QStringList ftpServerNames()
{
    return {QStringLiteral("vsftpd"), QStringLiteral("proftpd"), QStringLiteral("pyftpdlib")};
}
inline bool ftpServerSpeaksTLS(const QString& name)
{
    return name != QStringLiteral("pyftpdlib");
}

// Reads the env file of a server folder without judging; nothing when it is not running.
inline std::optional<FtpServer> readFtpServerAt(const QString& folder, QString* why = nullptr)
{
    auto explain = [why](const QString& text) {
        if (why)
            *why = text;
        return std::optional<FtpServer>();
    };
    const QString skipped = readSecretFile(folder + QStringLiteral("/skipped"));
    if (!skipped.isEmpty())
        return explain(QStringLiteral("FTP test server in %1 not started: %2").arg(folder, skipped));
    const QString envPath = folder + QStringLiteral("/env");
    const QMap<QString, QString> values = readEnvFile(envPath);
    if (values.isEmpty())
        return explain(QStringLiteral("FTP test server is not running (no %1); run the test through ctest, "
                                      "which starts its fixture")
                           .arg(envPath));
    FtpServer server;
    server.values = values;
    server.name = values.value(QStringLiteral("FTP_SERVER"));
    server.host = values.value(QStringLiteral("FTP_HOST"));
    server.port = values.value(QStringLiteral("FTP_PORT")).toInt();
    server.user = values.value(QStringLiteral("FTP_USER"));
    server.password = readSecretFile(values.value(QStringLiteral("FTP_PASSWORD_FILE")));
    server.root = values.value(QStringLiteral("FTP_ROOT"));
    server.certificate = values.value(QStringLiteral("FTP_CERTIFICATE"));
    server.logPath = values.value(QStringLiteral("FTP_LOG"));
    server.dir = values.value(QStringLiteral("FTP_DIR"));
    if (server.host.isEmpty() || server.port <= 0 || server.user.isEmpty() || server.password.isEmpty()
        || !QFileInfo(server.root).isDir())
        return explain(QStringLiteral("FTP test server description %1 is incomplete").arg(envPath));
    return server;
}

// The fixture's server of that name (one of ftpServerNames()); PEMO_<NAME>_DIR overrides its folder.
inline std::optional<FtpServer> readFtpServer(const QString& name, QString* why = nullptr)
{
    const QByteArray variable = "PEMO_" + name.toUpper().toLatin1() + "_DIR";
    const QString folder = qEnvironmentVariableIsSet(variable.constData()) ? qEnvironmentVariable(variable.constData())
                                                                          : serverFolder(name);
    return readFtpServerAt(folder, why);
}

// The running fixture server, or nothing after marking the current test skipped/failed.
inline std::optional<FtpServer> requireFtpServer(const QString& name)
{
    QString why;
    auto server = readFtpServer(name, &why);
    if (!server)
        reportMissingServer(why, __FILE__, __LINE__);
    return server;
}

} // namespace pemo::testing
