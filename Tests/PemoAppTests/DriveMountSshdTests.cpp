// A bookmark mounted as a drive through the real sshfs and ssh against the test sshd: the user
// reaches that server whole, whatever it holds, and a refused mount says sshfs's reason.

#include <QtTest>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include "Support/AppTestSupport.hpp"
#include "Support/PrivateSshHome.hpp"
#include "Support/TestServers.hpp"

#include "L10n.hpp"
#include "Session/ServerHandOver.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Lets the tests run the real lookup of installed programs while open(), reveal() and
// runInTerminal() do nothing, so no window or terminal can appear during a run.
class PathPlatform final : public Platform {
public:
    void open(const QUrl&) override {}
    void reveal(const QStringList&) override {}
    // An empty path becomes nullopt, not an optional holding an empty string. init() relies on
    // this: it tests the optional itself, and a held empty string would count as found.
    std::optional<QString> findProgram(const QString& name) override
    {
        const QString path = QStandardPaths::findExecutable(name);
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    void runInTerminal(const QString&) override {}
};

// Opening with WriteOnly truncates, so a second call replaces the old contents. A failed write
// returns -1 and a partial one a smaller count; neither equals the size, so both give false.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Unmounts what sshfs mounted there when it goes.
class MountGuard {
public:
    // Runs on every way out of a test, including the early return of a failed QVERIFY. It has to
    // wait for the program: a QProcess destroyed while running kills its process, and the mount
    // point lies inside the temporary home that cleanup() deletes next.
    ~MountGuard()
    {
        if (folder.isEmpty())
            return;
        QProcess unmount;
        unmount.start(u"fusermount3"_s, {u"-u"_s, folder});
        unmount.waitForFinished(60000);
    }
    QString folder;
};

} // namespace

// Each test or data row gets its own HOME and ssh setup from init() and gives them back in
// cleanup(). The server's folder is also a local path, so a test can put a file on its disk
// directly and look for it through the mount.
class DriveMountSshdTests : public QObject {
    Q_OBJECT

    std::optional<SshServer> server;
    // Also tells cleanup() whether init() got as far as replacing HOME.
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<PrivateSshHome> sshHome;
    QByteArray savedHome;
    PathPlatform platform;
    ProcessToolRunner tools;

private Q_SLOTS:
    void init()
    {
        if (!QFileInfo::exists(u"/dev/fuse"_s))
            QSKIP("no FUSE on this machine");
        // The plain return leaves `server` empty, which the tests check before doing anything
        // else.
        if (!platform.findProgram(u"sshfs"_s)) {
            reportMissingServer(u"sshfs is not installed (scripts/install-deps installs it)"_s, __FILE__, __LINE__);
            return;
        }
        server = requireSshServer();
        if (!server)
            return;
        home = std::make_unique<QTemporaryDir>();
        savedHome = qgetenv("HOME");
        // The old value is read before this overwrites it. Processes started from here on inherit
        // the new one, and the mount folder expected by the last test lies below it.
        qputenv("HOME", QFile::encodeName(home->path()));
        sshHome = std::make_unique<PrivateSshHome>();
        QVERIFY(sshHome->start());
        QFile key(server->hostKeyEd25519);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(sshHome->knownHostsPath(), "[127.0.0.1]:" + QByteArray::number(server->port) + ' '
                                                         + key.readAll()));
        // No question on a terminal: a sign-in that the key does not open fails.
        QVERIFY(writeFile(QFileInfo(sshHome->knownHostsPath()).path() + u"/config"_s, "BatchMode yes\n"));
    }

    void cleanup()
    {
        // The ssh setup goes while its HOME still exists, then HOME is restored, and only then is
        // the directory deleted. Without the check on `home`, an init() that stopped early would
        // have HOME overwritten with a value it never saved.
        sshHome.reset();
        if (home)
            qputenv("HOME", savedHome);
        home.reset();
    }

    // `signedInAs` is the user the server's log names (sshd drops a ":style" suffix), none
    // when ssh itself refuses the user. The key opens no such account: sshfs says why.
    void theUserReachesTheServerWhole_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("signedInAs");
        QTest::newRow("colon") << u"evil.example:x"_s << u"evil.example"_s;
        // Split at the first at sign, this would make evil.example the host. The entry in the test
        // server's log shows that the connection came here with the whole name.
        QTest::newRow("at sign") << u"me@evil.example"_s << u"me@evil.example"_s;
        QTest::newRow("blank") << u"first last"_s << u"first last"_s;
        QTest::newRow("brackets") << u"[a]:b"_s << u"[a]"_s;
        // The empty name selects the check that nothing was signed in as "first", the part before
        // the line break.
        QTest::newRow("line feed") << u"first\nlast"_s << QString();
    }

    void theUserReachesTheServerWhole()
    {
        if (!server)
            return;
        QFETCH(QString, user);
        QFETCH(QString, signedInAs);
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, user, server->host);
        bookmark.port = server->port;
        bookmark.privateKeyPath = server->keyEd25519;
        // Earlier rows write to the same log, so only what is added after this point counts.
        const qint64 logStart = server->logSize();

        MountGuard guard;
        const ServerHandOver::MountOutcome outcome =
            ServerHandOver::mountWithSshfs(tools, platform, bookmark, server->home, std::nullopt, {});
        // Set before the checks, because a failing one returns at once and an unexpected mount
        // must still be undone.
        guard.folder = outcome.address.value_or(QString());
        QVERIFY2(!outcome.address, qPrintable(*outcome.address));
        QVERIFY(!outcome.failure.isEmpty());
        // A rejected command line would also leave no address and a reason, yet prove nothing
        // about the user name.
        QVERIFY2(!outcome.failure.contains(u"unknown option"_s), qPrintable(outcome.failure));
        if (signedInAs.isEmpty())
            QVERIFY2(!server->logSince(logStart).contains("Invalid user first"), server->logSince(logStart).constData());
        else
            QTRY_VERIFY2_WITH_TIMEOUT(server->logSince(logStart).contains(
                                          "Invalid user " + signedInAs.toUtf8() + " from 127.0.0.1"),
                                      server->logSince(logStart).constData(), 30000);
    }

    void aPlainUserMountsTheServerFolder()
    {
        if (!server)
            return;
        const QString name = u"mounted-%1.txt"_s.arg(QUuid::createUuid().toString(QUuid::Id128));
        QVERIFY(writeFile(server->home + u'/' + name, "through sshfs"));
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.privateKeyPath = server->keyEd25519;

        MountGuard guard;
        const ServerHandOver::MountOutcome outcome =
            ServerHandOver::mountWithSshfs(tools, platform, bookmark, server->home, std::nullopt, {});
        guard.folder = outcome.address.value_or(QString());
        QByteArray read;
        if (outcome.address) {
            // The inner scope closes this file before the guard unmounts; an open file would keep
            // the mount busy. If it cannot be opened, `read` stays empty and the last comparison
            // fails.
            QFile mounted(*outcome.address + u'/' + name);
            if (mounted.open(QIODevice::ReadOnly))
                read = mounted.readAll();
        }
        // Removed before the checks, since a failing one returns and would leave the file in the
        // server's folder.
        QFile::remove(server->home + u'/' + name);
        QVERIFY2(outcome.address, qPrintable(outcome.failure));
        // The bookmark's name is the last part of the mount folder's path.
        QCOMPARE(*outcome.address, home->path() + u"/ftp-pemo-Laufwerke/"_s + bookmark.name);
        QCOMPARE(read, QByteArray("through sshfs"));
    }
};

QTEST_GUILESS_MAIN(DriveMountSshdTests)
#include "DriveMountSshdTests.moc"
