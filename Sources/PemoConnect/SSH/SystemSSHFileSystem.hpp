#pragma once

// The backend for bookmarks that sign in through the system's own ssh: /usr/bin/ssh runs with
// the sftp subsystem and this process speaks SFTP version 3 over its standard input and
// output. What the user set up for ssh (agent, keys, one-time codes, ~/.ssh/config) applies
// unchanged; ssh checks host keys itself and asks its questions through the prompt relay.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

#include "PemoError.hpp"
#include "SFTP/SFTPBackend.hpp"
#include "SSH/AskpassServer.hpp"

namespace pemo {

class ChecksumShell;

class SystemSSHFileSystem final : public SFTPBackend {
public:
    // Fixed sizes of the transfers: every READ asks for readLength bytes, 16 of them at once;
    // a batch is 16 pieces, and an upload reads one batch from its file at a time.
    static constexpr qint64 readLength = 32768;
    static constexpr int readsInFlight = 16;
    static constexpr qint64 batchLength = readLength * readsInFlight;

    // Starts the relay, then ssh, then the SFTP handshake, which waits as long as ssh waits
    // for the user. identityFile: a leading "~" stands for the home folder; an empty one is
    // ignored. knownHostsFile: passed to ssh when present, even when empty. Failures are
    // classified by what ssh wrote to its standard error (see connectionError); nothing is
    // left running or on disk after one. A stop ends ssh and throws PemoError::cancelled().
    static std::shared_ptr<SystemSSHFileSystem> connect(const QString& host, qint64 port, const QString& username,
                                                        const std::optional<QString>& identityFile,
                                                        const std::optional<QString>& knownHostsFile,
                                                        bool strictHostKeys, SSHPromptHandler prompt,
                                                        std::stop_token stop);

    // The arguments of the main ssh (after the program) and of every side command (before the
    // remote command), for the connection-sharing socket controlPath; and of the one command
    // that asks whether the server runs commands at all (before the remote command), over a
    // connection of its own that signs in as the main one does, through a relay of its own.
    struct CommandLines {
        QStringList main;
        QStringList side;
        QStringList probe;
    };
    static CommandLines commandLines(const QString& host, qint64 port, const QString& username,
                                     const std::optional<QString>& identityFile,
                                     const std::optional<QString>& knownHostsFile, bool strictHostKeys,
                                     const QString& controlPath);

    // The error that ssh's standard-error text stands for: a known phrase, else its last
    // non-empty line as "Connection failed: …"; nothing for a text without lines.
    static std::optional<PemoError> connectionError(const QString& errorText, const QString& host);

    // Disconnects.
    ~SystemSSHFileSystem() override;

    SystemSSHFileSystem(const SystemSSHFileSystem&) = delete;
    SystemSSHFileSystem& operator=(const SystemSSHFileSystem&) = delete;

    // ssh runs and no error has closed the connection.
    bool isConnected() const override;

    // What one checksum command may print: far beyond any digest line, a bound on memory only.
    static constexpr qsizetype checksumReplyLimit = qsizetype(1) << 20;
    // sha256sum (or shasum) run by a checksum shell, a side command through the master
    // connection; nothing when the master's socket is gone or the output holds no digest.
    // Before the first shell to a server in this process, the probe's connection asks it to
    // run one. It signs in with the connection's prompt handler, each question marked
    // unattended (nobody is to be asked in the middle of transfers). A server that refuses
    // after the sign-in (some close the whole connection when they do, which would take the
    // master with it) runs no commands for the rest of the process. A probe that does not
    // sign in tells nothing: a server it never reached is asked again later, otherwise this
    // connection runs no commands. Copies without a shell are verified without a server
    // checksum.
    // Throws notStarted() when ssh cannot be started.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override;
    std::unique_ptr<ServerChecksumRequest> requestServerChecksum(const QString& path) override;
    // Closes the connection, ends ssh (waiting for it) and removes the private folder. Any
    // number of calls from any thread; only the first acts, later ones wait for it.
    void disconnect() override;

private:
    struct Private;
    SystemSSHFileSystem();

    void startReading();
    bool masterSocketExists() const;
    bool serverRunsCommands();
    std::shared_ptr<ChecksumShell> startChecksumShell();
    void readOutput();
    void readErrors();
    QString errorText() const;

    std::unique_ptr<Private> d;
};

} // namespace pemo
