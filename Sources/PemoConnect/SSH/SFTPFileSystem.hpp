#pragma once

// The backend for SFTP bookmarks that sign in with a password or a private key: SSH through
// libssh, SFTP version 3 through our own client on the session's "sftp" channel. The host
// key is decided on before any credential leaves the machine.

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

#include "PemoError.hpp"
#include "SFTP/SFTPBackend.hpp"
#include "SSH/HostKeyPolicy.hpp"

namespace pemo {

class SFTPClient;
class SFTPChannelTransport;
class ServerChecksums;
struct SSHSignIn;

struct SFTPCredentials {
    QString username;
    // The password, or the key's passphrase when a key path is given.
    std::optional<QString> secret;
    // An OpenSSH private key file; a leading "~" is the home folder. Nothing or empty means
    // password sign-in.
    std::optional<QString> privateKeyPath;

    bool operator==(const SFTPCredentials&) const = default;
};

size_t qHash(const SFTPCredentials& credentials, size_t seed = 0);

class SFTPFileSystem final : public SFTPBackend {
public:
    // Transfers keep readsPerBatch requests of chunkLength bytes in flight and report
    // progress per blockLength bytes.
    static constexpr quint32 chunkLength = 32000;
    static constexpr int readsPerBatch = 8;
    static constexpr qint64 blockLength = qint64(chunkLength) * readsPerBatch;
    // The largest reply accepted from the checksum command.
    static constexpr qsizetype checksumReplyLimit = 4096;

    // Checks the key file first (no network traffic when it is unusable). For a host without
    // a stored key, fetches the key without signing in and has the policy decide before any
    // credential is sent; a key refused there ends here. Then at most two attempts: a key
    // that is not trusted in the first is decided on and the attempt repeated; still not
    // trusted in the second: PemoError::hostKeyChanged(host). Errors are PemoErrors (see
    // mapError), the store's own errors, or cancelled on a stop.
    static std::shared_ptr<SFTPFileSystem> connect(const QString& host, qint64 port, const SFTPCredentials& credentials,
                                                   const HostKeyPolicy& hostKeyPolicy, std::stop_token stop);

    // Disconnects.
    ~SFTPFileSystem() override;
    SFTPFileSystem(const SFTPFileSystem&) = delete;
    SFTPFileSystem& operator=(const SFTPFileSystem&) = delete;

    // The SSH connection is up and the SFTP channel open. A server that answers none of
    // the keep-alives sent on a quiet connection counts as gone, as a broken connection does.
    bool isConnected() const override;
    // Told by the keep-alives (SSHKeepAliveWatch::silent).
    bool hasGoneSilent() const override;

    // sha256sum (or shasum) run by a checksum shell on a channel of the same connection;
    // nothing on any failure, a reply longer than checksumReplyLimit or a stop.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override;
    std::unique_ptr<ServerChecksumRequest> requestServerChecksum(const QString& path) override;
    // Closes the SFTP channel, then the connection. Never fails; any thread, any number of
    // calls.
    void disconnect() override;

    // Every error of this backend as the user sees it. A PemoError passes unchanged (the
    // SFTP client has already turned STATUS replies into ones naming their path); the SSH
    // layer's errors by meaning (a failed sign-in, a refused channel, a broken connection,
    // no connection); malformed SFTP replies become "Unexpected response from the server.";
    // anything else becomes "Connection failed: <text>" with a host and its bare text
    // without. Only connecting passes a host.
    static PemoError mapError(std::exception_ptr error, const std::optional<QString>& host);

private:
    // server: ServerChecksums::serverName() of the connection.
    SFTPFileSystem(std::shared_ptr<SFTPChannelTransport> transport, std::shared_ptr<SFTPClient> client,
                   const QString& server);

    static std::shared_ptr<SFTPFileSystem> attempt(const QString& host, qint64 port, const SFTPCredentials& credentials,
                                                   const std::shared_ptr<KnownHostsStore>& store, std::stop_token stop);
    static SSHSignIn authentication(const SFTPCredentials& credentials);
    static bool usesRSAKey(const SFTPCredentials& credentials);

    std::exception_ptr translateError(std::exception_ptr error) const override;

    std::shared_ptr<SFTPChannelTransport> m_transport;
    std::unique_ptr<ServerChecksums> m_checksums; // shells on channels of m_transport's session
};

} // namespace pemo
