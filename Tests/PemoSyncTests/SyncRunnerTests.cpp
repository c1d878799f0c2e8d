// The synchronisation runner against temporary folders (with a real freedesktop Trash under a
// temporary home), the in-memory backend and a transfer engine whose jobs never finish, so
// that the copies execute() hands over can be read back from the queue.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

#include <sys/stat.h>

#include "InMemoryFileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Posix/LocalMove.hpp"
#include "Support/EngineFixture.hpp"
#include "Support/ListingBackend.hpp"
#include "Support/ReadOverride.hpp"
#include "SyncPlanner.hpp"
#include "SyncRunner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

// A fixed UTC instant that the tests date their files from with addSecs(), so date comparisons
// depend on neither the clock nor the machine's time zone.
const QDateTime T = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
// The server root, without a trailing slash: paths below it are built as R + u"/name", and
// expected texts such as "/srv/gone" spell it out, so changing it means changing those too.
const QString R = u"/srv"_s;

// Behaves like the in-memory server but reports that it does not keep modification dates, which
// makes the planner leave dates out of its comparison.
class DatelessServer : public InMemoryFileSystem {
public:
    bool preservesModificationDates() const override { return false; }
};

// Writes a local file with a chosen date, creating missing parent folders and replacing earlier
// contents. The first step that fails returns false, so callers wrap it in QVERIFY and a broken
// setup is not mistaken for a failing runner.
bool put(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush())
        return false;
    // The date is set last and after the flush in the condition above: bytes still buffered at
    // this point would be written later and move the modification time to now.
    return file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// A file that cannot be opened yields "<missing>", not empty bytes, so a comparison can tell an
// absent file from one that exists and is empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The values go in by position, so they must follow the field order of SyncOptions. Orphans are
// deleted unless a test says otherwise, because most of the mirror tests are about deletions.
// Hidden files are included; a test that wants them left out changes includeHidden afterwards.
SyncOptions options(SyncMode mode, bool deleteOrphans = true)
{
    return SyncOptions{mode, deleteOrphans, 2.0, true, {}, true};
}

// Keeps the order of the log, so a comparison with an expected list checks the sequence of the
// steps as well as their wording.
QStringList messages(const ActivityLog& log, LogEntry::Level level)
{
    QStringList found;
    for (const LogEntry& entry : log.entries())
        if (entry.level == level)
            found.append(entry.message);
    return found;
}

// Reads back what was enqueued. This works because the fixture's jobs do not finish: the records
// stay in the engine with the paths and sizes they were handed over with.
QList<TransferRecord> queued(TransferEngine& engine)
{
    QList<TransferRecord> records;
    for (const TransferSnapshot& snapshot : engine.snapshot())
        records.append(snapshot.record);
    return records;
}

// Builds an enabled action by hand, for paths that a scan of real folders would not produce. The
// reason is onlyLocal whatever the operation, so a test that depends on the reason needs its own
// action.
SyncAction action(const QString& path, SyncOperation operation, std::optional<SyncEntry> local,
                  std::optional<SyncEntry> remote, SyncSide source = SyncSide::local,
                  ConflictResolution resolution = ConflictResolution::skip)
{
    return SyncAction{path, operation, SyncReason::onlyLocal, local, remote, source, resolution, true};
}

SyncEntry file(const QString& path, qint64 size = 1) { return SyncEntry{path, size, T, false}; }

// The warning for a deletion dropped because its target no longer matches the preview. Both
// wordings must equal the runner's text to the character. The caller decides how the path is
// shown: in full for the server, relative to the root for local files.
QString changedText(const QString& shown)
{
    return L(u"Nicht gelöscht, weil es sich seit der Vorschau geändert hat: "_s + shown,
             u"Not deleted because it has changed since the preview: "_s + shown);
}

// The error text for a server path outside its root. The German and English versions use different
// quotation marks, and the comparison covers those as well.
QString outsideText(const QString& path, const QString& root)
{
    return L(u"„"_s + path + u"“ liegt außerhalb von „"_s + root + u"“."_s,
             u"“"_s + path + u"” lies outside of “"_s + root + u"”."_s);
}

// What happens between preview and run in deletionsFollowThePreview(). The order carries meaning:
// values up to serverFileInFolderChanged are applied to the server, later ones to the local
// folder. A new server change must therefore go before that value's successor, and the comparison
// there must name the last server value.
enum class Change {
    serverFileGrew,
    serverFileRedated,
    serverFileBecameFolder,
    serverFolderGotFile,
    serverFileInFolderChanged,
    localFileChanged,
    localFileRedated,
    localFolderGotFile,
    localFileInFolderChanged,
};

} // namespace

// Lets the data tables carry these enums as typed columns. ConflictResolution is not declared
// here, which is why conflictsAreSettledAsChosen() passes it as an int and converts it back.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(SyncMode)
Q_DECLARE_METATYPE(SyncOperation)

class SyncRunnerTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Set in initTestCase() to the Trash folder below m_home. Trashed items lie in its "files"
    // folder, their descriptions in "info".
    QString m_trash;

    // One case: a local root below the temporary home (so the Trash is on its file system),
    // the engine fixture's in-memory server with its root folder, and the fixture's log.
    struct Case {
        // The order of the members matters, as they are initialised in it: local is built from
        // dir's path, and server refers to an object that fixture owns. Destruction runs
        // backwards, so the engine is gone before its temporary folder is removed.
        QTemporaryDir dir;
        QString local;
        testing::EngineFixture fixture;
        InMemoryFileSystem& server;

        explicit Case(const QString& home)
            : dir(home + u"/case-XXXXXX"_s), local(dir.path() + u"/local"_s), server(*fixture.server)
        {
            // The root is a subfolder of dir, not dir itself. That leaves room beside it for files
            // that lie outside the root but are still cleaned up with the case, such as victim.txt
            // in pathsStayInsideTheLocalRoot().
            QDir().mkpath(local);
            server.createDirectory(R, {});
        }
        QString at(const QString& relative) const { return local + u'/' + relative; }
        // Takes the server as a parameter so that a test can preview against another backend than
        // the fixture's. execute() and run() below work on the fixture's server, so such a test
        // has to call SyncRunner::execute() itself.
        SyncRunner::Preview preview(RemoteFileSystem& fs, const SyncOptions& options)
        {
            return SyncRunner::previewDetailed(fs, local, R, options, {});
        }
        SyncRunner::Preview preview(const SyncOptions& options) { return preview(server, options); }
        // The log may be null. An exception from the runner passes through to the test.
        SyncRunner::Summary execute(const QList<SyncAction>& actions, const SyncRunner::Scans& seen,
                                    ActivityLog* log)
        {
            // The copies go to the engine as the application hands them over.
            SyncRunner::Outcome outcome = SyncRunner::execute(actions, seen, server, local, R, fixture.bookmarkA, log, {});
            // Reached only when the runner returns. If a step throws, the outcome is lost and no
            // copy is queued, not even one planned before the failing step; several tests check
            // for the empty queue.
            fixture.engine->enqueue(outcome.transfers);
            return outcome.summary;
        }
        // Passes on the scans belonging to the preview. The runner compares the current state with
        // them before it deletes, so actions from one preview must not be combined with scans from
        // another.
        SyncRunner::Summary run(const SyncRunner::Preview& preview)
        {
            return execute(preview.actions, preview.scans, fixture.log.get());
        }
    };

    // An item counts as trashed when both the item and its .trashinfo description exist, as the
    // freedesktop layout demands. The lookup uses the original name, which holds only while
    // nothing of that name is in the Trash already; init() sees to that.
    bool trashed(const QString& name) const
    {
        return QFileInfo::exists(m_trash + u"/files/"_s + name)
            && QFileInfo::exists(m_trash + u"/info/"_s + name + u".trashinfo"_s);
    }

