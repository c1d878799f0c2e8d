// The synchronisation sheet and the folder search of a real main window offscreen against the
// test sshd over SFTP, with a temporary local folder, a temporary Trash and the application's
// own dialogs: compare, confirm and run, the copies identical to their originals; a mirror's
// deleted local files in the Trash; a window that moves while the sheet is open runs nothing;
// a linked server folder found but not entered.

#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QPushButton>
#include <QRandomGenerator>

#include "IconTheme.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/SshConnections.hpp"
#include "Sync/SearchController.hpp"
#include "Sync/SyncSheet.hpp"
#include "Sync/SyncSheetController.hpp"
#include "Window/MainWindow.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound in milliseconds for each wait. The waits poll and end as soon as their condition
// holds, so the full minute is spent only when a check is about to fail.
constexpr int waitMs = 60000;

// Connects to the server given at construction and ignores the bookmark, secret store, policy and
// stop token. The bookmark can therefore be saved without any secret.
class SftpOpener final : public ConnectionOpener {
public:
    explicit SftpOpener(SshServer server) : m_server(std::move(server)) {}
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&, std::stop_token) override
    {
        return connectSftpWithPassword(m_server);
    }

private:
    const SshServer m_server;
};

// The file is fed to the hash as a stream. One that can't be opened gives an empty array, which
// differs from the 32 bytes of a real sum.
QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Relative path → SHA-256 of every file below the folder.
QMap<QString, QByteArray> sumsBelow(const QString& root)
{
    QMap<QString, QByteArray> sums;
    // QDir::Hidden is needed for names such as .hidden. Only files are listed, so an empty folder
    // leaves no trace in the map.
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        // Keys are relative to the root, so the maps of two trees can be compared directly.
        sums.insert(QDir(root).relativeFilePath(path), sha256(path));
    }
    return sums;
}

// An empty list counts as done, so a caller must first wait for the expected number of transfers.
bool allDone(const AppState& state)
{
    for (const TransferSnapshot& snapshot : state.transfers()) {
        // A failed transfer will never complete. Aborting here shows its message at once instead
        // of letting the caller's wait run out.
        if (snapshot.record.state == TransferState::failed)
            qFatal("a transfer failed: %s", qPrintable(snapshot.record.errorMessage.value_or(QString())));
        if (snapshot.record.state != TransferState::completed)
            return false;
    }
    return true;
}

// Clicks 8 pixels from the left edge at half height. A check box takes a press only on its
// indicator and text, which the centre of a wide one can miss.
void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

} // namespace

class FolderSheetsSshdTests : public QObject {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    // Empty when no test server is available. The slots that need it check it first and return.
    std::optional<SshServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<AppState> app;
    // The test's own connection, apart from the window's, for preparing and inspecting the server
    // folder.
    std::shared_ptr<RemoteFileSystem> fs;
    // Used both as an SFTP path and as a path on this machine's disk, so the server must share the
    // file system with the test.
    QString remoteRoot;
    std::unique_ptr<MainWindow> window;
    // Read when the test object is built, before init() replaces HOME; cleanup() puts it back.
    const QByteArray oldHome = qgetenv("HOME");

    QString local(const QString& name = QString()) const
    {
        return folder->filePath(u"local"_s) + (name.isEmpty() ? QString() : u"/"_s + name);
    }
    // The server folder as the server's own disk holds it.
    QString onServer(const QString& name = QString()) const
    {
        return remoteRoot + (name.isEmpty() ? QString() : u"/"_s + name);
    }

    SyncSheet* openSheet()
    {
        window->session().setShowSync(true);
        SyncSheet* sheet = nullptr;
        // On failure the macro executes a plain return, which a function returning a pointer can't
        // contain. The lambda takes that return, so after a timeout the sheet may still be null.
        [&] { QTRY_VERIFY_WITH_TIMEOUT((sheet = window->syncSheet()) && sheet->isVisible(), waitMs); }();
        return sheet;
    }

    void compare(SyncSheet* sheet)
    {
        QTest::mouseClick(sheet->compareButton(), Qt::LeftButton);
        // Both conditions are needed: a preview must exist and the controller must have finished.
        // Only then is the error read.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->controller().actions() && !sheet->controller().busy(), waitMs);
        QVERIFY2(!sheet->controller().error(), qPrintable(sheet->controller().error().value_or(QString())));
    }

private Q_SLOTS:
    void initTestCase() { setUpIconTheme(); }

