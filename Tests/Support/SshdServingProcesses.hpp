#pragma once

// The test sshd's processes that serve the connections of this test (its own sockets and those
// of the programs it started, such as ssh), found through /proc. Ending them closes the
// server's end of those connections as a server that restarts does, while the daemon and the
// connections of other tests running beside it stay.
//
//     testing::SshdServingProcesses serving(*server);
//     serving.freeze();   // the server answers nothing more
//     serving.unread();   // what has come in since, unread by the frozen server
//     serving.thaw();     // it reads and answers again
//     serving.end();      // the kernel closes the server's end
//
// Include as "Support/SshdServingProcesses.hpp" from a test folder.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

#include "Support/TestServers.hpp"

namespace pemo::testing {

class SshdServingProcesses {
public:
    // The processes as they are now: connections made later are not among them.
    explicit SshdServingProcesses(const SshServer& server)
    {
        const QHash<quint64, Socket> sockets = tcpSockets();
        QSet<int> clientPorts;
        for (const pid_t pid : withDescendants(::getpid()))
            for (const quint64 inode : socketInodes(pid))
                if (const auto socket = sockets.constFind(inode); socket != sockets.constEnd() && socket->remotePort == server.port)
                    clientPorts.insert(socket->localPort);
        const pid_t daemon = QString::fromLatin1(readAll(server.dir + QStringLiteral("/sshd.pid"))).trimmed().toInt();
        if (daemon <= 0 || clientPorts.isEmpty())
            return;
        m_serverPort = server.port;
        m_clientPorts = clientPorts;
        for (const pid_t pid : withDescendants(daemon)) {
            if (pid == daemon)
                continue;
            for (const quint64 inode : socketInodes(pid)) {
                const auto socket = sockets.constFind(inode);
                if (socket != sockets.constEnd() && socket->localPort == server.port && clientPorts.contains(socket->remotePort)) {
                    m_pids << pid;
                    break;
                }
            }
        }
    }

    bool isEmpty() const { return m_pids.isEmpty(); }
    // They stop where they are: nothing is read or answered any more.
    void freeze() const { signal(SIGSTOP); }
    // They go on from where freeze() stopped them.
    void thaw() const { signal(SIGCONT); }
    // They end at once, frozen or not.
    void end() const { signal(SIGKILL); }

    // The bytes that have come in on their connections and wait unread in the server's
    // sockets: after freeze(), whatever this process has sent since (a request, a keep-alive).
    qint64 unread() const
    {
        qint64 bytes = 0;
        for (const Socket& socket : tcpSockets())
            if (socket.localPort == m_serverPort && m_clientPorts.contains(socket.remotePort))
                bytes += socket.unread;
        return bytes;
    }

    // Whether this process, or one it started, still holds a connection to the server whose
    // server end has closed (CLOSE-WAIT): one it has noticed the end of but not let go.
    static bool heldAfterTheServerClosed(const SshServer& server)
    {
        const QHash<quint64, Socket> sockets = tcpSockets();
        for (const pid_t pid : withDescendants(::getpid()))
            for (const quint64 inode : socketInodes(pid))
                if (const auto socket = sockets.constFind(inode);
                    socket != sockets.constEnd() && socket->remotePort == server.port && socket->state == closeWait)
                    return true;
        return false;
    }

private:
    struct Socket {
        int localPort = 0;
        int remotePort = 0;
        int state = 0; // the kernel's TCP state number
        qint64 unread = 0; // received, not yet read by the socket's owner
    };
    static constexpr int closeWait = 8;

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every TCP socket of the network namespace by its inode.
    static QHash<quint64, Socket> tcpSockets()
    {
        QHash<quint64, Socket> sockets;
        for (const QString& table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
            const QList<QByteArray> lines = readAll(table).split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> fields = lines[i].simplified().split(' ');
                if (fields.size() < 10)
                    continue;
                const auto port = [](const QByteArray& address) { return address.mid(address.lastIndexOf(':') + 1).toInt(nullptr, 16); };
                // "tx_queue:rx_queue", in hex.
                const qint64 unread = fields[4].mid(fields[4].indexOf(':') + 1).toLongLong(nullptr, 16);
                sockets.insert(fields[9].toULongLong(),
                               Socket{port(fields[1]), port(fields[2]), fields[3].toInt(nullptr, 16), unread});
            }
        }
        return sockets;
    }

    static QList<quint64> socketInodes(pid_t pid)
    {
        QList<quint64> inodes;
        const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(folder).entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(folder + u'/' + fd);
            if (target.contains(QStringLiteral("socket:[")))
                inodes << target.section(u'[', 1).section(u']', 0, 0).toULongLong();
        }
        return inodes;
    }

    // The process and everything below it, read from the parents in /proc/<pid>/stat.
    static QList<pid_t> withDescendants(pid_t root)
    {
        QHash<pid_t, QList<pid_t>> children;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
            const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1)
                children[pid_t(rest[1].toInt())] << pid;
        }
        QList<pid_t> all{root};
        for (qsizetype i = 0; i < all.size(); ++i)
            all += children.value(all[i]);
        return all;
    }

    void signal(int number) const
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, number);
    }

    QList<pid_t> m_pids;
    int m_serverPort = 0;
    QSet<int> m_clientPorts;
};

} // namespace pemo::testing
