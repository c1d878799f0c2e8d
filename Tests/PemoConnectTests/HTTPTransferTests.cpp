#include <QtTest>

#include <curl/curl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "FakeHTTPServer.hpp"
#include "FakeTCPPeer.hpp"
#include "HTTP/HTTPTransfer.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"
#include "TLSFailure.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Kind = PemoError::Kind;

Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<pemo::PemoError>)

namespace {

// What the backends do with every failure: the transfer's error through mapError.
template <typename F> std::optional<PemoError> mappedErrorOf(F&& work, const QString& host = u"dav.example"_s)
{
    return errorOf([&] {
        try {
            work();
        } catch (...) {
            HTTPTransfer::rethrowMapped(std::current_exception(), host);
        }
    });
}

HTTPRequest get(int port, const QByteArray& path = "/file", const char* address = "127.0.0.1")
{
    HTTPRequest request;
    request.url = QUrl(u"http://%1:%2"_s.arg(QLatin1StringView(address)).arg(port) + QString::fromLatin1(path));
    return request;
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString refusal(const QString& path, const QString& statusAndDetail)
{
    return L(u"Der Server hat die Aktion für „"_s + path + u"“ abgelehnt (HTTP "_s + statusAndDetail + u")."_s,
             u"The server refused the action for “"_s + path + u"” (HTTP "_s + statusAndDetail + u")."_s);
}

struct Progress {
    std::vector<qint64> values;
    TransferProgress callback() { return [this](qint64 value) { values.push_back(value); }; }
    bool ascending() const { return std::is_sorted(values.begin(), values.end()); }
};

} // namespace

class HTTPTransferTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString path(const QString& name) const { return m_folder.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // --- the status table -------------------------------------------------------------

    void check_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<PemoError>>("error");

        const QString p = u"/a/b/c"_s;
        const std::optional<PemoError> none;
        QTest::newRow("200") << 200 << QByteArray() << p << none;
        QTest::newRow("204") << 204 << QByteArray() << p << none;
        QTest::newRow("207") << 207 << QByteArray() << p << none;
        QTest::newRow("299") << 299 << QByteArray() << p << none;
        QTest::newRow("401") << 401 << QByteArray() << p << std::optional(PemoError::authenticationFailed());
        QTest::newRow("403") << 403 << QByteArray() << p << std::optional(PemoError::permissionDenied(p));
        // S3's words for a signature made with the wrong secret, or for an unknown key.
        QTest::newRow("403 signature does not match")
            << 403 << QByteArray("<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code><Message>x</Message></Error>")
            << p << std::optional(PemoError::authenticationFailed());
        QTest::newRow("403 unknown access key")
            << 403 << QByteArray("<Error><Code>InvalidAccessKeyId</Code></Error>") << p
            << std::optional(PemoError::authenticationFailed());
        QTest::newRow("403 access denied") << 403 << QByteArray("<Error><Code>AccessDenied</Code></Error>") << p
                                           << std::optional(PemoError::permissionDenied(p));
        QTest::newRow("403 code only in the message")
            << 403 << QByteArray("<Error><Code>AccessDenied</Code><Message>SignatureDoesNotMatch</Message></Error>") << p
            << std::optional(PemoError::permissionDenied(p));
        QTest::newRow("404") << 404 << QByteArray() << p << std::optional(PemoError::notFound(p));
        QTest::newRow("410") << 410 << QByteArray() << p << std::optional(PemoError::notFound(p));
        QTest::newRow("405") << 405 << QByteArray() << p << std::optional(PemoError::alreadyExists(p));
        QTest::newRow("412") << 412 << QByteArray() << p << std::optional(PemoError::alreadyExists(p));
        QTest::newRow("409 names the parent") << 409 << QByteArray() << p
                                              << std::optional(PemoError::notFound(u"/a/b"_s));
        QTest::newRow("409 top level") << 409 << QByteArray() << u"/x"_s << std::optional(PemoError::notFound(u"/"_s));
        QTest::newRow("507") << 507 << QByteArray() << p
                             << std::optional(PemoError::generic(L(u"Auf dem Server ist kein Speicherplatz mehr frei."_s,
                                                                   u"The server is out of storage space."_s)));
        QTest::newRow("300") << 300 << QByteArray() << p << std::optional(PemoError::generic(refusal(p, u"300"_s)));
        QTest::newRow("199") << 199 << QByteArray() << p << std::optional(PemoError::generic(refusal(p, u"199"_s)));
        QTest::newRow("416") << 416 << QByteArray() << p << std::optional(PemoError::generic(refusal(p, u"416"_s)));
        QTest::newRow("500 with message")
            << 500 << QByteArray("<?xml version=\"1.0\"?><Error><Code>X</Code><Message>Disk on fire</Message></Error>")
            << p << std::optional(PemoError::generic(refusal(p, u"500: Disk on fire"_s)));
        QTest::newRow("first message, shortest match")
            << 400 << QByteArray("<Message>one</Message><Message>two</Message>") << p
            << std::optional(PemoError::generic(refusal(p, u"400: one"_s)));
        QTest::newRow("message beyond byte 300")
            << 503 << QByteArray(290, ' ') + "<Message>late</Message>" << p
            << std::optional(PemoError::generic(refusal(p, u"503"_s)));
        QTest::newRow("message split by a line break")
            << 503 << QByteArray("<Message>two\nlines</Message>") << p
            << std::optional(PemoError::generic(refusal(p, u"503"_s)));
        QTest::newRow("message control characters dropped")
            << 503 << QByteArray("<Message>a\x07" "b\tc</Message>") << p
            << std::optional(PemoError::generic(refusal(p, u"503: ab c"_s)));
        QTest::newRow("message with cut UTF-8 character")
            << 502 << QByteArray(286, ' ') + "<Message>\xC3" << p
            << std::optional(PemoError::generic(refusal(p, u"502"_s)));
    }