    void init()
    {
        server = requireSshServer();
        if (!server)
            return;
        folder = std::make_unique<QTemporaryDir>();
        // The Trash of the home folder lies on the same disk as the local folder.
        qputenv("HOME", QFile::encodeName(folder->path()));
        // These variables are set before AppState::create(), so that the application finds its
        // database, data and configuration in the temporary folder.
        qputenv("PEMO_DB", QFile::encodeName(folder->filePath(u"pemo.sqlite"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder->filePath(u"data"_s)));
        QDir().mkpath(folder->filePath(u"data"_s));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder->filePath(u"config"_s)));

        fs = connectSftpWithPassword(*server);
        // The random name keeps runs against one server apart and limits the recursive removal in
        // cleanup() to this test's folder.
        remoteRoot = server->home + u"/sync-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        fs->createDirectories(remoteRoot, {});

        // The fixed seed gives the same sizes and bytes on each run, so a failure can be repeated.
        QRandomGenerator random(33);
        for (int i = 0; i < 24; ++i) {
            // The upper bound is exclusive: sizes run from 1 to 299,999 bytes and no file is
            // empty.
            QByteArray data(qsizetype(random.bounded(1, 300'000)), Qt::Uninitialized);
            for (char& byte : data)
                byte = char(random.bounded(256));
            // Spreads the files evenly over three levels, eight on each. For i = 4 the remainder
            // is 1, which gives nested/file-04.bin.
            writeFile(local((i % 3 == 0 ? u"nested/deeper/"_s : i % 3 == 1 ? u"nested/"_s : QString())
                            + u"file-%1.bin"_s.arg(i, 2, 10, QChar(u'0'))),
                      data);
        }
        writeFile(local(u".hidden"_s), "hidden");

        app = AppState::create({std::make_shared<DialogPrompts>(), std::make_shared<SftpOpener>(*server),
                                std::make_shared<InMemorySecretStore>()});
        testing::run(app->start());
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, server->user, server->host);
        bookmark.port = server->port;
        bookmark.remoteStartPath = remoteRoot;
        bookmark.localStartPath = local();
        testing::run(app->save(bookmark, std::nullopt));

        window = std::make_unique<MainWindow>(app, AppWindows{});
        // The unique_ptr owns the window. Were it also deleted on close, the reset() in cleanup()
        // would delete it a second time.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), waitMs));
        window->session().connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().status(), SessionModel::Status::connected(), waitMs);
        // Being connected doesn't mean that the first listing is in. The sheet compares the
        // folders the panes show, so both must have arrived at their start folders.
        QTRY_VERIFY_WITH_TIMEOUT(window->session().pane(PaneSide::remote).path() == remoteRoot
                                     && !window->session().pane(PaneSide::remote).loading(),
                                 waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->session().pane(PaneSide::local).path(), local(), waitMs);
    }

    void cleanup()
    {
        if (!server)
            return;
        // A failed check can leave a dialog open, so it is closed before the window below it.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        window->close();
        // The window was given a share of the application, so it has to go before the check that
        // the application is released.
        window.reset();
        app->quit();
        QVERIFY(testing::released(app));
        // Everything below the folder, links made on the server's disk included.
        QDir(remoteRoot).removeRecursively();
        fs->disconnect();
        fs.reset();
        folder.reset();
        qputenv("HOME", oldHome);
    }

    // Compare, run, and the engine's copies arrive identical; then a mirror back with orphan
    // deletion moves the local extras to the Trash after the question.
    void aComparedFolderArrivesIdenticalAndAMirrorTrashesItsOrphans()
    {
        if (!server)
            return;
        SyncSheet* sheet = openSheet();
        compare(sheet);
        // The 24 random files and .hidden. The nested folders add no actions of their own.
        QCOMPARE(sheet->controller().actions()->size(), 25);
        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);
        // The count comes first because allDone() would also accept a list that is still empty.
        QTRY_COMPARE_WITH_TIMEOUT(app->transfers().size(), 25, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allDone(*app), waitMs);
        // Equal maps mean the same names and the same contents, with no file missing or extra on
        // either side.
        QCOMPARE(sumsBelow(onServer()), sumsBelow(local()));

