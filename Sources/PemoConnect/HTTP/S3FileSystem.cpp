/*
 * Turns file-system calls into signed HTTP requests: a path is split into bucket and key,
 * request() builds and signs the call, the shared HTTP client runs it, and the status is checked
 * before any reply is used. Requests that need no local file take these steps in perform();
 * download() and upload() repeat them around a streaming transfer. Listing, stat and rename
 * combine several requests, so another client may change the store between two of them. Settings
 * are fixed at construction and connect() stores nothing, so no call order is needed, except that
 * requests fail after disconnect().
 */
#include "HTTP/S3FileSystem.hpp"

#include "HTTP/HTTPDate.hpp"
#include "HTTP/S3Listing.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Size 0 and no date for buckets and prefixes alike: stat() reads no such values from a reply for
// them.
FileItem folderItem(const QString& name, const QString& path)
{
    return FileItem{name, path, true, false, 0, std::nullopt, std::nullopt};
}

// Pages without an entry that may follow one another before a listing is taken as endless.
constexpr int maxEmptyPagesInRow = 100;

// Also thrown when paging makes no headway (a repeated token, too many empty pages), not only for
// broken XML.
PemoError incompleteListing(const QString& path)
{
    return PemoError::generic(
        L(u"Die Antwort des Servers auf die Auflistung von „"_s + path +
              u"“ ist unvollständig oder kein gültiges XML; der Ordner wurde nicht gelesen."_s,
          u"The server’s answer to the listing of “"_s + path +
              u"” is incomplete or not valid XML; the folder was not read."_s));
}

// Shared by upload() and rename(), which both test the target for a key before they send a PUT to
// it.
PemoError topLevelUpload()
{
    return PemoError::generic(L(u"Dateien müssen in einem Bucket liegen, nicht auf der obersten Ebene."_s,
                                u"Files must be placed inside a bucket, not at the top level."_s));
}

// An absent header gives nullopt, which callers can tell from a header that was sent with an empty
// value.
std::optional<QString> headerText(const HTTPResponse& response, const QByteArray& name)
{
    if (const auto value = response.header(name))
        return QString::fromUtf8(*value);
    return std::nullopt;
}

} // namespace

// The region default is put in place here, so signing and bucketConfiguration() work with the same
// non-empty value.
S3FileSystem::S3FileSystem(const QString& endpoint, qint64 port, bool useTLS, const QString& region,
                           const QString& accessKey, const QString& secretKey, bool allowInvalidCertificate,
                           ListingBounds listingBounds)
    : m_host(endpoint),
      m_region(region.isEmpty() ? u"us-east-1"_s : region),
      m_accessKey(accessKey),
      m_secretKey(secretKey),
      m_isEncrypted(useTLS),
      m_listingBounds(listingBounds),
      m_http(allowInvalidCertificate)
{
    // Throws when endpoint and port give no URL, so no object exists without a usable base
    // address.
    m_baseURL = HTTPTransfer::serverURL(endpoint, port, useTLS);
}

// Destroys the HTTP client too, so every operation must have returned by now; disconnect() makes
// running ones end but does not wait for them.
S3FileSystem::~S3FileSystem() = default;

// Any answer but a 2xx throws, so keys that may not list the buckets fail here even if they could
// open a single bucket.
void S3FileSystem::connect(std::stop_token stop)
{
    list(u"/"_s, stop);
}

