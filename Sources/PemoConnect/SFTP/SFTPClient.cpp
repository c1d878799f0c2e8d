/*
 * Turns SFTP operations into request packets and matches the server's replies to them by id.
 * start() registers a Slot in the shared Table and writes the packet; bytes from the reader thread
 * pass through receive(), dispatchFrames() and dispatch(), which fills that Slot and wakes its
 * waiter. The operations run checkStatus() on the reply before they read its fields. fail() is the
 * other way a request completes: it records the first error and hands it to the waiting slots.
 * handshake() has to come before other requests. The table and the writes have separate mutexes,
 * so replies are still taken in while a write blocks.
 */
#include "SFTP/SFTPClient.hpp"

#include <QtEndian>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "L10n.hpp"
#include "RemoteFileSystem.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Runs the reading of a reply's fields: a reply too short for them is the server's fault and
// is reported as such, never as the reader's own exception.
template <typename Read> auto parsed(Read&& read) -> decltype(read())
{
    // Only Truncated is translated. A PemoError thrown inside read passes unchanged, which list()
    // relies on to report a stalled listing from within its lambda.
    try {
        return read();
    } catch (const Wire::Reader::Truncated&) {
        throw SFTPClient::unexpectedReply();
    }
}

// The least bytes one entry of a NAME reply takes: name, long name, attribute flags.
constexpr qsizetype minNameEntryLength = 12;

PemoError listingStalled(const QString& path, int replies)
{
    const QString count = QString::number(replies);
    return PemoError::generic(L(u"Der Server beendet die Auflistung von „"_s + path + u"“ nicht: "_s + count +
                                    u" leere Antworten in Folge."_s,
                                u"The server does not end the listing of “"_s + path + u"”: "_s + count +
                                    u" empty replies in a row."_s));
}

} // namespace

// The completion point of one request. Its fields are guarded by Table::mutex, which is
// also the mutex its waiter sleeps on.
struct SFTPClient::PendingRequest::Slot {
    // The _any variant is needed because only it has a wait() that takes a stop token.
    std::condition_variable_any changed;
    // Set in the same locked section as reply or error and never cleared, so whoever sees it true
    // can rely on the outcome being complete.
    bool done = false;
    SFTPReply reply;
    std::optional<PemoError> error;
    // Moved out by whoever completes the request, so it runs at most once, and run after the mutex
    // is released.
    std::function<void()> notify; // see whenDone()
};

// State shared by the client and its pending requests, so that a request held past the
// client's end still finds its table.
struct SFTPClient::PendingRequest::Table {
    // Guards nextID, pending, closedError and every Slot. Never held while writing.
    std::mutex mutex;
    // Starts at 1 because key 0 is kept for INIT, whose VERSION reply carries no id.
    quint32 nextID = 1;
    // Entries leave on a reply, on failure or when the request is abandoned. The slot is shared
    // with its PendingRequest, so it outlives its removal from here.
    std::unordered_map<quint32, std::shared_ptr<Slot>> pending;
    // Once this is set, pending stays empty: fail() empties it under the same lock and start()
    // registers nothing more.
    std::optional<PemoError> closedError;
    // Serialises whole packets on the transport. Never held together with mutex.
    std::mutex writeMutex;
};

// ---- STATUS translation ----

std::optional<PemoError> statusError(quint32 code, const QString& message, const QString& path)
{
    switch (code) {
    case Wire::Status::ok:
    // EOF is the regular end of a directory or a file, not an error: list() leaves its loop on it
    // and readResult() returns no bytes.
    case Wire::Status::eof:
        return std::nullopt;
    case Wire::Status::noSuchFile:
        return PemoError::notFound(path);
    case Wire::Status::permissionDenied:
        return PemoError::permissionDenied(path);
    case Wire::Status::noConnection:
    case Wire::Status::connectionLost:
        return PemoError::connectionLost();
    case Wire::Status::opUnsupported:
        return PemoError::unsupported(L(u"Diese Aktion"_s, u"This action"_s));
    default: {
        const QString shown = boundedServerText(message);
        const QString detail = shown.isEmpty() ? QString() : u" ("_s + shown + u")"_s;
        return PemoError::generic(
            L(u"Der Server hat die Aktion für „"_s + path + u"“ abgelehnt"_s + detail + u"."_s,
              u"The server refused the action for “"_s + path + u"”"_s + detail + u"."_s));
    }
    }
}

