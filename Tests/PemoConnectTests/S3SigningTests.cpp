#include <QtTest>

#include <QTimeZone>

#include "HTTP/S3FileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

using Headers = S3FileSystem::Headers;
using QueryItems = S3FileSystem::QueryItems;

Q_DECLARE_METATYPE(Headers)
Q_DECLARE_METATYPE(QueryItems)

namespace {

// The credentials of AWS's published Signature Version 4 examples.
const QString exampleAccessKey = u"AKIAIOSFODNN7EXAMPLE"_s;
const QString exampleSecretKey = u"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"_s;
const QString emptySHA256 = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

QString lines(std::initializer_list<QString> parts)
{
    return QStringList(parts).join(u'\n');
}

// The value of the one header called name, or nothing.
std::optional<QString> sentHeader(const HTTPRequest& request, const QByteArray& name)
{
    std::optional<QString> found;
    for (const auto& [key, value] : request.headers) {
        if (key == name) {
            if (found)
                return u"<sent twice>"_s;
            found = QString::fromUtf8(value);
        }
    }
    return found;
}

QByteArrayList headerNames(const HTTPRequest& request)
{
    QByteArrayList names;
    for (const auto& header : request.headers)
        names.append(header.first);
    return names;
}

// "SignedHeaders=…" and "Signature=…" of an Authorization value.
QString authorizationField(const QString& authorization, const QString& field)
{
    for (const QString& part : authorization.split(u", "_s)) {
        const qsizetype equals = part.indexOf(u'=');
        if (part.left(equals).endsWith(field))
            return part.mid(equals + 1);
    }
    return {};
}

} // namespace

