/*
 * Runs blocking HTTP requests on libcurl for several threads at once, with a pool that limits how
 * many run together and keeps idle handles for reuse. send, upload and download each prepare an
 * Exchange, borrow a handle and call perform, which sets the options and lets the static callbacks
 * fill the Exchange. Callbacks cannot throw through libcurl, so they store the exception and
 * abort, and perform rethrows it. Status codes are not judged during the transfer: check turns a
 * refused response into an error, and mapError does so for transport failures.
 */
#include "HTTP/HTTPTransfer.hpp"

#include <QFile>
#include <QRegularExpression>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "L10n.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"
#include "TLSFailure.hpp"

using namespace Qt::StringLiterals;

namespace pemo {

namespace {

// The most header bytes accepted for one request, redirects and interim answers included.
constexpr qsizetype headLimit = 256 * 1024;

// Header names are case-insensitive in HTTP, so "range" and "Range" must count as one header.
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A line break would end the header or request line early and start another one, and a NUL would
// cut the text short because libcurl takes C strings.
bool hasLineBreakOrNul(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

void appendHeader(HeaderList& list, const QByteArray& line)
{
    // libcurl copies the line, so a temporary may be passed. On failure it returns null and leaves
    // the old list intact, still owned by list.
    curl_slist* extended = curl_slist_append(list.get(), line.constData());
    if (!extended)
        throw std::bad_alloc();
    (void)list.release();
    // Appending to a non-empty list returns the same head. Ownership is therefore released first:
    // reset with the old owner still in place would free the very list it is given.
    list.reset(extended);
}

// The server answered, or took part of an uploaded file: the exchange was under way. (A
// small request body goes out in one piece whether anybody reads it or not.)
bool exchangeBegan(CURL* handle, bool uploadsFile)
{
    long status = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return status > 0 || (uploadsFile && uploaded > 0);
}

void initialiseCurl()
{
    // A static local is initialised once even when several threads arrive together. The result is
    // kept, so a failed start is reported to every later caller too.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw HTTPTransportError(result, QString::fromUtf8(curl_easy_strerror(result)));
}

} // namespace

// The first match wins when a header occurs more than once; a header present with an empty value
// gives an empty array, not nothing.
std::optional<QByteArray> headerValue(const QList<HTTPHeader>& headers, const QByteArray& name)
{
    for (const HTTPHeader& header : headers) {
        if (sameName(header.first, name))
            return header.second;
    }
    return std::nullopt;
}

void HTTPRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    // Removing every earlier spelling first leaves exactly one header of this name.
    headers.removeIf([&](const HTTPHeader& header) { return sameName(header.first, name); });
    headers.append({name, value});
}

// m_what is built from m_description after the move, so it reads the member and not the emptied
// parameter. This relies on m_description being declared before m_what.
HTTPTransportError::HTTPTransportError(int code, QString description)
    : m_code(code), m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

// Idle easy handles keep their connections (curl_easy_reset leaves them alive), so a pool
// of them is the connection pool; DNS answers and TLS sessions go through one share.
struct HTTPTransfer::Pool {
    Pool()
    {
        initialiseCurl();
        share = curl_share_init();
        if (!share)
            throw std::bad_alloc();
        // The share is used by handles running on different threads, so the lock functions must be
        // in place before any handle is attached to it.
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Pool()
    {
        // The handles go first because libcurl refuses to clean up a share that is still attached
        // to a handle, and curl_easy_reset does not detach it.
        dropIdle();
        curl_share_cleanup(share);
    }

    void dropIdle()
    {
        for (CURL* handle : idle)
            curl_easy_cleanup(handle);
        idle.clear();
    }

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        // Each kind of shared data has its own mutex, so a DNS lookup does not wait for a TLS
        // session. They are separate from lock, which lets curl_easy_cleanup take them while lock
        // is held.
        static_cast<Pool*>(user)->shareLocks.at(size_t(data)).lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Pool*>(user)->shareLocks.at(size_t(data)).unlock();
    }

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    // Guards idle and inUse, and is held when the invalidated flag is set, so that waiting threads
    // cannot miss the change.
    std::mutex lock;
    std::condition_variable_any available;
    std::vector<CURL*> idle;
    // Counts borrowed handles only; the idle ones are not part of the limit that acquireHandle
    // checks.
    int inUse = 0;
};

// What one request collects while libcurl runs it; touched only on the calling thread.
struct HTTPTransfer::Exchange {
    const HTTPTransfer* client = nullptr;
    std::stop_token stop;
    CURL* handle = nullptr;

