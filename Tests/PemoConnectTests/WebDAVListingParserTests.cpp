/*
 * Feeds WebDAV multistatus bodies, built from small XML fragments, to WebDAVListingParser::parse
 * and compares the returned items and the complete flag with hand-built expectations. The byte
 * helpers nest: a property fragment goes into response, and one or more responses go into
 * multistatus, which supplies the namespace declaration they need. On the other side, file and
 * folder build the items expected from those fragments, and share one fixed time with them. Most
 * cases are table rows consumed by one slot; separate slots cover odd names, independence from
 * zone and locale, and parsing on several threads at once.
 */
#include <QtTest>

#include <thread>
#include <vector>

#include "HTTP/WebDAVListingParser.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// QTest::addColumn and QFETCH look column types up in Qt's meta-type system, so the item type and
// its list are declared to it here.
Q_DECLARE_METATYPE(pemo::FileItem)
Q_DECLARE_METATYPE(QList<pemo::FileItem>)

namespace pemo {

// QtTest finds this overload by argument-dependent lookup when a comparison of items fails, which
// is why it sits in the item's own namespace and not in the anonymous one below.
char* toString(const FileItem& item)
{
    // An absent time prints as "-", so a failure message tells it apart from a time that is set
    // but differs.
    const QString text = u"FileItem(%1, %2, dir=%3, link=%4, size=%5, modified=%6)"_s
                             .arg(item.name, item.path)
                             .arg(item.isDirectory)
                             .arg(item.isSymlink)
                             .arg(item.size)
                             .arg(item.modified ? item.modified->toString(Qt::ISODateWithMs) : u"-"_s);
    // QtTest releases the returned text with delete[], and qstrdup allocates to match. The
    // temporary UTF-8 array dies at the end of this statement, so its own pointer could not be
    // returned.
    return qstrdup(text.toUtf8().constData());
}

} // namespace pemo

namespace {

// The same moment as the default date text in fileProps. The two must change together, or every
// row that relies on both defaults fails.
const QDateTime nov6 = QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());

// Both arguments are inserted without XML escaping, so a row can pass markup or stray white space
// through them. The d prefix is not declared here, so the result is well-formed only inside
// multistatus.
QByteArray response(const QByteArray& href, const QByteArray& props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Declares the d prefix once on the root for all the fragments placed inside. Rows that need a
// different root, prefix or document type write their XML out in full.
QByteArray multistatus(const QByteArray& responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">" + responses +
           "</d:multistatus>";
}

// The empty resourcetype is what makes the entry a file; folderProps puts a collection element
// there instead. The length is taken as text so that rows can pass malformed numbers.
QByteArray fileProps(const QByteArray& length, const QByteArray& modified = "Sun, 06 Nov 1994 08:49:37 GMT")
{
    return "<d:resourcetype/><d:getcontentlength>" + length + "</d:getcontentlength><d:getlastmodified>" + modified +
           "</d:getlastmodified>";
}

const QByteArray folderProps = "<d:resourcetype><d:collection/></d:resourcetype>";

// Takes the name from the text after the last slash, so "/dav/docs/a.txt" gives "a.txt". For "/"
// that text would be empty, so the root uses its path as its name. Pass other paths without a
// trailing slash, or the expected name becomes empty.
FileItem file(const QString& path, qint64 size, std::optional<QDateTime> modified = nov6)
{
    const QString name = path == u"/"_s ? path : path.section(u'/', -1);
    return {name, path, false, false, size, modified, std::nullopt};
}

// A folder is expected with size 0 and, by default, no time, because folderProps carries no date.
FileItem folder(const QString& path, std::optional<QDateTime> modified = std::nullopt)
{
    const QString name = path == u"/"_s ? path : path.section(u'/', -1);
    return {name, path, true, false, 0, modified, std::nullopt};
}

} // namespace