// Signing, transport and status errors all leave through the one catch. A PemoError passes it
// unchanged, which lets stat() tell notFound from other kinds. The path serves only to name the
// item in errors.
HTTPReply S3FileSystem::perform(const QByteArray& method, const BucketKey& location, const QueryItems& query,
                                const Headers& headers, const QString& path, std::stop_token stop,
                                const QByteArray& body) const
{
    try {
        // The hash is part of what is signed, so the body set below must be the very bytes hashed
        // here. Each call signs afresh with the current time.
        HTTPRequest signedRequest = request(method, location.bucket, location.key, query, headers,
                                            body.isEmpty() ? emptyHash() : sha256Hex(body),
                                            QDateTime::currentDateTimeUtc());
        signedRequest.body = body;
        HTTPReply reply = m_http.send(signedRequest, stop);
        HTTPTransfer::check(reply, path);
        return reply;
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

HTTPReply S3FileSystem::listingPage(const BucketKey& location, const QString& prefix,
                                    const std::optional<QString>& token, const QString& path,
                                    std::stop_token stop) const
{
    // The delimiter makes the server fold deeper keys into common prefixes, so a page holds one
    // folder level. The request itself goes to the bucket; the folder travels only in the prefix.
    QueryItems query{{u"list-type"_s, u"2"_s}, {u"delimiter"_s, u"/"_s}, {u"prefix"_s, prefix}};
    if (token)
        query.append({u"continuation-token"_s, *token});
    return perform("GET", {location.bucket, {}}, query, {}, path, stop);
}

std::optional<FileChecksum> S3FileSystem::serverChecksum(const QString& path, std::stop_token stop)
{
    const BucketKey location = split(path);
    if (location.key.isEmpty())
        return std::nullopt;
    const HTTPReply reply = perform("HEAD", location, {}, {}, path, stop);
    // The encryption headers go along because the ETag of an object encrypted with KMS or customer
    // keys is not the MD5 of its content.
    return FileChecksum::fromS3(headerText(reply.response, "ETag"),
                                headerText(reply.response, "x-amz-server-side-encryption"),
                                headerText(reply.response, "x-amz-server-side-encryption-customer-algorithm"));
}

QString S3FileSystem::homeDirectory(std::stop_token)
{
    return u"/"_s;
}

QList<FileItem> S3FileSystem::list(const QString& path, std::stop_token stop)
{
    const BucketKey location = split(path);
    if (location.bucket.isEmpty()) {
        const HTTPReply reply = perform("GET", {}, {}, {}, u"/"_s, stop);
        const S3Listing::Page page = S3Listing::parseBuckets(reply.body);
        if (!page.complete || reply.bodyCut)
            throw incompleteListing(u"/"_s);
        return page.items;
    }

    // The closing slash keeps sibling names out: for "/b/a" the prefix "a/" matches "a/x" but not
    // "ab". The bucket root needs an empty prefix, since keys do not begin with a slash.
    const QString prefix = location.key.isEmpty() ? QString() : location.key + u'/';
    QList<FileItem> items;
    ListingBudget budget(path, m_listingBounds);
    std::optional<QString> token;
    int emptyPagesInRow = 0;
    do {
        throwIfCancelled(stop);
        const HTTPReply reply = listingPage(location, prefix, token, path, stop);
        S3Listing::Page page = S3Listing::parseObjects(reply.body, location.bucket, prefix, false);
        // A page that is not whole may have lost entries and the next token alike.
        if (!page.complete || reply.bodyCut)
            throw incompleteListing(path);
        // A page with entries resets the count. With the limit at 100, the 101st empty page in a
        // row fails the listing if it still hands out a token.
        emptyPagesInRow = page.items.isEmpty() ? emptyPagesInRow + 1 : 0;
        // A server that hands out tokens without end would keep this going for ever.
        budget.count(page.items.size());
        for (FileItem& item : page.items)
            budget.keep(item);
        items.append(std::move(page.items));
        // A repeated token would fetch the same page again. An empty page without a token is a
        // normal end, and on the first page token is still empty, so it cannot match.
        if (page.nextToken && (token == page.nextToken || emptyPagesInRow > maxEmptyPagesInRow))
            throw incompleteListing(path);
        token = std::move(page.nextToken);
    } while (token);
    return items;
}

// Without a delimiter any key below the prefix counts, however deep: for "/b/a" the object
// "a/x/y.txt" is enough. One key settles it, hence max-keys 1.
bool S3FileSystem::hasKeysBelow(const BucketKey& location, const QString& path, std::stop_token stop) const
{
    const QueryItems query{{u"list-type"_s, u"2"_s}, {u"prefix"_s, location.key + u'/'}, {u"max-keys"_s, u"1"_s}};
    const HTTPReply reply = perform("GET", {location.bucket, {}}, query, {}, path, stop);
    return !S3Listing::parseObjects(reply.body, location.bucket, {}, true).items.isEmpty();
}

FileItem S3FileSystem::stat(const QString& path, std::stop_token stop)
{
    const QString normalized = RemotePath::normalize(path);
    const BucketKey location = split(normalized);
    if (location.bucket.isEmpty())
        return folderItem(u"/"_s, u"/"_s);
    if (location.key.isEmpty()) {
        // Only success matters; a missing or forbidden bucket throws from perform().
        perform("HEAD", location, {}, {}, path, stop);
        return folderItem(location.bucket, normalized);
    }

    std::optional<HTTPReply> head;
    try {
        // The object is tried first, so where both "a" and "a/x" exist, "/b/a" is reported as a
        // file.
        head = perform("HEAD", location, {}, {}, path, stop);
    } catch (const PemoError& error) {
        // Only notFound leads on to the folder test. Swallowing other errors, such as a refused
        // access, would make an existing object look missing.
        if (error.kind() != PemoError::Kind::notFound)
            throw;
    }
    if (!head) {
        if (hasKeysBelow(location, path, stop))
            return folderItem(RemotePath::lastComponent(normalized), normalized);
        throw PemoError::notFound(path);
    }

    bool numeric = false;
    // A missing or malformed length gives size 0. download() compares this size with an offset
    // above 0, so an unknown length never passes for a complete file.
    const qint64 length = head->response.header("Content-Length").value_or(QByteArray()).toLongLong(&numeric);
    const std::optional<QString> lastModified = headerText(head->response, "Last-Modified");
    return FileItem{RemotePath::lastComponent(normalized),
                    normalized,
                    false,
                    false,
                    numeric ? length : 0,
                    lastModified ? httpDate(*lastModified) : std::nullopt,
                    std::nullopt};
}

QByteArray S3FileSystem::bucketConfiguration(const QString& region)
{
    // S3 does not accept us-east-1 as a location constraint; creating a bucket there takes an
    // empty body.
    if (region == u"us-east-1"_s)
        return {};
    return "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
           region.toUtf8() + "</LocationConstraint></CreateBucketConfiguration>";
}

void S3FileSystem::createDirectory(const QString& path, std::stop_token stop)
{
    const BucketKey location = split(path);
    // The trailing slash is what makes the empty object a folder marker: "/b/a" creates the key
    // "a/", apart from an object "a".
    if (!location.key.isEmpty())
        perform("PUT", {location.bucket, location.key + u'/'}, {}, {}, path, stop);
    else
        perform("PUT", location, {}, {}, path, stop, bucketConfiguration(m_region));
}

void S3FileSystem::removeFile(const QString& path, std::stop_token stop)
{
    // S3 also answers a delete of a missing key with success, so returning normally does not prove
    // that the file existed.
    perform("DELETE", split(path), {}, {}, path, stop);
}

void S3FileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    BucketKey location = split(path);
    // Without the slash the delete would hit an object "a" instead of the marker "a/". A bucket
    // path has no key and is left as it is.
    if (!location.key.isEmpty())
        location.key += u'/';
    perform("DELETE", location, {}, {}, path, stop);
}

void S3FileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    // stat() also reports "/" and buckets as directories, so the source is known to have a key
    // afterwards. A missing source throws notFound here, before anything is copied.
    if (stat(from, stop).isDirectory)
        throw PemoError::unsupported(
            L(u"Das Umbenennen oder Verschieben von Ordnern in S3"_s, u"Renaming or moving folders in S3"_s));
    const BucketKey source = split(from);
    const BucketKey target = split(to);
    // A copy onto a bucket path would create (or touch) the bucket, and the delete that
    // follows would lose the file.
    if (target.key.isEmpty())
        throw topLevelUpload();
    // The header value must be URL-encoded, with the slashes inside the key kept: "/b/x/my file"
    // becomes "/b/x/my%20file".
    const QString copySource = u"/"_s + percentEncoded(source.bucket, false) + u'/' + percentEncoded(source.key, true);
    // S3 can answer a copy with status 200 and still report an error in the body, so the status
    // check in perform() is not enough and the body is examined below.
    const HTTPReply copied = perform("PUT", target, {}, {{u"x-amz-copy-source"_s, copySource}}, from, stop);
    // The source goes only once the copy is confirmed, so a copy that failed keeps the file.
    if (!S3Listing::confirmsCopy(copied.body) || copied.bodyCut)
        throw PemoError::generic(L(u"Der Server hat „"_s + from + u"“ nicht nach „"_s + to +
                                       u"“ kopiert; die Datei bleibt unter ihrem bisherigen Namen."_s,
                                   u"The server did not copy “"_s + from + u"” to “"_s + to +
                                       u"”; the file keeps its previous name."_s));
    // If this delete fails, its error reaches the caller while the object exists under both names.
    removeFile(from, stop);
}

