// A window's session end to end against the test sshd: a folder of 200 files uploaded and
// downloaded again through the session's preparation and the real engine over SFTP, each
// copy identical to its original by SHA-256; the file operations, the preview and editing
// with upload on save, each through the session as the window's commands run them; either
// pane browsed through the calls that take its side; and a synchronisation, the folder
// search, a watched check and the preview after the server ended the connection or went
// away while it sat idle.

#include <QtTest>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "L10n.hpp"
#include "RemoteEditGuard.hpp"
#include "RemotePath.hpp"
#include "SSH/SSHKeepAlive.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/SshConnections.hpp"
#include "Support/SshdServingProcesses.hpp"
#include "Support/UnlessThrown.hpp"
#include "Sync/SearchController.hpp"
#include "Sync/SyncSheetController.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Each file becomes one transfer, so the waits below expect 200 completed transfers after the
// upload and 400 once the download has run as well.
constexpr int fileCount = 200;

// Signs in with a password whatever the bookmark says. The bookmark, the secret store, the policy
// and the stop token are ignored, which is why the bookmarks below can ask for a private key
// without one being set up for them.
class SftpOpener final : public ConnectionOpener {
public:
    explicit SftpOpener(SshServer server) : m_server(std::move(server)) {}
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&,
                                           std::stop_token) override
    {
        return connectSftpWithPassword(m_server);
    }

private:
    // A copy, so the opener does not depend on the test object's own server member once it has
    // been handed to the services.
    const SshServer m_server;
};

// Signs in with the test user's key over the system ssh or the SSH library.
class KeyOpener final : public ConnectionOpener {
public:
    // Keeps the path of the known hosts file and not its content, so the folder that holds the
    // file has to last as long as connections may still be opened.
    KeyOpener(SshServer server, bool systemSSH, QString knownHosts)
        : m_server(std::move(server)), m_systemSSH(systemSSH), m_knownHosts(std::move(knownHosts))
    {
    }
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&,
                                           std::stop_token) override
    {
        return connectWithKey(m_server, m_systemSSH, m_knownHosts);
    }

private:
    const SshServer m_server;
    const bool m_systemSSH;
    const QString m_knownHosts;
};

// An unreadable file gives the same empty array as an empty one. The checks below compare with
// text that is not empty, so a file that could not be opened fails them.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the file through the hash instead of loading it whole. A file that cannot be opened gives
// an empty array, which cannot equal a 32-byte digest, so a download that never arrived fails the
// comparison.
QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace

// Runs the window's session on one connection while set-up and checks go over a second, plain one,
// so the result is read from the server and not from what the session believes. Folders made on
// the server carry a UUID in their name, because its home folder outlasts a single test and
// several runs may share it.
class SessionSshdTests : public QObject {
    Q_OBJECT

    std::optional<SshServer> server;

    // Counts over the whole queue, so the expected number is cumulative: finished uploads still
    // count when a download follows. The count must match exactly. A failed transfer aborts the
    // run at once with its own message, instead of letting the wait around this call run out
    // without a reason.
    static bool allCompleted(const AppState& state, qsizetype count)
    {
        const TransferQueueView& queue = state.transfers();
        qsizetype done = 0;
        for (const TransferSnapshot& snapshot : queue) {
            if (snapshot.record.state == TransferState::failed)
                qFatal("a transfer failed: %s", qPrintable(snapshot.record.errorMessage.value_or(QString())));
            // The comparison adds 1 for a completed transfer and 0 for one that is still waiting
            // or running.
            done += snapshot.record.state == TransferState::completed;
        }
        return done == count;
    }

    // The session set-up with its connections opened on the test sshd.
    std::unique_ptr<SessionFixture> overSftp() const
    {
        // The function given to the fixture reads the server member, so a caller has to make sure
        // that a server is there before it calls this.
        return std::make_unique<SessionFixture>(
            std::make_shared<InMemorySecretStore>(),
            [this](AppState::Services& services) { services.opener = std::make_shared<SftpOpener>(*server); });
    }

