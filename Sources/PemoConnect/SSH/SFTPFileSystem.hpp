#pragma once

// The backend for SFTP bookmarks that sign in with a password or a private key: SSH through
// libssh, SFTP version 3 through our own client on the session's "sftp" channel. The host
// key is decided on before any credential leaves the machine.

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

#include "SSH/HostKeyPolicy.hpp"
#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class SFTPClient;
class SFTPChannelTransport;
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

class SFTPFileSystem final : public RemoteFileSystem {
public:
    // Downloads keep readsPerBatch reads of chunkLength bytes in flight and report progress
    // per batch of that many; uploads read blocks of blockLength bytes and send each as
    // parallel writes of chunkLength bytes.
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

    // The SSH connection is up and the SFTP channel open.
    bool isConnected() const;

    bool isEncrypted() const override { return true; }
    bool preservesModificationDates() const override { return true; }
    bool uploadsAtomically() const override { return false; }
    // sha256sum (or shasum) on a command channel of the same connection; nothing on any
    // failure, a reply longer than checksumReplyLimit or a stop.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override;
    QString homeDirectory(std::stop_token stop) override;
    QList<FileItem> list(const QString& path, std::stop_token stop) override;
    FileItem stat(const QString& path, std::stop_token stop) override;
    void createDirectory(const QString& path, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    void removeDirectory(const QString& path, std::stop_token stop) override;
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override;
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override;
    // Up to readsPerBatch reads of chunkLength bytes in flight, topped up as soon as the
    // oldest are written (in file order); one progress call per readsPerBatch chunks and at
    // the end. A resume offset beyond what the local file holds (or with no local file)
    // starts the file again from 0, so no gap is ever left in it. A stop is noticed between
    // batches and while waiting for a reply.
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override;
    // Blocks of blockLength sent as parallel writes of chunkLength bytes, the next block
    // once every write of the last has been answered; one progress call per block. A close
    // the server refuses fails the upload. A stop is noticed before every block and while
    // waiting for replies.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override;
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
    SFTPFileSystem(std::shared_ptr<SFTPChannelTransport> transport, std::shared_ptr<SFTPClient> client);

    static std::shared_ptr<SFTPFileSystem> attempt(const QString& host, qint64 port, const SFTPCredentials& credentials,
                                                   const std::shared_ptr<KnownHostsStore>& store, std::stop_token stop);
    static SSHSignIn authentication(const SFTPCredentials& credentials);
    static bool usesRSAKey(const SFTPCredentials& credentials);

    std::shared_ptr<SFTPChannelTransport> m_transport;
    std::shared_ptr<SFTPClient> m_client;
};

} // namespace pemo
