#include "SFTP/SFTPTransfer.hpp"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/NewFile.hpp"
#include "Posix/UniqueFd.hpp"
#include "RemotePath.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPWire.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// How long the requests in flight may still be answered after a stop.
constexpr std::chrono::milliseconds stopGrace {1000};

// The two stops of a transfer. The caller's stop is looked at between batches, so a live
// server's batch still lands and is reported; the waits for replies end grace after it, so
// a server that went silent cannot hold the call.
class TransferStop {
public:
    explicit TransferStop(std::stop_token caller) : m_caller(std::move(caller)), m_onStop(m_caller, StartTimer {this})
    {
    }
    TransferStop(const TransferStop&) = delete;
    TransferStop& operator=(const TransferStop&) = delete;

    const std::stop_token& betweenBatches() const { return m_caller; }
    std::stop_token waits() const { return m_waits.get_token(); }
    bool requested() const { return m_caller.stop_requested(); }

private:
    struct StartTimer {
        TransferStop* self;
        void operator()() const
        {
            // Runs once, on the thread that asked to stop (or right in the constructor).
            self->m_timer = std::jthread([waits = self->m_waits](std::stop_token ended) mutable {
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait_for(lock, ended, stopGrace, [] { return false; });
                if (!ended.stop_requested())
                    waits.request_stop();
            });
        }
    };

    std::stop_token m_caller;
    std::stop_source m_waits;
    std::jthread m_timer; // joined after m_onStop is gone, so never assigned meanwhile
    std::stop_callback<StartTimer> m_onStop;
};

void reportProgress(const TransferProgress& progress, qint64 position)
{
    if (progress)
        progress(position);
}

// The bytes a READ reply carries; a reply that is neither DATA nor STATUS answers no READ.
QByteArray readBytes(const SFTPReply& reply, quint32 length, const QString& path)
{
    if (reply.type != Wire::Type::data && reply.type != Wire::Type::status)
        throw SFTPClient::unexpectedReply();
    return SFTPClient::readResult(reply, length, path);
}

// A piece the server answered short in the middle of the file, completed by asking for the
// rest until it is whole or the file ends.
QByteArray completePiece(SFTPClient& client, QByteArray piece, const QByteArray& handle, quint64 offset,
                         quint32 length, const QString& path, std::stop_token stop)
{
    while (!piece.isEmpty() && quint32(piece.size()) < length) {
        const quint32 missing = length - quint32(piece.size());
        const QByteArray more =
            readBytes(client.startRead(handle, offset + quint64(piece.size()), missing).wait(stop), missing, path);
        if (more.isEmpty())
            break;
        piece += more;
    }
    return piece;
}

// A STATUS with an error code.
bool refused(const SFTPReply& reply)
{
    if (reply.type != Wire::Type::status)
        return false;
    try {
        checkStatus(reply, {});
        return false;
    } catch (...) {
        return true;
    }
}

// The reply of a request, sent again by this call when the server refused it as sent ahead.
template <typename SendAgain>
SFTPReply ownReply(SFTPClient::PendingRequest& request, bool early, SendAgain&& again, std::stop_token stop)
{
    SFTPReply reply = request.wait(stop);
    if (early && refused(reply))
        reply = again().wait(stop);
    return reply;
}

// How many first reads a download from from on with expectedSize sends.
int firstReadCount(qint64 from, qint64 expectedSize, const SFTPTransferShape& shape)
{
    if (expectedSize < from)
        return shape.piecesPerBatch;
    return int(std::min<qint64>(shape.piecesPerBatch, (expectedSize - from) / shape.pieceLength + 1));
}

