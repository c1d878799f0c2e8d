#include "SSH/SSHKeyFile.hpp"

#include <QByteArrayList>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace pemo::SSHKeyFile {

namespace {

// The decoded body between "-----BEGIN <label>-----" and "-----END <label>-----"; header
// lines ("Name: value") are skipped.
std::optional<QByteArray> armouredBody(const QByteArray& text, const QByteArray& label)
{
    const QByteArray begin = "-----BEGIN " + label + "-----";
    const QByteArray end = "-----END " + label + "-----";
    const qsizetype from = text.indexOf(begin);
    if (from < 0)
        return std::nullopt;
    const qsizetype to = text.indexOf(end, from + begin.size());
    if (to < 0)
        return std::nullopt;
    QByteArray base64;
    for (const QByteArray& line : text.mid(from + begin.size(), to - from - begin.size()).split('\n')) {
        if (!line.contains(':'))
            base64 += line.trimmed();
    }
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// SSH wire fields from the front of a byte string.
struct FieldReader {
    QByteArray bytes;
    qsizetype position = 0;

    std::optional<quint32> uint32()
    {
        if (bytes.size() - position < 4)
            return std::nullopt;
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData() + position);
        position += 4;
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    }
    std::optional<QByteArray> string()
    {
        const auto length = uint32();
        if (!length || *length > quint64(bytes.size() - position))
            return std::nullopt;
        const QByteArray value = bytes.mid(position, qsizetype(*length));
        position += qsizetype(*length);
        return value;
    }
};

// "openssh-key-v1\0", cipher, key derivation, its options, the key count, then the first
// public key, whose first field is the algorithm name. None of this is encrypted.
std::optional<Kind> openSSHKind(const QByteArray& body)
{
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!body.startsWith(magic))
        return std::nullopt;
    FieldReader reader {body, magic.size()};
    if (!reader.string() || !reader.string() || !reader.string())
        return std::nullopt;
    const auto count = reader.uint32();
    const auto publicKey = reader.string();
    if (!count || *count == 0 || !publicKey)
        return std::nullopt;
    const auto algorithm = FieldReader {*publicKey}.string();
    if (!algorithm)
        return std::nullopt;
    if (*algorithm == "ssh-ed25519")
        return Kind::ed25519;
    if (*algorithm == "ssh-rsa")
        return Kind::rsa;
    return Kind::other;
}

// PKCS #8 names the algorithm by its object identifier near the start.
Kind pkcs8Kind(const QByteArray& der)
{
    static const QByteArray rsaEncryption = QByteArray::fromHex("06092a864886f70d010101");
    static const QByteArray ed25519 = QByteArray::fromHex("06032b6570");
    const QByteArray head = der.left(32);
    if (head.contains(rsaEncryption))
        return Kind::rsa;
    if (head.contains(ed25519))
        return Kind::ed25519;
    return Kind::other;
}

} // namespace

std::optional<Kind> detectKind(const QByteArray& text)
{
    if (text.contains("-----BEGIN OPENSSH PRIVATE KEY-----")) {
        const auto body = armouredBody(text, "OPENSSH PRIVATE KEY");
        return body ? openSSHKind(*body) : std::nullopt;
    }
    if (text.contains("-----BEGIN RSA PRIVATE KEY-----"))
        return Kind::rsa;
    if (text.contains("-----BEGIN EC PRIVATE KEY-----") || text.contains("-----BEGIN DSA PRIVATE KEY-----"))
        return Kind::other;
    if (const auto der = armouredBody(text, "PRIVATE KEY"))
        return pkcs8Kind(*der);
    return std::nullopt;
}

bool isEncryptedOpenSSHKey(const QString& text)
{
    QString joined;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u"-----"_s))
            joined += line;
    }
    const auto decoded = QByteArray::fromBase64Encoding(joined.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || joined.size() % 4 != 0)
        return false;
    return decoded.decoded.contains("aes") || decoded.decoded.contains("bcrypt");
}

} // namespace pemo::SSHKeyFile