    // A server folder named after prefix holding found.txt, a local one holding new.txt, and a
    // saved bookmark that opens both.
    Bookmark savedFolders(SessionFixture& fixture, const QString& prefix)
    {
        // The UUID keeps the folder apart from those of other rows and earlier runs in the same
        // home folder.
        const QString root = server->home + u"/"_s + prefix + u"-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString seed = fixture.folder.filePath(u"seed.txt"_s);
        writeFile(seed, "on the server");
        auto fs = connectSftpWithPassword(*server);
        fs->createDirectories(root, {});
        fs->upload(seed, root + u"/found.txt"_s, 0, [](qint64) {}, {});
        // Closed before the window connects, so that this connection is no longer open when a test
        // later collects the server's processes to end or freeze them.
        fs->disconnect();
        const QString local = fixture.folder.filePath(u"local"_s);
        // The two folders hold different names on purpose: a comparison towards the server finds
        // exactly one file to upload, new.txt with its 9 bytes. The tests rely on that for a
        // pending count of 1 and for a single transfer.
        writeFile(local + u"/new.txt"_s, "only here");

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.remoteStartPath = root;
        bookmark.localStartPath = local;
        // Waits until the bookmark is stored. The watched check later refers to it by its id, so
        // it has to be known to the state by then.
        testing::run(fixture.state->save(bookmark, std::nullopt));
        return bookmark;
    }

private Q_SLOTS:
    // QtTest calls this before each test function and before each row of a data table, so the
    // server is asked for anew every time.
    void init() { server = requireSshServer(); }