    void check()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, path);
        QFETCH(std::optional<PemoError>, error);

        HTTPResponse response;
        response.status = status;
        const std::optional<PemoError> thrown = errorOf([&] { HTTPTransfer::check(response, body, path); });
        QCOMPARE(thrown, error);
        if (error)
            QCOMPARE(thrown->fullMessage(), error->fullMessage());
    }

    // --- the error table --------------------------------------------------------------

    void mapError_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<std::optional<PemoError>>("expected");

        const QString host = u"dav.example"_s;
        const auto transport = [](int code) {
            return std::make_exception_ptr(HTTPTransportError(code, u"the stack's words"_s));
        };
        const std::optional<PemoError> unreachable = PemoError::hostUnreachable(host);
        const std::optional<PemoError> lost = PemoError::connectionLost();
        const std::optional<PemoError> tls = PemoError::generic(
            L(u"Die verschlüsselte Verbindung (TLS) zu „dav.example“ konnte nicht aufgebaut werden: the stack's words"_s,
              u"The encrypted (TLS) connection to “dav.example” could not be established: the stack's words"_s));

        QTest::newRow("PemoError unchanged") << std::make_exception_ptr(PemoError::notFound(u"/x"_s))
                                             << std::optional(PemoError::notFound(u"/x"_s));
        QTest::newRow("cancelled unchanged") << std::make_exception_ptr(PemoError::cancelled())
                                             << std::optional(PemoError::cancelled());
        QTest::newRow("no such host") << transport(CURLE_COULDNT_RESOLVE_HOST) << unreachable;
        QTest::newRow("refused") << transport(CURLE_COULDNT_CONNECT) << unreachable;
        QTest::newRow("timed out") << transport(CURLE_OPERATION_TIMEDOUT) << unreachable;
        QTest::newRow("receive failed") << transport(CURLE_RECV_ERROR) << lost;
        QTest::newRow("send failed") << transport(CURLE_SEND_ERROR) << lost;
        QTest::newRow("nothing came") << transport(CURLE_GOT_NOTHING) << lost;
        QTest::newRow("body cut") << transport(CURLE_PARTIAL_FILE) << lost;
        QTest::newRow("handshake") << transport(CURLE_SSL_CONNECT_ERROR) << tls;
        // Said as the certificate it is, with the bookmark's switch that accepts it.
        QTest::newRow("untrusted certificate") << transport(CURLE_PEER_FAILED_VERIFICATION)
                                               << std::optional(untrustedCertificate(u"dav.example"_s));
        QTest::newRow("bad issuer") << transport(CURLE_SSL_ISSUER_ERROR) << tls;
        QTest::newRow("other transport error") << transport(CURLE_WEIRD_SERVER_REPLY)
                                               << std::optional(PemoError::generic(u"the stack's words"_s));
        QTest::newRow("other error unchanged") << std::make_exception_ptr(std::runtime_error("x"))
                                               << std::optional<PemoError>();
    }

    void mapError()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(std::optional<PemoError>, expected);

        const std::exception_ptr mapped = HTTPTransfer::mapError(error, u"dav.example"_s);
        if (!expected) {
            QVERIFY(mapped == error);
            return;
        }
        const std::optional<PemoError> result = errorOf([&] { std::rethrow_exception(mapped); });
        QCOMPARE(result, expected);
        QCOMPARE(result->fullMessage(), expected->fullMessage());
    }

    // --- requests as built ------------------------------------------------------------

    void sendsTheRequestAsBuilt()
    {
        FakeHTTPServer server([](auto& exchange) {
            exchange.write(httpAnswer(207, "<multistatus/>", "X-Answer:  spaced value \r\n"));
        });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port(), "/dav/a%20b/");
        request.method = "PROPFIND";
        request.setHeader("Authorization", "Basic dTpw");
        request.setHeader("Depth", "1");
        request.setHeader("Content-Type", "application/xml; charset=utf-8");
        request.body = "<propfind/>";

        const HTTPReply reply = http.send(request, {});
        QCOMPARE(reply.response.status, 207);
        QCOMPARE(reply.body, QByteArray("<multistatus/>"));
        QVERIFY(!reply.bodyCut);
        QCOMPARE(reply.response.header("x-answer"), std::optional<QByteArray>("spaced value"));

        QCOMPARE(server.requests().size(), 1);
        const FakeHTTPRequest seen = server.requests().first();
        QCOMPARE(seen.method, QByteArray("PROPFIND"));
        QCOMPARE(seen.target, QByteArray("/dav/a%20b/"));
        QCOMPARE(seen.body, QByteArray("<propfind/>"));
        QCOMPARE(seen.header("Authorization"), std::optional<QByteArray>("Basic dTpw"));
        QCOMPARE(seen.header("Depth"), std::optional<QByteArray>("1"));
        QCOMPARE(seen.header("Content-Type"), std::optional<QByteArray>("application/xml; charset=utf-8"));
        QCOMPARE(seen.header("Content-Length"), std::optional<QByteArray>("11"));
        QCOMPARE(seen.header("Accept"), std::nullopt);
        QCOMPARE(seen.header("Expect"), std::nullopt);
    }

    void methodsWithoutBody_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<std::optional<QByteArray>>("contentLength");
        QTest::newRow("PUT") << QByteArray("PUT") << std::optional<QByteArray>("0");
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << std::optional<QByteArray>();
        QTest::newRow("DELETE") << QByteArray("DELETE") << std::optional<QByteArray>();
        QTest::newRow("GET") << QByteArray("GET") << std::optional<QByteArray>();
    }

    void methodsWithoutBody()
    {
        QFETCH(QByteArray, method);
        QFETCH(std::optional<QByteArray>, contentLength);
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(201, {})); });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port());
        request.method = method;
        QCOMPARE(http.send(request, {}).response.status, 201);
        const FakeHTTPRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, method);
        QCOMPARE(seen.header("Content-Length"), contentLength);
        QCOMPARE(seen.header("Content-Type"), std::nullopt);
    }

    void headReadsNoBody()
    {
        FakeHTTPServer server([](auto& exchange) {
            exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nETag: \"abc\"\r\nConnection: close\r\n\r\n");
        });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port());
        request.method = "HEAD";
        const HTTPReply reply = http.send(request, {});
        QCOMPARE(reply.response.status, 200);
        QCOMPARE(reply.response.header("Content-Length"), std::optional<QByteArray>("5000"));
        QCOMPARE(reply.response.header("etag"), std::optional<QByteArray>("\"abc\""));
        QVERIFY(reply.body.isEmpty());
    }

    void refusesHeadersThatWouldSplitTheRequest_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line break in value") << QByteArray("Destination") << QByteArray("/a\r\nX-Evil: 1");
        QTest::newRow("line feed in value") << QByteArray("Destination") << QByteArray("/a\nX-Evil: 1");
        QTest::newRow("colon in name") << QByteArray("X-A: b") << QByteArray("c");
        QTest::newRow("NUL in value") << QByteArray("X-A") << QByteArray("a\0b", 3);
    }

    void refusesHeadersThatWouldSplitTheRequest()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(200, {})); });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port());
        request.headers.append({name, value});
        const std::optional<PemoError> error = errorOf([&] { http.send(request, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::generic);
        QCOMPARE(server.accepted(), 0);
    }

    // --- bodies kept in memory --------------------------------------------------------

    void bodyLimit_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("small") << qsizetype(10);
        QTest::newRow("at the limit") << qsizetype(HTTPTransfer::bodyLimit);
        QTest::newRow("one byte more") << qsizetype(HTTPTransfer::bodyLimit + 1);
        QTest::newRow("one and a half million") << qsizetype(1'500'000);
    }

    void bodyLimit()
    {
        QFETCH(qsizetype, size);
        const QByteArray body = pattern(size);
        FakeHTTPServer server([&](auto& exchange) { exchange.write(httpAnswer(200, body)); });
        HTTPTransfer http(false);
        const HTTPReply reply = http.send(get(server.port()), {});
        QCOMPARE(reply.bodyCut, reply.body.size() < size);
        QVERIFY(reply.body.size() <= HTTPTransfer::bodyLimit + CURL_MAX_WRITE_SIZE);
        QCOMPARE(reply.body, body.left(reply.body.size()));
        if (size <= HTTPTransfer::bodyLimit + 1)
            QCOMPARE(reply.body, body);
        else
            QVERIFY(reply.bodyCut);
    }

    // --- hostile and impossible replies -----------------------------------------------

    void brokenReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<PemoError>>("error");
        const std::optional<PemoError> lost = PemoError::connectionLost();
        QTest::newRow("body cut short")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 1000\r\n\r\n<d:multistatus>") << lost;
        QTest::newRow("chunked body cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789") << lost;
        QTest::newRow("closed without a word") << QByteArray() << lost;
        // A server may refuse a sign-in and cut the rest of the exchange: the refusal counts.
        QTest::newRow("401, then body cut short")
            << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 1000\r\n\r\n<html>")
            << std::optional(PemoError::authenticationFailed());
        QTest::newRow("head cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << lost;
        QByteArray endless = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; endless.size() < 400'000; ++i)
            endless += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'f') + "\r\n";
        QTest::newRow("endless head")
            << endless + "\r\n"
            << std::optional(PemoError::generic(
                   L(u"Der Server hat übergroße Kopfzeilen geschickt."_s, u"The server sent oversized headers."_s)));
    }

    void brokenReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<PemoError>, error);
        FakeHTTPServer server([&](auto& exchange) { exchange.write(reply); });
        HTTPTransfer http(false);
        QCOMPARE(mappedErrorOf([&] { http.send(get(server.port()), {}); }), error);
    }

    void garbageReplyNamesTheFault()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.write("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n"); });
        HTTPTransfer http(false);
        const std::optional<PemoError> error = mappedErrorOf([&] { http.send(get(server.port()), {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::generic);
        QVERIFY2(!error->payload().isEmpty(), "the failure says what went wrong");
    }

    void unreachableServer()
    {
        const ClosedPort closed;
        HTTPTransfer http(false);
        QCOMPARE(mappedErrorOf([&] { http.send(get(closed.port()), {}); }),
                 std::optional(PemoError::hostUnreachable(u"dav.example"_s)));
    }

    void silentServerTimesOut()
    {
        FakeTCPPeer peer(FakeTCPPeer::Behaviour::silent);
        HTTPTransfer http(false);
        HTTPRequest request = get(peer.port());
        request.idleTimeout = 1s;
        QCOMPARE(mappedErrorOf([&] { http.send(request, {}); }),
                 std::optional(PemoError::hostUnreachable(u"dav.example"_s)));
    }

    // A server that was reached and then falls silent has lost the connection; only one that
    // never answered counts as out of reach.
    void silenceAfterTheExchangeBeganIsALostConnection_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download answered, then silent") << false;
        QTest::newRow("upload taken, never answered") << true;
    }
    void silenceAfterTheExchangeBeganIsALostConnection()
    {
        QFETCH(bool, upload);
        HTTPTransfer http(false);
        std::optional<PemoError> error;
        if (upload) {
            FakeTCPPeer peer(FakeTCPPeer::Behaviour::silent); // reads everything, answers nothing
            const QString source = path(u"cut.bin"_s);
            writeFile(source, pattern(300'000));
            HTTPRequest request = get(peer.port(), "/dav/cut.bin");
            request.method = "PUT";
            request.idleTimeout = 1s;
            error = mappedErrorOf([&] { http.upload(request, source, {}, {}); });
        } else {
            FakeHTTPServer server([](auto& exchange) {
                exchange.write(httpAnswer(200, pattern(1000), {}, 100'000).left(600));
                exchange.wait(60s);
            });
            HTTPRequest request = get(server.port());
            // The answer must come within the limit, or the server was never reached: the limit
            // leaves a busy machine's fake server plenty of time for it.
            request.idleTimeout = 5s;
            error = mappedErrorOf([&] { http.download(request, path(u"silent.bin"_s), 0, {}, {}); });
        }
        QCOMPARE(error, std::optional(PemoError::connectionLost()));
    }

    // --- downloads --------------------------------------------------------------------

    void downloadFromStartEmptiesTheFile()
    {
        const QByteArray body = pattern(200'000);
        FakeHTTPServer server([&](auto& exchange) { exchange.write(httpAnswer(200, body)); });
        const QString target = path(u"fresh.bin"_s);
        writeFile(target, QByteArray(300'000, 'x'));
        HTTPTransfer http(false);
        Progress progress;
        QCOMPARE(http.download(get(server.port()), target, 0, progress.callback(), {}).status, 200);
        QCOMPARE(readFile(target), body);
        QCOMPARE(server.requests().value(0).header("Range"), std::nullopt);
        QVERIFY(!progress.values.empty());
        QVERIFY(progress.ascending());
        QCOMPARE(progress.values.back(), body.size());
    }

    void downloadCreatesAMissingFile()
    {
        FakeHTTPServer server([&](auto& exchange) { exchange.write(httpAnswer(200, "abc")); });
        const QString target = path(u"missing.bin"_s);
        QFile::remove(target);
        HTTPTransfer http(false);
        http.download(get(server.port()), target, 0, {}, {});
        QCOMPARE(readFile(target), QByteArray("abc"));
    }

    void resumedDownloadAppends()
    {
        const QByteArray whole = pattern(100'000);
        const qint64 offset = 40'000;
        FakeHTTPServer server([&](auto& exchange) {
            const QByteArray rest = whole.mid(offset);
            exchange.write(httpAnswer(206, rest, "Content-Range: bytes 40000-99999/100000\r\n"));
        });
        const QString target = path(u"resumed.bin"_s);
        writeFile(target, whole.left(offset) + "garbage beyond the offset");
        HTTPTransfer http(false);
        Progress progress;
        QCOMPARE(http.download(get(server.port()), target, offset, progress.callback(), {}).status, 206);
        QCOMPARE(server.requests().value(0).header("Range"), std::optional<QByteArray>("bytes=40000-"));
        QCOMPARE(readFile(target), whole);
        QVERIFY(!progress.values.empty());
        QVERIFY(progress.values.front() > offset);
        QVERIFY(progress.ascending());
        QCOMPARE(progress.values.back(), whole.size());
    }

    void rangeIgnoredRestartsTheFile()
    {
        const QByteArray whole = pattern(100'000);
        FakeHTTPServer server([&](auto& exchange) { exchange.write(httpAnswer(200, whole)); });
        const QString target = path(u"restarted.bin"_s);
        writeFile(target, QByteArray(40'000, 'x'));
        HTTPTransfer http(false);
        Progress progress;
        QCOMPARE(http.download(get(server.port()), target, 40'000, progress.callback(), {}).status, 200);
        QCOMPARE(readFile(target), whole);
        QVERIFY(progress.values.front() <= whole.size());
        QVERIFY(progress.ascending());
        QCOMPARE(progress.values.back(), whole.size());
    }

    void emptyAnswerIgnoringRangeEmptiesTheFile()
    {
        FakeHTTPServer server([&](auto& exchange) { exchange.write(httpAnswer(200, {})); });
        const QString target = path(u"emptied.bin"_s);
        writeFile(target, QByteArray(500, 'x'));
        HTTPTransfer http(false);
        http.download(get(server.port()), target, 500, {}, {});
        QCOMPARE(readFile(target), QByteArray());
    }

    void refusedDownloadKeepsThePrefix_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<std::optional<PemoError>>("error");
        QTest::newRow("404 from start") << 404 << qint64(0) << std::optional(PemoError::notFound(u"/f"_s));
        QTest::newRow("404 resumed") << 404 << qint64(500) << std::optional(PemoError::notFound(u"/f"_s));
        QTest::newRow("416 resumed") << 416 << qint64(500)
                                     << std::optional(PemoError::generic(refusal(u"/f"_s, u"416"_s)));
    }

    void refusedDownloadKeepsThePrefix()
    {
        QFETCH(int, status);
        QFETCH(qint64, offset);
        QFETCH(std::optional<PemoError>, error);
        FakeHTTPServer server([&](auto& exchange) {
            exchange.write(httpAnswer(status, "<Error><Message>nope</Message></Error>"));
        });
        const QByteArray prefix = pattern(500);
        const QString target = path(u"refused.bin"_s);
        writeFile(target, prefix);
        HTTPTransfer http(false);
        Progress progress;
        const HTTPResponse response = http.download(get(server.port()), target, offset, progress.callback(), {});
        QCOMPARE(response.status, status);
        QCOMPARE(readFile(target), prefix.left(offset));
        QVERIFY(progress.values.empty());
        QCOMPARE(errorOf([&] { HTTPTransfer::check(response, {}, u"/f"_s); }), error);
    }

    void downloadCutShortKeepsWhatArrived()
    {
        FakeHTTPServer server([&](auto& exchange) {
            exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(30'000));
        });
        const QString target = path(u"cut.bin"_s);
        HTTPTransfer http(false);
        QCOMPARE(mappedErrorOf([&] { http.download(get(server.port()), target, 0, {}, {}); }),
                 std::optional(PemoError::connectionLost()));
        QCOMPARE(readFile(target), pattern(30'000));
    }

    void downloadIntoAnUnwritablePlaceFailsBeforeSending()
    {
        FakeHTTPServer server([&](auto& exchange) { exchange.write(httpAnswer(200, "abc")); });
        HTTPTransfer http(false);
        const std::optional<PemoError> error =
            errorOf([&] { http.download(get(server.port()), path(u"no/such/folder/f"_s), 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::localFile);
        QCOMPARE(server.accepted(), 0);
    }

    // --- uploads ----------------------------------------------------------------------

    void uploadStreamsTheFile()
    {
        const QByteArray contents = pattern(700'000);
        const QString source = path(u"upload.bin"_s);
        writeFile(source, contents);
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(201, "created")); });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port(), "/dav/upload.bin");
        request.method = "PUT";
        request.setHeader("X-OC-Mtime", "1700000000");
        Progress progress;
        const HTTPReply reply = http.upload(request, source, progress.callback(), {});
        QCOMPARE(reply.response.status, 201);
        QCOMPARE(reply.body, QByteArray("created"));
        const FakeHTTPRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, QByteArray("PUT"));
        QCOMPARE(seen.body, contents);
        QCOMPARE(seen.header("Content-Length"), std::optional<QByteArray>("700000"));
        QCOMPARE(seen.header("X-OC-Mtime"), std::optional<QByteArray>("1700000000"));
        QCOMPARE(seen.header("Expect"), std::nullopt);
        QVERIFY(!progress.values.empty());
        QVERIFY(progress.ascending());
        QCOMPARE(progress.values.back(), contents.size());
    }

    void uploadOfAMissingFileSendsNothing()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(201, {})); });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port());
        request.method = "PUT";
        const std::optional<PemoError> error =
            errorOf([&] { http.upload(request, path(u"does-not-exist"_s), {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::localFile);
        QCOMPARE(server.accepted(), 0);
    }

    // --- cancellation -----------------------------------------------------------------

    void stopEndsASlowTransfer()
    {
        FakeHTTPServer server([](auto& exchange) {
            exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst bytes");
            exchange.wait(60s);
        });
        const QString target = path(u"slow.bin"_s);
        HTTPTransfer http(false);
        std::stop_source stop;
        // The stop comes once the first bytes are in the file, with the rest still missing.
        std::jthread stopper([&](std::stop_token own) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!own.stop_requested() && QFileInfo(target).size() < 11 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            stop.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        QCOMPARE(mappedErrorOf([&] { http.download(get(server.port()), target, 0, {}, stop.get_token()); }),
                 std::optional(PemoError::cancelled()));
        // Before the server's own end, a minute away.
        QVERIFY(std::chrono::steady_clock::now() - started < 45s);
        QCOMPARE(readFile(target), QByteArray("first bytes"));
    }

    void stopBeforeStartSendsNothing()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.write(httpAnswer(200, {})); });
        HTTPTransfer http(false);
        std::stop_source stop;
        stop.request_stop();
        QCOMPARE(errorOf([&] { http.send(get(server.port()), stop.get_token()); }),
                 std::optional(PemoError::cancelled()));
        QCOMPARE(server.accepted(), 0);
    }

    void invalidateCancelsRunningAndRefusesNew()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.wait(60s); });
        HTTPTransfer http(false);
        std::optional<PemoError> running;
        std::jthread request([&] { running = mappedErrorOf([&] { http.send(get(server.port()), {}); }); });
        QVERIFY(server.waitForRequests(1));
        http.invalidateAndCancel();
        request.join();
        QCOMPARE(running, std::optional(PemoError::cancelled()));

        QVERIFY(errorOf([&] { http.send(get(server.port()), {}); }).has_value());
        QCOMPARE(server.accepted(), 1);
    }

    void atMostSixRequestsAtOnce()
    {
        std::atomic<bool> release {false};
        FakeHTTPServer server([&](auto& exchange) {
            while (!release && exchange.wait(20ms))
                ;
            exchange.write(httpAnswer(200, "ok"));
        });
        HTTPTransfer http(false);
        std::atomic<int> finished {0};
        {
            std::vector<std::jthread> clients;
            for (int i = 0; i < 9; ++i)
                clients.emplace_back([&] {
                    if (http.send(get(server.port()), {}).body == "ok")
                        ++finished;
                });
            QVERIFY(server.waitForRequests(HTTPTransfer::maxConnections));
            std::this_thread::sleep_for(300ms);
            QCOMPARE(server.accepted(), HTTPTransfer::maxConnections);
            release = true;
        }
        QCOMPARE(finished.load(), 9);
        QCOMPARE(server.mostActive(), HTTPTransfer::maxConnections);
    }

    void stopWhileWaitingForAConnection()
    {
        FakeHTTPServer server([](auto& exchange) { exchange.wait(60s); });
        HTTPTransfer http(false);
        std::vector<std::jthread> holders;
        for (int i = 0; i < HTTPTransfer::maxConnections; ++i)
            holders.emplace_back([&] { mappedErrorOf([&] { http.send(get(server.port()), {}); }); });
        QVERIFY(server.waitForRequests(HTTPTransfer::maxConnections));
        std::stop_source stop;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(200ms);
            stop.request_stop();
        });
        QCOMPARE(errorOf([&] { http.send(get(server.port()), stop.get_token()); }),
                 std::optional(PemoError::cancelled()));
        http.invalidateAndCancel();
    }

    // --- redirects --------------------------------------------------------------------

    void redirectElsewhereGetsNoCredentials()
    {
        FakeHTTPServer elsewhere([](auto& exchange) { exchange.write(httpAnswer(200, "moved content")); },
                                 "127.0.0.2");
        if (!elsewhere.port())
            QSKIP("127.0.0.2 is not available here");
        const QByteArray location = "http://127.0.0.2:" + QByteArray::number(elsewhere.port()) + "/moved";
        FakeHTTPServer origin([&](auto& exchange) {
            exchange.write(httpAnswer(302, {}, "Location: " + location + "\r\n"));
        });
        HTTPTransfer http(false);
        HTTPRequest request = get(origin.port());
        request.setHeader("Authorization", "Basic c2VjcmV0OnNlY3JldA==");
        const HTTPReply reply = http.send(request, {});
        QCOMPARE(reply.response.status, 200);
        QCOMPARE(reply.body, QByteArray("moved content"));
        QCOMPARE(origin.requests().value(0).header("Authorization"), std::optional<QByteArray>("Basic c2VjcmV0OnNlY3JldA=="));
        QCOMPARE(elsewhere.requests().size(), 1);
        QCOMPARE(elsewhere.requests().value(0).header("Authorization"), std::nullopt);
    }

    void redirectOnTheSameServerKeepsCredentials()
    {
        FakeHTTPServer server([](auto& exchange) {
            if (exchange.request().target == "/old")
                exchange.write(httpAnswer(301, {}, "Location: /new\r\n"));
            else
                exchange.write(httpAnswer(200, "new"));
        });
        HTTPTransfer http(false);
        HTTPRequest request = get(server.port(), "/old");
        request.setHeader("Authorization", "Basic dTpw");
        QCOMPARE(http.send(request, {}).body, QByteArray("new"));
        QCOMPARE(server.requests().value(1).header("Authorization"), std::optional<QByteArray>("Basic dTpw"));
    }

    void writesDoNotFollowRedirects_data()
    {
        QTest::addColumn<QByteArray>("method");
        for (const char* method : {"PUT", "POST", "PROPFIND", "MKCOL", "DELETE", "MOVE"})
            QTest::newRow(method) << QByteArray(method);
    }

    void writesDoNotFollowRedirects()
    {
        QFETCH(QByteArray, method);
        FakeHTTPServer elsewhere([](auto& exchange) { exchange.write(httpAnswer(201, {})); });
        const QByteArray location = "http://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/x";
        FakeHTTPServer origin([&](auto& exchange) {
            exchange.write(httpAnswer(307, {}, "Location: " + location + "\r\n"));
        });
        HTTPTransfer http(false);
        HTTPRequest request = get(origin.port());
        request.method = method;
        request.body = "payload";
        QCOMPARE(http.send(request, {}).response.status, 307);
        QCOMPARE(elsewhere.accepted(), 0);
    }

    void redirectsLeaveHTTPNever_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("file") << QByteArray("file:///etc/hostname");
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:%1/x");
        QTest::newRow("gopher") << QByteArray("gopher://127.0.0.1:%1/x");
    }

    void redirectsLeaveHTTPNever()
    {
        QFETCH(QByteArray, location);
        FakeTCPPeer elsewhere(FakeTCPPeer::Behaviour::close);
        location.replace("%1", QByteArray::number(elsewhere.port()));
        FakeHTTPServer origin([&](auto& exchange) {
            exchange.write(httpAnswer(302, {}, "Location: " + location + "\r\n"));
        });
        HTTPTransfer http(false);
        const QString target = path(u"redirected.bin"_s);
        const std::optional<PemoError> error =
            mappedErrorOf([&] { http.download(get(origin.port()), target, 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::generic);
        QCOMPARE(elsewhere.accepted(), 0);
        QCOMPARE(readFile(target), QByteArray());
    }

    // --- certificates -----------------------------------------------------------------

    void certificateChecks_data()
    {
        QTest::addColumn<bool>("allowInvalidCertificate");
        QTest::newRow("checked") << false;
        QTest::newRow("switched off by the bookmark") << true;
    }

    void certificateChecks()
    {
        QFETCH(bool, allowInvalidCertificate);
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
        if (openssl.isEmpty())
            QSKIP("openssl is not installed");
        const QString key = path(u"tls.key"_s);
        const QString certificate = path(u"tls.crt"_s);
        if (!QFile::exists(certificate)) {
            QProcess make;
            make.start(openssl, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s,
                                 u"/CN=127.0.0.1"_s, u"-days"_s, u"2"_s, u"-keyout"_s, key, u"-out"_s, certificate});
            QVERIFY(make.waitForFinished(60'000));
            QCOMPARE(make.exitCode(), 0);
        }
        // On a port of the kernel's choosing, which the server names once it listens.
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(openssl, {u"s_server"_s, u"-accept"_s, u"127.0.0.1:0"_s, u"-cert"_s, certificate, u"-key"_s, key,
                               u"-www"_s});
        QVERIFY(server.waitForStarted());
        const auto stopServer = qScopeGuard([&] {
            server.kill();
            server.waitForFinished();
        });
        static const QRegularExpression accepting(u"ACCEPT 127\\.0\\.0\\.1:(\\d+)"_s);
        QString said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += QString::fromUtf8(server.readAll()), accepting.match(said).hasMatch()),
                                  qPrintable(said), 60'000);
        const int port = accepting.match(said).captured(1).toInt();

        HTTPTransfer http(allowInvalidCertificate);
        HTTPRequest request;
        request.url = QUrl(u"https://127.0.0.1:%1/"_s.arg(port));
        std::optional<HTTPReply> reply;
        const std::optional<PemoError> error = mappedErrorOf([&] { reply = http.send(request, {}); }, u"dav.example"_s);
        if (allowInvalidCertificate) {
            QCOMPARE(error, std::nullopt);
            QCOMPARE(reply->response.status, 200);
        } else {
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::generic);
            QVERIFY2(error->payload().startsWith(L(u"Die verschlüsselte Verbindung (TLS) zu „dav.example“"_s,
                                                   u"The encrypted (TLS) connection to “dav.example”"_s)),
                     qPrintable(error->payload()));
        }
    }
};

QTEST_GUILESS_MAIN(HTTPTransferTests)
#include "HTTPTransferTests.moc"