    // incoming is the head being read, while response holds the last one that was complete and not
    // interim.
    HTTPResponse incoming;
    bool inHead = false;
    qsizetype headBytes = 0;
    std::optional<HTTPResponse> response;
    QByteArray body;
    bool bodyCut = false;

    // Download.
    int file = -1;
    QString filePath;
    // The position in the file at which this transfer's first byte lands; received is added to it
    // for the progress report.
    qint64 base = 0;
    qint64 received = 0;
    bool expectsPartial = false;

    // Upload.
    int source = -1;
    QString sourcePath;
    qint64 reportedSent = -1;

    const TransferProgress* progress = nullptr;
    bool cancelled = false;
    std::exception_ptr failure;
    char errorText[CURL_ERROR_SIZE] = {};

    void fail(std::exception_ptr error)
    {
        // The first failure is kept because later ones tend to follow from it.
        if (!failure)
            failure = std::move(error);
    }

    void report(qint64 position)
    {
        if (progress && *progress)
            (*progress)(position);
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Exchange*>(user);
        const size_t length = size * count;
        try {
            self.headerLine(QByteArray(data, qsizetype(length)));
        } catch (...) {
            self.fail(std::current_exception());
            // Returning a count other than length makes libcurl stop the transfer with an error;
            // perform looks at failure before it looks at that code.
            return 0;
        }
        return length;
    }

    void headerLine(QByteArray line)
    {
        // The count is not reset at a new status line, so a long chain of redirects uses up the
        // same allowance.
        headBytes += line.size();
        if (headBytes > headLimit)
            throw PemoError::generic(L(u"Der Server hat übergroße Kopfzeilen geschickt."_s,
                                       u"The server sent oversized headers."_s));
        if (line.startsWith("HTTP/")) {
            // Each status line starts afresh, so headers of a redirect or an interim answer do not
            // mix with those of the next. "HTTP/1.1 206 Partial Content" splits at the spaces and
            // gives 206.
            incoming = {};
            const QList<QByteArray> parts = line.trimmed().split(' ');
            incoming.status = parts.size() > 1 ? parts[1].toInt() : 0;
            inHead = true;
            return;
        }
        if (!inHead)
            return; // trailers
        line = line.trimmed();
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                incoming.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            return;
        }
        // The blank line ends the head. A 1xx answer is dropped here because the real one is still
        // to come; a redirect is stored and then replaced by the head that follows it.
        inHead = false;
        if (incoming.status >= 100 && incoming.status < 200)
            return;
        response = incoming;
        if (response->status == 200 && expectsPartial && file >= 0) {
            // The server sent the whole file rather than the rest of it.
            if (::ftruncate(file, 0) == 0)
                ::lseek(file, 0, SEEK_SET);
            // Progress restarts as well: after a resume at 1000, the first 400 bytes of a full
            // answer are reported as 400, not 1400.
            base = 0;
        }
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Exchange*>(user);
        const size_t length = size * count;
        try {
            if (!self.bodyChunk(QByteArrayView(data, qsizetype(length))))
                return 0;
        } catch (...) {
            self.fail(std::current_exception());
            return 0;
        }
        return length;
    }

    bool bodyChunk(QByteArrayView chunk)
    {
        // Only the body of a 2xx answer goes to the file. An error page is collected in body
        // instead and does not end up in the user's download.
        const bool success = response && response->status >= 200 && response->status <= 299;
        if (success && file >= 0) {
            if (!writeFully(file, chunk)) {
                fail(std::make_exception_ptr(localFileError(errno, filePath)));
                return false;
            }
            received += chunk.size();
            report(base + received);
            return true;
        }
        // The limit is tested before the append, so body may exceed it by one chunk. Later chunks
        // are dropped but still accepted, which lets the transfer finish normally with bodyCut
        // set.
        if (body.size() <= bodyLimit)
            body.append(chunk);
        else
            bodyCut = true;
        return true;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Exchange*>(user);
        for (;;) {
            const ssize_t got = ::read(self.source, buffer, size * count);
            // Zero means the end of the file and tells libcurl that the body is complete. A read
            // interrupted by a signal is simply repeated.
            if (got >= 0)
                return size_t(got);
            if (errno != EINTR) {
                self.fail(std::make_exception_ptr(localFileError(errno, self.sourcePath)));
                return CURL_READFUNC_ABORT;
            }
        }
    }

