/*
 * Checks how a selection of files and folders becomes a transfer plan, for uploads from real
 * temporary folders and for downloads from an in-memory server listing. A case builds its source
 * tree, asks TransferPlanner for a plan, then compares the plan's directories and its records,
 * which planned() reduces to the fields that differ between cases. Failure cases expect a
 * PemoError and also look at the local disk, because a plan that fails must leave no folder
 * behind. Cases share only the constant time and bookmark id.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Support/ListingBackend.hpp"
#include "TransferPlanner.hpp"

#include "Support/ReadOverride.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using pemo::testing::ListingBackend;

namespace {

const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
// Random per run, so a record can carry this id only if the planner passed on the one it was
// given.
const QUuid bookmark = QUuid::createUuid();

// Makes missing parent folders first, so a nested path such as sub/b.txt needs no setup. A short
// write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Planned {
    QString local;
    QString remote;
    qint64 size;
    bool operator==(const Planned&) const = default;
};

// Returns the records in plan order. One record with another direction, a foreign bookmark or any
// field not as for a fresh, unstarted transfer empties the whole result, so such a mistake shows
// up as a wrong count or a failed comparison in the calling case.
QList<Planned> planned(const TransferPlan& plan, TransferDirection direction)
{
    QList<Planned> result;
    for (const TransferRecord& r : plan.records) {
        if (r.direction != direction || r.bookmarkID != bookmark || r.state != TransferState::pending
            || r.priority != TransferPriority::normal || r.transferredBytes != 0 || r.errorMessage
            || r.finishedAt || r.sourceSize || r.sourceModified || !r.createdAt.isValid())
            return {};
        result.append(Planned{r.localPath, r.remotePath, r.totalBytes});
    }
    return result;
}

// The name is the part after the last slash: /s/tree gives tree.
FileItem folderItem(const QString& path)
{
    return FileItem{path.section(u'/', -1), path, true, false, 0, base, 0755};
}

FileItem fileItem(const QString& path, qint64 size)
{
    return FileItem{path.section(u'/', -1), path, false, false, size, base, 0644};
}

} // namespace

namespace QTest {
// Lets QCOMPARE print both sides when they differ. It has to be declared before the first
// comparison of Planned values, and the text comes from qstrdup because Qt Test frees it with
// delete[].
template <> char* toString(const Planned& p)
{
    return qstrdup(QStringLiteral("%1 -> %2 (%3)").arg(p.local, p.remote).arg(p.size).toUtf8().constData());
}
} // namespace QTest

class TransferPlannerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptySelection()
    {
        ListingBackend fs;
        QCOMPARE(TransferPlanner::uploads({}, u"/r"_s, bookmark), TransferPlan{});
        QCOMPARE(TransferPlanner::downloadPlan({}, fs, u"/tmp"_s, bookmark, {}), TransferPlan{});
        // With nothing selected the server must not be asked at all.
        QCOMPARE(fs.listCalls(), 0);
    }

    void uploadsFilesAndFolders()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"proj"_s);
        QVERIFY(writeFile(root + u"/a.txt"_s, "aaa"));
        QVERIFY(writeFile(root + u"/.hidden"_s, "h"));
        QVERIFY(writeFile(root + u"/sub/b.txt"_s, "bb"));
        QVERIFY(writeFile(dir.filePath(u"single.bin"_s), "12345"));
        QVERIFY(QDir().mkpath(dir.filePath(u"target"_s)));
        QVERIFY(writeFile(dir.filePath(u"target/t"_s), "t"));
        // The link points to a folder holding t, so a walk that followed it would add a directory
        // and a record for that file.
        QVERIFY(QFile::link(dir.filePath(u"target"_s), dir.filePath(u"folder-link"_s)));

        const TransferPlan plan = TransferPlanner::uploads(
            {dir.filePath(u"single.bin"_s), root, dir.filePath(u"folder-link"_s), dir.filePath(u"missing"_s)},
            u"/srv/in"_s, bookmark);
        // Parents come before their subfolders, and neither the link nor the missing path counts
        // as a directory.
        QCOMPARE(plan.directories, (QStringList{u"/srv/in/proj"_s, u"/srv/in/proj/sub"_s}));
        const QList<Planned> records = planned(plan, TransferDirection::upload);
        // One for single.bin, three inside proj, one for the link itself and one for the missing
        // path.
        QCOMPARE(records.size(), 6);
        QCOMPARE(records.first(), (Planned{dir.filePath(u"single.bin"_s), u"/srv/in/single.bin"_s, 5}));
        QCOMPARE(records[4].remote, u"/srv/in/folder-link"_s);
        // A path that does not exist is still planned, with size 0, rather than dropped or thrown
        // on.
        QCOMPARE(records[5], (Planned{dir.filePath(u"missing"_s), u"/srv/in/missing"_s, 0}));
        // Selected items keep their order, so proj's files sit at positions 1 to 3; among
        // themselves their order is left open.
        const QList<Planned> inside = records.mid(1, 3);
        for (const Planned& expected : {Planned{root + u"/a.txt"_s, u"/srv/in/proj/a.txt"_s, 3},
                                        Planned{root + u"/.hidden"_s, u"/srv/in/proj/.hidden"_s, 1},
                                        Planned{root + u"/sub/b.txt"_s, u"/srv/in/proj/sub/b.txt"_s, 2}})
            QVERIFY2(inside.contains(expected), qPrintable(expected.local));

        QSet<QUuid> ids;
        for (const TransferRecord& r : plan.records)
            ids.insert(r.id);
        QCOMPARE(ids.size(), plan.records.size());
    }

    // A folder the walk cannot read is not an empty folder: planning it fails and says which.
    void unreadableFolderFailsThePlan()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"proj"_s);
        QVERIFY(writeFile(root + u"/a.txt"_s, "aaa"));
        QVERIFY(writeFile(root + u"/locked/secret.txt"_s, "s"));
        const QByteArray locked = QFile::encodeName(root + u"/locked"_s);
        QCOMPARE(::chmod(locked.constData(), 0), 0);
        std::optional<PemoError> error;
        {
            // Holds for this block only, so the probe and the planner both run under it.
            const pemo::testing::WithoutReadOverride limits;
            // Opens the folder for real, since mode 000 does not stop a privileged process. If
            // this succeeds, the case can prove nothing and is skipped.
            DIR* probe = ::opendir(locked.constData());
            if (probe)
                ::closedir(probe);
            // QSKIP leaves the function, so the mode is restored first; otherwise the temporary
            // folder could not be cleaned up.
            if (!limits.active() || probe) {
                ::chmod(locked.constData(), 0755);
                QSKIP("this process reads folders of mode 000 and cannot give that up");
            }
            try {
                TransferPlanner::uploads({root}, u"/srv/in"_s, bookmark);
            } catch (const PemoError& caught) {
                // Kept for later, so that the checks, which return on failure, run only after the
                // mode has been restored.
                error = caught;
            }
        }
        ::chmod(locked.constData(), 0755);
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::localFile);
        QVERIFY2(error->payload().contains(root + u"/locked"_s), qPrintable(error->payload()));
    }

    void downloadsFilesAndFolders()
    {
        ListingBackend fs;
        fs.addFile(u"/s/one.txt"_s, "1", base);
        fs.addFile(u"/s/tree/a.txt"_s, "aa", base);
        fs.addFile(u"/s/tree/deep/b.txt"_s, "bbb", base);
        fs.addFile(u"/s/tree/.git/c"_s, "c", base);
        QTemporaryDir local;
        const QString to = local.path();
        const TransferPlan plan = TransferPlanner::downloadPlan(
            {fileItem(u"/s/one.txt"_s, 1), folderItem(u"/s/tree"_s)}, fs, to, bookmark, {});
        // The selected folder comes ahead of those inside it. The order of siblings is open, hence
        // the sorted copy below.
        QCOMPARE(plan.directories.first(), to + u"/tree"_s);
        QStringList folders = plan.directories;
        folders.sort();
        QCOMPARE(folders, (QStringList{to + u"/tree"_s, to + u"/tree/.git"_s, to + u"/tree/deep"_s}));
        const QList<Planned> records = planned(plan, TransferDirection::download);
        QCOMPARE(records.size(), 4);
        QCOMPARE(records.first(), (Planned{to + u"/one.txt"_s, u"/s/one.txt"_s, 1}));
        for (const Planned& expected : {Planned{to + u"/tree/a.txt"_s, u"/s/tree/a.txt"_s, 2},
                                        Planned{to + u"/tree/deep/b.txt"_s, u"/s/tree/deep/b.txt"_s, 3},
                                        Planned{to + u"/tree/.git/c"_s, u"/s/tree/.git/c"_s, 1}})
            QVERIFY2(records.contains(expected), qPrintable(expected.local));
        // downloadPlan only describes the folders; downloads, called next, also creates them.
        QVERIFY(QDir(to).isEmpty());

        const QList<TransferRecord> made = TransferPlanner::downloads(
            {folderItem(u"/s/tree"_s)}, fs, to, bookmark, {});
        QCOMPARE(made.size(), 3);
        QVERIFY(QFileInfo(to + u"/tree/deep"_s).isDir());
        QVERIFY(QFileInfo(to + u"/tree/.git"_s).isDir());
    }

    // A server name is one path component: nothing lands outside the chosen folder.
    void hostileNamesStayOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("slash") << u"../../etc/passwd"_s;
        QTest::newRow("empty") << QString();
        // The literal keeps its length, so the name really holds three characters with the NUL in
        // the middle.
        QTest::newRow("nul") << u"a\u0000b"_s;
    }
    void hostileNamesStayOut()
    {
        QFETCH(QString, name);
        ListingBackend fs;
        fs.addFile(u"/s/ok/x"_s, "x", base);
        // The same name is tried in two ways: here as an entry the server lists inside a folder,
        // and below as an item selected directly.
        fs.appendToListing(u"/s/ok"_s, FileItem{name, u"/s/ok/"_s + name, false, false, 1, base, 0644});
        QTemporaryDir local;
        const FileItem selected{name, u"/s/"_s + name, false, false, 1, base, 0644};
        const TransferPlan plan = TransferPlanner::downloadPlan({selected, folderItem(u"/s/ok"_s)}, fs,
                                                                local.path(), bookmark, {});
        // Both bad entries are left out without failing the plan, and the good neighbour is still
        // planned.
        QCOMPARE(planned(plan, TransferDirection::download),
                 (QList<Planned>{Planned{local.path() + u"/ok/x"_s, u"/s/ok/x"_s, 1}}));
    }

    // No local file can carry a name longer than 255 bytes: the plan names the entry before
    // its folder is listed or any local folder is made.
    void namesTooLongForThisComputerFailThePlan_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("length");
        QTest::newRow("a folder of 4097 bytes") << true << 4097;
        QTest::newRow("a file of 1 MiB") << false << (1 << 20);
        // 256 is the first length over the limit of 255.
        QTest::newRow("a file of 256 bytes") << false << 256;
    }
    void namesTooLongForThisComputerFailThePlan()
    {
        QFETCH(bool, folder);
        QFETCH(int, length);
        // One ASCII letter repeated, so characters and bytes count the same.
        const QString name(length, u'n');
        ListingBackend fs;
        fs.addFile(u"/s/tree/ok.txt"_s, "o", base);
        const QString path = u"/s/tree/"_s + name;
        if (folder)
            fs.addFile(path + u"/inner.txt"_s, "i", base);
        else
            fs.addFile(path, "x", base);
        QTemporaryDir local;
        try {
            TransferPlanner::downloads({folderItem(u"/s/tree"_s)}, fs, local.path(), bookmark, {});
            QFAIL("a name too long for a local file was planned");
        } catch (const PemoError& error) {
            // The error shows only the first 60 characters of the name and an ellipsis, so a name
            // of 1 MiB does not fill the message.
            QCOMPARE(error, PemoError::localFile(u"/s/tree/"_s + name.left(60) + u'…',
                                                 L(u"Der Name ist länger als 255 Byte"_s,
                                                   u"The name is longer than 255 bytes"_s)));
        }
        QVERIFY(!fs.listed().contains(path));
        QVERIFY(QDir(local.path()).isEmpty());

        // Selected by itself, it is refused alike.
        const FileItem selected = folder ? folderItem(path) : fileItem(path, 1);
        QVERIFY_THROWS_EXCEPTION(PemoError, TransferPlanner::downloadPlan({selected}, fs, local.path(), bookmark, {}));
        QVERIFY(!fs.listed().contains(path));
    }

    // A folder this computer already has in another Unicode spelling is used, not doubled.
    void foldersTakeTheLocalSpelling()
    {
        // Both look alike, but the composed form has four code units and the decomposed one five,
        // so a plain string comparison finds them different.
        const QString composed = u"Caf\u00E9"_s;
        const QString decomposed = u"Cafe\u0301"_s;
        ListingBackend fs;
        fs.addFile(u"/s/"_s + decomposed + u"/"_s + decomposed + u"/a.txt"_s, "a", base);
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath(composed + u'/' + composed)));
        const TransferPlan plan = TransferPlanner::downloadPlan({folderItem(u"/s/"_s + decomposed)}, fs,
                                                                local.path(), bookmark, {});
        const QString spelled = local.filePath(composed);
        // The local spelling is taken at both levels, while the remote path below keeps the
        // server's own, by which the file must be requested.
        QCOMPARE(plan.directories, (QStringList{spelled, spelled + u'/' + composed}));
        QCOMPARE(planned(plan, TransferDirection::download),
                 (QList<Planned>{Planned{spelled + u'/' + composed + u"/a.txt"_s,
                                         u"/s/"_s + decomposed + u'/' + decomposed + u"/a.txt"_s, 1}}));
    }

    void failedWalkFailsThePlan()
    {
        ListingBackend fs;
        fs.addFile(u"/s/tree/sub/a"_s, "a", base);
        fs.failListing(u"/s/tree/sub"_s, PemoError::permissionDenied(u"/s/tree/sub"_s));
        QTemporaryDir local;
        try {
            TransferPlanner::downloads({fileItem(u"/s/x"_s, 1), folderItem(u"/s/tree"_s)}, fs, local.path(),
                                       bookmark, {});
            QFAIL("the walk's failure was not thrown");
        } catch (const PemoError& error) {
            // The listing's error arrives unchanged, naming the subfolder that failed and not the
            // selected one.
            QCOMPARE(error, PemoError::permissionDenied(u"/s/tree/sub"_s));
        }
        // Not even tree is made, although it was listed without trouble: folders are created only
        // once the whole walk has succeeded.
        QVERIFY(QDir(local.path()).isEmpty());
    }

    void cancelledDownloadPlan()
    {
        ListingBackend fs;
        fs.addFile(u"/s/tree/a"_s, "a", base);
        std::stop_source stop;
        // Requested before the call, so the planner must throw and not return an empty or partial
        // plan.
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(PemoError, TransferPlanner::downloadPlan({folderItem(u"/s/tree"_s)}, fs, u"/tmp"_s,
                                                                          bookmark, stop.get_token()));
    }

    void createsLocalFolders()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(u"exists"_s)));
        QVERIFY(writeFile(dir.filePath(u"file"_s), "x"));
        TransferPlanner::createLocalDirectories({dir.filePath(u"exists"_s), dir.filePath(u"new/deep"_s)});
        QVERIFY(QFileInfo(dir.filePath(u"new/deep"_s)).isDir());
        try {
            // Folders are made in the order given, up to the first failure: first stays on disk,
            // file/sub fails because file is a regular file, and after is never tried.
            TransferPlanner::createLocalDirectories(
                {dir.filePath(u"first"_s), dir.filePath(u"file/sub"_s), dir.filePath(u"after"_s)});
            QFAIL("a folder was made below a file");
        } catch (const PemoError& error) {
            QCOMPARE(error, localFileError(ENOTDIR, dir.filePath(u"file/sub"_s)));
        }
        QVERIFY(QFileInfo(dir.filePath(u"first"_s)).isDir());
        QVERIFY(!QFileInfo::exists(dir.filePath(u"after"_s)));
    }
};

// The test class is declared in this source file, so its moc output has to be included below,
// after the class.
QTEST_GUILESS_MAIN(TransferPlannerTests)
#include "TransferPlannerTests.moc"
