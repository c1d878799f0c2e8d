/*
 * Runs the in-memory server through its whole interface and compares the results, the error texts
 * and the stored nodes with exact values. Transfer tests mostly go through one bench: it places
 * the source on one side, runs an upload or a download, collects the reported positions and reads
 * the other side back, so both directions meet the same expectations. Qt Test pairs a slot with
 * the slot of the same name ending in _data and runs it once for each row of that table. Faults
 * such as a failure after so many bytes, a flipped bit or a refused rename are armed on the server
 * before the call, and the tests check afterwards whether they were used up.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <stop_token>
#include <thread>

#include "InMemoryFileSystem.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "RecordingFileSystem.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// A fixed UTC time in whole seconds, so nodes and items built from it compare equal without
// reading a clock.
const QDateTime seedDate = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());

// Deterministic content, so expected bytes can be cut from the source with left() or mid().
// Because 31 is odd, 256 neighbouring bytes are all different: the row starts 7, 38, 69, and byte
// 8 is 255, after which byte 9 wraps to 30.
QByteArray pattern(qint64 size)
{
    // The buffer starts uninitialised, so the loop has to write every index before it is returned.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xff);
    return bytes;
}

// A file that cannot be opened reads as empty, the same as a file of no bytes. A test that must
// tell the two apart checks for existence as well.
QByteArray readLocal(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces what the file held. A failed or short write ends the whole run through qFatal, so a
// broken setup never shows up as a wrong result of the server.
void writeLocal(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// One transfer in either direction between a remote "/data" and a local file, recording the
// progress values.
struct TransferBench {
    InMemoryFileSystem server;
    // Has to stay declared above localPath, whose initialiser calls it: members are initialised in
    // the order of their declaration. The folder and the file in it vanish with the bench.
    QTemporaryDir local;
    QString localPath = local.filePath(u"file"_s);
    // Grows over all runs of one bench. A test that looks at a second run by itself clears it
    // first.
    QList<qint64> progress;
    // Must be set before prepare(), since it decides which side gets the source, and must then
    // stay as it is for run() and destination().
    bool upload = false;

    // The source bytes; with an existing destination prefix of `present` bytes.
    void prepare(const QByteArray& source, qint64 present)
    {
        if (upload) {
            writeLocal(localPath, source);
            // With present at 0 no destination is made at all, so the transfer has to create it.
            // Otherwise it holds the first bytes of the same source, as an interrupted transfer
            // would leave it.
            if (present > 0)
                server.addFile(u"/data"_s, source.left(present), seedDate);
        } else {
            server.addFile(u"/data"_s, source, seedDate);
            if (present > 0)
                writeLocal(localPath, source.left(present));
        }
    }
    void run(qint64 resumeFrom, std::stop_token stop = {})
    {
        // The callback refers to this bench, which is fine because both transfer calls finish
        // before run() returns. The default stop token has no stop source behind it and so never
        // asks for a stop.
        const TransferProgress report = [this](qint64 position) { progress.append(position); };
        if (upload)
            server.upload(localPath, u"/data"_s, resumeFrom, report, stop);
        else
            server.download(u"/data"_s, localPath, resumeFrom, report, stop);
    }
    // Gives an empty array both for an empty destination and for one that does not exist, in
    // either direction.
    QByteArray destination() const
    {
        return upload ? server.data(u"/data"_s).value_or(QByteArray()) : readLocal(localPath);
    }
};

// The table shared by tests whose expectations do not depend on the direction. They fetch the one
// column and hand it to the bench.
void addDirections()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

} // namespace

// Each test builds its own server or bench, so no armed fault, call counter or stored node carries
// over from one test or row to the next.
class InMemoryFileSystemTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewServerHoldsOnlyTheRoot()
    {
        InMemoryFileSystem server;
        QCOMPARE(server.list(u"/"_s, {}), QList<FileItem>());
        const FileItem root = server.stat(u"/"_s, {});
        QCOMPARE(root.name, u"/"_s);
        QCOMPARE(root.path, u"/"_s);
        QVERIFY(root.isDirectory);
        QVERIFY(!root.isSymlink);
        QCOMPARE(root.permissions, std::optional<quint16>(0755));
        QVERIFY(root.modified.has_value());
        QCOMPARE(server.homeDirectory({}), u"/"_s);
        QVERIFY(server.isEncrypted());
        QVERIFY(server.preservesModificationDates());
        QVERIFY(!server.uploadsAtomically());
        // The root is a node of its own even when nothing was added, so key lists in the later
        // tests start with it too.
        QCOMPARE(server.nodes().keys(), QStringList{u"/"_s});
        QCOMPARE(server.chunkSize(), 4096);
        QCOMPARE(server.failure(), PemoError::connectionLost());
        QVERIFY(server.providesChecksum());
        // Counts the one list() and the one stat() above. The getters and homeDirectory() in
        // between leave both counters alone.
        QCOMPARE(server.listCalls(), 1);
        QCOMPARE(server.statCalls(), 1);
        // Disconnecting does not make the server refuse work: the stat() that follows still
        // answers for the root.
        server.disconnect();
        QCOMPARE(server.stat(u"/"_s, {}).path, u"/"_s);
    }

    void addFileMakesTheMissingParents()
    {
        InMemoryFileSystem server;
        server.addFile(u"/a/b/c"_s, "abc", seedDate);
        const auto nodes = server.nodes();
        QCOMPARE(nodes.keys(), (QStringList{u"/"_s, u"/a"_s, u"/a/b"_s, u"/a/b/c"_s}));
        // A node without bytes is a folder. Folders made on the way take the date of the added
        // file and mode 0755, while the file itself gets 0644.
        QCOMPARE(nodes[u"/a"_s], (InMemoryFileSystem::Node{std::nullopt, seedDate, 0755}));
        QCOMPARE(nodes[u"/a/b"_s], (InMemoryFileSystem::Node{std::nullopt, seedDate, 0755}));
        QCOMPARE(nodes[u"/a/b/c"_s], (InMemoryFileSystem::Node{QByteArray("abc"), seedDate, 0644}));
        const QList<FileItem> listed = server.list(u"/a"_s, {});
        QCOMPARE(listed, (QList<FileItem>{FileItem{u"b"_s, u"/a/b"_s, true, false, 0, seedDate, 0755}}));
        // Lookups normalise the path first, so a doubled slash and a "." component still reach
        // /a/b/c.
        QCOMPARE(server.data(u"/a//b/./c"_s), std::optional<QByteArray>("abc"));
        // No value means a folder here, whereas an empty file further down gives a value that
        // holds no bytes.
        QCOMPARE(server.data(u"/a/b"_s), std::nullopt);

        // A later file replaces the node; an existing parent keeps its date.
        const QDateTime later = seedDate.addDays(1);
        server.addFile(u"/a/b/c"_s, "", later);
        QCOMPARE(server.data(u"/a/b/c"_s), std::optional<QByteArray>(""));
        server.addFile(u"/a/b/d"_s, "d", later);
        QCOMPARE(server.nodes()[u"/a/b"_s].modified, seedDate);
    }

    // The order is taken from the composed form of a name, but the name is returned as it was
    // given. "e" with U+0301 composes to U+00E9 and so sorts after U+00E4. Compared as stored, it
    // would start with a plain "e" and land right behind "b".
    void listSortsByUnicodeScalarsOfComposedNames()
    {
        InMemoryFileSystem server;
        const QStringList names{u"b"_s, u"\U0001F600"_s, u"B"_s, u"e\u0301"_s, u"\uFFFD"_s, u"a"_s, u"\u00e4"_s};
        for (const QString& name : names)
            server.addFile(u"/d/"_s + name, "x", seedDate);
        QStringList listed;
        for (const FileItem& item : server.list(u"/d"_s, {}))
            listed.append(item.name);
        // UTF-16 order would put the emoji (a surrogate pair) before U+FFFD.
        QCOMPARE(listed, (QStringList{u"B"_s, u"a"_s, u"b"_s, u"\u00e4"_s, u"e\u0301"_s, u"\uFFFD"_s, u"\U0001F600"_s}));
    }

    void transfers_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("failAfter"); // -1: none
        QTest::addColumn<QString>("failure");  // empty: the default
        QTest::addColumn<qint64>("resumeFrom");
        QTest::addColumn<QList<qint64>>("progress");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("left"); // bytes at the destination afterwards

        // Both directions get the same rows, so upload and download cannot drift apart in how they
        // count, report or fail.
        for (const bool upload : {false, true}) {
            const char* direction = upload ? "upload" : "download";
            // The limit is looked at after a whole chunk has been stored and reported. After 4096
            // bytes the total is still below 5000, after 8192 it is not, so two positions are
            // reported and 8192 bytes stay at the destination.
            QTest::addRow("%s: fails once 5000 bytes moved", direction)
                << upload << 10000LL << 4096LL << 5000LL << "" << 0LL << QList<qint64>{4096, 8192} << "connectionLost()"
                << 8192LL;
            // One chunk is left, 10000 - 8192 = 1808 bytes, and the position reported for it is
            // counted from the start of the file.
            QTest::addRow("%s: resumed at 8192", direction)
                << upload << 10000LL << 4096LL << -1LL << "" << 8192LL << QList<qint64>{10000} << "none" << 10000LL;
            // The 8192 bytes already there do not count towards the limit of 1000, or the call
            // would fail before moving anything. The last chunk of 1808 passes the limit, so the
            // call fails although the destination is complete.
            QTest::addRow("%s: only this call's bytes count", direction)
                << upload << 10000LL << 4096LL << 1000LL << "" << 8192LL << QList<qint64>{10000} << "connectionLost()"
                << 10000LL;
            // A limit of 1 still lets the first chunk through whole, which is why 1000 bytes
            // arrive before the chosen error.
            QTest::addRow("%s: the chosen failure", direction)
                << upload << 3000LL << 1000LL << 1LL << "disk on fire" << 0LL << QList<qint64>{1000}
                << "generic(disk on fire)" << 1000LL;
            // From 1000 in steps of 512: 1512, 2024, 2536, and then a last chunk of 464 bytes
            // ending at 3000.
            QTest::addRow("%s: absolute positions from the resume offset", direction)
                << upload << 3000LL << 512LL << -1LL << "" << 1000LL << QList<qint64>{1512, 2024, 2536, 3000} << "none"
                << 3000LL;
            // No chunk means no progress call, not even one reporting 0. The destination is left
            // empty.
            QTest::addRow("%s: empty source moves no chunk", direction)
                << upload << 0LL << 4096LL << -1LL << "" << 0LL << QList<qint64>{} << "none" << 0LL;
            // Nothing is left to move, so even a limit of 1 byte is not reached and the call
            // succeeds.
            QTest::addRow("%s: resumed at the end", direction)
                << upload << 3000LL << 4096LL << 1LL << "" << 3000LL << QList<qint64>{} << "none" << 3000LL;
        }
    }
    void transfers()
    {
        QFETCH(bool, upload);
        QFETCH(qint64, size);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, failAfter);
        QFETCH(QString, failure);
        QFETCH(qint64, resumeFrom);
        QFETCH(QList<qint64>, progress);
        QFETCH(QString, error);
        QFETCH(qint64, left);

        TransferBench bench;
        bench.upload = upload;
        const QByteArray source = pattern(size);
        // The resume offset doubles as the length of the prefix placed at the destination, so the
        // two always fit together here.
        bench.prepare(source, resumeFrom);
        bench.server.setChunkSize(chunkSize);
        if (failAfter >= 0)
            bench.server.setFailAfterBytes(failAfter);
        if (!failure.isEmpty())
            bench.server.setFailure(PemoError::generic(failure));

        // errorOf() turns the outcome into text, "none" where the call went through, so one
        // comparison serves the rows that fail and those that succeed.
        QCOMPARE(errorOf([&] { bench.run(resumeFrom); }), error);
        QCOMPARE(bench.progress, progress);
        // Bytes moved before a failure stay at the destination, which is what makes a later resume
        // possible.
        QCOMPARE(bench.destination(), source.left(left));
        // A failure that fired is cleared; one that did not stays armed.
        const bool fired = error != u"none"_s;
        // Three cases: a limit that fired is gone, a row with -1 never set one, and the row
        // resumed at the end still holds its 1.
        QCOMPARE(bench.server.failAfterBytes(), fired || failAfter < 0 ? std::nullopt : std::optional(failAfter));
        if (!failure.isEmpty())
            QCOMPARE(bench.server.failure(), PemoError::generic(failure));
    }

    void aBrokenTransferResumesToTheWholeFile_data() { addDirections(); }
    void aBrokenTransferResumesToTheWholeFile()
    {
        // The way a client recovers: fail, measure what arrived, go on from there. The resume
        // offset comes from the destination itself and not from the last reported position.
        QFETCH(bool, upload);
        TransferBench bench;
        bench.upload = upload;
        const QByteArray source = pattern(10000);
        bench.prepare(source, 0);
        bench.server.setFailAfterBytes(5000);
        QCOMPARE(errorOf([&] { bench.run(0); }), u"connectionLost()"_s);
        const qint64 present = bench.destination().size();
        QCOMPARE(present, 8192);
        bench.progress.clear();
        // The limit was used up by the first run, so this one moves the remaining 1808 bytes in a
        // single chunk and reports 10000. An error thrown here would fail the test.
        bench.run(present);
        QCOMPARE(bench.progress, QList<qint64>{10000});
        QCOMPARE(bench.destination(), source);
    }

    void corruptionFlipsOneBitOfTheNextTransferOnly_data() { addDirections(); }
    void corruptionFlipsOneBitOfTheNextTransferOnly()
    {
        QFETCH(bool, upload);
        TransferBench bench;
        bench.upload = upload;
        const QByteArray source = pattern(10000);
        bench.prepare(source, 0);
        bench.server.setCorruptNextTransfer(true);
        bench.run(0);
        // The flag is cleared by the transfer that used it, so the second run below needs no
        // reset.
        QVERIFY(!bench.server.corruptNextTransfer());
        QByteArray expected = source;
        // The flipped bit is the lowest one of the first byte: the pattern starts with 7, which
        // arrives as 6.
        expected[0] = char(expected[0] ^ 1);
        QCOMPARE(bench.destination(), expected);

        // Starting at 0 replaces the damaged destination instead of adding to it.
        bench.run(0);
        QCOMPARE(bench.destination(), source);
    }

    void droppedTailFiresOnTheFirstLongEnoughUpload()
    {
        TransferBench bench;
        bench.upload = true;
        // Four bytes are too few to lose ten, so the first upload is stored whole and the setting
        // waits for the next one.
        bench.server.setDropTailBytes(10);
        writeLocal(bench.localPath, "four");
        bench.run(0);
        QCOMPARE(bench.server.data(u"/data"_s), std::optional<QByteArray>("four"));
        QCOMPARE(bench.server.dropTailBytes(), 10);

        const QByteArray hundred = pattern(100);
        writeLocal(bench.localPath, hundred);
        bench.progress.clear();
        bench.run(0);
        QCOMPARE(bench.progress, QList<qint64>{100}); // the full length is reported all the same
        // Of 100 bytes, 90 are stored while the call succeeds and reports 100. The loss shows only
        // when the stored content is examined.
        QCOMPARE(bench.server.data(u"/data"_s), std::optional(hundred.left(90)));
        QCOMPARE(bench.server.dropTailBytes(), 0);
    }

    void uploadStoresTheBaseContentAtOnce()
    {
        // The target holds the base content before the first chunk, grows chunk by chunk,
        // and the server serves other calls and setting changes while progress is reported.
        InMemoryFileSystem server;
        // Sixteen bytes, shorter than the resume offset of 100 used below. They are kept as the
        // base, and the source is appended from byte 100 on.
        server.addFile(u"/t"_s, "0123456789ABCDEF", seedDate);
        server.setPermissions(u"/t"_s, 0600, {});
        QTemporaryDir local;
        const QString path = local.filePath(u"src"_s);
        const QByteArray source = pattern(4000);
        writeLocal(path, source);
        server.setChunkSize(1000);

        QList<qint64> positions;
        QList<qint64> sizesSeen;
        // The callback calls stat() and setChunkSize() on the very server that is uploading, so
        // upload() must not hold a lock those calls need while it reports.
        server.upload(path, u"/t"_s, 100, [&](qint64 position) {
            positions.append(position);
            sizesSeen.append(server.stat(u"/t"_s, {}).size);
            if (position == 1100)
                server.setChunkSize(1500);
        }, {});
        // A base of min(100, 16) bytes: the old file was shorter than the resume offset.
        QCOMPARE(positions, (QList<qint64>{1100, 2600, 4000}));
        // The stored size runs behind the position by 84, the gap between the offset of 100 and
        // the 16 bytes present. Each chunk is already stored when its position is reported.
        QCOMPARE(sizesSeen, (QList<qint64>{16 + 1000, 16 + 2500, 16 + 3900}));
        QCOMPARE(server.data(u"/t"_s), std::optional(QByteArray("0123456789ABCDEF") + source.mid(100)));
        // Uploading over an existing file keeps its mode, while a file made by the upload starts
        // with 0644.
        QCOMPARE(server.stat(u"/t"_s, {}).permissions, std::optional<quint16>(0600));

        // Progress is optional: an empty callback has to be accepted without being called.
        server.upload(path, u"/new"_s, 0, {}, {});
        QCOMPARE(server.stat(u"/new"_s, {}).permissions, std::optional<quint16>(0644));
        QCOMPARE(server.data(u"/new"_s), std::optional(source));
    }

    void cancellationEndsATransferBetweenChunks_data() { addDirections(); }
    void cancellationEndsATransferBetweenChunks()
    {
        QFETCH(bool, upload);
        TransferBench bench;
        bench.upload = upload;
        const QByteArray source = pattern(10000);
        bench.prepare(source, 0);
        // The wait comes before the first chunk too, so the request arrives before any byte has
        // moved and no progress is reported.
        bench.server.setChunkDelay(1h);

        // Declared before the thread that uses it. Locals are destroyed in reverse order, so the
        // thread is joined while the source still exists, also when a failing check leaves the
        // test early.
        std::stop_source stop;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(100ms);
            stop.request_stop();
        });
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(errorOf([&] { bench.run(0, stop.get_token()); }), u"cancelled()"_s);
        // Long before the next chunk, an hour away.
        QVERIFY(timer.elapsed() < 60'000);
        QCOMPARE(bench.progress, QList<qint64>());
        // What is left behind: an empty destination, created before the first chunk.
        QCOMPARE(bench.destination(), QByteArray());
        // destination() gives the same empty array for a missing target, so its existence is
        // checked separately.
        QVERIFY(upload ? bench.server.data(u"/data"_s).has_value() : QFile::exists(bench.localPath));

        // A setting changed during a transfer applies from its next chunk.
        bench.server.setChunkDelay(0ns);
        bench.server.setChunkSize(2500);
        // The default token cannot be stopped, so the cancelled transfer leaves nothing behind
        // that would end this one. It runs to the end in four chunks of 2500.
        bench.run(0, {});
        QCOMPARE(bench.progress, (QList<qint64>{2500, 5000, 7500, 10000}));
    }

    void renames_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("keys");
        // The complete tree before the rename, with the folders that addFile() makes. Rows that
        // fail expect it back unchanged.
        const QStringList seeded{u"/"_s, u"/a"_s, u"/a/x"_s, u"/a/y"_s, u"/a/y/z"_s, u"/ab"_s, u"/b"_s};
        // "/ab" begins with the text "/a" but does not lie below it, so a subtree has to be
        // matched up to the slash.
        QTest::newRow("a folder moves with its subtree, a name sharing the prefix stays")
            << "/a" << "/n" << "none" << QStringList{u"/"_s, u"/ab"_s, u"/b"_s, u"/n"_s, u"/n/x"_s, u"/n/y"_s, u"/n/y/z"_s};
        QTest::newRow("a file") << "/a/y/z" << "/z" << "none"
                                << QStringList{u"/"_s, u"/a"_s, u"/a/x"_s, u"/a/y"_s, u"/ab"_s, u"/b"_s, u"/z"_s};
        // The rename succeeds without making "/nowhere", which is therefore missing from the
        // expected keys.
        QTest::newRow("the target's parent is not looked at")
            << "/b" << "/nowhere/b" << "none"
            << QStringList{u"/"_s, u"/a"_s, u"/a/x"_s, u"/a/y"_s, u"/a/y/z"_s, u"/ab"_s, u"/nowhere/b"_s};
        // The target is looked up in normalised form, or "/b//" would not meet "/b", but the error
        // carries it as it was passed. A missing source is named in normalised form instead.
        QTest::newRow("onto a file") << "/a/x" << "/b//" << "alreadyExists(/b//)" << seeded;
        QTest::newRow("onto a folder") << "/b" << "/a" << "alreadyExists(/a)" << seeded;
        QTest::newRow("missing source") << "/a//none" << "/c" << "notFound(/a/none)" << seeded;
    }
    void renames()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, error);
        QFETCH(QStringList, keys);
        InMemoryFileSystem server;
        server.addFile(u"/a/x"_s, "x", seedDate);
        server.addFile(u"/a/y/z"_s, "z", seedDate);
        server.addFile(u"/ab"_s, "ab", seedDate);
        server.addFile(u"/b"_s, "b", seedDate);
        // A mode other than the default 0644 lets the last check notice a move that builds a new
        // node instead of taking the old one along.
        server.setPermissions(u"/a/y/z"_s, 0600, {});
        const auto before = server.nodes();
        QCOMPARE(errorOf([&] { server.rename(from, to, {}); }), error);
        const auto after = server.nodes();
        QCOMPARE(after.keys(), keys);
        // Moved nodes keep bytes, date and mode.
        if (error == u"none"_s && after.contains(u"/n/y/z"_s))
            QCOMPARE(after[u"/n/y/z"_s], before[u"/a/y/z"_s]);
    }

    void aRenameFailsOnceForAChosenTarget()
    {
        InMemoryFileSystem server;
        server.addFile(u"/a"_s, "a", seedDate);
        server.setFailRenamesTo({u"/b"_s, u"/c"_s});
        QCOMPARE(errorOf([&] { server.rename(u"/a"_s, u"/b"_s, {}); }), u"connectionLost()"_s);
        // Only the target that was hit leaves the set. The source stayed where it was, so the
        // rename can be tried again.
        QCOMPARE(server.failRenamesTo(), QSet<QString>{u"/c"_s});
        QCOMPARE(server.nodes().keys(), (QStringList{u"/"_s, u"/a"_s}));
        // The failure is always connectionLost, whatever failure() holds.
        server.setFailure(PemoError::generic(u"other"_s));
        QCOMPARE(errorOf([&] { server.rename(u"/a"_s, u"/c"_s, {}); }), u"connectionLost()"_s);
        // The same rename that failed at first now succeeds, as its target is no longer in the
        // set.
        server.rename(u"/a"_s, u"/b"_s, {});
        QCOMPARE(server.data(u"/b"_s), std::optional<QByteArray>("a"));
    }

    void failuresLeaveTheContentAsItWas_data()
    {
        // Many paths carry a doubled slash, so the expected text shows whether an error names the
        // path as passed or in its normalised form. The error "local" is a marker that the test
        // replaces with the full message.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("checksum of a missing file: path as passed") << "serverChecksum" << "/d//none" << "notFound(/d//none)";
        QTest::newRow("list of a missing path: normalised") << "list" << "/d//none" << "notFound(/d/none)";
        QTest::newRow("list of a file: path as passed") << "list" << "/d//f" << "notFound(/d//f)";
        QTest::newRow("stat of a missing path") << "stat" << "/d//none" << "notFound(/d/none)";
        QTest::newRow("create over a file: as passed") << "createDirectory" << "/d//f" << "alreadyExists(/d//f)";
        QTest::newRow("create over a folder") << "createDirectory" << "/d/sub/" << "alreadyExists(/d/sub/)";
        // The error names the folder that is missing, "/d/none", and not the path that was to be
        // created. A file in the parent's place counts as not found as well, as the next row
        // shows.
        QTest::newRow("create without parent: the parent") << "createDirectory" << "/d//none/x" << "notFound(/d/none)";
        QTest::newRow("create below a file") << "createDirectory" << "/d/f/x" << "notFound(/d/f)";
        QTest::newRow("remove a missing file") << "removeFile" << "/d//none" << "notFound(/d/none)";
        QTest::newRow("remove a folder as a file") << "removeFile" << "/d/sub" << "generic(is a directory)";
        QTest::newRow("remove a missing folder") << "removeDirectory" << "/d//none" << "notFound(/d/none)";
        QTest::newRow("remove a file as a folder") << "removeDirectory" << "/d/f" << "generic(not a directory)";
        QTest::newRow("remove a folder with a file below") << "removeDirectory" << "/d/sub"
                                                           << "generic(directory not empty)";
        QTest::newRow("permissions of a missing path") << "setPermissions" << "/d//none" << "notFound(/d/none)";
        QTest::newRow("date of a missing path") << "setModificationDate" << "/d//none" << "notFound(/d/none)";
        QTest::newRow("download of a missing file: as passed") << "download" << "/d//none" << "notFound(/d//none)";
        QTest::newRow("download of a folder") << "download" << "/d/sub" << "notFound(/d/sub)";
        QTest::newRow("download into a missing local folder") << "download" << "/d/f" << "local";
        QTest::newRow("upload without parent: the parent") << "upload" << "/d//none/x" << "notFound(/d/none)";
        QTest::newRow("upload below a file") << "upload" << "/d/f/x" << "notFound(/d/f)";
        // The server must be left without "/d/new", so an unreadable source has to be noticed
        // before the target is made.
        QTest::newRow("upload of a missing local file") << "upload" << "/d/new" << "local";
    }
    void failuresLeaveTheContentAsItWas()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QString, error);
        InMemoryFileSystem server;
        server.addFile(u"/d/f"_s, "f", seedDate);
        server.addFile(u"/d/sub/g"_s, "g", seedDate);
        QTemporaryDir local;
        // A local fault is the missing local folder, named with its reason.
        const bool localFault = error == u"local"_s;
        // For a download this is a destination whose folder is missing, for an upload a source
        // that is not there. Both give the same system error, ENOENT.
        const QString localFile = local.filePath(localFault ? u"missing/file"_s : u"file"_s);
        if (localFault)
            error = u"localFile("_s + localFile + u": "_s + systemErrorText(ENOENT) + u')';
        else
            writeLocal(localFile, "local");
        const auto before = server.nodes();

        // Operations are picked by name because a table row holds data and not code. The calls
        // refer to the locals above and run before these go out of scope.
        const QHash<QString, std::function<void()>> calls{
            {u"serverChecksum"_s, [&] { server.serverChecksum(path, {}); }},
            {u"list"_s, [&] { server.list(path, {}); }},
            {u"stat"_s, [&] { server.stat(path, {}); }},
            {u"createDirectory"_s, [&] { server.createDirectory(path, {}); }},
            {u"removeFile"_s, [&] { server.removeFile(path, {}); }},
            {u"removeDirectory"_s, [&] { server.removeDirectory(path, {}); }},
            {u"setPermissions"_s, [&] { server.setPermissions(path, 0700, {}); }},
            {u"setModificationDate"_s, [&] { server.setModificationDate(path, seedDate.addDays(1), {}); }},
            {u"download"_s, [&] { server.download(path, localFile, 0, {}, {}); }},
            {u"upload"_s, [&] { server.upload(localFile, path, 0, {}, {}); }},
        };
        // A misspelt operation would otherwise fetch an empty function, and calling that throws an
        // error unrelated to the server.
        QVERIFY(calls.contains(operation));
        QCOMPARE(errorOf(calls[operation]), error);
        // Compares bytes, dates and modes of all nodes. The calls that change metadata pass values
        // unlike the seeded ones, so a change made before the failure would be seen.
        QCOMPARE(server.nodes(), before);
    }

    void serverChecksumHashesTheStoredBytes()
    {
        InMemoryFileSystem server;
        const QByteArray content = pattern(5000);
        server.addFile(u"/f"_s, content, seedDate);
        const QString hex = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        QCOMPARE(server.serverChecksum(u"/f"_s, {}),
                 std::optional(FileChecksum(FileChecksum::Algorithm::sha256, hex, false)));
        // A folder has no checksum but is no error either, unlike a path that does not exist.
        QCOMPARE(server.serverChecksum(u"/"_s, {}), std::nullopt); // a folder
        QCOMPARE(errorOf([&] { server.serverChecksum(u"/none"_s, {}); }), u"notFound(/none)"_s);
        server.setProvidesChecksum(false);
        QCOMPARE(server.serverChecksum(u"/f"_s, {}), std::nullopt);
        QCOMPARE(server.checksumCalls(), 4); // failed and empty calls count too
    }

    void metadataChangesKeepWhatWasGiven()
    {
        InMemoryFileSystem server;
        server.addFile(u"/f"_s, "f", seedDate);
        // All 16 bits come back: the mode is stored as given and not cut down to the permission
        // bits.
        server.setPermissions(u"/f"_s, 0xFFFF, {});
        QCOMPARE(server.stat(u"/f"_s, {}).permissions, std::optional<quint16>(0xFFFF));
        // The 123 milliseconds at the end would be lost if dates were kept in whole seconds.
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(1234567890123, QTimeZone::utc());
        server.setModificationDate(u"/f/"_s, date, {});
        QCOMPARE(server.stat(u"/f"_s, {}).modified, std::optional(date));
        // The two stat() calls above. Changing a mode or a date does not count as one.
        QCOMPARE(server.statCalls(), 2);
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(InMemoryFileSystemTests)
#include "InMemoryFileSystemTests.moc"