    // libcurl rewinds the body when it repeats a request on a fresh connection.
    static int onSeek(void* user, curl_off_t offset, int origin)
    {
        auto& self = *static_cast<Exchange*>(user);
        return ::lseek(self.source, offset, origin) < 0 ? CURL_SEEKFUNC_CANTSEEK : CURL_SEEKFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
    {
        auto& self = *static_cast<Exchange*>(user);
        // libcurl calls this regularly even while no data flows, so a silent server does not hold
        // up a cancellation. A nonzero return aborts the transfer.
        if (self.stop.stop_requested() || self.client->isInvalidated()) {
            self.cancelled = true;
            return 1;
        }
        // The callback also runs when nothing has changed, so a position is reported only when it
        // differs from the last one. Downloads report from bodyChunk instead.
        if (self.source >= 0 && uploaded != self.reportedSent && uploaded > 0) {
            self.reportedSent = uploaded;
            try {
                self.report(uploaded);
            } catch (...) {
                self.fail(std::current_exception());
                return 1;
            }
        }
        return 0;
    }
};

HTTPTransfer::HTTPTransfer(bool allowInvalidCertificate)
    : m_allowInvalidCertificate(allowInvalidCertificate), m_pool(std::make_unique<Pool>())
{
}

// Defined here because destroying the unique_ptr needs the complete Pool type.
HTTPTransfer::~HTTPTransfer() = default;

void HTTPTransfer::invalidateAndCancel()
{
    {
        // Closes idle handles only. Running requests notice the flag in onProgress, and
        // releaseHandle then destroys their handles instead of pooling them.
        std::lock_guard guard(m_pool->lock);
        m_invalidated = true;
        m_pool->dropIdle();
    }
    // Every waiting thread has to wake, since each of them must now give up.
    m_pool->available.notify_all();
}

void* HTTPTransfer::acquireHandle(std::stop_token stop)
{
    std::unique_lock guard(m_pool->lock);
    // Returns false only when a stop was requested and no slot was free. If a slot was free
    // despite the stop, the handle is handed out and perform cancels before it connects.
    const bool ready = m_pool->available.wait(guard, stop, [&] {
        return m_invalidated.load() || m_pool->inUse < maxConnections;
    });
    if (m_invalidated)
        throw PemoError::notConnected();
    if (!ready)
        throw PemoError::cancelled();
    CURL* handle = nullptr;
    if (!m_pool->idle.empty()) {
        // The handle returned last is reused first, as its connection is the likeliest to be still
        // open.
        handle = m_pool->idle.back();
        m_pool->idle.pop_back();
    } else {
        handle = curl_easy_init();
        if (!handle)
            throw std::bad_alloc();
    }
    // Counted only once a handle exists, so a failed curl_easy_init does not use up a slot for
    // good.
    ++m_pool->inUse;
    return handle;
}

void HTTPTransfer::releaseHandle(void* opaque)
{
    CURL* handle = static_cast<CURL*>(opaque);
    {
        std::lock_guard guard(m_pool->lock);
        --m_pool->inUse;
        if (m_invalidated) {
            curl_easy_cleanup(handle);
        } else {
            // The reset clears the pointers to the finished request's Exchange, headers and body,
            // which must not stay in a pooled handle.
            curl_easy_reset(handle);
            m_pool->idle.push_back(handle);
        }
    }
    // One slot became free, so one waiting thread is enough.
    m_pool->available.notify_one();
}

void HTTPTransfer::perform(void* opaque, Exchange& exchange, const HTTPRequest& request, std::stop_token stop)
{
    CURL* handle = static_cast<CURL*>(opaque);
    exchange.client = this;
    exchange.stop = stop;
    exchange.handle = handle;

    const QByteArray method = request.method.toUpper();
    const bool uploadsFile = exchange.source >= 0;
    // PUT and POST count as having a body even when it is empty, so the request states a length of
    // 0.
    const bool sendsBody = !uploadsFile && (!request.body.isEmpty() || method == "PUT" || method == "POST");
    const QByteArray url = request.url.toEncoded();
    if (hasLineBreakOrNul(method) || hasLineBreakOrNul(url))
        throw PemoError::generic(L(u"Ungültige Anfrage an den Server."_s, u"Invalid request to the server."_s));

    // libcurl keeps only a pointer to this list, so it has to live until curl_easy_perform has
    // returned.
    HeaderList headers;
    bool hasContentType = false;
    bool hasExpect = false;
    bool hasAccept = false;
    for (const HTTPHeader& header : request.headers) {
        if (header.first.isEmpty() || header.first.contains(':') || hasLineBreakOrNul(header.first) ||
            hasLineBreakOrNul(header.second))
            throw PemoError::generic(L(u"Ungültige Anfrage an den Server."_s, u"Invalid request to the server."_s));
        hasContentType = hasContentType || sameName(header.first, "Content-Type");
        hasExpect = hasExpect || sameName(header.first, "Expect");
        hasAccept = hasAccept || sameName(header.first, "Accept");
        // "Name;" is libcurl's way to send a header with an empty value.
        appendHeader(headers, header.second.isEmpty() ? header.first + ';' : header.first + ": " + header.second);
    }
    // libcurl's own defaults stay out: the request goes as the backend built it.
    if (!hasExpect)
        appendHeader(headers, "Expect:");
    if (!hasAccept)
        appendHeader(headers, "Accept:");
    if (sendsBody && !hasContentType)
        appendHeader(headers, "Content-Type:");

    // At least 1, because libcurl reads 0 as its default connect timeout and as no low-speed limit
    // at all.
    const long idle = long(std::max<qint64>(1, request.idleTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_SHARE, m_pool->share);
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    // Both lists are needed: the first covers the URL itself, the second covers where a redirect
    // may lead.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which does not work with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, long(maxConnections));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idle);
    // Together these two end a transfer that stays below 1 byte per second for idle seconds. There
    // is no limit on the total time, so a large file may take as long as it needs while data
    // flows.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, m_allowInvalidCertificate ? 0L : 1L);
    // 2 demands that the certificate match the host name. It is a separate check from the chain of
    // trust above, so both have to be switched together.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, m_allowInvalidCertificate ? 0L : 2L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, exchange.errorText);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    // Only reads follow redirects; the Authorization header, which libcurl treats as a
    // credential, never goes to another host (CURLOPT_UNRESTRICTED_AUTH stays off).
    const bool follows = method == "GET" || method == "HEAD";
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follows ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);

    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (uploadsFile) {
        struct stat status {};
        // The size goes to libcurl beforehand so that it can announce the length of the body.
        if (::fstat(exchange.source, &status) != 0)
            throw localFileError(errno, exchange.sourcePath);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(status.st_size));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Exchange::onRead);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Exchange::onSeek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
    } else if (sendsBody) {
        // The size must be given because the body may contain zero bytes. libcurl does not copy
        // POSTFIELDS, so request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.constData());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // The options above already imply a method: NOBODY gives HEAD, UPLOAD gives PUT, POSTFIELDS
    // gives POST and HTTPGET gives GET. Anything else is named explicitly, such as a PUT whose
    // body comes from memory, or PROPFIND.
    const bool methodImplied = method == "HEAD" || method == "GET" ? !sendsBody && !uploadsFile
                               : method == "PUT"                 ? uploadsFile
                               : method == "POST"                ? sendsBody
                                                                 : false;
    if (!methodImplied)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.constData());

    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    // onProgress is not called unless this is 0, and without it neither cancelling nor upload
    // progress would work.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);

    // Waiting for a handle may have taken long, so a stop is checked once more before the network
    // is touched.
    throwIfCancelled(stop);
    if (m_invalidated)
        throw PemoError::cancelled();
    const CURLcode result = curl_easy_perform(handle);

    // Comes first because result would only say that a callback aborted, while failure holds the
    // real cause, such as a full disk.
    if (exchange.failure)
        std::rethrow_exception(exchange.failure);
    // A stop that arrives after the transfer has completed does not discard its result.
    if (exchange.cancelled || (result != CURLE_OK && (stop.stop_requested() || m_invalidated)))
        throw PemoError::cancelled();
    // A refused sign-in whose body the server cut off (servers close the connection on a 401
    // to a request that had a body) is still the refusal.
    if (result != CURLE_OK && exchange.response && exchange.response->status == 401)
        throw PemoError::authenticationFailed();
    // For example, a timeout after a status line means a lost connection, while one during
    // connecting falls through and is mapped to an unreachable host by mapError.
    if (result == CURLE_OPERATION_TIMEDOUT && exchangeBegan(handle, uploadsFile))
        throw PemoError::connectionLost(); // reached, then silent: not a server out of reach
    if (result != CURLE_OK) {
        const QString text = exchange.errorText[0] ? QString::fromUtf8(exchange.errorText)
                                                   : QString::fromUtf8(curl_easy_strerror(result));
        throw HTTPTransportError(result, text);
    }
    // The callers dereference exchange.response right after this method, so it must not return
    // without one.
    if (!exchange.response)
        throw PemoError::connectionLost();
}

