// The WebDAV backend against the real Apache test server, over plain HTTP and over TLS. The
// tests run as root and look at the served folder on disk to prepare and to check.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "HTTP/WebDAVFileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/ProgressLog.hpp"
#include "Support/TestFiles.hpp"
#include "Support/WebDAVServer.hpp"
#include "TLSFailure.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::errorOf;
using testing::ProgressLog;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;

namespace {

// This is Unix time 999,913,600, a whole second in UTC. WebDAV listings give modification dates to
// the second, so a date without a fraction can be compared exactly after the round trip.
const QDateTime pastDate = QDateTime(QDate(2001, 9, 8), QTime(1, 46, 40), QTimeZone::utc());

} // namespace

// Server, folder name and owner ids are set once in initTestCase and then only read. Each test
// that changes files works in a folder made by rowFolder, so the tests do not depend on the order
// they run in. Files are prepared and checked through the disk paths, which keeps a mistake in the
// backend from hiding itself.
class WebDAVFileSystemServerTests : public QObject {
    Q_OBJECT

    std::optional<testing::WebDAVServer> m_server;
    QString m_base; // this run's folder on the server, below "/"
    QTemporaryDir m_local;
    // Owner and group of the served root, read in initTestCase and given to whatever the helpers
    // create.
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // Without a password the server's own is used. Invalid certificates are allowed by default
    // because the https rows would otherwise fail on the self-signed one. The seventh constructor
    // argument stays false here, and uploadWithDate expects preservesModificationDates() to be
    // false accordingly.
    std::unique_ptr<WebDAVFileSystem> backend(bool useTLS, std::optional<QString> password = std::nullopt,
                                              bool allowInvalidCertificate = true)
    {
        return std::make_unique<WebDAVFileSystem>(m_server->host, m_server->port(useTLS), useTLS, m_server->user,
                                                  password.value_or(m_server->password), m_base, false,
                                                  allowInvalidCertificate);
    }

    // A folder of the current data row's own below the run's folder, made on disk.
    QString rowFolder(const QString& name)
    {
        // Both transport rows of a test run below the same m_base, so the tag keeps them apart:
        // "list" becomes list-http and then list-https. Without it the second row would find what
        // the first one left behind.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString path = m_base + u'/' + name + u'-' + tag;
        makeServerFolder(path);
        return path;
    }

    QString disk(const QString& serverPath) const { return m_server->localPath(serverPath); }

