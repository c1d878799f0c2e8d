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

// A signed-in connection whose prefetch has heard of paths.
struct Expecting {
    explicit Expecting(const QStringList& paths)
    {
        c.handshake();
        prefetch.expect(paths);
    }
    Connection c;
    SFTPPrefetch prefetch {c.client, shape};
};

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

// Answers the READs and FSTATs of a file holding content, through any handle, until the
// CLOSE of handle, which it answers too; the requests before that CLOSE.
std::vector<Request> serveFile(FakeServer& server, const QByteArray& content, const QByteArray& handle)
{
    std::vector<Request> seen;
    for (;;) {
        const Request request = server.next();
        if (request.type == Wire::Type::close && closedHandle(request) == handle) {
            server.status(request.id, Wire::Status::ok);
            return seen;
        }
        seen.push_back(request);
        Wire::Reader reader = request.reader();
        reader.data();
        if (request.type == Wire::Type::fstat) {
            server.attrs(request.id, attributeBlock(quint64(content.size()), 0100644, 1700000000));
        } else if (request.type == Wire::Type::read) {
            const quint64 offset = reader.uint64();
            const quint32 length = reader.uint32();
            if (offset >= quint64(content.size()))
                server.status(request.id, Wire::Status::eof);
            else
                server.data(request.id, content.mid(qsizetype(offset), qsizetype(length)));
        } else {
            throw std::runtime_error("neither READ, FSTAT nor the CLOSE");
        }
    }
}

// The offset a READ asks for.
quint64 readOffset(const Request& read)
{
    Wire::Reader reader = read.reader();
    reader.data();
    return reader.uint64();
}

// The reads the table sends once the STAT and OPEN are answered, which must be those of a
// download with the expected size through handle (pieces of shape.pieceLength from 0 on), and
// the FSTAT behind them.
struct ReadsAhead {
    std::vector<Request> reads;
    Request fstat;
};
ReadsAhead expectReadsAhead(FakeServer& server, int count, const QByteArray& handle)
{
    ReadsAhead ahead;
    for (int i = 0; i < count; ++i) {
        Request read = server.next();
        Wire::Reader reader = read.reader();
        if (read.type != Wire::Type::read || reader.data() != handle ||
            reader.uint64() != quint64(i) * shape.pieceLength || reader.uint32() != shape.pieceLength)
            throw std::runtime_error("not the read a download would send first");
        ahead.reads.push_back(read);
    }
    ahead.fstat = server.next();
    if (ahead.fstat.type != Wire::Type::fstat || ahead.fstat.reader().data() != handle)
        throw std::runtime_error("expected the FSTAT behind the reads");
    return ahead;
}