SFTPReply checkStatus(SFTPReply reply, const QString& path)
{
    // Replies of another type pass through, so callers still have to check that the type is the
    // one they need.
    if (reply.type != Wire::Type::status)
        return reply;
    Wire::Reader reader{reply.payload};
    const quint32 code = parsed([&] { return reader.uint32(); });
    QString message;
    // The code alone decides the outcome, so a reply that stops before its message is still
    // translated, with an empty message.
    try {
        message = reader.string();
    } catch (const Wire::Reader::Truncated&) {
    }
    if (auto error = statusError(code, message, path))
        throw *error;
    return reply;
}

// ---- PendingRequest ----

SFTPClient::PendingRequest::PendingRequest(std::shared_ptr<Table> table, std::shared_ptr<Slot> slot,
                                           quint32 key)
    : m_table(std::move(table)), m_slot(std::move(slot)), m_key(key)
{
}

// Moving empties other.m_slot, which makes the destructor of the moved-from request do nothing.
// The members look at m_slot before they touch m_table for the same reason.
SFTPClient::PendingRequest::PendingRequest(PendingRequest&& other) noexcept
    : m_table(std::move(other.m_table)), m_slot(std::move(other.m_slot)), m_key(other.m_key)
{
}

SFTPClient::PendingRequest& SFTPClient::PendingRequest::operator=(PendingRequest&& other) noexcept
{
    if (this != &other) {
        // The request held so far would otherwise stay in the table with nobody left to take its
        // reply.
        abandon();
        m_table = std::move(other.m_table);
        m_slot = std::move(other.m_slot);
        m_key = other.m_key;
    }
    return *this;
}

SFTPClient::PendingRequest::~PendingRequest()
{
    abandon();
}

// Takes the request out of the table, so that dispatch() finds no entry for a late reply and drops
// it.
void SFTPClient::PendingRequest::abandon()
{
    if (!m_slot)
        return;
    {
        std::lock_guard lock(m_table->mutex);
        const auto found = m_table->pending.find(m_key);
        // The key alone is not enough: a request already answered has left the table, and after
        // the ids wrap around its number may belong to a newer one. Comparing the slot keeps that
        // one from being erased.
        if (found != m_table->pending.end() && found->second == m_slot)
            m_table->pending.erase(found);
    }
    m_slot.reset();
}

SFTPReply SFTPClient::PendingRequest::wait(std::stop_token stop)
{
    if (!m_slot)
        throw std::logic_error("SFTP request awaited twice");
    std::shared_ptr<Slot> slot;
    {
        std::unique_lock lock(m_table->mutex);
        // The wait returns the value of done, not whether a stop came, so a reply that is already
        // there wins over a stop that arrives at the same time.
        if (!m_slot->changed.wait(lock, stop, [this] { return m_slot->done; })) {
            const auto found = m_table->pending.find(m_key);
            if (found != m_table->pending.end() && found->second == m_slot)
                m_table->pending.erase(found);
            // Marks the request as used up, so the destructor has nothing to abandon and a second
            // wait() throws.
            m_slot.reset();
            throw PemoError::cancelled();
        }
        // Taking the slot out makes this the only successful wait(). Its reply can be read without
        // the lock below, since a completed slot is no longer in the table and nothing writes to
        // it again.
        slot = std::move(m_slot);
    }
    if (slot->error)
        throw *slot->error;
    return std::move(slot->reply);
}

SFTPReply SFTPClient::PendingRequest::result(const QString& path, std::stop_token stop)
{
    return checkStatus(wait(std::move(stop)), path);
}

