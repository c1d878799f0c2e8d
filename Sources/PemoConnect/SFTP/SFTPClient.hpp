#pragma once

// The SFTP version 3 client shared by both SSH backends: requests with their ids, replies
// matched to them, many requests in flight on one stream at once (the transfers' loop in
// SFTPTransfer builds on that). It is thread-safe; the usage block above the class shows its
// whole surface.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"
#include "SFTP/SFTPWire.hpp"

namespace pemo {

// The byte stream an SFTPClient runs over: the pipes of an ssh process, an SSH channel, a
// socket in tests. Its owner reads the incoming side on a thread of its own and hands every
// chunk it reads to SFTPClient::receive(); when the stream ends (or reading fails) it calls
// SFTPClient::fail(PemoError::connectionLost()).
class SFTPTransport {
public:
    virtual ~SFTPTransport() = default;

    // Writes one whole packet; false when the stream is broken (the client then counts the
    // connection as lost). The client calls it under its write lock only, so never twice at
    // once, and holds no other lock meanwhile. Must not call back into the client.
    virtual bool write(const QByteArray& packet) = 0;

    // The client will take nothing more from this stream (the server sent a frame it does
    // not accept, or a write failed): the owner should end it (stop ssh, close the channel).
    // Called with no lock of the client held, possibly on the reader thread from inside
    // receive(), so it must not wait for the reader to finish. May be called more than once.
    virtual void close() = 0;

    // Between holdWrites() and the matching releaseWrites(), written packets may wait so that
    // they leave together (a transport whose every send has a fixed cost gathers them). Calls
    // nest; the outermost release sends what waits.
    virtual void holdWrites() {}
    virtual void releaseWrites() {}
};

// Holds a transport's writes for its lifetime: requests started within leave together.
class SFTPWriteBatch {
public:
    explicit SFTPWriteBatch(SFTPTransport& transport) : m_transport(transport) { m_transport.holdWrites(); }
    ~SFTPWriteBatch() { m_transport.releaseWrites(); }
    SFTPWriteBatch(const SFTPWriteBatch&) = delete;
    SFTPWriteBatch& operator=(const SFTPWriteBatch&) = delete;

private:
    SFTPTransport& m_transport;
};

// One reply as the server sent it: its type byte and everything after the request id.
struct SFTPReply {
    quint8 type = 0;
    QByteArray payload;

    bool operator==(const SFTPReply&) const = default;
};

// The error a STATUS reply stands for; nothing for OK and EOF. path is only named in texts.
//   2 → notFound(path), 3 → permissionDenied(path), 6 and 7 → connectionLost,
//   8 → unsupported("This action"), any other → generic "The server refused the action for
//   “path” (message)." with the message as boundedServerText() gives it (the bracketed part
//   only when that is not empty).
std::optional<PemoError> statusError(quint32 code, const QString& message, const QString& path);

// reply unchanged unless it is a STATUS with an error code, which is thrown as statusError().
// A STATUS too short for its code throws SFTPClient::unexpectedReply(); an unreadable message
// counts as empty.
SFTPReply checkStatus(SFTPReply reply, const QString& path);

// What one listing may take from the server before it fails: a server can answer READDIR
// for ever. Entries count whether kept or dropped; keptBytes is the memory of the entries
// kept (see ListingBounds); bytes are those of the NAME replies.
struct SFTPListingLimits {
    qint64 entries = ListingBounds{}.entries;
    qint64 keptBytes = ListingBounds{}.keptBytes;
    qint64 bytes = qint64(2048) * 1024 * 1024;
    // NAME replies without an entry, one after another.
    int emptyReplies = 100;
};

// An SFTP version 3 client over one SFTPTransport. Thread-safe: any number of threads may
// run operations at once; requests are multiplexed by id and replies matched by id alone,
// in whatever order they come.
//
// Blocking members end with PemoError::cancelled() when their stop token is triggered:
// before anything is sent when the stop came first, otherwise the request is abandoned
// (its late reply is dropped). After fail() every request fails at once with the first
// recorded error; a client is never reopened.
//
// A reply too short for what an operation reads of it, or otherwise not a possible answer,
// fails that operation with unexpectedReply() (the connection stays open); no public member
// lets Wire::Reader::Truncated out.
//
// Usage by a backend:
//   auto client = std::make_shared<SFTPClient>(transport);
//   start a reader thread: client->receive(bytes) per read, client->fail(connectionLost) at EOF
//   client->handshake(stop);            // INIT / VERSION
//   client->list(u"/srv"_s, stop);      // …
//   client->fail(PemoError::connectionLost()); // on disconnect
class SFTPClient final {
public:
    // A request that has been written (or has failed already) and whose reply is awaited.
    // Move-only; dropping it without wait() abandons the request (its reply is dropped).
    // Several may be held at once, e.g. the reads of a download batch.
    class PendingRequest {
    public:
        PendingRequest(PendingRequest&& other) noexcept;
        PendingRequest& operator=(PendingRequest&& other) noexcept;
        PendingRequest(const PendingRequest&) = delete;
        PendingRequest& operator=(const PendingRequest&) = delete;
        ~PendingRequest();

