/*
 * Checks the listing, describing, walking and free-name functions for local folders against real
 * files, links and modes made in a temporary folder. Small helpers build each tree and stop the
 * whole run if that fails, so a wrong result points at the code under test. The functions are
 * called statically and keep no object between calls, so a test is a tree, a call and a
 * comparison. Entries are sorted before comparing wherever the order is not part of what is
 * checked. The test with a locked folder also needs a process that respects folder modes and is
 * skipped where that cannot be had.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalFileSystem.hpp"
#include "LocalFiles.hpp"
#include "RecordingFileSystem.hpp"

#include "Support/ReadOverride.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Makes the missing folders above it too.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening a file for writing does not make its folder, so that has to happen first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// mkpath also succeeds for a folder that already exists, so calls may overlap, as with "sub" and
// "sub/deeper".
void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        qFatal("cannot make %s", qPrintable(path));
}

// The target text is stored as it is and need not exist. A relative one is resolved from the
// folder that holds the link.
void makeLink(const QString& target, const QString& path)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        qFatal("cannot link %s", qPrintable(path));
}

// chmod sets the mode exactly, while modes given when a file or folder is created are reduced by
// the umask.
void setMode(const QString& path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        qFatal("cannot chmod %s", qPrintable(path));
}

// Tries the real thing instead of reading mode bits, because a privileged process may open a
// folder whose mode forbids it.
bool canOpenFolder(const QString& path)
{
    DIR* folder = ::opendir(QFile::encodeName(path).constData());
    if (!folder)
        return false;
    ::closedir(folder);
    return true;
}

// Works on its own copy. Plain code unit order puts names with a leading dot before letters, and
// the expected lists are written that way.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Keeps the order of the walk, so an index in this list is also the index in the list of files.
QStringList relativePaths(const QList<LocalFileSystem::WalkedFile>& files)
{
    QStringList out;
    for (const auto& file : files)
        out.append(file.relativePath);
    return out;
}

} // namespace

// Every test makes its own temporary folder, which is removed with all its content when the test
// ends.
class LocalFileSystemTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listHonoursHiddenNames_data()
    {
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("hidden skipped") << false << QStringList{u"folder"_s, u"visible.txt"_s};
        QTest::newRow("hidden shown") << true
                                      << QStringList{u".hidden"_s, u".hiddenFolder"_s, u"folder"_s, u"visible.txt"_s};
    }
    void listHonoursHiddenNames()
    {
        QFETCH(bool, showHidden);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        writeFile(dir.filePath(u"visible.txt"_s), "12345");
        writeFile(dir.filePath(u".hidden"_s), "h");
        makeFolder(dir.filePath(u"folder"_s));
        makeFolder(dir.filePath(u".hiddenFolder"_s));

        const QList<FileItem> items = LocalFileSystem::list(dir.path(), showHidden);
        QStringList listed;
        for (const FileItem& item : items) {
            listed.append(item.name);
            QCOMPARE(item.path, dir.path() + u'/' + item.name);
            // Listing a folder and asking for a single entry have to agree in all fields, not just
            // in name and path.
            QCOMPARE(item, LocalFileSystem::item(item.path));
        }
        QCOMPARE(sorted(listed), names);
    }

    void listFailsWhenTheFolderCannotBeRead_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("error");
        // The system's own reason is passed on: ENOENT where nothing exists, ENOTDIR where a file
        // stands in place of the folder or in the middle of the path.
        QTest::newRow("missing") << "none" << ENOENT;
        QTest::newRow("a file") << "file" << ENOTDIR;
        QTest::newRow("below a file") << "file/sub" << ENOTDIR;
    }
    void listFailsWhenTheFolderCannotBeRead()
    {
        QFETCH(QString, relative);
        QFETCH(int, error);
        QTemporaryDir dir;
        writeFile(dir.filePath(u"file"_s), "x");
        const QString path = dir.filePath(relative);
        // The message names the folder as the caller gave it, followed by the system's text for
        // the error.
        QCOMPARE(errorOf([&] { LocalFileSystem::list(path, true); }),
                 u"localFile("_s + path + u": "_s + systemErrorText(error) + u')');
    }

    void itemDescribesTheEntryItself_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isSymlink");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("permissions"); // -1: absent
        // The permissions keep the bits above 0777, here the 4 in 04755 and the 1 in 01777 of the
        // next row.
        QTest::newRow("set-user-ID file keeps its special bit") << "setuid" << false << false << 5LL << 04755;
        // A folder reports size 0, whatever size the file system gives for it.
        QTest::newRow("sticky folder, size 0") << "sticky" << true << false << 0LL << 01777;
        // The size of a link is the length of its target text: 6 for "sticky", 7 for "nowhere" in
        // the next row. Neither the folder flag nor the size comes from what the link points to.
        QTest::newRow("link to a folder describes the link") << "folderLink" << false << true << 6LL << 0777;
        QTest::newRow("dangling link") << "dangling" << false << true << 7LL << 0777;
        QTest::newRow("folder given with a trailing slash") << "sticky/" << true << false << 0LL << 01777;
        // A missing entry is no error: name and path are still filled in, while permissions and
        // date have no value.
        QTest::newRow("nothing there: all unavailable") << "missing" << false << false << 0LL << -1;
    }
    void itemDescribesTheEntryItself()
    {
        QFETCH(QString, kind);
        QFETCH(bool, isDirectory);
        QFETCH(bool, isSymlink);
        QFETCH(qint64, size);
        QFETCH(int, permissions);
        QTemporaryDir dir;
        writeFile(dir.filePath(u"setuid"_s), "12345");
        // Set after writing, since a write can clear the set-user-ID bit.
        setMode(dir.filePath(u"setuid"_s), 04755);
        makeFolder(dir.filePath(u"sticky"_s));
        setMode(dir.filePath(u"sticky"_s), 01777);
        makeLink(u"sticky"_s, dir.filePath(u"folderLink"_s));
        makeLink(u"nowhere"_s, dir.filePath(u"dangling"_s));
        // Access and modification time, both a quarter second past a whole second. The expected
        // 1700000000250 milliseconds would miss if the fraction were dropped.
        const timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
        // The flag dates the link itself. Without it the call would follow "folderLink" to the
        // folder and find nothing behind "dangling".
        for (const char* name : {"setuid", "sticky", "folderLink", "dangling"})
            ::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), times,
                        AT_SYMLINK_NOFOLLOW);

        const QString path = dir.filePath(kind);
        const FileItem item = LocalFileSystem::item(path);
        // The trailing slash is dropped from the path, otherwise the name taken from it would be
        // empty.
        const QString expectedPath = kind.endsWith(u'/') ? path.chopped(1) : path;
        QCOMPARE(item.path, expectedPath);
        QCOMPARE(item.name, QFileInfo(expectedPath).fileName());
        QCOMPARE(item.isDirectory, isDirectory);
        QCOMPARE(item.isSymlink, isSymlink);
        QCOMPARE(item.size, size);
        if (permissions < 0) {
            QCOMPARE(item.permissions, std::nullopt);
            QCOMPARE(item.modified, std::nullopt);
        } else {
            QCOMPARE(item.permissions, std::optional<quint16>(permissions));
            QCOMPARE(item.modified, std::optional(QDateTime::fromMSecsSinceEpoch(1700000000250, QTimeZone::utc())));
        }
    }

    void walk_data()
    {
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<QString>("rootSpelling");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("directories");

        // Links count as files, also those to folders. They are not entered, so nothing from
        // outside the root appears, and the content of "sub" appears once.
        const QStringList files{u"a.txt"_s,      u"dangling"_s,        u"linkToOutside"_s,
                                u"linkToSub"_s,  u"sub/b.txt"_s,       u"sub/deeper/c.txt"_s};
        const QStringList folders{u"empty"_s, u"sub"_s, u"sub/deeper"_s};
        QTest::newRow("hidden skipped, also what is inside a hidden folder") << false << "" << files << folders;
        // "inside.txt" has no hidden name itself, but is found only when its hidden folder is
        // entered.
        QTest::newRow("hidden shown")
            << true << "" << sorted(files + QStringList{u".hidden.txt"_s, u".hiddenDir/inside.txt"_s, u"sub/.dot"_s})
            << sorted(folders + QStringList{u".hiddenDir"_s});
        // "/./sub/.." leads back to the root. Relative paths and item paths must come out as for
        // the plain spelling, without the detour in them.
        QTest::newRow("root spelled loosely") << false << "/./sub/.." << files << folders;
        QTest::newRow("root with a trailing slash") << false << "/" << files << folders;
    }
    void walk()
    {
        QFETCH(bool, showHidden);
        QFETCH(QString, rootSpelling);
        QFETCH(QStringList, files);
        QFETCH(QStringList, directories);

        QTemporaryDir dir;
        const QString root = dir.filePath(u"root"_s);
        writeFile(root + u"/a.txt"_s, "a");
        makeFolder(root + u"/sub/deeper"_s);
        makeFolder(root + u"/empty"_s);
        makeFolder(root + u"/.hiddenDir"_s);
        makeFolder(dir.filePath(u"outside"_s));
        writeFile(root + u"/.hidden.txt"_s, "h");
        writeFile(root + u"/.hiddenDir/inside.txt"_s, "i");
        writeFile(root + u"/sub/b.txt"_s, "bb");
        writeFile(root + u"/sub/.dot"_s, ".");
        writeFile(root + u"/sub/deeper/c.txt"_s, "ccc");
        writeFile(dir.filePath(u"outside/secret.txt"_s), "s");
        // Points out of the root to a folder with a file in it. If the walk followed links, that
        // file would turn up in the result.
        makeLink(u"../outside"_s, root + u"/linkToOutside"_s);
        makeLink(u"sub"_s, root + u"/linkToSub"_s);
        makeLink(u"nowhere"_s, root + u"/dangling"_s);

        const LocalFileSystem::WalkResult result = LocalFileSystem::walk(root + rootSpelling, showHidden);
        QCOMPARE(sorted(relativePaths(result.files)), files);
        QCOMPARE(sorted(result.directories), directories);
        QCOMPARE(result.unreadableDirectories, QStringList());

        // Each folder comes after the folder that holds it.
        for (qsizetype i = 0; i < result.directories.size(); ++i) {
            // Cuts off the last component: "sub/deeper" gives "sub", and a folder directly below
            // the root gives an empty string, which has no parent to look for. The order lets a
            // caller create the folders one by one from the front.
            const QString parent = result.directories[i].section(u'/', 0, -2);
            if (!parent.isEmpty())
                QVERIFY2(result.directories.indexOf(parent) < i, qPrintable(result.directories[i]));
        }
        for (const auto& file : result.files) {
            QCOMPARE(file.item.path, root + u'/' + file.relativePath);
            QCOMPARE(file.item.name, file.relativePath.section(u'/', -1));
            QCOMPARE(file.item.isSymlink, file.relativePath.startsWith(u"link"_s) || file.relativePath == u"dangling"_s);
            QVERIFY(!file.item.isDirectory);
        }
        // The entries carry full details from the walk: "ccc" has 3 bytes.
        QCOMPARE(result.files.at(relativePaths(result.files).indexOf(u"sub/deeper/c.txt"_s)).item.size, 3);
    }

    void walkReportsARootItCannotRead_data()
    {
        QTest::addColumn<QString>("root");
        QTest::newRow("missing") << "none";
        QTest::newRow("a file") << "file";
        QTest::newRow("a path through a file") << "file/sub";
    }
    void walkReportsARootItCannotRead()
    {
        QFETCH(QString, root);
        QTemporaryDir dir;
        writeFile(dir.filePath(u"file"_s), "x");
        const LocalFileSystem::WalkResult result = LocalFileSystem::walk(dir.filePath(root), true);
        QCOMPARE(result.files, QList<LocalFileSystem::WalkedFile>());
        QCOMPARE(result.directories, QStringList());
        // One entry holding an empty string: the root's path relative to itself. The walk does not
        // throw, so a caller has to look here to tell a failed root from an empty one.
        QCOMPARE(result.unreadableDirectories, QStringList{QString()});

        // An empty root is something else.
        makeFolder(dir.filePath(u"empty"_s));
        const LocalFileSystem::WalkResult empty = LocalFileSystem::walk(dir.filePath(u"empty"_s), true);
        QCOMPARE(empty.files, QList<LocalFileSystem::WalkedFile>());
        QCOMPARE(empty.unreadableDirectories, QStringList());
    }

    void walkReportsSubfoldersItCannotRead()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        writeFile(root + u"/open/x.txt"_s, "x");
        writeFile(root + u"/locked/secret.txt"_s, "s");
        writeFile(root + u"/locked/inner/deep.txt"_s, "d");
        setMode(root + u"/locked"_s, 0);
        // Restores access on every way out, also after a skip or a failed check. It is declared
        // after the temporary folder and so runs before it, which lets that folder be removed with
        // what lies inside.
        const auto unlock = qScopeGuard([&] { setMode(root + u"/locked"_s, 0755); });

        // Filled inside the block but compared after it, so the reduced rights last no longer than
        // the two calls that need them.
        LocalFileSystem::WalkResult result;
        QString listError;
        {
            const WithoutReadOverride limits;
            // Both conditions are needed: the rights may not have been given up, or the folder may
            // still open in spite of that. Either way the walk would read the locked folder and
            // the expectations below would not hold.
            if (!limits.active() || canOpenFolder(root + u"/locked"_s))
                QSKIP("this process reads folders of mode 000 and cannot give that up");
            result = LocalFileSystem::walk(root, false);
            listError = errorOf([&] { LocalFileSystem::list(root + u"/locked"_s, false); });
        }
        QCOMPARE(relativePaths(result.files), QStringList{u"open/x.txt"_s});
        // The locked folder is still listed, because its name is read from the folder above it. It
        // is reported as unreadable too, while "inner" and the files below stay unknown.
        QCOMPARE(sorted(result.directories), (QStringList{u"locked"_s, u"open"_s}));
        QCOMPARE(result.unreadableDirectories, QStringList{u"locked"_s});
        // Asked for directly, the same folder makes list() fail, whereas the walk goes on with the
        // rest.
        QCOMPARE(listError, u"localFile("_s + root + u"/locked: "_s + systemErrorText(EACCES) + u')');
    }

    void freeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("present"); // "f:" file, "d:" folder, "l:" dangling link
        QTest::addColumn<QString>("expected");
        QTest::newRow("free as it is") << "a.txt" << QStringList{u"f:b.txt"_s} << "a.txt";
        QTest::newRow("two taken") << "a.txt" << QStringList{u"f:a.txt"_s, u"f:a 2.txt"_s} << "a 3.txt";
        // Counting starts at 2 and takes the first free number, so "a 2.txt" is chosen although 3
        // is in use.
        QTest::newRow("a gap is used") << "a.txt" << QStringList{u"f:a.txt"_s, u"f:a 3.txt"_s} << "a 2.txt";
        QTest::newRow("folder without extension") << "Archive" << QStringList{u"d:Archive"_s} << "Archive 2";
        // The entry itself counts and not what it points to. A check that follows the link would
        // find nothing and call the name free.
        QTest::newRow("a dangling link takes the name") << "x.txt" << QStringList{u"l:x.txt"_s} << "x 2.txt";
        // The number goes before the last dot: "archive.tar" and "gz" become "archive.tar 2.gz".
        QTest::newRow("only the last extension") << "archive.tar.gz" << QStringList{u"f:archive.tar.gz"_s}
                                                 << "archive.tar 2.gz";
        // A name whose single dot comes first is all base name, so the number goes to its end.
        QTest::newRow("leading dot is no extension") << ".profile" << QStringList{u"f:.profile"_s} << ".profile 2";
        // Holds on a file system that tells upper from lower case. On one that does not, "A.txt"
        // would be taken by "a.txt".
        QTest::newRow("case matters on this disk") << "A.txt" << QStringList{u"f:a.txt"_s} << "A.txt";
    }
    void freeName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString& entry : present) {
            // Skips the two characters that give the kind, so "f:a 2.txt" makes the file "a
            // 2.txt".
            const QString path = dir.filePath(entry.mid(2));
            if (entry.startsWith(u"f:"_s))
                writeFile(path, "x");
            else if (entry.startsWith(u"d:"_s))
                makeFolder(path);
            else
                makeLink(u"nowhere"_s, path);
        }
        QCOMPARE(LocalFileSystem::freeName(name, dir.path()), expected);
        // A slash after the folder makes no difference, and the result is a bare name without the
        // folder in either case.
        QCOMPARE(LocalFileSystem::freeName(name, dir.path() + u'/'), expected);
    }
};

QTEST_GUILESS_MAIN(LocalFileSystemTests)
#include "LocalFileSystemTests.moc"
