#pragma once

// The real servers of Tests/Servers as the tests see them. Each server's start script writes
// an "env" file of KEY=value lines into its folder of the build tree; a test reads it through
// the functions here, which skip the test (developer machine without the server) or fail it
// (under CI=true) when the server is not there.
//
//     auto server = pemo::testing::requireSshServer();
//     if (!server)
//         return;   // skipped or failed already
//
// Include as "Support/TestServers.hpp" from a test folder.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <optional>

#include "Support/ServerEnv.hpp"

namespace pemo::testing {

inline bool underCI()
{
    return qEnvironmentVariable("CI") == QStringLiteral("true");
}

// Reports a missing server: QFAIL under CI, QSKIP elsewhere. The caller returns right after.
inline void reportMissingServer(const QString& why, const char* file, int line)
{
    const QByteArray text = why.toUtf8();
    if (underCI())
        QTest::qFail(text.constData(), file, line);
    else
        QTest::qSkip(text.constData(), file, line);
}

// The folder <build>/Tests/Servers/<name>, found upwards from the test executable (it need
// not exist yet).
inline QString serverFolder(const QString& name)
{
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        if (QFileInfo(dir.filePath(QStringLiteral("Tests/Servers"))).isDir())
            return dir.filePath(QStringLiteral("Tests/Servers/") + name);
    } while (dir.cdUp());
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Servers/") + name;
}

// An SSH test server: OpenSSH (fixture "sshd", Tests/Servers/sshd/start), or ProFTPD's
// mod_sftp (fixture "proftpd-sftp"), whose start script writes the same lines.
struct SshServer {
    QString name;                  // the fixture: "sshd" or "proftpd-sftp"
    QString host;                  // SSHD_HOST, 127.0.0.1
    int port = 0;                  // SSHD_PORT
    QString user;                  // SSHD_USER, made by the start script
    QString home;                  // SSHD_HOME, the user's home folder on the server
    QString password;              // contents of SSHD_PASSWORD_FILE
    QString keyEd25519;            // SSHD_KEY_ED25519 (private key; ".pub" beside it)
    QString keyRsa;                // SSHD_KEY_RSA
    QString keyEcdsa;              // SSHD_KEY_ECDSA
    QString keyEd25519Encrypted;   // SSHD_KEY_ED25519_ENCRYPTED
    QString passphrase;            // contents of SSHD_KEY_PASSPHRASE_FILE, for the key above
    int hostKeyVariant = 1;        // SSHD_HOSTKEY_VARIANT
    QString hostKeyEd25519;        // SSHD_HOSTKEY_ED25519 (public host keys of the variant)
    QString hostKeyRsa;            // SSHD_HOSTKEY_RSA
    QString hostKeyEcdsa;          // SSHD_HOSTKEY_ECDSA
    QString logPath;               // SSHD_LOG, LogLevel VERBOSE, appended to
    QString dir;                   // SSHD_DIR, the server folder
    QMap<QString, QString> values; // every line of the env file

    // Whether the server runs commands (mod_sftp refuses every exec and drops the connection).
    bool runsCommands() const { return name == QStringLiteral("sshd"); }

    // The log grows; take its size before an action and read what came after it.
    qint64 logSize() const { return QFileInfo(logPath).size(); }
    QByteArray logSince(qint64 offset) const
    {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return {};
        return file.readAll();
    }
};

// The fixtures' SSH servers.
inline QStringList sshServerNames()
{
    return {QStringLiteral("sshd"), QStringLiteral("proftpd-sftp")};
}