    // Served files belong to the daemon's user, as if they had been uploaded.
    bool handOver(const QString& serverPath)
    {
        // Giving a file to another user needs root. The encoded name is a temporary that lives
        // until the whole expression ends, so its pointer is valid for the call.
        return ::chown(QFile::encodeName(disk(serverPath)).constData(), m_uid, m_gid) == 0;
    }
    // A failing QVERIFY returns from this helper only: the failure is recorded, but the calling
    // test runs on. Missing parents are created as well, yet only the last folder changes owner,
    // so make parents with a call of their own first.
    void makeServerFolder(const QString& serverPath)
    {
        QVERIFY(QDir().mkpath(disk(serverPath)));
        QVERIFY(handOver(serverPath));
    }
    void makeServerFile(const QString& serverPath, const QByteArray& bytes,
                        const std::optional<QDateTime>& modified = std::nullopt)
    {
        QFile file(disk(serverPath));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush());
        // The bytes have to be on disk before the date is set. Data still in the buffer would be
        // written on close and date the file anew. The later change of owner leaves the
        // modification time alone.
        if (modified)
            QVERIFY(file.setFileTime(*modified, QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(handOver(serverPath));
    }

    // The access log's size once the request with method for path after offset is in it
    // (Apache logs a request after its answer has gone out); -1 when it does not come.
    qint64 logSizeOnceLogged(const QString& serverPath, qint64 offset, const QByteArray& method) const
    {
        const auto logged = m_server->waitForRequest(
            serverPath, offset, [&](const testing::WebDAVServer::Request& request) { return request.method == method; });
        // The size is taken after the awaited line was seen, so a search that starts there no
        // longer finds that line.
        return logged ? m_server->accessLogSize() : -1;
    }

    // The row tags do more than label the output: rowFolder and the local file names are built
    // from them, so they must stay distinct and usable in a path.
    static void addTransportRows()
    {
        QTest::addColumn<bool>("useTLS");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireWebDAVServer();
        // Returning here leaves m_base empty and m_server unset; init() then skips the tests one
        // by one.
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        // New files take the owner of the served root, so the root itself must belong to the
        // daemon's user.
        const QFileInfo root(m_server->root);
        m_uid = root.ownerId();
        m_gid = root.groupId();
        // Id128 writes the UUID as bare hex digits, and twelve of them keep the folders of
        // separate runs apart on a shared server.
        m_base = u"/webdav-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        makeServerFolder(m_base);
    }

    // Qt Test calls this before every test function and data row, so the tests themselves may use
    // m_server without checking it.
    void init()
    {
        if (!m_server)
            QSKIP("no WebDAV server");
    }

    void cleanupTestCase()
    {
        // m_base is named only near the end of initTestCase, so it can still be empty here even
        // with a server. The check confines the recursive removal to a folder this run has named.
        if (m_server && !m_base.isEmpty())
            QDir(disk(m_base)).removeRecursively();
    }

    void listAndStat_data() { addTransportRows(); }
    void listAndStat()
    {
        QFETCH(bool, useTLS);
        const QString folder = rowFolder(u"list"_s);
        // Names the request builder must encode and the listing parser must decode again.
        const QString odd = u"Grüße 100% +;#?.txt"_s;
        makeServerFile(folder + u"/a.txt"_s, "hello", pastDate);
        makeServerFile(folder + u'/' + odd, randomBytes(4097), pastDate.addSecs(3600));
        makeServerFolder(folder + u"/sub"_s);
        // Lies one level too deep: a listing that went beyond direct children would return four
        // items instead of three.
        makeServerFile(folder + u"/sub/inner.txt"_s, "not listed");

        auto fs = backend(useTLS);
        // Asked before connect(), so the home folder has to come from the constructor's argument
        // alone.
        QCOMPARE(fs->homeDirectory({}), m_base);
        QVERIFY_THROWS_NO_EXCEPTION(fs->connect({}));

        QList<FileItem> items;
        // The folder is passed with a trailing slash, while the paths expected below have a single
        // slash before the name.
        QVERIFY_THROWS_NO_EXCEPTION(items = fs->list(folder + u'/', {}));
        // The server's order is not fixed. Comparison goes by code unit, so "G" (0x47) comes
        // before "a" (0x61) and "s" (0x73), which gives the indexes used below.
        std::sort(items.begin(), items.end(), [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].name, u"Grüße 100% +;#?.txt"_s);
        QCOMPARE(items[0].path, folder + u'/' + odd);
        QCOMPARE(items[0].size, 4097);
        QCOMPARE(items[0].modified, std::optional(pastDate.addSecs(3600)));
        QCOMPARE(items[1].name, u"a.txt"_s);
        QCOMPARE(items[1].path, folder + u"/a.txt"_s);
        QVERIFY(!items[1].isDirectory);
        QCOMPARE(items[1].size, 5);
        QCOMPARE(items[1].modified, std::optional(pastDate));
        QCOMPARE(items[2].name, u"sub"_s);
        QCOMPARE(items[2].path, folder + u"/sub"_s);
        QVERIFY(items[2].isDirectory);
        // A folder reports size 0, even though this one holds a file.
        QCOMPARE(items[2].size, 0);

        // stat must return the same decoded path as the listing, so a path taken from either can
        // be passed back to the backend.
        const FileItem file = fs->stat(folder + u'/' + odd, {});
        QCOMPARE(file.path, folder + u'/' + odd);
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.size, 4097);
        const FileItem directory = fs->stat(folder + u"/sub"_s, {});
        QCOMPARE(directory.path, folder + u"/sub"_s);
        QVERIFY(directory.isDirectory);

        const QString missing = folder + u"/no such file"_s;
        // Both calls must name the path that was asked for in their error.
        QCOMPARE(errorOf([&] { fs->stat(missing, {}); }), std::optional(PemoError::notFound(missing)));
        QCOMPARE(errorOf([&] { fs->list(missing, {}); }), std::optional(PemoError::notFound(missing)));
        fs->disconnect();
    }

