#pragma once

// The backend for FTP and FTPS bookmarks. It speaks no FTP itself: every server operation is
// one run of curl (reruns of transient failures aside), which opens and closes its own
// connections. Credentials, TLS settings and raw commands reach curl as a configuration text
// through a pipe, never through its arguments, and nothing holding them is left on disk.

#include <QString>

#include <mutex>
#include <stop_token>

#include "FTP/CurlConfig.hpp"
#include "FTP/CurlRun.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class FTPFileSystem final : public RemoteFileSystem {
public:
    static constexpr const char* defaultCurlProgram = "/usr/bin/curl";

    // Stores the values; an empty username becomes "anonymous". Performs no I/O and never
    // fails: a host, user name or password that curl could not be given safely is refused by
    // each operation before curl starts. An IPv6 host is given without brackets.
    // curlProgram exists for tests, which put a stand-in for curl there. listingBounds: what
    // one listing may take.
    FTPFileSystem(const QString& host, qint64 port, const QString& username, const QString& password,
                  bool useTLS, bool allowInvalidCertificate,
                  const QString& curlProgram = QString::fromLatin1(defaultCurlProgram),
                  ListingBounds listingBounds = {});

    FTPFileSystem(const FTPFileSystem&) = delete;
    FTPFileSystem& operator=(const FTPFileSystem&) = delete;

    const QString& host() const { return m_login.host; }
    qint64 port() const { return m_login.port; }
    const QString& username() const { return m_login.username; }
    bool useTLS() const { return m_login.useTLS; }
    bool allowInvalidCertificate() const { return m_login.allowInvalidCertificate; }

    // The sign-in probe: a listing of "/", its entries discarded.
    void connect(std::stop_token stop);

    // True while listings come from MLSD (every entry of a folder); false for good once the
    // server has refused MLSD and listings use LIST.
    bool listsAllEntries() const;

    bool isEncrypted() const override { return m_login.useTLS; }
    bool preservesModificationDates() const override { return false; }
    bool uploadsAtomically() const override { return false; }
    // FTP offers no server-side checksums.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override;
    // Always "/", without asking the server.
    QString homeDirectory(std::stop_token stop) override;
    // A listing whose last line has no line end was cut off on the way and fails as
    // incomplete; so does one past its bounds.
    QList<FileItem> list(const QString& path, std::stop_token stop) override;
    // "/" without a server request; any other path by a listing of its parent folder.
    FileItem stat(const QString& path, std::stop_token stop) override;
    void createDirectory(const QString& path, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    void removeDirectory(const QString& path, std::stop_token stop) override;
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override;
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override;
    // Progress: the local file's size every 0.25 s while curl runs, and once at the end.
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override;
    // Progress: the resume offset plus the bytes handed to curl, after each chunk. A resume
    // appends only when the server reports exactly resumeFrom bytes for the file (SIZE) and
    // the local file holds at least as many; otherwise the upload starts over.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override;
    // upload() in the same run as the date and the permissions, sent after the file has been
    // stored (a server that refuses them does not fail the upload), and the size the server
    // took as the transfer reports it: resumeFrom plus the bytes curl sent and the server
    // confirmed.
    UploadEnd uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                              const std::optional<QDateTime>& modified, const std::optional<quint16>& permissions,
                              const TransferProgress& progress, std::stop_token stop) override;
    // Nothing stays open between operations, so there is nothing to close.
    void disconnect() override {}

private:
    // Only an upload's run creates the missing folders on the way to its target.
    CurlRun run(QStringList arguments, const QStringList& commands, bool createsFolders = false) const;
    CurlResult retrying(QStringList arguments, const QStringList& commands, std::stop_token stop) const;
    void quote(const QStringList& commands, const QString& path, std::stop_token stop) const;
    void check(const CurlResult& result, const QString& path) const;
    QString url(const QString& path, bool directory) const;
    // What the server reports as the file's size; nothing when it cannot tell.
    std::optional<qint64> remoteSize(const QString& path, std::stop_token stop) const;
    // The upload, with commands sent after the file is stored. With reportSize, the size the
    // server took as curl reports it (nothing when its report cannot be read).
    std::optional<qint64> store(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                const QStringList& after, bool reportSize, const TransferProgress& progress,
                                std::stop_token stop);

    const CurlLogin m_login;
    const QString m_curlProgram;
    const ListingBounds m_listingBounds;
    mutable std::mutex m_lock; // guards m_supportsMLSD
    bool m_supportsMLSD = true;
};

} // namespace pemo
