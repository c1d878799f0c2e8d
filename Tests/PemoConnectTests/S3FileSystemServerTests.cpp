// The S3 backend against the real s3rver test server, which checks every signature. Each run
// works in buckets of its own, so that other tests on the same server do not disturb it.

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "FileChecksum.hpp"
#include "HTTP/S3FileSystem.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/S3Server.hpp"
#include "Support/TestFiles.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::errorOf;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;

namespace {

// Each name is "pemo-" plus the first 16 hex digits of a fresh UUID, 21 characters in all. Id128
// leaves out braces and hyphens and writes lower case, so the result keeps to S3's rules for
// bucket names: lower-case letters, digits and hyphens, 3 to 63 characters.
QString newBucketName()
{
    return u"pemo-"_s + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

// The result points into the list passed in and lives only as long as that list. Passing a
// temporary list is therefore fine for a found-or-not check within one expression, but the pointer
// must not be kept from such a call.
const FileItem* findNamed(const QList<FileItem>& items, const QString& name)
{
    for (const FileItem& item : items)
        if (item.name == name)
            return &item;
    return nullptr;
}

// s3rver answers at most 1000 keys a page.
constexpr int keysForThreePages = 2050;

} // namespace

// Qt Test runs initTestCase once, init before every test function and data row, and
// cleanupTestCase at the end. The tests share one bucket and one signed-in backend, so each works
// under key names of its own; a new test must pick names that do not clash with the others.
class S3FileSystemServerTests : public QObject {
    Q_OBJECT

    std::optional<testing::S3Server> m_server;
    // Stays null when no server was found, which is why cleanupTestCase checks it before
    // disconnecting.
    std::unique_ptr<S3FileSystem> m_fs;
    QString m_bucket;
    QString m_root; // "/" + m_bucket
    QTemporaryDir m_local;

    // Dereferences m_server, so it may be called only after initTestCase has found a server. The
    // keys are parameters so that wrongCredentialsAreRefused can build a second backend for the
    // same host, port and region that differs in its credentials alone.
    std::unique_ptr<S3FileSystem> backend(const QString& accessKey, const QString& secretKey) const
    {
        return std::make_unique<S3FileSystem>(m_server->host, m_server->port, false, m_server->region, accessKey,
                                              secretKey, false);
    }

    // A local file with bytes, uploaded to remotePath.
    void place(const QString& remotePath, const QByteArray& bytes)
    {
        // A fresh UUID as the name keeps the helper from overwriting a local file that a test is
        // still using in the same directory.
        const QString local = m_local.filePath(QUuid::createUuid().toString(QUuid::Id128));
        // QVERIFY returns from this helper only: a failed write is recorded, but the calling test
        // goes on without the object. An error thrown by the upload, in contrast, passes through
        // to the caller.
        QVERIFY(writeFile(local, bytes));
        m_fs->upload(local, remotePath, 0, {}, {});
        QFile::remove(local);
    }

    // Downloads the object from offset 0 into a temporary file and returns its bytes. The file has
    // to be read before it is removed, since the bytes are held nowhere else.
    QByteArray fetch(const QString& remotePath)
    {
        const QString local = m_local.filePath(QUuid::createUuid().toString(QUuid::Id128));
        m_fs->download(remotePath, local, 0, {}, {});
        const QByteArray bytes = readFile(local);
        QFile::remove(local);
        return bytes;
    }