namespace {

// Gives the pooled handle back however the request ends.
template <typename Release> struct HandleLease {
    void* handle;
    Release release;
    ~HandleLease() { release(handle); }
};
// Spelled out for the compilers that deduce no aggregate's arguments (clang before 17).
template <typename Release> HandleLease(void*, Release) -> HandleLease<Release>;

} // namespace

HTTPReply HTTPTransfer::send(const HTTPRequest& request, std::stop_token stop)
{
    Exchange exchange;
    void* handle = acquireHandle(stop);
    // Declared after exchange so that it is destroyed first: the handle is reset or closed while
    // the buffers it points to still exist.
    const HandleLease lease{handle, [this](void* h) { releaseHandle(h); }};
    perform(handle, exchange, request, stop);
    return {*exchange.response, std::move(exchange.body), exchange.bodyCut};
}

HTTPReply HTTPTransfer::upload(const HTTPRequest& request, const QString& localPath, const TransferProgress& progress,
                               std::stop_token stop)
{
    // Opened before a handle is requested, so an unreadable file fails at once instead of waiting
    // for a free slot. The descriptor also outlives the lease below.
    const UniqueFd source(::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (!source)
        throw localFileError(errno, localPath);
    Exchange exchange;
    exchange.source = source.get();
    exchange.sourcePath = localPath;
    exchange.progress = &progress;
    void* handle = acquireHandle(stop);
    const HandleLease lease{handle, [this](void* h) { releaseHandle(h); }};
    perform(handle, exchange, request, stop);
    return {*exchange.response, std::move(exchange.body), exchange.bodyCut};
}

HTTPResponse HTTPTransfer::download(HTTPRequest request, const QString& localPath, qint64 offset,
                                    const TransferProgress& progress, std::stop_token stop)
{
    const QByteArray name = QFile::encodeName(localPath);
    // For a resume at 1000 the file keeps its content, is cut to 1000 bytes below, and the request
    // asks for "bytes=1000-". The offset should not exceed the file's size, because ftruncate
    // would fill the gap with zeros.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    const UniqueFd file(::open(name.constData(), flags, 0644));
    if (!file)
        throw localFileError(errno, localPath);
    // O_TRUNC has emptied the file for a start at 0; truncating an empty file once more would
    // make ext4 write the whole download out when it is closed.
    if ((offset != 0 && ::ftruncate(file.get(), offset) != 0) || ::lseek(file.get(), offset, SEEK_SET) != offset)
        throw localFileError(errno, localPath);
    if (offset != 0)
        request.setHeader("Range", "bytes=" + QByteArray::number(offset) + '-');

    Exchange exchange;
    exchange.file = file.get();
    exchange.filePath = localPath;
    exchange.base = offset;
    // Tells headerLine that a 200 means the whole file is coming and that writing has to start
    // over at 0.
    exchange.expectsPartial = offset != 0;
    exchange.progress = &progress;
    void* handle = acquireHandle(stop);
    const HandleLease lease{handle, [this](void* h) { releaseHandle(h); }};
    perform(handle, exchange, request, stop);
    // A refusal such as 404 is returned here as an ordinary response, so the caller has to look at
    // the status before using the file.
    return *exchange.response;
}

QUrl HTTPTransfer::serverURL(const QString& host, qint64 port, bool useTLS)
{
    QUrl url;
    url.setScheme(useTLS ? u"https"_s : u"http"_s);
    url.setHost(host, QUrl::StrictMode);
    // The default port is left out, so https with 443 gives no port and 8443 is written. QUrl
    // treats -2 as an error, which makes the URL invalid and lets the test below refuse a port
    // such as 70000.
    if (port != (useTLS ? 443 : 80))
        url.setPort(port >= 0 && port <= 65535 ? int(port) : -2);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty())
        throw PemoError::generic(L(u"Ungültige Adresse „"_s + host + u"“."_s, u"Invalid address “"_s + host + u"”."_s));
    return url;
}

