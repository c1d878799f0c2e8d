#pragma once

// A home folder of the test's own for the system ssh it starts.
//
// Include as "Support/PrivateSshHome.hpp" from a test folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

namespace pemo::testing {

inline const QString nssWrapper = QStringLiteral("/usr/lib/x86_64-linux-gnu/libnss_wrapper.so");

// The system ssh finds its configuration and known hosts in the home folder of the passwd
// entry, whatever HOME says, and the factory names no known-hosts file. So that the tests
// neither read nor write the real ~/.ssh, the ssh children run under nss_wrapper with a
// passwd entry of their own whose home is a fresh, empty folder.
class PrivateSshHome {
public:
    bool start()
    {
        if (!folder.isValid() || !QDir().mkpath(folder.filePath(QStringLiteral(".ssh"))))
            return false;
        QFile::setPermissions(folder.filePath(QStringLiteral(".ssh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray uid = QByteArray::number(getuid());
        const QByteArray gid = QByteArray::number(getgid());
        if (!write(QStringLiteral("passwd"), "pemo-factory-test:x:" + uid + ":" + gid + ":test:" + folder.path().toUtf8() +
                                    ":/bin/sh\n") ||
            !write(QStringLiteral("group"), "pemo-factory-test:x:" + gid + ":\n"))
            return false;
        qputenv("NSS_WRAPPER_PASSWD", folder.filePath(QStringLiteral("passwd")).toUtf8());
        qputenv("NSS_WRAPPER_GROUP", folder.filePath(QStringLiteral("group")).toUtf8());
        qputenv("LD_PRELOAD", nssWrapper.toUtf8());
        return true;
    }
    ~PrivateSshHome()
    {
        qunsetenv("LD_PRELOAD");
        qunsetenv("NSS_WRAPPER_PASSWD");
        qunsetenv("NSS_WRAPPER_GROUP");
    }

    QString knownHostsPath() const { return folder.filePath(QStringLiteral(".ssh/known_hosts")); }

    // Whether ssh stored a key for host:port (the entries may be hashed).
    bool knowsHost(const QString& host, int port) const
    {
        QProcess keygen;
        keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                     {QStringLiteral("-F"), QStringLiteral("[%1]:%2").arg(host).arg(port), QStringLiteral("-f"), knownHostsPath()});
        return keygen.waitForFinished(30000) && keygen.exitStatus() == QProcess::NormalExit &&
            keygen.exitCode() == 0 && !keygen.readAllStandardOutput().isEmpty();
    }

private:
    bool write(const QString& name, const QByteArray& contents)
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    }

    QTemporaryDir folder;
};

} // namespace pemo::testing
