// The shared download and upload loop against a scripted server: replies no real server
// sends, a server that goes silent, and the timing of writes across batches.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "PemoError.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPTransfer.hpp"
#include "SFTP/SFTPWire.hpp"

#include "FakeSFTPServer.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Small pieces, so that a few bytes make several batches.
constexpr SFTPTransferShape shape {8, 4};
const QByteArray remoteHandle = "H1";

struct Positions {
    std::mutex mutex;
    std::vector<qint64> values;
    TransferProgress callback()
    {
        return [this](qint64 position) {
            const std::lock_guard lock(mutex);
            values.push_back(position);
        };
    }
    std::vector<qint64> taken()
    {
        const std::lock_guard lock(mutex);
        return values;
    }
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Answers the OPEN that starts a transfer with remoteHandle.
void answerOpen(FakeServer& server)
{
    const Request open = server.next();
    QCOMPARE(open.type, Wire::Type::open);
    server.handle(open.id, remoteHandle);
}

} // namespace

class SFTPTransferTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_local.isValid()); }

    // A READ must be answered with DATA of at most the asked length, or a STATUS. Anything
    // else is a broken server, never the end of the file: the download fails and the local
    // file holds nothing the server did not send as file data.
    void downloadRefusesMalformedReadReplies_data()
    {
        QTest::addColumn<quint8>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("reply of another type") << Wire::Type::handle << str("xyz");
        QTest::newRow("attributes instead of data") << Wire::Type::attrs << u32(0);
        QTest::newRow("more data than asked") << Wire::Type::data << str("0123456789");
        QTest::newRow("count beyond the bytes") << Wire::Type::data << (u32(8) + "0123");
        QTest::newRow("data without a count") << Wire::Type::data << QByteArray("\0\0", 2);
    }
    void downloadRefusesMalformedReadReplies()
    {
        QFETCH(quint8, type);
        QFETCH(QByteArray, body);
        const LanguageScope english({u"en"_s});
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"download.bin"_s);
        auto done = c.run([&] { downloadOverSFTP(*c.client, u"/r"_s, local, 0, std::nullopt, {}, shape, {}); });
        answerOpen(*c.server);
        // The first batch: its first READ gets the bad reply, the rest the end of the file.
        for (int i = 0; i < shape.piecesPerBatch; ++i) {
            const Request read = c.server->next();
            QCOMPARE(read.type, Wire::Type::read);
            if (i == 0)
                c.server->reply(type, read.id, body);
            else
                c.server->status(read.id, Wire::Status::eof);
        }
        QVERIFY(ready(done));
        const auto error = errorOf([&] { done.get(); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::generic);
        QCOMPARE(*error, SFTPClient::unexpectedReply());
        QCOMPARE(readFile(local), QByteArray());
    }

    // The next batch's writes leave as soon as the oldest writes are answered, not once the
    // whole batch is: the server always has work queued.
    void uploadKeepsWritesInFlightAcrossBatches()
    {
        Connection c;
        c.handshake();
        const QByteArray content = QByteArray("abcdefgh").repeated(8); // two batches of 32 bytes
        const QString source = m_local.filePath(u"upload.bin"_s);
        writeFile(source, content);
        Positions progress;
        auto done = c.run([&] { uploadOverSFTP(*c.client, source, u"/r"_s, 0, {}, progress.callback(), shape, {}); });
        answerOpen(*c.server);

        std::vector<Request> firstBatch;
        for (int i = 0; i < shape.piecesPerBatch; ++i)
            firstBatch.push_back(c.server->next());
        QVERIFY(c.server->quiet(100ms));
        c.server->status(firstBatch[0].id, Wire::Status::ok);
        // The second batch's first write comes while three of the first are unanswered.
        const Request early = c.server->next();
        QCOMPARE(early.type, Wire::Type::write);
        Wire::Reader reader = early.reader();
        reader.data();
        QCOMPARE(reader.uint64(), quint64(32));
        QVERIFY(progress.taken().empty());

        for (size_t i = 1; i < firstBatch.size(); ++i)
            c.server->status(firstBatch[i].id, Wire::Status::ok);
        c.server->status(early.id, Wire::Status::ok);
        std::vector<Request> writes = firstBatch;
        writes.push_back(early);
        for (;;) {
            const Request next = c.server->next();
            c.server->status(next.id, Wire::Status::ok);
            if (next.type == Wire::Type::close)
                break;
            writes.push_back(next);
        }
        QByteArray written(content.size(), '\0');
        for (const Request& write : writes) {
            QCOMPARE(write.type, Wire::Type::write);
            Wire::Reader r = write.reader();
            r.data();
            const quint64 offset = r.uint64();
            const QByteArray bytes = r.data();
            written.replace(qsizetype(offset), bytes.size(), bytes);
        }

        QVERIFY(ready(done));
        done.get();
        QCOMPARE(progress.taken(), (std::vector<qint64> {32, 64}));
        QCOMPARE(written, content);
    }

    // A server that stops answering mid-transfer cannot hold a stopped call: it ends soon
    // after the stop, as cancelled.
    void stopEndsATransferTheServerNoLongerAnswers_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    void stopEndsATransferTheServerNoLongerAnswers()
    {
        QFETCH(bool, upload);
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"file.bin"_s);
        writeFile(local, QByteArray(100, 'x'));
        std::stop_source stop;
        auto done = c.run([&] {
            if (upload)
                uploadOverSFTP(*c.client, local, u"/r"_s, 0, {}, {}, shape, stop.get_token());
            else
                downloadOverSFTP(*c.client, u"/r"_s, local, 0, std::nullopt, {}, shape, stop.get_token());
        });
        answerOpen(*c.server);
        for (int i = 0; i < shape.piecesPerBatch; ++i)
            QVERIFY(c.server->next().type == (upload ? Wire::Type::write : Wire::Type::read));

        // The server never answers again: only the stop can end the call.
        stop.request_stop();
        QVERIFY(ready(done, 60s));
        const auto error = errorOf([&] { done.get(); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::cancelled);
    }

    // A stop while a live server answers: what is under way lands and is reported first.
    void stopLetsTheBatchUnderWayLand()
    {
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"download.bin"_s);
        std::stop_source stop;
        Positions progress;
        auto done =
            c.run([&] { downloadOverSFTP(*c.client, u"/r"_s, local, 0, std::nullopt, progress.callback(), shape, stop.get_token()); });
        answerOpen(*c.server);
        std::vector<Request> batch;
        for (int i = 0; i < shape.piecesPerBatch; ++i)
            batch.push_back(c.server->next());
        stop.request_stop();
        for (const Request& read : batch)
            c.server->data(read.id, "01234567");
        QVERIFY(ready(done));
        const auto error = errorOf([&] { done.get(); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::cancelled);
        QCOMPARE(progress.taken(), (std::vector<qint64> {32}));
        QCOMPARE(readFile(local), QByteArray("01234567").repeated(4));
    }

    // A resume offset beyond the source's size: the part holds stale bytes, so the copy
    // starts over (the local part is emptied, the remote one truncated).
    void downloadStartsOverWhenThePartIsLongerThanTheFile()
    {
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"download.bin"_s);
        writeFile(local, QByteArray(20, 's'));
        Positions progress;
        auto done = c.run([&] { downloadOverSFTP(*c.client, u"/r"_s, local, 20, std::nullopt, progress.callback(), shape, {}); });
        answerOpen(*c.server);
        const Request fstat = c.server->next();
        QCOMPARE(fstat.type, Wire::Type::fstat);
        c.server->attrs(fstat.id, attributeBlock(10, std::nullopt, std::nullopt));
        for (int i = 0; i < shape.piecesPerBatch; ++i) {
            const Request read = c.server->next();
            Wire::Reader r = read.reader();
            r.data();
            const quint64 offset = r.uint64();
            QCOMPARE(offset, quint64(i) * shape.pieceLength);
            if (offset == 0)
                c.server->data(read.id, "fresh-da");
            else if (offset == 8)
                c.server->data(read.id, "ta");
            else
                c.server->status(read.id, Wire::Status::eof);
        }
        // The short piece is asked for its rest once, which is the end of the file.
        const Request rest = c.server->next();
        QCOMPARE(rest.type, Wire::Type::read);
        c.server->status(rest.id, Wire::Status::eof);
        QVERIFY(ready(done));
        done.get();
        QCOMPARE(readFile(local), QByteArray("fresh-data"));
        QCOMPARE(progress.taken(), (std::vector<qint64> {10}));
    }

    void uploadStartsOverWhenThePartIsLongerThanTheFile()
    {
        Connection c;
        c.handshake();
        const QString source = m_local.filePath(u"upload.bin"_s);
        writeFile(source, "0123456789");
        auto done = c.run([&] { uploadOverSFTP(*c.client, source, u"/r"_s, 20, {}, {}, shape, {}); });
        const Request open = c.server->next();
        QCOMPARE(open.type, Wire::Type::open);
        Wire::Reader r = open.reader();
        r.string();
        QCOMPARE(r.uint32(), Wire::OpenFlag::write | Wire::OpenFlag::creat | Wire::OpenFlag::trunc);
        c.server->handle(open.id, remoteHandle);
        std::vector<quint64> offsets;
        for (;;) {
            const Request next = c.server->next();
            c.server->status(next.id, Wire::Status::ok);
            if (next.type == Wire::Type::close)
                break;
            Wire::Reader w = next.reader();
            w.data();
            offsets.push_back(w.uint64());
        }
        QVERIFY(ready(done));
        done.get();
        QCOMPARE(offsets, (std::vector<quint64> {0, 8}));
    }

    // An FSTAT rides behind the first batch's reads. For a file that ends in that batch it is
    // the file as read, and its size tells a short last piece from one the server cut short,
    // which is still asked for its rest (and then the FSTAT no longer describes what was read).
    void downloadLearnsTheFileWithItsReads_data()
    {
        QTest::addColumn<quint64>("statedSize");
        QTest::addColumn<bool>("askedForTheRest");
        QTest::newRow("short piece ends the file") << quint64(10) << false;
        QTest::newRow("server cut the piece short") << quint64(12) << true;
    }
    void downloadLearnsTheFileWithItsReads()
    {
        QFETCH(quint64, statedSize);
        QFETCH(bool, askedForTheRest);
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"download.bin"_s);
        // Expected as large as a batch: every read of the batch goes ahead of the FSTAT.
        const qint64 expected = shape.batchLength();
        auto done = c.run([&] { return downloadOverSFTP(*c.client, u"/d/r"_s, local, 0, expected, {}, shape, {}); });
        answerOpen(*c.server);
        std::vector<Request> reads;
        for (int i = 0; i < shape.piecesPerBatch; ++i) {
            reads.push_back(c.server->next());
            QCOMPARE(reads.back().type, Wire::Type::read);
        }
        const Request fstat = c.server->next();
        QCOMPARE(fstat.type, Wire::Type::fstat);
        c.server->data(reads[0].id, "01234567");
        c.server->data(reads[1].id, "89");
        for (size_t i = 2; i < reads.size(); ++i)
            c.server->status(reads[i].id, Wire::Status::eof);
        c.server->attrs(fstat.id, attributeBlock(statedSize, 0100644, 1700000000));
        if (askedForTheRest) {
            const Request rest = c.server->next();
            QCOMPARE(rest.type, Wire::Type::read);
            c.server->data(rest.id, "ab");
            // The rest of the file, one batch further on, is the end.
            for (;;) {
                const Request next = c.server->next();
                if (next.type == Wire::Type::close)
                    break;
                if (next.type == Wire::Type::read)
                    c.server->status(next.id, Wire::Status::eof);
            }
        }
        QVERIFY(ready(done));
        const std::optional<FileItem> item = done.get();
        if (askedForTheRest) {
            QCOMPARE(item, std::nullopt);
            QCOMPARE(readFile(local), QByteArray("0123456789ab"));
            return;
        }
        QVERIFY(item);
        QCOMPARE(item->path, u"/d/r"_s);
        QCOMPARE(item->size, 10);
        QCOMPARE(item->modified, std::optional(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
        QCOMPARE(readFile(local), QByteArray("0123456789"));
        // No READ asked the short piece for more.
        const Request closing = c.server->next();
        QCOMPARE(closing.type, Wire::Type::close);
    }

    // A download from the start does not wait for the STAT before it opens the file: both leave
    // together, and the empty local file is made while they are answered; the STAT's answer
    // reaches the caller before anything is written and sizes the first reads. Each round of
    // requests is taken in once its last answer is there, with one wake-up: the STAT's answer
    // alone reaches no caller, the READ's alone writes nothing.
    void downloadSendsItsStatWithTheOpen()
    {
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"fresh.bin"_s);
        QFile::remove(local);
        std::optional<FileItem> known;
        std::atomic<bool> told = false;
        std::optional<qint64> localSizeThen;
        auto done = c.run([&] {
            return statAndDownloadOverSFTP(
                *c.client, u"/d/r"_s, local,
                [&](const FileItem& item) {
                    known = item;
                    told = true;
                    if (QFile::exists(local))
                        localSizeThen = QFileInfo(local).size();
                },
                {}, shape, {});
        });
        const Request stat = c.server->next();
        QCOMPARE(stat.type, Wire::Type::stat);
        const Request open = c.server->next(); // before the STAT is answered
        QCOMPARE(open.type, Wire::Type::open);
        c.server->attrs(stat.id, attributeBlock(5, 0100644, 1700000000));
        QVERIFY(c.server->quiet(100ms));
        QVERIFY(!told);
        c.server->handle(open.id, remoteHandle);
        const Request read = c.server->next();
        QCOMPARE(read.type, Wire::Type::read);
        const Request fstat = c.server->next();
        QCOMPARE(fstat.type, Wire::Type::fstat);
        c.server->data(read.id, "01234");
        QVERIFY(c.server->quiet(100ms));
        QCOMPARE(QFileInfo(local).size(), 0);
        c.server->attrs(fstat.id, attributeBlock(5, 0100644, 1700000000));
        QVERIFY(ready(done));
        const DownloadSeen seen = done.get();
        QVERIFY(known);
        QCOMPARE(localSizeThen, 0);
        QCOMPARE(*known, seen.before);
        QCOMPARE(seen.before.path, u"/d/r"_s);
        QCOMPARE(seen.before.size, 5);
        QVERIFY(seen.after);
        QCOMPARE(seen.after->size, 5);
        QCOMPARE(readFile(local), QByteArray("01234"));
        QCOMPARE(c.server->next().type, Wire::Type::close);
    }

    // A STAT that fails is the call's error, as stat() would throw it; a handle the OPEN got
    // meanwhile is closed, and the local file made meanwhile is removed again. So is a failure
    // of the caller's own, and an OPEN the server refuses.
    void failedStatClosesTheOpenedHandle_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("stat refused") << u"stat"_s;
        QTest::newRow("caller refuses") << u"caller"_s;
        QTest::newRow("open refused") << u"open"_s;
    }
    void failedStatClosesTheOpenedHandle()
    {
        QFETCH(QString, failing);
        const bool statFails = failing == u"stat"_s;
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"fresh.bin"_s);
        QFile::remove(local);
        bool known = false;
        auto done = c.run([&] {
            return statAndDownloadOverSFTP(
                *c.client, u"/d/r"_s, local,
                [&](const FileItem&) {
                    known = true;
                    if (failing == u"caller"_s)
                        throw PemoError::localFile(local);
                },
                {}, shape, {});
        });
        const Request stat = c.server->next();
        const Request open = c.server->next();
        if (statFails)
            c.server->status(stat.id, Wire::Status::noSuchFile);
        else
            c.server->attrs(stat.id, attributeBlock(5, 0100644, 1700000000));
        if (failing == u"open"_s) {
            c.server->status(open.id, Wire::Status::permissionDenied);
        } else {
            c.server->handle(open.id, remoteHandle);
            const Request closing = c.server->next();
            QCOMPARE(closing.type, Wire::Type::close);
        }
        QVERIFY(ready(done));
        try {
            done.get();
            QFAIL("the download went on");
        } catch (const PemoError& error) {
            const auto expected = statFails               ? PemoError::Kind::notFound
                                  : failing == u"open"_s ? PemoError::Kind::permissionDenied
                                                         : PemoError::Kind::localFile;
            QCOMPARE(error.kind(), expected);
        }
        QCOMPARE(known, !statFails);
        QVERIFY(!QFile::exists(local));
    }

    // The first reads ask only for what the expected size needs and one byte more, so a small
    // file costs the server no reads beyond its end; a file that has grown meanwhile is read on
    // to its end (the FSTAT then no longer describes what was read), one that shrank ends early.
    void downloadAsksForWhatTheExpectedSizeNeeds_data()
    {
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("firstReads");
        QTest::addColumn<bool>("learned");
        QTest::newRow("within one piece") << qint64(5) << QByteArray("01234") << 1 << true;
        QTest::newRow("ends a piece") << qint64(8) << QByteArray("01234567") << 2 << true;
        QTest::newRow("across pieces") << qint64(19) << QByteArray("0123456789abcdefghi") << 3 << true;
        QTest::newRow("empty") << qint64(0) << QByteArray() << 1 << true;
        QTest::newRow("more than a batch") << qint64(100) << QByteArray("0123456789") << shape.piecesPerBatch << true;
        QTest::newRow("grown meanwhile") << qint64(3) << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz") << 1
                                         << false;
        QTest::newRow("shrunk meanwhile") << qint64(20) << QByteArray("012") << 3 << true;
    }
    void downloadAsksForWhatTheExpectedSizeNeeds()
    {
        QFETCH(qint64, expected);
        QFETCH(QByteArray, content);
        QFETCH(int, firstReads);
        QFETCH(bool, learned);
        Connection c;
        c.handshake();
        const QString local = m_local.filePath(u"download.bin"_s);
        auto done = c.run([&] { return downloadOverSFTP(*c.client, u"/d/r"_s, local, 0, expected, {}, shape, {}); });
        answerOpen(*c.server);
        // A server that answers every READ from content.
        int readsBeforeFstat = 0;
        bool fstatSeen = false;
        for (;;) {
            const Request next = c.server->next();
            if (next.type == Wire::Type::close)
                break;
            if (next.type == Wire::Type::fstat) {
                QVERIFY(!fstatSeen);
                fstatSeen = true;
                c.server->attrs(next.id, attributeBlock(quint64(content.size()), 0100644, 1700000000));
                continue;
            }
            QCOMPARE(next.type, Wire::Type::read);
            readsBeforeFstat += fstatSeen ? 0 : 1;
            Wire::Reader r = next.reader();
            r.data();
            const quint64 offset = r.uint64();
            const quint32 length = r.uint32();
            if (offset >= quint64(content.size()))
                c.server->status(next.id, Wire::Status::eof);
            else
                c.server->data(next.id, content.mid(qsizetype(offset), qsizetype(length)));
        }
        QVERIFY(fstatSeen);
        QCOMPARE(readsBeforeFstat, firstReads);
        QVERIFY(ready(done));
        const std::optional<FileItem> item = done.get();
        QCOMPARE(readFile(local), content);
        QCOMPARE(bool(item), learned);
        if (item)
            QCOMPARE(item->size, content.size());
    }

    // The date, the size and the CLOSE leave right behind the last writes, without waiting
    // for their answers: a small file costs no round trip of its own for them. A refused write
    // fails the upload, and so does a refused CLOSE; a refused date or size only leaves them
    // out. A handle once closed is never closed again: the server may have handed the same
    // handle to another file meanwhile.
    void uploadClosesWithDateAndSize_data()
    {
        QTest::addColumn<quint32>("writeStatus");
        QTest::addColumn<quint32>("dateStatus");
        QTest::addColumn<bool>("sizeTold");
        QTest::addColumn<quint32>("closeStatus");
        QTest::newRow("all answered") << Wire::Status::ok << Wire::Status::ok << true << Wire::Status::ok;
        QTest::newRow("date refused") << Wire::Status::ok << Wire::Status::permissionDenied << true << Wire::Status::ok;
        QTest::newRow("size refused") << Wire::Status::ok << Wire::Status::ok << false << Wire::Status::ok;
        QTest::newRow("close refused") << Wire::Status::ok << Wire::Status::ok << true << Wire::Status::failure;
        QTest::newRow("write refused") << Wire::Status::failure << Wire::Status::ok << true << Wire::Status::ok;
    }
    void uploadClosesWithDateAndSize()
    {
        QFETCH(quint32, writeStatus);
        QFETCH(quint32, dateStatus);
        QFETCH(bool, sizeTold);
        QFETCH(quint32, closeStatus);
        Connection c;
        c.handshake();
        const QString source = m_local.filePath(u"upload.bin"_s);
        writeFile(source, "0123456789");
        const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        auto done = c.run([&] { return uploadOverSFTP(*c.client, source, u"/r"_s, 0, {date, true}, {}, shape, {}); });
        answerOpen(*c.server);
        // Everything comes before anything is answered.
        std::vector<Request> writes {c.server->next(), c.server->next()};
        for (const Request& write : writes)
            QCOMPARE(write.type, Wire::Type::write);
        const Request dating = c.server->next();
        const Request sizing = c.server->next();
        const Request closing = c.server->next();
        QCOMPARE(dating.type, Wire::Type::fsetstat);
        Wire::Reader times = dating.reader();
        QCOMPARE(times.data(), remoteHandle);
        QCOMPARE(times.uint32(), Wire::AttributeFlag::acmodtime);
        QCOMPARE(times.uint32(), quint32(1700000000));
        QCOMPARE(times.uint32(), quint32(1700000000));
        QCOMPARE(sizing.type, Wire::Type::fstat);
        QCOMPARE(closing.type, Wire::Type::close);
        QCOMPARE(closing.reader().data(), remoteHandle);

        c.server->status(writes[0].id, Wire::Status::ok);
        c.server->status(writes[1].id, writeStatus);
        c.server->status(dating.id, dateStatus);
        if (sizeTold)
            c.server->attrs(sizing.id, attributeBlock(10, std::nullopt, std::nullopt));
        else
            c.server->status(sizing.id, Wire::Status::opUnsupported);
        c.server->status(closing.id, closeStatus);
        QVERIFY(ready(done));
        QVERIFY(c.server->quiet());
        if (writeStatus != Wire::Status::ok || closeStatus != Wire::Status::ok) {
            QVERIFY(errorOf([&] { done.get(); }));
            return;
        }
        const UploadEnd end = done.get();
        QCOMPARE(end.dated, dateStatus == Wire::Status::ok);
        QCOMPARE(end.size, sizeTold ? std::optional<qint64>(10) : std::nullopt);
    }

private:
    QTemporaryDir m_local;
};

QTEST_GUILESS_MAIN(SFTPTransferTests)
#include "SFTPTransferTests.moc"
