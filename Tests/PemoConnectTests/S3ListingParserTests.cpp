/*
 * Runs S3Listing's two parsers and httpDate() over documents held in memory, so no server or
 * network is involved. Small builder functions put together XML bodies and the items expected from
 * them. Test tables pair each body with its expected result, and the test of the same name parses
 * the body and compares. Two results are judged separately throughout: which items came out, and
 * whether the page counts as complete. A damaged body can therefore still yield items while being
 * reported as not whole.
 */
#include <QtTest>

#include "HTTP/HTTPDate.hpp"
#include "HTTP/S3Listing.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

using Items = QList<FileItem>;

// QtTest stores table cells by metatype, so the types that are not built in are declared here
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {

// An expected object entry. Leaving out the date means the entry is expected to have none, which
// differs from a listing built by contents() without a date, since that one carries a fixed
// default.
FileItem file(const QString& name, const QString& path, qint64 size, std::optional<QDateTime> modified = {})
{
    return FileItem{name, path, false, false, size, modified, std::nullopt};
}

// An expected folder entry: size 0 and no date. Buckets and common prefixes are both compared
// against this form.
FileItem folder(const QString& name, const QString& path)
{
    return FileItem{name, path, true, false, 0, std::nullopt, std::nullopt};
}

// Expected times are built in UTC. QDateTime compares instants, so a listed time with an offset
// matches once it denotes the same moment.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// The key goes into the XML unescaped, so callers write entities themselves. That is also what
// lets later rows inject an undefined entity or an invalid byte. The default size and date are
// what rows expect when they name only a key: 0 and the last second of January 2024.
QByteArray contents(const QByteArray& key, const QByteArray& size = "0",
                    const QByteArray& modified = "2024-01-31T23:59:59.000Z")
{
    return "<Contents><Key>" + key + "</Key><LastModified>" + modified + "</LastModified><ETag>&quot;d41d8cd98f00b204e9800998ecf8427e&quot;</ETag><Size>" +
           size + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
}

// The closing slash is part of the argument and is not added here, so a row can leave it out on
// purpose.
QByteArray commonPrefix(const QByteArray& prefix)
{
    return "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
}

// A ListObjectsV2 answer as S3 writes it, around the given entries.
QByteArray page(const QByteArray& prefix, const QByteArray& entries, const QByteArray& tail = {})
{
    // KeyCount stays 3 whatever the entries are, so these tests pass only while the parser takes
    // its items from the elements and not from that number. The bucket name and the Prefix at this
    // level must not turn into items either.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos</Name><Prefix>" +
           prefix + "</Prefix><KeyCount>3</KeyCount><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>" + entries +
           tail + "</ListBucketResult>";
}

// The owner carries a Name of its own, so a parser that took every Name for a bucket would fail
// each row that compares items from this body.
QByteArray bucketList(const QByteArray& buckets)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>1234</ID>"
           "<DisplayName>owner</DisplayName><Name>not-a-bucket</Name></Owner><Buckets>" +
           buckets + "</Buckets></ListAllMyBucketsResult>";
}

