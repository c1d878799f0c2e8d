/*
 * Produces and recognises hex digests of files from three sources: bytes hashed locally with
 * OpenSSL, the text printed by a remote shell command, and an S3 ETag. sha256Command and
 * parseSHA256Output are the two halves of one exchange: the caller runs the command and hands its
 * output back. Both parsers accept a text only when its length and characters fit the algorithm
 * and otherwise return nothing, whereas hash reports its failures by throwing.
 */
#include "FileChecksum.hpp"

#include "PemoError.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"

#include <QFile>
#include <QHashFunctions>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr qsizetype blockSize = 1024 * 1024;

// An empty text passes, so a caller has to test the length as well.
bool isHexDigits(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

// Each of these characters ends a line by itself, so CR LF leaves an empty line between the two,
// which parseSHA256Output skips.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// The first run of characters other than U+0020 in line.
QStringView firstField(QStringView line)
{
    qsizetype begin = 0;
    while (begin < line.size() && line[begin] == u' ')
        ++begin;
    qsizetype end = begin;
    while (end < line.size() && line[end] != u' ')
        ++end;
    return line.mid(begin, end - begin);
}

// A POSIX shell word that is exactly text: single quotes, each ' written as '\''.
QString shellQuoted(const QString& text)
{
    // For example, it's becomes 'it'\''s': the quoted part is closed, an escaped quote follows,
    // and a new quoted part opens.
    return u"'"_s + QString(text).replace(u"'"_s, u"'\\''"_s) + u"'"_s;
}

} // namespace

// Folding the case here lets the defaulted == and qHash compare the text directly, whichever case
// a server used.
FileChecksum::FileChecksum(Algorithm algorithm, const QString& hex, bool readBack)
    : algorithm(algorithm), hex(hex.toLower()), readBack(readBack)
{
}

QString FileChecksum::hash(const QString& path, Algorithm algorithm, std::stop_token token)
{
    UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throwFileError(errno, path);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The deleter frees the context on every way out, including the throws from cancelling and
    // reading inside the loop.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const EVP_MD* digest = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_md5();
    // Only a crypto library without the algorithm (MD5 under FIPS) refuses these.
    if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1)
        throw PemoError::unsupported(displayName(algorithm));

    // One buffer serves the whole loop, so memory use does not grow with the file. It is left
    // uninitialised because only the count bytes just read are passed on.
    const auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    for (;;) {
        throwIfCancelled(token);
        const qsizetype count = readSome(file.get(), block.get(), blockSize, path);
        if (count == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.get(), static_cast<size_t>(count)) != 1)
            throw PemoError::unsupported(displayName(algorithm));
    }

    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1)
        throw PemoError::unsupported(displayName(algorithm));
    // The length is passed explicitly because a digest may contain zero bytes. SHA-256 gives 32
    // bytes and so 64 digits, MD5 gives 16 bytes and so 32 digits, the lengths the two parsers
    // below insist on.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(value), length).toHex());
}

QString FileChecksum::sha256Command(const QString& remotePath)
{
    const QString quoted = shellQuoted(remotePath);
    // The part after || runs when sha256sum is missing or fails. The -- keeps a path that begins
    // with a dash from being read as an option, and dropping stderr keeps error messages out of
    // the text to be parsed.
    return u"sha256sum -- "_s + quoted + u" 2>/dev/null || shasum -a 256 -- "_s + quoted + u" 2>/dev/null"_s;
}

std::optional<FileChecksum> FileChecksum::parseSHA256Output(const QString& output)
{
    const QStringView text(output);
    qsizetype lineStart = 0;
    // The loop runs one step past the last character so that a final line without a line break is
    // examined too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QStringView line = text.mid(lineStart, i - lineStart);
        lineStart = i + 1;
        if (line.isEmpty())
            continue;
        QStringView field = firstField(line);
        // sha256sum marks a line whose file name it had to escape with a leading backslash.
        if (field.startsWith(u'\\'))
            field = field.mid(1);
        // The first line whose first field is a full digest wins; a greeting or other text before
        // it fails this test and is passed over.
        if (field.size() == 64 && isHexDigits(field))
            return FileChecksum(Algorithm::sha256, field.toString(), false);
    }
    return std::nullopt;
}

std::optional<FileChecksum> FileChecksum::fromS3(const std::optional<QString>& etag,
                                                 const std::optional<QString>& encryption,
                                                 const std::optional<QString>& customerAlgorithm)
{
    // With a customer key or an encryption other than AES256, such as aws:kms, the ETag is not the
    // MD5 of the content, so it must not be used for a comparison.
    if (!etag || customerAlgorithm || (encryption && *encryption != u"AES256"_s))
        return std::nullopt;
    QStringView trimmed(*etag);
    const auto isTrimmed = [](QChar c) { return c == u'"' || c == u' '; };
    while (!trimmed.isEmpty() && isTrimmed(trimmed.front()))
        trimmed = trimmed.mid(1);
    while (!trimmed.isEmpty() && isTrimmed(trimmed.back()))
        trimmed.chop(1);
    // The ETag of a multipart upload ends in a dash and the number of parts, which makes it longer
    // than 32 characters and rules it out here.
    if (trimmed.size() != 32 || !isHexDigits(trimmed))
        return std::nullopt;
    return FileChecksum(Algorithm::md5, trimmed.toString(), false);
}

// These texts and the ones fromRaw accepts must stay the same, or a stored value can no longer be
// read back.
QString toRaw(FileChecksum::Algorithm algorithm)
{
    switch (algorithm) {
    case FileChecksum::Algorithm::sha256:
        return u"sha256"_s;
    case FileChecksum::Algorithm::md5:
        return u"md5"_s;
    }
    return {};
}

template <> std::optional<FileChecksum::Algorithm> fromRaw<FileChecksum::Algorithm>(const QString& raw)
{
    if (raw == u"sha256"_s)
        return FileChecksum::Algorithm::sha256;
    if (raw == u"md5"_s)
        return FileChecksum::Algorithm::md5;
    return std::nullopt;
}

QString displayName(FileChecksum::Algorithm algorithm)
{
    switch (algorithm) {
    case FileChecksum::Algorithm::sha256:
        return u"SHA-256"_s;
    case FileChecksum::Algorithm::md5:
        return u"MD5"_s;
    }
    return {};
}

// Covers the same three fields as the defaulted ==, so equal values hash alike. A field added to
// the struct takes part in == by itself but not here.
size_t qHash(const FileChecksum& checksum, size_t seed)
{
    return qHashMulti(seed, static_cast<int>(checksum.algorithm), checksum.hex, checksum.readBack);
}

} // namespace pemo