    // Makes the files, connects, uploads the folder, then downloads it from the refreshed server
    // pane into another local folder. The digests taken before the upload are the reference for
    // what comes back, so damage in either direction shows.
    void aFolderGoesUpAndComesBackIdentical()
    {
        // Without a server there is nothing to connect to, and the code below reads the optional
        // unchecked.
        if (!server)
            return;
        const auto fixture = overSftp();
        QTemporaryDir& folder = fixture->folder;
        std::shared_ptr<AppState>& state = fixture->state;

        const QString remoteRoot = server->home + u"/session-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto fs = connectSftpWithPassword(*server);
        fs->createDirectories(remoteRoot, {});

        const QString bulk = folder.filePath(u"bulk"_s);
        // A fixed seed gives the same sizes and bytes in each run, so a failure can be repeated.
        QRandomGenerator random(27);
        QMap<QString, QByteArray> sums; // by path below the folder
        for (int i = 0; i < fileCount; ++i) {
            // Every fourth file goes into a subfolder: 0 becomes sub/file-000.bin and 1 becomes
            // file-001.bin. That makes 50 files in sub and 150 beside it, so the transfer has to
            // create a nested folder too.
            const QString relative = (i % 4 == 0 ? u"sub/"_s : QString()) + u"file-%1.bin"_s.arg(i, 3, 10, QChar(u'0'));
            // The upper bound is exclusive, so sizes run from 1 to 39,999 bytes and no file is
            // empty. The array starts uninitialized because the loop below sets every byte.
            QByteArray data(qsizetype(random.bounded(1, 40'000)), Qt::Uninitialized);
            for (char& byte : data)
                byte = char(random.bounded(256));
            writeFile(bulk + u"/"_s + relative, data);
            // Taken from the file on disk and not from the array, since the disk is what the
            // upload reads.
            sums.insert(relative, sha256(bulk + u"/"_s + relative));
        }

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.remoteStartPath = remoteRoot;
        // The session connects with the same bookmark right after this, so the save is waited for
        // here.
        testing::run(state->save(bookmark, std::nullopt));
        auto session = SessionModel::create(state);
        session->connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), 30000);

        session->upload({bulk});
        // Exactly 200 completed transfers. The folders are not transfers of their own and do not
        // add to the number.
        QTRY_VERIFY_WITH_TIMEOUT(allCompleted(*state, fileCount), 120000);
        // The folder itself was uploaded, not just its content, so the pane shows a single row.
        // The download needs that row, so the wait for the new listing cannot be left out.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"bulk"_s}, 30000);

        const QString back = folder.filePath(u"back"_s);
        QDir().mkpath(back);
        session->download(session->pane(PaneSide::remote).items(), back);
        // The 200 uploads are still in the queue, so the download is finished at 400.
        QTRY_VERIFY_WITH_TIMEOUT(allCompleted(*state, 2 * fileCount), 120000);

        // Walks the names that were made and not those that arrived, so a file that did not come
        // back is noticed: its digest is empty.
        for (auto sum = sums.cbegin(); sum != sums.cend(); ++sum)
            QCOMPARE(sha256(back + u"/bulk/"_s + sum.key()), sum.value());
        QVERIFY(state->prompts().queue().waiting() == 0);

        // The window lets go before its folder is deleted over the other connection.
        QVERIFY(testing::closeAndRelease(session, state));
        fs->removeRecursively(fs->stat(remoteRoot, {}), {});
        fs->disconnect();
    }

    // One long sequence in which each step starts from the rows the step before left behind: a new
    // folder, a duplicate, a rename, a refused and an accepted move, a preview, an edit and a
    // removal. Steps cannot be reordered or dropped without adjusting the expected rows that
    // follow.
    void fileOperationsPreviewAndEditingWorkOverSftp()
    {
        if (!server)
            return;
        const auto fixture = overSftp();
        QTemporaryDir& folder = fixture->folder;
        std::shared_ptr<AppState>& state = fixture->state;
        const std::shared_ptr<ScriptedPrompts>& prompts = fixture->prompts;
        const std::shared_ptr<RecordingPlatform>& platform = fixture->platform;
        // Points the cache at the test's own folder. The variable holds for the whole process, so
        // the other test that previews a file sets it again to a folder of its own.
        qputenv("XDG_CACHE_HOME", folder.filePath(u"cache"_s).toUtf8());

        const QString root = server->home + u"/operations-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A connection beside the session's. The checks on the server below go through it,
        // independent of what the pane shows.
        auto fs = connectSftpWithPassword(*server);
        fs->createDirectories(root + u"/docs"_s, {});
        const QString seed = folder.filePath(u"seed.txt"_s);
        writeFile(seed, "first version");
        fs->upload(seed, root + u"/notes.txt"_s, 0, [](qint64) {}, {});
        fs->upload(seed, root + u"/docs/taken.txt"_s, 0, [](qint64) {}, {});

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.remoteStartPath = root;
        testing::run(state->save(bookmark, std::nullopt));
        auto session = SessionModel::create(state);
        session->connect(bookmark);
        // Compares the complete list, so a row too many fails as surely as one too few. It reads
        // the pane at each call, which lets the waits below poll it.
        const auto listed = [&](QStringList names) {
            names.sort();
            return namesOf(session->pane(PaneSide::remote).items()) == names;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed({u"docs"_s, u"notes.txt"_s}), 30000);
        // Looks the row up in the current listing and returns a copy, which stays usable when the
        // pane lists again. A name that is not listed gives an empty item, so callers first wait
        // until the row is there.
        const auto item = [&](const QString& name) {
            for (const FileItem& entry : session->pane(PaneSide::remote).items())
                if (entry.name == name)
                    return entry;
            return FileItem{};
        };

        // The answer has to be queued before the command that asks for it. It holds the button,
        // the text typed and the state of the check box.
        prompts->answers.push_back({0, u"Archive"_s, false});
        session->newFolder(PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(listed({u"Archive"_s, u"docs"_s, u"notes.txt"_s}), 30000);

        session->duplicate({item(u"notes.txt"_s)}, PaneSide::remote);
        // The suffix follows the language in use. In English the new file is called "notes
        // copy.txt".
        const QString copy = u"notes "_s + L(u"Kopie"_s, u"copy"_s) + u".txt"_s;
        QTRY_VERIFY_WITH_TIMEOUT(listed({u"Archive"_s, u"docs"_s, u"notes.txt"_s, copy}), 30000);

        // This name is chosen for the next step: docs already has a taken.txt, so moving the
        // renamed file there must collide.
        prompts->answers.push_back({0, u"taken.txt"_s, false});
        session->rename(item(copy), PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(listed({u"Archive"_s, u"docs"_s, u"notes.txt"_s, u"taken.txt"_s}), 30000);

        // The folder already holds a taken.txt: the move stops and replaces nothing.
        session->moveRemote({root + u"/taken.txt"_s}, root + u"/docs"_s);
        // Waiting for the exact message shows which path was refused, not just that something
        // failed.
        QTRY_COMPARE_WITH_TIMEOUT(session->errorMessage(),
                                  std::optional(userMessage(PemoError::alreadyExists(root + u"/docs/taken.txt"_s))), 30000);
        // Cleared so that the check at the end, which expects no error, speaks for the later steps
        // alone.
        session->setErrorMessage(std::nullopt);
        // The same source path again, which works only if the refused move left the file where it
        // was.
        session->moveRemote({root + u"/taken.txt"_s}, root + u"/Archive"_s);
        QTRY_VERIFY_WITH_TIMEOUT(listed({u"Archive"_s, u"docs"_s, u"notes.txt"_s}), 30000);
        // "first version" has 13 bytes, so the duplicate still carried the whole content after the
        // rename and the move.
        QCOMPARE(fs->stat(root + u"/Archive/taken.txt"_s, {}).size, qint64(13));

        session->preview(item(u"notes.txt"_s), PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(session->previewPath().has_value(), 30000);
        QCOMPARE(contentOf(*session->previewPath()), QByteArray("first version"));

        // Edited and saved: the save goes back to the server.
        session->editRemote(item(u"notes.txt"_s));
        QTRY_COMPARE_WITH_TIMEOUT(state->edits().size(), qsizetype(1), 30000);
        // A copy of the entry as it stood when the edit began. Its path and recorded time are used
        // below while the state goes on updating its own entry.
        const RemoteEdit edit = state->edits().front();
        // The test platform records the address it is asked to open, so the hand-over to an editor
        // can be checked without starting one. The test then plays the editor itself.
        QTRY_COMPARE_WITH_TIMEOUT(platform->openedUrls(), QList{QUrl::fromLocalFile(edit.localPath)}, 30000);
        writeFile(edit.localPath, "second version");
        {
            // The save is dated five seconds after the recorded time. Without that, a write within
            // the same tick of the file system's clock could carry an unchanged time. Opening for
            // reading and writing keeps the new content, and a file has to be open for its time to
            // be set.
            QFile file(edit.localPath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(edit.lastModified.addSecs(5), QFileDevice::FileModificationTime));
        }
        // A stat that throws counts as "not yet" for the waits below instead of ending the test
        // while the file is being replaced.
        const auto notes = [&] { return testing::unlessThrown([&] { return fs->stat(root + u"/notes.txt"_s, {}); }); };
        // "second version" has 14 bytes against 13 before, so the size alone tells which version
        // the server holds.
        QTRY_VERIFY_WITH_TIMEOUT(notes() && notes()->size == 14, 60000);
        // The write-back ends with the new baseline; until then it holds the application state.
        QTRY_VERIFY_WITH_TIMEOUT(!state->edits().front().checking && notes() &&
                                     state->edits().front().baseline == RemoteEditGuard::snapshot(*notes()),
                                 60000);

        // Answers the question before the removal with its first button. No text is needed.
        prompts->answers.push_back({0, {}, false});
        // Each of the two folders still holds a taken.txt, so the removal has to empty them before
        // it can delete them.
        session->remove({item(u"Archive"_s), item(u"docs"_s)}, PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(listed({u"notes.txt"_s}), 30000);
        QVERIFY(!fs->exists(root + u"/docs"_s, {}));
        QVERIFY(!session->errorMessage());

        QVERIFY(testing::closeAndRelease(session, state));
        fs->removeRecursively(fs->stat(root, {}), {});
        fs->disconnect();
    }

    // Either pane goes into a folder, lists it again and opens a folder of it through the same
    // side-taking calls, each reaching its own side's disk.
    void bothSidesNavigateReloadAndOpenThroughOneCall_data()
    {
        // The side is the only thing that varies. The test body derives the paths and the way
        // files are made from it, so both rows run the same session calls.
        QTest::addColumn<PaneSide>("side");
        QTest::newRow("local") << PaneSide::local;
        QTest::newRow("server") << PaneSide::remote;
    }

    // Files are made directly on the side under test, past the session, so what the pane shows can
    // only come from its own listing. Going in, listing again and opening a subfolder are checked
    // in that order, each by path or by rows.
    void bothSidesNavigateReloadAndOpenThroughOneCall()
    {
        if (!server)
            return;
        QFETCH(PaneSide, side);
        const auto fixture = overSftp();
        auto fs = connectSftpWithPassword(*server);
        const bool local = side == PaneSide::local;
        // The local folder lies in the fixture's own home and needs no unique name. The one on the
        // server does.
        const QString root = local ? fixture->home() + u"/sides"_s
                                   : server->home + u"/sides-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString seed = fixture->folder.filePath(u"seed.txt"_s);
        writeFile(seed);
        // Takes a path below root. On the server the parent folder is made first, and the call is
        // repeated for folders that already exist, as with the second and third file.
        const auto make = [&](const QString& relative) {
            const QString path = root + u"/"_s + relative;
            if (local) {
                writeFile(path);
                return;
            }
            fs->createDirectories(RemotePath::parent(path), {});
            fs->upload(seed, path, 0, [](qint64) {}, {});
        };
        make(u"docs/inner.txt"_s);
        make(u"top.txt"_s);

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        // The session starts one level above the test folder, so the navigation below really has
        // to change the path.
        bookmark.remoteStartPath = server->home;
        testing::run(fixture->state->save(bookmark, std::nullopt));
        auto session = SessionModel::create(fixture->state);
        session->connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), 30000);
        // The connect's own listing of the start folder has ended.
        QTRY_VERIFY_WITH_TIMEOUT(session->pane(PaneSide::remote).path() == server->home
                                     && !session->pane(PaneSide::remote).loading(),
                                 30000);
        // The waits below ask this one pane object again and again. It belongs to the session, so
        // it must not be used after the session is released.
        PaneState& pane = session->pane(side);

        session->navigate(side, root);
        QTRY_COMPARE_WITH_TIMEOUT(pane.path(), root, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(pane.items()), (QStringList{u"docs"_s, u"top.txt"_s}), 30000);

        // Nothing tells the pane about this file, so it appears only through the reload.
        make(u"new.txt"_s);
        session->reload(side);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(pane.items()), (QStringList{u"docs"_s, u"new.txt"_s, u"top.txt"_s}), 30000);

        // A copy of the rows, so that the iterator found in it stays valid when the pane changes
        // its list.
        const QList<FileItem> items = pane.items();
        const auto docs =
            std::find_if(items.begin(), items.end(), [](const FileItem& item) { return item.name == u"docs"_s; });
        QVERIFY(docs != items.end());
        session->open(*docs, side);
        QTRY_COMPARE_WITH_TIMEOUT(pane.path(), root + u"/docs"_s, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(pane.items()), QStringList{u"inner.txt"_s}, 30000);
        QVERIFY(!session->errorMessage());

        QVERIFY(fixture->closeAndRelease(session));
        // On the local side the folder lies in the fixture's home, so only the one on the server
        // is removed here.
        if (!local)
            fs->removeRecursively(fs->stat(root, {}), {});
        fs->disconnect();
    }

    // The server ends the window's connection while the window is idle, once before Compare
    // and once between Compare and Synchronize (as when it restarts): each step takes a new
    // connection, and the run goes to its end.
    void theSyncSheetOutlivesTheServerEndingItsConnection()
    {
        if (!server)
            return;
        const auto fixture = overSftp();
        std::shared_ptr<AppState>& state = fixture->state;
        const QString root = server->home + u"/sync-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto fs = connectSftpWithPassword(*server);
        fs->createDirectories(root, {});
        // Closed so that the window's connection is the one still open when the server's processes
        // are ended below.
        fs->disconnect();
        const QString local = fixture->folder.filePath(u"local"_s);
        // "alpha" and "beta" have 5 and 4 bytes. The sizes are looked up on the server at the end,
        // and the second file also needs a folder made there.
        writeFile(local + u"/a.txt"_s, "alpha");
        writeFile(local + u"/sub/b.txt"_s, "beta");

        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.remoteStartPath = root;
        bookmark.localStartPath = local;
        testing::run(state->save(bookmark, std::nullopt));
        auto session = SessionModel::create(state);
        session->connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), 30000);
        // Both panes have to be at rest in their folders first. A listing still under way would be
        // using the connection when it is cut, and the test is about an idle one.
        QTRY_VERIFY_WITH_TIMEOUT(session->pane(PaneSide::remote).path() == root && !session->pane(PaneSide::remote).loading()
                                     && session->pane(PaneSide::local).path() == local,
                                 30000);
        auto sheet = SyncSheetController::create(session);
        sheet->open();

        // This warning is logged when a lost connection is replaced. Counting it shows how many
        // times that happened: once after the comparison, twice after the synchronisation.
        const QString reconnecting = L(u"Verbindung war unterbrochen – verbinde neu."_s, u"Connection was interrupted – reconnecting."_s);
        // Looks up the processes at each call, because a replaced connection is served by new
        // ones. It returns only after the client side has noticed the end, so the next step does
        // not start on a connection that still passes for live.
        const auto serverEndsTheConnection = [&] {
            // Holds the connection in use at this moment, so the wait below keeps asking the old
            // one even if the session has already moved on.
            const std::shared_ptr<RemoteFileSystem> used = session->fs();
            const SshdServingProcesses serving(*server);
            QVERIFY(!serving.isEmpty());
            serving.end();
            QTRY_VERIFY_WITH_TIMEOUT(!used->isConnected(), 30000);
        };

        serverEndsTheConnection();
        testing::run(sheet->compare());
        QCOMPARE(sheet->error(), std::nullopt);
        QVERIFY(sheet->canSynchronize());
        QCOMPARE(fixture->logLines(LogEntry::Level::warning).count(reconnecting), 1);

        serverEndsTheConnection();
        // Set up before the run, or a signal sent during it would be lost.
        QSignalSpy dismissed(sheet.get(), &SyncSheetController::dismissRequested);
        testing::run(sheet->execute());
        QCOMPARE(sheet->error(), std::nullopt);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(fixture->logLines(LogEntry::Level::warning).count(reconnecting), 2);
        // The run hands its files to the queue, so the sheet can be dismissed before they have
        // arrived. Two files were compared, so two transfers are expected.
        QTRY_VERIFY_WITH_TIMEOUT(allCompleted(*state, 2), 60000);

        // A new connection, because the one used for the set-up was closed at the start.
        fs = connectSftpWithPassword(*server);
        QCOMPARE(fs->stat(root + u"/a.txt"_s, {}).size, qint64(5));
        QCOMPARE(fs->stat(root + u"/sub/b.txt"_s, {}).size, qint64(4));
        // The sheet was created on the session, so it is released before the session is closed.
        QVERIFY(testing::released(sheet));
        QVERIFY(testing::closeAndRelease(session, state));
        fs->removeRecursively(fs->stat(root, {}), {});
        fs->disconnect();
    }