// The size an FSTAT reply tells; nothing when it tells none.
std::optional<qint64> sizeIn(const SFTPReply& reply)
{
    if (reply.type != Wire::Type::attrs)
        return std::nullopt;
    Wire::Reader reader {reply.payload};
    const std::optional<quint64> size = reader.attributes().size;
    if (!size || *size > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(*size);
}

// The size of an open remote file; nothing when the server does not tell it.
std::optional<qint64> remoteSize(SFTPClient& client, const QByteArray& handle, const QString& path,
                                 std::stop_token stop)
{
    SFTPReply reply;
    try {
        reply = client.request(Wire::Type::fstat, Wire::data(handle), path, std::move(stop));
    } catch (const PemoError& error) {
        // A server that refuses to tell leaves the offset as the caller found it.
        if (error.kind() == PemoError::Kind::cancelled || error.kind() == PemoError::Kind::connectionLost)
            throw;
        return std::nullopt;
    }
    return sizeIn(reply);
}

// The local file of a download, cut to offset and positioned there. An offset beyond what
// the file holds (or with no file) becomes 0: the file is started again rather than left
// with a gap.
UniqueFd prepareLocalFile(const QString& localPath, qint64& offset)
{
    const QByteArray native = QFile::encodeName(localPath);
    struct stat existing {};
    const bool exists = ::stat(native.constData(), &existing) == 0;
    if (!exists || existing.st_size < offset)
        offset = 0;
    UniqueFd fd;
    if (offset == 0) {
        fd = exists ? UniqueFd() : createNewFile(native, 0666);
        if (!fd)
            fd.reset(::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd)
            throw PemoError::localFile(L(u"„"_s + localPath + u"“ kann nicht angelegt werden."_s,
                                         u"Cannot create “"_s + localPath + u"”."_s));
        // Emptied by the open: a further truncate to 0 would make ext4 write the whole file
        // out when it is closed.
        return fd;
    }
    fd.reset(::open(native.constData(), O_WRONLY | O_CLOEXEC));
    if (!fd)
        throwFileError(errno, localPath);
    if (::ftruncate(fd.get(), offset) != 0 || ::lseek(fd.get(), offset, SEEK_SET) < 0)
        throwFileError(errno, localPath);
    return fd;
}

// Closes a remote handle when the transfer ends, without waiting for the reply.
struct CloseInBackground {
    SFTPClient& client;
    const QByteArray& handle;
    ~CloseInBackground() { client.closeInBackground(handle); }
};

// With ending, an FSTAT leaves right behind the first reads, which ask only for the pieces
// that expectedSize bytes and one more need (at most a batch): when the file ends within them,
// its answer is the file as the download read it, and it tells a short piece that ends the
// file from one the server merely cut short. sentAhead, when it holds those very requests,
// stands in for them.
void pump(SFTPClient& client, const QByteArray& handle, const QString& remotePath, const UniqueFd& local,
          const QString& localPath, qint64 offset, const TransferProgress& progress, const SFTPTransferShape& shape,
          const TransferStop& stop, std::optional<Wire::Attributes>* ending, qint64 expectedSize,
          std::optional<SFTPFirstReads> sentAhead)
{
    const quint32 length = shape.pieceLength;
    const int count = shape.piecesPerBatch;
    qint64 position = offset;
    qint64 reported = offset;
    // The disk starts writing what came while the rest still comes, so that the flush before
    // the copy is renamed has little left to write; nothing here waits for the disk.
    qint64 writtenBackFrom = offset;
    constexpr qint64 writeBackStep = qint64(8) << 20;
    const auto report = [&] {
        reportProgress(progress, position);
        reported = position;
    };

    struct Read {
        quint64 offset;
        SFTPClient::PendingRequest request;
        bool early = false; // sent ahead of this call
    };
    // Oldest first; what is left when the download ends is abandoned with it.
    std::deque<Read> reads;
    quint64 next = quint64(position);
    std::optional<SFTPClient::PendingRequest> sizing;
    bool sizingEarly = false;
    // The first reads: a batch, or with ending what the expected size needs. The pieces they
    // ask for end at firstBatchEnd.
    const int firstReads = ending ? firstReadCount(position, expectedSize, shape) : count;
    const quint64 firstBatchEnd = quint64(position) + quint64(firstReads) * length;
    bool sizingValid = ending != nullptr; // nothing was read after the FSTAT
    std::optional<Wire::Attributes> sized;
    const auto attributesAtEnd = [&]() -> const std::optional<Wire::Attributes>& {
        if (sizing) {
            try {
                const SFTPReply reply = checkStatus(
                    ownReply(*sizing, sizingEarly,
                             [&] { return client.start(Wire::Type::fstat, Wire::data(handle)); }, stop.waits()),
                    remotePath);
                if (reply.type == Wire::Type::attrs)
                    sized = Wire::Reader {reply.payload}.attributes();
            } catch (const PemoError& error) {
                if (error.kind() == PemoError::Kind::cancelled || error.kind() == PemoError::Kind::connectionLost)
                    throw;
            } catch (const Wire::Reader::Truncated&) {
            }
            sizing.reset();
        }
        return sized;
    };
    const auto topUp = [&] {
        const SFTPWriteBatch together(client.transport());
        while (int(reads.size()) < count) {
            reads.push_back(Read {next, client.startRead(handle, next, length)});
            next += length;
        }
    };
    const auto sendFirst = [&] {
        if (!ending) {
            topUp();
            return;
        }
        const bool early = sentAhead && sentAhead->from == quint64(position) && sentAhead->pieceLength == length &&
                           int(sentAhead->reads.size()) == firstReads && sentAhead->fstat;
        SFTPFirstReads first =
            early ? std::move(*sentAhead) : startFirstReads(client, handle, position, expectedSize, shape);
        sentAhead.reset();
        for (SFTPClient::PendingRequest& request : first.reads) {
            reads.push_back(Read {next, std::move(request), early});
            next += length;
        }
        sizing = std::move(first.fstat);
        sizingEarly = early;
    };
    // The piece ends the file by the FSTAT's size, when that describes what was read.
    const auto endsTheFile = [&](quint64 pieceOffset, const QByteArray& piece) {
        if (!sizingValid || pieceOffset >= firstBatchEnd)
            return false;
        const auto& attributes = attributesAtEnd();
        return attributes && attributes->size && *attributes->size == pieceOffset + quint64(piece.size());
    };
    // Replies come in request order, so waiting for the later of two first costs one
    // wake-up for both, and their two successors leave together.
    const int group = count % 2 == 0 ? 2 : 1;

    try {
        sendFirst();
        // A file that the first reads take whole: the FSTAT is answered after them, so waiting
        // for it first takes every answer with one wake-up.
        if (sizing && expectedSize >= offset && quint64(expectedSize) < firstBatchEnd)
            attributesAtEnd();
        int piecesInBatch = 0;
        for (;;) {
            SFTPReply replies[2];
            const int waited = std::min(group, int(reads.size()));
            for (int i = waited - 1; i >= 0; --i) {
                Read& read = reads[size_t(i)];
                replies[i] = ownReply(read.request, read.early,
                                      [&] { return client.startRead(handle, read.offset, length); }, stop.waits());
            }
            for (int i = 0; i < waited; ++i) {
                const quint64 pieceOffset = reads.front().offset;
                reads.pop_front();
                QByteArray piece = readBytes(replies[i], length, remotePath);
                if (!piece.isEmpty() && quint32(piece.size()) < length && !endsTheFile(pieceOffset, piece)) {
                    const qsizetype answered = piece.size();
                    piece = completePiece(client, std::move(piece), handle, pieceOffset, length, remotePath,
                                          stop.waits());
                    if (piece.size() != answered)
                        sizingValid = false;
                }
                const bool endOfFile = quint32(piece.size()) < length;
                if (!piece.isEmpty()) {
                    writeAll(local.get(), piece, localPath);
                    position += piece.size();
                }
                if (++piecesInBatch == count || endOfFile) {
                    report();
                    if (position - writtenBackFrom >= writeBackStep) {
                        ::sync_file_range(local.get(), writtenBackFrom, position - writtenBackFrom,
                                          SYNC_FILE_RANGE_WRITE);
                        writtenBackFrom = position;
                    }
                    if (endOfFile) {
                        if (ending && sizingValid && pieceOffset < firstBatchEnd)
                            *ending = attributesAtEnd();
                        return;
                    }
                    piecesInBatch = 0;
                    throwIfCancelled(stop.betweenBatches());
                }
            }
            topUp();
        }
    } catch (...) {
        // The file then ends at the last reported position, as a resume expects.
        if (position != reported)
            report();
        throw;
    }
}

// The download through an open handle, which it closes; a local file made beforehand (made)
// is written from its start.
std::optional<FileItem> readFile(SFTPClient& client, const QByteArray& handle, const QString& remotePath,
                                 const QString& localPath, qint64 resumeFrom, std::optional<qint64> expectedSize,
                                 const TransferProgress& progress, const SFTPTransferShape& shape,
                                 const TransferStop& stops, UniqueFd made = {},
                                 std::optional<SFTPFirstReads> sentAhead = {})
{
    const CloseInBackground closeRemote {client, handle};
    qint64 offset = resumeFrom;
    // A local part longer than the file it comes from holds stale bytes: start over.
    if (offset > 0) {
        if (const std::optional<qint64> size = remoteSize(client, handle, remotePath, stops.waits());
            size && *size < offset)
            offset = 0;
    }
    const UniqueFd local = made ? std::move(made) : prepareLocalFile(localPath, offset);
    throwIfCancelled(stops.betweenBatches());
    std::optional<Wire::Attributes> ending;
    pump(client, handle, remotePath, local, localPath, offset, progress, shape, stops,
         expectedSize ? &ending : nullptr, expectedSize.value_or(0), std::move(sentAhead));
    if (!ending)
        return std::nullopt;
    return ending->item(RemotePath::lastComponent(remotePath), RemotePath::normalize(remotePath));
}

} // namespace

