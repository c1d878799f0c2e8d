// The file operations of the two panes: their questions and answers, the server side on the
// in-memory backend (with a backend that refuses one path), and the local side in temporary
// folders with a real freedesktop Trash under a temporary home.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>

#include "ActivityLog.hpp"
#include "InMemoryFileSystem.hpp"
#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "Session/FileOperations.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// One fixed UTC instant for the files on the in-memory server, so that no test depends on the
// clock or the time zone of the machine.
const QDateTime someDate = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Reads the item as it stands at the moment of the call, so a test has to fetch it before the step
// that moves or removes the file.
FileItem remoteItem(RemoteFileSystem& fs, const QString& path)
{
    // The empty stop token has no stop source behind it, so nothing can cancel these calls. The
    // tests pass the same {} to the operations.
    return fs.stat(path, {});
}

// Refuses to remove one path, as a server would refuse a file it protects.
class RefusingFileSystem final : public ForwardingFileSystem {
public:
    // Wraps the given file system instead of copying it: what passes through changes the same
    // server the test holds, and the test can look there for the effects. In the initializer the
    // outer name is the member and the inner one the parameter.
    RefusingFileSystem(std::shared_ptr<RemoteFileSystem> fs, QString refused)
        : ForwardingFileSystem(std::move(fs)), refused(std::move(refused))
    {
    }
    void removeFile(const QString& path, std::stop_token stop) override
    {
        // The check compares the whole path as text and comes before the forwarding, so a refused
        // file has not been touched when the error is thrown.
        if (path == refused)
            throw PemoError::permissionDenied(path);
        // The qualified name calls the base class version; a plain call would come back into this
        // override without end.
        ForwardingFileSystem::removeFile(path, stop);
    }
    const QString refused;
};

// The texts of the log in the order of its entries. Tests compare the whole list, so a message too
// many fails just as a missing one does.
QStringList messages(const ActivityLog& log)
{
    QStringList lines;
    for (const LogEntry& entry : log.entries())
        lines << entry.message;
    return lines;
}

// Creates or overwrites a file together with the folders above it. It has to return void because
// QVERIFY leaves the function with a plain return.
void writeFile(const QString& path, const QByteArray& data)
{
    // QFile creates no folders, so the parent path comes first; an existing one is no error.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A file that cannot be opened gives a marker text instead of empty data, so a comparison tells a
// missing file from an empty one and shows the marker in the failure message.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

FileItem localItem(const QString& path)
{
    return LocalFileSystem::item(path);
}

} // namespace

// One temporary home serves the whole run, while the folder, the server and the log are replaced
// before every test and every data row. No test may count on what another left in these three, but
// the Trash under the home is shared by all.
class FileOperationsTests : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<InMemoryFileSystem> server;
    std::shared_ptr<ActivityLog> log;

    // Only joins the path inside the folder of the current test; nothing is created and the file
    // need not exist.
    QString local(const QString& name) const { return folder->filePath(name); }

