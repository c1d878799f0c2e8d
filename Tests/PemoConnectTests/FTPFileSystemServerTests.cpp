// The FTP backend against the real test servers: vsftpd, which has no MLSD (listings fall back
// to LIST), ProFTPD, which lists with MLSD, each over plain FTP and explicit FTPS, and
// pyftpdlib, plain FTP whose LIST lines come in the DOS form. Files are
// placed and checked on disk in the account's root, as the server's user.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FTP/FTPFileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/FTPServers.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/ProgressLog.hpp"
#include "Support/TestFiles.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::errorOf;
using testing::failureOf;
using testing::ProgressLog;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;

namespace {

quint16 modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint16(info.st_mode & 07777) : 0;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// One row's server, its backend and a fresh folder of the row's own on it.
struct Row {
    testing::FtpServer server;
    std::unique_ptr<FTPFileSystem> fs;
    QString folder; // server path

    QString local(const QString& path) const { return server.local(path); }
    QString path(const QString& name) const { return folder + u'/' + name; }
};

} // namespace

class FTPFileSystemServerTests : public QObject {
    Q_OBJECT

    const QString m_run = u"/ftp-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QStringList m_roots; // local folders of m_run, removed at the end
    QTemporaryDir m_local;

    // The account's owner, so that what a test places on disk is the user's as if uploaded.
    static bool giveToUser(const testing::FtpServer& server, const QString& localPath)
    {
        const QFileInfo root(server.root);
        return ::chown(QFile::encodeName(localPath).constData(), root.ownerId(), root.groupId()) == 0;
    }
    bool makeFolder(const Row& row, const QString& path)
    {
        return QDir().mkpath(row.local(path)) && giveToUser(row.server, row.local(path));
    }
    bool placeFile(const Row& row, const QString& path, const QByteArray& bytes)
    {
        return writeFile(row.local(path), bytes) && giveToUser(row.server, row.local(path));
    }

