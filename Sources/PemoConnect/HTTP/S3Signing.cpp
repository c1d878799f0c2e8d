// Request building and AWS Signature Version 4 of S3FileSystem; everything here is pure
// apart from reading the backend's fixed fields.

#include "HTTP/S3FileSystem.hpp"

#include "RemotePath.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// The characters that Signature Version 4 leaves unescaped. The ranges are spelled out to stay
// independent of the locale, and bytes of multi-byte UTF-8 sequences match none of them.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Lower-case digits, as the signature format demands for hashes; percent escapes use upper case
// instead.
QString hex(const unsigned char* bytes, size_t length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length)).toHex());
}

// Returns the raw 32 bytes rather than hex, because sign() feeds each result in as the key of the
// next step.
QByteArray hmacSHA256(const QByteArray& key, const QByteArray& data)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC-SHA-256 has no failure mode for in-memory input.
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), value, &length);
    return QByteArray(reinterpret_cast<const char*>(value), qsizetype(length));
}

} // namespace

// Splits at the first slash after the bucket: "/photos/2024/a.jpg" gives "photos" and
// "2024/a.jpg", "/photos" gives an empty key, and the root gives two empty strings.
S3FileSystem::BucketKey S3FileSystem::split(const QString& path)
{
    const QString normalized = RemotePath::normalize(path);
    // A view into normalized, which therefore has to stay alive until the parts are copied out.
    QStringView rest(normalized);
    while (rest.startsWith(u'/'))
        rest = rest.mid(1);
    if (rest.isEmpty() || rest == u".")
        return {};
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0)
        return {rest.toString(), {}};
    return {rest.left(slash).toString(), rest.mid(slash + 1).toString()};
}

// Fixed width and in UTC: 5 March 2024, 07:08:09 gives "20240305T070809Z". sign() relies on the
// first eight characters being the date.
QString S3FileSystem::timestamp(const QDateTime& now)
{
    const QDateTime utc = now.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d%02d%02dT%02d%02d%02dZ", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
}

QString S3FileSystem::sha256Hex(const QByteArray& bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), value, &length, EVP_sha256(), nullptr);
    return hex(value, length);
}

const QString& S3FileSystem::emptyHash()
{
    // Computed on the first call and then shared; initialization of a local static is thread-safe.
    static const QString hash = sha256Hex({});
    return hash;
}

// Escapes byte by byte over UTF-8: "a b/ü" becomes "a%20b/%C3%BC" with keepSlash and
// "a%20b%2F%C3%BC" without.
QString S3FileSystem::percentEncoded(const QString& text, bool keepSlash)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            encoded.append(c);
        } else {
            // Where char is signed, a byte such as 0xC3 is negative, and shifting it would give a
            // negative index. As unsigned it yields 12 and 3, hence "C3".
            const auto byte = static_cast<unsigned char>(c);
            encoded.append('%').append(digits[byte >> 4]).append(digits[byte & 0xF]);
        }
    }
    return QString::fromLatin1(encoded);
}

// Without bucket and key this is "/", the address of the service itself. Slashes in a key stay,
// since they separate path segments.
QString S3FileSystem::encodedPath(const QString& bucket, const QString& key)
{
    QString path = u"/"_s;
    if (!bucket.isEmpty())
        path += percentEncoded(bucket, false);
    if (!key.isEmpty())
        path += u'/' + percentEncoded(key, true);
    return path;
}