    // The flows outside the panes after the server ended the window's connection: each takes
    // a new one, as the panes do, and does its work.
    void theOtherFlowsTakeANewConnectionAfterTheServerEndedIt_data()
    {
        // The name of the flow selects the branch in the test. Everything before and after the
        // branch is the same for all three.
        QTest::addColumn<QString>("flow");
        QTest::newRow("folder search") << u"search"_s;
        QTest::newRow("watched check") << u"watch"_s;
        QTest::newRow("preview") << u"preview"_s;
    }
    // Cuts the idle connection once, runs one flow, and then makes the same two checks for each:
    // no error is shown, and exactly one reconnect was logged.
    void theOtherFlowsTakeANewConnectionAfterTheServerEndedIt()
    {
        if (!server)
            return;
        QFETCH(QString, flow);
        const auto fixture = overSftp();
        std::shared_ptr<AppState>& state = fixture->state;
        qputenv("XDG_CACHE_HOME", fixture->folder.filePath(u"cache"_s).toUtf8());
        const Bookmark bookmark = savedFolders(*fixture, u"flows"_s);
        const QString root = bookmark.remoteStartPath;
        const QString local = bookmark.localStartPath;
        auto session = SessionModel::create(state);
        session->connect(bookmark);
        QTRY_VERIFY_WITH_TIMEOUT(session->pane(PaneSide::remote).items().size() == 1
                                     && session->pane(PaneSide::local).path() == local,
                                 30000);
        // Taken while the listing is there, for the preview row. The wait above guarantees exactly
        // one item, so reading the first is valid.
        const FileItem found = session->pane(PaneSide::remote).items().front();
        const std::shared_ptr<RemoteFileSystem> used = session->fs();
        const SshdServingProcesses serving(*server);
        QVERIFY(!serving.isEmpty());
        serving.end();
        QTRY_VERIFY_WITH_TIMEOUT(!used->isConnected(), 30000);

        if (flow == u"search"_s) {
            auto search = SearchController::create(session);
            // The search runs on the active side. The local folder holds new.txt, which fits the
            // pattern too, so finding found.txt alone proves that the server was searched.
            session->setActiveSide(PaneSide::remote);
            search->setPattern(u"*.txt"_s);
            search->start();
            QTRY_VERIFY_WITH_TIMEOUT(!search->isSearching(), 30000);
            QCOMPARE(namesOf(search->results()), QStringList{u"found.txt"_s});
            QVERIFY(testing::released(search));
        } else if (flow == u"watch"_s) {
            const SyncProfile watch{QUuid::createUuid(), bookmark.id, local, root, u"upload"_s, false, 15, std::nullopt};
            state->db()->save(watch);
            // The profile was written straight to the database, so the state has to load it before
            // the check can see it.
            testing::run(state->reload());
            testing::run(state->checkSyncProfiles(true));
            // Only new.txt is waiting to go up. found.txt exists on the server alone and does not
            // count in the upload direction.
            QCOMPARE(state->pendingSync().value(watch.id), qint64(1));
        } else {
            session->preview(found, PaneSide::remote);
            QTRY_VERIFY_WITH_TIMEOUT(session->previewPath().has_value(), 30000);
            QCOMPARE(contentOf(*session->previewPath()), QByteArray("on the server"));
        }
        QCOMPARE(session->errorMessage(), std::nullopt);
        // Exactly one: a flow that reconnected twice, or carried on without noticing the loss,
        // would fail here.
        QCOMPARE(fixture->logLines(LogEntry::Level::warning)
                     .count(L(u"Verbindung war unterbrochen – verbinde neu."_s, u"Connection was interrupted – reconnecting."_s)),
                 1);

        QVERIFY(testing::closeAndRelease(session, state));
        auto fs = connectSftpWithPassword(*server);
        fs->removeRecursively(fs->stat(root, {}), {});
        fs->disconnect();
    }

