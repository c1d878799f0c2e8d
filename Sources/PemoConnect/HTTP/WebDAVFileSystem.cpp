/*
 * Maps file operations to WebDAV requests. An operation gets its encoded URL and credentials from
 * request(), sends through the shared m_http and has the reply judged by HTTPTransfer::check;
 * failures leave through rethrowMapped, which is given the host. Both list() and stat() rest on
 * propfind(), and other methods build on them: connect() on stat(), removeDirectory() on list(),
 * rename() and download() on stat(). Permissions and modification dates are refused without a
 * request.
 */
#include "HTTP/WebDAVFileSystem.hpp"

#include <QFile>

#include <sys/stat.h>

#include "HTTP/WebDAVListingParser.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

using namespace Qt::StringLiterals;

namespace pemo {

namespace {

// Names the three properties wanted, so the server need not send all it has.
const QByteArray propfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/><d:getlastmodified/></d:prop>"
    "</d:propfind>";

// The URL path characters that stay as they are; ";" and "+" are escaped as well.
bool keptInPath(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // "%" is not in the set: paths are decoded text, so a literal percent sign has to become
    // "%25".
    return QByteArrayView("-._~!$&'()*,=:@").contains(c);
}

// Encodes each component by itself: "/a b/ü" gives "/a%20b/%C3%BC", with a closing slash when
// directory is set. Empty components vanish.
QByteArray encodedPath(const QString& path, bool directory)
{
    QByteArray encoded;
    for (const QString& piece : RemotePath::normalize(path).split(u'/', Qt::SkipEmptyParts)) {
        encoded += '/';
        for (const char c : piece.toUtf8()) {
            if (keptInPath(c)) {
                encoded += c;
            } else {
                encoded += '%';
                // The padding matters for bytes below 0x10: 0x0A prints as "a" and must become
                // "%0A".
                encoded += QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
            }
        }
    }
    // The root has no components and gets its single slash here, whether or not directory is set.
    if (encoded.isEmpty() || directory)
        encoded += '/';
    return encoded;
}

// The local file's modification time in whole seconds, the fraction dropped toward zero.
std::optional<qint64> modificationSeconds(const QString& localPath)
{
    struct stat status {};
    if (::stat(QFile::encodeName(localPath).constData(), &status) != 0)
        return std::nullopt;
    qint64 seconds = status.st_mtim.tv_sec;
    // The nanoseconds count upward even before 1970: -1.5 s is stored as -2 s plus 500000000 ns,
    // and one is added to reach -1.
    if (seconds < 0 && status.st_mtim.tv_nsec > 0)
        ++seconds;
    return seconds;
}

} // namespace

WebDAVFileSystem::WebDAVFileSystem(const QString& host, qint64 port, bool useTLS, const QString& username,
                                   const QString& password, const QString& homePath, bool supportsMtimeHeader,
                                   bool allowInvalidCertificate)
    : m_host(host),
      m_isEncrypted(useTLS),
      m_preservesModificationDates(supportsMtimeHeader),
      m_http(allowInvalidCertificate)
{
    m_baseURL = HTTPTransfer::serverURL(host, port, useTLS);
    m_home = homePath.isEmpty() ? u"/"_s : RemotePath::normalize(homePath);
    // Encoded once, from the UTF-8 bytes of "username:password". Without a username the optional
    // stays empty, which is how request() knows to leave the header out.
    if (!username.isEmpty())
        m_authorization = "Basic " + (username + u':' + password).toUtf8().toBase64();
}

QUrl WebDAVFileSystem::url(const QString& path, bool directory) const
{
    // Both parts are already encoded and are joined as bytes, so nothing gets escaped twice.
    // Strict mode makes a malformed result an invalid URL instead of repairing it.
    return QUrl::fromEncoded(m_baseURL.toEncoded() + encodedPath(path, directory), QUrl::StrictMode);
}

HTTPRequest WebDAVFileSystem::request(const QByteArray& method, const QString& path, bool directory) const
{
    HTTPRequest request;
    request.method = method;
    request.url = url(path, directory);
    request.idleTimeout = requestIdleTimeout;
    if (m_authorization)
        request.setHeader("Authorization", *m_authorization);
    return request;
}

void WebDAVFileSystem::connect(std::stop_token stop)
{
    // The item is dropped; what counts is that an unreachable server, refused login or missing
    // home folder throws here.
    stat(m_home, stop);
}

QString WebDAVFileSystem::homeDirectory(std::stop_token)
{
    return m_home;
}

// Depth 0 asks about the path alone, depth 1 about a folder and its direct children. wholeListing
// decides whether a cut or incomplete answer is an error; stat() passes false, because the first
// entry is enough for it.
QList<FileItem> WebDAVFileSystem::propfind(const QString& path, int depth, bool wholeListing, std::stop_token stop)
{
    try {
        // Only a listing is known to concern a folder, so depth 0 goes out without the closing
        // slash. The this-> is needed because the local variable hides the method.
        HTTPRequest request = this->request("PROPFIND", path, depth == 1);
        request.setHeader("Depth", QByteArray::number(depth));
        request.setHeader("Content-Type", "application/xml; charset=utf-8");
        request.body = propfindBody;
        const HTTPReply reply = m_http.send(request, stop);
        HTTPTransfer::check(reply, path);
        WebDAVListing listing = WebDAVListingParser::parse(reply.body);
        // Without this, files missing from a cut answer would look as if they did not exist on the
        // server.
        if (wholeListing && (reply.bodyCut || !listing.complete))
            throw PemoError::generic(
                L(u"Der Server hat den Inhalt von „"_s + path + u"“ nicht vollständig geliefert."_s,
                  u"The server did not deliver the complete contents of “"_s + path + u"”."_s));
        // A member of a local is not moved implicitly, so std::move saves a copy of the list.
        return std::move(listing.items);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

QList<FileItem> WebDAVFileSystem::list(const QString& path, std::stop_token stop)
{
    const QString folder = RemotePath::normalize(path);
    QList<FileItem> entries = propfind(folder, 1, true, stop);
    // A depth 1 answer also describes the folder itself, which must not appear among its own
    // children. The comparison uses the same normalized path as the request.
    entries.removeIf([&](const FileItem& item) { return !isListedChild(item, folder); });
    return entries;
}

FileItem WebDAVFileSystem::stat(const QString& path, std::stop_token stop)
{
    // An answer can succeed and still yield no entry; that counts as not found, and first() is
    // never called on an empty list.
    const QList<FileItem> entries = propfind(path, 0, false, stop);
    if (entries.isEmpty())
        throw PemoError::notFound(path);
    return entries.first();
}

void WebDAVFileSystem::createDirectory(const QString& path, std::stop_token stop)
{
    try {
        HTTPTransfer::check(m_http.send(request("MKCOL", path, true), stop), path);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

void WebDAVFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    try {
        HTTPTransfer::check(m_http.send(request("DELETE", path, false), stop), path);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

// list() throws on an incomplete answer, so a cut listing cannot pass for an empty folder and lead
// to the DELETE. It stands outside the try block because propfind() has already mapped its errors.
void WebDAVFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    // DELETE of a collection takes everything in it along: a folder that still holds
    // something is refused first.
    if (!list(path, stop).isEmpty())
        throw PemoError::generic(L(u"Der Ordner „"_s + path + u"“ ist nicht leer."_s,
                                   u"The folder “"_s + path + u"” is not empty."_s));
    try {
        HTTPTransfer::check(m_http.send(request("DELETE", path, true), stop), path);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

// The look-up only settles whether both URLs end in a slash. If it fails for a reason other than
// cancellation, isFolder stays false and the MOVE reports what is wrong.
void WebDAVFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    bool isFolder = false;
    try {
        isFolder = stat(from, stop).isDirectory;
    } catch (const PemoError& error) {
        // Whatever else stops the look-up, the move itself is still tried as a file's.
        if (error.kind() == PemoError::Kind::cancelled)
            throw;
    } catch (...) {
    }
    try {
        HTTPRequest move = request("MOVE", from, isFolder);
        // The header carries the target as a full URL, encoded the same way as the source.
        move.setHeader("Destination", url(to, isFolder).toEncoded());
        // "F" makes the server refuse the move when the target exists; the protocol's default is
        // to overwrite.
        move.setHeader("Overwrite", "F");
        HTTPTransfer::check(m_http.send(move, stop), from);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

void WebDAVFileSystem::setPermissions(const QString&, quint16, std::stop_token)
{
    throw PemoError::unsupported(L(u"Berechtigungen über WebDAV"_s, u"Permissions over WebDAV"_s));
}

// Here a date can only travel along with an upload, as the X-OC-Mtime header.
void WebDAVFileSystem::setModificationDate(const QString&, const QDateTime&, std::stop_token)
{
    throw PemoError::unsupported(
        L(u"Das Setzen des Änderungsdatums über WebDAV"_s, u"Setting the modification date over WebDAV"_s));
}

void WebDAVFileSystem::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                                const TransferProgress& progress, std::stop_token stop)
{
    try {
        const HTTPResponse response =
            m_http.download(request("GET", remotePath, false), localPath, resumeFrom, progress, stop);
        // Resuming a file that is already whole asks for bytes past its end. With 1000 bytes
        // present and a remote size of 1000, the refusal means success; any other size goes on to
        // the check. The extra stat() is sent only after such a refusal.
        if (HTTPTransfer::refusedAsPastTheEnd(response, resumeFrom) && stat(remotePath, stop).size == resumeFrom)
            return;
        HTTPTransfer::check(response, {}, remotePath);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

void WebDAVFileSystem::upload(const QString& localPath, const QString& remotePath, qint64,
                              const TransferProgress& progress, std::stop_token stop)
{
    try {
        HTTPRequest put = request("PUT", remotePath, false);
        // If the local file's time cannot be read, the upload goes ahead without the header. It is
        // sent whatever m_preservesModificationDates says.
        if (const std::optional<qint64> seconds = modificationSeconds(localPath))
            put.setHeader("X-OC-Mtime", QByteArray::number(*seconds));
        HTTPTransfer::check(m_http.upload(put, localPath, progress, stop), remotePath);
    } catch (...) {
        HTTPTransfer::rethrowMapped(std::current_exception(), m_host);
    }
}

void WebDAVFileSystem::disconnect()
{
    m_http.invalidateAndCancel();
}

} // namespace pemo
