// One table of cases for every backend, each against its real server: the in-memory backend,
// SFTP over libssh, SFTP over the system ssh, FTP on vsftpd (LIST) and ProFTPD (MLSD), WebDAV
// on Apache and S3 on s3rver. Where backends may differ, a row says how its backend behaves.

#include <QtTest>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>

#include "FTP/FTPFileSystem.hpp"
#include "HTTP/S3FileSystem.hpp"
#include "HTTP/WebDAVFileSystem.hpp"
#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/FTPServers.hpp"
#include "Support/S3Server.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "Support/WebDAVServer.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::errorOf;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;

namespace {

enum class Backend { inMemory, sftp, systemSSH, sftpProftpd, systemSSHProftpd, vsftpd, proftpd, pyftpdlib, webdav, s3 };

const std::vector<std::pair<Backend, const char*>> backends{
    {Backend::inMemory, "in-memory"},
    {Backend::sftp, "sftp"},
    {Backend::systemSSH, "system ssh"},
    {Backend::sftpProftpd, "sftp proftpd"},
    {Backend::systemSSHProftpd, "system ssh proftpd"},
    {Backend::vsftpd, "ftp vsftpd"},
    {Backend::proftpd, "ftp proftpd"},
    {Backend::pyftpdlib, "ftp pyftpdlib"},
    {Backend::webdav, "webdav"},
    {Backend::s3, "s3"},
};

bool isFTP(Backend backend)
{
    return backend == Backend::vsftpd || backend == Backend::proftpd || backend == Backend::pyftpdlib;
}

// How a rename onto an existing name ends.
enum class Onto { refused, replaces };

} // namespace

Q_DECLARE_METATYPE(Backend)
Q_DECLARE_METATYPE(Onto)

class BackendContractTests : public QObject {
    Q_OBJECT

    // A connected backend and the folder of this run on its server.
    struct Target {
        std::shared_ptr<RemoteFileSystem> fs;
        QString root;
    };
    std::map<Backend, Target> m_targets;
    QTemporaryDir m_local;
    const QString m_run = u"contract-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);

    // The row's backend with a fresh folder for this test; nothing after marking the test
    // skipped or failed.
    struct Place {
        RemoteFileSystem& fs;
        QString folder;
        QString path(const QString& name) const { return folder + u'/' + name; }
    };
    std::optional<Place> place()
    {
        QFETCH(Backend, backend);
        auto found = m_targets.find(backend);
        if (found == m_targets.end()) {
            std::optional<Target> opened;
            try {
                opened = open(backend);
            } catch (const std::exception& error) {
                QTest::qFail(qPrintable(u"connecting failed: "_s + userMessage(error)), __FILE__, __LINE__);
                return std::nullopt;
            }
            if (!opened)
                return std::nullopt;
            found = m_targets.emplace(backend, std::move(*opened)).first;
        }
        Target& target = found->second;
        const QString folder = target.root + u'/' + QString::fromLatin1(QTest::currentTestFunction()) + u'-'
            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + u'-'
            + QUuid::createUuid().toString(QUuid::Id128).left(6);
        target.fs->createDirectory(folder, {});
        return Place{*target.fs, folder};
    }

    std::optional<Target> open(Backend backend)
    {
        switch (backend) {
        case Backend::inMemory: {
            auto fs = std::make_shared<InMemoryFileSystem>();
            fs->createDirectory(u"/"_s + m_run, {});
            return Target{fs, u"/"_s + m_run};
        }
        case Backend::sftp:
        case Backend::sftpProftpd: {
            const auto server = testing::requireSshServer(backend == Backend::sftp ? u"sshd"_s : u"proftpd-sftp"_s);
            if (!server)
                return std::nullopt;
            auto fs = testing::connectSftpWithPassword(*server);
            return Target{fs, made(*fs, server->home + u'/' + m_run + u"-sftp"_s)};
        }
        case Backend::systemSSH:
        case Backend::systemSSHProftpd: {
            const auto server =
                testing::requireSshServer(backend == Backend::systemSSH ? u"sshd"_s : u"proftpd-sftp"_s);
            if (!server)
                return std::nullopt;
            const QByteArray hostKey = readFile(server->hostKeyEd25519).trimmed();
            const QString knownHosts = m_local.filePath(u"known_hosts-"_s + server->name);
            if (!writeFile(knownHosts, "[" + server->host.toUtf8() + "]:" + QByteArray::number(server->port) + " "
                                           + hostKey.left(hostKey.lastIndexOf(' ')) + "\n"))
                return std::nullopt;
            auto fs = SystemSSHFileSystem::connect(server->host, server->port, server->user, server->keyEd25519,
                                                   knownHosts, true, {}, {});
            return Target{fs, made(*fs, server->home + u'/' + m_run + u"-ssh"_s)};
        }
        case Backend::vsftpd:
        case Backend::proftpd:
        case Backend::pyftpdlib: {
            const auto server = testing::requireFtpServer(backend == Backend::vsftpd    ? u"vsftpd"_s
                                                          : backend == Backend::proftpd ? u"proftpd"_s
                                                                                        : u"pyftpdlib"_s);
            if (!server)
                return std::nullopt;
            auto fs = std::make_shared<FTPFileSystem>(server->host, server->port, server->user, server->password,
                                                      false, false);
            return Target{fs, made(*fs, u"/"_s + m_run)};
        }
        case Backend::webdav: {
            const auto server = testing::requireWebDAVServer();
            if (!server)
                return std::nullopt;
            auto fs = std::make_shared<WebDAVFileSystem>(server->host, server->httpPort, false, server->user,
                                                         server->password, u"/"_s, false, false);
            return Target{fs, made(*fs, u"/"_s + m_run)};
        }
        case Backend::s3: {
            const auto server = testing::requireS3Server();
            if (!server)
                return std::nullopt;
            auto fs = std::make_shared<S3FileSystem>(server->host, server->port, false, server->region,
                                                     server->accessKey, server->secretKey, false);
            const QString bucket = u"/pemo-"_s + m_run.right(12);
            fs->createDirectory(bucket, {});
            return Target{fs, made(*fs, bucket + u"/run"_s)};
        }
        }
        return std::nullopt;
    }