void S3FileSystem::setPermissions(const QString&, quint16, std::stop_token)
{
    throw PemoError::unsupported(L(u"Unix-Berechtigungen in S3"_s, u"Unix permissions in S3"_s));
}

void S3FileSystem::setModificationDate(const QString&, const QDateTime&, std::stop_token)
{
    throw PemoError::unsupported(
        L(u"Das Setzen des Änderungsdatums in S3"_s, u"Setting the modification date in S3"_s));
}

void S3FileSystem::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                            const TransferProgress& progress, std::stop_token stop)
{
    try {
        const BucketKey location = split(remotePath);
        // The transfer adds the Range header after signing, so it is not among the signed headers.
        HTTPRequest get = request("GET", location.bucket, location.key, {}, {}, emptyHash(),
                                  QDateTime::currentDateTimeUtc());
        const HTTPResponse response = m_http.download(std::move(get), localPath, resumeFrom, progress, stop);
        // With 5000 bytes on disk and a 416 answer, a remote size of 5000 means the file is
        // complete. With 4000 the sizes differ and check() throws for the 416. The extra stat()
        // request is sent only after such a refusal.
        if (HTTPTransfer::refusedAsPastTheEnd(response, resumeFrom) && stat(remotePath, stop).size == resumeFrom)
            return;
        HTTPTransfer::check(response, {}, remotePath);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

void S3FileSystem::upload(const QString& localPath, const QString& remotePath, qint64, const TransferProgress& progress,
                          std::stop_token stop)
{
    const BucketKey location = split(remotePath);
    if (location.key.isEmpty())
        throw topLevelUpload();
    try {
        // This payload marker lets the request be signed without reading the file first; the
        // signature then covers the headers but not the content.
        const HTTPRequest put = request("PUT", location.bucket, location.key, {}, {}, u"UNSIGNED-PAYLOAD"_s,
                                        QDateTime::currentDateTimeUtc());
        const HTTPReply reply = m_http.upload(put, localPath, progress, stop);
        HTTPTransfer::check(reply, remotePath);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

void S3FileSystem::disconnect()
{
    // The client cannot be revived, so connecting again takes a new object.
    m_http.invalidateAndCancel();
}

} // namespace pemo