    void createDirectory_data() { addTransportRows(); }
    void createDirectory()
    {
        QFETCH(bool, useTLS);
        const QString folder = rowFolder(u"mkdir"_s);
        auto fs = backend(useTLS);
        const QString made = folder + u"/new folder"_s;
        QVERIFY_THROWS_NO_EXCEPTION(fs->createDirectory(made, {}));
        // Checked on disk first and then through stat, so that a wrong answer from the backend
        // cannot confirm itself.
        QVERIFY(QFileInfo(disk(made)).isDir());
        QVERIFY(fs->stat(made, {}).isDirectory);
        // MKCOL on a taken name is 405, below a missing folder 409.
        QCOMPARE(errorOf([&] { fs->createDirectory(made, {}); }), std::optional(PemoError::alreadyExists(made)));
        const QString orphan = folder + u"/missing/child"_s;
        // The error names the missing parent, not the folder that was to be made: for
        // .../missing/child it is .../missing.
        QCOMPARE(errorOf([&] { fs->createDirectory(orphan, {}); }),
                 std::optional(PemoError::notFound(folder + u"/missing"_s)));
        // The failed call must not have created the parent on the way.
        QVERIFY(!QFileInfo::exists(disk(folder + u"/missing"_s)));
        fs->disconnect();
    }

    void rename_data() { addTransportRows(); }
    void rename()
    {
        QFETCH(bool, useTLS);
        const QString folder = rowFolder(u"rename"_s);
        makeServerFile(folder + u"/from.txt"_s, "source");
        makeServerFile(folder + u"/taken.txt"_s, "target");
        makeServerFolder(folder + u"/dir"_s);
        makeServerFile(folder + u"/dir/inside.txt"_s, "inside");
        makeServerFolder(folder + u"/other dir"_s);
        auto fs = backend(useTLS);

        // Never over an existing name, file or folder; both sides stay as they were.
        QCOMPARE(errorOf([&] { fs->rename(folder + u"/from.txt"_s, folder + u"/taken.txt"_s, {}); }),
                 std::optional(PemoError::alreadyExists(folder + u"/from.txt"_s)));
        QCOMPARE(readFile(disk(folder + u"/from.txt"_s)), "source");
        QCOMPARE(readFile(disk(folder + u"/taken.txt"_s)), "target");
        // The same rule for folders: even an empty target folder is not replaced, and the error
        // again names the source.
        QCOMPARE(errorOf([&] { fs->rename(folder + u"/dir"_s, folder + u"/other dir"_s, {}); }),
                 std::optional(PemoError::alreadyExists(folder + u"/dir"_s)));
        QVERIFY(QFileInfo::exists(disk(folder + u"/dir/inside.txt"_s)));

        // The new name has a space and a non-ASCII letter, so it reaches the disk intact only if
        // the destination is encoded for the request and decoded again by the server.
        QVERIFY_THROWS_NO_EXCEPTION(fs->rename(folder + u"/from.txt"_s, folder + u"/renamed ü.txt"_s, {}));
        QVERIFY(!QFileInfo::exists(disk(folder + u"/from.txt"_s)));
        QCOMPARE(readFile(disk(folder + u"/renamed ü.txt"_s)), "source");
        QVERIFY_THROWS_NO_EXCEPTION(fs->rename(folder + u"/dir"_s, folder + u"/moved dir"_s, {}));
        // The content has to move along with its folder.
        QCOMPARE(readFile(disk(folder + u"/moved dir/inside.txt"_s)), "inside");

        const QString missing = folder + u"/gone.txt"_s;
        // With the source gone the error names the source, although the target does not exist
        // either.
        QCOMPARE(errorOf([&] { fs->rename(missing, folder + u"/anything.txt"_s, {}); }),
                 std::optional(PemoError::notFound(missing)));
        fs->disconnect();
    }

    void remove_data() { addTransportRows(); }
    void remove()
    {
        QFETCH(bool, useTLS);
        const QString folder = rowFolder(u"remove"_s);
        makeServerFile(folder + u"/file.txt"_s, "x");
        makeServerFolder(folder + u"/empty"_s);
        auto fs = backend(useTLS);

        QVERIFY_THROWS_NO_EXCEPTION(fs->removeFile(folder + u"/file.txt"_s, {}));
        QVERIFY(!QFileInfo::exists(disk(folder + u"/file.txt"_s)));
        QVERIFY_THROWS_NO_EXCEPTION(fs->removeDirectory(folder + u"/empty"_s, {}));
        QVERIFY(!QFileInfo::exists(disk(folder + u"/empty"_s)));
        // Deleting a file that is already gone is an error, not a silent success.
        QCOMPARE(errorOf([&] { fs->removeFile(folder + u"/file.txt"_s, {}); }),
                 std::optional(PemoError::notFound(folder + u"/file.txt"_s)));
        fs->disconnect();
    }

