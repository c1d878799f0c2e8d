/*
 * Turns values into the byte fields of SFTP packets and takes such fields back off the front of a
 * received payload. For writing, the field functions each return bytes that are joined into a
 * body, and packet() puts the header in front of it. For reading, every Reader method goes through
 * take(), which shortens the one buffer they share. The bytes carry no field names, so reads must
 * follow the layout of the payload exactly; one field skipped or read twice shifts all that come
 * after it.
 */
#include "SFTP/SFTPWire.hpp"

#include <QHash>
#include <QTimeZone>
#include <QtEndian>

#include <limits>
#include <stdexcept>

namespace pemo::Wire {

namespace {

constexpr quint64 maxField = std::numeric_limits<quint32>::max();

} // namespace

QByteArray uint32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray uint64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray data(const QByteArray& bytes)
{
    if (quint64(bytes.size()) > maxField)
        throw std::length_error("SFTP data field longer than 4294967295 bytes");
    return uint32(quint32(bytes.size())) + bytes;
}

QByteArray string(const QString& text)
{
    return data(text.toUtf8());
}

QByteArray packet(quint8 type, quint32 id, const QByteArray& body)
{
    const bool withID = type != Type::init;
    // The length counts the type byte and, where present, the four id bytes: a 10-byte body gives
    // 15 with an id, and the whole packet is 19 bytes. The sum is 64-bit so that it cannot wrap
    // before the check below.
    const quint64 length = (withID ? 5 : 1) + quint64(body.size());
    if (length > maxField)
        throw std::length_error("SFTP packet longer than 4294967295 bytes");
    QByteArray bytes;
    bytes.reserve(qsizetype(4 + length));
    bytes += uint32(quint32(length));
    bytes += char(type);
    if (withID)
        bytes += uint32(id);
    bytes += body;
    return bytes;
}

quint32 nextRequestID(quint32 current)
{
    return current == std::numeric_limits<quint32>::max() ? 1 : current + 1;
}

quint32 wireTime(const QDateTime& date)
{
    if (!date.isValid())
        return 0;
    const qint64 seconds = date.toMSecsSinceEpoch() / 1000; // cuts the fraction towards zero
    if (seconds <= 0)
        return 0;
    return quint32(std::min<qint64>(seconds, qint64(maxField)));
}

QByteArray noAttributes()
{
    return uint32(0);
}

QByteArray permissionAttributes(quint16 mode)
{
    return uint32(AttributeFlag::permissions) + uint32(mode & 0xFFF);
}

QByteArray timeAttributes(const QDateTime& date)
{
    const quint32 t = wireTime(date);
    return uint32(AttributeFlag::acmodtime) + uint32(t) + uint32(t);
}

FileItem Attributes::item(const QString& name, const QString& path) const
{
    // A mode of 0x41ED splits into type 0x4000, a folder, and permissions 0x1ED. An empty type
    // equals neither constant below, so both flags are then false.
    const auto type = permissions ? std::optional<quint32>(*permissions & 0xF000) : std::nullopt;
    const qint64 itemSize =
        size ? qint64(std::min<quint64>(*size, quint64(std::numeric_limits<qint64>::max()))) : 0;
    return FileItem{
        name,
        path,
        type == 0x4000u,
        type == 0xA000u,
        itemSize,
        modified,
        permissions ? std::optional<quint16>(quint16(*permissions & 0xFFF)) : std::nullopt,
    };
}

size_t qHash(const Attributes& attributes, size_t seed)
{
    // Hashing has_value() beside each value keeps an absent field distinct from one that is
    // present and 0.
    return qHashMulti(seed, attributes.size.value_or(0), attributes.size.has_value(),
                      attributes.permissions.value_or(0), attributes.permissions.has_value(),
                      attributes.modified ? attributes.modified->toMSecsSinceEpoch() : 0,
                      attributes.modified.has_value());
}

const char* Reader::Truncated::what() const noexcept
{
    return "Wire.Reader.Truncated";
}

QByteArray Reader::take(qint64 count)
{
    // Checked before anything is removed, so a failed take leaves bytes as it was. A composite
    // read such as data() may by then have consumed its length field.
    if (count < 0 || count > bytes.size())
        throw Truncated();
    QByteArray front = bytes.first(qsizetype(count));
    bytes.remove(0, qsizetype(count));
    return front;
}

quint32 Reader::uint32()
{
    return qFromBigEndian<quint32>(take(4).constData());
}

quint64 Reader::uint64()
{
    return qFromBigEndian<quint64>(take(8).constData());
}

QByteArray Reader::data()
{
    // Widening to 64 bits keeps a length of 2^31 or more positive, so take() compares its true
    // value with what remains.
    return take(qint64(uint32()));
}

QString Reader::string()
{
    return QString::fromUtf8(data());
}

Attributes Reader::attributes()
{
    Attributes result;
    const quint32 flags = uint32();
    if (flags & AttributeFlag::size)
        result.size = uint64();
    if (flags & AttributeFlag::uidgid) {
        // The values are dropped, but their eight bytes must be consumed to reach the permissions.
        uint32();
        uint32();
    }
    if (flags & AttributeFlag::permissions)
        result.permissions = uint32();
    if (flags & AttributeFlag::acmodtime) {
        uint32(); // access time
        result.modified = QDateTime::fromSecsSinceEpoch(qint64(uint32()), QTimeZone::utc());
    }
    if (flags & AttributeFlag::extended) {
        const quint32 count = uint32();
        // Every pair takes at least eight bytes, so a bogus count ends in Truncated soon.
        for (quint32 i = 0; i < count; ++i) {
            data();
            data();
        }
    }
    return result;
}

} // namespace pemo::Wire