std::optional<FileItem> downloadOverSFTP(SFTPClient& client, const QString& remotePath, const QString& localPath,
                                         qint64 resumeFrom, std::optional<qint64> expectedSize,
                                         const TransferProgress& progress, const SFTPTransferShape& shape,
                                         std::stop_token stop)
{
    const TransferStop stops(std::move(stop));
    const QByteArray handle = client.open(remotePath, Wire::OpenFlag::read, stops.waits());
    return readFile(client, handle, remotePath, localPath, resumeFrom, expectedSize, progress, shape, stops);
}

SFTPFirstReads startFirstReads(SFTPClient& client, const QByteArray& handle, qint64 from, qint64 expectedSize,
                               const SFTPTransferShape& shape)
{
    const SFTPWriteBatch together(client.transport());
    SFTPFirstReads first {quint64(from), shape.pieceLength, {}, std::nullopt};
    const int count = firstReadCount(from, expectedSize, shape);
    first.reads.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const quint64 offset = quint64(from) + quint64(i) * shape.pieceLength;
        first.reads.push_back(client.startRead(handle, offset, shape.pieceLength));
    }
    first.fstat.emplace(client.start(Wire::Type::fstat, Wire::data(handle)));
    return first;
}

SFTPDownloadStart startDownloadOverSFTP(SFTPClient& client, const QString& remotePath)
{
    const SFTPWriteBatch together(client.transport());
    SFTPClient::PendingRequest stat = client.startStat(remotePath);
    return SFTPDownloadStart {std::move(stat), client.startOpen(remotePath, Wire::OpenFlag::read)};
}