    void resumedDownload_data() { addTransportRows(); }
    void resumedDownload()
    {
        QFETCH(bool, useTLS);
        const QString folder = rowFolder(u"download"_s);
        const QString remote = folder + u"/big file.bin"_s; // logged as written: ASCII
        // 3,145,745 bytes: several megabytes plus an odd remainder, so the end of the file does
        // not fall on a round block boundary.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
        makeServerFile(remote, content);
        const QString local = m_local.filePath(u"download-"_s + QString::fromLatin1(QTest::currentDataTag()));
        auto fs = backend(useTLS);

        // Offset 0 replaces whatever the file held.
        QVERIFY(writeFile(local, randomBytes(5 * 1024 * 1024)));
        const qint64 firstStart = m_server->accessLogSize();
        QVERIFY_THROWS_NO_EXCEPTION(fs->download(remote, local, 0, {}, {}));
        QCOMPARE(readFile(local), content);

        // The resume starts in the middle of the file: 1,000,003 bytes are kept and the remaining
        // 2,145,742 are to be fetched.
        const qint64 offset = 1000003;
        QVERIFY(writeFile(local, content.left(offset)));
        ProgressLog progress;
        // The first download has the same path and method. If its line reached the log only after
        // logStart was taken, it would be counted with the resumed request and the size check
        // below would see two.
        const qint64 logStart = logSizeOnceLogged(remote, firstStart, "GET");
        QVERIFY(logStart >= 0);
        QVERIFY_THROWS_NO_EXCEPTION(fs->download(remote, local, offset, progress.callback(), {}));
        QCOMPARE(readFile(local), content);
        const auto requests = m_server->requestsFor(remote, logStart);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, "GET");
        // 206 shows that the server sent only the requested part. A 200 would mean the whole file
        // had been transferred again.
        QCOMPARE(requests[0].status, 206);
        QCOMPARE(requests[0].range, "bytes=" + QByteArray::number(offset) + "-");
        {
            const std::lock_guard guard(progress.lock);
            QVERIFY(!progress.values.isEmpty());
            // Progress counts from the start of the file, not of the transfer, so the first value
            // already lies above 1,000,003 and the highest is the full 3,145,745.
            QVERIFY2(progress.values.first() > offset, qPrintable(QString::number(progress.values.first())));
            QCOMPARE(*std::max_element(progress.values.begin(), progress.values.end()), content.size());
        }

