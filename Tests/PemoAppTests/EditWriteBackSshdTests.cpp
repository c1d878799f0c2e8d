// Editing a server file end to end against the test sshd: the copy and its baseline taken
// over SFTP, saves uploaded by the real engine through the application's connection, and a
// change made on the server meanwhile asking before it is overwritten.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

#include "Session/RemoteOpening.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Signs in to the one server it was given, by password, and ignores the bookmark. So the test's
// bookmark needs neither port nor key path, although it names private key sign-in.
class SshdOpener final : public ConnectionOpener {
public:
    explicit SshdOpener(SshServer server) : server(std::move(server)) {}
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&, std::stop_token) override
    {
        return connectSftpWithPassword(server);
    }
    const SshServer server;
};

// Passed wherever the test itself transfers a file and has no use for the progress.
const TransferProgress ignore = [](qint64) {};

} // namespace

// One server folder serves the whole run: initTestCase() creates it and cleanupTestCase() removes
// it. The test plays three parts: the editor by rewriting the local copy, the other person by
// uploading through its own connection, and the observer by downloading the file again.
class EditWriteBackSshdTests : public QObject {
    Q_OBJECT

    std::optional<SshServer> server;
    // Holds the database, the cache and the seed and check files; it deletes itself with the test
    // object.
    QTemporaryDir home;
    QString folder; // this run's folder on the server, as a server path and on its disk alike

private Q_SLOTS:
    void initTestCase()
    {
        server = requireSshServer();
        if (!server)
            return;
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        // Set before the test creates the application state, so that what it takes from these
        // variables lies in the temporary folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + u"/cache"_s));
        qputenv("PEMO_DB", QFile::encodeName(home.filePath(u"pemo.sqlite"_s)));
        folder = server->home + u"/edit-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(folder));
        // The folder belongs to whoever runs the test, perhaps not the account that signs in over
        // SFTP. Giving it the owner and group of the server's home lets that account write there;
        // changing to another owner needs the privilege to do so.
        const QFileInfo owner(server->home);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), owner.ownerId(), owner.groupId()), 0);
    }

    void cleanupTestCase()
    {
        // An empty path means the current directory to QDir, so without this check a run with no
        // server would delete its working directory.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }

    void savesGoBackAndForeignChangesAsk()
    {
        if (!server)
            return;
        // No answer is scripted, so the question asked further down counts as declined.
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto state = AppState::create({prompts, std::make_shared<SshdOpener>(*server), std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        testing::run(state->save(bookmark, std::nullopt));
        const QString remote = folder + u"/page.html"_s;
        const std::shared_ptr<RemoteFileSystem> fs = testing::run(state->connection(bookmark.id));
        const QString seed = home.filePath(u"seed.html"_s);
        QVERIFY(writeFile(seed, "<p>one</p>"));
        fs->upload(seed, remote, 0, ignore, {});

        const RemoteOpening::EditCopy copy = RemoteOpening::downloadForEditing(*fs, fs->stat(remote, {}), {});
        QCOMPARE(readFile(copy.localPath), QByteArray("<p>one</p>"));
        // The baseline is the server's state at download and the date is the local copy's. Later
        // saves are noticed by the date, and foreign changes by the baseline.
        state->watchEdit(copy.localPath, remote, bookmark.id, copy.baseline, copy.localModified);

        // Dates count from the download, not from the previous save: 5 and then 10 seconds later.
        // Setting them outright keeps quick saves apart even where the file system's clock is
        // coarse. It comes after the writing, which would set the date to now.
        const auto save = [&](const QByteArray& content, int secondsLater) {
            QVERIFY(writeFile(copy.localPath, content));
            QFile file(copy.localPath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(copy.localModified->addSecs(secondsLater), QFileDevice::FileModificationTime));
        };
        const auto onServer = [&] {
            const QString back = home.filePath(u"back.html"_s);
            // Without this, an earlier download could be mistaken for the server's present
            // content.
            QFile::remove(back);
            fs->download(remote, back, 0, ignore, {});
            return readFile(back);
        };
        // Being idle is not enough, because nothing is being checked just after a save either. The
        // record must also have taken over the file's present date.
        const auto settled = [&] {
            const RemoteEdit& edit = state->edits().first();
            return !edit.checking && QFileInfo(copy.localPath).lastModified().toUTC() == edit.lastModified;
        };

        save("<p>two</p>", 5);
        // The record can settle before the upload has ended, so each try also downloads the file
        // and compares it.
        QTRY_VERIFY_WITH_TIMEOUT(settled() && onServer() == "<p>two</p>", 30000);
        // The foreign change below must meet the renewed baseline. Against the old one, the
        // application's own upload would already look like a change.
        QTRY_VERIFY_WITH_TIMEOUT(state->edits().first().baseline == RemoteEditGuard::snapshot(fs->stat(remote, {})), 30000);
        QVERIFY(prompts->asked.empty());

        // Someone else writes the file; the next save asks and, declined, leaves theirs.
        QVERIFY(writeFile(seed, "<p>someone else's</p>"));
        // This bypasses the state's transfers, so the baseline keeps describing "<p>two</p>" and
        // no longer fits the server.
        fs->upload(seed, remote, 0, ignore, {});
        save("<p>three</p>", 10);
        QTRY_VERIFY_WITH_TIMEOUT(prompts->asked.size() == 1 && settled(), 30000);
        QCOMPARE(onServer(), QByteArray("<p>someone else's</p>"));

        QVERIFY(released(state));
    }
};

QTEST_GUILESS_MAIN(EditWriteBackSshdTests)
#include "EditWriteBackSshdTests.moc"
