// The STAT and OPEN of downloads sent ahead, against a scripted server: what leaves when,
// what a download takes, and that every handle that nobody takes is closed once.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <optional>

#include "PemoError.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPPrefetch.hpp"
#include "SFTP/SFTPTransfer.hpp"
#include "SFTP/SFTPWire.hpp"

#include "FakeSFTPServer.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr SFTPTransferShape shape {8, 4};

QString pathOf(const Request& request)
{
    return request.reader().string();
}

// The next request, which must be of the type; its id.
quint32 expectRequest(FakeServer& server, quint8 type, const QString& path = {})
{
    const Request request = server.next();
    if (request.type != type)
        throw std::runtime_error("unexpected request type " + std::to_string(request.type));
    if (!path.isEmpty() && pathOf(request) != path)
        throw std::runtime_error("request for another path");
    return request.id;
}

// The handle a CLOSE names.
QByteArray closedHandle(const Request& close)
{
    return close.reader().data();
}

// The reads (and the FSTAT) of a whole file of up to one piece, answered; then its CLOSE.
void serveSmallFile(FakeServer& server, const QByteArray& content, const QByteArray& handle)
{
    std::vector<Request> reads;
    std::optional<Request> fstat;
    while (!fstat) {
        const Request request = server.next();
        if (request.type == Wire::Type::fstat)
            fstat = request;
        else if (request.type == Wire::Type::read)
            reads.push_back(request);
        else
            throw std::runtime_error("neither READ nor FSTAT");
    }
    for (size_t i = 0; i < reads.size(); ++i) {
        if (i == 0)
            server.data(reads[i].id, content);
        else
            server.status(reads[i].id, Wire::Status::eof);
    }
    server.attrs(fstat->id, attributeBlock(quint64(content.size()), 0100644, 1700000000));
    const Request close = server.next();
    if (close.type != Wire::Type::close || closedHandle(close) != handle)
        throw std::runtime_error("expected the CLOSE of the handle");
    server.status(close.id, Wire::Status::ok);
}