        // Blocks until the reply comes (returned as it is, STATUS included) or the client
        // fails (that error), or the token stops (cancelled; the request is abandoned).
        // Call at most once.
        SFTPReply wait(std::stop_token stop);
        // wait() followed by checkStatus() with path.
        SFTPReply result(const QString& path, std::stop_token stop);

        // The reply has come or the client has failed: wait() returns at once.
        bool isDone() const;
        // A copy of the reply once it has come (wait() still returns it); nothing before, or
        // when the client failed.
        std::optional<SFTPReply> peek() const;
        // notify is called once when isDone() becomes true: on the thread that completes the
        // request (the reader thread, or one failing the client) with no lock of the client
        // held, or right here when it is done already. It must not block nor call into the
        // client. Not called for a request abandoned before. Replaces an earlier notify.
        void whenDone(std::function<void()> notify);

    private:
        friend class SFTPClient;
        struct Slot;
        struct Table;
        PendingRequest(std::shared_ptr<Table> table, std::shared_ptr<Slot> slot, quint32 key);
        void abandon();

        std::shared_ptr<Table> m_table;
        std::shared_ptr<Slot> m_slot;
        quint32 m_key = 0;
    };

    explicit SFTPClient(std::shared_ptr<SFTPTransport> transport, SFTPListingLimits listingLimits = {});
    // Fails whatever still waits with connectionLost. Does not close the transport.
    ~SFTPClient();

    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    // ---- transport side ----

    // Bytes read from the stream, in order, from one reader thread at a time. Cuts them
    // into frames (length of 1 to Wire::maxFrameLength; a zero length is skipped) and
    // dispatches each. A longer length fails the client with connectionLost and closes the
    // transport; later bytes are ignored.
    void receive(QByteArrayView bytes);
    // One frame (type byte, id, payload) to its waiting request: VERSION goes to the INIT
    // waiter (key 0), everything else by its id. Frames shorter than type + id, and replies
    // nobody waits for, are dropped.
    void dispatch(QByteArrayView frame);
    // Dispatches the whole frames at the start of bytes and returns how many bytes they took;
    // a frame announced longer than any packet fails the client.
    qsizetype dispatchFrames(QByteArrayView bytes);
    // Closes the client: records error unless one is recorded already (the first stays),
    // and fails every waiting request with it.
    void fail(const PemoError& error);

    // generic "Unexpected response from the server.": what a malformed reply fails with.
    static PemoError unexpectedReply();

    // No error has closed the client.
    bool isOpen() const;
    // How many bytes the stream has brought so far (everything given to receive()).
    quint64 receivedBytes() const { return m_receivedBytes; }
    SFTPTransport& transport() const { return *m_transport; }
    // The first error that closed the client.
    std::optional<PemoError> closedError() const;

    // ---- request machinery ----

    // INIT with version 3, waiting under key 0 for VERSION, whose extension names are kept
    // (an unreadable list counts as none). Any other reply: PemoError::generic "Unexpected
    // response from the server.". Errors of the wait (connectionLost, cancelled) pass
    // unchanged. Call once, before other requests.
    void handshake(std::stop_token stop);
    // Whether the server's VERSION offered posix-rename@openssh.com.
    bool offersPosixRename() const { return m_posixRename; }