bool SFTPClient::PendingRequest::isDone() const
{
    if (!m_slot)
        return false;
    std::lock_guard lock(m_table->mutex);
    return m_slot->done;
}

std::optional<SFTPReply> SFTPClient::PendingRequest::peek() const
{
    if (!m_slot)
        return std::nullopt;
    std::lock_guard lock(m_table->mutex);
    // A failed request is done as well but has no reply, so it gives nothing here; wait() is what
    // reports its error.
    if (!m_slot->done || m_slot->error)
        return std::nullopt;
    return m_slot->reply;
}

void SFTPClient::PendingRequest::whenDone(std::function<void()> notify)
{
    if (!m_slot)
        return;
    {
        std::lock_guard lock(m_table->mutex);
        // Checked under the mutex that completion takes too, so no completion is missed: either
        // notify is stored before done is set and the completing thread runs it, or done is seen
        // here and it runs below.
        if (!m_slot->done) {
            m_slot->notify = std::move(notify);
            return;
        }
    }
    notify();
}

// ---- the client ----

PemoError SFTPClient::unexpectedReply()
{
    return PemoError::generic(L(u"Unerwartete Antwort des Servers."_s, u"Unexpected response from the server."_s));
}

SFTPClient::SFTPClient(std::shared_ptr<SFTPTransport> transport, SFTPListingLimits listingLimits)
    : m_transport(std::move(transport)), m_table(std::make_shared<Table>()), m_listingLimits(listingLimits)
{
}

SFTPClient::~SFTPClient()
{
    // Requests may be held longer than the client. They keep the table alive through their shared
    // pointer, and this wakes their waiters, who would otherwise wait for a reader that no longer
    // delivers.
    fail(PemoError::connectionLost());
}

void SFTPClient::receive(QByteArrayView bytes)
{
    // Counted before the check below, so bytes that arrive after the client stopped reading are
    // included.
    m_receivedBytes += quint64(bytes.size());
    if (!m_receiving)
        return;
    // A transport usually hands over whole frames: those are taken from its bytes directly,
    // and only an unfinished frame is kept until the rest comes.
    if (m_received.isEmpty()) {
        // Example: 12 bytes holding a frame of length 5 use 4 + 5 = 9 bytes, and the remaining 3,
        // too few for a length field, are kept for the next call.
        const qsizetype used = dispatchFrames(bytes);
        // dispatchFrames() clears m_receiving when it gives up on the stream; a rest kept then
        // would never be read.
        if (m_receiving)
            m_received = bytes.sliced(used).toByteArray();
        return;
    }
    m_received.append(bytes);
    const qsizetype used = dispatchFrames(m_received);
    if (m_receiving)
        m_received.remove(0, used);
}

qsizetype SFTPClient::dispatchFrames(QByteArrayView bytes)
{
    qsizetype offset = 0;
    while (bytes.size() - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(bytes.data() + offset);
        if (length > Wire::maxFrameLength) {
            // Waiting for such a frame would let the server make us buffer up to 4 GiB.
            // The owner is told to end the stream before any waiter learns of the failure.
            m_receiving = false;
            // bytes may be a view of this very buffer, so it must not be read after this line; the
            // return below touches only offset.
            m_received.clear();
            m_transport->close();
            fail(PemoError::connectionLost());
            return offset;
        }
        if (length == 0) { // no packet has one; skip it and go on
            offset += 4;
            continue;
        }
        // Compares what is left with the length instead of adding to offset. The cast is harmless
        // because the length was checked against the maximum above.
        if (bytes.size() - offset - 4 < qsizetype(length))
            break;
        dispatch(bytes.sliced(offset + 4, length));
        offset += 4 + qsizetype(length);
    }
    return offset;
}

