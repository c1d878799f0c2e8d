#pragma once

// The FTP test servers of Tests/Servers (fixtures "vsftpd" and "proftpd") as the tests see
// them. Both start scripts write the same FTP_* lines into their env file; the functions here
// read them, skipping the test (developer machine without the server) or failing it (under
// CI=true) when the server is not there.
//
//     auto server = pemo::testing::requireFtpServer(u"vsftpd"_s);
//     if (!server)
//         return;   // skipped or failed already
//
// A test that must stop or slow down its server starts a private one of the same kind in a
// folder of its own (PrivateFtpServer), so that tests running beside it keep theirs.
//
// Include as "../Support/FTPServers.hpp" from a test folder.

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include "TestServers.hpp"

namespace pemo::testing {

struct FtpServer {
    QString name;                  // FTP_SERVER: "vsftpd" or "proftpd"
    QString host;                  // FTP_HOST, 127.0.0.1
    int port = 0;                  // FTP_PORT, plain FTP and explicit FTPS (AUTH TLS)
    QString user;                  // FTP_USER, made by the start script
    QString password;              // contents of FTP_PASSWORD_FILE
    QString root;                  // FTP_ROOT: the account's "/" on disk, owned by the user
    QString certificate;           // FTP_CERTIFICATE, the self-signed server certificate
    QString logPath;               // FTP_LOG
    QString dir;                   // FTP_DIR, the server folder
    QMap<QString, QString> values; // every line of the env file

    // Whether the server answers MLSD (vsftpd does not; clients fall back to LIST).
    bool listsWithMLSD() const { return name == QStringLiteral("proftpd"); }
    // The on-disk path of a server path such as "/a/b".
    QString local(const QString& path) const { return root + path; }
};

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

// The fixture's server of that name ("vsftpd", "proftpd"); PEMO_<NAME>_DIR overrides its folder.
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

// A server of the fixture's kind in a folder of its own, with its own port and account root,
// stopped (and its files removed) when the value goes.
class PrivateFtpServer {
public:
    // folder: where it keeps its files, e.g. beside the fixture's folder.
    PrivateFtpServer(const FtpServer& fixture, const QString& folder)
        : m_start(fixture.values.value(QStringLiteral("FTP_START"))),
          m_stop(fixture.values.value(QStringLiteral("FTP_STOP"))), m_folder(folder)
    {
    }
    ~PrivateFtpServer() { runScript(m_stop, {}); }
    PrivateFtpServer(const PrivateFtpServer&) = delete;
    PrivateFtpServer& operator=(const PrivateFtpServer&) = delete;

    // Starts it, or restarts it on its port with the files in its root kept; arguments go to
    // the start script (vsftpd: "--max-rate", bytes per second). Nothing after marking the
    // test failed.
    std::optional<FtpServer> start(const QStringList& arguments = {})
    {
        QStringList all = arguments;
        if (m_server)
            all << QStringLiteral("--port") << QString::number(m_server->port);
        QString output;
        if (!runScript(m_start, all, &output)) {
            QTest::qFail(("starting the private FTP server failed: " + output).toUtf8().constData(), __FILE__,
                         __LINE__);
            return std::nullopt;
        }
        QString why;
        m_server = readFtpServerAt(m_folder, &why);
        if (!m_server)
            QTest::qFail(why.toUtf8().constData(), __FILE__, __LINE__);
        return m_server;
    }

private:
    bool runScript(const QString& script, const QStringList& arguments, QString* output = nullptr) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), QStringList{script, QStringLiteral("--dir"), m_folder} + arguments);
        const bool done = process.waitForFinished(120000);
        if (output)
            *output = QString::fromUtf8(process.readAll());
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    const QString m_start;
    const QString m_stop;
    const QString m_folder;
    std::optional<FtpServer> m_server;
};

} // namespace pemo::testing