DownloadSeen statAndDownloadOverSFTP(SFTPClient& client, const QString& remotePath, const QString& localPath,
                                     const std::function<void(const FileItem&)>& known,
                                     const TransferProgress& progress, const SFTPTransferShape& shape,
                                     std::stop_token stop, std::optional<SFTPDownloadStart> sentAhead)
{
    const TransferStop stops(std::move(stop));
    const bool ahead = sentAhead.has_value();
    // Requests sent ahead are awaited even when stopped, within the grace, so that the handle
    // they may bring is closed.
    if (!ahead)
        throwIfCancelled(stops.betweenBatches());
    SFTPDownloadStart opening = ahead ? std::move(*sentAhead) : startDownloadOverSFTP(client, remotePath);
    // The local file is made while the server answers, where its folder is there already and
    // nothing carries its name; a failing STAT or OPEN removes it again.
    const QByteArray native = QFile::encodeName(localPath);
    UniqueFd made = createNewFile(native, 0666);
    const auto dropMade = [&] {
        if (made) {
            made.reset();
            ::unlink(native.constData());
        }
    };
    // The OPEN's answer comes after the STAT's: waiting for it first takes both with one
    // wake-up. Its outcome counts only after the STAT's.
    std::optional<SFTPReply> openReply;
    SFTPReply statReply;
    const auto awaitOpening = [&] {
        openReply = opening.open.wait(stops.waits());
        statReply = opening.stat.wait(stops.waits());
    };
    // When the call ends before the handle is taken over, a handle the OPEN got is closed.
    const auto dropOpening = [&] {
        try {
            if (openReply && openReply->type == Wire::Type::handle)
                client.closeInBackground(SFTPClient::openResult(*openReply, remotePath));
        } catch (...) {
        }
        openReply.reset();
    };
    DownloadSeen seen;
    QByteArray handle;
    try {
        try {
            awaitOpening();
            if (ahead && (statReply.type != Wire::Type::attrs || openReply->type != Wire::Type::handle)) {
                dropOpening();
                opening = startDownloadOverSFTP(client, remotePath);
                awaitOpening();
            }
            throwIfCancelled(stops.betweenBatches());
            seen.before = SFTPClient::statResult(statReply, remotePath);
            known(seen.before);
        } catch (...) {
            dropOpening();
            throw;
        }
        handle = SFTPClient::openResult(*openReply, remotePath);
    } catch (...) {
        dropMade();
        throw;
    }
    seen.after = readFile(client, handle, remotePath, localPath, 0, seen.before.size, progress, shape, stops,
                          std::move(made), std::move(opening.firstReads));
    return seen;
}

