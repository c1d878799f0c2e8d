/*
 * Feeds a PROPFIND answer through expat and builds one file item each time a response element
 * closes. The expat callbacks share the state of one Reader: a start tag clears the text buffer,
 * character data fills it, and an end tag reads it into the fields of the current response. The
 * free functions above the class turn the collected strings into sizes and paths. A Reader takes
 * one body only, because its parser and its counters are never reset. Whether the result counts as
 * complete is settled after the last piece has been parsed.
 */
#include "HTTP/WebDAVListingParser.hpp"

#include <QString>
#include <QStringDecoder>

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "HTTP/HTTPDate.hpp"
#include "RemotePath.hpp"

using namespace Qt::StringLiterals;

namespace pemo {

namespace {

// Separates namespace URI and local name in the element names expat reports.
constexpr XML_Char namespaceSeparator = '\x01';

// An element in a namespace arrives as the URI, the separator and the local name, so "DAV:", \x01,
// "href" gives "href"; a name without a namespace has no separator and is returned whole. The view
// points into expat's string and must not outlive the callback.
QByteArrayView localName(const XML_Char* name)
{
    const char* separator = std::strrchr(name, namespaceSeparator);
    return separator ? QByteArrayView(separator + 1) : QByteArrayView(name);
}

// A signed decimal 64-bit number: an optional sign, then digits only; 0 for anything else.
qint64 contentLength(const QString& text)
{
    qsizetype digitsStart = 0;
    if (text.startsWith(u'+') || text.startsWith(u'-'))
        digitsStart = 1;
    // Empty text and a lone sign both end here.
    if (digitsStart == text.size())
        return 0;
    for (qsizetype i = digitsStart; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
    }
    bool ok = false;
    // The digits may still exceed 64 bits: 9223372036854775808 leaves ok false and gives 0.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// -1 marks a character that is no hex digit; percentDecoded relies on it being negative.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nothing when an escape is broken or the bytes are not UTF-8. "+" stays "+".
std::optional<QString> percentDecoded(const QString& text)
{
    // Working on UTF-8 bytes lets plain characters and escaped bytes join into one sequence, so
    // that "%C3%A9" becomes a single "é".
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end gives -1. low reads its digit
        // only after high was valid, which keeps that read within bounds too. For "%2F" the byte
        // is 2 * 16 + 15 = 47, a slash.
        const int high = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(encoded[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. The decoding happens on assignment to the QString, so hasError is meaningful only
    // after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The scheme-less part of an absolute URL's path ("scheme://authority/path?query#fragment"
// or "scheme:path"); nothing when href has no scheme.
std::optional<QString> absoluteURLPath(const QString& href)
{
    // A scheme starts with an ASCII letter and goes on with letters, digits, "+", "-" or ".";
    // "/dav/a:b" stops at its first character and so has none.
    qsizetype i = 0;
    while (i < href.size() && href[i].unicode() < 128 &&
           (href[i].isLetter() || (i > 0 && (href[i].isDigit() || href[i] == u'+' || href[i] == u'-' ||
                                              href[i] == u'.'))))
        ++i;
    if (i == 0 || i == href.size() || href[i] != u':')
        return std::nullopt;
    QStringView rest = QStringView(href).mid(i + 1);
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
            ++end;
        rest = rest.mid(end);
    }
    // Query and fragment are cut off while the text is still encoded, so an escaped %3F or %23
    // stays part of the path.
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    return rest.left(end).toString();
}

// Text that cannot be decoded is used as it stands, so a badly escaped href still yields an entry.
// Only an absolute URL loses its query and fragment.
QString entryPath(const QString& href)
{
    if (const std::optional<QString> path = absoluteURLPath(href))
        return RemotePath::normalize(percentDecoded(*path).value_or(*path));
    return RemotePath::normalize(percentDecoded(href).value_or(href));
}

// Expat holds the address of the Reader as user data, so the object must stay where it was built
// for as long as it parses.
class Reader {
public:
    Reader() : m_parser(XML_ParserCreateNS(nullptr, namespaceSeparator))
    {
        // Expat returns null when it cannot allocate a parser; run then reports an empty,
        // incomplete listing.
        if (!m_parser)
            return;
        XML_SetUserData(m_parser.get(), this);
        XML_SetElementHandler(m_parser.get(), &Reader::startElement, &Reader::endElement);
        XML_SetCharacterDataHandler(m_parser.get(), &Reader::characters);
        XML_SetCdataSectionHandler(m_parser.get(), &Reader::startCdata, &Reader::endCdata);
        // A listing has no business with a document type: entity definitions there could
        // blow a small body up or reach outside it, so such a document ends here.
        XML_SetParamEntityParsing(m_parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetStartDoctypeDeclHandler(m_parser.get(), &Reader::refuseDoctype);
        XML_SetEntityDeclHandler(m_parser.get(), &Reader::refuseEntity);
    }

    WebDAVListing run(const QByteArray& body)
    {
        if (!m_parser)
            return {};
        // XML_Parse takes its length as an int, while a body may be longer. Pieces of 67108864
        // bytes fit: a body of 100 MiB goes in as 64 and then 36 MiB.
        constexpr qsizetype piece = 1 << 26;
        qsizetype offset = 0;
        XML_Status status = XML_STATUS_OK;
        // The loop runs at least once, so an empty body also reaches expat as a final piece and is
        // reported as an error there.
        do {
            const qsizetype length = std::min(piece, body.size() - offset);
            const bool last = offset + length == body.size();
            status = XML_Parse(m_parser.get(), body.constData() + offset, int(length), last ? XML_TRUE : XML_FALSE);
            offset += length;
        } while (status == XML_STATUS_OK && offset < body.size());
        // Items gathered before a fault are returned as well; only the flag tells the caller that
        // the listing may be short.
        return {m_items, status == XML_STATUS_OK && !m_refused && m_isMultistatus};
    }

private:
    struct ParserFree {
        void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
    };

    static Reader& self(void* user) { return *static_cast<Reader*>(user); }

    static void startElement(void* user, const XML_Char* name, const XML_Char**)
    {
        Reader& reader = self(user);
        const QByteArrayView local = localName(name);
        // Each start tag drops the text before it, so indentation between elements does not end up
        // in a value.
        reader.m_text.clear();
        // Only the outermost element decides whether this is a multistatus document.
        if (reader.m_depth++ == 0)
            reader.m_isMultistatus = local == "multistatus";
        // Clears what the previous response left, so a property missing here does not inherit its
        // value.
        if (local == "response") {
            reader.m_href.clear();
            reader.m_size = 0;
            reader.m_modified.reset();
            reader.m_isCollection = false;
        }
        if (local == "collection")
            reader.m_isCollection = true;
    }

    static void endElement(void* user, const XML_Char* name)
    {
        Reader& reader = self(user);
        const QByteArrayView local = localName(name);
        --reader.m_depth;
        if (local == "href") {
            // The first href that is not empty names the entry; later ones inside the same
            // response do not replace it.
            if (reader.m_href.isEmpty())
                reader.m_href = reader.trimmedText();
        } else if (local == "getcontentlength") {
            reader.m_size = contentLength(reader.trimmedText());
        } else if (local == "getlastmodified") {
            reader.m_modified = httpDate(reader.trimmedText());
        } else if (local == "response") {
            const QString path = entryPath(reader.m_href);
            // A folder's size is 0 whatever length was sent. No link flag or permissions are read
            // from the answer, hence false and nullopt.
            reader.m_items.append(FileItem{RemotePath::lastComponent(path), path, reader.m_isCollection, false,
                                           reader.m_isCollection ? 0 : reader.m_size, reader.m_modified,
                                           std::nullopt});
        }
    }

    // Expat may hand over one text in several calls, so the pieces are appended. Text inside a
    // CDATA section is left out.
    static void characters(void* user, const XML_Char* text, int length)
    {
        Reader& reader = self(user);
        if (!reader.m_inCdata)
            reader.m_text.append(text, length);
    }

    static void startCdata(void* user) { self(user).m_inCdata = true; }
    static void endCdata(void* user) { self(user).m_inCdata = false; }

    static void refuseDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        self(user).refuse();
    }

    static void refuseEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*)
    {
        self(user).refuse();
    }

    // XML_FALSE makes the stop final: XML_Parse returns an error, which ends the loop in run.
    void refuse()
    {
        m_refused = true;
        XML_StopParser(m_parser.get(), XML_FALSE);
    }

    // Decodes the buffer as a whole once the element closes and removes the white space around the
    // value.
    QString trimmedText() const { return QString::fromUtf8(m_text).trimmed(); }

    // Owns the parser; ParserFree releases it together with the Reader.
    std::unique_ptr<XML_ParserStruct, ParserFree> m_parser;
    QList<FileItem> m_items;
    // UTF-8 text seen since the latest start tag.
    QByteArray m_text;
    QString m_href;
    qint64 m_size = 0;
    std::optional<QDateTime> m_modified;
    bool m_isCollection = false;
    bool m_inCdata = false;
    bool m_refused = false;
    // Number of elements currently open.
    int m_depth = 0;
    bool m_isMultistatus = false;
};

} // namespace

WebDAVListing WebDAVListingParser::parse(const QByteArray& body)
{
    return Reader().run(body);
}

} // namespace pemo