        QCOMPARE(errorOf([&] { fs->download(folder + u"/absent.bin"_s, local, 0, {}, {}); }),
                 std::optional(PemoError::notFound(folder + u"/absent.bin"_s)));
        fs->disconnect();
    }

    // The date travels in X-OC-Mtime, which Apache does not know: the file is dated by its
    // arrival, and the backend says so.
    void uploadWithDate_data() { addTransportRows(); }
    void uploadWithDate()
    {
        QFETCH(bool, useTLS);
        const QString folder = rowFolder(u"upload"_s);
        const QString remote = folder + u"/up load.bin"_s;
        const QByteArray content = randomBytes(2 * 1024 * 1024 + 3);
        const QString local = m_local.filePath(u"upload-"_s + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(writeFile(local, content));
        {
            QFile file(local);
            // ReadWrite keeps the contents, whereas WriteOnly alone would empty the file. The
            // block closes the file before the upload reads it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(pastDate, QFileDevice::FileModificationTime));
        }
        auto fs = backend(useTLS);
        QVERIFY(!fs->preservesModificationDates());

        // The two seconds on either side absorb file times cut to whole seconds: an upload at
        // 12:00:00.9 may be dated 12:00:00, before a moment taken just ahead of it.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        ProgressLog progress;
        QVERIFY_THROWS_NO_EXCEPTION(fs->upload(local, remote, 0, progress.callback(), {}));
        QCOMPARE(readFile(disk(remote)), content);
        const FileItem uploaded = fs->stat(remote, {});
        QCOMPARE(uploaded.size, content.size());
        QVERIFY(uploaded.modified);
        // The local file is dated 2001, so a date inside this window can only be that of the
        // arrival.
        QVERIFY2(*uploaded.modified >= before && *uploaded.modified <= QDateTime::currentDateTimeUtc().addSecs(2),
                 qPrintable(uploaded.modified->toString(Qt::ISODate)));
        {
            const std::lock_guard guard(progress.lock);
            QVERIFY(!progress.values.isEmpty());
            QCOMPARE(*std::max_element(progress.values.begin(), progress.values.end()), content.size());
        }

        // A resume offset does not matter: the whole file goes again, over the old one.
        const QByteArray second = randomBytes(1024 * 1024 + 9);
        // 1,048,585 bytes replace 2,097,155, so remains of the longer file would show up. Keeping
        // the first 4096 old bytes, as a true resume would, fails the comparison too, because the
        // contents are random.
        QVERIFY(writeFile(local, second));
        const qint64 putStart = m_server->accessLogSize();
        QVERIFY_THROWS_NO_EXCEPTION(fs->upload(local, remote, 4096, {}, {}));
        QCOMPARE(readFile(disk(remote)), second);

        // Neither date nor permissions can be set afterwards, and nothing is asked for that.
        const qint64 logStart = logSizeOnceLogged(remote, putStart, "PUT");
        QVERIFY(logStart >= 0);
        const auto dateError = errorOf([&] { fs->setModificationDate(remote, pastDate, {}); });
        QVERIFY(dateError);
        // Only the kind is compared.
        QCOMPARE(dateError->kind(), PemoError::Kind::unsupported);
        const auto modeError = errorOf([&] { fs->setPermissions(remote, 0644, {}); });
        QVERIFY(modeError);
        QCOMPARE(modeError->kind(), PemoError::Kind::unsupported);
        // A request of its own marks how far the log has come.
        QVERIFY_THROWS_NO_EXCEPTION(fs->stat(remote, {}));
        const auto requests = m_server->requestsFor(remote, logStart);
        // One PROPFIND is the stat just above; anything sent by the two refused calls would raise
        // the count.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, "PROPFIND");

        const QString orphan = folder + u"/missing/file.bin"_s;
        // As with createDirectory, the missing parent is named and not the file.
        QCOMPARE(errorOf([&] { fs->upload(local, orphan, 0, {}, {}); }),
                 std::optional(PemoError::notFound(folder + u"/missing"_s)));
        fs->disconnect();
    }

    void wrongPassword_data() { addTransportRows(); }
    void wrongPassword()
    {
        QFETCH(bool, useTLS);
        auto fs = backend(useTLS, m_server->password + u"-wrong"_s);
        QCOMPARE(errorOf([&] { fs->connect({}); }), std::optional(PemoError::authenticationFailed()));
        // The refusal must not depend on connect(): a listing after the failed attempt reports the
        // same error.
        QCOMPARE(errorOf([&] { fs->list(m_base, {}); }), std::optional(PemoError::authenticationFailed()));
        fs->disconnect();
        // Built directly because backend() always passes the server's user. An empty user means
        // that no credentials are sent at all, and the server's refusal must read the same as for
        // a wrong password.
        auto anonymous = std::make_unique<WebDAVFileSystem>(m_server->host, m_server->port(useTLS), useTLS, QString(),
                                                            m_server->password, m_base, false, true);
        QCOMPARE(errorOf([&] { anonymous->connect({}); }), std::optional(PemoError::authenticationFailed()));
        anonymous->disconnect();
    }

    // The test server's certificate is self-signed: refused unless the bookmark allows it.
    void selfSignedCertificate()
    {
        auto strict = backend(true, std::nullopt, false);
        QVERIFY(strict->isEncrypted());
        // The credentials are right here, so the certificate alone causes the failure.
        const auto error = errorOf([&] { strict->connect({}); });
        QVERIFY(error);
        // Said as the certificate it is, with the switch that accepts it.
        QCOMPARE(*error, untrustedCertificate(m_server->host));
        strict->disconnect();

        auto lenient = backend(true, std::nullopt, true);
        QVERIFY_THROWS_NO_EXCEPTION(lenient->connect({}));
        QVERIFY(lenient->stat(m_base, {}).isDirectory);
        lenient->disconnect();

        // Over plain HTTP there is no certificate to judge, so the strict setting must not get in
        // the way.
        auto plain = backend(false, std::nullopt, false);
        QVERIFY(!plain->isEncrypted());
        QVERIFY_THROWS_NO_EXCEPTION(plain->connect({}));
        plain->disconnect();
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(WebDAVFileSystemServerTests)
#include "WebDAVFileSystemServerTests.moc"