UploadEnd uploadOverSFTP(SFTPClient& client, const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                         const UploadClosing& closing, const TransferProgress& progress,
                         const SFTPTransferShape& shape, std::stop_token stop)
{
    const TransferStop stops(std::move(stop));
    const UniqueFd local(::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (!local)
        throw localFileError(errno, localPath);

    // A remote part longer than the file it comes from would keep stale bytes: start over.
    struct stat status {};
    if (::fstat(local.get(), &status) != 0)
        throwFileError(errno, localPath);
    const qint64 offset = resumeFrom > status.st_size ? 0 : resumeFrom;

    const quint32 flags = Wire::OpenFlag::write | Wire::OpenFlag::creat | (offset == 0 ? Wire::OpenFlag::trunc : 0);
    const QByteArray handle = client.open(remotePath, flags, stops.waits());

    struct Write {
        qint64 batchEnd; // the position to report once this write is answered, or 0
        SFTPClient::PendingRequest request;
    };
    std::deque<Write> writes;
    // The last batch's writes and the closing requests leave together; anything awaited lets
    // what is held go first.
    std::optional<SFTPWriteBatch> lastBatch;
    const auto awaitOldest = [&] {
        lastBatch.reset();
        Write oldest = std::move(writes.front());
        writes.pop_front();
        oldest.request.result(remotePath, stops.waits());
        if (oldest.batchEnd > 0)
            reportProgress(progress, oldest.batchEnd);
    };
    try {
        if (::lseek(local.get(), offset, SEEK_SET) < 0)
            throwFileError(errno, localPath);

        const qint64 batchLength = shape.batchLength();
        QByteArray batch(batchLength, Qt::Uninitialized);
        qint64 position = offset;
        for (;;) {
            if (stops.requested()) {
                // The batches under way still land and are reported when the server answers.
                while (!writes.empty())
                    awaitOldest();
                throw PemoError::cancelled();
            }
            const qsizetype held = readUpTo(local.get(), batch.data(), batchLength, localPath);
            if (held == 0)
                break;
            if (position + held >= qint64(status.st_size) && !lastBatch)
                lastBatch.emplace(client.transport());
            for (qsizetype from = 0; from < held; from += shape.pieceLength) {
                // Room for this write: the oldest ones have to be answered first.
                while (int(writes.size()) >= shape.piecesPerBatch)
                    awaitOldest();
                const qsizetype length = std::min<qsizetype>(shape.pieceLength, held - from);
                const bool lastOfBatch = from + length == held;
                // The client copies the bytes into its packet before startWrite() returns.
                writes.push_back(Write {lastOfBatch ? position + held : 0,
                                        client.startWrite(handle, quint64(position + from),
                                                          QByteArray::fromRawData(batch.constData() + from, length))});
            }
            position += held;
        }
    } catch (...) {
        lastBatch.reset();
        if (stops.requested())
            client.closeInBackground(handle);
        else {
            try {
                client.close(handle, remotePath, stops.waits());
            } catch (...) {
                // The error that ended the transfer is the one reported.
            }
        }
        throw;
    }

    // The date, the size and the close follow the last writes without waiting for their
    // answers: the server takes the requests of one handle in order. Only the writes and the
    // close decide whether the upload failed. From here on the handle is never closed again,
    // as the server may give it to another file as soon as it has closed it.
    std::optional<SFTPClient::PendingRequest> dating;
    std::optional<SFTPClient::PendingRequest> sizing;
    if (!lastBatch)
        lastBatch.emplace(client.transport());
    if (closing.date)
        dating.emplace(client.start(Wire::Type::fsetstat, Wire::data(handle) + Wire::timeAttributes(*closing.date)));
    if (closing.askSize)
        sizing.emplace(client.start(Wire::Type::fstat, Wire::data(handle)));
    SFTPClient::PendingRequest closed = client.start(Wire::Type::close, Wire::data(handle));
    lastBatch.reset();

    // The CLOSE is answered last: waiting for it first takes every answer with one wake-up.
    const SFTPReply closeReply = closed.wait(stops.waits());
    while (!writes.empty())
        awaitOldest();
    UploadEnd end;
    try {
        if (dating) {
            dating->result(remotePath, stops.waits());
            end.dated = true;
        }
    } catch (...) {
        // A server that keeps no dates still takes the file; the caller tries once more.
    }
    try {
        if (sizing)
            end.size = sizeIn(sizing->result(remotePath, stops.waits()));
    } catch (...) {
        // The caller asks for the size itself.
    }
    // A server may report a write problem only when the file is closed.
    checkStatus(closeReply, remotePath);
    return end;
}

} // namespace pemo
