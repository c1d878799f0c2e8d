/*
 * Runs the WebDAV backend against small servers that answer with prepared bytes, and checks both
 * the requests it sends and the results or errors it makes of the answers. A test usually builds a
 * reply from entry, multistatus and answer207, gives it to a FakeHTTPServer, calls the backend
 * made by davAt and then reads server.requests(). The address tests need no server, since they
 * look only at the request object or at the constructor. Expected messages come from PemoError and
 * L, so they follow the current language. The server has to be created before the backend, which
 * needs its port.
 */
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "FakeHTTPServer.hpp"
#include "FakeTCPPeer.hpp"
#include "HTTP/WebDAVFileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;
using Kind = PemoError::Kind;

Q_DECLARE_METATYPE(std::optional<pemo::PemoError>)

namespace {

// Builds one response element. The href goes in as it is, neither percent-encoded nor XML-escaped,
// so the caller passes it in the form a server would send. Folders get a length too, 0 by default.
QByteArray entry(const QByteArray& href, bool collection, qint64 size = 0)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>" +
           (collection ? "<d:collection/>" : "") + "</d:resourcetype><d:getcontentlength>" +
           QByteArray::number(size) + "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response>";
}

// Binds the prefix d that entry uses, so entries are valid XML only inside this element. With no
// entries it gives a well-formed answer that lists nothing.
QByteArray multistatus(const QByteArray& responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

QByteArray answer207(const QByteArray& body)
{
    return httpAnswer(207, body, "Content-Type: application/xml\r\n");
}

// The message expected when a listing cannot be trusted to be complete. It must match the
// backend's wording letter for letter in both languages, and path is to be given without a
// trailing slash.
QString listingCut(const QString& path)
{
    return L(u"Der Server hat den Inhalt von „"_s + path + u"“ nicht vollständig geliefert."_s,
             u"The server did not deliver the complete contents of “"_s + path + u"”."_s);
}

// Plain HTTP with home folder /dav. The object is constructed directly in the caller's variable,
// so returning it needs neither a copy nor a move.
WebDAVFileSystem davAt(int port, const QString& user = u"anna"_s, const QString& password = u"pw"_s)
{
    return WebDAVFileSystem(u"127.0.0.1"_s, port, false, user, password, u"/dav"_s, false, false);
}

} // namespace

class WebDAVFileSystemTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- addresses --------------------------------------------------------------------

    void urls_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QByteArray>("url");

        // The scheme's own port is left out of the URL: 443 for https here, 80 for http in the
        // next row.
        QTest::newRow("https default port") << true << qint64(443) << u"/a/b.txt"_s << false
                                            << QByteArray("https://dav.example/a/b.txt");
        QTest::newRow("http default port") << false << qint64(80) << u"/a"_s << false
                                           << QByteArray("http://dav.example/a");
        // Any other port is written out, and directory set to true adds the closing slash: /a
        // becomes /a/.
        QTest::newRow("https other port") << true << qint64(8443) << u"/a"_s << true
                                          << QByteArray("https://dav.example:8443/a/");
        // 443 is the default for https only, so with http it has to appear.
        QTest::newRow("http on 443") << false << qint64(443) << u"/a"_s << false
                                     << QByteArray("http://dav.example:443/a");
        // The root is a single slash whether or not it is asked for as a folder; the folder's
        // closing slash must not turn it into two.
        QTest::newRow("root plain") << true << qint64(443) << u"/"_s << false << QByteArray("https://dav.example/");
        QTest::newRow("root folder") << true << qint64(443) << u"/"_s << true << QByteArray("https://dav.example/");
        // An unescaped ? or # would end the path and start a query or a fragment. The % must
        // become %25, or the server would decode it as the start of an escape. The + and ; are
        // escaped as well.
        QTest::newRow("escaped characters")
            << true << qint64(443) << u"/my docs/100% a+b;c?d#e.txt"_s << false
            << QByteArray("https://dav.example/my%20docs/100%25%20a%2Bb%3Bc%3Fd%23e.txt");
        // These characters may stand in a path as they are and must not be escaped.
        QTest::newRow("kept characters") << true << qint64(443) << u"/-._~!$&'()*,=:@"_s << false
                                         << QByteArray("https://dav.example/-._~!$&'()*,=:@");
        // Escaping works on the UTF-8 bytes: ü is C3 BC and becomes %C3%BC, and each of the two
        // Japanese characters takes three bytes.
        QTest::newRow("non-ASCII") << true << qint64(443) << u"/Grüße/日本"_s << false
                                   << QByteArray("https://dav.example/Gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC");
        // Empty and "." segments drop out, which leaves a, b and c. The slash at the end is there
        // because directory is true.
        QTest::newRow("doubled slashes and dots") << true << qint64(443) << u"//a/./b//c/"_s << true
                                                  << QByteArray("https://dav.example/a/b/c/");
        // The first ".." takes back a, the second finds nothing left above the root and is
        // ignored, so only b remains.
        QTest::newRow("dot-dot resolved") << true << qint64(443) << u"/a/../../b"_s << false
                                          << QByteArray("https://dav.example/b");
    }

    void urls()
    {
        QFETCH(bool, tls);
        QFETCH(qint64, port);
        QFETCH(QString, path);
        QFETCH(bool, directory);
        QFETCH(QByteArray, url);
        // Only the request is built and nothing is sent, so the host need not exist. The encoded
        // form is compared because a decoded one would hide differences in escaping.
        const WebDAVFileSystem dav(u"dav.example"_s, port, tls, u"u"_s, u"p"_s, u"/"_s, false, false);
        QCOMPARE(dav.request("GET", path, directory).url.toEncoded(), url);
    }

    void invalidHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << QString();
        // Pasted into a URL, this text would be split at the slash, and a part of the host would
        // end up in the path.
        QTest::newRow("with a path") << u"dav.example/evil"_s;
        // Here the part before the @ would be read as a user name and the connection would go to
        // dav.example.
        QTest::newRow("with credentials") << u"user@dav.example"_s;
        QTest::newRow("with a space") << u"dav example"_s;
    }

    void invalidHost()
    {
        QFETCH(QString, host);
        // The constructor itself throws, so a backend with an unusable host never comes into
        // being. The message quotes the host exactly as it was given.
        const std::optional<PemoError> error = errorOf(
            [&] { WebDAVFileSystem(host, 443, true, u"u"_s, u"p"_s, u"/"_s, false, false); });
        QCOMPARE(error, std::optional(PemoError::generic(
                            L(u"Ungültige Adresse „"_s + host + u"“."_s, u"Invalid address “"_s + host + u"”."_s))));
    }

    void homeFolder_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        // An empty home means the root. Otherwise a trailing slash is removed, except from the
        // root itself, which consists of nothing else.
        QTest::newRow("empty") << QString() << u"/"_s;
        QTest::newRow("trailing slash") << u"/remote.php/dav/files/anna/"_s << u"/remote.php/dav/files/anna"_s;
        QTest::newRow("plain") << u"/"_s << u"/"_s;
    }

    void homeFolder()
    {
        QFETCH(QString, home);
        QFETCH(QString, expected);
        WebDAVFileSystem dav(u"dav.example"_s, 443, true, u"u"_s, u"p"_s, home, true, false);
        QCOMPARE(dav.homeDirectory({}), expected);
        // Follows from the seventh constructor argument, which is true here, while isEncrypted()
        // follows from the TLS flag.
        QVERIFY(dav.preservesModificationDates());
        QVERIFY(dav.isEncrypted());
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // An empty optional stands for a request without the header, which is different from a
        // header with an empty value.
        QTest::addColumn<std::optional<QByteArray>>("authorization");
        QTest::newRow("user and password") << u"anna"_s << u"geheim"_s
                                           << std::optional<QByteArray>("Basic YW5uYTpnZWhlaW0=");
        // The colon stays even without a password: "anna:" is what gets encoded.
        QTest::newRow("empty password") << u"anna"_s << QString() << std::optional<QByteArray>("Basic YW5uYTo=");
        // Without a user nothing is sent, although a password is set.
        QTest::newRow("no user") << QString() << u"geheim"_s << std::optional<QByteArray>();
        // User and password are encoded as UTF-8. The password may contain a colon, because the
        // first one ends the user name.
        QTest::newRow("non-ASCII") << u"jörg"_s << u"pä:ss"_s
                                   << std::optional<QByteArray>("Basic " + u"jörg:pä:ss"_s.toUtf8().toBase64());
    }

    void credentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(std::optional<QByteArray>, authorization);
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(201, {})); });
        WebDAVFileSystem dav = davAt(server.port(), user, password);
        dav.createDirectory(u"/dav/new"_s, {});
        // value(0) gives an empty request if none arrived, so the comparisons below fail cleanly
        // instead of reading past the end of the list.
        const FakeHTTPRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, QByteArray("MKCOL"));
        // A folder is created under its URL with a closing slash, although the caller passed none.
        QCOMPARE(seen.target, QByteArray("/dav/new/"));
        QCOMPARE(seen.header("Authorization"), authorization);
    }

    // --- listings ---------------------------------------------------------------------

    void listSendsADepthOnePropfind()
    {
        FakeHTTPServer server([](auto& exchange) {
            // Like a real server, the answer lists the folder itself first. That entry must be
            // dropped, which leaves one item.
            exchange.write(answer207(multistatus(entry("/dav/docs/", true) + entry("/dav/docs/a.txt", false, 5))));
        });
        WebDAVFileSystem dav = davAt(server.port());
        const QList<FileItem> items = dav.list(u"/dav/docs/"_s, {});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].path, u"/dav/docs/a.txt"_s);
        QCOMPARE(items[0].size, 5);
        const FakeHTTPRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, QByteArray("PROPFIND"));
        QCOMPARE(seen.target, QByteArray("/dav/docs/"));
        QCOMPARE(seen.header("Depth"), std::optional<QByteArray>("1"));
        QCOMPARE(seen.header("Content-Type"), std::optional<QByteArray>("application/xml; charset=utf-8"));
        // 39 bytes for the XML declaration with its line break and 115 for the elements. Asking
        // for another property changes both this number and the text below.
        QCOMPARE(seen.body.size(), 154);
        QCOMPARE(seen.body, QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\">"
                                       "<d:prop><d:resourcetype/><d:getcontentlength/><d:getlastmodified/></d:prop>"
                                       "</d:propfind>"));
    }

    // A server may answer with anything; only sound direct children are entries.
    void listKeepsOnlyDirectChildren()
    {
        // In "döcs" the ö can arrive as one character (%C3%B6) or as o with a combining mark
        // (o%CC%88), and both forms must be recognised as the listed folder. An href may also be a
        // full URL: the one for sub lacks the server's port and still counts, since its path fits.
        const QByteArray responses =
            entry("/dav/d%C3%B6cs/", true) +                 // the folder itself, precomposed
            entry("/dav/do%CC%88cs/", true) +                // the folder itself, decomposed
            entry("/dav/d%C3%B6cs/kept.txt", false, 1) +
            entry("http://127.0.0.1/dav/d%C3%B6cs/sub/", true) +
            entry("/dav/d%C3%B6cs/sub/grandchild", false) +  // deeper
            entry("/dav/other/x", false) +                   // elsewhere
            entry("/dav/d%C3%B6cs/a%2Fb", false) +           // "/" inside the name
            entry("/dav/d%C3%B6cs/%00nul", false) +          // NUL inside the name
            entry("/dav/d%C3%B6cs/..", true) +               // the parent
            entry("/dav/d%C3%B6cs/.", true) +                // the folder again
            entry("/", true) + entry("", false) +
            entry("/dav/D%C3%B6cs/case", false);             // other letter case is another folder
        // The handler refers to responses, which is declared first and therefore outlives the
        // server.
        FakeHTTPServer server([&](auto& exchange) { exchange.write(answer207(multistatus(responses))); });
        WebDAVFileSystem dav = davAt(server.port());
        QStringList paths;
        for (const FileItem& item : dav.list(u"/dav/döcs"_s, {}))
            paths << item.path;
        // The entries keep the order of the answer, and sub loses its closing slash.
        QCOMPARE(paths, (QStringList {u"/dav/döcs/kept.txt"_s, u"/dav/döcs/sub"_s}));
    }

    void listFailsOnAnIncompleteAnswer_data()
    {
        QTest::addColumn<QByteArray>("reply");

        QByteArray many;
        // The loop ends by size, not by count: it adds entries until they come to at least 1.2
        // million bytes.
        for (int i = 0; many.size() < 1'200'000; ++i)
            many += entry("/dav/docs/file-" + QByteArray::number(i), false, i);
        const QByteArray complete = multistatus(entry("/dav/docs/", true) + many);
        // The XML is complete and well-formed, so only its size can make the listing fail. Showing
        // the part that fitted would pass for the whole folder.
        QTest::newRow("cut at the body limit") << answer207(complete);
        // Without a length the end of the connection ends the body: a cut is not visible to
        // the transport, only to the parser.
        const QByteArray unframed = "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n";
        const QByteArray small = multistatus(entry("/dav/docs/", true) + entry("/dav/docs/a", false) +
                                             entry("/dav/docs/b", false));
        // Cut right before the entry for b: the folder and a are complete, but the closing tag is
        // missing. Returning a alone would make b look deleted.
        QTest::newRow("breaks off") << unframed + small.left(small.indexOf("<d:response><d:href>/dav/docs/b"));
        // Well-formed markup, but its root is not a multistatus. Taking it for a folder without
        // entries would be wrong.
        QTest::newRow("not XML") << answer207("<html><body>Maintenance</body></html>");
        QTest::newRow("empty") << answer207({});
    }

    void listFailsOnAnIncompleteAnswer()
    {
        QFETCH(QByteArray, reply);
        FakeHTTPServer server([&](auto& exchange) { exchange.write(reply); });
        WebDAVFileSystem dav = davAt(server.port());
        // The path in the message has lost the slash that the call passed.
        QCOMPARE(errorOf([&] { dav.list(u"/dav/docs/"_s, {}); }),
                 std::optional(PemoError::generic(listingCut(u"/dav/docs"_s))));
    }

    void listFailuresAreTranslated_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<PemoError>>("error");
        QTest::newRow("401") << httpAnswer(401, {}) << std::optional(PemoError::authenticationFailed());
        QTest::newRow("404") << httpAnswer(404, {}) << std::optional(PemoError::notFound(u"/dav/docs"_s));
        // The header promises 900 bytes and only 8 follow. Here the transport itself can see the
        // cut, so the error is a lost connection and not an incomplete listing.
        QTest::newRow("cut transfer") << QByteArray("HTTP/1.1 207 OK\r\nContent-Length: 900\r\n\r\n<d:multi")
                                      << std::optional(PemoError::connectionLost());
    }

    void listFailuresAreTranslated()
    {
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<PemoError>, error);
        FakeHTTPServer server([&](auto& exchange) { exchange.write(reply); });
        WebDAVFileSystem dav = davAt(server.port());
        QCOMPARE(errorOf([&] { dav.list(u"/dav/docs/"_s, {}); }), error);
    }

    void unreachableServerNamesTheHost()
    {
        const ClosedPort closed;
        WebDAVFileSystem dav = davAt(closed.port());
        // The error carries the host alone, without the port.
        QCOMPARE(errorOf([&] { dav.connect({}); }), std::optional(PemoError::hostUnreachable(u"127.0.0.1"_s)));
    }

    // --- single entries ---------------------------------------------------------------

    void statAsksThePlainURL()
    {
        // The server answers with a closing slash although the request had none, as happens for
        // folders. The item must be accepted all the same and its path stay /dav/f.
        FakeHTTPServer server([](auto& exchange) { exchange.write(answer207(multistatus(entry("/dav/f/", true)))); });
        WebDAVFileSystem dav = davAt(server.port());
        const FileItem item = dav.stat(u"/dav/f"_s, {});
        QVERIFY(item.isDirectory);
        QCOMPARE(item.path, u"/dav/f"_s);
        // Before the answer it is not known whether the path is a file or a folder, so the URL is
        // asked for as given. Depth 0 limits the answer to the entry itself.
        QCOMPARE(server.requests().value(0).target, QByteArray("/dav/f"));
        QCOMPARE(server.requests().value(0).header("Depth"), std::optional<QByteArray>("0"));
    }

    void statOfAnEmptyAnswerIsNotFound()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.write(answer207(multistatus({}))); });
        WebDAVFileSystem dav = davAt(server.port());
        // The path comes back exactly as the caller wrote it, with the doubled slash and the
        // trailing one, whereas list reports a tidied path.
        QCOMPARE(errorOf([&] { dav.stat(u"//dav/gone/"_s, {}); }),
                 std::optional(PemoError::notFound(u"//dav/gone/"_s)));
    }

    // --- renames ----------------------------------------------------------------------

    void rename_data()
    {
        // rename first asks with PROPFIND what the source is. For a folder both URLs of the MOVE
        // get a closing slash, for a file neither does.
        QTest::addColumn<QByteArray>("statReply");
        QTest::addColumn<QByteArray>("moveTarget");
        QTest::addColumn<QByteArray>("destinationPath");
        QTest::newRow("folder") << answer207(multistatus(entry("/dav/a b/", true))) << QByteArray("/dav/a%20b/")
                                << QByteArray("/dav/c%2Bd/");
        QTest::newRow("file") << answer207(multistatus(entry("/dav/a b", false))) << QByteArray("/dav/a%20b")
                              << QByteArray("/dav/c%2Bd");
        // A failed PROPFIND does not end the rename: the MOVE still goes out with the plain URLs,
        // and its answer decides.
        QTest::newRow("source not found") << httpAnswer(404, {}) << QByteArray("/dav/a%20b")
                                          << QByteArray("/dav/c%2Bd");
    }

    void rename()
    {
        QFETCH(QByteArray, statReply);
        QFETCH(QByteArray, moveTarget);
        QFETCH(QByteArray, destinationPath);
        FakeHTTPServer server([&](auto& exchange) {
            // One handler serves both steps and picks the reply by method, so the MOVE succeeds
            // whatever the PROPFIND returned.
            exchange.write(exchange.request().method == "PROPFIND" ? statReply : httpAnswer(201, {}));
        });
        WebDAVFileSystem dav = davAt(server.port());
        dav.rename(u"/dav/a b"_s, u"/dav/c+d"_s, {});
        QCOMPARE(server.requests().size(), 2);
        const FakeHTTPRequest move = server.requests().value(1);
        QCOMPARE(move.method, QByteArray("MOVE"));
        QCOMPARE(move.target, moveTarget);
        // The destination is a full URL with scheme, host and port, escaped like any request URL:
        // c+d becomes c%2Bd.
        QCOMPARE(move.header("Destination"),
                 std::optional("http://127.0.0.1:" + QByteArray::number(server.port()) + destinationPath));
        // F forbids the server to replace an existing target, so the check and the move are one
        // step on the server.
        QCOMPARE(move.header("Overwrite"), std::optional<QByteArray>("F"));
    }

    void renameOntoAnExistingNameNamesTheSource()
    {
        FakeHTTPServer server([&](auto& exchange) {
            // 412 is the answer to a MOVE whose target exists while overwriting is forbidden. It
            // must become alreadyExists with the source's path, not the target's.
            exchange.write(exchange.request().method == "PROPFIND" ? answer207(multistatus(entry("/dav/a", false)))
                                                                   : httpAnswer(412, {}));
        });
        WebDAVFileSystem dav = davAt(server.port());
        QCOMPARE(errorOf([&] { dav.rename(u"/dav/a"_s, u"/dav/b"_s, {}); }),
                 std::optional(PemoError::alreadyExists(u"/dav/a"_s)));
    }

    // --- uploads and downloads --------------------------------------------------------

    void uploadDate_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<long>("nanoseconds");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("whole") << qint64(1'700'000'000) << 0L << QByteArray("1700000000");
        QTest::newRow("fraction dropped") << qint64(1'700'000'000) << 900'000'000L << QByteArray("1700000000");
        // The nanoseconds always count forward, so -2 s and 500,000,000 ns make -1.5. The fraction
        // is dropped towards zero, which gives -1; rounding down would give -2.
        QTest::newRow("before 1970") << qint64(-2) << 500'000'000L << QByteArray("-1");
        // -1 s and 250,000,000 ns make -0.75, which becomes 0 without a minus sign.
        QTest::newRow("just before 1970") << qint64(-1) << 250'000'000L << QByteArray("0");
    }

    void uploadDate()
    {
        QFETCH(qint64, seconds);
        QFETCH(long, nanoseconds);
        QFETCH(QByteArray, header);
        QTemporaryDir folder;
        const QString source = folder.filePath(u"up.txt"_s);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("contents");
        file.close();
        // The first element is the access time, the second the modification time. They are set
        // after the file is closed, because a later write would replace them.
        const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);

        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(201, {})); });
        WebDAVFileSystem dav = davAt(server.port());
        std::vector<qint64> progress;
        // The offset of 5 must have no effect: the body is the whole "contents", and progress ends
        // at its full 8 bytes.
        dav.upload(source, u"/dav/up.txt"_s, 5, [&](qint64 value) { progress.push_back(value); }, {});
        const FakeHTTPRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, QByteArray("PUT"));
        QCOMPARE(seen.target, QByteArray("/dav/up.txt"));
        QCOMPARE(seen.header("X-OC-Mtime"), std::optional(header));
        QCOMPARE(seen.body, QByteArray("contents"));
        QCOMPARE(progress.back(), 8);
    }

    void downloadChecksTheStatus()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(403, "no")); });
        QTemporaryDir folder;
        WebDAVFileSystem dav = davAt(server.port());
        // The server does send a body with the 403, but the status decides: the call must fail and
        // name the remote path.
        QCOMPARE(errorOf([&] { dav.download(u"/dav/secret"_s, folder.filePath(u"s"_s), 0, {}, {}); }),
                 std::optional(PemoError::permissionDenied(u"/dav/secret"_s)));
    }

    // --- what WebDAV cannot do ------------------------------------------------------

    void unsupportedOperationsSendNothing()
    {
        // The server would accept anything with 200, so a request sent by mistake would not show
        // up as an error of its own.
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(200, {})); });
        WebDAVFileSystem dav = davAt(server.port());
        QCOMPARE(errorOf([&] { dav.setPermissions(u"/dav/a"_s, 0644, {}); }),
                 std::optional(PemoError::unsupported(L(u"Berechtigungen über WebDAV"_s, u"Permissions over WebDAV"_s))));
        QCOMPARE(errorOf([&] { dav.setModificationDate(u"/dav/a"_s, QDateTime::currentDateTimeUtc(), {}); }),
                 std::optional(PemoError::unsupported(L(u"Das Setzen des Änderungsdatums über WebDAV"_s,
                                                        u"Setting the modification date over WebDAV"_s))));
        // Counts connections rather than requests, so even opening one without sending anything
        // would be noticed.
        QCOMPARE(server.accepted(), 0);
    }

    void disconnectEndsTheClient()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.write(answer207(multistatus(entry("/dav", true)))); });
        WebDAVFileSystem dav = davAt(server.port());
        dav.connect({});
        dav.disconnect();
        // The server would still answer this request, so the failure has to come from the client's
        // own state after disconnect().
        QVERIFY(errorOf([&] { dav.stat(u"/dav"_s, {}); }).has_value());
        // The one connection is from connect(); the refused stat must not have opened a second.
        QCOMPARE(server.accepted(), 1);
    }
};

// As the class lives in a source file, its moc output has to be included after it; without that
// the Q_OBJECT functions would be missing at link time.
QTEST_GUILESS_MAIN(WebDAVFileSystemTests)
#include "WebDAVFileSystemTests.moc"