// Reads the env file without judging; nothing when the server is not running. name: the
// fixture, also "sshd-without-posix-rename" (whose SFTP server lacks that extension).
inline std::optional<SshServer> readSshServer(QString* why = nullptr, const QString& name = QStringLiteral("sshd"))
{
    const QString folder = serverFolder(name);
    const QString envPath = name == QStringLiteral("sshd") && qEnvironmentVariableIsSet("PEMO_SSHD_ENV")
        ? qEnvironmentVariable("PEMO_SSHD_ENV")
        : folder + QStringLiteral("/env");
    auto explain = [why](const QString& text) {
        if (why)
            *why = text;
        return std::optional<SshServer>();
    };
    const QString skipped = readSecretFile(folder + QStringLiteral("/skipped"));
    if (!skipped.isEmpty())
        return explain(name + QStringLiteral(" test server not started: ") + skipped);
    const QMap<QString, QString> values = readEnvFile(envPath);
    if (values.isEmpty())
        return explain(QStringLiteral("%2 test server is not running (no %1); run the test "
                                      "through ctest, which starts the fixture \"%2\"")
                           .arg(envPath, name));
    SshServer server;
    server.name = name;
    server.values = values;
    server.host = values.value(QStringLiteral("SSHD_HOST"));
    server.port = values.value(QStringLiteral("SSHD_PORT")).toInt();
    server.user = values.value(QStringLiteral("SSHD_USER"));
    server.home = values.value(QStringLiteral("SSHD_HOME"));
    server.password = readSecretFile(values.value(QStringLiteral("SSHD_PASSWORD_FILE")));
    server.keyEd25519 = values.value(QStringLiteral("SSHD_KEY_ED25519"));
    server.keyRsa = values.value(QStringLiteral("SSHD_KEY_RSA"));
    server.keyEcdsa = values.value(QStringLiteral("SSHD_KEY_ECDSA"));
    server.keyEd25519Encrypted = values.value(QStringLiteral("SSHD_KEY_ED25519_ENCRYPTED"));
    server.passphrase = readSecretFile(values.value(QStringLiteral("SSHD_KEY_PASSPHRASE_FILE")));
    server.hostKeyVariant = values.value(QStringLiteral("SSHD_HOSTKEY_VARIANT")).toInt();
    server.hostKeyEd25519 = values.value(QStringLiteral("SSHD_HOSTKEY_ED25519"));
    server.hostKeyRsa = values.value(QStringLiteral("SSHD_HOSTKEY_RSA"));
    server.hostKeyEcdsa = values.value(QStringLiteral("SSHD_HOSTKEY_ECDSA"));
    server.logPath = values.value(QStringLiteral("SSHD_LOG"));
    server.dir = values.value(QStringLiteral("SSHD_DIR"));
    if (server.host.isEmpty() || server.port <= 0 || server.user.isEmpty() || server.password.isEmpty())
        return explain(QStringLiteral("%1 test server description %2 is incomplete").arg(name, envPath));
    return server;
}

// The running test server, or nothing after marking the current test skipped/failed.
inline std::optional<SshServer> requireSshServer(const QString& name = QStringLiteral("sshd"))
{
    QString why;
    auto server = readSshServer(&why, name);
    if (!server)
        reportMissingServer(why, __FILE__, __LINE__);
    return server;
}

// Restarts the server on its port with another set of host keys (1 is the usual one) and
// returns its new description; nothing after marking the test failed. A test that does this
// must put variant 1 back before it ends, since other tests expect it.
inline std::optional<SshServer> restartSshServer(const SshServer& server, int hostKeyVariant)
{
    QProcess start;
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.start(QStringLiteral("bash"),
                {server.values.value(QStringLiteral("SSHD_START")), QStringLiteral("--dir"), server.dir,
                 QStringLiteral("--port"), QString::number(server.port), QStringLiteral("--hostkey-variant"),
                 QString::number(hostKeyVariant)});
    if (!start.waitForFinished(120000) || start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0) {
        QTest::qFail(("restarting sshd failed: " + start.readAll()).constData(), __FILE__, __LINE__);
        return std::nullopt;
    }
    QString why;
    auto restarted = readSshServer(&why);
    if (!restarted)
        QTest::qFail(why.toUtf8().constData(), __FILE__, __LINE__);
    return restarted;
}

} // namespace pemo::testing