// The result serves both as the URL's query and as the query line of the signature, so its order
// and escaping have to be the canonical ones.
QString S3FileSystem::queryText(const QueryItems& query)
{
    std::vector<std::pair<QString, QString>> encoded;
    encoded.reserve(size_t(query.size()));
    // Escaped before sorting, because the canonical order is that of the encoded names. Slashes
    // are escaped here, unlike in paths.
    for (const auto& [name, value] : query)
        encoded.emplace_back(percentEncoded(name, false), percentEncoded(value, false));
    // Encoded text is ASCII, so code-unit order is byte order.
    std::stable_sort(encoded.begin(), encoded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList pairs;
    pairs.reserve(qsizetype(encoded.size()));
    // The "=" stays even when the value is empty, as the canonical form requires.
    for (const auto& [name, value] : encoded)
        pairs.append(name + u'=' + value);
    return pairs.join(u'&');
}

// Builds the canonical request, hashes it into the string to sign, and signs that with a derived
// key. path and query must already be encoded exactly as they are sent, since the server rebuilds
// the same text from the request. The intermediate texts are returned along with the result.
S3FileSystem::Signature S3FileSystem::sign(const QString& method, const QString& path, const QString& query,
                                           const Headers& headers, const QString& payloadHash, const QString& region,
                                           const QString& accessKey, const QString& secretKey, const QDateTime& now,
                                           const QString& service)
{
    const QString stamp = timestamp(now);
    const QString date = stamp.left(8);

    std::vector<std::pair<QByteArray, QString>> canonical;
    canonical.reserve(size_t(headers.size()));
    // Names are lower-cased before the sort, so that upper-case letters cannot change the order.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        canonical.emplace_back(it.key().toLower().toUtf8(), it.value().trimmed());
    std::stable_sort(canonical.begin(), canonical.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QString block;
    QStringList names;
    for (const auto& [name, value] : canonical) {
        const QString text = QString::fromUtf8(name);
        // Each header line ends in a newline of its own. The join below adds another after the
        // block, which gives the empty line required before the signed header names.
        block += text + u':' + value + u'\n';
        names.append(text);
    }

    Signature result;
    result.signedHeaders = names.join(u';');
    result.canonicalRequest =
        QStringList{method, path, query, block, result.signedHeaders, payloadHash}.join(u'\n');
    // Names the date, region and service that also go into the key below; the two have to agree,
    // for example "20240305/eu-central-1/s3/aws4_request".
    const QString scope = date + u'/' + region + u'/' + service + u"/aws4_request"_s;
    result.stringToSign = QStringList{u"AWS4-HMAC-SHA256"_s, stamp, scope,
                                      sha256Hex(result.canonicalRequest.toUtf8())}
                              .join(u'\n');

    // The order of this chain is fixed by the scheme. The secret enters only the first step, and
    // the final key is good for one day, region and service.
    QByteArray key = hmacSHA256((u"AWS4"_s + secretKey).toUtf8(), date.toUtf8());
    key = hmacSHA256(key, region.toUtf8());
    key = hmacSHA256(key, service.toUtf8());
    key = hmacSHA256(key, "aws4_request");
    result.signature = QString::fromLatin1(hmacSHA256(key, result.stringToSign.toUtf8()).toHex());
    result.authorization = u"AWS4-HMAC-SHA256 Credential="_s + accessKey + u'/' + scope + u", SignedHeaders="_s +
                           result.signedHeaders + u", Signature="_s + result.signature;
    return result;
}

QString S3FileSystem::authorization(const QString& method, const QString& path, const QString& query,
                                    const Headers& headers, const QString& payloadHash, const QString& region,
                                    const QString& accessKey, const QString& secretKey, const QDateTime& now,
                                    const QString& service)
{
    return sign(method, path, query, headers, payloadHash, region, accessKey, secretKey, now, service).authorization;
}

// Builds a signed request without a body. payloadHash is taken as given, so it has to describe
// what the caller then sends.
HTTPRequest S3FileSystem::request(const QByteArray& method, const QString& bucket, const QString& key,
                                  const QueryItems& query, const Headers& headers, const QString& payloadHash,
                                  const QDateTime& now) const
{
    const QString path = encodedPath(bucket, key);
    const QString queryString = queryText(query);

    QUrl url = m_baseURL;
    // The path is already escaped. QUrl's default decoded mode would take the percent signs
    // literally and turn "%20" into "%2520", which no longer matches the signature.
    url.setPath(path, QUrl::TolerantMode);
    if (queryString.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(queryString, QUrl::TolerantMode);

    HTTPRequest request;
    request.method = method;
    request.url = url;
    request.idleTimeout = requestIdleTimeout;

    Headers signedHeaders = headers;
    // What the HTTP stack writes as Host: the URL's host (lower-cased, IPv6 in brackets) and
    // the port when the URL names one.
    signedHeaders.insert(u"host"_s, m_baseURL.authority(QUrl::FullyEncoded));
    signedHeaders.insert(u"x-amz-content-sha256"_s, payloadHash);
    // Uses the same now as the signature below, so the header and the signed time stamp cannot
    // differ.
    signedHeaders.insert(u"x-amz-date"_s, timestamp(now));
    const QString value = authorization(QString::fromLatin1(method), path, queryString, signedHeaders, payloadHash,
                                        m_region, m_accessKey, m_secretKey, now, u"s3"_s);
    for (auto it = signedHeaders.cbegin(); it != signedHeaders.cend(); ++it) {
        // host is signed but not added here, because the HTTP stack writes that header itself.
        if (it.key() != u"host"_s)
            request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    request.headers.append({"Authorization", value.toUtf8()});
    return request;
}

} // namespace pemo