// QtTest runs the slots one by one. A slot whose name ends in _data runs before its namesake and
// fills the table, and the namesake then runs once per row.
class WebDAVListingParserTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_data()
    {
        // Column names and types must match the QFETCH lines in parses, and each row streams its
        // values in this order.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<FileItem>>("items");
        QTest::addColumn<bool>("complete");

        // The folder's href ends in a slash, while the expected path does not: "/dav/docs/"
        // becomes "/dav/docs" and the name "docs".
        const QByteArray folderAndFile = response("/dav/docs/", folderProps) +
                                         response("/dav/docs/a.txt", fileProps("12"));
        const QList<FileItem> docs {folder(u"/dav/docs"_s), file(u"/dav/docs/a.txt"_s, 12)};

        QTest::newRow("folder and file") << multistatus(folderAndFile) << docs << true;
        // The body states 99 bytes for a collection, yet the expected size stays 0.
        QTest::newRow("folder size ignored")
            << multistatus(response("/f/", folderProps + "<d:getcontentlength>99</d:getcontentlength>"))
            << QList<FileItem> {folder(u"/f"_s)} << true;
        QTest::newRow("upper-case prefix")
            << QByteArray("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/docs/</D:href><D:propstat><D:prop>"
                          "<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
                          "<D:response><D:href>/dav/docs/a.txt</D:href><D:propstat><D:prop><D:getcontentlength>12"
                          "</D:getcontentlength><D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
                          "</D:prop></D:propstat></D:response></D:multistatus>")
            << docs << true;
        // The default namespace and ns0 are bound to the same URI and mixed freely, even within
        // one response, so matching on a literal prefix would miss elements.
        QTest::newRow("numbered prefix and default namespace")
            << QByteArray("<multistatus xmlns=\"DAV:\" xmlns:ns0=\"DAV:\"><response><href>/dav/docs/</href>"
                          "<ns0:propstat><ns0:prop><resourcetype><ns0:collection/></resourcetype></ns0:prop>"
                          "</ns0:propstat></response><ns0:response><ns0:href>/dav/docs/a.txt</ns0:href><propstat>"
                          "<prop><ns0:getcontentlength>12</ns0:getcontentlength><getlastmodified>Sun, 06 Nov 1994 "
                          "08:49:37 GMT</getlastmodified></prop></propstat></ns0:response></multistatus>")
            << docs << true;
        // Elements are matched by local name alone, so a foreign namespace still yields an entry.
        // With no properties at all, the entry is a file of size 0 without a time.
        QTest::newRow("other namespace, same local names")
            << QByteArray("<x:multistatus xmlns:x=\"urn:other\"><x:response><x:href>/a</x:href></x:response>"
                          "</x:multistatus>")
            << QList<FileItem> {file(u"/a"_s, 0, std::nullopt)} << true;
        // Scheme, host, port, query and fragment are all dropped, leaving just the path.
        QTest::newRow("absolute URL href")
            << multistatus(response("https://dav.example:8443/dav/docs/a.txt?x=1#y", fileProps("12")))
            << QList<FileItem> {file(u"/dav/docs/a.txt"_s, 12)} << true;
        // %20 becomes a space and the two bytes %C3%BC become one ü, while "+" stays a plus sign,
        // as it has no special meaning in a URL path.
        QTest::newRow("percent escapes")
            << multistatus(response("/dav/my%20f%C3%BCle+1.txt", fileProps("3")))
            << QList<FileItem> {file(u"/dav/my füle+1.txt"_s, 3)} << true;
        QTest::newRow("broken escape used as written")
            << multistatus(response("/dav/100%/x%zz", fileProps("3")))
            << QList<FileItem> {file(u"/dav/100%/x%zz"_s, 3)} << true;
        // The byte 0xFF can't occur in UTF-8, so decoding it would lose the name; the href text is
        // kept instead.
        QTest::newRow("escape that is not UTF-8 used as written")
            << multistatus(response("/dav/%FF.bin", fileProps("3")))
            << QList<FileItem> {file(u"/dav/%FF.bin"_s, 3)} << true;
        QTest::newRow("root href") << multistatus(response("/", folderProps))
                                   << QList<FileItem> {folder(u"/"_s)} << true;
        // Outer white space goes, the doubled slash collapses and the "." segment disappears.
        QTest::newRow("href with white space and dots")
            << multistatus(response("\n   /dav//a/./b.txt  \n", fileProps("1")))
            << QList<FileItem> {file(u"/dav/a/b.txt"_s, 1)} << true;
        QTest::newRow("first of two hrefs wins")
            << multistatus("<d:response><d:href>/first</d:href><d:href>/second</d:href></d:response>")
            << QList<FileItem> {file(u"/first"_s, 0, std::nullopt)} << true;
        // The second response has neither length nor date. If values were carried over, /b would
        // show 5 bytes and the date of /a.
        QTest::newRow("values reset per response")
            << multistatus(response("/a", fileProps("5")) + response("/b", "<d:resourcetype/>"))
            << QList<FileItem> {file(u"/a"_s, 5), file(u"/b"_s, 0, std::nullopt)} << true;
        // An empty element counts as a new value: it replaces the 5 and the date read just before
        // it.
        QTest::newRow("later empty property resets")
            << multistatus(response("/a", fileProps("5") + "<d:getcontentlength/><d:getlastmodified></d:getlastmodified>"))
            << QList<FileItem> {file(u"/a"_s, 0, std::nullopt)} << true;
        QTest::newRow("document order, duplicates kept")
            << multistatus(response("/z", fileProps("1")) + response("/a", fileProps("2")) +
                           response("/z", fileProps("1")))
            << QList<FileItem> {file(u"/z"_s, 1), file(u"/a"_s, 2), file(u"/z"_s, 1)} << true;
        QTest::newRow("CDATA is not collected")
            << multistatus("<d:response><d:href>/a</d:href><d:getcontentlength><![CDATA[77]]></d:getcontentlength>"
                           "</d:response>")
            << QList<FileItem> {file(u"/a"_s, 0, std::nullopt)} << true;

        // Content lengths.
        const auto sized = [](const QByteArray& length) { return multistatus(response("/s", fileProps(length))); };
        // White space around the number is dropped, while a blank between digits, as in "4 2"
        // below, makes the whole value 0.
        QTest::newRow("length with blanks") << sized("\n  42 \t") << QList<FileItem> {file(u"/s"_s, 42)} << true;
        QTest::newRow("length plus sign") << sized("+42") << QList<FileItem> {file(u"/s"_s, 42)} << true;
        // A negative length is passed on as it is, so callers of the parser can meet sizes below
        // zero.
        QTest::newRow("length minus sign") << sized("-42") << QList<FileItem> {file(u"/s"_s, -42)} << true;
        QTest::newRow("length lone sign") << sized("-") << QList<FileItem> {file(u"/s"_s, 0)} << true;
        // The whole text has to be a number: "4x2" gives 0, not the leading 4.
        QTest::newRow("length non-digit") << sized("4x2") << QList<FileItem> {file(u"/s"_s, 0)} << true;
        QTest::newRow("length inner blank") << sized("4 2") << QList<FileItem> {file(u"/s"_s, 0)} << true;
        // This is 2^63, one more than a qint64 can hold. It gives 0 and is neither wrapped nor
        // clamped; the next row is the largest value that fits.
        QTest::newRow("length beyond 64 bits")
            << sized("9223372036854775808") << QList<FileItem> {file(u"/s"_s, 0)} << true;
        QTest::newRow("length at 64 bits")
            << sized("9223372036854775807") << QList<FileItem> {file(u"/s"_s, 9223372036854775807LL)} << true;

        // Dates.
        const auto dated = [](const QByteArray& date) { return multistatus(response("/s", fileProps("1", date))); };
        QTest::newRow("date GMT") << dated("Sun, 06 Nov 1994 08:49:37 GMT") << QList<FileItem> {file(u"/s"_s, 1)}
                                  << true;
        // An unusable date costs the entry its time and nothing more: the item stays, and the
        // listing still counts as complete.
        QTest::newRow("date ISO 8601") << dated("1994-11-06T08:49:37Z")
                                       << QList<FileItem> {file(u"/s"_s, 1, std::nullopt)} << true;
        // Without a zone the moment would be ambiguous, so no time is reported.
        QTest::newRow("date without zone") << dated("Sun, 06 Nov 1994 08:49:37")
                                           << QList<FileItem> {file(u"/s"_s, 1, std::nullopt)} << true;
        QTest::newRow("date impossible day") << dated("Thu, 31 Feb 2024 08:49:37 GMT")
                                             << QList<FileItem> {file(u"/s"_s, 1, std::nullopt)} << true;

        // Broken documents keep what closed before the fault and are never complete.
        const QByteArray three = multistatus(response("/1", fileProps("1")) + response("/2", fileProps("2")) +
                                             response("/3", fileProps("3")));
        // Cuts exactly where the third response starts, so two entries have closed but the root
        // element is still open.
        const QByteArray firstTwo = three.left(three.indexOf("<d:response><d:href>/3"));
        QTest::newRow("cut after second of three")
            << firstTwo << QList<FileItem> {file(u"/1"_s, 1), file(u"/2"_s, 2)} << false;
        // The third response has begun and its href has been read, but it never closes, so it
        // yields no item.
        QTest::newRow("cut inside third")
            << three.left(three.indexOf("<d:getcontentlength>3"))
            << QList<FileItem> {file(u"/1"_s, 1), file(u"/2"_s, 2)} << false;
        // The root's end tag has 16 characters, and dropping five leaves "</d:multist". All three
        // entries had closed by then, so they are kept although the document is unfinished.
        QTest::newRow("cut before the end tag")
            << three.left(three.size() - 5) << QList<FileItem> {file(u"/1"_s, 1), file(u"/2"_s, 2), file(u"/3"_s, 3)}
            << false;
        // An empty folder and an empty reply both give no items; the complete flag is what tells
        // them apart.
        QTest::newRow("empty body") << QByteArray() << QList<FileItem> {} << false;
        QTest::newRow("HTML page") << QByteArray("<html><body><h1>502 Bad Gateway</h1><br></body></html>")
                                   << QList<FileItem> {} << false;
        // The body parses without error and even yields an item, but its root is not a
        // multistatus, so the listing is not complete. Having items is therefore no proof of a
        // real listing.
        QTest::newRow("well-formed, not a multistatus")
            << QByteArray("<html><body><d:response xmlns:d=\"DAV:\"><d:href>/a</d:href></d:response></body></html>")
            << QList<FileItem> {file(u"/a"_s, 0, std::nullopt)} << false;
        QTest::newRow("plain text") << QByteArray("Internal Server Error") << QList<FileItem> {} << false;
        QTest::newRow("garbage after good entry")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\">") + response("/1", fileProps("1")) + "<d:response><<>>"
            << QList<FileItem> {file(u"/1"_s, 1)} << false;
        // The d prefix is never declared, which is a namespace error on the root element itself,
        // so no entry is reached.
        QTest::newRow("unbound prefix") << QByteArray("<d:multistatus><d:response><d:href>/a</d:href></d:response>"
                                                      "</d:multistatus>")
                                        << QList<FileItem> {} << false;
        QTest::newRow("undeclared entity")
            << multistatus("<d:response><d:href>/a&undefined;</d:href></d:response>") << QList<FileItem> {} << false;
        // XML allows one root element. The first one closed properly, yet what follows it still
        // takes the complete flag away.
        QTest::newRow("second root element")
            << multistatus(response("/1", fileProps("1"))) + "<d:multistatus xmlns:d=\"DAV:\"/>"
            << QList<FileItem> {file(u"/1"_s, 1)} << false;

        // A document type is refused before anything in it takes effect.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
                          "&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><d:multistatus "
                          "xmlns:d=\"DAV:\"><d:response><d:href>/&c;</d:href></d:response></d:multistatus>")
            << QList<FileItem> {} << false;
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/&x;</d:href></d:response>"
                          "</d:multistatus>")
            << QList<FileItem> {} << false;
        // No entity is used here and the entry itself is well-formed; the document type alone is
        // enough to end with no items.
        QTest::newRow("external DTD")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m SYSTEM \"http://127.0.0.1:1/x.dtd\">"
                          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href></d:response>"
                          "</d:multistatus>")
            << QList<FileItem> {} << false;
        QTest::newRow("parameter entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
                          "<d:multistatus xmlns:d=\"DAV:\"/>")
            << QList<FileItem> {} << false;
    }

    void parses()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<FileItem>, items);
        QFETCH(bool, complete);

        // Depends on the body alone, so the rows are independent of each other and of their order.
        const WebDAVListing listing = WebDAVListingParser::parse(body);
        QCOMPARE(listing.items, items);
        QCOMPARE(listing.complete, complete);
    }

    // Names as a server may spell them reach the caller unchanged; keeping only sound
    // children is the backend's job.
    void keepsOddNamesForTheCaller()
    {
        // %2F decodes to a real slash, so the path "/d/a/b" no longer shows that "a%2Fb" was one
        // segment. %00 decodes to a NUL character.
        const WebDAVListing listing = WebDAVListingParser::parse(
            multistatus(response("/d/a%2Fb", fileProps("1")) + response("/d/%00x", fileProps("1"))));
        QVERIFY(listing.complete);
        // Must come before the indexing below: a failed QCOMPARE returns from the slot, so a short
        // list is never read past its end.
        QCOMPARE(listing.items.size(), 2);
        QCOMPARE(listing.items[0].path, u"/d/a/b"_s);
        // The name is two characters long, NUL and x. Treating it as a C string would cut it to
        // nothing.
        QCOMPARE(listing.items[1].name, QString(QChar(u'\0')) + u"x"_s);
    }

    // The date must not depend on the machine's zone or locale.
    void datesIgnoreLocalZoneAndLocale()
    {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; the restore below relies on that difference.
        const QByteArray savedTZ = qgetenv("TZ");
        // Kathmandu is 5 hours 45 minutes ahead of UTC, so a date read as local time would be
        // 20700 seconds off. The German locale set below writes Sunday as "So", so locale-bound
        // parsing would stumble over "Sun".
        qputenv("TZ", "Asia/Kathmandu");
        const QLocale savedLocale;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const WebDAVListing listing = WebDAVListingParser::parse(multistatus(response("/s", fileProps("1"))));
        // Locale and zone belong to the whole process. They are restored before the comparisons,
        // because a failing QCOMPARE returns at once and would leave them changed for later slots.
        QLocale::setDefault(savedLocale);
        savedTZ.isNull() ? qunsetenv("TZ") : qputenv("TZ", savedTZ);
        // value(0) gives a default-made item when the list is empty, so that case fails here and
        // the dereference on the next line is not reached.
        QCOMPARE(listing.items.value(0).modified, std::optional<QDateTime>(nov6));
        QCOMPARE(listing.items.value(0).modified->toSecsSinceEpoch(), 784111777);
    }

    // Eight threads parse one shared body 20 times each. The body is only read, and each thread
    // writes to its own result, so hidden shared state in the parser is what could make the
    // results differ.
    void parsesOnManyThreadsAtOnce()
    {
        QByteArray responses;
        // The index serves as both name and length, so /f199 must have size 199 and a mix-up
        // between entries shows.
        for (int i = 0; i < 200; ++i)
            responses += response("/f" + QByteArray::number(i), fileProps(QByteArray::number(i)));
        const QByteArray body = multistatus(responses);
        // Sized up front, so the references the threads hold to the elements stay valid.
        std::vector<WebDAVListing> results(8);
        {
            // The jthread destructors join at the end of this block, so the results are read only
            // after all writes are done.
            std::vector<std::jthread> threads;
            for (WebDAVListing& result : results)
                threads.emplace_back([&] {
                    for (int round = 0; round < 20; ++round)
                        result = WebDAVListingParser::parse(body);
                });
        }
        // Checked here on the test's own thread, since the check macros return from the enclosing
        // function on failure, which inside a worker would leave just the lambda.
        for (const WebDAVListing& result : results) {
            QVERIFY(result.complete);
            QCOMPARE(result.items.size(), 200);
            QCOMPARE(result.items[199], file(u"/f199"_s, 199));
        }
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc output is included
// afterwards because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(WebDAVListingParserTests)
#include "WebDAVListingParserTests.moc"