// The STAT and OPEN of path, answered with size and handle.
void answerOpening(FakeServer& server, const QString& path, quint64 size, const QByteArray& handle)
{
    const quint32 stat = expectRequest(server, Wire::Type::stat, path);
    const quint32 open = expectRequest(server, Wire::Type::open, path);
    server.attrs(stat, attributeBlock(size, 0100644, 1700000000));
    server.handle(open, handle);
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
        Expecting expecting({u"/a"_s, u"/b"_s, u"/c"_s});
        auto& [c, prefetch] = expecting;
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

    // A download given what was sent ahead asks only for the contents. Taken before the
    // answers come, nothing is read ahead of it.
    void aDownloadTakesWhatWasSentAhead()
    {
        Expecting expecting({u"/r"_s});
        auto& [c, prefetch] = expecting;
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/r"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/r"_s);
        auto ahead = prefetch.take(u"/r"_s);
        QVERIFY(ahead);
        QVERIFY(!prefetch.take(u"/r"_s));
        c.server->attrs(stat, attributeBlock(5, 0100644, 1700000000));
        c.server->handle(open, "H1");

        const QString local = m_local.filePath(u"taken.bin"_s);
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

    // Once its STAT and OPEN are answered, a file's first reads and FSTAT follow, the very
    // ones its download would send: a file within them is in before the download starts, which
    // asks for none of its bytes (only the top-up of a batch may ask past its end, unawaited).
    // A file longer than its STAT said is read on.
    void theFirstReadsGoAheadOfTheDownload_data()
    {
        QTest::addColumn<quint64>("statSize");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("readsAhead");
        QTest::addColumn<bool>("readsOn"); // the download asks for bytes of the file
        // Pieces of 8 bytes, 4 to a batch.
        QTest::newRow("empty") << quint64(0) << QByteArray() << 1 << false;
        QTest::newRow("within a piece") << quint64(5) << QByteArray("hello") << 1 << false;
        QTest::newRow("one piece exactly") << quint64(8) << QByteArray("12345678") << 2 << false;
        QTest::newRow("within the batch") << quint64(31) << QByteArray(31, 'w') << 4 << false;
        QTest::newRow("longer than its STAT said") << quint64(5) << QByteArray(21, 'l') << 1 << true;
        QTest::newRow("longer than a batch") << quint64(40) << QByteArray(40, 'b') << 4 << true;
    }
    void theFirstReadsGoAheadOfTheDownload()
    {
        QFETCH(quint64, statSize);
        QFETCH(QByteArray, content);
        QFETCH(int, readsAhead);
        QFETCH(bool, readsOn);
        Expecting expecting({u"/r"_s});
        auto& [c, prefetch] = expecting;
        answerOpening(*c.server, u"/r"_s, statSize, "H1");
        ReadsAhead ahead;
        QVERIFY_THROWS_NO_EXCEPTION(ahead = expectReadsAhead(*c.server, readsAhead, "H1"));
        for (const Request& read : ahead.reads) {
            const quint64 offset = readOffset(read);
            if (offset < quint64(content.size()))
                c.server->data(read.id, content.mid(qsizetype(offset), shape.pieceLength));
            else
                c.server->status(read.id, Wire::Status::eof);
        }
        c.server->attrs(ahead.fstat.id, attributeBlock(quint64(content.size()), 0100644, 1700000000));

        const QString local = m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".bin"_s);
        auto done = c.run([&] {
            return statAndDownloadOverSFTP(*c.client, u"/r"_s, local, [](const FileItem&) {}, {}, shape, {},
                                           prefetch.take(u"/r"_s));
        });
        std::vector<Request> own;
        QVERIFY_THROWS_NO_EXCEPTION(own = serveFile(*c.server, content, "H1"));
        QVERIFY(ready(done));
        const DownloadSeen seen = done.get();
        QCOMPARE(readLocal(local), content);
        QCOMPARE(seen.before.size, qint64(statSize));
        bool askedWithin = false;
        for (const Request& request : own) {
            QCOMPARE(request.type, Wire::Type::read);
            QVERIFY(readOffset(request) >= quint64(readsAhead) * shape.pieceLength);
            askedWithin = askedWithin || readOffset(request) < quint64(content.size());
        }
        QCOMPARE(askedWithin, readsOn);
        if (!readsOn) {
            QVERIFY(seen.after);
            QCOMPARE(seen.after->size, qint64(content.size()));
        }
    }

    // A read or FSTAT the server refused ahead is sent again by the download, so that its
    // outcome is the download's own.
    void aRefusalAheadIsAskedAgain_data()
    {
        QTest::addColumn<quint8>("refused");
        QTest::addColumn<bool>("refusedAgain");
        QTest::newRow("read, served later") << Wire::Type::read << false;
        QTest::newRow("read, refused again") << Wire::Type::read << true;
        QTest::newRow("fstat, served later") << Wire::Type::fstat << false;
    }
    void aRefusalAheadIsAskedAgain()
    {
        QFETCH(quint8, refused);
        QFETCH(bool, refusedAgain);
        const LanguageScope english({u"en"_s});
        Expecting expecting({u"/r"_s});
        auto& [c, prefetch] = expecting;
        answerOpening(*c.server, u"/r"_s, 5, "H1");
        ReadsAhead ahead;
        QVERIFY_THROWS_NO_EXCEPTION(ahead = expectReadsAhead(*c.server, 1, "H1"));
        if (refused == Wire::Type::read)
            c.server->status(ahead.reads[0].id, Wire::Status::permissionDenied);
        else
            c.server->data(ahead.reads[0].id, "hello");
        if (refused == Wire::Type::fstat)
            c.server->status(ahead.fstat.id, Wire::Status::failure);
        else
            c.server->attrs(ahead.fstat.id, attributeBlock(5, 0100644, 1700000000));

        const QString local = m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".bin"_s);
        auto done = c.run([&] {
            return statAndDownloadOverSFTP(*c.client, u"/r"_s, local, [](const FileItem&) {}, {}, shape, {},
                                           prefetch.take(u"/r"_s));
        });
        const Request again = c.server->next();
        QCOMPARE(again.type, refused);
        Wire::Reader reader = again.reader();
        QCOMPARE(reader.data(), QByteArray("H1"));
        if (refused == Wire::Type::read) {
            QCOMPARE(reader.uint64(), quint64(0));
            QCOMPARE(reader.uint32(), shape.pieceLength);
        }
        if (refusedAgain)
            c.server->status(again.id, Wire::Status::permissionDenied);
        else if (refused == Wire::Type::read)
            c.server->data(again.id, "hello");
        else
            c.server->attrs(again.id, attributeBlock(5, 0100644, 1700000000));
        std::vector<Request> more;
        QVERIFY_THROWS_NO_EXCEPTION(more = serveFile(*c.server, "hello", "H1"));
        QVERIFY(ready(done));
        if (refusedAgain) {
            const auto error = errorOf([&] { done.get(); });
            QVERIFY(error);
            QCOMPARE(*error, PemoError::permissionDenied(u"/r"_s));
            return;
        }
        const DownloadSeen seen = done.get();
        QVERIFY(more.empty());
        QCOMPARE(readLocal(local), QByteArray("hello"));
        QVERIFY(seen.after);
        QCOMPARE(seen.after->size, 5);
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
        Expecting expecting({u"/r"_s});
        auto& [c, prefetch] = expecting;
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
        Expecting expecting({u"/r"_s});
        auto& [c, prefetch] = expecting;
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/r"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/r"_s);
        std::stop_source stop;
        stop.request_stop();
        auto ahead = prefetch.take(u"/r"_s);
        auto done = c.run([&] {
            statAndDownloadOverSFTP(*c.client, u"/r"_s, m_local.filePath(u"stopped.bin"_s), [](const FileItem&) {},
                                    {}, shape, stop.get_token(), std::move(ahead));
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
    // does), also when the answer comes after that, and with its reads ahead in flight, whose
    // answers are dropped. A lost connection takes the handle with it.
    void untakenHandlesAreClosedOnce_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("answeredFirst");
        QTest::addColumn<bool>("readsAnswered"); // the reads ahead, before the end
        QTest::newRow("lifetime") << u"lifetime"_s << true << false;
        QTest::newRow("table full") << u"full"_s << true << false;
        QTest::newRow("table full, reads answered") << u"full"_s << true << true;
        QTest::newRow("cleared") << u"cleared"_s << true << false;
        QTest::newRow("cleared, reads answered") << u"cleared"_s << true << true;
        QTest::newRow("cleared, answered later") << u"cleared"_s << false << false;
        QTest::newRow("connection lost") << u"lost"_s << true << false;
    }
    void untakenHandlesAreClosedOnce()
    {
        QFETCH(QString, end);
        QFETCH(bool, answeredFirst);
        QFETCH(bool, readsAnswered);
        Connection c;
        c.handshake();
        // Only the lifetime row lets entries end by themselves.
        const auto lifetime = end == u"lifetime"_s ? 20ms : std::chrono::milliseconds(24h);
        std::optional<SFTPPrefetch> prefetch;
        prefetch.emplace(c.client, shape, lifetime, 1);
        prefetch->expect({u"/a"_s});
        const quint32 stat = expectRequest(*c.server, Wire::Type::stat, u"/a"_s);
        const quint32 open = expectRequest(*c.server, Wire::Type::open, u"/a"_s);
        const auto answer = [&] {
            c.server->attrs(stat, attributeBlock(5, 0100644, 1700000000));
            c.server->handle(open, "H-a");
        };
        std::optional<ReadsAhead> ahead;
        if (answeredFirst) {
            answer();
            // The lifetime may end before the reads go.
            if (end != u"lifetime"_s)
                QVERIFY_THROWS_NO_EXCEPTION(ahead = expectReadsAhead(*c.server, 1, "H-a"));
        }
        const auto answerReads = [&] {
            c.server->data(ahead->reads[0].id, "hello");
            c.server->attrs(ahead->fstat.id, attributeBlock(5, 0100644, 1700000000));
        };
        if (readsAnswered)
            answerReads();
        if (end == u"full"_s) {
            prefetch->expect({u"/b"_s});
            QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::stat, u"/b"_s));
            QVERIFY_THROWS_NO_EXCEPTION(expectRequest(*c.server, Wire::Type::open, u"/b"_s));
        } else if (end == u"cleared"_s) {
            prefetch->clear();
        } else if (end == u"lost"_s) {
            c.client->fail(PemoError::connectionLost());
            prefetch->clear();
        }
        if (!answeredFirst)
            answer();
        if (end != u"lost"_s) {
            Request close = c.server->next();
            while (end == u"lifetime"_s && (close.type == Wire::Type::read || close.type == Wire::Type::fstat))
                close = c.server->next();
            QCOMPARE(close.type, Wire::Type::close);
            QCOMPARE(closedHandle(close), QByteArray("H-a"));
            if (ahead && !readsAnswered)
                answerReads();
            c.server->status(close.id, Wire::Status::ok);
        }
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
