#pragma once

// The RemoteFileSystem operations that any backend speaking SFTP version 3 runs the same
// way: metadata through its SFTPClient, contents through the one transfer loop. A backend
// adds how it connects, its checksum command and how it disconnects.

#include <exception>
#include <memory>

#include "RemoteFileSystem.hpp"
#include "SFTP/SFTPTransfer.hpp"

namespace pemo {

class SFTPClient;
class SFTPPrefetch;

class SFTPBackend : public RemoteFileSystem {
public:
    // SFTP runs inside SSH, keeps dates through SETSTAT and writes in place.
    bool isEncrypted() const override { return true; }
    bool preservesModificationDates() const override { return true; }
    bool uploadsAtomically() const override { return false; }
    QString homeDirectory(std::stop_token stop) override;
    QList<FileItem> list(const QString& path, std::stop_token stop) override;
    // Each listing's requests are numbered apart on the one channel, so several travel at once.
    int listingsAtOnce() const override { return 8; }
    FileItem stat(const QString& path, std::stop_token stop) override;
    void createDirectory(const QString& path, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    void removeDirectory(const QString& path, std::stop_token stop) override;
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    // Through posix-rename@openssh.com where the server offers it.
    bool renameOver(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override;
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override;
    // downloadOverSFTP() / uploadOverSFTP() with the backend's transfer shape.
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override;
    // The file's attributes come from an FSTAT on the open handle, sent with the reads.
    std::optional<FileItem> downloadAndStat(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                                            qint64 expectedSize, const TransferProgress& progress,
                                            std::stop_token stop) override;
    // The STAT leaves together with the OPEN, unless expectDownloads() sent them ahead.
    DownloadSeen statAndDownload(const QString& remotePath, const QString& localPath,
                                 const std::function<void(const FileItem&)>& known, const TransferProgress& progress,
                                 std::stop_token stop) override;
    // The STAT and OPEN of each file go at once (SFTPPrefetch).
    void expectDownloads(const QStringList& remotePaths) override;
    // The bytes of the SFTP stream.
    std::optional<quint64> receivedSoFar() const override;
    // The date goes on the open handle and the size comes from it, both with the CLOSE.
    UploadEnd uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                              const std::optional<QDateTime>& modified, const std::optional<quint16>& permissions,
                              const TransferProgress& progress, std::stop_token stop) override;

protected:
    explicit SFTPBackend(SFTPTransferShape shape);
    ~SFTPBackend() override;

    // Set once, before the backend is handed out.
    void setClient(std::shared_ptr<SFTPClient> client);
    // Gives up the requests expectDownloads() sent ahead; a backend's disconnect() calls it.
    void forgetExpectedDownloads();
    SFTPClient& client() const { return *m_client; }
    const std::shared_ptr<SFTPClient>& sharedClient() const { return m_client; }

    // Every failure of the operations above passes through here and the result is thrown;
    // the default keeps it, a backend may turn it into the error its users see.
    virtual std::exception_ptr translateError(std::exception_ptr error) const { return error; }

private:
    template <typename Operation> auto translated(Operation&& operation) const;

    SFTPTransferShape m_shape;
    std::shared_ptr<SFTPClient> m_client;
    std::unique_ptr<SFTPPrefetch> m_prefetch;
};

} // namespace pemo