    // The log's current length in bytes serves as a bookmark: take it before the calls of interest
    // and hand it to logSince, which then leaves out everything written earlier.
    qint64 logSize() const { return QFileInfo(m_server->logPath).size(); }
    QByteArray logSince(qint64 offset) const
    {
        // A log that cannot be opened gives an empty array. The tests that count lines expect
        // counts above zero, so an unreadable log fails them instead of passing unnoticed.
        QFile file(m_server->logPath);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return {};
        return file.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireS3Server();
        // Returning here leaves m_fs null and m_server empty; init then skips the tests one by
        // one.
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        m_fs = backend(m_server->accessKey, m_server->secretKey);
        QVERIFY_THROWS_NO_EXCEPTION(m_fs->connect({}));
        m_bucket = newBucketName();
        m_root = u'/' + m_bucket;
        // The bucket has to exist before the objects below are placed in it.
        QVERIFY_THROWS_NO_EXCEPTION(m_fs->createDirectory(m_root, {}));
        // What the stat cases look at.
        place(m_root + u"/deep/a/b.txt"_s, "seven b");
        // This folder has nothing below it, so its marker object is the only trace of it on the
        // server.
        QVERIFY_THROWS_NO_EXCEPTION(m_fs->createDirectory(m_root + u"/marked"_s, {}));
        // S3 keys are a flat namespace, so "both" can be an object while "both/inside.txt" makes
        // the same name a folder prefix. The stat row "object and prefix at once" depends on this
        // pair.
        place(m_root + u"/both"_s, "object");
        place(m_root + u"/both/inside.txt"_s, "below");
    }

    void init()
    {
        // QSKIP inside init skips the test function about to run, so no test body meets an empty
        // m_server or a null m_fs.
        if (!m_server)
            QSKIP("no server");
    }

    void cleanupTestCase()
    {
        if (m_fs)
            m_fs->disconnect();
    }

    void bucketsAreTopFolders()
    {
        // A second bucket shows that the root lists more than the shared one, and it can be
        // deleted without harm to the other tests.
        const QString other = newBucketName();
        m_fs->createDirectory(u'/' + other, {});
        const QList<FileItem> buckets = m_fs->list(u"/"_s, {});
        // Only these two names are looked up, not the length of the list, because other tests may
        // own buckets on the same server.
        for (const QString& name : {m_bucket, other}) {
            const FileItem* bucket = findNamed(buckets, name);
            QVERIFY2(bucket, qPrintable(name));
            QCOMPARE(bucket->path, u'/' + name);
            QVERIFY(bucket->isDirectory);
            QVERIFY(!bucket->isSymlink);
        }

        const FileItem root = m_fs->stat(u"/"_s, {});
        QVERIFY(root.isDirectory);
        QCOMPARE(root.path, u"/"_s);
        const FileItem bucket = m_fs->stat(m_root, {});
        QVERIFY(bucket.isDirectory);
        QCOMPARE(bucket.name, m_bucket);
        QCOMPARE(bucket.path, m_root);

        // A bucket path names the bucket itself.
        m_fs->removeFile(u'/' + other, {});
        QVERIFY(!findNamed(m_fs->list(u"/"_s, {}), other));
        // Once the bucket is gone, stat has to report it as not found under the path that was
        // asked for.
        QCOMPARE(errorOf([&] { m_fs->stat(u'/' + other, {}); }), PemoError::notFound(u'/' + other));
    }