void SFTPClient::dispatch(QByteArrayView frame)
{
    if (frame.isEmpty())
        return;
    const auto type = quint8(frame.front());
    quint32 key = 0;
    QByteArrayView payload;
    // VERSION has no id after its type byte, so its payload starts at byte 1 and it goes to key 0.
    // In other frames bytes 1 to 4 are the id and the payload starts at byte 5.
    if (type == Wire::Type::version) {
        payload = frame.sliced(1);
    } else {
        if (frame.size() < 5)
            return;
        key = qFromBigEndian<quint32>(frame.data() + 1);
        payload = frame.sliced(5);
    }
    // frame is only a view of the reader's buffer, so the payload is copied, and that happens
    // before the lock is taken to keep the locked part short.
    SFTPReply reply{type, payload.toByteArray()};
    std::shared_ptr<Slot> slot;
    std::function<void()> notify;
    {
        std::lock_guard lock(m_table->mutex);
        const auto found = m_table->pending.find(key);
        if (found == m_table->pending.end())
            return;
        slot = std::move(found->second);
        // Removed at once, so a second reply with the same id finds nobody and is dropped.
        m_table->pending.erase(found);
        slot->reply = std::move(reply);
        slot->done = true;
        notify = std::move(slot->notify);
    }
    // The local slot pointer keeps the condition variable alive even if the waiter has already
    // given up its request.
    slot->changed.notify_all();
    if (notify)
        notify();
}

void SFTPClient::fail(const PemoError& error)
{
    std::unordered_map<quint32, std::shared_ptr<Slot>> taken;
    std::vector<std::function<void()>> notifies;
    {
        std::lock_guard lock(m_table->mutex);
        if (!m_table->closedError)
            m_table->closedError = error;
        // Taking the whole table under the lock that sets closedError leaves no gap: a concurrent
        // start() is either in taken or sees the error.
        taken.swap(m_table->pending);
        for (auto& [key, slot] : taken) {
            slot->error = error;
            slot->done = true;
            if (slot->notify)
                notifies.push_back(std::move(slot->notify));
        }
    }
    for (auto& [key, slot] : taken)
        slot->changed.notify_all();
    // Run last and without the lock, since a callback may ask isDone(), which locks the same
    // mutex.
    for (const auto& notify : notifies)
        notify();
}

bool SFTPClient::isOpen() const
{
    std::lock_guard lock(m_table->mutex);
    // False is final, as the error is never cleared; true may be out of date by the time the
    // caller uses it.
    return !m_table->closedError;
}

std::optional<PemoError> SFTPClient::closedError() const
{
    std::lock_guard lock(m_table->mutex);
    return m_table->closedError;
}

void SFTPClient::handshake(std::stop_token stop)
{
    const SFTPReply reply = send(Wire::Type::init, Wire::uint32(3), std::move(stop));
    // A reply of another type can reach this waiter if it carries id 0, so the type has to be
    // checked.
    if (reply.type != Wire::Type::version)
        throw unexpectedReply();
    // The version number, then pairs of extension name and data.
    Wire::Reader extensions{reply.payload};
    try {
        // Read only to step over it and reach the extension pairs.
        extensions.uint32();
        while (!extensions.bytes.isEmpty()) {
            const QByteArray name = extensions.data();
            extensions.data();
            if (name == "posix-rename@openssh.com")
                m_posixRename = true;
        }
    } catch (const Wire::Reader::Truncated&) {
        // Withdraws the extension even if its name was read before the list broke off, so a
        // damaged list counts as empty.
        m_posixRename = false;
    }
}

