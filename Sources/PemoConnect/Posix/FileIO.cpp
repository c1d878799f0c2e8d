/*
 * Moves whole buffers between memory and borrowed file descriptors by looping over the POSIX
 * calls. writeFully() holds the sequential write loop and leaves its failure in errno, which
 * writeAll() turns into an exception; readUpTo() repeats readSome() until its buffer is full.
 */
#include "Posix/FileIO.hpp"

#include <cerrno>

#include <unistd.h>

namespace pemo {

void throwFileError(int error, const QString& path)
{
    throw localFileError(error, path);
}

bool writeFully(int fd, QByteArrayView bytes)
{
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(fd, next, size_t(left));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += count;
        left -= count;
    }
    return true;
}

void writeAll(int fd, QByteArrayView bytes, const QString& path)
{
    if (!writeFully(fd, bytes))
        throwFileError(errno, path);
}

void writeAllAt(int fd, QByteArrayView bytes, qint64 offset, const QString& path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // done moves the buffer and the file offset together: with offset 1000 and 300 bytes
        // written so far, the next call writes at 1300.
        const ssize_t count = ::pwrite(fd, bytes.data() + done, size_t(bytes.size() - done), offset + done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno, path);
        }
        done += count;
    }
}

qsizetype readSome(int fd, char* buffer, qsizetype capacity, const QString& path)
{
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size_t(capacity));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            throwFileError(errno, path);
    }
}

qsizetype readUpTo(int fd, char* buffer, qsizetype capacity, const QString& path)
{
    qsizetype filled = 0;
    while (filled < capacity) {
        const qsizetype count = readSome(fd, buffer + filled, capacity - filled, path);
        // Zero is the end of the file, not a failure; without this exit the loop would never end
        // on a short file.
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

} // namespace pemo
