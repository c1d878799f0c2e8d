#pragma once

// What the SSH benchmarks share: the test sshd with a work folder on it, a random source file,
// OpenSSH's sftp timed over one transfer, and the comparison of the two clients round by round.
//
// Both clients are timed the same way: one whole transfer, from the request to the file being
// closed, on a connection that was made and signed in beforehand. Opening and closing the file
// and whatever its close costs count for both; starting, connecting and ending do not.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "RemoteFileSystem.hpp"
#include "SSH/HostKeyPolicy.hpp"

namespace pemo::bench {

class SSHBenchmark {
    // Removes the folder it names when it goes.
    struct RemovedFolder {
        ~RemovedFolder();
        QString path;
    };
    RunningServer m_server; // stopped also when the constructor fails later on
    QTemporaryDir m_local;
    RemovedFolder m_remote;

public:
    // (Re)starts the test sshd in serverFolder, makes a fresh folder "<name>-<8 hex>" of the
    // server's user in its home and a local source file of fileSize random bytes. Throws
    // PemoError when any of it fails. The folder goes and the server stops with the value.
    SSHBenchmark(const QString& name, const QString& serverFolder, qint64 fileSize);
    SSHBenchmark(const SSHBenchmark&) = delete;
    SSHBenchmark& operator=(const SSHBenchmark&) = delete;

    QString host;
    qint64 port = 0;
    QString user;
    QString key;            // the user's ed25519 private key file
    QString hostKey;        // the server's ed25519 public key, "<type> <base64>"
    QString knownHosts;     // an OpenSSH known_hosts file trusting exactly hostKey
    QString remoteFolder;   // on the server, removed at the end
    QString source;         // the local file the transfers copy
    QString digest;         // its SHA-256, hex
    qint64 fileSize = 0;

    QString localPath(const QString& name) const;

    // Trusts hostKey alone (the ed25519 key, which libssh negotiates first) and asks about
    // no other. Throws PemoError when hostKey cannot be read.
    HostKeyPolicy trustingHostKey() const;

    // Starts OpenSSH's sftp with options for the test user, waits until it has signed in and
    // is ready for commands, and returns the seconds it takes for command (one put or get) to
    // be done. Throws PemoError when sftp fails; its own messages go to standard error.
    double timedSftp(const QStringList& options, const QString& command) const;

    // Throws PemoError::verificationFailed unless the file's SHA-256 is digest.
    void verify(const QString& path) const;
    // verify(), then removes the file.
    void checkAndRemove(const QString& path) const;
    // verify(), then writes the file through to disk: a copy that stays for all rounds, whose
    // write-back would otherwise fall into one of them.
    void checkAndKeep(const QString& path) const;

    // The file every download round reads: the source uploaded once through backend into the
    // remote folder, checked and written through to disk.
    QString placeRemoteSource(RemoteFileSystem& backend) const;
    // Throws PemoError::verificationFailed unless the server's sha256sum of path is digest;
    // removes it then.
    void checkAndRemoveRemote(RemoteFileSystem& backend, const QString& path) const;
};

} // namespace pemo::bench
