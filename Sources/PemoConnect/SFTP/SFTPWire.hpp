#pragma once

// How SFTP version 3 packets look on the wire, without any state: the encodings of its fields
// and attributes, and the framing that SFTPClient builds its requests from.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

#include "Models.hpp"

namespace pemo {

// The packet format of SFTP version 3: field encodings, attributes and framing. Pure code
// without state; the request machinery is SFTPClient.
//
// A packet is: length (unsigned 32-bit big-endian, counting every byte after itself), one
// type byte, a request id (unsigned 32-bit big-endian; not for INIT and VERSION), the body.
// A frame is a packet without its length.
namespace Wire {

// Packet types this client sends or understands.
namespace Type {
inline constexpr quint8 init = 1;
inline constexpr quint8 version = 2;
inline constexpr quint8 open = 3;
inline constexpr quint8 close = 4;
inline constexpr quint8 read = 5;
inline constexpr quint8 write = 6;
inline constexpr quint8 fstat = 8;
inline constexpr quint8 setstat = 9;
inline constexpr quint8 fsetstat = 10;
inline constexpr quint8 opendir = 11;
inline constexpr quint8 readdir = 12;
inline constexpr quint8 remove = 13;
inline constexpr quint8 mkdir = 14;
inline constexpr quint8 rmdir = 15;
inline constexpr quint8 realpath = 16;
inline constexpr quint8 stat = 17;
inline constexpr quint8 rename = 18;
inline constexpr quint8 extended = 200;
inline constexpr quint8 status = 101;
inline constexpr quint8 handle = 102;
inline constexpr quint8 data = 103;
inline constexpr quint8 name = 104;
inline constexpr quint8 attrs = 105;
} // namespace Type

// Status codes of a STATUS reply.
namespace Status {
inline constexpr quint32 ok = 0;
inline constexpr quint32 eof = 1;
inline constexpr quint32 noSuchFile = 2;
inline constexpr quint32 permissionDenied = 3;
inline constexpr quint32 failure = 4;
inline constexpr quint32 badMessage = 5;
inline constexpr quint32 noConnection = 6;
inline constexpr quint32 connectionLost = 7;
inline constexpr quint32 opUnsupported = 8;
} // namespace Status

// Flags of OPEN. Downloads open with read; uploads with write | creat, plus trunc when
// they start from the beginning.
namespace OpenFlag {
inline constexpr quint32 read = 0x01;
inline constexpr quint32 write = 0x02;
inline constexpr quint32 creat = 0x08;
inline constexpr quint32 trunc = 0x10;
} // namespace OpenFlag

// Flag bits of an attribute block.
namespace AttributeFlag {
inline constexpr quint32 size = 0x00000001;
inline constexpr quint32 uidgid = 0x00000002;
inline constexpr quint32 permissions = 0x00000004;
inline constexpr quint32 acmodtime = 0x00000008;
inline constexpr quint32 extended = 0x80000000;
} // namespace AttributeFlag

// The largest frame length accepted from a server: servers send at most 256 KiB of payload
// per packet, plus room for the header. A longer frame ends the connection.
inline constexpr quint32 maxFrameLength = 256 * 1024 + 1024;

// Big-endian integers.
QByteArray uint32(quint32 value);
QByteArray uint64(quint64 value);
// Byte count (unsigned 32-bit) and the bytes. Throws std::length_error for more than
// 4294967295 bytes.
QByteArray data(const QByteArray& bytes);
// The UTF-8 bytes of the text as data.
QByteArray string(const QString& text);

// A whole packet ready to write: length, type, id (left out for INIT), body. Throws
// std::length_error when the length does not fit in 32 bits.
QByteArray packet(quint8 type, quint32 id, const QByteArray& body);

// The request id that follows current: current + 1, except that 4294967295 and 0 are
// followed by 1. Id 0 is never given to a request (INIT waits under it).
quint32 nextRequestID(quint32 current);

// Seconds since 1970 as SETSTAT carries them: the fraction cut off, dates before 1970 (and
// an invalid date) as 0, dates from 2^32 seconds on as 4294967295.
quint32 wireTime(const QDateTime& date);

// The attribute blocks this client writes: none (flag word 0), the permission bits
// (mode AND 0xFFF), or access and modification time both set to the date.
QByteArray noAttributes();
QByteArray permissionAttributes(quint16 mode);
QByteArray timeAttributes(const QDateTime& date);

// What the client reads of an attribute block; a field is empty when its flag was not set.
struct Attributes {
    std::optional<quint64> size;
    std::optional<quint32> permissions; // file type and permission bits
    std::optional<QDateTime> modified;  // UTC

    bool operator==(const Attributes&) const = default;

    // The listing entry: size 0 when absent (sizes of 2^63 and more are clamped to the
    // largest qint64), permissions = mode AND 0xFFF, folder / link from the file-type bits
    // (0x4000 / 0xA000 under the mask 0xF000). Without permissions it is a plain file.
    FileItem item(const QString& name, const QString& path) const;
};

size_t qHash(const Attributes& attributes, size_t seed = 0);

// Reads fields from the front of a payload; bytes is always the unread rest.
struct Reader {
    // Thrown when a read needs more bytes than remain. Carries nothing.
    struct Truncated : std::exception {
        const char* what() const noexcept override;
    };

    QByteArray bytes;

    // The next count bytes, dropped from bytes. Throws Truncated (also for a negative count).
    QByteArray take(qint64 count);
    quint32 uint32();
    quint64 uint64();
    // A data field (handles, file contents): raw bytes.
    QByteArray data();
    // A string field, decoded as UTF-8 with invalid sequences replaced.
    QString string();
    // Flag word, then only the fields whose flag is set: size; uid and gid (skipped);
    // permissions; access time (skipped) and modification time, unsigned seconds since 1970
    // UTC; extended pairs (skipped).
    Attributes attributes();
};

} // namespace Wire

} // namespace pemo
