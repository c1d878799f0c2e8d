/*
 * Turns XML answers into FileItem lists in one streaming pass of expat. Each public function
 * builds a Delegate for a single body; parse() feeds the body to expat, whose static callbacks
 * pass on to started() and ended(). These keep a stack of the open elements and the text since the
 * last start tag, so a value is judged by its parent once its end tag comes. Objects and common
 * prefixes become items as they close, while bucket names are only collected and must be fetched
 * with bucketItems() after parse().
 */
#include "HTTP/S3Listing.hpp"

#include "HTTP/HTTPDate.hpp"
#include "RemoteFileSystem.hpp"

#include <QDate>
#include <QStringList>
#include <QTime>

#include <expat.h>

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pemo::S3Listing {

namespace {

// The elements the answers are read by; every other name is Other.
enum class Element : unsigned char {
    Other,
    Bucket,
    Name,
    Contents,
    Key,
    Size,
    LastModified,
    CommonPrefixes,
    Prefix,
    NextContinuationToken,
};

// Exact, case-sensitive match. Expat runs without namespace handling here, so a name arrives as
// written and a prefixed one such as "x:Key" falls to Other.
Element elementNamed(const char* name)
{
    static constexpr std::pair<const char*, Element> known[] = {
        {"Contents", Element::Contents},
        {"Key", Element::Key},
        {"Size", Element::Size},
        {"LastModified", Element::LastModified},
        {"Prefix", Element::Prefix},
        {"CommonPrefixes", Element::CommonPrefixes},
        {"NextContinuationToken", Element::NextContinuationToken},
        {"Bucket", Element::Bucket},
        {"Name", Element::Name},
    };
    for (const auto& [text, element] : known) {
        if (std::strcmp(name, text) == 0)
            return element;
    }
    return Element::Other;
}

// Int64(text) of the platform: an optional sign and decimal digits, nothing else.
std::optional<qint64> signedDecimal(const QByteArray& text)
{
    qsizetype i = 0;
    bool negative = false;
    // A lone sign leaves i at the end of the text and is refused just below, as is an empty text.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated negatively so that the smallest value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The division rounds toward
        // zero: with value -922337203685477580, the digit 8 still fits and gives exactly the
        // minimum, while 9 gives the bound -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" is refused,
        // "-9223372036854775808" is accepted.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}


// Holds the state of one parse. parse() moves the items out and nothing resets the rest, so a
// second body needs a new Delegate.
class Delegate {
public:
    Delegate(const char* root, const QString& bucket, const QString& prefix, bool includeMarker)
        : m_root(root), m_bucket(bucket), m_prefix(prefix), m_includeMarker(includeMarker)
    {
    }

    Page parse(const QByteArray& body);
    QList<FileItem> bucketItems() const;

private:
    static void XMLCALL startElement(void* self, const XML_Char* name, const XML_Char**);
    static void XMLCALL endElement(void* self, const XML_Char* name);
    static void XMLCALL characters(void* self, const XML_Char* data, int length);
    static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);

    void started(Element element);
    void ended(Element element);
    void completeObject();
    void completeCommonPrefix();
    QString pathOf(const QString& key) const { return u"/"_s + m_bucket + u'/' + key; }

    // Only the pointer is kept, so the root name must outlive the object; the callers pass string
    // literals.
    const char* const m_root;
    const QString m_bucket;
    const QString m_prefix;
    const bool m_includeMarker;
    // Borrowed from the owner in parse() and set only while that runs; doctype() needs it to stop
    // the parser.
    XML_Parser m_parser = nullptr;

    QList<FileItem> m_items;
    QStringList m_buckets;
    std::optional<QString> m_nextToken;
    std::vector<Element> m_stack;
    bool m_rootMatches = false;
    // Character data since the latest start tag. It is exact only for elements without children:
    // at the end of a parent it still holds what the last child left.
    QByteArray m_text;
    QString m_key;
    qint64 m_size = 0;
    std::optional<QDateTime> m_modified;
};

Page Delegate::parse(const QByteArray& body)
{
    // A null encoding lets expat follow the document's own declaration. The unique_ptr frees the
    // parser on each way out.
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                              &XML_ParserFree);
    if (!parser)
        return {};
    m_parser = parser.get();
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &Delegate::startElement, &Delegate::endElement);
    XML_SetCharacterDataHandler(m_parser, &Delegate::characters);
    // The answers have no DTD; one is refused before it can declare or pull in entities.
    XML_SetStartDoctypeDeclHandler(m_parser, &Delegate::doctype);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);

    bool complete = true;
    qsizetype offset = 0;
    do {
        // XML_Parse takes an int length, so a larger body goes in slices; expat keeps its state
        // between them, and a tag may span two.
        const int length = int(std::min<qsizetype>(body.size() - offset, INT_MAX / 2));
        // The final flag makes expat report a document that ends with elements still open. An
        // empty body also gets here, as one final call of length 0, and fails for having no root.
        const bool last = offset + length == body.size();
        if (XML_Parse(m_parser, body.constData() + offset, length, last) != XML_STATUS_OK) {
            complete = false;
            break;
        }
        offset += length;
    } while (offset < body.size());
    m_parser = nullptr;
    // A well-formed document with another root, such as an error page, still counts as incomplete.
    return {std::move(m_items), std::move(m_nextToken), complete && m_rootMatches};
}

QList<FileItem> Delegate::bucketItems() const
{
    QList<FileItem> items;
    items.reserve(m_buckets.size());
    for (const QString& name : m_buckets) {
        if (isSinglePathComponent(name))
            items.append(FileItem{name, u"/"_s + name, true, false, 0, std::nullopt, std::nullopt});
    }
    return items;
}