    void listingFollowsEveryPage()
    {
        // With the folder's marker, 2050 files and one subfolder, the listing spans pages of 1000,
        // 1000 and a short rest, so three requests are expected.
        const QString folder = m_root + u"/many"_s;
        m_fs->createDirectory(folder, {});
        place(folder + u"/sub/inner.txt"_s, "inner");
        QSet<QString> names;
        // The number is padded to four digits, giving f0000.txt to f2049.txt.
        for (int i = 0; i < keysForThreePages; ++i)
            names.insert(u"f%1.txt"_s.arg(i, 4, 10, QChar(u'0')));
        // The backend takes concurrent calls; six at a time keep the setup short.
        std::vector<std::thread> uploaders;
        std::mutex failures;
        QStringList failed;
        const QString source = m_local.filePath(u"small.txt"_s);
        QVERIFY(writeFile(source, "0123456789"));
        // The set is copied into a list so that the workers can share the names by index. The list
        // is const and is only read while the threads run.
        const QStringList ordered(names.begin(), names.end());
        for (int worker = 0; worker < 6; ++worker) {
            // The worker number is captured by value because the loop changes it while threads
            // start; the rest is captured by reference, so the threads must be joined before these
            // locals go out of scope. Worker 0 takes indexes 0, 6, 12 and so on, worker 5 takes 5,
            // 11, 17, so no name is uploaded twice.
            uploaders.emplace_back([&, worker] {
                for (qsizetype i = worker; i < ordered.size(); i += 6) {
                    // The error is turned into a value inside the thread, because an exception
                    // leaving a std::thread's function would end the whole process.
                    if (errorOf([&] { m_fs->upload(source, folder + u'/' + ordered[i], 0, {}, {}); })) {
                        const std::lock_guard lock(failures);
                        failed.append(ordered[i]);
                    }
                }
            });
        }
        // Joining comes before the check on failed: the list is then no longer written to, and a
        // QVERIFY that returns early cannot destroy a thread that is still joinable, which would
        // terminate the program.
        for (std::thread& uploader : uploaders)
            uploader.join();
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u", "_s)));

        // Taken after the uploads, so that only the requests of the listing itself are counted
        // further down.
        const qint64 offset = logSize();
        const QList<FileItem> items = m_fs->list(folder, {});
        QSet<QString> listed;
        for (const FileItem& item : items) {
            // A key repeated at a page boundary would vanish in the set and pass the comparison
            // below, so duplicates are caught here.
            QVERIFY2(!listed.contains(item.name), qPrintable(item.name));
            listed.insert(item.name);
            if (item.name == u"sub"_s) {
                QVERIFY(item.isDirectory);
                QCOMPARE(item.path, folder + u"/sub"_s);
                continue;
            }
            QVERIFY2(!item.isDirectory, qPrintable(item.name));
            QCOMPARE(item.path, folder + u'/' + item.name);
            QCOMPARE(item.size, 10);
            QVERIFY(item.modified.has_value());
        }
        names.insert(u"sub"_s);
        QCOMPARE(listed, names);

        // One request per page, the later two continuing where the page before ended.
        const QByteArray log = logSince(offset);
        // The bucket's unique name is part of the searched text, which keeps requests of other
        // tests on the same server out of the count.
        QCOMPARE(log.count("Fetched bucket \"" + m_bucket.toUtf8() + "\""), 3);
        QCOMPARE(log.count("\"startAfter\":\"many/"), 2);
    }

    void statTellsObjectsFoldersAndMissing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind"); // 0 missing, 1 file, 2 folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("object") << u"/deep/a/b.txt"_s << 1 << u"b.txt"_s << u"/deep/a/b.txt"_s;
        QTest::newRow("folder of deeper keys only") << u"/deep"_s << 2 << u"deep"_s << u"/deep"_s;
        QTest::newRow("folder holding an object") << u"/deep/a/"_s << 2 << u"a"_s << u"/deep/a"_s;
        QTest::newRow("folder of its marker only") << u"/marked"_s << 2 << u"marked"_s << u"/marked"_s;
        // The object wins over the folder when both exist, so the row expects a file.
        QTest::newRow("object and prefix at once") << u"/both"_s << 1 << u"both"_s << u"/both"_s;
        QTest::newRow("missing") << u"/deep/nothing"_s << 0 << QString() << QString();
        QTest::newRow("missing, spelled loosely") << u"//deep/./nothing/"_s << 0 << QString() << QString();
        // The key "deep/a/b.txt" does begin with "dee", so a lookup by bare prefix would report a
        // folder here. Only a prefix that ends in a slash tells the two apart.
        QTest::newRow("prefix of a name, not a folder") << u"/dee"_s << 0 << QString() << QString();
    }
    // For the loosely spelled row, "//deep/./nothing/" turns into a slash, the root and
    // "/deep/./nothing/", which gives "//pemo-.../deep/./nothing/". The doubled slash thus stands
    // before the bucket, and the error must repeat it unchanged.
    void statTellsObjectsFoldersAndMissing()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, normalized);
        // The missing path is reported as the caller spelled it.
        const QString asked = path.startsWith(u"//"_s) ? u'/' + m_root + path.mid(1) : m_root + path;
        if (kind == 0) {
            QCOMPARE(errorOf([&] { m_fs->stat(asked, {}); }), PemoError::notFound(asked));
            return;
        }
        const FileItem item = m_fs->stat(asked, {});
        QCOMPARE(item.name, name);
        // The returned path is tidied although the question was not: "/deep/a/" comes back as
        // "/deep/a".
        QCOMPARE(item.path, m_root + normalized);
        QCOMPARE(item.isDirectory, kind == 2);
        QVERIFY(!item.isSymlink);
        if (kind == 1) {
            QCOMPARE(item.size, qint64(fetch(m_root + normalized).size()));
            QVERIFY(item.modified.has_value());
            // The object was placed in initTestCase, so its age includes the run so far. Ten
            // minutes either way also leave room for a small clock difference.
            QVERIFY(qAbs(item.modified->secsTo(QDateTime::currentDateTimeUtc())) < 600);
        } else {
            QCOMPARE(item.size, 0);
        }
    }

    void createdFolderIsListedAndEmpty()
    {
        const QString folder = m_root + u"/made"_s;
        m_fs->createDirectory(folder, {});
        const QList<FileItem> items = m_fs->list(m_root, {});
        const FileItem* listed = findNamed(items, u"made"_s);
        QVERIFY(listed);
        QVERIFY(listed->isDirectory);
        QCOMPARE(listed->path, folder);
        // Its own marker is not an entry.
        QVERIFY(m_fs->list(folder, {}).isEmpty());

        // The marker is all that this folder consists of, so deleting it makes the folder
        // disappear from both stat and the listing of its parent.
        m_fs->removeDirectory(folder, {});
        QCOMPARE(errorOf([&] { m_fs->stat(folder, {}); }), PemoError::notFound(folder));
        QVERIFY(!findNamed(m_fs->list(m_root, {}), u"made"_s));
    }

    // A folder exists through its marker or through any key below it. Removing it deletes the
    // marker alone, so "dir" lives on through keep.txt until that file is removed as well; the
    // steps check both states in this order.
    void removingAFolderLeavesWhatIsBelow()
    {
        const QString folder = m_root + u"/dir"_s;
        const QString file = folder + u"/keep.txt"_s;
        m_fs->createDirectory(folder, {});
        place(file, "kept");
        m_fs->removeDirectory(folder, {});
        QCOMPARE(m_fs->stat(file, {}).size, 4);
        QVERIFY(m_fs->stat(folder, {}).isDirectory);

        m_fs->removeFile(file, {});
        QCOMPARE(errorOf([&] { m_fs->stat(file, {}); }), PemoError::notFound(file));
        QCOMPARE(errorOf([&] { m_fs->stat(folder, {}); }), PemoError::notFound(folder));
    }

    void renameCopiesThenRemovesTheSource()
    {
        const QString folder = m_root + u"/ren"_s;
        // A name that every encoding step must carry: space, "+", "~" and a non-ASCII letter.
        const QString from = folder + u"/from name+ä~.txt"_s;
        const QString to = folder + u"/sub/to ü.txt"_s;
        const QByteArray bytes = randomBytes(100'000);
        place(from, bytes);
        const auto before = m_fs->serverChecksum(from, {});
        // Without this check two absent checksums would compare equal further down, and the
        // comparison would prove nothing.
        QVERIFY(before);

        // The target lies in "sub", which was not created before: a key may contain slashes
        // without any folder object above it.
        m_fs->rename(from, to, {});
        QCOMPARE(errorOf([&] { m_fs->stat(from, {}); }), PemoError::notFound(from));
        QCOMPARE(fetch(to), bytes);
        QCOMPARE(m_fs->serverChecksum(to, {}), before);

        const QString missing = folder + u"/missing.txt"_s;
        const QString target = folder + u"/never.txt"_s;
        // The error must name the source, not the target, and the check after it makes sure that
        // no empty target was left behind.
        QCOMPARE(errorOf([&] { m_fs->rename(missing, target, {}); }), PemoError::notFound(missing));
        QCOMPARE(errorOf([&] { m_fs->stat(target, {}); }), PemoError::notFound(target));
        // At this point "sub" exists only as the prefix of the renamed file. Renaming it would
        // mean copying every key below, which the backend refuses as unsupported; the last check
        // shows that the file stayed in place.
        const auto folderRename = errorOf([&] { m_fs->rename(folder + u"/sub"_s, folder + u"/moved"_s, {}); });
        QVERIFY(folderRename);
        QCOMPARE(folderRename->kind(), PemoError::Kind::unsupported);
        QCOMPARE(m_fs->stat(to, {}).size, bytes.size());
    }

    void uploadIsCheckedByItsETag()
    {
        const QString local = m_local.filePath(u"etag.bin"_s);
        // The size is 3 MiB plus 17 bytes, 3,145,745 in all, so the content does not end on a
        // round block boundary.
        QVERIFY(writeFile(local, randomBytes((3 << 20) + 17)));
        const QString md5 = FileChecksum::hash(local, FileChecksum::Algorithm::md5, {});
        const QString remote = m_root + u"/etag.bin"_s;

        // A resume offset changes nothing: the whole file goes up.
        m_fs->upload(local, remote, 1000, {}, {});
        const auto checksum = m_fs->serverChecksum(remote, {});
        QVERIFY(checksum);
        QCOMPARE(checksum->algorithm, FileChecksum::Algorithm::md5);
        QCOMPARE(checksum->hex, md5);
        // False means that the hash came from the server's answer and not from reading the object
        // back.
        QVERIFY(!checksum->readBack);
        QCOMPARE(m_fs->stat(remote, {}).size, (3 << 20) + 17);

        // Another content gives another ETag: the checksum is the server's, not remembered.
        QVERIFY(writeFile(local, "changed"));
        m_fs->upload(local, remote, 0, {}, {});
        QCOMPARE(m_fs->serverChecksum(remote, {})->hex, FileChecksum::hash(local, FileChecksum::Algorithm::md5, {}));
        // A bucket is not an object and has no ETag, so the result is empty rather than an error.
        QCOMPARE(m_fs->serverChecksum(m_root, {}), std::nullopt);
    }

    // A first download is stopped partway, a second continues from the bytes on disk, and a third
    // starts from a deliberately altered first half to show which bytes are really fetched.
    void interruptedDownloadResumes()
    {
        constexpr qint64 size = qint64(8) << 20;
        const QByteArray source = randomBytes(size);
        const QString remote = m_root + u"/resume.bin"_s;
        place(remote, source);
        const QString local = m_local.filePath(u"resume.bin"_s);

        std::stop_source stopper;
        const auto stopped = errorOf([&] {
            m_fs->download(remote, local, 0, [&](qint64 position) {
                // The stop is requested once 2,796,202 of the 8,388,608 bytes have been reported.
                // More may arrive before the download notices it, so the check below accepts any
                // length from there up to just under the full size.
                if (position >= size / 3)
                    stopper.request_stop();
            }, stopper.get_token());
        });
        QCOMPARE(stopped, PemoError::cancelled());
        const qint64 part = QFileInfo(local).size();
        QVERIFY2(part >= size / 3 && part < size, qPrintable(QString::number(part)));

        std::mutex positionsLock;
        QList<qint64> positions;
        m_fs->download(remote, local, part, [&](qint64 position) {
            // The lock keeps the list consistent should progress be reported from another thread.
            const std::lock_guard lock(positionsLock);
            positions.append(position);
        }, {});
        QVERIFY(readFile(local) == source);
        QVERIFY(!positions.isEmpty());
        // Progress counts from the start of the file, not from the resume point: the first value
        // already lies beyond the part on disk and the last equals the full size.
        QVERIFY(positions.first() > part);
        QCOMPARE(positions.last(), size);

        // Only the missing tail is asked for: a changed first part stays as it is.
        QByteArray head = source.left(size / 2);
        // Inverting the bits changes every byte, so even one byte of the first half fetched again
        // would show in the comparison.
        for (char& byte : head)
            byte = char(~byte);
        QVERIFY(writeFile(local, head));
        m_fs->download(remote, local, head.size(), {}, {});
        QVERIFY(readFile(local) == head + source.mid(head.size()));
    }

    void wrongCredentialsAreRefused_data()
    {
        QTest::addColumn<bool>("wrongSecret");
        QTest::addColumn<int>("operation"); // 0 list "/", 1 stat of an object, 2 upload, 3 download
        // Where the refusal's body names the bad signature or key, a failed sign-in; a HEAD and a
        // refused download bring no body to read.
        QTest::addColumn<bool>("signIn");
        QTest::newRow("wrong secret, list") << true << 0 << true;
        QTest::newRow("wrong secret, stat of an object") << true << 1 << false;
        QTest::newRow("wrong secret, upload") << true << 2 << true;
        QTest::newRow("wrong secret, download") << true << 3 << false;
        QTest::newRow("unknown access key, list") << false << 0 << true;
    }
    void wrongCredentialsAreRefused()
    {
        QFETCH(bool, wrongSecret);
        QFETCH(int, operation);
        QFETCH(bool, signIn);
        const QString existing = m_root + u"/guarded.txt"_s;
        // Placed through the backend with valid keys, so that stat and download are refused for
        // their credentials and not because the object is absent.
        place(existing, "guarded");
        const QString secret = wrongSecret ? m_server->secretKey + u'x' : m_server->secretKey;
        const QString accessKey = wrongSecret ? m_server->accessKey : u"PEMONOSUCHKEY"_s;
        const auto refused = backend(accessKey, secret);

        const QString local = m_local.filePath(u"refused.txt"_s);
        QVERIFY(writeFile(local, "must not arrive"));
        const QString target = m_root + u"/refused.txt"_s;
        QString path;
        std::optional<PemoError> error;
        switch (operation) {
        case 0:
            path = u"/"_s;
            error = errorOf([&] { refused->list(path, {}); });
            break;
        case 1:
            // Refused, not missing: no folder probe turns it into "not found".
            path = existing;
            error = errorOf([&] { refused->stat(path, {}); });
            break;
        case 2:
            path = target;
            error = errorOf([&] { refused->upload(local, path, 0, {}, {}); });
            break;
        case 3:
            path = existing;
            error = errorOf([&] { refused->download(path, local, 0, {}, {}); });
            // The file held text before the call. Neither that text nor the body of the refusal
            // may be found in it afterwards, where it could pass for downloaded content.
            QCOMPARE(readFile(local), QByteArray());
            break;
        }
        QCOMPARE(error, signIn ? PemoError::authenticationFailed() : PemoError::permissionDenied(path));
        QVERIFY(!userMessage(*error).contains(m_server->secretKey));
        // Asked through the valid backend, in every row: a refused upload must not have stored
        // anything under the target.
        QCOMPARE(errorOf([&] { m_fs->stat(target, {}); }), PemoError::notFound(target));
        // Whatever the single operation reported, connecting with these keys has to fail as a
        // sign-in error, including in the rows where the operation itself gave only "permission
        // denied".
        QCOMPARE(errorOf([&] { refused->connect({}); }), PemoError::authenticationFailed());
        refused->disconnect();
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(S3FileSystemServerTests)
#include "S3FileSystemServerTests.moc"