SFTPClient::PendingRequest SFTPClient::start(quint8 type, const QByteArray& body)
{
    // The 5 bytes are the type and the id, which the packet's 32-bit length counts too: the
    // largest body is 4294967295 - 5 = 4294967290 bytes.
    if (quint64(body.size()) + 5 > std::numeric_limits<quint32>::max())
        throw std::length_error("SFTP packet longer than 4294967295 bytes");
    auto slot = std::make_shared<Slot>();
    quint32 key = 0;
    {
        std::lock_guard lock(m_table->mutex);
        if (m_table->closedError) {
            // The slot is completed before anyone else can see it and is not registered, so wait()
            // throws the recorded error at once and nothing is written.
            slot->error = m_table->closedError;
            slot->done = true;
            return PendingRequest(m_table, std::move(slot), 0);
        }
        if (type == Wire::Type::init) {
            if (m_table->pending.contains(0))
                throw std::logic_error("SFTP handshake started twice");
        } else {
            // An id still waiting after a full round of 2^32 requests is passed over.
            do {
                key = m_table->nextID;
                m_table->nextID = Wire::nextRequestID(key);
            } while (m_table->pending.contains(key));
        }
        // Must come before the write: the reply can reach dispatch() on the reader thread before
        // write() returns, and would be dropped if the slot were not there yet.
        m_table->pending.emplace(key, slot);
    }
    const QByteArray bytes = Wire::packet(type, key, body);
    bool written;
    {
        // Held for one whole packet so that two threads cannot mix their bytes. Packets may leave
        // in another order than their ids were drawn, which does no harm because replies are
        // matched by id.
        std::lock_guard lock(m_table->writeMutex);
        written = m_transport->write(bytes);
    }
    if (!written) {
        // Part of the packet may be out: nothing after it could be read correctly.
        m_transport->close();
        // The request registered above is failed along with the others, so the object returned
        // below throws on wait().
        fail(PemoError::connectionLost());
    }
    return PendingRequest(m_table, std::move(slot), key);
}

SFTPReply SFTPClient::send(quint8 type, const QByteArray& body, std::stop_token stop)
{
    // start() knows no stop token, so without this check a request already cancelled would still
    // be sent.
    throwIfCancelled(stop);
    return start(type, body).wait(std::move(stop));
}

SFTPReply SFTPClient::request(quint8 type, const QByteArray& body, const QString& path, std::stop_token stop)
{
    return checkStatus(send(type, body, std::move(stop)), path);
}

QString SFTPClient::homeDirectory(std::stop_token stop)
{
    const SFTPReply reply = request(Wire::Type::realpath, Wire::string(u"."_s), u"."_s, std::move(stop));
    if (reply.type != Wire::Type::name)
        throw PemoError::generic(u"realpath"_s);
    return parsed([&] {
        Wire::Reader reader{reply.payload};
        // The first name is the answer. A reply that ends after a count of 0 has no name to read
        // and becomes unexpectedReply().
        reader.uint32(); // count
        return reader.string();
    });
}

