/*
 * Signs in to FTP, WebDAV and S3 servers through ConnectionFactory and checks that the right
 * secret gives a usable listing and a wrong one an authentication failure. A test fills a bookmark
 * from the server's settings, adds what its protocol needs and hands it with the secret to
 * connectAndList, which opens, lists and closes one connection. Errors come back as exceptions, so
 * the second call of a test, with an "x" appended to the secret, has to end in the catch block.
 * The FTP and WebDAV tests also plant a folder on the server's disk first and look for it in the
 * listing.
 */
#include <QtTest>

#include <QUuid>

#include <memory>

#include "ConnectionFactory.hpp"
#include "Database.hpp"
#include "RecordingSecretStore.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "Support/FTPServers.hpp"
#include "Support/S3Server.hpp"
#include "Support/WebDAVServer.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(pemo::ProtocolKind)

namespace {

// Values are given by position, so they must follow the order of Bookmark's fields. Callers adjust
// the certificate, plain HTTP and region settings afterwards.
Bookmark bookmarkFor(ProtocolKind kind, const QString& host, int port, const QString& username)
{
    return Bookmark{QUuid::createUuid(), u"Server"_s, kind, host, port, username, AuthMethod::password, QString(),
                    QString(), QString(), u"#3366FF"_s, u"server.rack"_s, QString(), false, 2,
                    QDateTime::currentDateTimeUtc(), QString(), true, false, false, TransferVerification::checksum,
                    ExistingFilePolicy::ask, HiddenFilePolicy::ask};
}

// Connects through the factory with the secret stored for the bookmark and lists the home
// folder: the backend of the kind is built with the bookmark's settings and signed in.
QList<FileItem> connectAndList(const Bookmark& bookmark, const QString& secret)
{
    testing::RecordingSecretStore secrets;
    secrets.setSecret(secret, bookmark.keychainAccount());
    // No questions: a server that needed one would fail the sign-in.
    const ConnectionPolicy policy{std::make_shared<PemoDatabase>(), {}, {}, false};
    const std::shared_ptr<RemoteFileSystem> fs = ConnectionFactory::connect(bookmark, secrets, policy, {});
    QList<FileItem> items = fs->list(fs->homeDirectory({}), {});
    fs->disconnect();
    return items;
}

} // namespace

class ConnectionFactoryServerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ftpAndFTPS_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<ProtocolKind>("kind");
        for (const QString& server : {u"vsftpd"_s, u"proftpd"_s}) {
            QTest::addRow("%s, ftp", qPrintable(server)) << server << ProtocolKind::ftp;
            QTest::addRow("%s, ftps", qPrintable(server)) << server << ProtocolKind::ftps;
        }
    }
    void ftpAndFTPS()
    {
        QFETCH(QString, server);
        QFETCH(ProtocolKind, kind);
        const auto ftp = testing::requireFtpServer(server);
        if (!ftp)
            return;
        // A fresh name for each row keeps a folder left by another run from passing as this one.
        const QString probe = u"factory-probe-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QDir().mkpath(ftp->root + u'/' + probe));
        Bookmark bookmark = bookmarkFor(kind, ftp->host, ftp->port, ftp->user);
        // Set for the ftps rows alone; plain ftp presents no certificate.
        bookmark.allowInvalidCertificate = kind == ProtocolKind::ftps;
        bool found = false;
        for (const FileItem& item : connectAndList(bookmark, ftp->password))
            found = found || (item.name == probe && item.isDirectory);
        // Removed before the check, since a failing QVERIFY returns at once and would leave the
        // folder on the server.
        QDir(ftp->root + u'/' + probe).removeRecursively();
        QVERIFY(found);

        try {
            connectAndList(bookmark, ftp->password + u"x"_s);
            // QFAIL records the failure and raises no PemoError, so the catch below cannot take it
            // for the expected refusal.
            QFAIL("signed in with a wrong password");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::authenticationFailed());
        }
    }

    void webdavOverHTTPAndTLS_data()
    {
        QTest::addColumn<bool>("useTLS");
        QTest::newRow("http") << false;
        QTest::newRow("https, certificate accepted by the bookmark") << true;
    }
    void webdavOverHTTPAndTLS()
    {
        QFETCH(bool, useTLS);
        const auto server = testing::requireWebDAVServer();
        if (!server)
            return;
        QVERIFY(QDir().mkpath(server->localPath(u"/factory-probe"_s)));
        Bookmark bookmark = bookmarkFor(ProtocolKind::webdav, server->host, server->port(useTLS), server->user);
        // The two settings are opposites: with useTLS false the bookmark speaks plain HTTP and has
        // no certificate to accept; with true it goes to the TLS port and accepts the server's.
        bookmark.plainHTTP = !useTLS;
        bookmark.allowInvalidCertificate = useTLS;
        bool found = false;
        for (const FileItem& item : connectAndList(bookmark, server->password))
            found = found || (item.name == u"factory-probe"_s && item.isDirectory);
        QVERIFY(found);

        try {
            connectAndList(bookmark, server->password + u"x"_s);
            QFAIL("signed in with a wrong password");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::authenticationFailed());
        }
    }

    void s3WithTheStoredSecretKey()
    {
        const auto server = testing::requireS3Server();
        if (!server)
            return;
        // The access key takes the place of the user name, and the secret key that of the
        // password.
        Bookmark bookmark = bookmarkFor(ProtocolKind::s3, server->host, server->port, server->accessKey);
        bookmark.region = server->region;
        // The result is dropped, as an empty listing would do here; a refused sign-in throws and
        // fails the test.
        connectAndList(bookmark, server->secretKey);

        try {
            connectAndList(bookmark, server->secretKey + u"x"_s);
            QFAIL("signed in with a wrong secret");
        } catch (const PemoError& error) {
            // S3 refuses the signature made with it as forbidden, naming the cause.
            QCOMPARE(error, PemoError::authenticationFailed());
        }
    }
};

QTEST_GUILESS_MAIN(ConnectionFactoryServerTests)
#include "ConnectionFactoryServerTests.moc"