void HTTPTransfer::check(const HTTPResponse& response, const QByteArray& body, const QString& path)
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    switch (status) {
    case 401:
        throw PemoError::authenticationFailed();
    case 403: {
        // S3 refuses a request signed with the wrong secret, or by a key it does not know, as
        // forbidden; its error code says that the sign-in failed.
        static const QRegularExpression signInCode(u"<Code>(SignatureDoesNotMatch|InvalidAccessKeyId)</Code>"_s);
        if (signInCode.match(QString::fromUtf8(body.left(maxServerTextLength))).hasMatch())
            throw PemoError::authenticationFailed();
        throw PemoError::permissionDenied(path);
    }
    case 404:
    case 410:
        throw PemoError::notFound(path);
    // WebDAV servers answer 405 when a folder to be created exists already, and 412 when a
    // condition against overwriting is not met.
    case 405:
    case 412:
        throw PemoError::alreadyExists(path);
    // WebDAV uses 409 for a missing parent folder, so the error names the parent: for /a/b/c that
    // is /a/b.
    case 409:
        throw PemoError::notFound(RemotePath::parent(path));
    case 507:
        throw PemoError::generic(
            L(u"Auf dem Server ist kein Speicherplatz mehr frei."_s, u"The server is out of storage space."_s));
    default:
        break;
    }
    const QString head = QString::fromUtf8(body.left(maxServerTextLength));
    // The shortest match stops at the first closing tag. The dot does not match a line feed, so a
    // message spread over several lines adds no detail and only the status is shown.
    static const QRegularExpression messagePattern(u"<Message>(.*?)</Message>"_s);
    QString detail;
    const QRegularExpressionMatch match = messagePattern.match(head);
    if (match.hasMatch()) {
        QString message = match.captured(0);
        message.remove(u"<Message>"_s).remove(u"</Message>"_s);
        // The text comes from the server, so it is bounded before it becomes part of the error
        // message.
        detail = u": "_s + boundedServerLine(message);
    }
    const QString code = QString::number(status);
    throw PemoError::generic(L(u"Der Server hat die Aktion für „"_s + path + u"“ abgelehnt (HTTP "_s + code + detail + u")."_s,
                               u"The server refused the action for “"_s + path + u"” (HTTP "_s + code + detail + u")."_s));
}

PemoError HTTPTransfer::mapError(const HTTPTransportError& error, const QString& host)
{
    switch (error.code()) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // Timeouts that came after the exchange had begun were already turned into a lost connection
    // by perform, so those arriving here mean that the host did not answer.
    case CURLE_OPERATION_TIMEDOUT:
        return PemoError::hostUnreachable(host);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return PemoError::connectionLost();
    case CURLE_PEER_FAILED_VERIFICATION:
        return untrustedCertificate(host);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return tlsFailure(host, error.description());
    default:
        return PemoError::generic(error.description());
    }
}

std::exception_ptr HTTPTransfer::mapError(std::exception_ptr error, const QString& host)
{
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const PemoError&) {
        // Errors that are already a PemoError, such as a cancellation, keep their meaning and pass
        // unchanged, as do unknown types below.
        return error;
    } catch (const HTTPTransportError& transport) {
        return std::make_exception_ptr(mapError(transport, host));
    } catch (...) {
        return error;
    }
}

void HTTPTransfer::rethrowMapped(std::exception_ptr error, const QString& host)
{
    std::rethrow_exception(mapError(std::move(error), host));
}

} // namespace pemo