QList<FileItem> SFTPClient::list(const QString& path, std::stop_token stop)
{
    const SFTPReply opened = request(Wire::Type::opendir, Wire::string(path), path, stop);
    if (opened.type != Wire::Type::handle)
        throw PemoError::notFound(path);
    const QByteArray handle = parsed([&] { return Wire::Reader{opened.payload}.data(); });

    // A server may answer READDIR for ever: what it may send is bounded, counting the entries
    // that are dropped too, and empty replies make no progress.
    const SFTPListingLimits& limits = m_listingLimits;
    QList<FileItem> items;
    try {
        ListingBudget budget(path, {limits.entries, limits.keptBytes});
        qint64 bytes = 0;
        int emptyReplies = 0;
        for (;;) {
            const SFTPReply reply = request(Wire::Type::readdir, Wire::data(handle), path, stop);
            // The end of the directory arrives as STATUS EOF, which checkStatus() lets through;
            // error codes have already been thrown by request().
            if (reply.type != Wire::Type::name)
                break;
            bytes += reply.payload.size();
            if (bytes > limits.bytes)
                throw listingTooLarge(path, limits.bytes);
            parsed([&] {
                Wire::Reader reader{reply.payload};
                const quint32 count = reader.uint32();
                // Checked before anything is read, so a bogus count costs nothing.
                if (count > quint64(reader.bytes.size() / minNameEntryLength))
                    throw unexpectedReply();
                if (count == 0) {
                    // Counts consecutive empty replies only. With a limit of 100, 99 in a row are
                    // tolerated and the 100th ends the listing.
                    if (++emptyReplies >= limits.emptyReplies)
                        throw listingStalled(path, emptyReplies);
                    // Leaves only the lambda; the loop goes on with the next READDIR.
                    return;
                }
                emptyReplies = 0;
                budget.count(count);
                for (quint32 i = 0; i < count; ++i) {
                    const QString name = reader.string();
                    // Has to be read although it is unused, because the attributes start right
                    // behind it.
                    reader.data(); // the long name, not needed
                    const Wire::Attributes attributes = reader.attributes();
                    // A name that is not one component would lead outside the folder.
                    if (!isSinglePathComponent(name))
                        continue;
                    items.append(attributes.item(name, RemotePath::join(path, name)));
                    budget.keep(items.last());
                }
            });
        }
    } catch (...) {
        // Works after a cancellation too, as start() does not look at the stop token. Without it
        // the handle would stay open on the server.
        closeInBackground(handle);
        throw;
    }
    if (stop.stop_requested()) {
        closeInBackground(handle); // send() would refuse to write it
    } else {
        // The entries are complete by now, so a failing CLOSE does not discard them. send() is
        // used instead of request(), which leaves an error status unexamined.
        try {
            send(Wire::Type::close, Wire::data(handle), stop);
        } catch (const std::exception&) {
        }
    }

    // READDIR describes the link itself, so each link's target is asked for with STAT, one after
    // another, once the handle is closed.
    for (FileItem& item : items) {
        if (!item.isSymlink)
            continue;
        throwIfCancelled(stop);
        try {
            const SFTPReply reply = request(Wire::Type::stat, Wire::string(item.path), item.path, stop);
            if (reply.type != Wire::Type::attrs)
                continue;
            const FileItem target = Wire::Reader{reply.payload}.attributes().item(item.name, item.path);
            // Only these two values come from the target; the item otherwise stays the link's own.
            // If STAT fails, as for a dangling link, both keep what READDIR gave.
            item.isDirectory = target.isDirectory;
            item.size = target.size;
        } catch (const PemoError& error) {
            // A cancellation must end the listing and not be taken for a link that cannot be
            // followed.
            if (error.kind() == PemoError::Kind::cancelled)
                throw;
        } catch (const std::exception&) {
        }
    }
    return items;
}

FileItem SFTPClient::stat(const QString& path, std::stop_token stop)
{
    return statResult(request(Wire::Type::stat, Wire::string(path), path, std::move(stop)), path);
}

SFTPClient::PendingRequest SFTPClient::startStat(const QString& path)
{
    return start(Wire::Type::stat, Wire::string(path));
}

FileItem SFTPClient::statResult(const SFTPReply& reply, const QString& path)
{
    // Static and free of waiting, so a caller of startStat() can pass in the reply it got from
    // wait() and have it judged exactly as in stat().
    const SFTPReply checked = checkStatus(reply, path);
    if (checked.type != Wire::Type::attrs)
        throw PemoError::notFound(path);
    return parsed([&] {
        return Wire::Reader{checked.payload}.attributes().item(RemotePath::lastComponent(path),
                                                                RemotePath::normalize(path));
    });
}

void SFTPClient::createDirectory(const QString& path, std::stop_token stop)
{
    request(Wire::Type::mkdir, Wire::string(path) + Wire::noAttributes(), path, std::move(stop));
}

void SFTPClient::removeFile(const QString& path, std::stop_token stop)
{
    request(Wire::Type::remove, Wire::string(path), path, std::move(stop));
}

void SFTPClient::removeDirectory(const QString& path, std::stop_token stop)
{
    request(Wire::Type::rmdir, Wire::string(path), path, std::move(stop));
}

void SFTPClient::rename(const QString& from, const QString& to, std::stop_token stop)
{
    // The server reads the two paths by position: the old one first, then the new one.
    request(Wire::Type::rename, Wire::string(from) + Wire::string(to), from, std::move(stop));
}

void SFTPClient::posixRename(const QString& from, const QString& to, std::stop_token stop)
{
    // Does not consult offersPosixRename(), so the request goes out even if the server never
    // announced the extension; callers should ask first.
    request(Wire::Type::extended, Wire::string(u"posix-rename@openssh.com"_s) + Wire::string(from) + Wire::string(to),
            from, std::move(stop));
}

