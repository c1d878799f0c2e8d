#pragma once

// The backend for WebDAV servers, Nextcloud included: one HTTP request per operation (a
// rename two). Server paths are absolute, decoded URL paths; the base URL has no path of its
// own, so the home folder is the full URL path.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

#include "HTTP/HTTPTransfer.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class WebDAVFileSystem final : public RemoteFileSystem {
public:
    // Each request may stay idle this long.
    static constexpr std::chrono::seconds requestIdleTimeout{60};

    // Throws PemoError::generic for a host that gives no URL. An empty username sends no
    // credentials at all; otherwise every request carries Basic authorization.
    WebDAVFileSystem(const QString& host, qint64 port, bool useTLS, const QString& username, const QString& password,
                     const QString& homePath, bool supportsMtimeHeader, bool allowInvalidCertificate);

    // The probe: stat of the home folder.
    void connect(std::stop_token stop);

    bool isEncrypted() const override { return m_isEncrypted; }
    bool preservesModificationDates() const override { return m_preservesModificationDates; }
    QString homeDirectory(std::stop_token stop) override;
    // The direct children of the folder. A cut or broken answer fails rather than passing
    // for the whole folder.
    QList<FileItem> list(const QString& path, std::stop_token stop) override;
    FileItem stat(const QString& path, std::stop_token stop) override;
    void createDirectory(const QString& path, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    // Only an empty folder: one that lists anything is refused without a DELETE.
    void removeDirectory(const QString& path, std::stop_token stop) override;
    // Never replaces an existing target.
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override;
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override;
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override;
    // Always sends the whole file: resumeFrom is not used.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override;
    void disconnect() override;

    const QUrl& baseURL() const { return m_baseURL; }
    // The request for path, without body: the encoded URL (a folder URL ends in "/"), the
    // idle time-out and the Authorization header when there are credentials.
    HTTPRequest request(const QByteArray& method, const QString& path, bool directory) const;
    // The absolute URL that request() uses for path.
    QUrl url(const QString& path, bool directory) const;

private:
    QList<FileItem> propfind(const QString& path, int depth, bool wholeListing, std::stop_token stop);

    QString m_host;
    QUrl m_baseURL;
    std::optional<QByteArray> m_authorization;
    QString m_home;
    bool m_isEncrypted;
    bool m_preservesModificationDates;
    HTTPTransfer m_http;
};

} // namespace pemo
