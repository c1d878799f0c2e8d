#pragma once

// The backend for S3-compatible object storage, path-style only. The server path "/" is the
// account and lists the buckets, "/<bucket>" a bucket, "/<bucket>/<key>" an object; a folder
// "/<bucket>/a" stands for the key prefix "a/" (keys below it, or an empty marker object "a/").
// Every request is signed with AWS Signature Version 4 and carries x-amz-content-sha256.
// The secret key only ever keys HMACs: it is never sent, logged or put into an error.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>

#include "HTTP/HTTPTransfer.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class S3FileSystem final : public RemoteFileSystem {
public:
    // Each request may stay idle this long.
    static constexpr std::chrono::seconds requestIdleTimeout{60};

    // Query pairs in the caller's order, not encoded.
    using QueryItems = QList<std::pair<QString, QString>>;
    // Header names as they are sent, values not encoded.
    using Headers = QMap<QString, QString>;

    struct BucketKey {
        QString bucket;
        QString key;
        bool operator==(const BucketKey&) const = default;
    };

    // What signing a request produces, each step as AWS Signature Version 4 defines it.
    struct Signature {
        QString canonicalRequest;
        QString stringToSign;
        QString signedHeaders;
        QString signature; // lower-case hex
        QString authorization; // the value of the Authorization header
    };

    // Builds the base URL from endpoint, scheme and port (the port only when it is not the
    // scheme's default); throws PemoError::generic when they give no URL. An empty region
    // means "us-east-1". Sends nothing. listingBounds: what one listing may take.
    S3FileSystem(const QString& endpoint, qint64 port, bool useTLS, const QString& region, const QString& accessKey,
                 const QString& secretKey, bool allowInvalidCertificate, ListingBounds listingBounds = {});
    ~S3FileSystem() override;
    S3FileSystem(const S3FileSystem&) = delete;
    S3FileSystem& operator=(const S3FileSystem&) = delete;

    // The probe: list("/"), result dropped.
    void connect(std::stop_token stop);

    bool isEncrypted() const override { return m_isEncrypted; }
    // Object dates cannot be set.
    bool preservesModificationDates() const override { return false; }
    // An object appears only once its upload is whole.
    bool uploadsAtomically() const override { return true; }
    // The MD5 of a plain ETag (FileChecksum::fromS3); nothing for "/" and buckets, without
    // a request.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override;
    QString homeDirectory(std::stop_token stop) override;
    // "/": the buckets. Otherwise one folder level, every page of it in order. A page that
    // is not a whole XML document (cut at the body limit, broken off, not XML) fails the
    // listing rather than passing for its end; so does a listing past its bounds.
    QList<FileItem> list(const QString& path, std::stop_token stop) override;
    // HEAD of the object; when that finds nothing, a one-key listing below path + "/" tells
    // whether it is a folder. A missing path gives PemoError::notFound(path as given).
    FileItem stat(const QString& path, std::stop_token stop) override;
    // A marker object "<key>/" (parents are not made), or a new bucket for "/<bucket>".
    void createDirectory(const QString& path, std::stop_token stop) override;
    // The object; for "/<bucket>" the bucket.
    void removeFile(const QString& path, std::stop_token stop) override;
    // The marker object "<key>/" only (objects below stay), or the bucket.
    void removeDirectory(const QString& path, std::stop_token stop) override;
    // Server-side copy, then removal of the source. Folders and buckets are refused.
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    // Refused.
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override;
    // Refused.
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override;
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override;
    // One PUT of the whole file, whatever resumeFrom says; the content is not hashed
    // ("UNSIGNED-PAYLOAD"). "/" and bucket paths are refused before any request.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override;
    // Ends the HTTP client; running requests end as cancelled, later ones fail.
    void disconnect() override;

    const QString& host() const { return m_host; }
    const QUrl& baseURL() const { return m_baseURL; }
    const QString& region() const { return m_region; }

    // The complete signed request (URL, method, idle time-out, headers); the caller sets the
    // body. now is the signing instant. The "host" header is signed but not set: the HTTP
    // stack writes it from the URL.
    HTTPRequest request(const QByteArray& method, const QString& bucket, const QString& key, const QueryItems& query,
                        const Headers& headers, const QString& payloadHash, const QDateTime& now) const;

    // Request building and signing; pure.

    // The normalised path split into bucket and key (key keeps its inner "/").
    static BucketKey split(const QString& path);
    // yyyyMMdd'T'HHmmss'Z' in UTC.
    static QString timestamp(const QDateTime& now);
    static QString sha256Hex(const QByteArray& bytes);
    // sha256Hex of nothing, worked out once.
    static const QString& emptyHash();
    // Every UTF-8 byte outside A-Z a-z 0-9 - _ . ~ (and "/" with keepSlash) as %XX.
    static QString percentEncoded(const QString& text, bool keepSlash);
    // "/" + encoded bucket, then "/" + encoded key when there is one.
    static QString encodedPath(const QString& bucket, const QString& key);
    // Encoded pairs sorted by encoded name (stably), "name=value" joined by "&".
    static QString queryText(const QueryItems& query);
    // path and query as encodedPath and queryText give them; every header is signed.
    static Signature sign(const QString& method, const QString& path, const QString& query, const Headers& headers,
                          const QString& payloadHash, const QString& region, const QString& accessKey,
                          const QString& secretKey, const QDateTime& now, const QString& service);
    static QString authorization(const QString& method, const QString& path, const QString& query,
                                 const Headers& headers, const QString& payloadHash, const QString& region,
                                 const QString& accessKey, const QString& secretKey, const QDateTime& now,
                                 const QString& service);

    // The body that creates a bucket in region: empty for "us-east-1", else the
    // CreateBucketConfiguration naming the region.
    static QByteArray bucketConfiguration(const QString& region);

private:
    // Sends a body-less request (or one with body) and judges its answer with path; errors
    // leave mapped for host.
    HTTPReply perform(const QByteArray& method, const BucketKey& location, const QueryItems& query,
                      const Headers& headers, const QString& path, std::stop_token stop,
                      const QByteArray& body = {}) const;
    HTTPReply listingPage(const BucketKey& location, const QString& prefix, const std::optional<QString>& token,
                          const QString& path, std::stop_token stop) const;
    bool hasKeysBelow(const BucketKey& location, const QString& path, std::stop_token stop) const;

    QString m_host;
    QUrl m_baseURL;
    QString m_region;
    QString m_accessKey;
    QString m_secretKey;
    bool m_isEncrypted;
    ListingBounds m_listingBounds;
    mutable HTTPTransfer m_http;
};

} // namespace pemo