    // The server goes away while the window's connection sits idle, then a flow outside the
    // panes takes the connection. Silent: the server's processes stop answering, as a restart
    // can leave them, and a keep-alive goes unanswered for an interval: the flow finds the
    // connection dead and takes a new one before its first request. Gone under the first
    // request: the processes end while the flow's first request waits unread in their socket,
    // the server having sent nothing since: a flow that only reads makes the request once
    // more on a new connection.
    void aFlowAfterTheServerWentAwayWhileIdleTakesANewConnection_data()
    {
        // Ten rows in all. The four flows run against a silent server over the SSH library. Three
        // of them, without synchronize, run again with the server gone under the request, each
        // over both kinds of SSH, which adds six.
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("underTheFirstRequest");
        const QStringList flows{u"compare"_s, u"synchronize"_s, u"search"_s, u"watch"_s};
        for (const QString& flow : flows)
            QTest::newRow(qPrintable(flow + u", silent"_s)) << flow << false << false;
        for (const QString& flow : flows) {
            if (flow == u"synchronize"_s)
                continue; // it writes: none of its requests is made twice
            for (const bool systemSSH : {false, true})
                QTest::newRow(qPrintable(flow + (systemSSH ? u", system ssh"_s : u", SSH library"_s)
                                         + u", gone under the first request"_s))
                    << flow << systemSSH << true;
        }
    }
    // Everything a flow needs is prepared while the server still answers: the panes, the sheet,
    // the comparison and the stored profile. Then the processes are frozen and the flow starts, so
    // the first request it sends is the one that meets the dead server.
    void aFlowAfterTheServerWentAwayWhileIdleTakesANewConnection()
    {
        if (!server)
            return;
        QFETCH(QString, flow);
        QFETCH(bool, systemSSH);
        QFETCH(bool, underTheFirstRequest);
        // Declared before the fixture and therefore destroyed after it, so the known hosts file is
        // there as long as the fixture can open connections.
        QTemporaryDir keys;
        const QString knownHosts = keys.filePath(u"known_hosts"_s);
        {
            // Builds one known hosts line in the form for a given port: the host in brackets, a
            // colon and the port, then the key type and the key. The public key file ends in a
            // comment, and cutting at the last space drops it: "ssh-ed25519 KEY name" becomes
            // "ssh-ed25519 KEY". The comment has to be a single word for this. The block closes
            // the file before anyone reads it.
            const QByteArray hostKey = contentOf(server->hostKeyEd25519).trimmed();
            QFile known(knownHosts);
            QVERIFY(known.open(QIODevice::WriteOnly));
            known.write("[" + server->host.toUtf8() + "]:" + QByteArray::number(server->port) + " "
                        + hostKey.left(hostKey.lastIndexOf(' ')) + "\n");
        }
        const auto fixture = std::make_unique<SessionFixture>(
            std::make_shared<InMemorySecretStore>(), [&](AppState::Services& services) {
                // Each connection the window opens, the replacement included, uses the SSH kind of
                // the row.
                services.opener = std::make_shared<KeyOpener>(*server, systemSSH, knownHosts);
            });
        std::shared_ptr<AppState>& state = fixture->state;
        const Bookmark bookmark = savedFolders(*fixture, u"idle"_s);
        const QString root = bookmark.remoteStartPath;
        const QString local = bookmark.localStartPath;
        auto session = SessionModel::create(state);
        {
            // For a silent server, keep-alives every second on the window's connection alone
            // (its replacement keeps the usual ones); unanswered, they end it after ten.
            if (!underTheFirstRequest)
                SSHKeepAlive::overrideForTests(SSHKeepAlive{std::chrono::seconds(1), 10});
            // Puts the usual values back when the block ends, also when the wait inside it fails
            // and leaves the function early.
            const auto usual = qScopeGuard([] { SSHKeepAlive::overrideForTests(std::nullopt); });
            session->connect(bookmark);
            // Connecting runs in the background. The wait has to stay inside the block, or the
            // usual values could be back before the connection is made.
            QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(session->pane(PaneSide::remote).items().size() == 1
                                     && !session->pane(PaneSide::remote).loading()
                                     && session->pane(PaneSide::local).path() == local,
                                 30000);
        auto sheet = SyncSheetController::create(session);
        sheet->open();
        if (flow == u"synchronize"_s) {
            // Executing works on the result of a comparison. It is made now, so that the run
            // itself sends the first request after the server fell silent.
            testing::run(sheet->compare());
            QVERIFY(sheet->canSynchronize());
        }
        auto search = SearchController::create(session);
        const SyncProfile watch{QUuid::createUuid(), bookmark.id, local, root, u"upload"_s, false, 15, std::nullopt};
        if (flow == u"watch"_s) {
            state->db()->save(watch);
            testing::run(state->reload());
        }

        // Kept so that the silence is checked on this connection and not on a replacement.
        const std::shared_ptr<RemoteFileSystem> used = session->fs();
        // Collected before any new connection is opened, so the processes serving the replacement
        // are not among those frozen or ended here.
        const SshdServingProcesses serving(*server);
        QVERIFY(!serving.isEmpty());
        // Frozen processes never end by themselves.
        const auto ended = qScopeGuard([&] { serving.end(); });
        // Frozen only once the guard above is in place, so that a check failing from here on still
        // ends the processes.
        serving.freeze();
        if (!underTheFirstRequest) {
            // A keep-alive has gone unanswered for an interval; the connection is still up.
            QTRY_VERIFY_WITH_TIMEOUT(used->hasGoneSilent(), 30000);
            // Silent and yet still connected is the state the test needs. If the connection had
            // already been given up, the flow would meet a plain disconnect instead, which the
            // tests above cover.
            QVERIFY(used->isConnected());
        }
        // Called after a flow has started and before it is waited for. Unread bytes in the frozen
        // processes' socket prove that the request was sent and not read, and only then are they
        // ended. For the silent rows it does nothing.
        const auto goneUnderTheFirstRequest = [&] {
            if (!underTheFirstRequest)
                return;
            QTRY_VERIFY_WITH_TIMEOUT(serving.unread() > 0, 30000);
            serving.end();
        };

        if (flow == u"compare"_s) {
            // The comparison is started here and waited for later, because the server has to go
            // away in between.
            auto comparing = sheet->compare();
            goneUnderTheFirstRequest();
            testing::run(std::move(comparing));
            QCOMPARE(sheet->error(), std::nullopt);
            QVERIFY(sheet->canSynchronize());
        } else if (flow == u"synchronize"_s) {
            QSignalSpy dismissed(sheet.get(), &SyncSheetController::dismissRequested);
            // Runs in the silent case alone, so nothing has to happen between its start and its
            // end.
            testing::run(sheet->execute());
            QCOMPARE(sheet->error(), std::nullopt);
            QCOMPARE(dismissed.size(), 1);
            // One transfer, for new.txt.
            QTRY_VERIFY_WITH_TIMEOUT(allCompleted(*state, 1), 60000);
        } else if (flow == u"search"_s) {
            session->setActiveSide(PaneSide::remote);
            search->setPattern(u"*.txt"_s);
            search->start();
            goneUnderTheFirstRequest();
            QTRY_VERIFY_WITH_TIMEOUT(!search->isSearching(), 60000);
            QCOMPARE(namesOf(search->results()), QStringList{u"found.txt"_s});
        } else {
            auto checking = state->checkSyncProfiles(true);
            goneUnderTheFirstRequest();
            testing::run(std::move(checking));
            QCOMPARE(state->pendingSync().value(watch.id), qint64(1));
        }
        QCOMPARE(session->errorMessage(), std::nullopt);
        // One warning also when the request was made a second time: repeating it used the one
        // replacement and did not open yet another connection.
        QCOMPARE(fixture->logLines(LogEntry::Level::warning)
                     .count(L(u"Verbindung war unterbrochen – verbinde neu."_s,
                              u"Connection was interrupted – reconnecting."_s)),
                 1);

        // Both were created on the session for each row, whether the row used them or not, and are
        // released before it is closed.
        QVERIFY(testing::released(search));
        QVERIFY(testing::released(sheet));
        QVERIFY(testing::closeAndRelease(session, state));
        auto fs = connectSftpWithPassword(*server);
        // "only here" has 9 bytes. The other flows only read, so the file is looked for after this
        // one alone.
        if (flow == u"synchronize"_s)
            QCOMPARE(fs->stat(root + u"/new.txt"_s, {}).size, qint64(9));
        fs->removeRecursively(fs->stat(root, {}), {});
        fs->disconnect();
    }
};

// Runs the tests on an event loop without a display. The include after it is needed because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SessionSshdTests)
#include "SessionSshdTests.moc"