private Q_SLOTS:
    // Points the environment at the temporary home before the first test runs. If a check fails
    // here, Qt Test runs none of the tests, so nothing is trashed with the environment half set.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // The Trash of the home the test folders lie in, so that moves into it stay on one file system.
        qputenv("HOME", QFile::encodeName(home.path()));
        // The home Trash lies under XDG_DATA_HOME when that is set, so a value inherited from the
        // user's session would win over HOME. With this one it is data/Trash below the temporary
        // home, where the Trash test looks.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + u"/data"_s));
        QVERIFY(QDir().mkpath(home.path() + u"/data"_s));
    }

    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        // The new folder is created before the assignment drops the old one, whose destructor
        // deletes it with its contents. The X's are replaced by random characters.
        folder = std::make_unique<QTemporaryDir>(home.path() + u"/case-XXXXXX"_s);
        server = std::make_shared<InMemoryFileSystem>();
        // Each file holds different text, so after a rename or move the data shows which file
        // ended up under a name.
        server->addFile(u"/srv/a.txt"_s, "a", someDate);
        server->addFile(u"/srv/b.txt"_s, "b", someDate);
        server->addFile(u"/srv/c.txt"_s, "c", someDate);
        server->addFile(u"/srv/docs/readme.md"_s, "readme", someDate);
        log = std::make_shared<ActivityLog>(100);
    }

    // The label is the part of the question that stands for the items: one item is named in
    // quotation marks, several are only counted.
    void deleteQuestionsNameTheItems_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("label");
        QTest::newRow("one item, German quotation marks in both languages") << QStringList{u"a.txt"_s} << u"„a.txt“"_s;
        QTest::newRow("three items") << QStringList{u"a"_s, u"b"_s, u"c"_s} << L(u"3 Objekte"_s, u"3 items"_s);
    }

    // Puts the label into the full sentences of both questions. For the first row the English text
    // must read: Delete „a.txt“ on the server?
    void deleteQuestionsNameTheItems()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, label);
        QList<FileItem> items;
        for (const QString& name : names)
            items << FileItem{name, u"/srv/"_s + name, false, false, 1, std::nullopt, std::nullopt};

        const AlertSpec server = FileOperations::deleteQuestion(items);
        QCOMPARE(server.message, L(label + u" auf dem Server löschen?"_s, u"Delete "_s + label + u" on the server?"_s));
        QCOMPARE(server.style, AlertSpec::Style::warning);
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        QCOMPARE(server.buttons, (QStringList{L(u"Löschen"_s, u"Delete"_s), L(u"Abbrechen"_s, u"Cancel"_s)}));
        // Index 0 is the Delete button of the list above; marking another index would highlight
        // the wrong one.
        QCOMPARE(server.destructiveButton, std::optional(0));
        // Only the beginning is fixed here, so the text may go on with more without failing the
        // test.
        QVERIFY(server.informative.startsWith(L(u"Das Löschen auf dem Server kann nicht rückgängig gemacht werden."_s,
                                                u"Deleting on the server cannot be undone."_s)));

        const AlertSpec trash = FileOperations::trashQuestion(items);
        QCOMPARE(trash.message, L(label + u" in den Papierkorb legen?"_s, u"Move "_s + label + u" to the Trash?"_s));
        QCOMPARE(trash.style, AlertSpec::Style::informational);
        QVERIFY(trash.informative.isEmpty());
        QCOMPARE(trash.buttons.first(), L(u"In den Papierkorb"_s, u"Move to Trash"_s));
        QVERIFY(!trash.destructiveButton); // the Trash gives it back

        // An answer holds the pressed button first and the typed text second. Button 0 confirms
        // the deletion, the question's own cancel button does not.
        QVERIFY(FileOperations::deleteConfirmed({0, {}, false}));
        QVERIFY(!FileOperations::deleteConfirmed({server.cancelButton, {}, false}));
    }

    // The last column says whether the answer leads to a rename of a.txt. An answer counts only if
    // the first button was pressed and the text is a usable name that differs from the old one.
    void nameQuestionsKeepOnlyRealChanges_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("renames");
        QTest::newRow("a new name") << 0 << u"new name.txt"_s << true;
        // The text is not trimmed, so the blanks make it differ from a.txt and belong to the new
        // name.
        QTest::newRow("blanks are kept") << 0 << u" a.txt "_s << true;
        QTest::newRow("empty") << 0 << QString() << false;
        QTest::newRow("unchanged") << 0 << u"a.txt"_s << false;
        // A slash separates folders, so x/y would be a path into another folder and not a name in
        // this one.
        QTest::newRow("with a slash") << 0 << u"x/y"_s << false;
        QTest::newRow("the parent") << 0 << u".."_s << false;
        QTest::newRow("the folder itself") << 0 << u"."_s << false;
        // The typed name would be valid; the pressed button alone decides that it is dropped.
        QTest::newRow("cancelled") << 1 << u"other.txt"_s << false;
    }

    // Each answer is put both to the rename and to the new folder question, since they share their
    // rules except for the one about the unchanged name.
    void nameQuestionsKeepOnlyRealChanges()
    {
        QFETCH(int, button);
        QFETCH(QString, typed);
        QFETCH(bool, renames);
        const FileItem item{u"a.txt"_s, u"/srv/a.txt"_s, false, false, 1, std::nullopt, std::nullopt};

        const AlertSpec rename = FileOperations::renameQuestion(item);
        QCOMPARE(rename.message, L(u"„a.txt“ umbenennen"_s, u"Rename “a.txt”"_s));
        // The field starts with the present name. Confirming without typing is therefore the
        // "unchanged" row.
        QCOMPARE(rename.textField, std::optional<QString>(u"a.txt"_s));
        QCOMPARE(rename.buttons, (QStringList{L(u"Umbenennen"_s, u"Rename"_s), L(u"Abbrechen"_s, u"Cancel"_s)}));
        const std::optional<QString> name = FileOperations::newName(item, {button, typed, false});
        QCOMPARE(name.has_value(), renames);
        // The name is read only where one is expected, and the check before has already made sure
        // that it is there.
        if (renames)
            QCOMPARE(*name, typed);

        const AlertSpec create = FileOperations::newFolderQuestion();
        QCOMPARE(create.message, L(u"Neuer Ordner"_s, u"New Folder"_s));
        // The new folder question suggests its own title as the name.
        QCOMPARE(create.textField, std::optional<QString>(create.message));
        const std::optional<QString> folderName = FileOperations::newFolderName({button, typed, false});
        // A new folder has no old name to differ from, so a.txt is fine here. In the row
        // "unchanged", renames is false but the button is 0 and the text is a.txt, so a name is
        // expected; the cancelled row has button 1 and gives none.
        QCOMPARE(folderName.has_value(), renames || (button == 0 && typed == item.name));
    }

    // The steps build on one another and share one log, which is compared only at the end. A step
    // added or moved here changes the expected list of messages too.
    void serverOperationsChangeAndLog()
    {
        testing::run(FileOperations::createRemoteFolder(server, log, u"/srv"_s, u"New"_s, {}));
        QVERIFY(server->stat(u"/srv/New"_s, {}).isDirectory);

        // The new name is a bare name, not a path; the file stays in its folder and becomes
        // /srv/z.txt.
        testing::run(FileOperations::renameRemote(server, log, remoteItem(*server, u"/srv/a.txt"_s), u"z.txt"_s, {}));
        QCOMPARE(server->data(u"/srv/z.txt"_s), std::optional<QByteArray>("a"));

        // A name that is taken fails with that name, and nothing moves.
        const std::optional<PemoError> taken = errorOf([&] {
            testing::run(FileOperations::renameRemote(server, log, remoteItem(*server, u"/srv/b.txt"_s), u"c.txt"_s, {}));
        });
        // The error of a server rename carries the bare name, whereas a server move reports the
        // full target path.
        QCOMPARE(taken, std::optional<PemoError>(PemoError::alreadyExists(u"c.txt"_s)));
        QCOMPARE(server->data(u"/srv/b.txt"_s), std::optional<QByteArray>("b"));
        QCOMPARE(server->data(u"/srv/c.txt"_s), std::optional<QByteArray>("c"));

        testing::run(FileOperations::setPermissions(server, log, remoteItem(*server, u"/srv/b.txt"_s), 0644, {}));
        // Octal 07 is a single digit, which makes the message prove that the mode is padded to
        // three digits: 007.
        testing::run(FileOperations::setPermissions(server, log, remoteItem(*server, u"/srv/c.txt"_s), 07, {}));
        QCOMPARE(server->stat(u"/srv/c.txt"_s, {}).permissions, std::optional<quint16>(07));

        // Five operations leave four messages: the refused rename writes none.
        QCOMPARE(messages(*log),
                 (QStringList{L(u"Ordner angelegt: /srv/New"_s, u"Folder created: /srv/New"_s),
                              L(u"Umbenannt: /srv/a.txt → z.txt"_s, u"Renamed: /srv/a.txt → z.txt"_s),
                              L(u"Berechtigungen von /srv/b.txt auf 644 gesetzt."_s, u"Permissions of /srv/b.txt set to 644."_s),
                              L(u"Berechtigungen von /srv/c.txt auf 007 gesetzt."_s, u"Permissions of /srv/c.txt set to 007."_s)}));
        for (const LogEntry& entry : log->entries())
            QCOMPARE(entry.level, LogEntry::Level::info);
    }

    // Three files are to go and the middle one is refused, so the states before, at and after the
    // failure can be told apart.
    void aServerDeleteStopsAtItsFirstFailure()
    {
        // The wrapper and the test share one server: deletions go through the wrapper, the checks
        // look at the server directly.
        auto refusing = std::make_shared<RefusingFileSystem>(server, u"/srv/b.txt"_s);
        const QList<FileItem> items{remoteItem(*server, u"/srv/a.txt"_s), remoteItem(*server, u"/srv/b.txt"_s),
                                    remoteItem(*server, u"/srv/c.txt"_s)};
        const std::optional<PemoError> failure =
            errorOf([&] { testing::run(FileOperations::deleteRemote(refusing, log, items, {})); });
        QCOMPARE(failure, std::optional<PemoError>(PemoError::permissionDenied(u"/srv/b.txt"_s)));
        QVERIFY(!server->exists(u"/srv/a.txt"_s, {}));
        QVERIFY(server->exists(u"/srv/b.txt"_s, {}));
        QVERIFY(server->exists(u"/srv/c.txt"_s, {}));
        // Each deletion is logged as it succeeds, so the file removed before the failure is on
        // record. There is no entry for the refused one or for the one never tried.
        QCOMPARE(messages(*log), QStringList{L(u"Gelöscht: /srv/a.txt"_s, u"Deleted: /srv/a.txt"_s)});

        // A folder goes with everything in it.
        testing::run(FileOperations::deleteRemote(server, log, {remoteItem(*server, u"/srv/docs"_s)}, {}));
        QVERIFY(!server->exists(u"/srv/docs"_s, {}));
    }

    // The file stands before the folder in the list, so its copy is made, logged and kept although
    // the call then fails at the folder.
    void serverDuplicatesTakeFreeNamesAndRefuseFolders()
    {
        // The name "a copy.txt" is only in this set and not on the server. A copy that avoids it
        // proves that free names are found from the listing passed in.
        const QSet<QString> listed{u"a.txt"_s, u"a copy.txt"_s, u"b.txt"_s, u"c.txt"_s, u"docs"_s};
        const std::optional<PemoError> failure = errorOf([&] {
            testing::run(FileOperations::duplicateRemote(
                server, log, {remoteItem(*server, u"/srv/a.txt"_s), remoteItem(*server, u"/srv/docs"_s)}, listed, {}));
        });
        QCOMPARE(failure, std::optional<PemoError>(PemoError::unsupported(
                              L(u"Das Duplizieren von Ordnern auf dem Server"_s, u"Duplicating folders on the server"_s))));
        // In English the first choice is taken by the listing, which leads to number 2. The German
        // name clashes with nothing and needs no number.
        const QString copy = L(u"a Kopie.txt"_s, u"a copy 2.txt"_s);
        QCOMPARE(server->data(u"/srv/"_s + copy), std::optional<QByteArray>("a"));
        QCOMPARE(messages(*log), QStringList{L(u"Dupliziert: /srv/a.txt → "_s, u"Duplicated: /srv/a.txt → "_s) + copy});
    }

    // Two calls: one in which there is nothing to do, which must be silent, and one that meets a
    // taken name halfway.
    void serverMovesSkipWhatIsThereAndNeverReplace()
    {
        // A second b.txt with other contents waits in the target folder, so a replaced file would
        // show in the data.
        server->addFile(u"/srv/docs/b.txt"_s, "other b", someDate);
        // Already in the folder, and the folder itself: left alone.
        testing::run(FileOperations::moveRemote(server, log, {u"/srv/docs/readme.md"_s, u"/srv/docs"_s}, u"/srv/docs"_s, {}));
        QVERIFY(log->entries().isEmpty());

        const std::optional<PemoError> failure = errorOf([&] {
            testing::run(FileOperations::moveRemote(server, log, {u"/srv/a.txt"_s, u"/srv/b.txt"_s, u"/srv/c.txt"_s},
                                                    u"/srv/docs"_s, {}));
        });
        // The order of the paths matters: a.txt is moved, b.txt meets the taken name and stops the
        // call, and c.txt is never tried.
        QCOMPARE(failure, std::optional<PemoError>(PemoError::alreadyExists(u"/srv/docs/b.txt"_s)));
        QCOMPARE(server->data(u"/srv/docs/a.txt"_s), std::optional<QByteArray>("a"));
        QCOMPARE(server->data(u"/srv/docs/b.txt"_s), std::optional<QByteArray>("other b"));
        QCOMPARE(server->data(u"/srv/b.txt"_s), std::optional<QByteArray>("b"));
        QCOMPARE(server->data(u"/srv/c.txt"_s), std::optional<QByteArray>("c"));
        QCOMPARE(messages(*log), QStringList{L(u"Verschoben: /srv/a.txt → /srv/docs/a.txt"_s,
                                               u"Moved: /srv/a.txt → /srv/docs/a.txt"_s)});
    }

    // The local calls take no log and no stop token, so only the state of the disk and the error
    // are checked.
    void localFoldersAndRenames()
    {
        testing::run(FileOperations::createLocalFolder(folder->path(), u"New"_s));
        QVERIFY(QFileInfo(local(u"New"_s)).isDir());
        // The second call for the same name must fail. Here only the text of the error is
        // examined, which has to name the full path of the folder.
        const QString taken = failureOf([&] { testing::run(FileOperations::createLocalFolder(folder->path(), u"New"_s)); });
        QVERIFY2(taken.contains(local(u"New"_s)), qPrintable(taken));

        writeFile(local(u"a.txt"_s), "a");
        testing::run(FileOperations::renameLocal(localItem(local(u"a.txt"_s)), u"b.txt"_s));
        QCOMPARE(readFile(local(u"b.txt"_s)), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(local(u"a.txt"_s)));
    }

    // A rename or move onto a name that exists fails and changes nothing, for files and folders alike.
    void localRenamesAndMovesNeverReplace_data()
    {
        // The two flags give four cases, since files and folders as well as renames and moves must
        // obey the same rule.
        QTest::addColumn<bool>("folderItem");
        QTest::addColumn<bool>("viaMove");
        QTest::newRow("rename a file") << false << false;
        QTest::newRow("rename a folder") << true << false;
        QTest::newRow("move a file") << false << true;
        QTest::newRow("move a folder") << true << true;
    }

    void localRenamesAndMovesNeverReplace()
    {
        QFETCH(bool, folderItem);
        QFETCH(bool, viaMove);
        // A move keeps the name and meets into/item; a rename stays in its folder and meets
        // from/taken. Both start from the same source.
        const QString source = local(u"from/item"_s);
        const QString target = viaMove ? local(u"into/item"_s) : local(u"from/taken"_s);
        // The folders come into being as parents of the files written into them. Different file
        // names inside reveal a merge, which equal names would hide.
        if (folderItem) {
            writeFile(source + u"/inside.txt"_s, "source");
            writeFile(target + u"/kept.txt"_s, "target");
        } else {
            writeFile(source, "source");
            writeFile(target, "target");
        }
        const std::optional<PemoError> failure = errorOf([&] {
            if (viaMove)
                testing::run(FileOperations::moveLocal({source}, local(u"into"_s)));
            else
                testing::run(FileOperations::renameLocal(localItem(source), u"taken"_s));
        });
        // The local error names the full path of the taken target for a rename as well as for a
        // move.
        QCOMPARE(failure, std::optional<PemoError>(PemoError::alreadyExists(target)));
        if (folderItem) {
            QCOMPARE(readFile(source + u"/inside.txt"_s), QByteArray("source"));
            QCOMPARE(readFile(target + u"/kept.txt"_s), QByteArray("target"));
            QVERIFY(!QFileInfo::exists(target + u"/inside.txt"_s));
        } else {
            QCOMPARE(readFile(source), QByteArray("source"));
            QCOMPARE(readFile(target), QByteArray("target"));
        }
    }

    // One file already lies in the target folder and one does not. The first must be passed over
    // without an error, or the second would not be moved.
    void localMovesSkipWhatIsAlreadyThere()
    {
        writeFile(local(u"into/here.txt"_s), "here");
        writeFile(local(u"there.txt"_s), "there");
        // The target is given with a trailing slash, so the folder of here.txt has to be
        // recognised as the same one although the texts differ.
        testing::run(FileOperations::moveLocal({local(u"into/here.txt"_s), local(u"there.txt"_s)}, local(u"into/"_s)));
        QCOMPARE(readFile(local(u"into/here.txt"_s)), QByteArray("here"));
        QCOMPARE(readFile(local(u"into/there.txt"_s)), QByteArray("there"));
        QVERIFY(!QFileInfo::exists(local(u"there.txt"_s)));
    }

    // Copied in from elsewhere: the originals stay, folders come with their contents, a taken
    // name stops the copy and keeps what is there.
    void localCopiesKeepTheOriginals()
    {
        writeFile(local(u"outside/photo.jpg"_s), "jpeg");
        writeFile(local(u"outside/album/one.jpg"_s), "one");
        writeFile(local(u"into/here.txt"_s), "here");
        // The third source already lies in the target folder. It is left alone, not reported as a
        // taken name, and the call succeeds.
        testing::run(FileOperations::copyLocal(
            {local(u"outside/photo.jpg"_s), local(u"outside/album"_s), local(u"into/here.txt"_s)}, local(u"into"_s)));
        QCOMPARE(readFile(local(u"into/photo.jpg"_s)), QByteArray("jpeg"));
        QCOMPARE(readFile(local(u"into/album/one.jpg"_s)), QByteArray("one"));
        QCOMPARE(readFile(local(u"outside/photo.jpg"_s)), QByteArray("jpeg"));
        QCOMPARE(readFile(local(u"into/here.txt"_s)), QByteArray("here"));

        // New contents for the original make it visible whether the second copy has overwritten
        // the first.
        writeFile(local(u"outside/photo.jpg"_s), "newer");
        const std::optional<PemoError> failure = errorOf(
            [&] { testing::run(FileOperations::copyLocal({local(u"outside/photo.jpg"_s)}, local(u"into"_s))); });
        QCOMPARE(failure, std::optional<PemoError>(PemoError::alreadyExists(local(u"into/photo.jpg"_s))));
        QCOMPARE(readFile(local(u"into/photo.jpg"_s)), QByteArray("jpeg"));
    }

    // Across file systems a move copies without replacing, then removes the original.
    void localMovesCrossFileSystems()
    {
        QTemporaryDir other(u"/dev/shm/pemo-move-XXXXXX"_s);
        // The test needs two different devices, because on a single one a move can be a plain
        // rename and the copying would not be exercised.
        if (!other.isValid() || QStorageInfo(other.path()).device() == QStorageInfo(folder->path()).device())
            QSKIP("no second file system at /dev/shm");
        writeFile(local(u"tree/sub/file.txt"_s), "deep");
        // The link holds a path relative to its own folder, so it stays valid inside the moved
        // tree only if it is copied as a link with its text unchanged.
        QVERIFY(QFile::link(u"sub/file.txt"_s, local(u"tree/link"_s)));
        // An explicit mode gives the group its read bit whatever the umask of the run is; the bit
        // is looked for again after the move.
        QVERIFY(::chmod(QFile::encodeName(local(u"tree/sub/file.txt"_s)).constData(), 0640) == 0);
        // The name is taken by a folder on the other side and carried by a file on this side, so a
        // clash between different kinds is covered too.
        writeFile(other.filePath(u"taken/x"_s), "x");
        writeFile(local(u"taken"_s), "mine");

        testing::run(FileOperations::moveLocal({local(u"tree"_s)}, other.path()));
        QCOMPARE(readFile(other.filePath(u"tree/sub/file.txt"_s)), QByteArray("deep"));
        // The target is reported as an absolute path worked out from the folder of the link. It
        // must lie in the new tree and not point back to the old one.
        QCOMPARE(QFileInfo(other.filePath(u"tree/link"_s)).symLinkTarget(), other.filePath(u"tree/sub/file.txt"_s));
        QCOMPARE(QFileInfo(other.filePath(u"tree/sub/file.txt"_s)).permissions() & QFile::ReadGroup, QFile::ReadGroup);
        QVERIFY(!QFileInfo::exists(local(u"tree"_s)));

        const std::optional<PemoError> failure =
            errorOf([&] { testing::run(FileOperations::moveLocal({local(u"taken"_s)}, other.path())); });
        QCOMPARE(failure, std::optional<PemoError>(PemoError::alreadyExists(other.filePath(u"taken"_s))));
        // The original is removed only after a successful copy, so a refused move must leave it in
        // place.
        QCOMPARE(readFile(local(u"taken"_s)), QByteArray("mine"));
        QCOMPARE(readFile(other.filePath(u"taken/x"_s)), QByteArray("x"));
    }

    // Duplicates two files and a folder in one call, then checks that the chosen names respect the
    // listing and that the disk has the last word.
    void localDuplicatesTakeFreeCopyNames()
    {
        writeFile(local(u"report.txt"_s), "report");
        writeFile(local(u"notes.txt"_s), "notes");
        writeFile(local(u"report copy.txt"_s), "older copy");
        writeFile(local(u"Photos/one.jpg"_s), "one");
        const QSet<QString> listed{u"report.txt"_s, u"notes.txt"_s, u"report copy.txt"_s, u"Photos"_s};

        testing::run(FileOperations::duplicateLocal(
            {localItem(local(u"report.txt"_s)), localItem(local(u"notes.txt"_s)), localItem(local(u"Photos"_s))},
            folder->path(), listed));
        // The suffix depends on the language. In English "report copy.txt" is taken, so the next
        // is "report copy 2.txt"; in German "report Kopie.txt" is still free.
        if (L10n::current() == L10n::Language::english) {
            QCOMPARE(readFile(local(u"report copy 2.txt"_s)), QByteArray("report"));
            QCOMPARE(readFile(local(u"notes copy.txt"_s)), QByteArray("notes"));
            QCOMPARE(readFile(local(u"Photos copy/one.jpg"_s)), QByteArray("one"));
        } else {
            QCOMPARE(readFile(local(u"report Kopie.txt"_s)), QByteArray("report"));
            QCOMPARE(readFile(local(u"notes Kopie.txt"_s)), QByteArray("notes"));
            QCOMPARE(readFile(local(u"Photos Kopie/one.jpg"_s)), QByteArray("one"));
        }
        QCOMPARE(readFile(local(u"report copy.txt"_s)), QByteArray("older copy"));

        // A copy name taken on the disk but missing from the listing is not replaced.
        writeFile(local(u"x.txt"_s), "x");
        // This is the very name the duplicate of x.txt will pick, since the listing passed below
        // holds nothing but x.txt.
        const QString hidden = local(L(u"x Kopie.txt"_s, u"x copy.txt"_s));
        writeFile(hidden, "unlisted");
        const std::optional<PemoError> failure = errorOf([&] {
            testing::run(FileOperations::duplicateLocal({localItem(local(u"x.txt"_s))}, folder->path(), {u"x.txt"_s}));
        });
        QCOMPARE(failure, std::optional<PemoError>(PemoError::alreadyExists(hidden)));
        QCOMPARE(readFile(hidden), QByteArray("unlisted"));
    }

    // The first failure stops; what went before is in the Trash with its information, the rest untouched.
    void localDeletesGoToTheTrash()
    {
        writeFile(local(u"one.txt"_s), "1");
        writeFile(local(u"three.txt"_s), "3");
        // Built by hand because there is no such file on the disk, which is what makes the second
        // of the three deletions fail.
        const FileItem missing{u"two.txt"_s, local(u"two.txt"_s), false, false, 0, std::nullopt, std::nullopt};
        const QString failure = failureOf([&] {
            testing::run(FileOperations::trashLocal({localItem(local(u"one.txt"_s)), missing, localItem(local(u"three.txt"_s))}));
        });
        QVERIFY2(failure.contains(local(u"two.txt"_s)), qPrintable(failure));
        QVERIFY(!QFileInfo::exists(local(u"one.txt"_s)));
        QCOMPARE(readFile(local(u"three.txt"_s)), QByteArray("3"));

        const QString trash = home.path() + u"/data/Trash"_s;
        // The Trash may store a file under a changed name if its own is taken, so the file is
        // looked up by a pattern and its stored name is used from here on.
        const QStringList trashed = QDir(trash + u"/files"_s).entryList({u"one*.txt"_s}, QDir::Files);
        QCOMPARE(trashed.size(), 1);
        QCOMPARE(readFile(trash + u"/files/"_s + trashed.first()), QByteArray("1"));
        // By the freedesktop rules each trashed file has an information file of the same stored
        // name with .trashinfo added.
        const QByteArray info = readFile(trash + u"/info/"_s + trashed.first() + u".trashinfo"_s);
        // Only the file name is looked for in the path, as the entry may be percent-encoded or
        // relative.
        QVERIFY2(info.contains("Path=") && info.contains("one.txt") && info.contains("DeletionDate="), info.constData());
    }
};

// Starts a QCoreApplication without any user interface, so the tests run on machines without a
// display.
QTEST_GUILESS_MAIN(FileOperationsTests)
#include "FileOperationsTests.moc"
