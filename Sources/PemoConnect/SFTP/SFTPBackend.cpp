/*
 * Forwards each file operation to one shared SFTPClient and hands file contents to the transfer
 * functions, which get the same client and the shape fixed at construction. The remote calls run
 * inside translated(), so a derived backend can change their errors in one place. setClient() must
 * come before them, since they use the client without a null check; only the byte count and the
 * prefetch calls accept its absence. Paths announced through expectDownloads() go to the
 * prefetcher, and statAndDownload() later takes what was started for its path.
 */
#include "SFTP/SFTPBackend.hpp"

#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPPrefetch.hpp"

namespace pemo {

SFTPBackend::SFTPBackend(SFTPTransferShape shape) : m_shape(shape) {}

// Defined here because the header only forward-declares SFTPPrefetch, and the unique_ptr needs the
// complete type to delete it.
SFTPBackend::~SFTPBackend() = default;

void SFTPBackend::setClient(std::shared_ptr<SFTPClient> client)
{
    m_client = std::move(client);
    // Built from m_client, as the parameter is empty after the move. The prefetcher receives its
    // own shared pointer to the same client.
    m_prefetch = std::make_unique<SFTPPrefetch>(m_client, m_shape);
}

void SFTPBackend::forgetExpectedDownloads()
{
    if (m_prefetch)
        m_prefetch->clear();
}

std::optional<quint64> SFTPBackend::receivedSoFar() const
{
    if (!m_client)
        return std::nullopt;
    return m_client->receivedBytes();
}

void SFTPBackend::expectDownloads(const QStringList& remotePaths)
{
    if (m_prefetch)
        m_prefetch->expect(remotePaths);
}

// The return type is deduced from the body, so this definition has to stand above its first use. A
// void operation works too, since returning a void call is allowed. translateError() must not give
// back a null pointer, which cannot be rethrown.
template <typename Operation> auto SFTPBackend::translated(Operation&& operation) const
{
    try {
        return operation();
    } catch (...) {
        std::rethrow_exception(translateError(std::current_exception()));
    }
}

QString SFTPBackend::homeDirectory(std::stop_token stop)
{
    return translated([&] { return m_client->homeDirectory(stop); });
}

QList<FileItem> SFTPBackend::list(const QString& path, std::stop_token stop)
{
    return translated([&] { return m_client->list(path, stop); });
}

FileItem SFTPBackend::stat(const QString& path, std::stop_token stop)
{
    return translated([&] { return m_client->stat(path, stop); });
}

void SFTPBackend::createDirectory(const QString& path, std::stop_token stop)
{
    translated([&] { m_client->createDirectory(path, stop); });
}

void SFTPBackend::removeFile(const QString& path, std::stop_token stop)
{
    translated([&] { m_client->removeFile(path, stop); });
}

void SFTPBackend::removeDirectory(const QString& path, std::stop_token stop)
{
    translated([&] { m_client->removeDirectory(path, stop); });
}

void SFTPBackend::rename(const QString& from, const QString& to, std::stop_token stop)
{
    translated([&] { m_client->rename(from, to, stop); });
}

bool SFTPBackend::renameOver(const QString& from, const QString& to, std::stop_token stop)
{
    // False comes back only here, before a rename is asked for. Once posixRename() has been
    // called, a failure is thrown, so the caller cannot mistake it for a server that lacks the
    // extension.
    if (!m_client->offersPosixRename())
        return false;
    translated([&] { m_client->posixRename(from, to, stop); });
    return true;
}

void SFTPBackend::setPermissions(const QString& path, quint16 mode, std::stop_token stop)
{
    translated([&] { m_client->setPermissions(path, mode, stop); });
}

void SFTPBackend::setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop)
{
    translated([&] { m_client->setModificationDate(path, date, stop); });
}

void SFTPBackend::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                           const TransferProgress& progress, std::stop_token stop)
{
    // No expected size is known here, hence nullopt, and the lambda drops the attributes that
    // downloadAndStat() would return.
    translated(
        [&] { downloadOverSFTP(*m_client, remotePath, localPath, resumeFrom, std::nullopt, progress, m_shape, stop); });
}

std::optional<FileItem> SFTPBackend::downloadAndStat(const QString& remotePath, const QString& localPath,
                                                     qint64 resumeFrom, qint64 expectedSize,
                                                     const TransferProgress& progress, std::stop_token stop)
{
    return translated([&] {
        return downloadOverSFTP(*m_client, remotePath, localPath, resumeFrom, expectedSize, progress, m_shape, stop);
    });
}

DownloadSeen SFTPBackend::statAndDownload(const QString& remotePath, const QString& localPath,
                                          const std::function<void(const FileItem&)>& known,
                                          const TransferProgress& progress, std::stop_token stop)
{
    // A stopped call sends nothing, and leaves what was sent ahead to be closed.
    std::optional<SFTPDownloadStart> ahead;
    if (m_prefetch && !stop.stop_requested())
        ahead = m_prefetch->take(remotePath);
    return translated([&] {
        // ahead is empty when nothing was taken. It is captured by reference and moved out, so
        // this lambda can run only once.
        return statAndDownloadOverSFTP(*m_client, remotePath, localPath, known, progress, m_shape, stop,
                                       std::move(ahead));
    });
}

void SFTPBackend::upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                         const TransferProgress& progress, std::stop_token stop)
{
    translated([&] { uploadOverSFTP(*m_client, localPath, remotePath, resumeFrom, {}, progress, m_shape, stop); });
}

UploadEnd SFTPBackend::uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                       const std::optional<QDateTime>& modified, const std::optional<quint16>&,
                                       const TransferProgress& progress, std::stop_token stop)
{
    // The permissions parameter is unnamed because it is not passed on: the caller still has to
    // apply them with setPermissions(). upload() passes empty braces at this place and so asks for
    // no date.
    return translated(
        [&] { return uploadOverSFTP(*m_client, localPath, remotePath, resumeFrom, {modified, true}, progress, m_shape, stop); });
}

} // namespace pemo