    static QString made(RemoteFileSystem& fs, const QString& folder)
    {
        fs.createDirectory(folder, {});
        return folder;
    }

    // A local file of this test holding bytes.
    QString localFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_local.filePath(QUuid::createUuid().toString(QUuid::Id128) + u'-' + name);
        if (!writeFile(path, bytes))
            QTest::qFail("cannot write a local file", __FILE__, __LINE__);
        return path;
    }
    void put(RemoteFileSystem& fs, const QString& remote, const QByteArray& bytes)
    {
        fs.upload(localFile(u"put"_s, bytes), remote, 0, {}, {});
    }
    QByteArray get(RemoteFileSystem& fs, const QString& remote)
    {
        const QString local = m_local.filePath(QUuid::createUuid().toString(QUuid::Id128) + u"-get"_s);
        fs.download(remote, local, 0, {}, {});
        return readFile(local);
    }

    static void addBackends()
    {
        QTest::addColumn<Backend>("backend");
        for (const auto& [backend, name] : backends)
            QTest::newRow(name) << backend;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        // Keys of the developer's agent have no business with the test server.
        qunsetenv("SSH_AUTH_SOCK");
    }

    void cleanupTestCase()
    {
        for (auto& [backend, target] : m_targets) {
            try {
                target.fs->removeRecursively(target.fs->stat(target.root, {}), {});
                if (backend == Backend::s3)
                    target.fs->removeFile(RemotePath::parent(target.root), {});
            } catch (const std::exception& error) {
                qWarning("leaving %s behind: %s", qPrintable(target.root), qPrintable(userMessage(error)));
            }
            target.fs->disconnect();
        }
    }

    // A missing path is not found, named as the caller gave it; below a missing folder it is
    // not found too (the FTP backend names the folder it could not list).
    void statOfAMissingPath_data() { addBackends(); }
    void statOfAMissingPath()
    {
        auto place = this->place();
        if (!place)
            return;
        const QString missing = place->path(u"missing.txt"_s);
        QCOMPARE(errorOf([&] { place->fs.stat(missing, {}); }), PemoError::notFound(missing));
        const auto deeper = errorOf([&] { place->fs.stat(place->path(u"no/such/file"_s), {}); });
        QVERIFY(deeper);
        QCOMPARE(deeper->kind(), PemoError::Kind::notFound);
        QVERIFY(!place->fs.exists(missing, {}));
    }

    // A rename never loses the source: it either fails and leaves both files as they were or,
    // where the server's rename replaces (FTP servers rename like POSIX; S3 copies over the
    // target), moves the source onto the target.
    void renameOntoAnExistingName_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<Onto>("onto");
        for (const auto& [backend, name] : backends) {
            const bool replaces = isFTP(backend) || backend == Backend::s3;
            QTest::newRow(name) << backend << (replaces ? Onto::replaces : Onto::refused);
        }
    }
    void renameOntoAnExistingName()
    {
        QFETCH(Onto, onto);
        auto place = this->place();
        if (!place)
            return;
        const QString source = place->path(u"a.txt"_s);
        const QString target = place->path(u"b.txt"_s);
        put(place->fs, source, "source");
        put(place->fs, target, "target");
        const auto error = errorOf([&] { place->fs.rename(source, target, {}); });
        if (onto == Onto::refused) {
            QVERIFY2(error, "the rename succeeded");
            QCOMPARE(get(place->fs, source), QByteArray("source"));
            QCOMPARE(get(place->fs, target), QByteArray("target"));
        } else {
            QCOMPARE(error, std::nullopt);
            QVERIFY(!place->fs.exists(source, {}));
            QCOMPARE(get(place->fs, target), QByteArray("source"));
        }
    }

    // A folder that still holds something is not removed with what is in it. S3 has no
    // folders: removing one deletes only its marker, and what lies below stays listed.
    void removingANonEmptyFolder_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("refused");
        for (const auto& [backend, name] : backends)
            QTest::newRow(name) << backend << (backend != Backend::s3);
    }
    void removingANonEmptyFolder()
    {
        QFETCH(bool, refused);
        auto place = this->place();
        if (!place)
            return;
        const QString folder = place->path(u"full"_s);
        place->fs.createDirectory(folder, {});
        put(place->fs, folder + u"/inside.txt"_s, "kept");
        const auto error = errorOf([&] { place->fs.removeDirectory(folder, {}); });
        QCOMPARE(error.has_value(), refused);
        QCOMPARE(get(place->fs, folder + u"/inside.txt"_s), QByteArray("kept"));
        QVERIFY(place->fs.stat(folder, {}).isDirectory);
    }

    // Listing a file never presents the file as its own entry: the listing fails, or (S3,
    // where a name is a prefix of nothing) is empty.
    void listingAFile_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("fails");
        for (const auto& [backend, name] : backends)
            QTest::newRow(name) << backend << (backend != Backend::s3);
    }
    void listingAFile()
    {
        QFETCH(bool, fails);
        auto place = this->place();
        if (!place)
            return;
        const QString file = place->path(u"plain.txt"_s);
        put(place->fs, file, "plain");
        QList<FileItem> items;
        const auto error = errorOf([&] { items = place->fs.list(file, {}); });
        QCOMPARE(error.has_value(), fails);
        QVERIFY(items.isEmpty());
    }

    // Resuming at 0, 1, size−1 and size gives the whole file, in both directions, whatever
    // the destination held beyond the offset.
    void resume_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<int>("offset"); // -1: size−1, -2: size
        for (const auto& [backend, name] : backends) {
            for (const auto& [offset, label] : std::vector<std::pair<int, const char*>>{
                     {0, "0"}, {1, "1"}, {-1, "size-1"}, {-2, "size"}})
                QTest::newRow(qPrintable(QString::fromLatin1(name) + u" at "_s + QString::fromLatin1(label)))
                    << backend << offset;
        }
    }
    void resume()
    {
        QFETCH(int, offset);
        auto place = this->place();
        if (!place)
            return;
        const QByteArray bytes = randomBytes(300'001);
        const qint64 at = offset == -1 ? bytes.size() - 1 : offset == -2 ? bytes.size() : offset;

        // Download: the local file holds the first bytes, and something after them at 0.
        const QString remote = place->path(u"whole.bin"_s);
        put(place->fs, remote, bytes);
        const QString local = localFile(u"down"_s, at == 0 ? QByteArray("stale") : bytes.left(at));
        QCOMPARE(testing::failureOf([&] { place->fs.download(remote, local, at, {}, {}); }), QString());
        QVERIFY2(readFile(local) == bytes, "the downloaded file differs");

        // Upload: the server holds the first bytes (the part an earlier upload left).
        const QString staged = place->path(u"staged.bin"_s);
        put(place->fs, staged, at == 0 ? QByteArray("stale") : bytes.left(at));
        QCOMPARE(testing::failureOf([&] { place->fs.upload(localFile(u"up"_s, bytes), staged, at, {}, {}); }),
                 QString());
        QVERIFY2(get(place->fs, staged) == bytes, "the uploaded file differs");
    }

    // A name with spaces and letters outside ASCII arrives, lists, stats and comes back as
    // it was given, for a file and for a folder.
    void nameWithSpacesAndNonASCIILetters_data() { addBackends(); }
    void nameWithSpacesAndNonASCIILetters()
    {
        auto place = this->place();
        if (!place)
            return;
        const QString fileName = u"Grüße aus Köln – Übersicht ÆØÅ ñ 東京.txt"_s;
        const QString folderName = u"Neuer Ordner Café"_s;
        const QString file = place->path(fileName);
        const QString folder = place->path(folderName);
        put(place->fs, file, "grüße");
        place->fs.createDirectory(folder, {});

        const QList<FileItem> items = place->fs.list(place->folder, {});
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name.normalized(QString::NormalizationForm_C));
        names.sort();
        QCOMPARE(names, (QStringList{fileName, folderName}));
        for (const FileItem& item : items) {
            QCOMPARE(item.path.normalized(QString::NormalizationForm_C),
                     place->path(item.name).normalized(QString::NormalizationForm_C));
            QCOMPARE(item.isDirectory, item.name.startsWith(u"Neuer"_s));
        }
        const FileItem stated = place->fs.stat(file, {});
        QCOMPARE(stated.name.normalized(QString::NormalizationForm_C), fileName);
        QCOMPARE(stated.size, qint64(QByteArray("grüße").size()));
        QVERIFY(place->fs.stat(folder, {}).isDirectory);
        QCOMPARE(get(place->fs, file), QByteArray("grüße"));
    }
};

QTEST_GUILESS_MAIN(BackendContractTests)
#include "BackendContractTests.moc"