    static void addServers(bool withTLS = true)
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("tls");
        for (const QString& name : testing::ftpServerNames()) {
            QTest::newRow(qPrintable(name + u" ftp"_s)) << name << false;
            if (withTLS && testing::ftpServerSpeaksTLS(name))
                QTest::newRow(qPrintable(name + u" ftps"_s)) << name << true;
        }
    }

    // The row's server with a backend (FTPS accepting the self-signed certificate) and a new
    // folder; nothing after marking the test skipped or failed.
    std::optional<Row> row()
    {
        QFETCH(QString, server);
        QFETCH(bool, tls);
        auto found = testing::requireFtpServer(server);
        if (!found)
            return std::nullopt;
        Row row{*found, std::make_unique<FTPFileSystem>(found->host, found->port, found->user, found->password, tls, tls),
                m_run + u'/' + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + u'-'
                    + QString::fromLatin1(QTest::currentTestFunction())};
        if (!m_roots.contains(found->local(m_run)))
            m_roots.append(found->local(m_run));
        if (!makeFolder(row, m_run) || !makeFolder(row, row.folder)) {
            QTest::qFail(qPrintable(u"cannot make "_s + row.local(row.folder)), __FILE__, __LINE__);
            return std::nullopt;
        }
        return row;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_local.isValid()); }

    void cleanupTestCase()
    {
        for (const QString& root : m_roots)
            QDir(root).removeRecursively();
    }

    void listsEveryKindOfEntry_data() { addServers(); }
    void listsEveryKindOfEntry()
    {
        auto row = this->row();
        if (!row)
            return;
        const QString odd = u"two words #1;50%.txt"_s;
        QVERIFY(placeFile(*row, row->path(u"a.txt"_s), "12345"));
        QCOMPARE(::chmod(QFile::encodeName(row->local(row->path(u"a.txt"_s))).constData(), 0640), 0);
        QVERIFY(placeFile(*row, row->path(odd), "odd"));
        QVERIFY(placeFile(*row, row->path(u".hidden"_s), ""));
        QVERIFY(makeFolder(*row, row->path(u"sub"_s)));
        QVERIFY(row->fs->listsAllEntries());

        QList<FileItem> items;
        QCOMPARE(failureOf([&] { items = row->fs->list(row->folder, {}); }), QString());
        QMap<QString, FileItem> byName;
        for (const FileItem& item : items)
            byName.insert(item.name, item);
        QCOMPARE(byName.keys(), (QStringList{u".hidden"_s, u"a.txt"_s, u"sub"_s, odd}));
        const FileItem file = byName.value(u"a.txt"_s);
        QCOMPARE(file.path, row->path(u"a.txt"_s));
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.size, 5);
        if (row->server.listsPermissions())
            QCOMPARE(file.permissions, std::optional<quint16>(0640));
        QVERIFY(file.modified);
        QVERIFY(qAbs(file.modified->secsTo(QDateTime::currentDateTimeUtc())) < 300);
        QVERIFY(byName.value(u"sub"_s).isDirectory);
        QCOMPARE(byName.value(odd).size, 3);
        // vsftpd and pyftpdlib refuse MLSD, after which this backend lists with LIST for good.
        QCOMPARE(row->fs->listsAllEntries(), row->server.listsWithMLSD());
        QCOMPARE(row->fs->list(row->folder, {}).size(), items.size());

        // The name that needs percent-encoding in a URL reaches the server intact.
        const QString copy = m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".odd"_s);
        QCOMPARE(failureOf([&] { row->fs->download(row->path(odd), copy, 0, {}, {}); }), QString());
        QCOMPARE(readFile(copy), QByteArray("odd"));
    }

    void statsFilesFoldersAndMissingPaths_data() { addServers(); }
    void statsFilesFoldersAndMissingPaths()
    {
        auto row = this->row();
        if (!row)
            return;
        QVERIFY(placeFile(*row, row->path(u"f.bin"_s), "abc"));
        QVERIFY(makeFolder(*row, row->path(u"d"_s)));

        const FileItem file = row->fs->stat(row->path(u"f.bin"_s), {});
        QCOMPARE(file.name, u"f.bin"_s);
        QCOMPARE(file.size, 3);
        QVERIFY(!file.isDirectory);
        const FileItem folder = row->fs->stat(row->path(u"d/"_s), {});
        QCOMPARE(folder.path, row->path(u"d"_s));
        QVERIFY(folder.isDirectory);
        QVERIFY(row->fs->stat(u"/"_s, {}).isDirectory);

        const QString missing = row->path(u"nothing.txt/"_s);
        QCOMPARE(errorOf([&] { row->fs->stat(missing, {}); }), PemoError::notFound(missing));
        // A missing parent folder is reported for the parent, whose listing failed.
        const QString deeper = row->path(u"gone/x"_s);
        const auto error = errorOf([&] { row->fs->stat(deeper, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::notFound);
        // Reading never changes the server: the folders looked for are still not there.
        const QString absent = row->path(u"typo folder"_s);
        QCOMPARE(errorOf([&] { row->fs->list(absent, {}); }), PemoError::notFound(absent));
        QVERIFY(!QFileInfo::exists(row->local(absent)));
        QVERIFY(!QFileInfo::exists(row->local(row->path(u"gone"_s))));
    }

    void changesFilesAndFolders_data() { addServers(); }
    void changesFilesAndFolders()
    {
        auto row = this->row();
        if (!row)
            return;
        FTPFileSystem& fs = *row->fs;

        QCOMPARE(failureOf([&] { fs.createDirectory(row->path(u"made"_s), {}); }), QString());
        QVERIFY(QFileInfo(row->local(row->path(u"made"_s))).isDir());
        // Every server answers MKD of an existing folder with 550.
        QCOMPARE(errorOf([&] { fs.createDirectory(row->path(u"made"_s), {}); }),
                 PemoError::notFound(row->path(u"made"_s)));

        QVERIFY(placeFile(*row, row->path(u"one.txt"_s), "one"));
        QCOMPARE(failureOf([&] { fs.rename(row->path(u"one.txt"_s), row->path(u"made/two.txt"_s), {}); }), QString());
        QVERIFY(!QFileInfo::exists(row->local(row->path(u"one.txt"_s))));
        QCOMPARE(readFile(row->local(row->path(u"made/two.txt"_s))), QByteArray("one"));
        QCOMPARE(failureOf([&] { fs.rename(row->path(u"made"_s), row->path(u"moved"_s), {}); }), QString());
        QVERIFY(QFileInfo(row->local(row->path(u"moved/two.txt"_s))).isFile());
        const QString absent = row->path(u"absent.txt"_s);
        QCOMPARE(errorOf([&] { fs.rename(absent, row->path(u"x.txt"_s), {}); }), PemoError::notFound(absent));

        QCOMPARE(failureOf([&] { fs.setPermissions(row->path(u"moved/two.txt"_s), 0600, {}); }), QString());
        QCOMPARE(modeOf(row->local(row->path(u"moved/two.txt"_s))), quint16(0600));
        QCOMPARE(failureOf([&] { fs.setPermissions(row->path(u"moved"_s), 0711, {}); }), QString());
        QCOMPARE(modeOf(row->local(row->path(u"moved"_s))), quint16(0711));

        // RMD does not recurse: the folder stays while it holds a file.
        QVERIFY(errorOf([&] { fs.removeDirectory(row->path(u"moved"_s), {}); }));
        QVERIFY(QFileInfo(row->local(row->path(u"moved/two.txt"_s))).isFile());
        QCOMPARE(failureOf([&] { fs.removeFile(row->path(u"moved/two.txt"_s), {}); }), QString());
        QVERIFY(!QFileInfo::exists(row->local(row->path(u"moved/two.txt"_s))));
        QCOMPARE(errorOf([&] { fs.removeFile(row->path(u"moved/two.txt"_s), {}); }),
                 PemoError::notFound(row->path(u"moved/two.txt"_s)));
        QCOMPARE(failureOf([&] { fs.removeDirectory(row->path(u"moved"_s), {}); }), QString());
        QVERIFY(!QFileInfo::exists(row->local(row->path(u"moved"_s))));
    }

    void resumesADownload_data() { addServers(); }
    void resumesADownload()
    {
        auto row = this->row();
        if (!row)
            return;
        const qint64 size = qint64(3) << 20;
        const qint64 prefix = (qint64(1) << 20) + 17;
        const QByteArray bytes = randomBytes(size);
        QVERIFY(placeFile(*row, row->path(u"big.bin"_s), bytes));
        const QString local = m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".down"_s);
        QVERIFY(writeFile(local, bytes.left(prefix)));

        ProgressLog progress;
        QCOMPARE(failureOf([&] { row->fs->download(row->path(u"big.bin"_s), local, prefix, progress.callback(), {}); }), QString());
        QVERIFY(readFile(local) == bytes);
        QVERIFY(!progress.values.isEmpty());
        QCOMPARE(progress.values.last(), size);
        QVERIFY(progress.values.first() >= prefix);

        // From the start again, an earlier local file is replaced rather than appended to.
        QCOMPARE(failureOf([&] { row->fs->download(row->path(u"big.bin"_s), local, 0, {}, {}); }), QString());
        QVERIFY(readFile(local) == bytes);
        const QString missing = row->path(u"missing.bin"_s);
        QCOMPARE(errorOf([&] { row->fs->download(missing, local, 0, {}, {}); }), PemoError::notFound(missing));
    }

    void resumesAnUpload_data() { addServers(); }
    void resumesAnUpload()
    {
        auto row = this->row();
        if (!row)
            return;
        const qint64 size = (qint64(3) << 20) + 5;
        const qint64 held = (qint64(1) << 20) + 3;
        const QByteArray bytes = randomBytes(size);
        const QString local = m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".up"_s);
        QVERIFY(writeFile(local, bytes));
        QVERIFY(placeFile(*row, row->path(u"up.bin"_s), bytes.left(held)));

        ProgressLog progress;
        QCOMPARE(failureOf([&] { row->fs->upload(local, row->path(u"up.bin"_s), held, progress.callback(), {}); }),
                 QString());
        QVERIFY(readFile(row->local(row->path(u"up.bin"_s))) == bytes);
        // The server held exactly the position reached: sending went on from there, the first
        // report is that plus one chunk.
        QVERIFY(!progress.values.isEmpty());
        QCOMPARE(progress.values.first(), held + (qint64(256) << 10));
        QCOMPARE(progress.values.last(), size);

        // A server that holds more than the position reached (a stopped upload's last bytes
        // written after the position was taken, or twice) is not appended to: the copy starts
        // over and comes out whole, not with the extra bytes inside it.
        QVERIFY(placeFile(*row, row->path(u"twice.bin"_s), bytes.left(held) + bytes.mid(held - 5, 5)));
        ProgressLog again;
        QCOMPARE(failureOf([&] { row->fs->upload(local, row->path(u"twice.bin"_s), held, again.callback(), {}); }),
                 QString());
        QVERIFY(readFile(row->local(row->path(u"twice.bin"_s))) == bytes);
        QCOMPARE(again.values.first(), qint64(256) << 10);

        // A fresh upload into a folder that does not exist yet creates it.
        QCOMPARE(failureOf([&] { row->fs->upload(local, row->path(u"new/deeper/up.bin"_s), 0, {}, {}); }), QString());
        QVERIFY(readFile(row->local(row->path(u"new/deeper/up.bin"_s))) == bytes);
    }

    void refusesAWrongPassword_data() { addServers(); }
    void refusesAWrongPassword()
    {
        QFETCH(QString, server);
        QFETCH(bool, tls);
        const auto found = testing::requireFtpServer(server);
        if (!found)
            return;
        FTPFileSystem fs(found->host, found->port, found->user, found->password + u"-wrong"_s, tls, tls);
        QCOMPARE(errorOf([&] { fs.connect({}); }), PemoError::authenticationFailed());
        FTPFileSystem right(found->host, found->port, found->user, found->password, tls, tls);
        QCOMPARE(failureOf([&] { right.connect({}); }), QString());
    }

    // Of the servers that speak TLS, with their self-signed certificates.
    void refusesTheSelfSignedCertificate_data()
    {
        QTest::addColumn<QString>("server");
        for (const QString& name : testing::ftpServerNames())
            if (testing::ftpServerSpeaksTLS(name))
                QTest::newRow(qPrintable(name + u" ftps"_s)) << name;
    }
    void refusesTheSelfSignedCertificate()
    {
        QFETCH(QString, server);
        const auto found = testing::requireFtpServer(server);
        if (!found)
            return;
        FTPFileSystem fs(found->host, found->port, found->user, found->password, true, false);
        // Said in the person's words with the bookmark's switch that accepts it, not in curl's.
        for (const QString& language : {u"de-DE"_s, u"en-US"_s}) {
            const testing::LanguageScope scope(language);
            QCOMPARE(errorOf([&] { fs.connect({}); }),
                     std::optional(PemoError::generic(
                         L(u"Die verschlüsselte Verbindung (TLS) zu „%1“ konnte nicht aufgebaut werden: Das Zertifikat "
                           "des Servers ist nicht vertrauenswürdig (selbst signiert oder für einen anderen Namen "
                           "ausgestellt). Gehört der Server dir, schalte im Bookmark „Selbst signiertes Zertifikat "
                           "akzeptieren (z. B. NAS)“ ein."_s.arg(found->host),
                           u"The encrypted (TLS) connection to “%1” could not be established: the server’s certificate "
                           "is not trusted (self-signed or issued for another name). If the server is your own, switch "
                           "on “Accept self-signed certificate (e.g. NAS)” in its bookmark."_s.arg(found->host)))));
        }
    }

    void reportsAClosedPortAsUnreachable()
    {
        const int port = closedPort();
        QVERIFY(port > 0);
        FTPFileSystem fs(u"127.0.0.1"_s, port, u"someone"_s, u"pw"_s, false, false);
        QCOMPARE(errorOf([&] { fs.connect({}); }), PemoError::hostUnreachable(u"127.0.0.1"_s));
    }
};

QTEST_GUILESS_MAIN(FTPFileSystemServerTests)
#include "FTPFileSystemServerTests.moc"
