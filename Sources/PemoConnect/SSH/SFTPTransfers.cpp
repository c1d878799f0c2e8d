// Downloads and uploads of SFTPFileSystem: reads kept in flight eight at a time, writes sent
// a block at a time.

#include "SSH/SFTPFileSystem.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <array>
#include <deque>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "SSH/SFTPChannelTransport.hpp"
#include "SFTP/SFTPClient.hpp"
#include "Posix/UniqueFd.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

[[noreturn]] void throwSystemError(const QString& localPath)
{
    throw std::system_error(errno, std::generic_category(), localPath.toStdString());
}

// The bytes of a READ reply; a reply that is neither DATA nor STATUS is no answer to a READ.
QByteArray readBytes(const SFTPReply& reply, quint32 length, const QString& path)
{
    if (reply.type != Wire::Type::data && reply.type != Wire::Type::status)
        throw Wire::Reader::Truncated();
    return SFTPClient::readResult(reply, length, path);
}

// length bytes from offset, fewer only at the end of the file: a short first reply is
// followed by further reads of the rest until one comes back empty.
QByteArray readFully(SFTPClient& client, QByteArray held, const QByteArray& handle, quint64 offset, quint32 length,
                     const QString& path, std::stop_token stop)
{
    while (!held.isEmpty() && quint32(held.size()) < length) {
        const quint32 missing = length - quint32(held.size());
        const QByteArray more =
            readBytes(client.startRead(handle, offset + quint64(held.size()), missing).wait(stop), missing, path);
        if (more.isEmpty())
            break;
        held += more;
    }
    return held;
}

// The local file of a download, prepared to be written from the returned offset on: the
// resume offset when the file holds at least that much, else 0 (no gap is ever left).
UniqueFd prepareLocalFile(const QString& localPath, qint64& offset)
{
    const QByteArray native = QFile::encodeName(localPath);
    struct stat existing {};
    const bool exists = ::stat(native.constData(), &existing) == 0;
    if (offset > 0 && (!exists || existing.st_size < offset))
        offset = 0;
    UniqueFd fd;
    if (offset == 0 || !exists) {
        fd.reset(::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd)
            throw PemoError::localFile(L(u"„"_s + localPath + u"“ kann nicht angelegt werden."_s,
                                         u"Cannot create “"_s + localPath + u"”."_s));
    } else {
        fd.reset(::open(native.constData(), O_WRONLY | O_CLOEXEC));
        if (!fd)
            throwSystemError(localPath);
    }
    if (::ftruncate(fd.get(), offset) != 0 || ::lseek(fd.get(), offset, SEEK_SET) < 0)
        throwSystemError(localPath);
    return fd;
}

void writeAll(int fd, const QByteArray& bytes, const QString& localPath)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(localPath);
        }
        written += count;
    }
}

// Up to capacity bytes; fewer only at the end of the file.
qsizetype readUpTo(int fd, char* buffer, qsizetype capacity, const QString& localPath)
{
    qsizetype held = 0;
    while (held < capacity) {
        const ssize_t got = ::read(fd, buffer + held, size_t(capacity - held));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(localPath);
        }
        if (got == 0)
            break;
        held += got;
    }
    return held;
}

void reportProgress(const TransferProgress& progress, qint64 position)
{
    if (progress)
        progress(position);
}