void SFTPClient::setPermissions(const QString& path, quint16 mode, std::stop_token stop)
{
    request(Wire::Type::setstat, Wire::string(path) + Wire::permissionAttributes(mode), path, std::move(stop));
}

void SFTPClient::setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop)
{
    request(Wire::Type::setstat, Wire::string(path) + Wire::timeAttributes(date), path, std::move(stop));
}

QByteArray SFTPClient::open(const QString& path, quint32 flags, std::stop_token stop)
{
    // startOpen() writes immediately and takes no token, so a stop that came earlier has to be
    // noticed here. read() and write() do the same.
    throwIfCancelled(stop);
    return openResult(startOpen(path, flags).wait(std::move(stop)), path);
}

SFTPClient::PendingRequest SFTPClient::startOpen(const QString& path, quint32 flags)
{
    return start(Wire::Type::open, Wire::string(path) + Wire::uint32(flags) + Wire::noAttributes());
}

QByteArray SFTPClient::openResult(const SFTPReply& reply, const QString& path)
{
    const SFTPReply checked = checkStatus(reply, path);
    if (checked.type != Wire::Type::handle)
        throw PemoError::notFound(path);
    return parsed([&] { return Wire::Reader{checked.payload}.data(); });
}

SFTPClient::PendingRequest SFTPClient::startRead(const QByteArray& handle, quint64 offset, quint32 length)
{
    // The handle carries its own length, the two numbers are bare: a 4-byte handle gives a body of
    // 4 + 4 + 8 + 4 = 20 bytes, and a packet length of 25 with type and id.
    return start(Wire::Type::read, Wire::data(handle) + Wire::uint64(offset) + Wire::uint32(length));
}

QByteArray SFTPClient::readResult(const SFTPReply& reply, quint32 length, const QString& path)
{
    const SFTPReply checked = checkStatus(reply, path);
    // After checkStatus() a STATUS can only be OK or EOF here, so the empty result tells the
    // caller that no more data came.
    if (checked.type != Wire::Type::data)
        return {};
    // Fewer bytes than requested are passed on as they are: for a length of 100, a reply of 60 is
    // returned and one of 101 is refused below.
    QByteArray bytes = parsed([&] { return Wire::Reader{checked.payload}.data(); });
    // More than was asked for answers no READ of ours; cut to size, a short last piece padded
    // by the server would pass for a whole one.
    if (quint64(bytes.size()) > length)
        throw unexpectedReply();
    return bytes;
}

QByteArray SFTPClient::read(const QByteArray& handle, quint64 offset, quint32 length, const QString& path,
                            std::stop_token stop)
{
    throwIfCancelled(stop);
    return readResult(startRead(handle, offset, length).wait(std::move(stop)), length, path);
}

SFTPClient::PendingRequest SFTPClient::startWrite(const QByteArray& handle, quint64 offset, const QByteArray& bytes)
{
    return start(Wire::Type::write, Wire::data(handle) + Wire::uint64(offset) + Wire::data(bytes));
}

void SFTPClient::write(const QByteArray& handle, quint64 offset, const QByteArray& bytes, const QString& path,
                       std::stop_token stop)
{
    throwIfCancelled(stop);
    // result() covers both halves: it waits for the reply and throws the error of a refused write,
    // naming path.
    startWrite(handle, offset, bytes).result(path, std::move(stop));
}

void SFTPClient::close(const QByteArray& handle, const QString& path, std::stop_token stop)
{
    request(Wire::Type::close, Wire::data(handle), path, std::move(stop));
}

void SFTPClient::closeInBackground(const QByteArray& handle)
{
    // The temporary PendingRequest abandons itself at the end of this statement, so the packet is
    // written but its id leaves the table and dispatch() drops the answer.
    start(Wire::Type::close, Wire::data(handle)); // dropped at once: the reply is not awaited
}

} // namespace pemo