class S3SigningTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The header-based examples of AWS's Signature Version 4 documentation for S3 (bucket
    // "examplebucket", 24 May 2013, us-east-1), and its general IAM example, which shows the
    // service taking part in the key.
    void publishedExamples_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("payloadHash");
        QTest::addColumn<QString>("secretKey");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("canonicalRequest");
        QTest::addColumn<QString>("stringToSign");
        QTest::addColumn<QString>("signature");

        const QDateTime may24 = utc(2013, 5, 24, 0, 0, 0);
        const QString host = u"examplebucket.s3.amazonaws.com"_s;
        const QString scope = u"20130524/us-east-1/s3/aws4_request"_s;

        QTest::newRow("GET object with range")
            << u"GET"_s << S3FileSystem::encodedPath(u"test.txt"_s, {}) << QString()
            << Headers{{u"Host"_s, host},
                       {u"Range"_s, u"bytes=0-9"_s},
                       {u"x-amz-content-sha256"_s, emptySHA256},
                       {u"x-amz-date"_s, u"20130524T000000Z"_s}}
            << emptySHA256 << exampleSecretKey << may24 << u"s3"_s
            << lines({u"GET"_s, u"/test.txt"_s, QString(), u"host:examplebucket.s3.amazonaws.com"_s,
                      u"range:bytes=0-9"_s, u"x-amz-content-sha256:"_s + emptySHA256,
                      u"x-amz-date:20130524T000000Z"_s, QString(), u"host;range;x-amz-content-sha256;x-amz-date"_s,
                      emptySHA256})
            << lines({u"AWS4-HMAC-SHA256"_s, u"20130524T000000Z"_s, scope,
                      u"7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"_s})
            << u"f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"_s;

        const QString welcomeHash = u"44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"_s;
        QTest::newRow("PUT object")
            << u"PUT"_s << S3FileSystem::encodedPath(u"test$file.text"_s, {}) << QString()
            << Headers{{u"Date"_s, u"Fri, 24 May 2013 00:00:00 GMT"_s},
                       {u"Host"_s, host},
                       {u"x-amz-content-sha256"_s, welcomeHash},
                       {u"x-amz-date"_s, u"20130524T000000Z"_s},
                       {u"x-amz-storage-class"_s, u"REDUCED_REDUNDANCY"_s}}
            << welcomeHash << exampleSecretKey << may24 << u"s3"_s
            << lines({u"PUT"_s, u"/test%24file.text"_s, QString(), u"date:Fri, 24 May 2013 00:00:00 GMT"_s,
                      u"host:examplebucket.s3.amazonaws.com"_s, u"x-amz-content-sha256:"_s + welcomeHash,
                      u"x-amz-date:20130524T000000Z"_s, u"x-amz-storage-class:REDUCED_REDUNDANCY"_s, QString(),
                      u"date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class"_s, welcomeHash})
            << lines({u"AWS4-HMAC-SHA256"_s, u"20130524T000000Z"_s, scope,
                      u"9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d"_s})
            << u"98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"_s;

        const Headers plain{{u"Host"_s, host},
                            {u"x-amz-content-sha256"_s, emptySHA256},
                            {u"x-amz-date"_s, u"20130524T000000Z"_s}};
        QTest::newRow("GET bucket lifecycle")
            << u"GET"_s << S3FileSystem::encodedPath({}, {}) << S3FileSystem::queryText({{u"lifecycle"_s, {}}})
            << plain << emptySHA256 << exampleSecretKey << may24 << u"s3"_s
            << lines({u"GET"_s, u"/"_s, u"lifecycle="_s, u"host:examplebucket.s3.amazonaws.com"_s,
                      u"x-amz-content-sha256:"_s + emptySHA256, u"x-amz-date:20130524T000000Z"_s, QString(),
                      u"host;x-amz-content-sha256;x-amz-date"_s, emptySHA256})
            << lines({u"AWS4-HMAC-SHA256"_s, u"20130524T000000Z"_s, scope,
                      u"9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca"_s})
            << u"fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"_s;

        QTest::newRow("GET bucket list objects")
            << u"GET"_s << S3FileSystem::encodedPath({}, {})
            << S3FileSystem::queryText({{u"prefix"_s, u"J"_s}, {u"max-keys"_s, u"2"_s}}) << plain << emptySHA256
            << exampleSecretKey << may24 << u"s3"_s
            << lines({u"GET"_s, u"/"_s, u"max-keys=2&prefix=J"_s, u"host:examplebucket.s3.amazonaws.com"_s,
                      u"x-amz-content-sha256:"_s + emptySHA256, u"x-amz-date:20130524T000000Z"_s, QString(),
                      u"host;x-amz-content-sha256;x-amz-date"_s, emptySHA256})
            << lines({u"AWS4-HMAC-SHA256"_s, u"20130524T000000Z"_s, scope,
                      u"df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7"_s})
            << u"34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"_s;

        QTest::newRow("IAM ListUsers")
            << u"GET"_s << u"/"_s
            << S3FileSystem::queryText({{u"Action"_s, u"ListUsers"_s}, {u"Version"_s, u"2010-05-08"_s}})
            << Headers{{u"Content-Type"_s, u"application/x-www-form-urlencoded; charset=utf-8"_s},
                       {u"Host"_s, u"iam.amazonaws.com"_s},
                       {u"X-Amz-Date"_s, u"20150830T123600Z"_s}}
            << emptySHA256 << u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"_s << utc(2015, 8, 30, 12, 36, 0)
            << u"iam"_s
            << lines({u"GET"_s, u"/"_s, u"Action=ListUsers&Version=2010-05-08"_s,
                      u"content-type:application/x-www-form-urlencoded; charset=utf-8"_s,
                      u"host:iam.amazonaws.com"_s, u"x-amz-date:20150830T123600Z"_s, QString(),
                      u"content-type;host;x-amz-date"_s, emptySHA256})
            << lines({u"AWS4-HMAC-SHA256"_s, u"20150830T123600Z"_s, u"20150830/us-east-1/iam/aws4_request"_s,
                      u"f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59"_s})
            << u"5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"_s;
    }
    void publishedExamples()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(Headers, headers);
        QFETCH(QString, payloadHash);
        QFETCH(QString, secretKey);
        QFETCH(QDateTime, now);
        QFETCH(QString, service);
        QFETCH(QString, canonicalRequest);
        QFETCH(QString, stringToSign);
        QFETCH(QString, signature);

        const S3FileSystem::Signature result = S3FileSystem::sign(method, path, query, headers, payloadHash,
                                                                  u"us-east-1"_s, exampleAccessKey, secretKey, now,
                                                                  service);
        QCOMPARE(result.canonicalRequest, canonicalRequest);
        QCOMPARE(result.stringToSign, stringToSign);
        QCOMPARE(result.signature, signature);
        const QString scope = stringToSign.section(u'\n', 2, 2);
        const QString expected = u"AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/"_s + scope +
                                 u", SignedHeaders="_s + canonicalRequest.section(u'\n', -2, -2) +
                                 u", Signature="_s + signature;
        QCOMPARE(result.authorization, expected);
        QCOMPARE(S3FileSystem::authorization(method, path, query, headers, payloadHash, u"us-east-1"_s,
                                             exampleAccessKey, secretKey, now, service),
                 expected);
    }

    void headerValuesAreSignedTrimmed()
    {
        const QDateTime now = utc(2013, 5, 24, 0, 0, 0);
        const Headers padded{{u"Host"_s, u" \texamplebucket.s3.amazonaws.com\t "_s},
                             {u"x-amz-content-sha256"_s, emptySHA256 + u"  "_s},
                             {u"x-amz-date"_s, u"\t20130524T000000Z"_s}};
        const Headers plain{{u"Host"_s, u"examplebucket.s3.amazonaws.com"_s},
                            {u"x-amz-content-sha256"_s, emptySHA256},
                            {u"x-amz-date"_s, u"20130524T000000Z"_s}};
        const auto sign = [&](const Headers& headers) {
            return S3FileSystem::sign(u"GET"_s, u"/"_s, u"max-keys=2&prefix=J"_s, headers, emptySHA256,
                                      u"us-east-1"_s, exampleAccessKey, exampleSecretKey, now, u"s3"_s);
        };
        QCOMPARE(sign(padded).signature, u"34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"_s);
        QCOMPARE(sign(padded).canonicalRequest, sign(plain).canonicalRequest);
    }

    void hashes()
    {
        QCOMPARE(S3FileSystem::sha256Hex({}), emptySHA256);
        QCOMPARE(S3FileSystem::emptyHash(), emptySHA256);
        QCOMPARE(&S3FileSystem::emptyHash(), &S3FileSystem::emptyHash());
        QCOMPARE(S3FileSystem::sha256Hex("Welcome to Amazon S3."),
                 u"44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"_s);
    }

    void timestamps_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("last second of January") << utc(2024, 1, 31, 23, 59, 59, 999) << u"20240131T235959Z"_s;
        QTest::newRow("example day") << utc(2013, 5, 24, 0, 0, 0) << u"20130524T000000Z"_s;
        QTest::newRow("given east of UTC")
            << QDateTime(QDate(2024, 2, 1), QTime(1, 30, 5), QTimeZone(3600)) << u"20240201T003005Z"_s;
    }
    void timestamps()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, stamp);
        QCOMPARE(S3FileSystem::timestamp(now), stamp);
    }

    void split_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("key");
        QTest::newRow("root") << u"/"_s << QString() << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("bucket") << u"/photos"_s << u"photos"_s << QString();
        QTest::newRow("object") << u"/photos/2024/a.jpg"_s << u"photos"_s << u"2024/a.jpg"_s;
        QTest::newRow("relative with empty and dot parts") << u"photos//2024/./a.jpg"_s << u"photos"_s
                                                           << u"2024/a.jpg"_s;
        QTest::newRow("trailing slash") << u"/photos/dir/"_s << u"photos"_s << u"dir"_s;
        QTest::newRow("dot-dot resolved") << u"/photos/x/../y"_s << u"photos"_s << u"y"_s;
        QTest::newRow("dot-dot above root") << u"/../photos/a"_s << u"photos"_s << u"a"_s;
    }
    void split()
    {
        QFETCH(QString, path);
        QFETCH(QString, bucket);
        QFETCH(QString, key);
        QCOMPARE(S3FileSystem::split(path), (S3FileSystem::BucketKey{bucket, key}));
    }

    void paths_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QString() << QString() << u"/"_s;
        QTest::newRow("bucket without slash") << u"photos"_s << QString() << u"/photos"_s;
        QTest::newRow("key with slash, space, plus, umlaut")
            << u"photos"_s << u"my dir/a b+ä.txt"_s << u"/photos/my%20dir/a%20b%2B%C3%A4.txt"_s;
        QTest::newRow("unreserved stay") << u"a-b_c.d~e"_s << u"A-Z_0.9~"_s << u"/a-b_c.d~e/A-Z_0.9~"_s;
        QTest::newRow("slash in bucket is encoded") << u"a/b"_s << u"c"_s << u"/a%2Fb/c"_s;
        QTest::newRow("reserved characters")
            << u"b"_s << u"?#%&=:@!$'()*,;"_s << u"/b/%3F%23%25%26%3D%3A%40%21%24%27%28%29%2A%2C%3B"_s;
        QTest::newRow("outside the basic plane") << u"b"_s << u"\U0001F600"_s << u"/b/%F0%9F%98%80"_s;
    }
    void paths()
    {
        QFETCH(QString, bucket);
        QFETCH(QString, key);
        QFETCH(QString, path);
        QCOMPARE(S3FileSystem::encodedPath(bucket, key), path);
    }

    void queries_data()
    {
        QTest::addColumn<QueryItems>("query");
        QTest::addColumn<QString>("text");
        const QueryItems listing{{u"list-type"_s, u"2"_s}, {u"delimiter"_s, u"/"_s}, {u"prefix"_s, QString()}};
        QTest::newRow("none") << QueryItems() << QString();
        QTest::newRow("first listing page") << listing << u"delimiter=%2F&list-type=2&prefix="_s;
        QueryItems next = listing;
        next.append({u"continuation-token"_s, u"1/a+b=="_s});
        QTest::newRow("token sorts first and is encoded")
            << next << u"continuation-token=1%2Fa%2Bb%3D%3D&delimiter=%2F&list-type=2&prefix="_s;
        QTest::newRow("equal names keep their order")
            << QueryItems{{u"b"_s, u"2"_s}, {u"a"_s, u"z"_s}, {u"b"_s, u"1"_s}} << u"a=z&b=2&b=1"_s;
        QTest::newRow("order by encoded name")
            << QueryItems{{u"a b"_s, u"1"_s}, {u"a"_s, u"2"_s}, {u"a-b"_s, u"3"_s}} << u"a=2&a%20b=1&a-b=3"_s;
        QTest::newRow("prefix with space and umlaut")
            << QueryItems{{u"prefix"_s, u"my dir/ä/"_s}} << u"prefix=my%20dir%2F%C3%A4%2F"_s;
    }
    void queries()
    {
        QFETCH(QueryItems, query);
        QFETCH(QString, text);
        QCOMPARE(S3FileSystem::queryText(query), text);
    }

    void creation_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("useTLS");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("storedRegion");
        QTest::newRow("empty region, TLS on 443") << u"s3.example.com"_s << qint64(443) << true << QString()
                                                  << u"https://s3.example.com"_s << u"us-east-1"_s;
        QTest::newRow("TLS on port 80 keeps it") << u"s3.example.com"_s << qint64(80) << true << u"eu-west-1"_s
                                                 << u"https://s3.example.com:80"_s << u"eu-west-1"_s;
        QTest::newRow("plain on 9000") << u"127.0.0.1"_s << qint64(9000) << false << u" eu "_s
                                       << u"http://127.0.0.1:9000"_s << u" eu "_s;
        QTest::newRow("plain on 80") << u"localhost"_s << qint64(80) << false << QString()
                                     << u"http://localhost"_s << u"us-east-1"_s;
    }
    void creation()
    {
        QFETCH(QString, endpoint);
        QFETCH(qint64, port);
        QFETCH(bool, useTLS);
        QFETCH(QString, region);
        QFETCH(QString, baseURL);
        QFETCH(QString, storedRegion);
        S3FileSystem s3(endpoint, port, useTLS, region, u"AK"_s, u"SK"_s, false);
        QCOMPARE(s3.baseURL().toString(QUrl::FullyEncoded), baseURL);
        QCOMPARE(s3.region(), storedRegion);
        QCOMPARE(s3.host(), endpoint);
        QCOMPARE(s3.isEncrypted(), useTLS);
        QVERIFY(!s3.preservesModificationDates());
        QVERIFY(s3.uploadsAtomically());
        QCOMPARE(s3.homeDirectory({}), u"/"_s);
    }

    void invalidAddresses_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<qint64>("port");
        QTest::newRow("empty") << QString() << qint64(443);
        QTest::newRow("with a scheme") << u"https://s3.example.com"_s << qint64(443);
        QTest::newRow("with a path") << u"s3.example.com/bucket"_s << qint64(443);
        QTest::newRow("with a space") << u"s3 example.com"_s << qint64(443);
        QTest::newRow("port out of range") << u"s3.example.com"_s << qint64(70000);
    }
    void invalidAddresses()
    {
        QFETCH(QString, endpoint);
        QFETCH(qint64, port);
        try {
            S3FileSystem(endpoint, port, true, {}, u"AK"_s, u"SK"_s, false);
            QFAIL("no error");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::generic(L(u"Ungültige Adresse „"_s + endpoint + u"“."_s,
                                                 u"Invalid address “"_s + endpoint + u"”."_s)));
        }
    }

    void requestsArePathStyleAndSigned_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("useTLS");
        QTest::addColumn<QString>("signedHost");
        QTest::newRow("own port") << u"127.0.0.1"_s << qint64(9000) << false << u"127.0.0.1:9000"_s;
        QTest::newRow("https default port") << u"s3.example.com"_s << qint64(443) << true << u"s3.example.com"_s;
        QTest::newRow("http default port") << u"s3.example.com"_s << qint64(80) << false << u"s3.example.com"_s;
        QTest::newRow("upper-case host as it is sent") << u"S3.Example.COM"_s << qint64(443) << true
                                                       << u"s3.example.com"_s;
    }
    void requestsArePathStyleAndSigned()
    {
        QFETCH(QString, endpoint);
        QFETCH(qint64, port);
        QFETCH(bool, useTLS);
        QFETCH(QString, signedHost);
        const S3FileSystem s3(endpoint, port, useTLS, u"eu-central-1"_s, exampleAccessKey, exampleSecretKey, false);
        const QDateTime now = utc(2024, 1, 31, 23, 59, 59, 999);
        const QueryItems query{{u"list-type"_s, u"2"_s}, {u"delimiter"_s, u"/"_s}, {u"prefix"_s, u"2024/"_s}};
        const HTTPRequest request = s3.request("GET", u"photos"_s, u"my dir/a b+ä.txt"_s, query, {},
                                               S3FileSystem::emptyHash(), now);

        const QString base = s3.baseURL().toString(QUrl::FullyEncoded);
        QCOMPARE(QString::fromLatin1(request.url.toEncoded()),
                 base + u"/photos/my%20dir/a%20b%2B%C3%A4.txt?delimiter=%2F&list-type=2&prefix=2024%2F"_s);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.idleTimeout, std::chrono::seconds(60));
        QCOMPARE(headerNames(request),
                 (QByteArrayList{"x-amz-content-sha256", "x-amz-date", "Authorization"}));
        QCOMPARE(sentHeader(request, "x-amz-content-sha256"), S3FileSystem::emptyHash());
        QCOMPARE(sentHeader(request, "x-amz-date"), u"20240131T235959Z"_s);

        // Everything that takes part in the signature comes from the one instant.
        const Headers signedHeaders{{u"host"_s, signedHost},
                                    {u"x-amz-content-sha256"_s, S3FileSystem::emptyHash()},
                                    {u"x-amz-date"_s, u"20240131T235959Z"_s}};
        const S3FileSystem::Signature expected = S3FileSystem::sign(
            u"GET"_s, u"/photos/my%20dir/a%20b%2B%C3%A4.txt"_s, u"delimiter=%2F&list-type=2&prefix=2024%2F"_s,
            signedHeaders, S3FileSystem::emptyHash(), u"eu-central-1"_s, exampleAccessKey, exampleSecretKey, now,
            u"s3"_s);
        QCOMPARE(sentHeader(request, "Authorization"), expected.authorization);
        QVERIFY(expected.authorization.startsWith(
            u"AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20240131/eu-central-1/s3/aws4_request, "_s));
        QCOMPARE(authorizationField(expected.authorization, u"SignedHeaders"_s),
                 u"host;x-amz-content-sha256;x-amz-date"_s);
        QVERIFY(expected.canonicalRequest.contains(u"\nhost:"_s + signedHost + u'\n'));
    }

    void requestWithoutQueryHasNoQuestionMark()
    {
        const S3FileSystem s3(u"127.0.0.1"_s, 9000, false, {}, u"AK"_s, u"SK"_s, false);
        const HTTPRequest request = s3.request("HEAD", u"photos"_s, {}, {}, {}, S3FileSystem::emptyHash(),
                                               utc(2024, 1, 1, 0, 0, 0));
        QCOMPARE(request.url.toEncoded(), QByteArray("http://127.0.0.1:9000/photos"));
        const HTTPRequest root = s3.request("GET", {}, {}, {}, {}, S3FileSystem::emptyHash(), utc(2024, 1, 1, 0, 0, 0));
        QCOMPARE(root.url.toEncoded(), QByteArray("http://127.0.0.1:9000/"));
    }

    void callerHeadersAreSentAsGivenAndSignedTrimmed()
    {
        const S3FileSystem s3(u"127.0.0.1"_s, 9000, false, {}, u"AK"_s, u"SK"_s, false);
        const QDateTime now = utc(2024, 1, 1, 12, 0, 0);
        const HTTPRequest request =
            s3.request("PUT", u"b"_s, u"target"_s, {}, {{u"x-amz-copy-source"_s, u" /b/source%20file\t"_s}},
                       S3FileSystem::emptyHash(), now);
        QCOMPARE(sentHeader(request, "x-amz-copy-source"), u" /b/source%20file\t"_s);
        const QString authorization = *sentHeader(request, "Authorization");
        QCOMPARE(authorizationField(authorization, u"SignedHeaders"_s),
                 u"host;x-amz-content-sha256;x-amz-copy-source;x-amz-date"_s);
        const S3FileSystem::Signature expected =
            S3FileSystem::sign(u"PUT"_s, u"/b/target"_s, {},
                               {{u"host"_s, u"127.0.0.1:9000"_s},
                                {u"x-amz-content-sha256"_s, S3FileSystem::emptyHash()},
                                {u"x-amz-copy-source"_s, u"/b/source%20file"_s},
                                {u"x-amz-date"_s, u"20240101T120000Z"_s}},
                               S3FileSystem::emptyHash(), u"us-east-1"_s, u"AK"_s, u"SK"_s, now, u"s3"_s);
        QCOMPARE(authorization, expected.authorization);
    }

    // A caller's header of the same name never replaces what the signature is built on.
    void signingHeadersWinOverTheCallers()
    {
        const S3FileSystem s3(u"127.0.0.1"_s, 9000, false, {}, u"AK"_s, u"SK"_s, false);
        const HTTPRequest request =
            s3.request("GET", u"b"_s, u"k"_s, {},
                       {{u"x-amz-date"_s, u"19990101T000000Z"_s}, {u"host"_s, u"elsewhere.example"_s}},
                       u"UNSIGNED-PAYLOAD"_s, utc(2024, 1, 1, 0, 0, 0));
        QCOMPARE(sentHeader(request, "x-amz-date"), u"20240101T000000Z"_s);
        QCOMPARE(sentHeader(request, "x-amz-content-sha256"), u"UNSIGNED-PAYLOAD"_s);
        QCOMPARE(sentHeader(request, "host"), std::nullopt);
    }

    void secretKeyNeverLeavesInTheRequest()
    {
        const QString secret = u"s3cr3t/Key+With=Symbols"_s;
        const S3FileSystem s3(u"127.0.0.1"_s, 9000, false, {}, u"AKID"_s, secret, false);
        const HTTPRequest request = s3.request("PUT", u"b"_s, u"k"_s, {{u"q"_s, u"v"_s}},
                                               {{u"x-amz-copy-source"_s, u"/b/x"_s}}, S3FileSystem::emptyHash(),
                                               QDateTime::currentDateTimeUtc());
        QByteArray everything = request.url.toEncoded() + request.body;
        for (const auto& [name, value] : request.headers)
            everything += name + value;
        QVERIFY(!everything.contains(secret.toUtf8()));
        QVERIFY(!everything.contains(S3FileSystem::percentEncoded(secret, false).toUtf8()));
        QVERIFY(everything.contains("AKID"));
    }

    void bucketConfigurations_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("us-east-1") << u"us-east-1"_s << QByteArray();
        QTest::newRow("eu-west-1")
            << u"eu-west-1"_s
            << QByteArray("<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                          "<LocationConstraint>eu-west-1</LocationConstraint></CreateBucketConfiguration>");
        QTest::newRow("upper case is another region")
            << u"US-EAST-1"_s
            << QByteArray("<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                          "<LocationConstraint>US-EAST-1</LocationConstraint></CreateBucketConfiguration>");
    }
    void bucketConfigurations()
    {
        QFETCH(QString, region);
        QFETCH(QByteArray, body);
        QCOMPARE(S3FileSystem::bucketConfiguration(region), body);
    }
};

QTEST_GUILESS_MAIN(S3SigningTests)
#include "S3SigningTests.moc"