// Writes the remote file from offset on into the local file. readsPerBatch reads of
// chunkLength bytes are kept in flight, topped up as soon as the oldest have been written,
// so the server never idles while a batch is written away. For everything else the batches
// stay: one progress call after every readsPerBatch chunks (and at the end), and a stop is
// noticed between them.
void pump(SFTPChannelTransport& transport, SFTPClient& client, const QByteArray& handle, const QString& remotePath,
          const QString& localPath, qint64 offset, const TransferProgress& progress, std::stop_token stop)
{
    constexpr quint32 length = SFTPFileSystem::chunkLength;
    constexpr int count = SFTPFileSystem::readsPerBatch;
    static_assert(count % 2 == 0, "reads are taken in pairs");
    const UniqueFd local = prepareLocalFile(localPath, offset);
    qint64 position = offset;
    throwIfCancelled(stop);

    struct Read {
        quint64 offset;
        SFTPClient::PendingRequest request;
    };
    // Oldest first; whatever is left when this ends is abandoned with it.
    std::deque<Read> reads;
    quint64 next = quint64(position);
    // Tops the reads up to count, leaving together.
    const auto startReads = [&] {
        const SFTPChannelTransport::Gather together(transport);
        while (int(reads.size()) < count) {
            reads.push_back(Read {next, client.startRead(handle, next, length)});
            next += length;
        }
    };
    startReads();

    // The reads are taken two at a time: replies come in request order, so waiting for the
    // later one first costs one wake-up for both; and the two reads that replace them leave
    // in one request packet, which halves the requests' cost for the server and the SSH
    // layer at the price of one read less in flight between pairs.
    int chunksInBatch = 0;
    for (;;) {
        std::array<SFTPReply, 2> replies;
        for (int i = 1; i >= 0; --i)
            replies[i] = reads[i].request.wait(stop);
        for (SFTPReply& reply : replies) {
            const Read read = std::move(reads.front());
            reads.pop_front();
            const QByteArray bytes = readFully(client, readBytes(reply, length, remotePath), handle, read.offset,
                                               length, remotePath, stop);
            // An empty or short chunk is the end of the file.
            const bool endOfFile = quint32(bytes.size()) < length;
            if (!bytes.isEmpty()) {
                writeAll(local.get(), bytes, localPath);
                position += bytes.size();
            }
            if (++chunksInBatch == count || endOfFile) {
                reportProgress(progress, position);
                if (endOfFile)
                    return;
                chunksInBatch = 0;
                throwIfCancelled(stop);
            }
        }
        startReads();
    }
}

} // namespace

void SFTPFileSystem::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                              const TransferProgress& progress, std::stop_token stop)
{
    QByteArray handle;
    try {
        handle = m_client->open(remotePath, Wire::OpenFlag::read, stop);
    } catch (...) {
        throw mapError(std::current_exception(), std::nullopt);
    }
    try {
        pump(*m_transport, *m_client, handle, remotePath, localPath, resumeFrom, progress, stop);
    } catch (...) {
        m_client->closeInBackground(handle);
        throw mapError(std::current_exception(), std::nullopt);
    }
    // Nothing waits for the reply: a close error is of no consequence to a download, and
    // the server handles every later request of this channel after it.
    m_client->closeInBackground(handle);
}

void SFTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                            const TransferProgress& progress, std::stop_token stop)
{
    const UniqueFd local(::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (!local)
        throw PemoError::localFile(localPath + u": "_s + QString::fromLocal8Bit(std::strerror(errno)));

    const quint32 flags = Wire::OpenFlag::write | Wire::OpenFlag::creat | (resumeFrom == 0 ? Wire::OpenFlag::trunc : 0);
    QByteArray handle;
    try {
        handle = m_client->open(remotePath, flags, stop);
    } catch (...) {
        throw mapError(std::current_exception(), std::nullopt);
    }

    try {
        if (::lseek(local.get(), resumeFrom, SEEK_SET) < 0)
            throwSystemError(localPath);
        qint64 position = resumeFrom;
        QByteArray block(blockLength, Qt::Uninitialized);
        for (;;) {
            throwIfCancelled(stop);
            const qsizetype held = readUpTo(local.get(), block.data(), blockLength, localPath);
            if (held == 0)
                break;
            std::vector<SFTPClient::PendingRequest> writes;
            writes.reserve(readsPerBatch);
            for (qsizetype from = 0; from < held; from += chunkLength) {
                const qsizetype length = std::min<qsizetype>(chunkLength, held - from);
                // The client copies the bytes into its packet before startWrite() returns.
                writes.push_back(m_client->startWrite(handle, quint64(position + from),
                                                      QByteArray::fromRawData(block.constData() + from, length)));
            }
            std::exception_ptr firstFailure;
            for (auto& write : writes) {
                try {
                    write.result(remotePath, stop);
                } catch (...) {
                    if (!firstFailure)
                        firstFailure = std::current_exception();
                }
            }
            if (firstFailure)
                std::rethrow_exception(firstFailure);
            position += held;
            reportProgress(progress, position);
        }
    } catch (...) {
        m_client->closeInBackground(handle);
        throw mapError(std::current_exception(), std::nullopt);
    }

    // A server may report a write problem only when the file is closed.
    try {
        m_client->close(handle, remotePath, stop);
    } catch (...) {
        m_client->closeInBackground(handle);
        throw mapError(std::current_exception(), std::nullopt);
    }
}

} // namespace pemo