QByteArray bucket(const QByteArray& name)
{
    return "<Bucket><Name>" + name + "</Name><CreationDate>2024-01-01T00:00:00.000Z</CreationDate></Bucket>";
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the table for the slot
// without that ending, which then runs once per row; a slot without a table runs once.
class S3ListingParserTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buckets_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Items>("items");
        QTest::addColumn<bool>("complete");
        // The names are in reverse alphabetical order, so a parser that sorted its result would
        // fail.
        QTest::newRow("two buckets in order")
            << bucketList(bucket("zeta") + bucket("alpha"))
            << Items{folder(u"zeta"_s, u"/zeta"_s), folder(u"alpha"_s, u"/alpha"_s)} << true;
        QTest::newRow("no buckets") << bucketList({}) << Items{} << true;
        // An empty name, a dot, a double dot and a name with a slash cannot stand as one path
        // component. They are dropped one by one, and the page still counts as complete.
        QTest::newRow("names that are no path component")
            << bucketList(bucket("") + bucket(".") + bucket("..") + bucket("a/b") + bucket("ok"))
            << Items{folder(u"ok"_s, u"/ok"_s)} << true;
        // The entity is decoded but the blanks at both ends stay, because they belong to the name
        // and trimming would point to another bucket.
        QTest::newRow("name kept as written")
            << bucketList(bucket(" sp&amp;ce ")) << Items{folder(u" sp&ce "_s, u"/ sp&ce "_s)} << true;
        // The namespace is the usual one, yet elements written with a prefix are not recognised:
        // names are matched as spelled. With no known root the page is not complete.
        QTest::newRow("prefixed elements are other elements")
            << QByteArray("<s3:ListAllMyBucketsResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                          "<s3:Buckets><s3:Bucket><s3:Name>a</s3:Name></s3:Bucket></s3:Buckets>"
                          "</s3:ListAllMyBucketsResult>")
            << Items{} << false;
        // The cut falls right after the opening Name tag of the second bucket. The first one has
        // closed by then and is kept; the second leaves no partial item.
        const QByteArray two = bucketList(bucket("first") + bucket("second"));
        QTest::newRow("broken off after one bucket")
            << two.left(two.indexOf("second")) << Items{folder(u"first"_s, u"/first"_s)} << false;
        QTest::newRow("an error document") << QByteArray("<Error><Code>AccessDenied</Code></Error>") << Items{}
                                           << false;
        QTest::newRow("an object listing") << QByteArray("<ListBucketResult><Contents><Key>k</Key></Contents>"
                                                         "</ListBucketResult>")
                                           << Items{} << false;
    }
    void buckets()
    {
        QFETCH(QByteArray, body);
        QFETCH(Items, items);
        QFETCH(bool, complete);
        const S3Listing::Page result = S3Listing::parseBuckets(body);
        QCOMPARE(result.items, items);
        // A bucket list never yields a token here, whatever the row.
        QCOMPARE(result.nextToken, std::nullopt);
        QCOMPARE(result.complete, complete);
    }

    void objects_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("includeMarker");
        QTest::addColumn<Items>("items");

        // Equals the default date in contents(), so rows that give no date expect this value.
        const QDateTime lastSecond = utc(2024, 1, 31, 23, 59, 59);
        // With prefix "dir/", the key "dir/" leaves an empty name and is dropped. "dir/a.txt"
        // becomes "a.txt" with path "/photos/dir/a.txt". "dir/sub/" occurs both as an object and
        // as a common prefix, and only the latter makes an item, so the folder is not listed
        // twice.
        QTest::newRow("one folder level")
            << page("dir/", contents("dir/") + contents("dir/a.txt", "12") + contents("dir/sub/") +
                                commonPrefix("dir/sub/"))
            << u"dir/"_s << false
            << Items{file(u"a.txt"_s, u"/photos/dir/a.txt"_s, 12, lastSecond),
                     folder(u"sub"_s, u"/photos/dir/sub"_s)};
        QTest::newRow("top level names are whole keys")
            << page("", contents("a.txt", "1") + commonPrefix("2024/")) << QString() << false
            << Items{file(u"a.txt"_s, u"/photos/a.txt"_s, 1, lastSecond), folder(u"2024"_s, u"/photos/2024"_s)};
        // Folders and files stay interleaved as they were sent; they are neither grouped nor
        // sorted by case.
        QTest::newRow("document order, not sorted")
            << page("", commonPrefix("b/") + contents("c") + commonPrefix("a/") + contents("A")) << QString() << false
            << Items{folder(u"b"_s, u"/photos/b"_s), file(u"c"_s, u"/photos/c"_s, 0, lastSecond),
                     folder(u"a"_s, u"/photos/a"_s), file(u"A"_s, u"/photos/A"_s, 0, lastSecond)};
        // With includeMarker the key "dir/" is kept as a folder, its slash included in both name
        // and path. A key with inner slashes also passes as a file under its whole remaining name,
        // where the other mode would drop it.
        QTest::newRow("markers with includeMarker")
            << page("", contents("dir/") + contents("dir/deep/x", "3")) << QString() << true
            << Items{folder(u"dir/"_s, u"/photos/dir/"_s), file(u"dir/deep/x"_s, u"/photos/dir/deep/x"_s, 3, lastSecond)};
        // After "dir/" is removed, "dir//" leaves just a slash and so an empty folder name, while
        // "dir//x" leaves "/x", which still contains a slash. Neither is one entry of the folder.
        QTest::newRow("doubled slash prefix gives nothing")
            << page("dir/", commonPrefix("dir//") + contents("dir//x")) << u"dir/"_s << false << Items{};
        QTest::newRow("spaces and entities kept")
            << page("dir/", contents("dir/ a &amp; b ") + commonPrefix("dir/ sub /")) << u"dir/"_s << false
            << Items{file(u" a & b "_s, u"/photos/dir/ a & b "_s, 0, lastSecond),
                     folder(u" sub "_s, u"/photos/dir/ sub "_s)};
        // The body holds UTF-8 bytes while the prefix is a QString, so the key has to be decoded
        // before the prefix is compared and cut off.
        QTest::newRow("non-ASCII")
            << page("f\xc3\xa4/", contents("f\xc3\xa4/\xe2\x82\xac.txt", "5")) << u"fä/"_s << false
            << Items{file(u"€.txt"_s, u"/photos/fä/€.txt"_s, 5, lastSecond)};
        // A Key counts by the element around it: inside a Bucket it is no object, even though it
        // matches the prefix.
        QTest::newRow("Name outside Bucket, Prefix outside CommonPrefixes")
            << page("dir/", "<Bucket><Key>dir/x</Key></Bucket>") << u"dir/"_s << false << Items{};
        QTest::newRow("Key outside Contents is ignored")
            << page("", "<Key>stray</Key>" + contents("real")) << QString() << false
            << Items{file(u"real"_s, u"/photos/real"_s, 0, lastSecond)};
    }
    void objects()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, prefix);
        QFETCH(bool, includeMarker);
        QFETCH(Items, items);
        // The bucket name is not read from the body. It is passed in and becomes the first
        // component of each item's path.
        const S3Listing::Page result = S3Listing::parseObjects(body, u"photos"_s, prefix, includeMarker);
        QCOMPARE(result.items, items);
        QVERIFY(result.complete);
    }

    // Keys a server must not send for a delimited listing, and keys that would name something
    // else than one entry of the folder: none of them becomes an entry.
    void hostileKeysAreNoEntries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("dot-dot object") << contents("dir/..");
        QTest::newRow("dot object") << contents("dir/.");
        QTest::newRow("slash below the prefix") << contents("dir/a/b");
        QTest::newRow("leading slash below the prefix") << contents("dir//b");
        QTest::newRow("outside the prefix") << contents("other/x");
        // The key has fewer characters than the prefix, so it must be turned down before anything
        // is cut off by length.
        QTest::newRow("shorter than the prefix") << contents("di");
        // The prefix is compared with case, since S3 keys that differ in case are different keys.
        QTest::newRow("prefix spelled differently") << contents("Dir/x");
        QTest::newRow("dot-dot common prefix") << commonPrefix("dir/../");
        QTest::newRow("dot common prefix") << commonPrefix("dir/./");
        QTest::newRow("common prefix with inner slash") << commonPrefix("dir/a/b/");
        QTest::newRow("common prefix outside the prefix") << commonPrefix("x/y/");
        // Nothing is left after the prefix, so the folder would otherwise list itself under an
        // empty name.
        QTest::newRow("common prefix equal to the prefix") << commonPrefix("dir/");
        QTest::newRow("common prefix without its slash") << commonPrefix("dir/sub");
        QTest::newRow("empty common prefix") << commonPrefix("");
    }
    void hostileKeysAreNoEntries()
    {
        QFETCH(QByteArray, entry);
        // A good key follows the one under test. Finding exactly "ok" shows that the bad entry was
        // skipped and that parsing went on; an empty result alone could also mean the parser had
        // stopped.
        const S3Listing::Page result = S3Listing::parseObjects(page("dir/", entry + contents("dir/ok")), u"photos"_s,
                                                               u"dir/"_s, false);
        QVERIFY(result.complete);
        QCOMPARE(result.items.size(), 1);
        QCOMPARE(result.items.first().name, u"ok"_s);
    }

    void values_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<QByteArray>("modified");
        QTest::addColumn<qint64>("parsedSize");
        QTest::addColumn<std::optional<QDateTime>>("parsedDate");
        // A typed empty optional, because a cell must have exactly the type of its column. For the
        // same reason texts are wrapped in QByteArray and sizes in qint64: a bare literal would be
        // stored as another type.
        const std::optional<QDateTime> none;
        QTest::newRow("milliseconds") << QByteArray("1") << QByteArray("2009-10-12T17:50:30.123Z") << qint64(1)
                                      << std::optional(utc(2009, 10, 12, 17, 50, 30, 123));
        QTest::newRow("whole seconds") << QByteArray("2") << QByteArray("2009-10-12T17:50:30Z") << qint64(2)
                                       << std::optional(utc(2009, 10, 12, 17, 50, 30));
        // 17:50:30 at two hours ahead of UTC is 15:50:30 UTC.
        QTest::newRow("zone offset") << QByteArray("3") << QByteArray("2009-10-12T17:50:30+02:00") << qint64(3)
                                     << std::optional(utc(2009, 10, 12, 15, 50, 30));
        // The offset is behind UTC, so 17:50:30 plus 1:30 gives 19:20:30. QDateTime holds
        // milliseconds, so .123456 comes out as 123.
        QTest::newRow("microseconds") << QByteArray("4") << QByteArray("2009-10-12T17:50:30.123456-01:30")
                                      << qint64(4) << std::optional(utc(2009, 10, 12, 19, 20, 30, 123));
        // A date that cannot be read costs only the date: the item stays and its size is still
        // parsed. This form is the one httpDate() reads, but listings do not accept it.
        QTest::newRow("HTTP date form") << QByteArray("5") << QByteArray("Mon, 12 Oct 2009 17:50:30 GMT")
                                        << qint64(5) << none;
        QTest::newRow("no zone") << QByteArray("6") << QByteArray("2009-10-12T17:50:30") << qint64(6) << none;
        QTest::newRow("impossible day") << QByteArray("7") << QByteArray("2009-02-30T17:50:30Z") << qint64(7)
                                        << none;
        QTest::newRow("empty date") << QByteArray("8") << QByteArray() << qint64(8) << none;
        // The reverse case: an unreadable size becomes 0, not the leading 12, and the date is
        // kept.
        QTest::newRow("size not a number") << QByteArray("12kB") << QByteArray("2009-10-12T17:50:30Z") << qint64(0)
                                           << std::optional(utc(2009, 10, 12, 17, 50, 30));
        QTest::newRow("size with blanks") << QByteArray(" 12") << QByteArray() << qint64(0) << none;
        QTest::newRow("empty size") << QByteArray() << QByteArray() << qint64(0) << none;
        // The largest value a qint64 can hold. One more, in the next row, gives 0 and does not
        // wrap to a negative size.
        QTest::newRow("largest size") << QByteArray("9223372036854775807") << QByteArray() << qint64(9223372036854775807)
                                      << none;
        QTest::newRow("size out of range") << QByteArray("9223372036854775808") << QByteArray() << qint64(0) << none;
        QTest::newRow("signed size") << QByteArray("+42") << QByteArray() << qint64(42) << none;
        // Above the 32-bit range, so narrowing the size anywhere on the way would show.
        QTest::newRow("five gigabytes") << QByteArray("5368709120") << QByteArray() << qint64(5368709120) << none;
    }
    void values()
    {
        QFETCH(QByteArray, size);
        QFETCH(QByteArray, modified);
        QFETCH(qint64, parsedSize);
        QFETCH(std::optional<QDateTime>, parsedDate);
        const S3Listing::Page result =
            S3Listing::parseObjects(page("", contents("k", size, modified)), u"b"_s, {}, false);
        // The extra parentheses keep the macro from splitting its argument at the commas inside
        // the braces.
        QCOMPARE(result.items, (Items{file(u"k"_s, u"/b/k"_s, parsedSize, parsedDate)}));
    }

    void continuationTokens_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<std::optional<QString>>("token");
        // Slash, plus and equals signs have to survive unchanged, since the token is handed back
        // to the server as it was received.
        QTest::newRow("next token") << QByteArray("<IsTruncated>true</IsTruncated><NextContinuationToken>1/a+b=="
                                                  "</NextContinuationToken>")
                                    << std::optional(u"1/a+b=="_s);
        QTest::newRow("token kept untrimmed")
            << QByteArray("<NextContinuationToken> t </NextContinuationToken>") << std::optional(u" t "_s);
        // An empty token is reported as no token, so a caller that continues while a token is set
        // stops here.
        QTest::newRow("empty token") << QByteArray("<IsTruncated>true</IsTruncated><NextContinuationToken>"
                                                   "</NextContinuationToken>")
                                     << std::optional<QString>();
        // The truncation flag has no effect on the result by itself; only the token says that more
        // can be fetched.
        QTest::newRow("truncated without token") << QByteArray("<IsTruncated>true</IsTruncated>")
                                                 << std::optional<QString>();
        // ContinuationToken repeats the one sent with the request. Taking it for the next would
        // ask for the same page again.
        QTest::newRow("echoed token is not the next")
            << QByteArray("<ContinuationToken>old</ContinuationToken><IsTruncated>false</IsTruncated>")
            << std::optional<QString>();
        QTest::newRow("last of two tokens")
            << QByteArray("<NextContinuationToken>a</NextContinuationToken><NextContinuationToken>b"
                          "</NextContinuationToken>")
            << std::optional(u"b"_s);
        QTest::newRow("a later empty token clears it")
            << QByteArray("<NextContinuationToken>a</NextContinuationToken><NextContinuationToken/>")
            << std::optional<QString>();
    }
    void continuationTokens()
    {
        QFETCH(QByteArray, tail);
        QFETCH(std::optional<QString>, token);
        const S3Listing::Page result =
            S3Listing::parseObjects(page("dir/", contents("dir/a"), tail), u"photos"_s, u"dir/"_s, false);
        QCOMPARE(result.nextToken, token);
        QCOMPARE(result.items.size(), 1);
        // Complete means that the document was read to its end, not that the listing is finished:
        // rows with a next token pass this check too.
        QVERIFY(result.complete);
    }

    // Nothing is thrown; what closed before the fault is kept, and the page says it is not
    // whole.
    void brokenDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<std::optional<QString>>("token");
        // The token stands after all entries, so the position of a cut decides whether items, the
        // token or both have closed.
        const QByteArray whole = page("", contents("a") + contents("b") + commonPrefix("c/"),
                                      "<NextContinuationToken>next</NextContinuationToken>");
        QTest::newRow("empty") << QByteArray() << QStringList() << std::optional<QString>();
        QTest::newRow("not XML") << QByteArray("Bad Gateway") << QStringList() << std::optional<QString>();
        QTest::newRow("HTML") << QByteArray("<html><body><p>502</body></html>") << QStringList()
                              << std::optional<QString>();
        // The cut leaves "<Key" of the second object, so only "a" has closed.
        QTest::newRow("cut inside the second object")
            << whole.left(whole.indexOf("<Key>b") + 4) << QStringList{u"a"_s} << std::optional<QString>();
        // Only "ne" of the token is left. Half a token must not be reported, as it would be sent
        // back as if it were real.
        QTest::newRow("cut inside the token")
            << whole.left(whole.indexOf("next<") + 2) << QStringList{u"a"_s, u"b"_s, u"c"_s}
            << std::optional<QString>();
        // Everything of use has closed, so items and token are all there, yet the missing end tag
        // alone makes the page incomplete.
        QTest::newRow("cut before the end tag")
            << whole.left(whole.indexOf("</ListBucketResult>")) << QStringList{u"a"_s, u"b"_s, u"c"_s}
            << std::optional(u"next"_s);
        // A second root element is not well-formed XML. The fault comes after the listing, so all
        // its content is kept but the page is still not complete.
        QTest::newRow("garbage after the document") << whole + "<extra/>" << QStringList{u"a"_s, u"b"_s, u"c"_s}
                                                    << std::optional(u"next"_s);
        // The byte 0xff never occurs in UTF-8. The object before it is kept, and the damaged key
        // is not passed on with a replacement character.
        QTest::newRow("invalid UTF-8 in a key") << page("", contents("a") + contents("b\xff")) << QStringList{u"a"_s}
                                                << std::optional<QString>();
        QTest::newRow("undefined entity") << page("", contents("a") + contents("&bogus;")) << QStringList{u"a"_s}
                                          << std::optional<QString>();
    }
    void brokenDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        QFETCH(std::optional<QString>, token);
        const S3Listing::Page result = S3Listing::parseObjects(body, u"photos"_s, {}, false);
        // Only names are gathered, as these rows are about which entries survive; sizes and paths
        // are covered by other tests.
        QStringList parsed;
        for (const FileItem& item : result.items)
            parsed.append(item.name);
        QCOMPARE(parsed, names);
        QCOMPARE(result.nextToken, token);
        QVERIFY(!result.complete);
    }

    // Well-formed answers that are no object listing: nothing in them passes for a page.
    void foreignDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("prefixed elements")
            << QByteArray("<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\"><s3:Contents>"
                          "<s3:Key>a</s3:Key><s3:Size>1</s3:Size></s3:Contents></s3:ListBucketResult>");
        QTest::newRow("error document")
            << QByteArray("<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>x</Message></Error>");
        QTest::newRow("XHTML page") << QByteArray("<html><body><p>Bad gateway</p></body></html>");
        QTest::newRow("bucket list") << QByteArray("<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket>"
                                                   "</Buckets></ListAllMyBucketsResult>");
        // The listing itself is well-formed but is not the root, and that is enough to make the
        // page incomplete.
        QTest::newRow("listing nested in another root")
            << QByteArray("<Wrapper><ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult></Wrapper>");
    }
    void foreignDocuments()
    {
        QFETCH(QByteArray, body);
        const S3Listing::Page result = S3Listing::parseObjects(body, u"b"_s, {}, false);
        QVERIFY(!result.complete);
        QCOMPARE(result.nextToken, std::nullopt);
        // The bound leaves room for one item, so what identifies a foreign answer here is the
        // complete flag and not an empty list.
        QVERIFY(result.items.size() <= 1);
    }

    // A DTD is refused before it can declare entities: no expansion, no outside file read.
    void documentTypeDeclarationsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each level repeats the one before ten times: ten characters in a, 100 in b, 1000 in c.
        // More levels would grow tenfold each.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;"
                          "&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                          "<ListBucketResult><Contents><Key>&c;</Key></Contents></ListBucketResult>");
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                          "<ListBucketResult><Contents><Key>&x;</Key></Contents></ListBucketResult>");
        // The key uses no entity at all, so this row shows that the declaration itself is refused,
        // not just the use of what it declares.
        QTest::newRow("external DTD")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/hostname\">"
                          "<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>");
    }
    void documentTypeDeclarationsAreRefused()
    {
        QFETCH(QByteArray, body);
        const S3Listing::Page result = S3Listing::parseObjects(body, u"b"_s, {}, false);
        QCOMPARE(result.items, Items{});
        QVERIFY(!result.complete);
        QCOMPARE(S3Listing::parseBuckets(body).items, Items{});
    }

    // The HTTP client keeps at most 999,999 bytes plus one chunk of a listing answer.
    void pageCutAtTheBodyLimit()
    {
        // Entries are added until they pass 1,200,000 bytes, well beyond the cut made below. The
        // counter is raised after each use, so it ends as the number of entries, named from file-0
        // to file-(keys - 1).
        QByteArray entries;
        int keys = 0;
        while (entries.size() < 1'200'000)
            entries += contents("dir/file-" + QByteArray::number(keys++), "7");
        const QByteArray body = page("dir/", entries, "<NextContinuationToken>more</NextContinuationToken>");
        // The uncut body is parsed first, so that the losses checked below can only come from the
        // cut.
        const S3Listing::Page whole = S3Listing::parseObjects(body, u"b"_s, u"dir/"_s, false);
        QVERIFY(whole.complete);
        QCOMPARE(whole.items.size(), keys);
        QCOMPARE(whole.nextToken, u"more"_s);

        // 999,999 plus a chunk of 16,384 makes 1,016,383 bytes. That is less than the entries
        // alone, so the cut falls among them and the token behind them is lost.
        const QByteArray cut = body.left(999'999 + 16384);
        const S3Listing::Page partial = S3Listing::parseObjects(cut, u"b"_s, u"dir/"_s, false);
        QVERIFY(!partial.complete);
        QCOMPARE(partial.nextToken, std::nullopt);
        QVERIFY(partial.items.size() > 0 && partial.items.size() < keys);
        // The names count up from 0, so with n items the last has to be file-(n - 1). This shows
        // that no entry before the cut was skipped and that the one cut through was not added.
        QCOMPARE(partial.items.last().name, u"file-"_s + QString::number(partial.items.size() - 1));
    }

    void httpDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QDateTime>>("date");
        const std::optional<QDateTime> none;
        QTest::newRow("RFC 1123") << u"Sun, 06 Nov 1994 08:49:37 GMT"_s << std::optional(utc(1994, 11, 6, 8, 49, 37));
        QTest::newRow("UTC") << u"Wed, 31 Jan 2024 23:59:59 UTC"_s << std::optional(utc(2024, 1, 31, 23, 59, 59));
        // The offset after GMT is applied and not ignored: 23:59:59 at one hour ahead is 22:59:59
        // UTC.
        QTest::newRow("offset after GMT")
            << u"Wed, 31 Jan 2024 23:59:59 GMT+01:00"_s << std::optional(utc(2024, 1, 31, 22, 59, 59));
        QTest::newRow("one-digit day") << u"Sun, 6 Nov 1994 08:49:37 GMT"_s << std::optional(utc(1994, 11, 6, 8, 49, 37));
        // The listing's own date form is refused here, just as the listing parser refuses the HTTP
        // form; the two are not interchangeable.
        QTest::newRow("ISO form") << u"1994-11-06T08:49:37Z"_s << none;
        QTest::newRow("asctime form") << u"Sun Nov  6 08:49:37 1994"_s << none;
        // Without a zone the moment would depend on the local clock, so there is no result instead
        // of a guess.
        QTest::newRow("no zone") << u"Sun, 06 Nov 1994 08:49:37"_s << none;
        QTest::newRow("unknown month") << u"Sun, 06 Nev 1994 08:49:37 GMT"_s << none;
        QTest::newRow("impossible time") << u"Sun, 06 Nov 1994 25:49:37 GMT"_s << none;
        // The whole text has to match; a valid date at the start is not enough.
        QTest::newRow("trailing text") << u"Sun, 06 Nov 1994 08:49:37 GMT x"_s << none;
        QTest::newRow("empty") << QString() << none;
    }
    void httpDates()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QDateTime>, date);
        QCOMPARE(httpDate(text), date);
    }
};

// Uses a core application without a GUI, so the tests run where there is no display. The moc
// output is included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(S3ListingParserTests)
#include "S3ListingParserTests.moc"
