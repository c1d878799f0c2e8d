/*
 * Exercises the operations that RemoteFileSystem builds from single backend requests: replacing,
 * checksumming, creating folders, walking, deleting and duplicating. Most tests seed an in-memory
 * server directly, wrap it in a RecordingFileSystem, run one operation, and then compare three
 * things: the error as text, the exact sequence of requests, and what the server holds afterwards.
 * The recorder's hook injects failures, cancellations or changes by another client at a chosen
 * request. Temporary copies go to a private folder set up once before the tests, so leftovers can
 * be seen and paths in the trace can be masked.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <stop_token>

#include "InMemoryFileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "RecordingFileSystem.hpp"
#include "RemoteFileSystem.hpp"
#include "RemotePath.hpp"
#include "Support/LanguageScope.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// An in-memory server whose listings can be doctored: links, or entries a hostile server
// might send.
class ScriptedServer : public InMemoryFileSystem {
public:
    // Gets the normalised folder path and the fetched entries, which it may change in place. When
    // it is unset, listings pass through as they are.
    std::function<void(const QString& folder, QList<FileItem>& items)> adjust;

    // Fetches the true listing first and lets the hook alter only that copy. The stored nodes stay
    // as they were, so a test can present a false listing and still check against nodes() what the
    // server really holds.
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        QList<FileItem> items = InMemoryFileSystem::list(path, stop);
        if (adjust)
            adjust(RemotePath::normalize(path), items);
        return items;
    }
};

// Every request whose text matches the pattern fails with the error.
void failMatching(RecordingFileSystem& fs, const QString& pattern, const PemoError& error)
{
    // An empty expression would match every request, so a row without a failure must leave the
    // hook unset.
    if (pattern.isEmpty())
        return;
    const QRegularExpression expression(pattern);
    // Pattern and error are captured by value because the hook outlives this function. The
    // recorder writes the request into the trace before it calls the hook, so a request that fails
    // here still shows up in the expected trace, though the server never receives it.
    fs.before = [expression, error](const QString& request) {
        if (expression.match(request).hasMatch())
            throw error;
    };
}

const QDateTime seedDate = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());

// A tree below /r with one entry that the listing reports as a link to a folder (the server
// keeps it as a file, as a link is to the server), and one file outside.
void seedTree(ScriptedServer& server)
{
    // Seeding talks to the server itself and not to the recorder, so none of these requests appear
    // in a trace. Parent folders such as /r/b and /r/b/e come into being with the files below
    // them.
    server.addFile(u"/r/a.txt"_s, "a", seedDate);
    server.addFile(u"/r/link"_s, "", seedDate);
    server.addFile(u"/r/b/e/f.txt"_s, "f", seedDate);
    server.addFile(u"/r/c/d.txt"_s, "d", seedDate);
    server.addFile(u"/keep.txt"_s, "keep", seedDate);
    server.createDirectory(u"/r/empty"_s, {});
    // Sets both flags on purpose: a walk that looked at isDirectory alone would try to list the
    // link.
    server.adjust = [](const QString&, QList<FileItem>& items) {
        for (FileItem& item : items) {
            if (item.name == u"link"_s) {
                item.isDirectory = true;
                item.isSymlink = true;
            }
        }
    };
}

// A server whose every folder holds one more folder: nesting without end.
class EndlessNesting : public InMemoryFileSystem {
public:
    // Never looks at stored nodes: whatever path is asked for, the answer is one folder "d" inside
    // it, so "/deep" yields "/deep/d", which yields "/deep/d/d", and so on.
    QList<FileItem> list(const QString& path, std::stop_token) override
    {
        // A walk without a bound would go on until memory runs out.
        if (++m_listings > 1000)
            throw PemoError::generic(u"runaway walk"_s);
        const QString child = RemotePath::join(RemotePath::normalize(path), u"d"_s);
        return {FileItem{u"d"_s, child, true, false, 0, std::nullopt, std::nullopt}};
    }

private:
    // Counts over the life of the object. endlessNestingFails lists 65 folders for the walk and 65
    // for the deletion, 130 together, well under the limit of 1000.
    int m_listings = 0;
};

// "/r" followed by levels parts "/d": a path that many levels below /r.
QString levelsBelowR(int levels)
{
    QString path = u"/r"_s;
    for (int i = 0; i < levels; ++i)
        path += u"/d"_s;
    return path;
}

// Keeps the order of the items, so comparing the result also checks the order in which a walk
// found them.
QStringList paths(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.path);
    return out;
}

// Makes a folder entry without asking the server, the way a caller would hand over an item from a
// listing. It is never marked as a link, so a recursive delete treats it as a real folder.
FileItem folderItem(const QString& path)
{
    return FileItem{RemotePath::lastComponent(path), path, true, false, 0, std::nullopt, std::nullopt};
}

} // namespace

class RemoteFileSystemTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;

    // The trace with the private temporary folder, UUIDs and backup tags replaced.
    QStringList masked(const QStringList& trace) const
    {
        // The two patterns differ in letter case: UUIDs are expected with uppercase hex digits,
        // backup tags with exactly eight lowercase ones. A name of another form stays unmasked and
        // makes the trace comparison fail.
        static const QRegularExpression uuid(u"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"_s);
        static const QRegularExpression tag(u"\\.[0-9a-f]{8}\\.bak\\.pemopart"_s);
        QStringList out;
        for (QString line : trace) {
            // Together the replacements turn a random local name into a fixed text: a path in the
            // private folder ending in "pemo-verify-" and a UUID becomes "$TMP/pemo-verify-UUID",
            // which the tables can spell out.
            line.replace(m_temp->path(), u"$TMP"_s);
            line.replace(uuid, u"UUID"_s);
            line.replace(tag, u".TAG.bak.pemopart"_s);
            out.append(line);
        }
        return out;
    }

    QStringList temporaryLeftovers() const
    {
        // Hidden entries are included, so a leftover whose name begins with a dot is seen too.
        return QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The operations' temporary copies go to a private folder, so that what they leave
        // behind can be seen.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // On Unix, QDir::tempPath() follows TMPDIR. The private folder has to exist first, and the
        // comparison below makes sure the redirection took effect; without it the checks for
        // leftovers would look in the wrong place.
        qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
        QCOMPARE(QDir::tempPath(), m_temp->path());
    }

    void replaceFile_data()
    {
        // Passed straight to replaceFile. False lets it try a plain rename first; true makes it
        // start by moving the old file aside.
        QTest::addColumn<bool>("needsSwap");
        QTest::addColumn<QString>("atTarget"); // "", "file" or "folder"
        QTest::addColumn<bool>("staged");
        // Requests that fail with permissionDenied, or "cancel:" and the request at which the
        // caller cancels.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("error");
        // The expected return value: true when the old file was moved aside and replaced. It is
        // compared only in rows that expect no error.
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QString>("target"); // what lies at /d/t afterwards
        QTest::addColumn<bool>("stagedLeft");
        QTest::addColumn<int>("backupsLeft");

        const QString moveStaged = u"rename /d/s.part -> /d/t"_s;
        const QString statTarget = u"stat /d/t"_s;
        // TAG is what masked() puts in place of the eight random hex digits of a backup name.
        const QString moveAside = u"rename /d/t -> /d/t.TAG.bak.pemopart"_s;
        const QString restore = u"rename /d/t.TAG.bak.pemopart -> /d/t"_s;
        const QString dropBackup = u"removeFile /d/t.TAG.bak.pemopart"_s;
        const QString denied = u"permissionDenied(rename /d/s.part -> /d/t)"_s;

        QTest::newRow("nothing at the target: one rename")
            << false << "" << true << "" << "none" << false << QStringList{moveStaged} << "new" << false << 0;
        // The plain rename fails because /d/t is taken. The stat then finds a file there, so the
        // old file moves aside, the staged one is renamed a second time, and the backup is deleted
        // last.
        QTest::newRow("a file in the way: swap route")
            << false << "file" << true << "" << "none" << true
            << QStringList{moveStaged, statTarget, moveAside, moveStaged, dropBackup} << "new" << false << 0;
        // The stat finds a folder, which is not moved aside. The caller gets the error of the
        // first rename, and both the folder and the staged file stay where they are.
        QTest::newRow("a folder in the way: first error, nothing moved")
            << false << "folder" << true << "" << "alreadyExists(/d/t)" << false
            << QStringList{moveStaged, statTarget} << "folder" << true << 0;
        // Both requests fail, since neither /d/s.part nor /d/t exists. The error must name the
        // staged file, which is the cause, and not the target that the stat was looking for.
        QTest::newRow("staged file missing: error of the rename, not of the stat")
            << false << "" << false << "" << "notFound(/d/s.part)" << false
            << QStringList{moveStaged, statTarget} << "none" << false << 0;
        QTest::newRow("swap asked for")
            << true << "file" << true << "" << "none" << true
            << QStringList{moveAside, moveStaged, dropBackup} << "new" << false << 0;
        // With the swap asked for, the first request already fails, and replaceFile does not fall
        // back to a plain rename. The staged file is therefore still there.
        QTest::newRow("swap asked for, nothing at the target")
            << true << "" << true << "" << "notFound(/d/t)" << false << QStringList{moveAside} << "none" << true << 0;
        // The anchored pattern hits only the rename of the staged file. The rename that brings the
        // backup back also ends in "-> /d/t" but has another source, so it goes through and "old"
        // is at the target again.
        QTest::newRow("staged cannot move: old file restored")
            << true << "file" << true << "^rename /d/s\\.part -> /d/t$" << denied << false
            << QStringList{moveAside, moveStaged, restore} << "old" << true << 0;
        // The alternatives match the staged rename and the restoring one, but not the move aside,
        // whose destination is the backup. Nothing is left at /d/t, and the backup is the only
        // copy of the old content.
        QTest::newRow("staged cannot move, nor the backup back: backup stays")
            << true << "file" << true << "^rename /d/(s\\.part|t\\.[0-9a-f]{8}\\.bak\\.pemopart) -> /d/t$" << denied
            << false << QStringList{moveAside, moveStaged, restore} << "none" << true << 1;
        // By the time the deletion fails the new file is in place, so the call still returns true.
        // The price is one backup that remains.
        QTest::newRow("backup cannot be deleted: success, backup stays")
            << true << "file" << true << "^removeFile " << "none" << true
            << QStringList{moveAside, moveStaged, dropBackup} << "new" << false << 1;
        // On a backend that honours the stop token the old file still goes back.
        QTest::newRow("cancelled while the staged file moves: old file restored")
            << true << "file" << true << "cancel:rename /d/s.part -> /d/t" << "cancelled()" << false
            << QStringList{moveAside, moveStaged, restore} << "old" << true << 0;
    }
    void replaceFile()
    {
        QFETCH(bool, needsSwap);
        QFETCH(QString, atTarget);
        QFETCH(bool, staged);
        QFETCH(QString, failing);
        QFETCH(QString, error);
        QFETCH(bool, swapped);
        QFETCH(QStringList, trace);
        QFETCH(QString, target);
        QFETCH(bool, stagedLeft);
        QFETCH(int, backupsLeft);

        // Built directly on the server, so the recorder's trace starts with the first request of
        // replaceFile.
        ScriptedServer server;
        server.createDirectory(u"/d"_s, {});
        if (staged)
            server.addFile(u"/d/s.part"_s, "new", seedDate);
        // For the folder case a file inside /d/t is seeded, which makes /d/t a folder that is not
        // empty.
        if (atTarget == u"file"_s)
            server.addFile(u"/d/t"_s, "old", seedDate);
        else if (atTarget == u"folder"_s)
            server.addFile(u"/d/t/inside"_s, "x", seedDate);
        RecordingFileSystem fs(server);
        std::stop_source stop;
        if (failing.startsWith(u"cancel:"_s)) {
            // With this set, the recorder fails each request that carries a triggered token. The
            // restoring rename comes after the stop, so it can succeed only if replaceFile does
            // not hand it the caller's stopped token.
            fs.honoursStop = true;
            // "cancel:" has seven characters, so mid(7) is the request itself. The recorder calls
            // this hook before it tests the token, so the matching request is the first to fail.
            fs.before = [&stop, request = failing.mid(7)](const QString& made) {
                if (made == request)
                    stop.request_stop();
            };
        } else {
            failMatching(fs, failing, PemoError::permissionDenied(u"rename /d/s.part -> /d/t"_s));
        }

        bool result = false;
        QCOMPARE(errorOf([&] { result = fs.replaceFile(u"/d/t"_s, u"/d/s.part"_s, needsSwap, stop.get_token()); }),
                 error);
        // When the call throws, result keeps its initial false and says nothing about the swap.
        if (error == u"none"_s)
            QCOMPARE(result, swapped);
        QCOMPARE(masked(fs.trace()), trace);

        const auto nodes = server.nodes();
        QString found = u"none"_s;
        // A node without data is a folder; a file, even an empty one, has data.
        if (nodes.contains(u"/d/t"_s))
            found = nodes[u"/d/t"_s].data ? QString::fromLatin1(*nodes[u"/d/t"_s].data) : u"folder"_s;
        QCOMPARE(found, target);
        QCOMPARE(nodes.contains(u"/d/s.part"_s), stagedLeft);
        int backups = 0;
        for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
            if (it.key().endsWith(u".bak.pemopart"_s)) {
                ++backups;
                // A backup must hold the old content. Counting names alone would not notice that
                // the new file had been put aside instead.
                QCOMPARE(it->data, std::optional<QByteArray>("old"));
            }
        }
        QCOMPARE(backups, backupsLeft);
    }

    void backupNameKeepsTheFirst160Characters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("short name whole") << u"report.pdf"_s << u"report.pdf"_s;
        QTest::newRow("200 letters") << QString(200, u'a') << QString(160, u'a');
        // 200 emoji are 400 code units. Keeping 160 of them means 320 units, so the limit is not
        // counted in code units, which would cut after 80 emoji.
        QTest::newRow("200 emoji (two code units each)") << u"😀"_s.repeated(200) << u"😀"_s.repeated(160);
        // Each letter is two code points, e and a combining accent. Keeping 160 pairs shows that
        // the limit counts visible characters, and that an accent is not cut from its letter.
        QTest::newRow("200 decomposed é") << u"e\u0301"_s.repeated(200) << u"e\u0301"_s.repeated(160);
    }
    void backupNameKeepsTheFirst160Characters()
    {
        QFETCH(QString, name);
        QFETCH(QString, kept);
        ScriptedServer server;
        const QString target = u"/d/"_s + name;
        server.addFile(target, "old", seedDate);
        server.addFile(u"/d/staged"_s, "new", seedDate);
        RecordingFileSystem fs(server);
        QVERIFY(fs.replaceFile(target, u"/d/staged"_s, true, {}));

        // With the swap asked for, the first request is the move aside, so its destination is the
        // backup name under test.
        const QString first = fs.trace().value(0);
        QVERIFY2(first.startsWith(u"rename "_s + target + u" -> /d/"_s), qPrintable(first));
        const QString backup = RemotePath::lastComponent(first.section(u" -> "_s, 1));
        // The kept part is escaped because a name such as "report.pdf" contains a dot. The anchors
        // at both ends rule out additional characters: with 161 letters kept, the pattern would
        // find a letter where it needs the dot before the tag.
        const QRegularExpression form(u"^"_s + QRegularExpression::escape(kept) + u"\\.[0-9a-f]{8}\\.bak\\.pemopart$"_s);
        QVERIFY2(form.match(backup).hasMatch(), qPrintable(backup));
    }

    void checksum_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("provides");
        QTest::addColumn<bool>("readBack");
        QTest::addColumn<QString>("failing");
        // The rows write -1LL because QTest checks the type of each value against its column, and
        // a plain -1 would be an int.
        QTest::addColumn<qint64>("failAfterBytes"); // -1: none
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("expected"); // "server", "readBack" or "none"
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("trace");

        const QString ask = u"serverChecksum /f.bin"_s;
        const QString readCopy = u"download /f.bin -> $TMP/pemo-verify-UUID @0"_s;
        QTest::newRow("server answers") << "/f.bin" << true << false << "" << -1LL << false << "server" << "none"
                                        << QStringList{ask};
        QTest::newRow("server answers, read-back not needed")
            << "/f.bin" << true << true << "" << -1LL << false << "server" << "none" << QStringList{ask};
        QTest::newRow("no server checksum, no read-back")
            << "/f.bin" << false << false << "" << -1LL << false << "none" << "none" << QStringList{ask};
        QTest::newRow("no server checksum: read back")
            << "/f.bin" << false << true << "" << -1LL << false << "readBack" << "none" << QStringList{ask, readCopy};
        // A refused server checksum is not passed on to the caller. It counts as having no
        // checksum, so reading back takes over if it was allowed.
        QTest::newRow("server checksum fails: counts as none")
            << "/f.bin" << true << true << "^serverChecksum" << -1LL << false << "readBack" << "none"
            << QStringList{ask, readCopy};
        QTest::newRow("server checksum fails, no read-back")
            << "/f.bin" << true << false << "^serverChecksum" << -1LL << false << "none" << "none" << QStringList{ask};
        // The file has 3000 bytes and the server works in chunks of 1000, so a limit of 1500 falls
        // inside the second chunk. This error does reach the caller, unlike one from the server
        // checksum.
        QTest::newRow("read-back breaks off")
            << "/f.bin" << false << true << "" << 1500LL << false << "none" << "connectionLost()"
            << QStringList{ask, readCopy};
        // Asking for the server checksum does not end the call for a missing file. The error the
        // caller sees comes from the download that follows.
        QTest::newRow("missing file")
            << "/missing" << true << true << "" << -1LL << false << "none" << "notFound(/missing)"
            << QStringList{u"serverChecksum /missing"_s, u"download /missing -> $TMP/pemo-verify-UUID @0"_s};
        // The stop is requested before the call starts. The question to the server is still
        // recorded, but no download is.
        QTest::newRow("cancelled before reading back")
            << "/f.bin" << false << true << "" << -1LL << true << "none" << "cancelled()" << QStringList{ask};
    }
    void checksum()
    {
        QFETCH(QString, path);
        QFETCH(bool, provides);
        QFETCH(bool, readBack);
        QFETCH(QString, failing);
        QFETCH(qint64, failAfterBytes);
        QFETCH(bool, cancelled);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        QFETCH(QStringList, trace);

        // The byte values step by 7 and wrap at 256. Since 7 and 256 have no common factor, each
        // run of 256 bytes holds every value once, zero bytes included, so content handled as text
        // would give another hash.
        QByteArray content;
        for (int i = 0; i < 3000; ++i)
            content.append(char(i * 7));
        const QString hex = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());

        ScriptedServer server;
        server.addFile(u"/f.bin"_s, content, seedDate);
        server.setProvidesChecksum(provides);
        server.setChunkSize(1000);
        if (failAfterBytes >= 0)
            server.setFailAfterBytes(failAfterBytes);
        RecordingFileSystem fs(server);
        failMatching(fs, failing, PemoError::permissionDenied(path));
        std::stop_source stop;
        if (cancelled)
            stop.request_stop();

        std::optional<FileChecksum> result;
        QCOMPARE(errorOf([&] { result = fs.checksum(path, readBack, stop.get_token()); }), error);
        QCOMPARE(masked(fs.trace()), trace);
        // Both routes must give the same SHA-256. Only the last argument tells them apart: it is
        // true when the hash was taken from a downloaded copy.
        if (expected == u"none"_s)
            QVERIFY(!result);
        else
            QCOMPARE(result, std::optional(FileChecksum(FileChecksum::Algorithm::sha256, hex, expected == u"readBack"_s)));
        // Holds for failed and cancelled rows as well, so the temporary copy has to be removed on
        // every way out.
        QCOMPARE(temporaryLeftovers(), QStringList());
    }

    void exists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("expected");
        QTest::newRow("file") << "/d/f" << "" << true;
        QTest::newRow("folder") << "/d" << "" << true;
        QTest::newRow("root") << "/" << "" << true;
        QTest::newRow("missing") << "/d/none" << "" << false;
        // exists() does not throw when the stat fails for another reason; it answers false. A
        // caller cannot tell a missing file from a dropped connection by this result.
        QTest::newRow("connection dropped") << "/d/f" << "^stat" << false;
    }
    void exists()
    {
        QFETCH(QString, path);
        QFETCH(QString, failing);
        QFETCH(bool, expected);
        ScriptedServer server;
        server.addFile(u"/d/f"_s, "x", seedDate);
        RecordingFileSystem fs(server);
        failMatching(fs, failing, PemoError::connectionLost());
        QCOMPARE(fs.exists(path, {}), expected);
        // One stat is the whole cost, and the path is sent as it was given.
        QCOMPARE(fs.trace(), QStringList{u"stat "_s + path});
    }

    void createDirectories_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("racing"); // a folder another client makes just before we do
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QStringList>("foldersAfter");

        const QStringList seeded{u"/"_s, u"/a"_s};
        QTest::newRow("root: nothing sent") << "/" << "" << "none" << QStringList{} << seeded;
        QTest::newRow("empty path: nothing sent") << "" << "" << "none" << QStringList{} << seeded;
        QTest::newRow("dot: nothing sent") << "." << "" << "none" << QStringList{} << seeded;
        QTest::newRow("existing folder: one stat") << "/a" << "" << "none" << QStringList{u"stat /a"_s} << seeded;
        // The stats climb from the deepest folder until one is found, here /a. Creation then goes
        // back down, parent before child, because /a/b/c cannot be made before /a/b.
        QTest::newRow("two missing levels")
            << "/a/b/c" << "" << "none"
            << QStringList{u"stat /a/b/c"_s, u"stat /a/b"_s, u"stat /a"_s, u"createDirectory /a/b"_s,
                           u"createDirectory /a/b/c"_s}
            << QStringList{u"/"_s, u"/a"_s, u"/a/b"_s, u"/a/b/c"_s};
        QTest::newRow("loosely spelled path is normalised")
            << "/a//b/./" << "" << "none"
            << QStringList{u"stat /a/b"_s, u"stat /a"_s, u"createDirectory /a/b"_s}
            << QStringList{u"/"_s, u"/a"_s, u"/a/b"_s};
        // A stat that finds a file does not count as an existing folder, so the climb continues to
        // /a. Creating /a/file fails, and a second stat checks whether a folder lies there by now;
        // it is still a file, so the error stands.
        QTest::newRow("last part is a file")
            << "/a/file" << "" << "alreadyExists(/a/file)"
            << QStringList{u"stat /a/file"_s, u"stat /a"_s, u"createDirectory /a/file"_s, u"stat /a/file"_s} << seeded;
        // The climb passes the file like a missing level and stops at /a. The first folder to
        // create is therefore /a/file itself; its failure ends the call, and /a/file/x and
        // /a/file/x/y are never requested.
        QTest::newRow("a file on the way: parents made, then its error")
            << "/a/file/x/y" << "" << "alreadyExists(/a/file)"
            << QStringList{u"stat /a/file/x/y"_s, u"stat /a/file/x"_s, u"stat /a/file"_s, u"stat /a"_s,
                           u"createDirectory /a/file"_s, u"stat /a/file"_s}
            << seeded;
        // The creation fails because the folder has just appeared. The stat afterwards finds a
        // folder, which is what the caller wanted, so the call succeeds.
        QTest::newRow("another client creates it meanwhile")
            << "/a/b" << "/a/b" << "none"
            << QStringList{u"stat /a/b"_s, u"stat /a"_s, u"createDirectory /a/b"_s, u"stat /a/b"_s}
            << QStringList{u"/"_s, u"/a"_s, u"/a/b"_s};
    }
    void createDirectories()
    {
        QFETCH(QString, path);
        QFETCH(QString, racing);
        QFETCH(QString, error);
        QFETCH(QStringList, trace);
        QFETCH(QStringList, foldersAfter);

        ScriptedServer server;
        server.createDirectory(u"/a"_s, {});
        server.addFile(u"/a/file"_s, "x", seedDate);
        RecordingFileSystem fs(server);
        if (!racing.isEmpty()) {
            // Runs just before the recorder forwards the creation, so the other client always wins
            // the race. It acts on the server directly; otherwise its request would show up in the
            // trace.
            fs.before = [&](const QString& request) {
                if (request == u"createDirectory "_s + racing)
                    server.createDirectory(racing, {});
            };
        }
        QCOMPARE(errorOf([&] { fs.createDirectories(path, {}); }), error);
        QCOMPARE(fs.trace(), trace);
        QStringList folders;
        const auto nodes = server.nodes();
        // The expected lists are written in path order and rely on the nodes being visited in that
        // order.
        for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
            if (it->isDirectory())
                folders.append(it.key());
        }
        QCOMPARE(folders, foldersAfter);
    }

    void walk_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("trace");

        // First come all entries of /r, then those of the folders waiting to be listed, taken from
        // the end: empty, c, b. Listing b adds b/e, which comes last. The link is among the
        // results but has no listing of its own.
        const QStringList wholeTree{u"/r/a.txt"_s, u"/r/b"_s,     u"/r/c"_s,   u"/r/empty"_s,
                                    u"/r/link"_s,  u"/r/c/d.txt"_s, u"/r/b/e"_s, u"/r/b/e/f.txt"_s};
        const QStringList listings{u"list /r"_s, u"list /r/empty"_s, u"list /r/c"_s, u"list /r/b"_s, u"list /r/b/e"_s};
        QTest::newRow("depth first, later folders first, link never listed")
            << "/r" << "" << "none" << wholeTree << listings;
        QTest::newRow("root spelled loosely") << "/r/./" << "" << "none" << wholeTree << listings;
        QTest::newRow("empty folder") << "/r/empty" << "" << "none" << QStringList{} << QStringList{u"list /r/empty"_s};
        // The folders are listed in the order /r, /r/empty, /r/c, and the third one fails. What
        // was found up to then is not handed out, so nobody can take a partial walk for a complete
        // one.
        QTest::newRow("a listing fails: the walk ends with its error")
            << "/r" << "^list /r/c$" << "permissionDenied(/r/c)" << QStringList{}
            << QStringList{u"list /r"_s, u"list /r/empty"_s, u"list /r/c"_s};
    }
    void walk()
    {
        QFETCH(QString, root);
        QFETCH(QString, failing);
        QFETCH(QString, error);
        QFETCH(QStringList, found);
        QFETCH(QStringList, trace);

        ScriptedServer server;
        seedTree(server);
        RecordingFileSystem fs(server);
        failMatching(fs, failing, PemoError::permissionDenied(u"/r/c"_s));
        // Stays empty when the walk throws, which is what the failing row expects.
        QList<FileItem> items;
        QCOMPARE(errorOf([&] { items = fs.walk(root, {}); }), error);
        QCOMPARE(paths(items), found);
        QCOMPARE(fs.trace(), trace);
        for (const FileItem& item : items) {
            if (item.name == u"link"_s)
                QVERIFY(item.isDirectory && item.isSymlink);
        }
    }

    void walkTestsCancellationBeforeEachFolder_data()
    {
        QTest::addColumn<QString>("stopAfter"); // the request after which the stop comes; empty: before the walk
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("stopped before the walk") << "" << QStringList{};
        QTest::newRow("stopped after the first listing") << "list /r" << QStringList{u"list /r"_s};
        // The stop comes while the third listing is being requested. /r/b and /r/b/e are still
        // waiting, yet neither is listed.
        QTest::newRow("stopped after the third listing")
            << "list /r/c" << QStringList{u"list /r"_s, u"list /r/empty"_s, u"list /r/c"_s};
    }
    void walkTestsCancellationBeforeEachFolder()
    {
        QFETCH(QString, stopAfter);
        QFETCH(QStringList, trace);
        ScriptedServer server;
        seedTree(server);
        RecordingFileSystem fs(server);
        std::stop_source stop;
        // For the row with an empty stopAfter the token is triggered up front. The hook below then
        // matches no request, and the trace must stay empty.
        if (stopAfter.isEmpty())
            stop.request_stop();
        fs.before = [&](const QString& request) {
            if (request == stopAfter)
                stop.request_stop();
        };
        QCOMPARE(errorOf([&] { fs.walk(u"/r"_s, stop.get_token()); }), u"cancelled()"_s);
        QCOMPARE(fs.trace(), trace);
    }

    // The rows spell the top folder in different ways; "/a/..", "." and the empty path all
    // normalise to it. A check that compared the given text with "/" would let those pass.
    void removeRecursivelyRefusesTheTopFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        const QString german = u"Der oberste Ordner des Servers wird nicht gelöscht."_s;
        const QString english = u"The server\u2019s top folder is not deleted."_s;
        QTest::newRow("root, German") << "/" << "de-DE" << german;
        QTest::newRow("root, English") << "/" << "en-US" << english;
        QTest::newRow("/./ is the root") << "/./" << "en-US" << english;
        QTest::newRow("/a/.. is the root") << "/a/.." << "de-DE" << german;
        QTest::newRow("empty path") << "" << "en-US" << english;
        QTest::newRow("dot") << "." << "de-DE" << german;
    }
    void removeRecursivelyRefusesTheTopFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, language);
        QFETCH(QString, message);
        ScriptedServer server;
        seedTree(server);
        const auto before = server.nodes();
        RecordingFileSystem fs(server);
        // Lives until the end of the test, so the error text and userMessage() are both produced
        // under the row's language.
        const LanguageScope scope(language);
        QCOMPARE(errorOf([&] { fs.removeRecursively(folderItem(path), {}); }), u"generic("_s + message + u')');
        // errorOf() returns only text, so a second call is made to get hold of the error object
        // for userMessage().
        try {
            fs.removeRecursively(folderItem(path), {});
        } catch (const PemoError& error) {
            QCOMPARE(userMessage(error), message);
        }
        // Two calls, and not one request between them: the refusal comes before anything is
        // listed.
        QCOMPARE(fs.trace(), QStringList());
        QCOMPARE(server.nodes(), before);
    }

    void refusalTextFollowsTheSystemLanguage()
    {
        // CTest runs this binary once under a German and once under an English locale.
        const QByteArray language = qgetenv("LANGUAGE");
        // This test sets no language of its own and reads what the environment gives the process.
        // Without LANGUAGE there is no expectation to compare with, so it is skipped.
        if (language.isEmpty())
            QSKIP("LANGUAGE is not set for this run");
        ScriptedServer server;
        QCOMPARE(errorOf([&] { server.removeRecursively(folderItem(u"/"_s), {}); }),
                 language.startsWith("de") ? u"generic(Der oberste Ordner des Servers wird nicht gelöscht.)"_s
                                           : u"generic(The server\u2019s top folder is not deleted.)"_s);
        // The namespace is needed because the test slot of the same name hides the free function
        // inside this class.
        QCOMPARE(pemo::uniqueCopyName(u"a.txt"_s, {}), language.startsWith("de") ? u"a Kopie.txt"_s : u"a copy.txt"_s);
    }

    void removeRecursively_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isSymlink");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QStringList>("left");

        // The complete walk. It stands before the first deletion in each trace below that deletes
        // a folder, so an unreadable or too deep tree is noticed while it is still whole.
        const QStringList walked{u"list /r"_s, u"list /r/empty"_s, u"list /r/c"_s, u"list /r/b"_s, u"list /r/b/e"_s};
        QTest::newRow("a file") << "/r/a.txt" << false << false << "" << "none" << QStringList{u"removeFile /r/a.txt"_s}
                                << QStringList{u"/"_s,        u"/keep.txt"_s, u"/r"_s,     u"/r/b"_s,
                                               u"/r/b/e"_s,   u"/r/b/e/f.txt"_s, u"/r/c"_s, u"/r/c/d.txt"_s,
                                               u"/r/empty"_s, u"/r/link"_s};
        // The entry claims to be both a folder and a link. The link flag decides: one removeFile,
        // no listing, and nothing behind the link is touched.
        QTest::newRow("a link to a folder: only the link")
            << "/r/link" << true << true << "" << "none" << QStringList{u"removeFile /r/link"_s}
            << QStringList{u"/"_s,      u"/keep.txt"_s,    u"/r"_s,    u"/r/a.txt"_s,    u"/r/b"_s,
                           u"/r/b/e"_s, u"/r/b/e/f.txt"_s, u"/r/c"_s,  u"/r/c/d.txt"_s, u"/r/empty"_s};
        // Files go in the order the walk found them, the link among them. The folder order matches
        // falling path length: /r/empty has 8 characters, /r/b/e 6, /r/b and /r/c 4 each, and /r
        // comes last. A child's path is longer than its parent's, so a folder is empty when its
        // turn comes.
        QTest::newRow("a folder: files first, then folders deepest first")
            << "/r" << true << false << "" << "none"
            << walked +
                   QStringList{u"removeFile /r/a.txt"_s,     u"removeFile /r/link"_s,     u"removeFile /r/c/d.txt"_s,
                               u"removeFile /r/b/e/f.txt"_s, u"removeDirectory /r/empty"_s, u"removeDirectory /r/b/e"_s,
                               u"removeDirectory /r/b"_s,    u"removeDirectory /r/c"_s,   u"removeDirectory /r"_s}
            << QStringList{u"/"_s, u"/keep.txt"_s};
        // a.txt and the link are already gone when the third deletion fails. f.txt is not tried
        // any more and no folder is removed, so the rest of the tree remains.
        QTest::newRow("a failure ends it; what was deleted stays deleted")
            << "/r" << true << false << "^removeFile /r/c/d\\.txt$" << "permissionDenied(/r/c/d.txt)"
            << walked + QStringList{u"removeFile /r/a.txt"_s, u"removeFile /r/link"_s, u"removeFile /r/c/d.txt"_s}
            << QStringList{u"/"_s,      u"/keep.txt"_s, u"/r"_s,       u"/r/b"_s,     u"/r/b/e"_s,
                           u"/r/b/e/f.txt"_s, u"/r/c"_s, u"/r/c/d.txt"_s, u"/r/empty"_s};
    }
    void removeRecursively()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);
        QFETCH(bool, isSymlink);
        QFETCH(QString, failing);
        QFETCH(QString, error);
        QFETCH(QStringList, trace);
        QFETCH(QStringList, left);

        ScriptedServer server;
        seedTree(server);
        RecordingFileSystem fs(server);
        failMatching(fs, failing, PemoError::permissionDenied(u"/r/c/d.txt"_s));
        // The flags come from the row and not from the server, since removeRecursively goes by the
        // item it is handed.
        const FileItem item{RemotePath::lastComponent(path), path, isDirectory, isSymlink, 0, std::nullopt, std::nullopt};
        QCOMPARE(errorOf([&] { fs.removeRecursively(item, {}); }), error);
        QCOMPARE(fs.trace(), trace);
        QCOMPARE(server.nodes().keys(), left);
    }

    // Items up to 64 levels below the root are walked and deleted; one level more fails
    // before anything is deleted, never cut off as if the walk were complete.
    void depthIsBounded_data()
    {
        QTest::addColumn<int>("levels"); // of the deepest item below /r
        QTest::addColumn<bool>("file");  // that item is a file, else an empty folder
        QTest::addColumn<bool>("fails");
        QTest::newRow("file 64 levels down") << 64 << true << false;
        QTest::newRow("empty folder 64 levels down") << 64 << false << false;
        QTest::newRow("file 65 levels down") << 65 << true << true;
        QTest::newRow("empty folder 65 levels down") << 65 << false << true;
    }
    void depthIsBounded()
    {
        QFETCH(int, levels);
        QFETCH(bool, file);
        QFETCH(bool, fails);
        // The expected text below is English, so the language is fixed whatever the locale of the
        // run.
        const LanguageScope english(u"en-US"_s);
        const QString tooDeep =
            u"generic(The folders in “/r” are nested more than 64 levels deep; the operation was stopped.)"_s;

        ScriptedServer server;
        server.addFile(u"/keep.txt"_s, "k", seedDate);
        // The file itself is one level: for 64 levels there are 63 folders "d" below /r and f.txt
        // inside the last one. Without a file, all 64 levels are folders.
        if (file)
            server.addFile(levelsBelowR(levels - 1) + u"/f.txt"_s, "f", seedDate);
        else
            server.createDirectories(levelsBelowR(levels), {});
        const auto before = server.nodes();
        RecordingFileSystem fs(server);

        // The listings compared below count /r as well. A file at level 64 needs /r and 63
        // folders, 64 listings; an empty folder at level 64 is listed too, giving 65. In the rows
        // that are too deep, the 65th listing, that of level 64, reveals the entry at level 65 and
        // the walk fails.
        QList<FileItem> walked;
        QCOMPARE(errorOf([&] { walked = fs.walk(u"/r"_s, {}); }), fails ? tooDeep : u"none"_s);
        // Each level holds exactly one entry, so a complete walk finds as many items as there are
        // levels. On failure the list was never assigned.
        QCOMPARE(walked.size(), fails ? 0 : levels);
        // Each folder listed once, down to level 64 and no further.
        QCOMPARE(fs.trace().size(), fails ? 65 : file ? levels : levels + 1);

        // Drops the requests of the plain walk, so the trace checked next belongs to the deletion
        // alone.
        fs.clearTrace();
        QCOMPARE(errorOf([&] { fs.removeRecursively(folderItem(u"/r"_s), {}); }), fails ? tooDeep : u"none"_s);
        if (fails) {
            // The deletion walks first and meets the same limit, so the tree is unchanged and no
            // request to remove anything was sent.
            QCOMPARE(server.nodes(), before);
            QCOMPARE(fs.trace().filter(u"remove"_s), QStringList());
        } else {
            QCOMPARE(server.nodes().keys(), (QStringList{u"/"_s, u"/keep.txt"_s}));
        }
    }

    void endlessNestingFails_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("English") << "en-US"
                                 << u"The folders in “/deep” are nested more than 64 levels deep; "
                                    u"the operation was stopped."_s;
        QTest::newRow("German") << "de-DE"
                                << u"Die Ordner in „/deep“ sind mehr als 64 Ebenen tief verschachtelt; "
                                   u"der Vorgang wurde abgebrochen."_s;
    }
    void endlessNestingFails()
    {
        QFETCH(QString, language);
        QFETCH(QString, message);
        const LanguageScope scope(language);
        EndlessNesting server;
        RecordingFileSystem fs(server);
        // The walk is given "/deep/" but the message names "/deep", so the text uses the
        // normalised path.
        QCOMPARE(errorOf([&] { fs.walk(u"/deep/"_s, {}); }), u"generic("_s + message + u')');
        QCOMPARE(fs.trace().size(), 65); // the root and 64 levels below it, then no further
        fs.clearTrace();
        QCOMPARE(errorOf([&] { fs.removeRecursively(folderItem(u"/deep"_s), {}); }), u"generic("_s + message + u')');
        QCOMPARE(fs.trace().size(), 65);
        QCOMPARE(fs.trace().filter(u"remove"_s), QStringList());
    }

    // A server that lists entries which are no direct child of the folder (by name or by
    // path) must not make the walk, nor a recursive delete, leave that folder.
    void hostileListingStaysInsideTheFolder_data()
    {
        // Name and path are separate columns because a server can send any combination. Either one
        // alone must be enough to have the entry dropped.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::newRow("name ..") << ".." << "/victim/.." << true;
        QTest::newRow("name .") << "." << "/victim" << true;
        QTest::newRow("empty name") << "" << "/victim/" << true;
        // The path belongs to a real file, but one two levels down. It will be reached through
        // /victim/inner, so accepting it here would report it twice.
        QTest::newRow("name with a slash") << "a/b" << "/victim/inner/file.txt" << false;
        QTest::newRow("name climbing out") << "../outside" << "/victim/../outside" << true;
        QTest::newRow("name with NUL") << u"x\0y"_s << u"/victim/x\0y"_s << false;
        // Nothing is wrong with the name, so only a check of the path against the listed folder
        // can catch this.
        QTest::newRow("sound name, path outside") << "secret.txt" << "/outside/secret.txt" << false;
        QTest::newRow("sound name, folder outside") << "outside" << "/outside" << true;
        // "/victim2" begins with "/victim", so comparing prefixes without the separating slash
        // would take it for something inside the folder.
        QTest::newRow("sibling sharing the prefix") << "victim2" << "/victim2" << true;
        // The text begins with "/victim/", but the two ".." parts lead to "/outside" once
        // resolved.
        QTest::newRow("path climbing out through ..") << "evil" << "/victim/inner/../../outside" << true;
        // Resolves to the real child /victim/inner and is still dropped. Taken along, it would
        // bring the same folder into the walk a second time.
        QTest::newRow("path with a dot part") << "inner" << "/victim/./inner" << true;
        QTest::newRow("relative path") << "secret.txt" << "outside/secret.txt" << false;
        QTest::newRow("the root") << "/" << "/" << true;
        // Following this entry would list the same folder again and again.
        QTest::newRow("the folder itself") << "victim" << "/victim" << true;
    }
    void hostileListingStaysInsideTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);

        // Used for both servers, so that they differ only in the doctored listings.
        const auto seed = [](ScriptedServer& server) {
            server.addFile(u"/victim/top.txt"_s, "t", seedDate);
            server.addFile(u"/victim/inner/file.txt"_s, "i", seedDate);
            server.addFile(u"/outside/secret.txt"_s, "s", seedDate);
            server.addFile(u"/victim2/sibling.txt"_s, "v", seedDate);
            server.addFile(u"/keep.txt"_s, "k", seedDate);
        };
        ScriptedServer honest;
        seed(honest);
        RecordingFileSystem honestFs(honest);
        const QList<FileItem> honestWalk = honestFs.walk(u"/victim"_s, {});
        // Clears away the walk, so that honestFs keeps only the requests of the deletion. They are
        // the reference for the second server further down.
        honestFs.clearTrace();
        honestFs.removeRecursively(folderItem(u"/victim"_s), {});

        ScriptedServer hostile;
        seed(hostile);
        const FileItem intruder{name, path, isDirectory, false, 1, std::nullopt, std::nullopt};
        int listings = 0;
        hostile.adjust = [&](const QString&, QList<FileItem>& items) {
            // A walk that followed the intruder would go round for ever.
            if (++listings > 50)
                throw PemoError::generic(u"runaway walk"_s);
            // Put in front of every listing, that of /victim/inner included, so it has to be
            // rejected in each folder and not only at the top.
            items.prepend(intruder);
        };
        RecordingFileSystem fs(hostile);

        QList<FileItem> walked;
        QCOMPARE(errorOf([&] { walked = fs.walk(u"/victim"_s, {}); }), u"none"_s);
        // Compares whole items in order: the intruder must be missing, and the genuine entries
        // beside it must all still be there.
        QCOMPARE(walked, honestWalk);
        fs.clearTrace();
        // The hook's count goes on over calls, so it is reset to give the deletion its own
        // allowance of 50 listings.
        listings = 0;
        QCOMPARE(errorOf([&] { fs.removeRecursively(folderItem(u"/victim"_s), {}); }), u"none"_s);
        // The same requests in the same order as on the server with true listings, so the intruder
        // caused neither an additional request nor the loss of one.
        QCOMPARE(fs.trace(), honestFs.trace());
        const QStringList untouched{u"/"_s,          u"/keep.txt"_s, u"/outside"_s, u"/outside/secret.txt"_s,
                                    u"/victim2"_s, u"/victim2/sibling.txt"_s};
        QCOMPARE(hostile.nodes().keys(), untouched);
        for (const QString& key : untouched)
            QCOMPARE(hostile.data(key), honest.data(key));
        // The loop only shows that both servers agree. This pins the actual content, which would
        // also reveal a loss common to both.
        QCOMPARE(hostile.data(u"/outside/secret.txt"_s), std::optional<QByteArray>("s"));
    }

    void listedChildren_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("child");
        QTest::newRow("plain child") << "/d" << "x" << "/d/x" << true;
        QTest::newRow("child of the root") << "/" << "x" << "/x" << true;
        QTest::newRow("child of a relative folder") << "d" << "x" << "d/x" << true;
        // Below "." the child's path is just "x", without a leading "./".
        QTest::newRow("child of the relative current folder") << "." << "x" << "x" << true;
        // The folder is asked for with a single ü, while the server answers with u and a combining
        // mark. The comparison must treat both as one name, or a folder with an accent would seem
        // empty.
        QTest::newRow("decomposed spelling of the folder") << u"/Gr\u00fc\u00dfe"_s << "x" << u"/Gru\u0308\u00dfe/x"_s
                                                           << true;
        // The name fits the last part of the path, but /d/x lies in between, so the entry is no
        // direct child.
        QTest::newRow("grandchild") << "/d" << "y" << "/d/x/y" << false;
        QTest::newRow("absolute path under a relative folder") << "." << "x" << "/x" << false;
        // Here the path alone would pass as a direct child; the slash in the name rules the entry
        // out.
        QTest::newRow("name with a slash") << "/d" << "x/y" << "/d/x" << false;
        QTest::newRow("name ..") << "/d" << ".." << "/d/x" << false;
    }
    void listedChildren()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(bool, child);
        // Only name and path vary between rows; the folder and link flags are false throughout.
        QCOMPARE(isListedChild(FileItem{name, path, false, false, 0, std::nullopt, std::nullopt}, folder), child);
    }

    void duplicateFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<qint64>("failAfterBytes"); // -1: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("trace");

        QTest::newRow("copy through a temporary file")
            << "/a.txt" << "/a copy.txt" << -1LL << "none"
            << QStringList{u"download /a.txt -> $TMP/pemo-dup-UUID @0"_s, u"upload $TMP/pemo-dup-UUID -> /a copy.txt @0"_s};
        // The download succeeds and the upload fails, so this row also shows that the temporary
        // copy is removed after the second leg breaks.
        QTest::newRow("destination folder missing")
            << "/a.txt" << "/nowhere/b.txt" << -1LL << "notFound(/nowhere)"
            << QStringList{u"download /a.txt -> $TMP/pemo-dup-UUID @0"_s,
                           u"upload $TMP/pemo-dup-UUID -> /nowhere/b.txt @0"_s};
        // Ten of 10,000 bytes arrive. The trace ends with the download: an incomplete copy is
        // never uploaded.
        QTest::newRow("download breaks off") << "/a.txt" << "/b.txt" << 10LL << "connectionLost()"
                                             << QStringList{u"download /a.txt -> $TMP/pemo-dup-UUID @0"_s};
        QTest::newRow("source missing") << "/none.txt" << "/b.txt" << -1LL << "notFound(/none.txt)"
                                        << QStringList{u"download /none.txt -> $TMP/pemo-dup-UUID @0"_s};
    }
    void duplicateFile()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(qint64, failAfterBytes);
        QFETCH(QString, error);
        QFETCH(QStringList, trace);

        const QByteArray content = QByteArray("0123456789").repeated(1000);
        ScriptedServer server;
        server.addFile(u"/a.txt"_s, content, seedDate);
        if (failAfterBytes >= 0)
            server.setFailAfterBytes(failAfterBytes);
        RecordingFileSystem fs(server);
        QCOMPARE(errorOf([&] { fs.duplicateFile(source, destination, {}); }), error);
        QCOMPARE(masked(fs.trace()), trace);
        if (trace.size() == 2) {
            // One temporary file, the same for both legs.
            const QString downloaded = fs.trace().at(0).section(u" -> "_s, 1).section(u" @"_s, 0, 0);
            // Compares the raw trace, because masked() writes the same "UUID" for any name and
            // would hide two different temporary files.
            QVERIFY(fs.trace().at(1).startsWith(u"upload "_s + downloaded + u" -> "_s));
        }
        // After an error the destination must not exist at all, not even as a partial file.
        QCOMPARE(server.data(destination), error == u"none"_s ? std::optional(content) : std::nullopt);
        QCOMPARE(server.data(u"/a.txt"_s), std::optional(content));
        QCOMPARE(temporaryLeftovers(), QStringList());
    }

    void uniqueCopyName_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en first") << "en-US" << "report.pdf" << QStringList{} << "report copy.pdf";
        // The first copy has no number and the second is number 2, so there is never a "copy 1".
        QTest::newRow("en second") << "en-US" << "report.pdf" << QStringList{u"report copy.pdf"_s}
                                   << "report copy 2.pdf";
        QTest::newRow("en third") << "en-US" << "report.pdf"
                                  << QStringList{u"report copy.pdf"_s, u"report copy 2.pdf"_s} << "report copy 3.pdf";
        // Names are tried in order from the plain one, and the first free one wins. A higher
        // number already in use does not push the count on.
        QTest::newRow("a gap is filled") << "en-US" << "report.pdf" << QStringList{u"report copy 2.pdf"_s}
                                         << "report copy.pdf";
        QTest::newRow("de first") << "de-DE" << "report.pdf" << QStringList{} << "report Kopie.pdf";
        QTest::newRow("de second") << "de-DE" << "report.pdf" << QStringList{u"report Kopie.pdf"_s}
                                   << "report Kopie 2.pdf";
        // "de-CH" shows that the language part decides, not the region. The English copy has a
        // different name from "report Kopie.pdf", so it is no obstacle.
        QTest::newRow("de does not see the English copy") << "de-CH" << "report.pdf"
                                                          << QStringList{u"report copy.pdf"_s} << "report Kopie.pdf";
        QTest::newRow("no extension") << "en-US" << "notes" << QStringList{u"notes copy"_s} << "notes copy 2";
        QTest::newRow("only the last extension") << "en-US" << "archive.tar.gz" << QStringList{} << "archive.tar copy.gz";
        // Taking ".profile" for an extension would leave an empty stem and put the suffix in front
        // of the dot.
        QTest::newRow("leading dot is no extension") << "en-US" << ".profile" << QStringList{} << ".profile copy";
        QTest::newRow("trailing dot is no extension") << "en-US" << "notes." << QStringList{} << "notes. copy";
        // "A Copy.txt" differs in letter case only, and that is enough for "a copy.txt" to count
        // as free.
        QTest::newRow("case-sensitive comparison") << "en-US" << "a.txt" << QStringList{u"A Copy.txt"_s}
                                                   << "a copy.txt";
        QTest::newRow("other language falls to English") << "fr-FR" << "a.txt" << QStringList{} << "a copy.txt";
    }
    void uniqueCopyName()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        const LanguageScope scope(language);
        // Qualified because the slot itself is called uniqueCopyName and would be found first.
        QCOMPARE(pemo::uniqueCopyName(name, QSet<QString>(existing.cbegin(), existing.cend())), expected);
    }

    void defaultsOfTheInterface()
    {
        // A backend that implements only what has no default.
        struct Bare : InMemoryFileSystem {
            // The in-memory server can bring its own answers, so each override names
            // RemoteFileSystem explicitly. Such a qualified call skips virtual dispatch and runs
            // the interface's default.
            bool preservesModificationDates() const override { return RemoteFileSystem::preservesModificationDates(); }
            bool uploadsAtomically() const override { return RemoteFileSystem::uploadsAtomically(); }
            std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
            {
                return RemoteFileSystem::serverChecksum(path, stop);
            }
        } bare;
        bare.addFile(u"/f"_s, "x", seedDate);
        QVERIFY(bare.preservesModificationDates());
        QVERIFY(!bare.uploadsAtomically());
        QVERIFY(!bare.serverChecksum(u"/f"_s, {}));
        // Without a server checksum and without leave to read back there is no result, and that is
        // not an error.
        QVERIFY(!bare.checksum(u"/f"_s, false, {}));
        // With reading back allowed, the default implementation downloads the file and marks the
        // result accordingly.
        QCOMPARE(bare.checksum(u"/f"_s, true, {})->readBack, true);
    }
};

QTEST_GUILESS_MAIN(RemoteFileSystemTests)
#include "RemoteFileSystemTests.moc"