        // Local extras that the server lacks: a mirror from the server deletes them locally.
        writeFile(local(u"extra.txt"_s), "extra");
        writeFile(local(u"junk/left.txt"_s), "left");
        sheet = openSheet();
        sheet->directionPicker()->setFocus();
        // The sheet starts with upload, and Down moves the picker on to the next entry, download.
        QTest::keyClick(sheet->directionPicker(), Qt::Key_Down);
        QCOMPARE(sheet->controller().mode(), SyncMode::download);
        click(sheet->orphansSwitch());
        compare(sheet);
        // extra.txt, and junk with what it holds: counted alike in the line and in the question.
        QCOMPARE(sheet->controller().summary(), u"0 to upload · 0 to download · 3 to delete · 0 conflicts"_s);
        QTest::mouseClick(sheet->synchronizeButton(), Qt::LeftButton);
        AlertDialog* question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<AlertDialog*>(QApplication::activeModalWidget())), waitMs);
        QVERIFY(question->spec().informative.contains(u"Local files go to the Trash."_s));
        QCOMPARE(question->spec().message, u"Delete 3 item(s) at the destination?"_s);
        // The second button confirms the deletion.
        QTest::mouseClick(question->buttons().at(1), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().showSync(), waitMs);

        // Checked without waiting: the deletions must be finished by the time the sheet has
        // closed.
        QVERIFY(!QFileInfo::exists(local(u"extra.txt"_s)));
        QVERIFY(!QFileInfo::exists(local(u"junk"_s)));
        // The home Trash lies in XDG_DATA_HOME, which init() pointed at the data folder.
        const QString trash = folder->filePath(u"data/Trash/files"_s);
        QFile trashed(trash + u"/extra.txt"_s);
        QVERIFY(trashed.open(QIODevice::ReadOnly));
        QCOMPARE(trashed.readAll(), QByteArray("extra"));
        // The folder junk was moved as a whole, with its file still inside.
        QVERIFY(QFileInfo(trash + u"/junk/left.txt"_s).isFile());
        QCOMPARE(sumsBelow(onServer()), sumsBelow(local()));
    }

    // The preview belongs to the folders it compared: the window moving to another folder
    // drops it, and nothing runs.
    void aWindowThatMovesWhileTheSheetIsOpenRunsNothing()
    {
        if (!server)
            return;
        SyncSheet* sheet = openSheet();
        compare(sheet);
        QVERIFY(sheet->synchronizeButton()->isEnabled());
        window->session().navigateLocal(local(u"nested"_s));
        QTRY_COMPARE_WITH_TIMEOUT(window->session().pane(PaneSide::local).path(), local(u"nested"_s), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->controller().actions(), waitMs);
        QVERIFY(!sheet->synchronizeButton()->isEnabled());
        // Calls the controller directly, past the disabled button, so its own refusal is tested as
        // well.
        testing::run(sheet->controller().execute());
        QTest::keyClick(sheet, Qt::Key_Return);
        // Something that must not happen can't be polled for, so a fixed pause gives a wrongly
        // started run time to show.
        QTest::qWait(300);
        QCOMPARE(app->transfers().size(), 0);
        QVERIFY(fs->list(remoteRoot, {}).isEmpty());
    }

    void aLinkedServerFolderIsAHitAndNotEntered()
    {
        if (!server)
            return;
        fs->createDirectories(remoteRoot + u"/real/inside"_s, {});
        // The link is made directly on the server's disk, not over SFTP, so the window needs a
        // refresh to list it.
        QVERIFY(QFile::link(onServer(u"real"_s), onServer(u"linked"_s)));
        window->session().refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!window->session().pane(PaneSide::remote).loading(), waitMs);
        // The active side decides where the search looks; it is set before the controller is
        // created.
        window->session().setActiveSide(PaneSide::remote);
        auto search = SearchController::create(window->session().shared_from_this());
        QVERIFY(search->isServerSearch());
        search->setPattern(u"*"_s);
        search->start();
        QTRY_VERIFY_WITH_TIMEOUT(!search->isSearching(), waitMs);
        QStringList hits;
        for (const FileItem& hit : search->results())
            hits << hit.path;
        // Sorted because the order in which folders are walked is not part of the check.
        hits.sort();
        // Entering the link would add a fourth hit, linked/inside, and raise the count of scanned
        // entries to 4.
        QCOMPARE(hits, (QStringList{remoteRoot + u"/linked"_s, remoteRoot + u"/real"_s, remoteRoot + u"/real/inside"_s}));
        QCOMPARE(search->scanned(), 3);
        QVERIFY(testing::released(search));
    }
};

QTEST_MAIN(FolderSheetsSshdTests)
#include "FolderSheetsSshdTests.moc"