void XMLCALL Delegate::startElement(void* self, const XML_Char* name, const XML_Char**)
{
    auto* delegate = static_cast<Delegate*>(self);
    // An empty stack means this is the root, so the test must come before started() pushes the
    // element.
    if (delegate->m_stack.empty())
        delegate->m_rootMatches = std::strcmp(name, delegate->m_root) == 0;
    delegate->started(elementNamed(name));
}

void XMLCALL Delegate::endElement(void* self, const XML_Char* name)
{
    static_cast<Delegate*>(self)->ended(elementNamed(name));
}

void XMLCALL Delegate::characters(void* self, const XML_Char* data, int length)
{
    // Expat may deliver one text in several pieces, split at entities or line ends, hence append.
    // Decoding waits for the end tag so that a UTF-8 sequence is never cut.
    static_cast<Delegate*>(self)->m_text.append(data, length);
}

void XMLCALL Delegate::doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    // XML_FALSE makes the stop final: XML_Parse then returns an error and parse() reports the page
    // as incomplete.
    XML_StopParser(static_cast<Delegate*>(self)->m_parser, XML_FALSE);
}

void Delegate::started(Element element)
{
    m_stack.push_back(element);
    m_text.resize(0); // keeps the buffer for the next element
    // Clears the previous object's values; an object without Size or LastModified would otherwise
    // inherit them.
    if (element == Element::Contents) {
        m_key.clear();
        m_size = 0;
        m_modified.reset();
    }
}

void Delegate::ended(Element element)
{
    // Popped first, so that back() is the parent: at the end of Key inside Contents the stack
    // still ends in Contents.
    if (!m_stack.empty())
        m_stack.pop_back();
    const Element enclosing = m_stack.empty() ? Element::Other : m_stack.back();

    // The parent matters because a listing also has Name and Prefix directly under its root. The
    // root is Other, so neither is taken for a bucket or a folder.
    if (enclosing == Element::Bucket && element == Element::Name) {
        m_buckets.append(QString::fromUtf8(m_text));
    } else if (enclosing == Element::Contents && element == Element::Key) {
        m_key = QString::fromUtf8(m_text);
    } else if (enclosing == Element::Contents && element == Element::Size) {
        // A size that is no number, or does not fit, counts as 0 and the object is kept.
        m_size = signedDecimal(m_text).value_or(0);
    } else if (enclosing == Element::Contents && element == Element::LastModified) {
        m_modified = isoDate(QString::fromUtf8(m_text));
    } else if (element == Element::Contents) {
        completeObject();
    } else if (enclosing == Element::CommonPrefixes && element == Element::Prefix) {
        completeCommonPrefix();
    } else if (element == Element::NextContinuationToken) {
        if (m_text.isEmpty())
            m_nextToken.reset();
        else
            m_nextToken = QString::fromUtf8(m_text);
    }
}

void Delegate::completeObject()
{
    // With the prefix "docs/", both "docs/" itself and "docs/img/" are markers.
    const bool marker = m_key == m_prefix || m_key.endsWith(u'/');
    // Probing skips the name checks, so keys from deeper levels show up too: under "docs/", the
    // key "docs/a/b.txt" is named "a/b.txt". A marker keeps its whole key as name.
    if (m_includeMarker) {
        if (marker)
            m_items.append(FileItem{m_key, pathOf(m_key), true, false, 0, std::nullopt, std::nullopt});
        else
            m_items.append(FileItem{m_key.mid(m_prefix.size()), pathOf(m_key), false, false, m_size, m_modified,
                                    std::nullopt});
        return;
    }
    if (marker || !m_key.startsWith(m_prefix))
        return;
    const QString name = m_key.mid(m_prefix.size());
    if (!isSinglePathComponent(name))
        return;
    m_items.append(FileItem{name, pathOf(m_key), false, false, m_size, m_modified, std::nullopt});
}

void Delegate::completeCommonPrefix()
{
    const QString text = QString::fromUtf8(m_text);
    // A text equal to the prefix would leave no name, so it must be longer.
    if (!text.startsWith(m_prefix) || !text.endsWith(u'/') || text.size() <= m_prefix.size())
        return;
    // The path goes without the closing slash: for the prefix "docs/", "docs/img/" in bucket b
    // becomes the folder "img" at "/b/docs/img".
    const QString folderKey = text.chopped(1);
    const QString name = folderKey.mid(m_prefix.size());
    if (!isSinglePathComponent(name))
        return;
    m_items.append(FileItem{name, pathOf(folderKey), true, false, 0, std::nullopt, std::nullopt});
}


} // namespace

Page parseBuckets(const QByteArray& body)
{
    Delegate delegate("ListAllMyBucketsResult", {}, {}, false);
    Page page = delegate.parse(body);
    // Must follow parse(), which fills the bucket names; the items of the page itself are
    // replaced.
    page.items = delegate.bucketItems();
    page.nextToken.reset();
    return page;
}

Page parseObjects(const QByteArray& body, const QString& bucket, const QString& prefix, bool includeMarker)
{
    return Delegate("ListBucketResult", bucket, prefix, includeMarker).parse(body);
}

bool confirmsCopy(const QByteArray& body)
{
    // An Error document is well-formed, so it is the root name that tells it from a successful
    // copy.
    return Delegate("CopyObjectResult", {}, {}, false).parse(body).complete;
}


} // namespace pemo::S3Listing
