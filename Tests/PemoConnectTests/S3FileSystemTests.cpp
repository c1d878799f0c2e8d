/*
 * Checks the S3 backend's requests and its handling of answers against a scripted HTTP peer on the
 * local machine, including answers that a real server would rarely give. A test starts a peer
 * whose handler picks the answer from the request or its index, points a backend at the peer's
 * port and makes the call, mostly inside errorOf so that a thrown error becomes a value. It then
 * compares the result with the requests the peer recorded, often by exact count, since an extra or
 * absent request is itself a failure. Small helpers build the XML pages and the expected errors.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "FakeHTTPServer.hpp"
#include "HTTP/S3FileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::errorOf;
using pemo::testing::FakeHTTPRequest;
using pemo::testing::httpAnswer;
using pemo::testing::ScriptedHTTPPeer;

// QTest::addColumn and QFETCH pass values through QVariant, so each type used as a data column has
// to be known to the meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<PemoError>)
Q_DECLARE_METATYPE(pemo::PemoError)
Q_DECLARE_METATYPE(pemo::ListingBounds)

namespace {

// The text is distinctive so that error messages and headers can be searched for it. Tests assert
// that it does not appear there.
const QString secretKey = u"SECRET/key+never=shown"_s;

// Region and access key are fixed here because several tests expect them in the signed headers.
// The bounds are left at their defaults except in the test that runs into them.
std::unique_ptr<S3FileSystem> backendFor(const ScriptedHTTPPeer& peer, ListingBounds bounds = {})
{
    return std::make_unique<S3FileSystem>(u"127.0.0.1"_s, peer.port(), false, u"us-east-1"_s, u"AKID"_s, secretKey,
                                          false, bounds);
}

// One object entry of size 1. The key goes into the XML unescaped, so callers must not pass
// characters such as "&" or "<".
QByteArray contents(const QByteArray& key)
{
    return "<Contents><Key>" + key + "</Key><LastModified>2024-01-31T23:59:59.000Z</LastModified><Size>1</Size>"
                                     "</Contents>";
}

// The token decides what kind of page this is: an empty one marks the last page, any other marks
// the page as truncated and names the token for the next request. The entries may be Contents or
// CommonPrefixes elements, as they are inserted unchanged.
QByteArray listPage(const QByteArray& entries, const QByteArray& nextToken = {})
{
    const QByteArray token = nextToken.isEmpty()
        ? QByteArray("<IsTruncated>false</IsTruncated>")
        : "<IsTruncated>true</IsTruncated><NextContinuationToken>" + nextToken + "</NextContinuationToken>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
           "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos</Name>" +
           entries + token + "</ListBucketResult>";
}

// A page well over the HTTP client's body limit; its token stands at the end.
QByteArray oversizedPage(const QByteArray& prefix)
{
    QByteArray entries;
    // The loop runs until a size is reached, not a number of entries. At a little over 100 bytes
    // per entry this makes roughly ten thousand of them.
    for (int i = 0; entries.size() < 1'100'000; ++i)
        entries += contents(prefix + "bulk-" + QByteArray::number(i));
    // With the token last, cutting the body at the limit loses the very part that says more pages
    // follow, so a reader that accepted the cut page could take it for the final one.
    return listPage(entries, "after-the-cut");
}

// Errors are compared as a whole, so both language versions must match the backend's wording
// character by character. A change to the message there has to be repeated here.
PemoError incompleteListing(const QString& path)
{
    return PemoError::generic(
        L(u"Die Antwort des Servers auf die Auflistung von „"_s + path +
              u"“ ist unvollständig oder kein gültiges XML; der Ordner wurde nicht gelesen."_s,
          u"The server’s answer to the listing of “"_s + path +
              u"” is incomplete or not valid XML; the folder was not read."_s));
}

// Keeps the order of the listing, so comparing the names also checks the sequence of pages, and
// that a page's objects come before its subfolders.
QStringList namesOf(const QList<FileItem>& items)
{
    QStringList names;
    for (const FileItem& item : items)
        names.append(item.name);
    return names;
}

} // namespace

// The class has no members: each test function and data row builds its own peer and backend, so
// request indexes start at 0 and no connection or listing state carries over.
class S3FileSystemTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pages are fetched one after another, each with the token of the one before. A page that
    // is not whole ends the listing with an error instead of passing for the last page, and
    // nothing of the pages read before it is returned.
    void pagedListings_data()
    {
        // A row's pages are answered in order, page n to request n. The failing rows still offer a
        // third page, so a listing that wrongly went on would be noticed by its request count.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<QByteArray>>("pages");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("requests");
        // "", "incomplete" (the listing's own error) or "transport" (the connection's).
        QTest::addColumn<QString>("failure");

        // The token contains a slash, a plus and an equals sign, which must be percent-encoded in
        // the next request: "token/1+=" has to be sent as "token%2F1%2B%3D".
        const QByteArray first = httpAnswer(200, listPage(contents("2024/a"), "token/1+="));
        const QByteArray second = httpAnswer(
            200, listPage(contents("2024/b") + "<CommonPrefixes><Prefix>2024/sub/</Prefix></CommonPrefixes>", "t2"));
        const QByteArray third = httpAnswer(200, listPage(contents("2024/c")));
        QTest::newRow("three whole pages") << u"/photos/2024"_s << QList<QByteArray>{first, second, third}
                                           << QStringList{u"a"_s, u"b"_s, u"sub"_s, u"c"_s} << 3 << QString();
        QTest::newRow("second page over the body limit")
            << u"/photos/2024"_s << QList<QByteArray>{first, httpAnswer(200, oversizedPage("2024/")), third}
            << QStringList() << 2 << u"incomplete"_s;
        const QByteArray whole = listPage(contents("2024/b"), "t2");
        // Cut exactly before IsTruncated, the page holds complete entries but no statement on
        // whether more follow. Taking that for "no more" would silently shorten the listing.
        QTest::newRow("second page broken off inside the XML")
            << u"/photos/2024"_s
            << QList<QByteArray>{first, httpAnswer(200, whole.left(whole.indexOf("<IsTruncated>"))), third}
            << QStringList() << 2 << u"incomplete"_s;
        // Well-formed XML alone is not enough: a gateway's HTML page parses, but its root is not a
        // listing.
        QTest::newRow("second page an XHTML page")
            << u"/photos/2024"_s
            << QList<QByteArray>{first, httpAnswer(200, "<html><body>gateway</body></html>"), third}
            << QStringList() << 2 << u"incomplete"_s;
        QTest::newRow("second page not XML")
            << u"/photos/2024"_s << QList<QByteArray>{first, httpAnswer(200, "Bad Gateway"), third}
            << QStringList() << 2 << u"incomplete"_s;
        QTest::newRow("second page empty")
            << u"/photos/2024"_s << QList<QByteArray>{first, httpAnswer(200), third} << QStringList()
            << 2 << u"incomplete"_s;
        // Only 200 bytes are sent while the full size is announced, so the break shows at the
        // connection level and is reported as a lost connection, not as a faulty listing.
        QTest::newRow("connection closed inside the second page")
            << u"/photos/2024"_s
            << QList<QByteArray>{first, httpAnswer(200, whole.left(200), {}, whole.size()), third}
            << QStringList() << 2 << u"transport"_s;
        // The second page was fetched with this very token. Following it again would request the
        // same page without end, so the listing stops after two requests.
        QTest::newRow("a page handing out its own token again")
            << u"/photos/2024"_s
            << QList<QByteArray>{first, httpAnswer(200, listPage(contents("2024/b"), "token/1+=")), third}
            << QStringList() << 2 << u"incomplete"_s;
        QTest::newRow("bucket list over the body limit")
            << u"/"_s << QList<QByteArray>{httpAnswer(200, oversizedPage({}))} << QStringList() << 1
            << u"incomplete"_s;
        // The first bucket is complete and the second breaks off inside its name. The whole
        // listing must fail rather than return the one readable bucket.
        QTest::newRow("bucket list broken off")
            << u"/"_s
            << QList<QByteArray>{httpAnswer(
                   200, "<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket><Bucket><Name>b")}
            << QStringList() << 1 << u"incomplete"_s;
    }
    void pagedListings()
    {
        QFETCH(QString, path);
        QFETCH(QList<QByteArray>, pages);
        QFETCH(QStringList, names);
        QFETCH(int, requests);
        QFETCH(QString, failure);
        // Requests beyond the prepared pages are answered with 500, so an unexpected one leads to
        // an error instead of a hanging test.
        ScriptedHTTPPeer peer([&](const FakeHTTPRequest&, int index) {
            return pages.value(index, httpAnswer(500));
        });
        const auto s3 = backendFor(peer);

        QList<FileItem> items;
        const std::optional<PemoError> error = errorOf([&] { items = s3->list(path, {}); });
        const QList<FakeHTTPRequest> sent = peer.requests();
        QCOMPARE(sent.size(), requests);
        if (!failure.isEmpty()) {
            QVERIFY(error);
            if (failure == u"incomplete"_s)
                QCOMPARE(*error, incompleteListing(path));
            else
                QCOMPARE(*error, PemoError::connectionLost());
            QVERIFY(!userMessage(*error).contains(secretKey));
        } else {
            QVERIFY2(!error, error ? qPrintable(userMessage(*error)) : "");
            QCOMPARE(namesOf(items), names);
        }
        // The bucket list is a plain GET of "/" without a query, so the paging checks below do not
        // apply to it.
        if (path == u"/"_s) {
            QCOMPARE(sent.first().target, QByteArray("/"));
            return;
        }
        // The parameters stand in order of their names, which the signature's canonical form
        // requires. That is why continuation-token, once present, goes in front of delimiter. The
        // path "/photos/2024" splits into the bucket in the target and the prefix "2024/", with
        // its slash encoded.
        const QByteArray query = "delimiter=%2F&list-type=2&prefix=2024%2F";
        QCOMPARE(sent[0].target, "/photos?" + query);
        if (sent.size() > 1)
            QCOMPARE(sent[1].target, "/photos?continuation-token=token%2F1%2B%3D&" + query);
        if (sent.size() > 2)
            QCOMPARE(sent[2].target, "/photos?continuation-token=t2&" + query);
    }

    // Every request is signed and names the hash of its payload.
    void requestsAreSigned()
    {
        // The answers are chosen by method, since the calls below mix several kinds. The ETag is
        // given partly in upper case to show that the checksum is returned in lower case and
        // without quotes.
        ScriptedHTTPPeer peer([](const FakeHTTPRequest& request, int) {
            if (request.method == "HEAD")
                return httpAnswer(200, {}, "ETag: \"0123456789abcdef0123456789ABCDEF\"\r\n");
            if (request.method == "GET")
                return httpAnswer(200, listPage({}));
            // Has to be tested before the general answer: without a copy result in the body,
            // rename would stop and its DELETE would not be sent.
            if (!request.headerText("x-amz-copy-source").isEmpty())
                return httpAnswer(200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>");
            return httpAnswer(200);
        });
        const auto s3 = backendFor(peer);
        QTemporaryDir dir;
        const QString local = dir.filePath(u"upload.bin"_s);
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("twelve bytes");
        // Closing flushes the buffered bytes to disk, so that the upload reads the complete file.
        file.close();

        s3->list(u"/photos"_s, {});
        QCOMPARE(s3->serverChecksum(u"/photos/a"_s, {}),
                 FileChecksum(FileChecksum::Algorithm::md5, u"0123456789abcdef0123456789abcdef"_s, false));
        s3->createDirectory(u"/photos/new"_s, {});
        // The resume offset of 5 must have no effect: the body checked at the end is all twelve
        // bytes.
        s3->upload(local, u"/photos/up.bin"_s, 5, {}, {});
        s3->rename(u"/photos/a"_s, u"/photos/b"_s, {});
        s3->removeDirectory(u"/photos/dir"_s, {});
        s3->removeFile(u"/photos"_s, {});

        const QList<FakeHTTPRequest> sent = peer.requests();
        QList<QByteArray> lines;
        for (const auto& request : sent)
            lines.append(request.method + ' ' + request.target);
        // Seven calls make nine requests because rename sends three: a HEAD for the source, a PUT
        // that copies and a DELETE. The trailing slash in "/photos/new/" and "/photos/dir/" names
        // the folder's marker object, while "/photos" alone addresses the bucket.
        QCOMPARE(lines, (QList<QByteArray>{"GET /photos?delimiter=%2F&list-type=2&prefix=", "HEAD /photos/a",
                                           "PUT /photos/new/", "PUT /photos/up.bin", "HEAD /photos/a",
                                           "PUT /photos/b", "DELETE /photos/a", "DELETE /photos/dir/",
                                           "DELETE /photos"}));
        for (const auto& request : sent) {
            QVERIFY(request.headerText("Authorization").startsWith("AWS4-HMAC-SHA256 Credential=AKID/"));
            QVERIFY(!request.headerText("x-amz-date").isEmpty());
            QVERIFY(!request.headerText("Authorization").contains(secretKey.toUtf8()));
            // The host is one of the signed headers, so it has to contain the port exactly as
            // sent, or a server would compute a different signature.
            QCOMPARE(request.headerText("Host"), "127.0.0.1:" + QByteArray::number(peer.port()));
            // The file's content is not hashed before it is uploaded, so that request declares its
            // payload unsigned. The others carry no body and therefore name the hash of empty
            // input.
            const QByteArray expectedHash = request.target == "/photos/up.bin"
                ? QByteArray("UNSIGNED-PAYLOAD")
                : S3FileSystem::emptyHash().toLatin1();
            QCOMPARE(request.headerText("x-amz-content-sha256"), expectedHash);
        }
        QCOMPARE(sent[3].body, QByteArray("twelve bytes"));
        QCOMPARE(sent[5].headerText("x-amz-copy-source"), QByteArray("/photos/a"));
        // Signed headers are listed in alphabetical order. The copy source must be among them,
        // since S3 expects the x-amz headers of a request to be covered by the signature.
        QVERIFY(sent[5].headerText("Authorization").contains("SignedHeaders=host;x-amz-content-sha256;x-amz-copy-source;"
                                                         "x-amz-date"));
    }

    // The folder probe runs only when the HEAD found nothing; other refusals stand.
    void statProbesOnlyAfterNotFound_data()
    {
        QTest::addColumn<int>("headStatus");
        QTest::addColumn<QByteArray>("probeAnswer");
        QTest::addColumn<std::optional<PemoError>>("error");
        QTest::addColumn<int>("requests");
        // The probe answer stays empty in this row and the next because only one request may be
        // sent. A refusal says nothing about whether the object exists, so it must not turn into
        // "not found".
        QTest::newRow("refused HEAD") << 403 << QByteArray()
                                      << std::optional(PemoError::permissionDenied(u"/photos//a/"_s)) << 1;
        QTest::newRow("missing sign-in") << 401 << QByteArray() << std::optional(PemoError::authenticationFailed())
                                         << 1;
        // One key below "a/" is enough to make "a" a folder, even though it has no marker of its
        // own.
        QTest::newRow("folder of deeper keys") << 404 << listPage(contents("a/deep/x")) << std::optional<PemoError>()
                                               << 2;
        QTest::newRow("nothing there") << 404 << listPage({}) << std::optional(PemoError::notFound(u"/photos//a/"_s))
                                       << 2;
    }
    void statProbesOnlyAfterNotFound()
    {
        QFETCH(int, headStatus);
        QFETCH(QByteArray, probeAnswer);
        QFETCH(std::optional<PemoError>, error);
        QFETCH(int, requests);
        ScriptedHTTPPeer peer([&](const FakeHTTPRequest& request, int) {
            return request.method == "HEAD" ? httpAnswer(headStatus)
                                            : httpAnswer(200, probeAnswer);
        });
        const auto s3 = backendFor(peer);
        FileItem item;
        // The doubled and trailing slashes are dropped for the requests and in the returned item,
        // while errors repeat the path as it was passed in.
        QCOMPARE(errorOf([&] { item = s3->stat(u"/photos//a/"_s, {}); }), error);
        const QList<FakeHTTPRequest> sent = peer.requests();
        QCOMPARE(sent.size(), requests);
        QCOMPARE(sent[0].method + ' ' + sent[0].target, QByteArray("HEAD /photos/a"));
        // The prefix ends in an encoded slash, so a sibling such as "ab" does not count as content
        // of "a". One key answers the question, hence max-keys=1.
        if (requests > 1)
            QCOMPARE(sent[1].method + ' ' + sent[1].target, QByteArray("GET /photos?list-type=2&max-keys=1&prefix=a%2F"));
        // A folder found by the probe has size 0 and no date, because a key prefix carries
        // neither.
        if (!error)
            QCOMPARE(item, (FileItem{u"a"_s, u"/photos/a"_s, true, false, 0, std::nullopt, std::nullopt}));
    }

    // A new bucket outside us-east-1 names its region in a body whose hash is signed.
    void bucketCreationBody_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("us-east-1") << u"us-east-1"_s << QByteArray();
        QTest::newRow("empty region means us-east-1") << QString() << QByteArray();
        // The expected body comes from the backend's own bucketConfiguration. The row therefore
        // checks that this body is sent and hashed, not how it is worded.
        QTest::newRow("eu-west-1") << u"eu-west-1"_s << S3FileSystem::bucketConfiguration(u"eu-west-1"_s);
    }
    void bucketCreationBody()
    {
        QFETCH(QString, region);
        QFETCH(QByteArray, body);
        ScriptedHTTPPeer peer([](const FakeHTTPRequest&, int) { return httpAnswer(200); });
        // Built directly instead of through backendFor, which fixes the region that this test
        // varies.
        S3FileSystem s3(u"127.0.0.1"_s, peer.port(), false, region, u"AKID"_s, secretKey, false);
        s3.createDirectory(u"/new-bucket"_s, {});
        const QList<FakeHTTPRequest> sent = peer.requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method + ' ' + sent[0].target, QByteArray("PUT /new-bucket"));
        QCOMPARE(sent[0].body, body);
        // The hash must be that of the bytes really sent. For the us-east-1 rows it is the hash of
        // empty input.
        QCOMPARE(sent[0].headerText("x-amz-content-sha256"), S3FileSystem::sha256Hex(body).toLatin1());
        // The credential scope needs a region even when none was configured: the empty one must
        // appear as "/us-east-1/s3/aws4_request".
        QVERIFY(sent[0].headerText("Authorization").contains(
            "/" + (region.isEmpty() ? QByteArray("us-east-1") : region.toLatin1()) + "/s3/aws4_request"));
    }

    // Encryption headers that a test server does not send decide whether the ETag is an MD5.
    void checksumsFromHeaders_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<std::optional<QString>>("md5");
        const QString digest = u"9e107d9d372bb6826bd81d3542a419d6"_s;
        // Upper-case digits are accepted, but the checksum is reported in lower case, so that it
        // compares equal to a locally computed one.
        QTest::newRow("plain ETag") << QByteArray("ETag: \"9E107D9D372BB6826BD81D3542A419D6\"\r\n")
                                    << std::optional(digest);
        QTest::newRow("AES256") << QByteArray("ETag: \"9e107d9d372bb6826bd81d3542a419d6\"\r\n"
                                              "x-amz-server-side-encryption: AES256\r\n")
                                << std::optional(digest);
        // The ETag looks like an MD5, with its 32 hex digits, but under KMS encryption it is not
        // the digest of the content. Using it would make an intact file look damaged.
        QTest::newRow("KMS") << QByteArray("ETag: \"9e107d9d372bb6826bd81d3542a419d6\"\r\n"
                                           "x-amz-server-side-encryption: aws:kms\r\n")
                             << std::optional<QString>();
        QTest::newRow("customer key") << QByteArray("ETag: \"9e107d9d372bb6826bd81d3542a419d6\"\r\n"
                                                    "x-amz-server-side-encryption-customer-algorithm: AES256\r\n")
                                      << std::optional<QString>();
        // The "-3" marks an object put together from three parts. Its ETag is not the MD5 of the
        // whole content, so no checksum may be reported.
        QTest::newRow("multipart ETag") << QByteArray("ETag: \"9e107d9d372bb6826bd81d3542a419d6-3\"\r\n")
                                        << std::optional<QString>();
        QTest::newRow("no ETag") << QByteArray() << std::optional<QString>();
    }
    void checksumsFromHeaders()
    {
        QFETCH(QByteArray, headers);
        QFETCH(std::optional<QString>, md5);
        ScriptedHTTPPeer peer([&](const FakeHTTPRequest&, int) { return httpAnswer(200, {}, headers); });
        const auto s3 = backendFor(peer);
        const std::optional<FileChecksum> checksum = s3->serverChecksum(u"/photos/a.txt"_s, {});
        // Comparing presence first lets a wrongly reported or absent checksum fail here, before
        // the optional is dereferenced.
        QCOMPARE(checksum.has_value(), md5.has_value());
        if (md5)
            QCOMPARE(*checksum, FileChecksum(FileChecksum::Algorithm::md5, *md5, false));
    }

    // What is decided without asking the server: nothing is sent.
    void answeredWithoutARequest_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<PemoError>>("error");
        // Shared by both upload rows: the root and a bucket path alike leave no key under which a
        // file could be stored.
        const PemoError topLevel = PemoError::generic(L(u"Dateien müssen in einem Bucket liegen, nicht auf der obersten Ebene."_s,
                                                        u"Files must be placed inside a bucket, not at the top level."_s));
        QTest::newRow("upload to the root") << u"upload"_s << u"/"_s << std::optional(topLevel);
        // The trailing slash does not turn the bucket into a folder inside it; the path still has
        // no key.
        QTest::newRow("upload onto a bucket") << u"upload"_s << u"/photos/"_s << std::optional(topLevel);
        QTest::newRow("permissions") << u"setPermissions"_s << u"/photos/a"_s
                                     << std::optional(PemoError::unsupported(L(u"Unix-Berechtigungen in S3"_s,
                                                                               u"Unix permissions in S3"_s)));
        QTest::newRow("modification date")
            << u"setModificationDate"_s << u"/photos/a"_s
            << std::optional(PemoError::unsupported(
                   L(u"Das Setzen des Änderungsdatums in S3"_s, u"Setting the modification date in S3"_s)));
        // No error is expected in this row and the next. The returned values are compared inside
        // the lambda of the test function.
        QTest::newRow("checksum of a bucket") << u"serverChecksum"_s << u"/photos"_s << std::optional<PemoError>();
        QTest::newRow("stat of the root") << u"stat"_s << u"/"_s << std::optional<PemoError>();
    }
    void answeredWithoutARequest()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(std::optional<PemoError>, error);
        // Any request that did go out would be answered with 500, and the final count of zero
        // would expose it as well.
        ScriptedHTTPPeer peer([](const FakeHTTPRequest&, int) { return httpAnswer(500); });
        const auto s3 = backendFor(peer);
        QTemporaryDir dir;
        const std::optional<PemoError> thrown = errorOf([&] {
            if (operation == u"upload"_s) {
                // The local file does not exist, so getting the top-level error shows that the
                // remote path is judged before the file is needed.
                s3->upload(dir.filePath(u"missing"_s), path, 0, {}, {});
            } else if (operation == u"setPermissions"_s) {
                s3->setPermissions(path, 0644, {});
            } else if (operation == u"setModificationDate"_s) {
                s3->setModificationDate(path, QDateTime::currentDateTimeUtc(), {});
            } else if (operation == u"serverChecksum"_s) {
                // Inside the lambda QCOMPARE returns only from the lambda, yet a mismatch is still
                // recorded as a failure of the test.
                QCOMPARE(s3->serverChecksum(path, {}), std::nullopt);
            } else {
                QCOMPARE(s3->stat(path, {}), (FileItem{u"/"_s, u"/"_s, true, false, 0, std::nullopt, std::nullopt}));
            }
        });
        QCOMPARE(thrown, error);
        QCOMPARE(peer.requests().size(), 0);
    }

    // A copy onto a bucket path would not copy the file, and the delete after it would lose
    // the source.
    void renameOntoABucketKeepsTheSource_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("bucket") << u"/other"_s;
        QTest::newRow("root") << u"/"_s;
    }
    void renameOntoABucketKeepsTheSource()
    {
        QFETCH(QString, target);
        // The peer agrees to everything, so nothing but the backend's own check on the target can
        // stop the rename.
        ScriptedHTTPPeer peer([](const FakeHTTPRequest&, int) { return httpAnswer(200); });
        const auto s3 = backendFor(peer);
        const std::optional<PemoError> error = errorOf([&] { s3->rename(u"/photos/a.txt"_s, target, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::generic);
        const QList<FakeHTTPRequest> sent = peer.requests();
        // Only the HEAD for the source may go out. A PUT or a DELETE would already be the harm
        // this test guards against.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("HEAD"));
    }

    // Empty pages with ever new tokens: the listing gives up instead of asking for ever.
    void endlessEmptyPagesEndTheListing()
    {
        // The tokens t0, t1, t2 and so on differ each time, so the check for a repeated token
        // cannot end this listing; a limit on pages without entries has to.
        ScriptedHTTPPeer peer([](const FakeHTTPRequest&, int index) {
            return httpAnswer(200, listPage({}, "t" + QByteArray::number(index)));
        });
        const auto s3 = backendFor(peer);
        const std::optional<PemoError> error = errorOf([&] { s3->list(u"/photos/2024"_s, {}); });
        QCOMPARE(error, incompleteListing(u"/photos/2024"_s));
        // The first request and 100 further ones are made before the listing gives up.
        QCOMPARE(peer.requests().size(), 101);
    }

    // Full pages with ever new tokens: the listing stops at its bound on entries or on the
    // memory they keep, whichever comes first, instead of growing without end.
    void endlessFullPagesStopAtTheListingBounds_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<ListingBounds>("bounds");
        QTest::addColumn<PemoError>("error");
        QTest::addColumn<int>("pages");
        // At 1000 entries a page, two pages stay below the bound of 2500 and the third passes it,
        // so three requests are expected. The memory bound of 1 GiB is far out of reach here,
        // which leaves the entry count to decide.
        QTest::newRow("entries") << 8 << ListingBounds{2500, qint64(1) << 30}
                                 << listingTooLong(u"/photos/2024"_s, 2500) << 3;
        // Some 1.3 KB kept per entry of 300 characters: 1 MiB holds about 800, the first page.
        QTest::newRow("memory kept") << 300 << ListingBounds{2'000'000, 1024 * 1024}
                                     << listingTooLarge(u"/photos/2024"_s, 1024 * 1024) << 1;
    }
    void endlessFullPagesStopAtTheListingBounds()
    {
        QFETCH(int, nameLength);
        QFETCH(ListingBounds, bounds);
        QFETCH(PemoError, error);
        QFETCH(int, pages);
        // Page index and entry number make every key unique, so the entries cannot be merged as
        // duplicates. Even with names of 300 characters a page comes to about 410 KB, well below
        // the size oversizedPage uses to pass the body limit, so the listing bound is what ends
        // the run.
        ScriptedHTTPPeer peer([nameLength](const FakeHTTPRequest&, int index) {
            QByteArray entries;
            for (int i = 0; i < 1000; ++i)
                entries += contents("2024/" + QByteArray::number(index) + "-" + QByteArray::number(i) + "-" +
                                    QByteArray(nameLength, 'n'));
            return httpAnswer(200, listPage(entries, "t" + QByteArray::number(index)));
        });
        const auto s3 = backendFor(peer, bounds);
        QCOMPARE(errorOf([&] { s3->list(u"/photos/2024"_s, {}); }), std::optional(error));
        QCOMPARE(peer.requests().size(), pages);
    }

    // The source is deleted only after the server confirmed the copy: a copy answered with
    // 200 and an Error document (or nothing) keeps the file where it was.
    void renameDeletesOnlyAfterAConfirmedCopy_data()
    {
        QTest::addColumn<QByteArray>("copyAnswer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("confirmed")
            << QByteArray("<?xml version=\"1.0\"?><CopyObjectResult><ETag>\"x\"</ETag></CopyObjectResult>") << true;
        // S3 can report a failed copy with status 200 and an Error document, so the status alone
        // does not confirm anything.
        QTest::newRow("error document")
            << QByteArray("<?xml version=\"1.0\"?><Error><Code>InternalError</Code></Error>") << false;
        QTest::newRow("empty body") << QByteArray() << false;
        // The root element is the right one, but the document does not end. An answer that cannot
        // be read whole counts as no confirmation.
        QTest::newRow("cut off") << QByteArray("<CopyObjectResult><ETag>") << false;
    }
    void renameDeletesOnlyAfterAConfirmedCopy()
    {
        QFETCH(QByteArray, copyAnswer);
        QFETCH(bool, deleted);
        // The HEAD and the DELETE would both succeed, so the body of the copy's answer is the only
        // thing that differs between the rows.
        ScriptedHTTPPeer peer([&](const FakeHTTPRequest& request, int) {
            if (request.method == "PUT")
                return httpAnswer(200, copyAnswer);
            return httpAnswer(request.method == "DELETE" ? 204 : 200);
        });
        const auto s3 = backendFor(peer);
        const std::optional<PemoError> error = errorOf([&] { s3->rename(u"/photos/a.txt"_s, u"/photos/b.txt"_s, {}); });
        // The call must succeed exactly when the source was deleted: an error with the source
        // gone, or success with it still there, would mislead the caller.
        QCOMPARE(!error, deleted);
        bool sentDelete = false;
        for (const FakeHTTPRequest& request : peer.requests())
            sentDelete = sentDelete || request.method == "DELETE";
        QCOMPARE(sentDelete, deleted);
        if (error)
            QCOMPARE(error->kind(), PemoError::Kind::generic);
    }

    // Connecting itself asks for the bucket list, which makes the one request counted at the end.
    // The listing after disconnect must fail before anything is sent, so the count stays at 1.
    void disconnectRefusesLaterRequests()
    {
        ScriptedHTTPPeer peer([](const FakeHTTPRequest&, int) {
            // An empty but complete bucket list, so that connecting succeeds and the later error
            // can come only from the disconnect.
            return httpAnswer(200, "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>");
        });
        const auto s3 = backendFor(peer);
        s3->connect({});
        s3->disconnect();
        QVERIFY(errorOf([&] { s3->list(u"/photos"_s, {}); }));
        QCOMPARE(peer.requests().size(), 1);
    }
};

// A QCoreApplication is enough here too, and it provides the application object that Qt's
// networking relies on.
QTEST_GUILESS_MAIN(S3FileSystemTests)
#include "S3FileSystemTests.moc"