QByteArray readLocal(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SFTPPrefetchTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_local.isValid()); }

    // Every file's STAT and OPEN leave at once, before any is answered; a file already held
    // is not asked for again.
    void expectSendsEveryStatAndOpenWithoutWaiting()
    {
        Connection c;
        c.handshake();
        SFTPPrefetch prefetch(c.client);
        prefetch.expect({u"/a"_s, u"/b"_s, u"/c"_s});
        for (const QString& path : {u"/a"_s, u"/b"_s, u"/c"_s}) {
            QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::stat, path));
            const Request open = c.server->next();
            QCOMPARE(open.type, Wire::Type::open);
            Wire::Reader reader = open.reader();
            QCOMPARE(reader.string(), path);
            QCOMPARE(reader.uint32(), Wire::OpenFlag::read);
        }
        prefetch.expect({u"/b"_s, u"/d"_s});
        QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::stat, u"/d"_s));
        QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::open, u"/d"_s));
        QCOMPARE(prefetch.size(), 4);
        QVERIFY(c.server->quiet(100ms));
    }

    // A download given what was sent ahead asks only for the contents.
    void aDownloadTakesWhatWasSentAhead()
    {
        Connection c;
        c.handshake();
        SFTPPrefetch prefetch(c.client);
        prefetch.expect({u"/r"_s});
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/r"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/r"_s);
        c.server->attrs(stat, attributeBlock(5, 0100644, 1700000000));
        c.server->handle(open, "H1");

        const QString local = m_local.filePath(u"taken.bin"_s);
        auto ahead = prefetch.take(u"/r"_s);
        QVERIFY(ahead);
        QVERIFY(!prefetch.take(u"/r"_s));
        auto done = c.run([&] {
            return statAndDownloadOverSFTP(*c.client, u"/r"_s, local, [](const FileItem&) {}, {}, shape, {},
                                           std::move(ahead));
        });
        QVERIFY_THROWS_NO_EXCEPTION(serveSmallFile(*c.server, "hello", "H1"));
        QVERIFY(ready(done));
        const DownloadSeen seen = done.get();
        QCOMPARE(seen.before.size, 5);
        QCOMPARE(readLocal(local), QByteArray("hello"));
    }

    // A STAT or OPEN that failed ahead may be outdated: the download asks again, and fails
    // (or not) as it would have without them. A handle the failed pair got is closed once.
    void aFailureAheadIsAskedAgain_data()
    {
        QTest::addColumn<quint32>("statAhead"); // a STATUS code, ok for attributes
        QTest::addColumn<quint32>("openAhead"); // a STATUS code, ok for a handle
        QTest::addColumn<quint32>("openLater");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("missing ahead, there at the start")
            << Wire::Status::noSuchFile << Wire::Status::noSuchFile << Wire::Status::ok << true;
        QTest::newRow("refused ahead and at the start")
            << Wire::Status::ok << Wire::Status::permissionDenied << Wire::Status::permissionDenied << false;
        QTest::newRow("opened but not stated ahead")
            << Wire::Status::noSuchFile << Wire::Status::ok << Wire::Status::ok << true;
    }
    void aFailureAheadIsAskedAgain()
    {
        QFETCH(quint32, statAhead);
        QFETCH(quint32, openAhead);
        QFETCH(quint32, openLater);
        QFETCH(bool, succeeds);
        const LanguageScope english({u"en"_s});
        Connection c;
        c.handshake();
        SFTPPrefetch prefetch(c.client);
        prefetch.expect({u"/r"_s});
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/r"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/r"_s);
        if (statAhead == Wire::Status::ok)
            c.server->attrs(stat, attributeBlock(5, 0100644, 1700000000));
        else
            c.server->status(stat, statAhead);
        if (openAhead == Wire::Status::ok)
            c.server->handle(open, "H-ahead");
        else
            c.server->status(open, openAhead);

        const QString local = m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".bin"_s);
        auto done = c.run([&] {
            return statAndDownloadOverSFTP(*c.client, u"/r"_s, local, [](const FileItem&) {}, {}, shape, {},
                                           prefetch.take(u"/r"_s));
        });
        if (openAhead == Wire::Status::ok) {
            const Request close = c.server->next();
            QCOMPARE(close.type, Wire::Type::close);
            QCOMPARE(closedHandle(close), QByteArray("H-ahead"));
        }
        const quint32 statLater = expectRequest(*c.server, Wire::Type::stat, u"/r"_s);
        const quint32 openLaterID = expectRequest(*c.server, Wire::Type::open, u"/r"_s);
        c.server->attrs(statLater, attributeBlock(5, 0100644, 1700000000));
        if (openLater == Wire::Status::ok)
            c.server->handle(openLaterID, "H-later");
        else
            c.server->status(openLaterID, openLater);
        if (succeeds) {
            QVERIFY_THROWS_NO_EXCEPTION(serveSmallFile(*c.server, "fresh", "H-later"));
            QVERIFY(ready(done));
            QCOMPARE(done.get().before.size, 5);
            QCOMPARE(readLocal(local), QByteArray("fresh"));
        } else {
            QVERIFY(ready(done));
            const auto error = errorOf([&] { done.get(); });
            QVERIFY(error);
            QCOMPARE(*error, PemoError::permissionDenied(u"/r"_s));
            QVERIFY(!QFile::exists(local));
        }
    }

    // A download stopped before it began still waits for the OPEN sent ahead, so that the
    // handle it brings is closed.
    void aStoppedDownloadClosesTheHandleSentAhead()
    {
        Connection c;
        c.handshake();
        SFTPPrefetch prefetch(c.client);
        prefetch.expect({u"/r"_s});
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/r"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/r"_s);
        std::stop_source stop;
        stop.request_stop();
        auto done = c.run([&] {
            statAndDownloadOverSFTP(*c.client, u"/r"_s, m_local.filePath(u"stopped.bin"_s), [](const FileItem&) {},
                                    {}, shape, stop.get_token(), prefetch.take(u"/r"_s));
        });
        c.server->attrs(stat, attributeBlock(5, 0100644, 1700000000));
        c.server->handle(open, "H1");
        const Request close = c.server->next();
        QCOMPARE(close.type, Wire::Type::close);
        QCOMPARE(closedHandle(close), QByteArray("H1"));
        QVERIFY(ready(done));
        const auto error = errorOf([&] { done.get(); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::cancelled);
    }

    // What nobody takes is closed once its OPEN is answered, never twice: at the end of its
    // lifetime, when a full table pushes it out, when the table is cleared (as a disconnect
    // does), also when the answer comes after that.
    void untakenHandlesAreClosedOnce_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("answeredFirst");
        QTest::newRow("lifetime") << u"lifetime"_s << true;
        QTest::newRow("table full") << u"full"_s << true;
        QTest::newRow("cleared") << u"cleared"_s << true;
        QTest::newRow("cleared, answered later") << u"cleared"_s << false;
    }
    void untakenHandlesAreClosedOnce()
    {
        QFETCH(QString, end);
        QFETCH(bool, answeredFirst);
        Connection c;
        c.handshake();
        // Only the lifetime row lets entries end by themselves.
        const auto lifetime = end == u"lifetime"_s ? 20ms : std::chrono::milliseconds(24h);
        std::optional<SFTPPrefetch> prefetch;
        prefetch.emplace(c.client, lifetime, 1);
        prefetch->expect({u"/a"_s});
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/a"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/a"_s);
        const auto answer = [&] {
            c.server->attrs(stat, attributeBlock(5, 0100644, 1700000000));
            c.server->handle(open, "H-a");
        };
        if (answeredFirst)
            answer();
        if (end == u"full"_s) {
            prefetch->expect({u"/b"_s});
            QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::stat, u"/b"_s));
            QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::open, u"/b"_s));
        } else if (end == u"cleared"_s) {
            prefetch->clear();
        }
        if (!answeredFirst)
            answer();
        const Request close = c.server->next();
        QCOMPARE(close.type, Wire::Type::close);
        QCOMPARE(closedHandle(close), QByteArray("H-a"));
        c.server->status(close.id, Wire::Status::ok);
        QVERIFY(!prefetch->take(u"/a"_s));
        // Once the table is gone nothing of it can write any more: the CLOSE was the only one.
        prefetch.reset();
        QVERIFY(c.server->quiet(0ms));
    }

private:
    QTemporaryDir m_local;
};

QTEST_GUILESS_MAIN(SFTPPrefetchTests)
#include "SFTPPrefetchTests.moc"