private Q_SLOTS:
    // Runs once before the tests. The environment has to point at the temporary home before
    // anything is trashed, otherwise the items would land in the real user's Trash.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The Trash of the home the local roots lie in, so that moves into it stay on one file system.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // The freedesktop home Trash is "$XDG_DATA_HOME/Trash". Setting HOME alone would not be
        // enough on a machine where XDG_DATA_HOME is already set.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + u"/data"_s));
        m_trash = m_home.path() + u"/data/Trash"_s;
        QVERIFY(QDir().mkpath(m_home.path() + u"/data"_s));
    }

    // Runs before each test function and each data row. Several of them trash an "orphan.txt";
    // with one left over from an earlier row, the next would be stored under another name and
    // trashed() would look at the old one.
    void init() { QDir(m_trash).removeRecursively(); }

    // Checks what the scans report before any planning: hidden files are in, folders are entries
    // of their own, and a link is listed but not entered.
    void scansBothTrees()
    {
        Case c(m_home.path());
        QVERIFY(put(c.at(u"a.txt"_s), "aaa", T));
        QVERIFY(put(c.at(u".hidden"_s), "h", T));
        QVERIFY(put(c.at(u"folder/inner.txt"_s), "inner", T.addSecs(5)));
        // The link's target has a subfolder, so a scan that followed the link would show itself by
        // an entry "link/deep".
        QVERIFY(QDir().mkpath(c.at(u"outside-target/deep"_s)));
        QVERIFY(QFile::link(c.at(u"outside-target"_s), c.at(u"link"_s)));
        c.server.addFile(R + u"/x.txt"_s, "xx", T);
        c.server.addFile(R + u"/.env"_s, "e", T);
        c.server.addFile(R + u"/d/y.txt"_s, "yyy", T.addSecs(9));

        // The local scan lists files first and folders after them. The index of the first folder
        // splits the list, and everything from there on must be a folder. Beyond that no order is
        // checked, hence the sets below.
        const QList<SyncEntry> local = SyncRunner::scanLocal(c.local);
        const qsizetype firstFolder =
            std::find_if(local.cbegin(), local.cend(), [](const SyncEntry& e) { return e.isDirectory; }) - local.cbegin();
        QVERIFY(std::all_of(local.cbegin() + firstFolder, local.cend(), [](const SyncEntry& e) { return e.isDirectory; }));
        const QSet<SyncEntry> localSet(local.cbegin(), local.cend());
        QVERIFY(localSet.contains(SyncEntry{u"a.txt"_s, 3, T, false}));
        QVERIFY(localSet.contains(SyncEntry{u".hidden"_s, 1, T, false}));
        QVERIFY(localSet.contains(SyncEntry{u"folder/inner.txt"_s, 5, T.addSecs(5), false}));
        // A local folder is reported with size 0 and no date, so a folder's changing modification
        // time cannot make it look different.
        QVERIFY(localSet.contains(SyncEntry{u"folder"_s, 0, std::nullopt, true}));
        const auto link = std::find_if(local.cbegin(), local.cend(), [](const SyncEntry& e) { return e.relativePath == u"link"_s; });
        QVERIFY(link != local.cend());
        // The link points to a folder but is reported as a file. noCopyGoesThroughALocalLink()
        // builds on this.
        QVERIFY(!link->isDirectory);
        QVERIFY(std::none_of(local.cbegin(), local.cend(), [](const SyncEntry& e) { return e.relativePath.startsWith(u"link/"_s); }));

        const QList<SyncEntry> remote = SyncRunner::scanRemote(c.server, R, {});
        const QSet<SyncEntry> remoteSet(remote.cbegin(), remote.cend());
        // Three files and the folder "d", which addFile() created on the way to d/y.txt. The exact
        // count also rules out an entry for the root itself.
        QCOMPARE(remote.size(), 4);
        QVERIFY(remoteSet.contains(SyncEntry{u"x.txt"_s, 2, T, false}));
        QVERIFY(remoteSet.contains(SyncEntry{u".env"_s, 1, T, false}));
        QVERIFY(remoteSet.contains(SyncEntry{u"d/y.txt"_s, 3, T.addSecs(9), false}));
        // Unlike a local folder, one on the server keeps the date its listing gives, here the one
        // of the file it was created for.
        QVERIFY(remoteSet.contains(SyncEntry{u"d"_s, 0, T.addSecs(9), true}));
    }

    // The column "planned" tells whether same.txt must turn up among the actions. The rows pair
    // each answer with a server that keeps dates or one that does not, across all three modes.
    void previewComparesDatesOnlyWhereKept_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<bool>("keepsDates");
        QTest::addColumn<bool>("planned");
        QTest::newRow("upload, dates kept") << SyncMode::upload << true << true;
        QTest::newRow("upload, no dates") << SyncMode::upload << false << false;
        QTest::newRow("download, dates kept") << SyncMode::download << true << true;
        QTest::newRow("two-way, no dates") << SyncMode::twoWay << false << false;
    }
    // Also covers the preview's other results: the short form must plan the same as the detailed
    // one, and the destination list must contain the receiving side's entries without hidden ones.
    void previewComparesDatesOnlyWhereKept()
    {
        QFETCH(SyncMode, mode);
        QFETCH(bool, keepsDates);
        QFETCH(bool, planned);
        Case c(m_home.path());
        DatelessServer dateless;
        InMemoryFileSystem& server = keepsDates ? c.server : dateless;
        if (!keepsDates)
            server.createDirectory(R, {});
        // Same size, an hour apart: only a comparable date makes it a change.
        QVERIFY(put(c.at(u"same.txt"_s), "1234", T.addSecs(3600)));
        server.addFile(R + u"/same.txt"_s, "4321", T);
        QVERIFY(put(c.at(u"local-only.txt"_s), "l", T));
        QVERIFY(put(c.at(u".git/config"_s), "c", T));
        server.addFile(R + u"/remote-only.txt"_s, "r", T);

        SyncOptions chosen = options(mode);
        // .git/config exists on the local side alone. With hidden files excluded it must be
        // missing from the destination list as well, which the two local-destination rows check.
        chosen.includeHidden = false;
        const SyncRunner::Preview preview = c.preview(server, chosen);
        QCOMPARE(std::any_of(preview.actions.cbegin(), preview.actions.cend(),
                             [](const SyncAction& a) { return a.relativePath == u"same.txt"_s; }),
                 planned);
        // preview() and previewDetailed() must agree on the actions; the second adds the scans,
        // the destination and the guard's flag.
        QCOMPARE(SyncRunner::preview(server, c.local, R, chosen, {}), preview.actions);
        QVERIFY(!preview.deletionBlockedByEmptySource);

        QStringList destination;
        for (const SyncEntry& entry : preview.destination)
            destination.append(entry.relativePath);
        destination.sort();
        // For an upload the destination is the server, for a download it is the local folder.
        // Two-way sync has no single destination and reports the local side.
        const QStringList expected = mode == SyncMode::upload ? QStringList{u"remote-only.txt"_s, u"same.txt"_s}
                                                              : QStringList{u"local-only.txt"_s, u"same.txt"_s};
        QCOMPARE(destination, expected);
    }

    // An empty source would turn an upload mirror into the deletion of everything on the server.
    // Here the local folder is empty and the server holds keep.txt: instead of one deletion the
    // plan has no action, and the flag tells the caller why.
    void previewReportsTheEmptySourceGuard()
    {
        Case c(m_home.path());
        c.server.addFile(R + u"/keep.txt"_s, "k", T);
        const SyncRunner::Preview preview = c.preview(options(SyncMode::upload));
        QVERIFY(preview.deletionBlockedByEmptySource);
        QVERIFY(preview.actions.isEmpty());
    }

    void executeMirrorsToTheServer_data()
    {
        QTest::addColumn<bool>("withLog");
        QTest::newRow("with log") << true;
        QTest::newRow("without log") << false;
    }
    // Runs an upload mirror with each kind of step except conflicts. The second row passes a null
    // log: the run must give the same result, and the fixture's log must stay empty.
    void executeMirrorsToTheServer()
    {
        QFETCH(bool, withLog);
        Case c(m_home.path());
        QVERIFY(put(c.at(u"new.txt"_s), "new!", T));
        QVERIFY(put(c.at(u"sub/changed.txt"_s), "changed", T.addSecs(60)));
        QVERIFY(QDir().mkpath(c.at(u"empty"_s)));
        c.server.addFile(R + u"/sub/changed.txt"_s, "old", T);
        c.server.addFile(R + u"/orphan.txt"_s, "o", T);
        // Two files in nested folders, yet the plan has a single action for "gone": an orphaned
        // folder is deleted as a whole, not file by file.
        c.server.addFile(R + u"/gone/y.txt"_s, "y", T);
        c.server.addFile(R + u"/gone/deeper/z.txt"_s, "z", T);

        const SyncRunner::Preview preview = c.preview(options(SyncMode::upload));
        QCOMPARE(preview.actions.size(), 5); // empty, gone, new.txt, orphan.txt, sub/changed.txt
        ActivityLog* log = withLog ? c.fixture.log.get() : nullptr;
        const SyncRunner::Summary summary = c.execute(preview.actions, preview.scans, log);
        // The fields count transfers, deletions, conflicts renamed aside and skipped actions. Of
        // the five actions, new.txt and sub/changed.txt are transfers, gone and orphan.txt
        // deletions; creating the folder "empty" is carried out but counted nowhere.
        QCOMPARE(summary, (SyncRunner::Summary{2, 2, 0, 0}));

        const auto nodes = c.server.nodes();
        QVERIFY(nodes.value(R + u"/empty"_s).isDirectory());
        QVERIFY(!nodes.contains(R + u"/orphan.txt"_s));
        for (const QString& path : nodes.keys())
            QVERIFY2(!path.startsWith(R + u"/gone"_s), qPrintable(path));

        const QList<TransferRecord> records = queued(*c.fixture.engine);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).localPath, c.at(u"new.txt"_s));
        QCOMPARE(records.at(0).remotePath, R + u"/new.txt"_s);
        QCOMPARE(records.at(0).totalBytes, 4);
        QCOMPARE(records.at(1).localPath, c.at(u"sub/changed.txt"_s));
        QCOMPARE(records.at(1).remotePath, R + u"/sub/changed.txt"_s);
        // The size comes from the sending side: "changed" has 7 bytes, while the server's "old"
        // has 3.
        QCOMPARE(records.at(1).totalBytes, 7);
        for (const TransferRecord& record : records) {
            QCOMPARE(record.direction, TransferDirection::upload);
            QCOMPARE(record.bookmarkID, c.fixture.bookmarkA);
            QCOMPARE(record.transferredBytes, 0);
            QCOMPARE(record.priority, TransferPriority::normal);
            QVERIFY(!record.errorMessage && !record.sourceSize && !record.sourceModified);
        }

        // Deletions are logged with their full server path and in path order, so "gone" comes
        // before "orphan.txt". The new folder and the copies leave no entry, and the count below
        // shows there is none at another level either.
        const QStringList expected = withLog ? QStringList{L(u"Auf dem Server gelöscht: /srv/gone"_s, u"Deleted on server: /srv/gone"_s),
                                                           L(u"Auf dem Server gelöscht: /srv/orphan.txt"_s, u"Deleted on server: /srv/orphan.txt"_s)}
                                             : QStringList{};
        QCOMPARE(messages(*c.fixture.log, LogEntry::Level::info), expected);
        QCOMPARE(c.fixture.log->entries().size(), expected.size());
    }

    // The opposite direction: local orphans go to the Trash instead of being deleted for good, and
    // log entries name them relative to the local root.
    void executeMirrorsToThisComputer()
    {
        Case c(m_home.path());
        QVERIFY(put(c.at(u"orphan.txt"_s), "o", T));
        QVERIFY(put(c.at(u"old/z.txt"_s), "z", T));
        QVERIFY(put(c.at(u"keep.txt"_s), "k", T));
        c.server.addFile(R + u"/keep.txt"_s, "k", T);
        c.server.addFile(R + u"/fresh/x.txt"_s, "fresh", T);
        c.server.createDirectory(R + u"/empty"_s, {});

        const SyncRunner::Preview preview = c.preview(options(SyncMode::download));
        // One transfer (fresh/x.txt) and two deletions (old, orphan.txt). keep.txt is equal on
        // both sides and needs no action; the new folder "empty" is not counted.
        QCOMPARE(c.run(preview), (SyncRunner::Summary{1, 2, 0, 0}));

        QVERIFY(!QFileInfo::exists(c.at(u"orphan.txt"_s)));
        QVERIFY(!QFileInfo::exists(c.at(u"old"_s)));
        QVERIFY(trashed(u"orphan.txt"_s));
        QVERIFY(trashed(u"old"_s));
        // The folder is moved in one piece, so its file is found below it in the Trash and can be
        // restored together with it.
        QCOMPARE(contents(m_trash + u"/files/old/z.txt"_s), QByteArray("z"));
        QVERIFY(QFileInfo(c.at(u"empty"_s)).isDir());
        QCOMPARE(contents(c.at(u"keep.txt"_s)), QByteArray("k"));

        const QList<TransferRecord> records = queued(*c.fixture.engine);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).direction, TransferDirection::download);
        QCOMPARE(records.at(0).localPath, c.at(u"fresh/x.txt"_s));
        QCOMPARE(records.at(0).remotePath, R + u"/fresh/x.txt"_s);
        QCOMPARE(records.at(0).totalBytes, 5);
        QCOMPARE(messages(*c.fixture.log, LogEntry::Level::info),
                 (QStringList{L(u"In den Papierkorb gelegt: old"_s, u"Moved to Trash: old"_s),
                              L(u"In den Papierkorb gelegt: orphan.txt"_s, u"Moved to Trash: orphan.txt"_s)}));
    }

    void conflictsAreSettledAsChosen_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<int>("resolution");
        QTest::newRow("rename on the server") << SyncMode::upload << int(ConflictResolution::rename);
        QTest::newRow("keep both on the server") << SyncMode::upload << int(ConflictResolution::keepBoth);
        QTest::newRow("rename here") << SyncMode::download << int(ConflictResolution::rename);
        QTest::newRow("keep both here") << SyncMode::download << int(ConflictResolution::keepBoth);
        QTest::newRow("skip") << SyncMode::download << int(ConflictResolution::skip);
    }
    // Upload and download mirror each other here. With rename, the file already at the destination
    // moves aside and the copy takes its name; with keepBoth that file stays and the copy takes
    // the other name; with skip nothing happens.
    void conflictsAreSettledAsChosen()
    {
        QFETCH(SyncMode, mode);
        QFETCH(int, resolution);
        const auto chosen = ConflictResolution(resolution);
        Case c(m_home.path());
        // Each side newer than the other's direction allows: a conflict in either mirror.
        const bool upload = mode == SyncMode::upload;
        // The destination's file is 600 seconds newer: on the server for an upload, here for a
        // download. Overwriting it would lose the newer version, so the planner reports a conflict
        // instead of a copy.
        QVERIFY(put(c.at(u"doc.txt"_s), "local", upload ? T : T.addSecs(600)));
        c.server.addFile(R + u"/doc.txt"_s, "server!", upload ? T.addSecs(600) : T);

        SyncRunner::Preview preview = c.preview(options(mode));
        QCOMPARE(preview.actions.size(), 1);
        QCOMPARE(preview.actions.at(0).operation, SyncOperation::conflict);
        preview.actions[0].resolution = chosen;
        const QSet<QString> taken{u"doc.txt"_s};
        // The expected name comes from the planner's own function, given the names already taken
        // and the current UTC time, so the test need not repeat how such names are formed.
        const QString aside = SyncPlanner::conflictName(u"doc.txt"_s, taken, QDateTime::currentDateTimeUtc());
        const SyncRunner::Summary summary = c.run(preview);

        const QList<TransferRecord> records = queued(*c.fixture.engine);
        if (chosen == ConflictResolution::skip) {
            QCOMPARE(summary, (SyncRunner::Summary{0, 0, 0, 1}));
            QVERIFY(records.isEmpty());
            return;
        }
        const bool renamed = chosen == ConflictResolution::rename;
        // Both choices queue one transfer, but only rename moves an existing file and so raises
        // the third count.
        QCOMPARE(summary, (SyncRunner::Summary{1, 0, renamed ? 1 : 0, 0}));
        QCOMPARE(records.size(), 1);
        const QString target = renamed ? u"doc.txt"_s : aside;
        if (upload) {
            QCOMPARE(records.at(0).remotePath, R + u'/' + target);
            QCOMPARE(records.at(0).localPath, c.at(u"doc.txt"_s));
            QCOMPARE(c.server.data(R + u'/' + aside), renamed ? std::optional(QByteArray("server!")) : std::nullopt);
            // After a rename, doc.txt is absent on the server: the old file has moved away and the
            // new one is merely queued, as the fixture's transfers do not complete.
            QCOMPARE(c.server.data(R + u"/doc.txt"_s), renamed ? std::nullopt : std::optional(QByteArray("server!")));
        } else {
            QCOMPARE(records.at(0).localPath, c.at(target));
            QCOMPARE(records.at(0).remotePath, R + u"/doc.txt"_s);
            QCOMPARE(contents(c.at(aside)), renamed ? QByteArray("local") : QByteArray("<missing>"));
            QCOMPARE(QFileInfo::exists(c.at(u"doc.txt"_s)), !renamed);
        }
    }

    void localMovesNeverReplace_data()
    {
        QTest::addColumn<bool>("folders");
        QTest::newRow("file onto file") << false;
        QTest::newRow("folder onto empty folder") << true;
    }
    // POSIX rename() replaces an existing file without a word, and an empty folder when the source
    // is a folder too. Both cases must fail here, leave source and target as they were, and name
    // the target in the error.
    void localMovesNeverReplace()
    {
        QFETCH(bool, folders);
        QTemporaryDir dir(m_home.path() + u"/move-XXXXXX"_s);
        const QString from = dir.filePath(u"from"_s);
        const QString to = dir.filePath(u"to"_s);
        if (folders) {
            QVERIFY(put(from + u"/inside"_s, "in", T));
            QVERIFY(QDir().mkpath(to));
        } else {
            QVERIFY(put(from, "source", T));
            QVERIFY(put(to, "target", T));
        }
        try {
            moveWithoutReplacing(from, to);
            QFAIL("the move went through");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::alreadyExists(to));
        }
        if (folders) {
            QCOMPARE(contents(from + u"/inside"_s), QByteArray("in"));
            QVERIFY(QDir(to).isEmpty());
        } else {
            QCOMPARE(contents(from), QByteArray("source"));
            QCOMPARE(contents(to), QByteArray("target"));
        }
        // The same source then moves to a free name. This shows that the refusal was due to the
        // target and that the failed attempt left the source usable.
        moveWithoutReplacing(from, dir.filePath(u"free"_s));
        QVERIFY(!QFileInfo::exists(from));
        QVERIFY(QFileInfo::exists(dir.filePath(folders ? u"free/inside"_s : u"free"_s)));
    }

    // Plans three actions (folder, orphan.txt, up.txt) and switches them all off, as a user may do
    // in the preview. They count as skipped, and the server, the queue and the log stay untouched.
    void disabledActionsChangeNothing()
    {
        Case c(m_home.path());
        QVERIFY(put(c.at(u"up.txt"_s), "u", T));
        QVERIFY(QDir().mkpath(c.at(u"folder"_s)));
        c.server.addFile(R + u"/orphan.txt"_s, "o", T);
        SyncRunner::Preview preview = c.preview(options(SyncMode::upload));
        QCOMPARE(preview.actions.size(), 3);
        for (SyncAction& planned : preview.actions)
            planned.isEnabled = false;
        const auto before = c.server.nodes();
        QCOMPARE(c.run(preview), (SyncRunner::Summary{0, 0, 0, 3}));
        QCOMPARE(c.server.nodes(), before);
        QVERIFY(queued(*c.fixture.engine).isEmpty());
        QVERIFY(c.fixture.log->entries().isEmpty());
    }

    // A failing step stops the run without undoing the steps before it, and none after it is
    // carried out. The names start with a to e because the steps run in path order, which fixes
    // what lies before and after the failure.
    void aFailingStepEndsTheRun()
    {
        Case c(m_home.path());
        // Upload mirror, in path order: a server orphan deleted, a copy made, the server's
        // conflicting file renamed aside (which fails), another orphan, another copy.
        c.server.addFile(R + u"/a-orphan.txt"_s, "a", T);
        QVERIFY(put(c.at(u"b-new.txt"_s), "b", T));
        QVERIFY(put(c.at(u"c-conflict.txt"_s), "local c", T));
        c.server.addFile(R + u"/c-conflict.txt"_s, "server c", T.addSecs(600));
        c.server.addFile(R + u"/d-orphan.txt"_s, "d", T);
        QVERIFY(put(c.at(u"e-new.txt"_s), "e", T));
        SyncRunner::Preview preview = c.preview(options(SyncMode::upload));
        QCOMPARE(preview.actions.size(), 5);
        // Index 2 is c-conflict.txt, third in path order. The check guards the line below, which
        // would otherwise set a resolution on the wrong action.
        QCOMPARE(preview.actions[2].operation, SyncOperation::conflict);
        preview.actions[2].resolution = ConflictResolution::rename;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The name to fail on depends on the day of the run. Tomorrow's name is included so that
        // the rename still fails when midnight UTC passes between here and the run.
        QSet<QString> failing;
        for (const QDateTime& day : {now, now.addDays(1)})
            failing.insert(R + u'/' + SyncPlanner::conflictName(u"c-conflict.txt"_s, {u"c-conflict.txt"_s}, day));
        c.server.setFailRenamesTo(failing);

        try {
            c.run(preview);
            QFAIL("the run went through");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::connectionLost());
        }
        // The first deletion stands, the conflicting file keeps its name and the second orphan is
        // still there.
        QVERIFY(!c.server.nodes().contains(R + u"/a-orphan.txt"_s));
        QCOMPARE(c.server.data(R + u"/c-conflict.txt"_s), std::optional(QByteArray("server c")));
        QCOMPARE(c.server.data(R + u"/d-orphan.txt"_s), std::optional(QByteArray("d")));
        // b-new.txt was planned before the failing step, yet it is not queued: the copies reach
        // the engine only through the outcome, which a failed run does not return.
        QVERIFY(queued(*c.fixture.engine).isEmpty());
        QCOMPARE(messages(*c.fixture.log, LogEntry::Level::info),
                 QStringList{L(u"Auf dem Server gelöscht: /srv/a-orphan.txt"_s, u"Deleted on server: /srv/a-orphan.txt"_s)});
    }

    // A link without a target is a local orphan that the Trash refuses. The run must report that
    // as an error rather than skip it or delete the link for good. copy.txt comes first in path
    // order but is not queued either.
    void aFailedMoveToTheTrashIsAnError()
    {
        Case c(m_home.path());
        QVERIFY(QFile::link(c.dir.filePath(u"missing"_s), c.at(u"dangling"_s)));
        c.server.addFile(R + u"/copy.txt"_s, "c", T);
        const SyncRunner::Preview preview = c.preview(options(SyncMode::download));
        QCOMPARE(preview.actions.size(), 2);
        try {
            c.run(preview);
            QFAIL("the run went through");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::localFile(c.at(u"dangling"_s),
                                                 L(u"Nicht in den Papierkorb gelegt: Der Papierkorb nimmt keine Verknüpfung auf, deren Ziel fehlt"_s,
                                                   u"Not moved to the Trash: The Trash does not take a link whose target is missing"_s)));
        }
        // Asks for the link itself: QFileInfo::exists() follows links and would say false for this
        // one even though it is still there.
        QVERIFY(QFileInfo(c.at(u"dangling"_s)).isSymLink());
        QVERIFY(queued(*c.fixture.engine).isEmpty());
    }

    void deletionsFollowThePreview_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("kept");
        QTest::newRow("server file grew") << Change::serverFileGrew << u"orphan.txt"_s;
        QTest::newRow("server file has a new date") << Change::serverFileRedated << u"orphan.txt"_s;
        QTest::newRow("server file became a folder") << Change::serverFileBecameFolder << u"orphan.txt"_s;
        QTest::newRow("server folder got a file") << Change::serverFolderGotFile << u"folder"_s;
        QTest::newRow("server file in the folder changed") << Change::serverFileInFolderChanged << u"folder"_s;
        QTest::newRow("local file changed") << Change::localFileChanged << u"orphan.txt"_s;
        QTest::newRow("local file has a new date") << Change::localFileRedated << u"orphan.txt"_s;
        QTest::newRow("local folder got a file") << Change::localFolderGotFile << u"folder"_s;
        QTest::newRow("local file in the folder changed") << Change::localFileInFolderChanged << u"folder"_s;
    }
    // Plans the deletion of a file and a folder, changes one of them after the preview and then
    // runs. The changed one must stay with a warning; the other is deleted as planned, so one
    // change does not stop the rest.
    void deletionsFollowThePreview()
    {
        QFETCH(Change, change);
        QFETCH(QString, kept);
        Case c(m_home.path());
        // Relies on the order of Change: the server's values come first.
        const bool onServer = change <= Change::serverFileInFolderChanged;
        // The orphan the row leaves alone, which must therefore disappear. If "folder" is kept,
        // this is "orphan.txt", and the other way round.
        const QString gone = kept == u"folder"_s ? u"orphan.txt"_s : u"folder"_s;
        // source.txt is the same on both sides and needs no action. It keeps the source from being
        // empty, which would block the deletions and leave nothing to test.
        if (onServer) {
            QVERIFY(put(c.at(u"source.txt"_s), "s", T));
            c.server.addFile(R + u"/source.txt"_s, "s", T);
            c.server.addFile(R + u"/orphan.txt"_s, "orphan", T);
            c.server.addFile(R + u"/folder/inside.txt"_s, "inside", T);
        } else {
            QVERIFY(put(c.at(u"orphan.txt"_s), "orphan", T));
            QVERIFY(put(c.at(u"folder/inside.txt"_s), "inside", T));
            c.server.addFile(R + u"/source.txt"_s, "s", T);
            QVERIFY(put(c.at(u"source.txt"_s), "s", T));
        }
        const SyncRunner::Preview preview = c.preview(options(onServer ? SyncMode::upload : SyncMode::download));
        QCOMPARE(preview.actions.size(), 2);

        switch (change) {
        case Change::serverFileGrew: c.server.addFile(R + u"/orphan.txt"_s, "orphan, grown", T); break;
        // Same name and bytes, one second later: the date alone is enough to keep the file.
        // localFileRedated does the same with an earlier date, so any difference counts, not just
        // a newer file.
        case Change::serverFileRedated: c.server.addFile(R + u"/orphan.txt"_s, "orphan", T.addSecs(1)); break;
        case Change::serverFileBecameFolder:
            c.server.removeFile(R + u"/orphan.txt"_s, {});
            c.server.createDirectory(R + u"/orphan.txt"_s, {});
            break;
        // The new file lies two levels down. The folder's direct entries other than "new" are
        // unchanged, and the deletion of the whole folder must still be held back.
        case Change::serverFolderGotFile: c.server.addFile(R + u"/folder/new/late.txt"_s, "late", T); break;
        case Change::serverFileInFolderChanged: c.server.addFile(R + u"/folder/inside.txt"_s, "inside, longer", T); break;
        case Change::localFileChanged: QVERIFY(put(c.at(u"orphan.txt"_s), "orphan, longer", T)); break;
        case Change::localFileRedated: QVERIFY(put(c.at(u"orphan.txt"_s), "orphan", T.addSecs(-1))); break;
        case Change::localFolderGotFile: QVERIFY(put(c.at(u"folder/late.txt"_s), "late", T)); break;
        // "inside!" has 7 bytes where the preview saw 6. A folder's deletion thus depends on the
        // files in it, not just on their names.
        case Change::localFileInFolderChanged: QVERIFY(put(c.at(u"folder/inside.txt"_s), "inside!", T)); break;
        }

        // One deletion carried out, one skipped; the skipped one is no error.
        QCOMPARE(c.run(preview), (SyncRunner::Summary{0, 1, 0, 1}));
        if (onServer) {
            QVERIFY(c.server.nodes().contains(R + u'/' + kept));
            QVERIFY(!c.server.nodes().contains(R + u'/' + gone));
        } else {
            QVERIFY(QFileInfo::exists(c.at(kept)));
            QVERIFY(!trashed(kept));
            QVERIFY(trashed(gone));
        }
        QCOMPARE(messages(*c.fixture.log, LogEntry::Level::warning),
                 QStringList{changedText(onServer ? R + u'/' + kept : kept)});
    }

    void unreadFoldersKeepTheirDeletions_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::newRow("to the server") << SyncMode::upload;
        QTest::newRow("to this computer") << SyncMode::download;
    }
    // A folder that cannot be read looks empty to the scan. Deleting on that basis would remove
    // server files whose originals still exist, or trash a local folder whose contents nobody has
    // seen.
    void unreadFoldersKeepTheirDeletions()
    {
        QFETCH(SyncMode, mode);
        Case c(m_home.path());
        const bool upload = mode == SyncMode::upload;
        QVERIFY(put(c.at(u"sub/secret.txt"_s), "s", T));
        QVERIFY(put(c.at(u"same.txt"_s), "same", T));
        c.server.addFile(R + u"/same.txt"_s, "same", T);
        if (upload) {
            // The server's copies of the unread folder's files look like orphans.
            c.server.addFile(R + u"/sub/secret.txt"_s, "s", T);
            c.server.addFile(R + u"/sub/deeper/more.txt"_s, "m", T);
            c.server.addFile(R + u"/orphan.txt"_s, "o", T);
        } else {
            QVERIFY(put(c.at(u"orphan.txt"_s), "o", T));
        }
        const QString sub = c.at(u"sub"_s);
        QCOMPARE(::chmod(QFile::encodeName(sub).constData(), 0), 0);
        // Gives the permissions back on every way out, including a failed check or a skip. It is
        // declared after the case and so runs before the case's temporary folder is removed, which
        // needs access to "sub".
        const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(sub).constData(), 0755); });

        // Root can read the folder whatever its mode, so the test gives up that privilege for its
        // duration. Where this is impossible the scan would succeed and prove nothing, and the
        // test is skipped.
        testing::WithoutReadOverride unprivileged;
        if (!unprivileged.active())
            QSKIP("cannot give up root's read override");
        const SyncRunner::Preview preview = c.preview(options(mode));
        // The preview still lists the deletions below "sub"; it is the run that holds them back.
        QVERIFY(std::any_of(preview.actions.cbegin(), preview.actions.cend(),
                            [](const SyncAction& a) { return a.relativePath.startsWith(u"sub"_s); }));
        const SyncRunner::Summary summary = c.run(preview);
        // The one deletion is orphan.txt. For an upload, "sub" exists on both sides, so its server
        // entries sub/deeper and sub/secret.txt are skipped one by one. For a download, all of
        // "sub" is an orphan and counts as one.
        QCOMPARE(summary, (SyncRunner::Summary{0, 1, 0, upload ? 2 : 1}));

        if (upload) {
            QCOMPARE(c.server.data(R + u"/sub/secret.txt"_s), std::optional(QByteArray("s")));
            QCOMPARE(c.server.data(R + u"/sub/deeper/more.txt"_s), std::optional(QByteArray("m")));
            QVERIFY(!c.server.nodes().contains(R + u"/orphan.txt"_s));
        } else {
            QVERIFY(QFileInfo::exists(sub));
            QVERIFY(trashed(u"orphan.txt"_s));
        }
        const QStringList warnings = messages(*c.fixture.log, LogEntry::Level::warning);
        QCOMPARE(warnings.size(), upload ? 2 : 1);
        const QString reason = L(u"Nicht gelöscht, weil der Ordner „"_s + sub + u"“ nicht vollständig gelesen werden konnte: "_s,
                                 u"Not deleted because the folder “"_s + sub + u"” could not be read completely: "_s);
        // Warnings follow path order, so the first one for an upload names sub/deeper, ahead of
        // sub/secret.txt. The reason names the local folder in both directions, because that is
        // the one that could not be read.
        QCOMPARE(warnings.first(), reason + (upload ? R + u"/sub/deeper"_s : u"sub"_s));
    }

    // A listing naming something outside its folder stops the sync: taking the rest of the
    // tree as complete would trash (or upload) what the server merely failed to list.
    void aListingOutsideItsFolderStopsTheSync_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("stray");
        QTest::newRow("download mirror") << SyncMode::download << R << u"/other/x"_s;
        QTest::newRow("upload mirror") << SyncMode::upload << R << u"/other/x"_s;
        QTest::newRow("two-way") << SyncMode::twoWay << R << u"/other/x"_s;
        // This path lies inside the root but not in the folder being listed, so checking against
        // the root alone would let it through.
        QTest::newRow("beside its folder") << SyncMode::download << R + u"/d"_s << R + u"/x"_s;
        // As text this path starts with the root; it leaves it only once ".." is resolved.
        QTest::newRow("climbing out") << SyncMode::download << R << R + u"/../other/x"_s;
    }
    // Takes a preview from an intact listing, then adds the stray entry and expects the same error
    // twice: from a new preview and from a run of the earlier one.
    void aListingOutsideItsFolderStopsTheSync()
    {
        QFETCH(SyncMode, mode);
        QFETCH(QString, folder);
        QFETCH(QString, stray);
        Case c(m_home.path());
        QVERIFY(put(c.at(u"x"_s), "local", T));
        testing::ListingBackend server;
        server.createDirectory(R, {});
        server.addFile(R + u"/d/y.txt"_s, "y", T);
        const SyncRunner::Preview before = c.preview(server, options(mode));
        QVERIFY(!before.actions.isEmpty());

        server.appendToListing(folder, FileItem{u"x"_s, stray, false, false, 6, T, std::nullopt});
        const PemoError expected = PemoError::generic(
            L(u"Der Server nennt „"_s + stray + u"“ außerhalb von „"_s + folder + u"“."_s,
              u"The server lists “"_s + stray + u"” outside of “"_s + folder + u"”."_s));
        try {
            c.preview(server, options(mode));
            QFAIL("the preview went on");
        } catch (const PemoError& error) {
            QCOMPARE(error, expected);
        }
        const auto nodes = server.nodes();
        try {
            // The actions and scans are from before the stray entry, so the error can come only
            // from the run listing the server again. Calling the runner directly is necessary
            // because Case::execute() uses the fixture's server.
            SyncRunner::execute(before.actions, before.scans, server, c.local, R, c.fixture.bookmarkA,
                                c.fixture.log.get(), {});
            QFAIL("the run went on");
        } catch (const PemoError& error) {
            QCOMPARE(error, expected);
        }
        // The run stopped before its first step: nothing was copied, created, trashed or deleted
        // on either side, though the earlier plan had actions.
        QCOMPARE(contents(c.at(u"x"_s)), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(c.at(u"d"_s)));
        QVERIFY(QDir(m_trash + u"/files"_s).isEmpty());
        QCOMPARE(server.nodes(), nodes);
        QVERIFY(queued(*c.fixture.engine).isEmpty());
    }

    // Copies into a folder that the other side spells in another Unicode form go into that
    // folder, on both sides, instead of a look-alike beside it.
    void copiesUseTheDestinationsSpellingOfTheirFolders()
    {
        const QString composed = u"Caf\u00E9"_s;
        const QString decomposed = u"Cafe\u0301"_s;
        Case c(m_home.path());
        QVERIFY(put(c.at(composed + u"/inner/here.txt"_s), "h", T));
        c.server.addFile(R + u'/' + decomposed + u"/inner/there.txt"_s, "t", T);
        const SyncRunner::Preview preview = c.preview(options(SyncMode::twoWay));
        const SyncRunner::Summary summary = c.run(preview);
        QCOMPARE(summary.transfers, 2);
        QList<std::pair<QString, QString>> paths;
        for (const TransferRecord& record : queued(*c.fixture.engine))
            paths.append({record.localPath, record.remotePath});
        std::sort(paths.begin(), paths.end());
        // Each path keeps the spelling of its own side: the local one is composed, the server's
        // decomposed, for both the upload of here.txt and the download of there.txt. The list is
        // sorted because the order in the queue does not matter here.
        QCOMPARE(paths, (QList<std::pair<QString, QString>>{
                            {c.at(composed + u"/inner/here.txt"_s), R + u'/' + decomposed + u"/inner/here.txt"_s},
                            {c.at(composed + u"/inner/there.txt"_s), R + u'/' + decomposed + u"/inner/there.txt"_s}}));
        QVERIFY(!c.server.nodes().contains(R + u'/' + composed));
        QVERIFY(!QFileInfo::exists(c.at(decomposed)));
    }

    void pathsStayInsideTheLocalRoot_data()
    {
        QTest::addColumn<SyncOperation>("operation");
        QTest::addColumn<QString>("path");
        QTest::newRow("download to the parent") << SyncOperation::download << u"../evil.txt"_s;
        QTest::newRow("download climbing back out") << SyncOperation::download << u"a/../../evil.txt"_s;
        QTest::newRow("download to an absolute path") << SyncOperation::download << u"/tmp/evil.txt"_s;
        QTest::newRow("trash in the parent") << SyncOperation::deleteLocal << u"../victim.txt"_s;
        QTest::newRow("upload from the parent") << SyncOperation::upload << u"../victim.txt"_s;
    }
    // Hands the runner actions with paths that leave the root and expects it to refuse them before
    // anything is copied or trashed.
    void pathsStayInsideTheLocalRoot()
    {
        QFETCH(SyncOperation, operation);
        QFETCH(QString, path);
        Case c(m_home.path());
        // Lies beside the local root, exactly where "../victim.txt" leads. Were the path accepted,
        // the file would be trashed or uploaded.
        QVERIFY(put(c.dir.filePath(u"victim.txt"_s), "victim", T));
        const SyncEntry entry = file(path, 6);
        // The entry is placed on the side that has the file: the server for a download, the local
        // folder otherwise.
        const QList<SyncAction> actions{
            action(path, operation, operation == SyncOperation::download ? std::nullopt : std::optional(entry),
                   operation == SyncOperation::download ? std::optional(entry) : std::nullopt)};
        const bool remoteSide = operation == SyncOperation::upload;
        try {
            c.execute(actions, {}, c.fixture.log.get());
            QFAIL("the path was accepted");
        } catch (const PemoError& error) {
            // An upload's server target is checked before its local source.
            if (remoteSide)
                QCOMPARE(error, PemoError::generic(outsideText(R + u'/' + path, R)));
            else
                QCOMPARE(error, PemoError::localFile(c.local + u'/' + path,
                                                     L(u"Liegt außerhalb von „"_s + c.local + u"“"_s,
                                                       u"Lies outside of “"_s + c.local + u"”"_s)));
        }
        QVERIFY(queued(*c.fixture.engine).isEmpty());
        QCOMPARE(contents(c.dir.filePath(u"victim.txt"_s)), QByteArray("victim"));
        QVERIFY(QDir(m_trash + u"/files"_s).isEmpty());
    }

    // A path can stay inside the root as text and still lead out of it through a link. Here "link"
    // points to another temporary folder, and link/planted.txt would be written there.
    void noCopyGoesThroughALocalLink()
    {
        Case c(m_home.path());
        QTemporaryDir elsewhere(m_home.path() + u"/elsewhere-XXXXXX"_s);
        QVERIFY(QFile::link(elsewhere.path(), c.at(u"link"_s)));
        c.server.addFile(R + u"/link/planted.txt"_s, "planted", T);
        // The link is a file here and a folder there: that conflict stays at skip, and the
        // copy of the file below it would be written through the link.
        const SyncRunner::Preview preview = c.preview(options(SyncMode::download, false));
        // The conflict over "link" and the download of link/planted.txt. Leaving the conflict at
        // skip does not withdraw the copy below it, so the run has to stop that one itself.
        QCOMPARE(preview.actions.size(), 2);
        try {
            c.run(preview);
            QFAIL("a copy through the link was accepted");
        } catch (const PemoError& error) {
            const QString target = c.at(u"link/planted.txt"_s);
            const QString link = c.at(u"link"_s);
            QCOMPARE(error, PemoError::localFile(target, L(u"Führt über die Verknüpfung „"_s + link + u"“ aus „"_s + c.local + u"“ hinaus"_s,
                                                           u"Leads out of “"_s + c.local + u"” through the link “"_s + link + u"”"_s)));
        }
        QVERIFY(queued(*c.fixture.engine).isEmpty());
        // The link's target is still empty, so the run created nothing through the link before it
        // failed.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }
};

// The tests need no windows, so this main() sets up a QCoreApplication and runs without a display.
// The test class is defined in a .cpp file, which is why moc's output is included after it.
QTEST_GUILESS_MAIN(SyncRunnerTests)
#include "SyncRunnerTests.moc"
