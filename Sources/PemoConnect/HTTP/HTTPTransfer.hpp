#pragma once

// The HTTP client that the S3 and WebDAV backends share. It runs requests the backends have
// built (and signed) completely: it adds no header of its own except "Range" on a resumed
// download. Every request runs on the calling thread over one libcurl easy handle borrowed
// from the client's pool, so that connections, DNS answers and TLS sessions are reused
// between the requests of one backend.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

// A header as sent or received. Names compare without regard to ASCII case.
using HTTPHeader = std::pair<QByteArray, QByteArray>;

// The header value of the first header called name; nothing when there is none.
std::optional<QByteArray> headerValue(const QList<HTTPHeader>& headers, const QByteArray& name);

struct HTTPRequest {
    QByteArray method = "GET";
    // http or https; the path already percent-encoded.
    QUrl url;
    // Sent in this order, exactly as given.
    QList<HTTPHeader> headers;
    // The body of send(). PUT and POST always carry a Content-Length (0 when empty); other
    // methods send a body only when it is not empty. upload() ignores it.
    QByteArray body;
    // A request fails with a time-out when no byte moves for this long (also while
    // connecting).
    std::chrono::seconds idleTimeout{30};

    // Replaces every header called name by one with value.
    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const { return headerValue(headers, name); }
};

// The head of the final response (after redirects were followed).
struct HTTPResponse {
    int status = 0;
    // In the order received, names as the server wrote them, values trimmed.
    QList<HTTPHeader> headers;

    std::optional<QByteArray> header(const QByteArray& name) const { return headerValue(headers, name); }
};

struct HTTPReply {
    HTTPResponse response;
    // The response body, at most HTTPTransfer::bodyLimit bytes plus one chunk.
    QByteArray body;
    // Bytes beyond the limit arrived and were dropped: body is not the whole answer.
    bool bodyCut = false;
};

// A failure of the transport (name resolution, connection, TLS, a broken transfer), as
// libcurl reported it. HTTPTransfer::mapError turns it into a PemoError.
class HTTPTransportError : public std::exception {
public:
    // code is a CURLcode.
    HTTPTransportError(int code, QString description);

    int code() const { return m_code; }
    // libcurl's own words for the failure.
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_description;
    QByteArray m_what;
};

class HTTPTransfer {
public:
    // Bodies that stay in memory collect chunks only while they hold at most this many bytes.
    static constexpr qsizetype bodyLimit = 999'999;
    // Requests of one client running at the same time (each holds its own connection).
    static constexpr int maxConnections = 6;

    // allowInvalidCertificate switches certificate and host-name checks off; nothing else
    // does.
    explicit HTTPTransfer(bool allowInvalidCertificate);
    // Waits for nothing: every running request must have returned (the owning backend
    // outlives its operations).
    ~HTTPTransfer();
    HTTPTransfer(const HTTPTransfer&) = delete;
    HTTPTransfer& operator=(const HTTPTransfer&) = delete;

    // The three transfers return whatever status the server answers; only check() judges
    // it. A stop request, or invalidateAndCancel(), ends a running transfer with
    // PemoError::cancelled(); transport failures throw HTTPTransportError; a client that was
    // invalidated sends nothing and throws PemoError::notConnected(). Redirects are followed
    // for GET and HEAD only, to http and https URLs; the Authorization header is never sent
    // to another host than the request's.

    // The whole response body in memory (see bodyLimit).
    HTTPReply send(const HTTPRequest& request, std::stop_token stop);

    // Streams the response body of a 2xx answer into the file at localPath, starting at
    // offset (0 .. the file's current length; 0 creates or empties the file). An offset
    // above 0 sends "Range: bytes=<offset>-"; a 200 answer to it restarts the file at 0.
    // progress gets the absolute file position after every chunk. The body of any other
    // answer is not written to the file; the file then keeps its first offset bytes. File
    // errors throw PemoError::localFile (before the request: nothing is sent).
    HTTPResponse download(HTTPRequest request, const QString& localPath, qint64 offset,
                          const TransferProgress& progress, std::stop_token stop);
    // A resumed download was refused as beginning past the end (416). When the file is as long
    // as the offset, nothing is missing: the local file is already whole.
    static bool refusedAsPastTheEnd(const HTTPResponse& response, qint64 offset)
    {
        return response.status == 416 && offset > 0;
    }

    // Sends the file at localPath, from its first byte, as the request body (Content-Length
    // set from its size). progress gets the number of body bytes sent so far. A file that
    // cannot be read throws PemoError::localFile.
    HTTPReply upload(const HTTPRequest& request, const QString& localPath, const TransferProgress& progress,
                     std::stop_token stop);

    // Ends the client: running transfers end as cancelled, later ones are refused. Any
    // thread, any number of calls; never fails.
    void invalidateAndCancel();
    bool isInvalidated() const { return m_invalidated.load(); }

    // Returns for a 2xx status; otherwise throws the PemoError for the status, naming path
    // (for 409 its parent).
    // "http(s)://host[:port]", the port left out when it is the scheme's default; throws
    // PemoError::generic "Invalid address" when host and port give no URL.
    static QUrl serverURL(const QString& host, qint64 port, bool useTLS);

    static void check(const HTTPResponse& response, const QByteArray& body, const QString& path);
    static void check(const HTTPReply& reply, const QString& path) { check(reply.response, reply.body, path); }

    // A PemoError (cancellation included) unchanged; an HTTPTransportError as the PemoError
    // it means for host; any other error unchanged.
    static std::exception_ptr mapError(std::exception_ptr error, const QString& host);
    static PemoError mapError(const HTTPTransportError& error, const QString& host);
    // Throws mapError(error, host).
    [[noreturn]] static void rethrowMapped(std::exception_ptr error, const QString& host);

private:
    struct Pool;
    struct Exchange;

    void* acquireHandle(std::stop_token stop);
    void releaseHandle(void* handle);
    void perform(void* handle, Exchange& exchange, const HTTPRequest& request, std::stop_token stop);

    const bool m_allowInvalidCertificate;
    std::atomic<bool> m_invalidated{false};
    std::unique_ptr<Pool> m_pool;
};

} // namespace pemo