    // Registers the request under a fresh id (key 0 for INIT) and writes its packet.
    // Never throws for a closed client or a failed write: the returned request then fails
    // on wait(). Throws std::length_error for a body too large for one packet.
    PendingRequest start(quint8 type, const QByteArray& body);
    // start() and wait(); cancelled at once, with nothing sent, when the token has stopped.
    SFTPReply send(quint8 type, const QByteArray& body, std::stop_token stop);
    // send() and checkStatus() with path (the path the request is about, for error texts).
    SFTPReply request(quint8 type, const QByteArray& body, const QString& path, std::stop_token stop);

    // ---- metadata operations (as RemoteFileSystem's requirements) ----

    // REALPATH "."; anything but NAME: PemoError::generic "realpath".
    QString homeDirectory(std::stop_token stop);
    // OPENDIR / READDIR until a reply that is not NAME / CLOSE, then one STAT per symbolic
    // link (which takes the target's folder flag and size). Names that are not one path
    // component (empty, ".", "..", with "/" or NUL) are dropped. Server order, unsorted.
    // Past the client's SFTPListingLimits: PemoError::generic naming the path and the bound,
    // the handle closed in the background.
    QList<FileItem> list(const QString& path, std::stop_token stop);
    // STAT (follows links): name = last component, path = normalised path. Anything but
    // ATTRS: notFound(path).
    FileItem stat(const QString& path, std::stop_token stop);
    // The STAT of stat() without waiting, and what stat() makes of its reply.
    PendingRequest startStat(const QString& path);
    static FileItem statResult(const SFTPReply& reply, const QString& path);
    void createDirectory(const QString& path, std::stop_token stop);
    void removeFile(const QString& path, std::stop_token stop);
    void removeDirectory(const QString& path, std::stop_token stop);
    // Whether an existing target is replaced is the server's decision. Errors name from.
    void rename(const QString& from, const QString& to, std::stop_token stop);
    // EXTENDED posix-rename@openssh.com: replaces an existing target in one step. Errors name from.
    void posixRename(const QString& from, const QString& to, std::stop_token stop);
    // Sends mode AND 0xFFF.
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop);
    // Sets access and modification time to Wire::wireTime(date).
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop);

    // ---- file handles (for downloads and uploads) ----

    // OPEN with Wire::OpenFlag bits and no attributes → the handle bytes. Anything but
    // HANDLE: notFound(path).
    QByteArray open(const QString& path, quint32 flags, std::stop_token stop);
    // The OPEN of open() without waiting, and what open() makes of its reply.
    PendingRequest startOpen(const QString& path, quint32 flags);
    static QByteArray openResult(const SFTPReply& reply, const QString& path);

    // READ of up to length bytes at offset, without waiting; see readResult().
    PendingRequest startRead(const QByteArray& handle, quint64 offset, quint32 length);
    // The bytes a READ reply carries, at most length; empty for STATUS OK / EOF or any other
    // reply type. STATUS errors throw as in checkStatus() with path; a DATA reply longer than
    // length, or shorter than its count, throws unexpectedReply().
    static QByteArray readResult(const SFTPReply& reply, quint32 length, const QString& path);
    // startRead() + wait + readResult(): at most length bytes, empty at the end of the file.
    QByteArray read(const QByteArray& handle, quint64 offset, quint32 length, const QString& path,
                    std::stop_token stop);

    // WRITE of bytes at offset, without waiting; its result() throws a STATUS error.
    PendingRequest startWrite(const QByteArray& handle, quint64 offset, const QByteArray& bytes);
    void write(const QByteArray& handle, quint64 offset, const QByteArray& bytes, const QString& path,
               std::stop_token stop);

    // CLOSE and wait for its reply; a STATUS error throws.
    void close(const QByteArray& handle, const QString& path, std::stop_token stop);
    // CLOSE without waiting; its outcome is ignored.
    void closeInBackground(const QByteArray& handle);

private:
    using Table = PendingRequest::Table;
    using Slot = PendingRequest::Slot;

    std::shared_ptr<SFTPTransport> m_transport;
    std::shared_ptr<Table> m_table;
    const SFTPListingLimits m_listingLimits;
    std::atomic<bool> m_posixRename = false;
    QByteArray m_received; // touched only by the reader thread (receive())
    bool m_receiving = true;
    std::atomic<quint64> m_receivedBytes = 0;
};

} // namespace pemo
