/*
 * Checks how planned transfers are matched against files that already exist, and how the answers
 * to those matches change the plan. The tests hand records and a ListingBackend filled with
 * made-up server files to find, which returns the conflicts, and to apply, which returns the
 * adjusted records and the IDs to protect. Real files in a temporary folder stand for the local
 * side. The backend also notes which folders were listed, so many tests check the cost and order
 * of the listings along with the result.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <set>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ListingBackend.hpp"
#include "TransferConflicts.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using pemo::testing::ListingBackend;

namespace {

// All dates in these tests are offsets from this fixed UTC instant, so no result depends on the
// clock or time zone of the machine.
const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const QUuid bookmark = QUuid::createUuid();

// The default size of 7 equals the length of none of the contents written in these tests. A 7 in a
// result therefore proves that the planned size was used, not one read from a file or a listing.
TransferRecord record(TransferDirection direction, const QString& local, const QString& remote, qint64 size = 7)
{
    return TransferRecord{QUuid::createUuid(), bookmark, direction, local, remote, size, 0,
                          TransferState::pending, TransferPriority::normal, std::nullopt, base,
                          std::nullopt, std::nullopt, std::nullopt};
}

// The default source is meant not to exist, so a conflict for such an upload carries the planned
// size and no source date. Tests that need a real source pass its path.
TransferRecord upload(const QString& remote, const QString& local = u"/nonexistent/source"_s)
{
    return record(TransferDirection::upload, local, remote);
}

TransferRecord download(const QString& local, const QString& remote)
{
    return record(TransferDirection::download, local, remote);
}

// Makes the parent folders too, and returns false at the first step that fails, so callers wrap it
// in QVERIFY.
bool writeFile(const QString& path, const QByteArray& bytes, const std::optional<QDateTime>& modified = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    // The time is set while the file is still open, which setFileTime needs, and after the flush
    // above: bytes written out later, on close, would move the modification time to now.
    if (modified)
        return file.setFileTime(*modified, QFileDevice::FileModificationTime);
    return true;
}

// Offsets are seconds relative to base, and an empty one gives a conflict without that date. An
// offset of 2.5 becomes base plus 2500 ms, and -2.0 becomes two seconds before base.
TransferConflict conflict(qint64 sourceSize, std::optional<double> sourceOffset, qint64 targetSize,
                          std::optional<double> targetOffset)
{
    const auto at = [](std::optional<double> seconds) -> std::optional<QDateTime> {
        if (!seconds)
            return std::nullopt;
        return base.addMSecs(qint64(*seconds * 1000));
    };
    return TransferConflict{upload(u"/x"_s), sourceSize, at(sourceOffset), targetSize, at(targetOffset)};
}

// Field by field, so that a failure names the field.
void compareConflict(const TransferConflict& actual, const TransferConflict& expected)
{
    // By default a failing QCOMPARE returns from this helper only, so the calling test runs on
    // although it is already marked failed.
    QCOMPARE(actual.record, expected.record);
    QCOMPARE(actual.sourceSize, expected.sourceSize);
    QCOMPARE(actual.sourceModified, expected.sourceModified);
    QCOMPARE(actual.targetSize, expected.targetSize);
    QCOMPARE(actual.targetModified, expected.targetModified);
    // Catches a difference that operator== sees but the field checks above do not cover, such as a
    // field added later.
    QVERIFY(actual == expected);
}

// Keeps the order of the conflicts, so comparing the result checks the order as well as the
// selection.
QList<QUuid> idsOf(const QList<TransferConflict>& conflicts)
{
    QList<QUuid> ids;
    for (const auto& c : conflicts)
        ids.append(c.id());
    return ids;
}

} // namespace

// addColumn and QFETCH pass values through Qt's meta-type system, so the column types that are not
// built in are declared here.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<ConflictChoice>)
Q_DECLARE_METATYPE(ExistingFilePolicy)

class TransferConflictsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- comparisons and policies ----

    void comparisons_data()
    {
        QTest::addColumn<qint64>("sourceSize");
        QTest::addColumn<std::optional<double>>("sourceOffset");
        QTest::addColumn<qint64>("targetSize");
        QTest::addColumn<std::optional<double>>("targetOffset");
        QTest::addColumn<bool>("identical");
        QTest::addColumn<bool>("newer");
        // A typed empty value is needed because a row's values must have exactly the column's
        // type; a bare std::nullopt would not match.
        const std::optional<double> none;
        // The rows fix two rules. Identical means equal sizes and two known dates at most 2 s
        // apart; newer means two known dates with the source more than 2 s ahead, whatever the
        // sizes are.
        QTest::newRow("same") << 5ll << std::optional(0.0) << 5ll << std::optional(0.0) << true << false;
        QTest::newRow("2.0 s apart") << 5ll << std::optional(2.0) << 5ll << std::optional(0.0) << true << false;
        // The tolerance holds in both directions: a source 2 s older still counts as identical.
        QTest::newRow("2.0 s older") << 5ll << std::optional(-2.0) << 5ll << std::optional(0.0) << true << false;
        // At 2500 ms the tolerance is exceeded, so equal sizes no longer make the files identical
        // and the source counts as newer.
        QTest::newRow("2.5 s apart") << 5ll << std::optional(2.5) << 5ll << std::optional(0.0) << false << true;
        QTest::newRow("2.001 s newer") << 5ll << std::optional(2.001) << 9ll << std::optional(0.0) << false << true;
        QTest::newRow("older") << 5ll << std::optional(-10.0) << 5ll << std::optional(0.0) << false << false;
        QTest::newRow("sizes differ") << 5ll << std::optional(0.0) << 6ll << std::optional(0.0) << false << false;
        // An unknown date never counts as equal or as older: with either one absent, both answers
        // are false, even for equal sizes.
        QTest::newRow("no source date") << 5ll << none << 5ll << std::optional(0.0) << false << false;
        QTest::newRow("no target date") << 5ll << std::optional(100.0) << 5ll << none << false << false;
    }
    void comparisons()
    {
        QFETCH(qint64, sourceSize);
        QFETCH(std::optional<double>, sourceOffset);
        QFETCH(qint64, targetSize);
        QFETCH(std::optional<double>, targetOffset);
        QFETCH(bool, identical);
        QFETCH(bool, newer);
        const TransferConflict c = conflict(sourceSize, sourceOffset, targetSize, targetOffset);
        QCOMPARE(c.isIdentical(), identical);
        QCOMPARE(c.sourceIsNewer(), newer);
        // The helper builds an upload, so the target is the server path; downloadTargets checks
        // the other direction.
        QCOMPARE(c.targetPath(), c.record.remotePath);
    }

    void policies_data()
    {
        QTest::addColumn<ExistingFilePolicy>("policy");
        QTest::addColumn<std::optional<double>>("sourceOffset");
        QTest::addColumn<std::optional<double>>("targetOffset");
        QTest::addColumn<qint64>("targetSize");
        QTest::addColumn<std::optional<ConflictChoice>>("expected");
        const std::optional<double> none;
        // An empty expected value means that the policy makes no choice itself and the question
        // stays open.
        const std::optional<ConflictChoice> ask;
        const auto skip = std::optional(ConflictChoice::skip);
        const auto replace = std::optional(ConflictChoice::replace);
        // Under ask, an identical file is skipped without a question. The source size is always 5
        // here, so only a target size of 5 can be identical.
        QTest::newRow("ask identical 2.0 s") << ExistingFilePolicy::ask << std::optional(2.0) << std::optional(0.0) << 5ll << skip;
        QTest::newRow("ask 2.5 s") << ExistingFilePolicy::ask << std::optional(2.5) << std::optional(0.0) << 5ll << ask;
        QTest::newRow("ask one date absent") << ExistingFilePolicy::ask << std::optional(0.0) << none << 5ll << ask;
        QTest::newRow("ask other size") << ExistingFilePolicy::ask << std::optional(0.0) << std::optional(0.0) << 6ll << ask;
        // Replace does not look at sizes or dates: it overwrites an identical target and, in the
        // next row, a newer one.
        QTest::newRow("replace identical") << ExistingFilePolicy::replace << std::optional(0.0) << std::optional(0.0) << 5ll << replace;
        QTest::newRow("replace older") << ExistingFilePolicy::replace << std::optional(-9.0) << std::optional(0.0) << 6ll << replace;
        QTest::newRow("skip newer") << ExistingFilePolicy::skip << std::optional(99.0) << std::optional(0.0) << 6ll << skip;
        // The newer policy uses the same 2 s tolerance as sourceIsNewer: exactly 2.0 s is a skip,
        // 3 s is a replacement.
        QTest::newRow("newer by 2.0 s") << ExistingFilePolicy::newer << std::optional(2.0) << std::optional(0.0) << 6ll << skip;
        QTest::newRow("newer by 3 s") << ExistingFilePolicy::newer << std::optional(3.0) << std::optional(0.0) << 6ll << replace;
        // Without a target date the source cannot be shown to be newer, so the existing file is
        // kept.
        QTest::newRow("newer, no target date") << ExistingFilePolicy::newer << std::optional(3.0) << none << 6ll << skip;
        QTest::newRow("newer, source older") << ExistingFilePolicy::newer << std::optional(-3.0) << std::optional(0.0) << 6ll << skip;
    }
    void policies()
    {
        QFETCH(ExistingFilePolicy, policy);
        QFETCH(std::optional<double>, sourceOffset);
        QFETCH(std::optional<double>, targetOffset);
        QFETCH(qint64, targetSize);
        QFETCH(std::optional<ConflictChoice>, expected);
        QCOMPARE(TransferConflicts::choice(conflict(5, sourceOffset, targetSize, targetOffset), policy), expected);
    }

    void choiceTexts()
    {
        // Raw texts are matched with their exact case, and an unknown or empty text gives no
        // choice instead of a default one.
        QCOMPARE(fromRaw<ConflictChoice>(u"keepBoth"_s), std::optional(ConflictChoice::keepBoth));
        QCOMPARE(fromRaw<ConflictChoice>(u"keepboth"_s), std::optional<ConflictChoice>());
        QCOMPARE(fromRaw<ConflictChoice>(QString()), std::optional<ConflictChoice>());
        for (ConflictChoice c : allConflictChoices)
            QCOMPARE(fromRaw<ConflictChoice>(id(c)), std::optional(c));
        // The expected text goes through L as well, so the check holds whichever of the two
        // languages is in use.
        QCOMPARE(displayName(ConflictChoice::keepBoth), L(u"Beide behalten"_s, u"Keep both"_s));
        QCOMPARE(displayName(ConflictChoice::skip), L(u"Überspringen"_s, u"Skip"_s));
    }

    // ---- free names ----

    void freeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        // The number goes in front of the extension and starts at 2, since the unnumbered name
        // belongs to the existing file.
        QTest::newRow("pdf") << u"report.pdf"_s << QStringList() << u"report 2.pdf"_s;
        // The endings .tar.gz, .tar.bz2 and .tar.xz stay whole, in upper case too, whereas a.b.c
        // below is split at its last dot only.
        QTest::newRow("tar.gz") << u"archive.tar.gz"_s << QStringList() << u"archive 2.tar.gz"_s;
        QTest::newRow("TAR.BZ2") << u"Backup.TAR.BZ2"_s << QStringList() << u"Backup 2.TAR.BZ2"_s;
        QTest::newRow("tar.xz") << u"x.tar.xz"_s << QStringList() << u"x 2.tar.xz"_s;
        // A tarball name with a further dot gets its number before the first dot, not directly
        // before .tar.gz.
        QTest::newRow("dotted tarball") << u"my.backup.tar.gz"_s << QStringList() << u"my 2.backup.tar.gz"_s;
        QTest::newRow("a.b.c") << u"a.b.c"_s << QStringList() << u"a.b 2.c"_s;
        QTest::newRow("no dot") << u"Makefile"_s << QStringList() << u"Makefile 2"_s;
        // A leading dot does not start an extension, so the number goes to the end; a second dot,
        // as in .env.local, does start one.
        QTest::newRow("hidden") << u".bashrc"_s << QStringList() << u".bashrc 2"_s;
        QTest::newRow("hidden with extension") << u".env.local"_s << QStringList() << u".env 2.local"_s;
        QTest::newRow("trailing dot") << u"name."_s << QStringList() << u"name 2."_s;
        // Counting goes on past every taken name: 2 and 3 are refused by the predicate, so 4 is
        // the result.
        QTest::newRow("taken") << u"report.pdf"_s << QStringList{u"report 2.pdf"_s, u"report 3.pdf"_s}
                               << u"report 4.pdf"_s;
        // The predicate would accept a.txt itself, yet the answer is still numbered: the original
        // name is not offered.
        QTest::newRow("unnumbered free") << u"a.txt"_s << QStringList() << u"a 2.txt"_s;
    }
    void freeNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QCOMPARE(TransferConflicts::freeName(name, [&](const QString& c) { return taken.contains(c); }), expected);
    }

    // ---- discovery ----

    void emptyInputAsksNothing()
    {
        // With no records there is nothing to look up, so neither a listing nor a progress report
        // may happen.
        ListingBackend fs;
        int reports = 0;
        QVERIFY(TransferConflicts::find({}, fs, [&](int, int) { ++reports; }, {}).isEmpty());
        QCOMPARE(fs.listCalls(), 0);
        QCOMPARE(reports, 0);
    }

    // The records lie in /a/new and /a/new/sub. Once the first is found missing, the second cannot
    // exist and is not listed, but it still counts as done, so progress reaches 2 of 2.
    void missingFolderPrunesItsSubfolders()
    {
        ListingBackend fs;
        fs.addFile(u"/a/old.txt"_s, "x", base);
        std::mutex mutex;
        // The lock and the multiset let reports arrive from several threads in any order, while a
        // repeated report would still show.
        std::multiset<std::pair<int, int>> reports;
        const auto progress = [&](int done, int total) {
            const std::lock_guard lock(mutex);
            reports.insert({done, total});
        };
        const auto found = TransferConflicts::find({upload(u"/a/new/x"_s), upload(u"/a/new/sub/y"_s)}, fs,
                                                   progress, {});
        QVERIFY(found.isEmpty());
        QCOMPARE(fs.listed(), QStringList{u"/a/new"_s});
        QCOMPARE(reports, (std::multiset<std::pair<int, int>>{{1, 2}, {2, 2}}));
    }

    // The listing of /a shows b as a file, so nothing can exist below /a/b. That folder is not
    // listed, and the two uploads into it are no conflicts. This needs the shallower folder to be
    // listed first.
    void fileInPlaceOfFolder()
    {
        ListingBackend fs;
        fs.addFile(u"/a/b"_s, "file", base);
        fs.addFile(u"/a/c.txt"_s, "12345", base);
        const auto uploads = QList{upload(u"/a/c.txt"_s), upload(u"/a/b/one"_s), upload(u"/a/b/two"_s)};
        const auto found = TransferConflicts::find(uploads, fs, {}, {});
        QCOMPARE(fs.listed(), QStringList{u"/a"_s});
        QCOMPARE(idsOf(found), QList{uploads[0].id});
    }

    void uploadTargets()
    {
        ListingBackend fs;
        QTemporaryDir local;
        // The contents "local!" and "server" are both 6 bytes long, so only this minute between
        // the dates would reveal swapped sides.
        const QDateTime localDate = base.addSecs(-60);
        QVERIFY(writeFile(local.filePath(u"f.txt"_s), "local!", localDate));
        fs.addFile(u"/d/f.txt"_s, "server", base);
        // Makes /d/folder a folder. An upload whose name is held by a folder is not reported as a
        // conflict, just like one whose name is free.
        fs.addFile(u"/d/folder/inside"_s, "", base);
        const auto uploads = QList{upload(u"/d/f.txt"_s, local.filePath(u"f.txt"_s)), upload(u"/d/folder"_s),
                                   upload(u"/d/missing.txt"_s)};
        const auto found = TransferConflicts::find(uploads, fs, {}, {});
        QCOMPARE(found.size(), 1);
        compareConflict(found[0], TransferConflict{uploads[0], 6, localDate, 6, base});

        // An unreadable local source falls back to the planned size.
        const auto fallback = TransferConflicts::find({upload(u"/d/f.txt"_s)}, fs, {}, {});
        QCOMPARE(fallback.size(), 1);
        QCOMPARE(fallback[0].sourceSize, 7);
        QCOMPARE(fallback[0].sourceModified, std::optional<QDateTime>());
    }

    void downloadTargets()
    {
        ListingBackend fs;
        QTemporaryDir local;
        fs.addFile(u"/s/file.txt"_s, "server bytes", base);
        fs.addFile(u"/s/dir-target"_s, "x", base);
        fs.addFile(u"/s/linked"_s, "x", base);
        fs.addFile(u"/s/new.txt"_s, "x", base);
        QVERIFY(writeFile(local.filePath(u"file.txt"_s), "abc", base));
        QVERIFY(QDir().mkpath(local.filePath(u"dir-target"_s)));
        QVERIFY(writeFile(local.filePath(u"real"_s), "real", base));
        // A link to a file counts as an existing file, whereas a link to a folder, made next, is
        // treated like the folder and not reported.
        QVERIFY(QFile::link(local.filePath(u"real"_s), local.filePath(u"linked"_s)));
        QVERIFY(QFile::link(local.filePath(u"dir-target"_s), local.filePath(u"folder-link"_s)));
        const auto downloads = QList{download(local.filePath(u"file.txt"_s), u"/s/file.txt"_s),
                                     download(local.filePath(u"dir-target"_s), u"/s/dir-target"_s),
                                     download(local.filePath(u"linked"_s), u"/s/linked"_s),
                                     download(local.filePath(u"folder-link"_s), u"/s/linked"_s),
                                     download(local.filePath(u"new.txt"_s), u"/s/new.txt"_s)};
        const auto found = TransferConflicts::find(downloads, fs, {}, {});
        QCOMPARE(idsOf(found), (QList{downloads[0].id, downloads[2].id}));
        // The source size 12 is the length of "server bytes" from the listing and not the planned
        // 7; the target size 3 is that of the local "abc".
        compareConflict(found[0], TransferConflict{downloads[0], 12, base, 3, base});
        QCOMPARE(found[0].targetPath(), downloads[0].localPath);
        // The five downloads share one server folder, which is listed once for all of them.
        QCOMPARE(fs.listed(), QStringList{u"/s"_s});
    }

    // The local target exists whether or not the server folder does, so the conflict is still
    // reported, with the planned size 7 and no source date. It is then neither identical nor
    // newer.
    void missingServerFolderOfADownload()
    {
        ListingBackend fs;
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath(u"a.txt"_s), "abc", base));
        const auto d = download(local.filePath(u"a.txt"_s), u"/gone/a.txt"_s);
        const auto found = TransferConflicts::find({d}, fs, {}, {});
        QCOMPARE(found.size(), 1);
        compareConflict(found[0], TransferConflict{d, 7, std::nullopt, 3, base});
        QVERIFY(!found[0].isIdentical() && !found[0].sourceIsNewer());
    }

    // A folder that cannot be listed must not pass for an empty one: its conflicts would go unseen
    // and files could be replaced without a question.
    void failedListingEndsDiscovery_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload folder") << true;
        QTest::newRow("download folder") << false;
    }
    void failedListingEndsDiscovery()
    {
        QFETCH(bool, upload);
        ListingBackend fs;
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath(u"a.txt"_s), "abc", base));
        fs.addFile(u"/locked/a.txt"_s, "x", base);
        fs.failListing(u"/locked"_s, PemoError::permissionDenied(u"/locked"_s));
        // The fetched bool named upload hides the helper function of that name, hence the
        // qualified call.
        const TransferRecord r = upload ? ::upload(u"/locked/a.txt"_s) : download(local.filePath(u"a.txt"_s), u"/locked/a.txt"_s);
        try {
            TransferConflicts::find({r}, fs, {}, {});
            QFAIL("the failed listing passed for an empty folder");
        } catch (const PemoError& error) {
            QCOMPARE(error, PemoError::permissionDenied(u"/locked"_s));
        }
    }

    void atMostFourListingsInFlight()
    {
        ListingBackend fs;
        // The first four wait for each other: four in flight at once, however the threads start.
        fs.holdUntilInFlight(4);
        // One file in each of ten folders means ten separate listings, more than may run at once.
        QList<TransferRecord> uploads;
        for (int i = 0; i < 10; ++i) {
            fs.addFile(u"/f%1/x"_s.arg(i), "x", base);
            uploads.append(upload(u"/f%1/x"_s.arg(i)));
        }
        std::atomic<int> reports = 0;
        const auto found = TransferConflicts::find(uploads, fs, [&](int, int total) {
            // On failure this returns from the callback only, so that report stays uncounted and
            // the later count of ten fails too.
            QCOMPARE(total, 10);
            ++reports;
        }, {});
        QCOMPARE(found.size(), 10);
        // The hold proves that four listings do overlap, and the maximum of 4 proves that a fifth
        // never joins them.
        QCOMPARE(fs.maxInFlight(), 4);
        QStringList listed = fs.listed();
        // Which listing starts first depends on the threads, so both lists are sorted before they
        // are compared.
        listed.sort();
        QStringList expected;
        for (int i = 0; i < 10; ++i)
            expected.append(u"/f%1"_s.arg(i));
        expected.sort();
        QCOMPARE(listed, expected);
        QCOMPARE(reports.load(), 10);
    }

    void firstOfTwoEqualNamesDecides()
    {
        ListingBackend fs;
        fs.addFile(u"/d/a.txt"_s, "first", base);
        // A second entry with the same name and a size of 0. The expected size 5 is the length of
        // "first", so the earlier entry must win.
        fs.appendToListing(u"/d"_s, FileItem{u"a.txt"_s, u"/d/a.txt"_s, true, false, 0, std::nullopt, std::nullopt});
        const auto found = TransferConflicts::find({upload(u"/d/a.txt"_s)}, fs, {}, {});
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].targetSize, 5);
    }

    void composedAndDecomposedNamesMeet()
    {
        ListingBackend fs;
        // The listed name has é as one character, the uploaded one an e followed by a combining
        // accent. They differ as strings but are the same text, so they must meet.
        fs.addFile(u"/d/caf\u00e9"_s, "x", base);
        const auto found = TransferConflicts::find({upload(u"/d/cafe\u0301"_s)}, fs, {}, {});
        QCOMPARE(found.size(), 1);
    }

    // One listing of /m serves both directions, as the source side of the download and the target
    // side of the upload, and the conflicts follow the order of the records.
    void mixedRecordsKeepInputOrder()
    {
        ListingBackend fs;
        QTemporaryDir local;
        fs.addFile(u"/m/up.txt"_s, "x", base);
        fs.addFile(u"/m/down.txt"_s, "x", base);
        QVERIFY(writeFile(local.filePath(u"down.txt"_s), "abc", base));
        const auto records = QList{download(local.filePath(u"down.txt"_s), u"/m/down.txt"_s), upload(u"/m/up.txt"_s)};
        QCOMPARE(idsOf(TransferConflicts::find(records, fs, {}, {})), (QList{records[0].id, records[1].id}));
        QCOMPARE(fs.listed(), QStringList{u"/m"_s});
    }

    void cancelledDiscovery()
    {
        ListingBackend fs;
        QList<TransferRecord> uploads;
        for (int i = 0; i < 12; ++i) {
            fs.addFile(u"/c%1/x"_s.arg(i), "x", base);
            uploads.append(upload(u"/c%1/x"_s.arg(i)));
        }
        std::stop_source stop;
        std::atomic<int> reports = 0;
        try {
            TransferConflicts::find(uploads, fs, [&](int, int) {
                // The atomic increment gives each report its own number, so exactly one of them
                // requests the stop.
                if (++reports == 2)
                    stop.request_stop();
            }, stop.get_token());
            QFAIL("a cancelled discovery returned a result");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::cancelled);
        }
        // Listings already under way may finish, but after the stop not all of the remaining
        // folders may be listed.
        QVERIFY(fs.listed().size() < 12);
    }

    // ---- resolution ----

    void applyKeepsOrderAndSkips()
    {
        ListingBackend fs;
        const auto records = QList{upload(u"/r/a"_s), upload(u"/r/b"_s), upload(u"/r/c"_s)};
        QCOMPARE(TransferConflicts::apply({}, records, fs, {}), (TransferConflicts::Resolution{records, {}}));
        QCOMPARE(TransferConflicts::apply({}, {}, fs, {}), TransferConflicts::Resolution{});
        const QHash<QUuid, ConflictChoice> answers{{records[0].id, ConflictChoice::replace},
                                                   {records[1].id, ConflictChoice::skip}};
        // Replace keeps the record unchanged, skip drops it, and the third record, which has no
        // answer, stays. None of these protects a target.
        QCOMPARE(TransferConflicts::apply(answers, records, fs, {}),
                 (TransferConflicts::Resolution{{records[0], records[2]}, {}}));
        // Only keeping both needs to know which names are taken, so the other answers cost no
        // listing.
        QCOMPARE(fs.listCalls(), 0);
    }

    // Both downloads want a.txt, while a.txt and a 2.txt exist on disk. The first gets a 3.txt;
    // that name then counts as taken although no such file exists yet, so the second gets a 4.txt.
    void keepBothDownloads()
    {
        ListingBackend fs;
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath(u"a.txt"_s), "1"));
        QVERIFY(writeFile(local.filePath(u"a 2.txt"_s), "2"));
        const auto records = QList{download(local.filePath(u"a.txt"_s), u"/s/a.txt"_s),
                                   download(local.filePath(u"a.txt"_s), u"/t/a.txt"_s)};
        const QHash<QUuid, ConflictChoice> answers{{records[0].id, ConflictChoice::keepBoth},
                                                   {records[1].id, ConflictChoice::keepBoth}};
        const auto resolved = TransferConflicts::apply(answers, records, fs, {});
        QCOMPARE(resolved.records.size(), 2);
        TransferRecord first = records[0];
        first.localPath = local.filePath(u"a 3.txt"_s);
        TransferRecord second = records[1];
        second.localPath = local.filePath(u"a 4.txt"_s);
        QCOMPARE(resolved.records, (QList{first, second}));
        // Renamed records are returned as protected too, since a file could still take the new
        // name before the transfer runs.
        QCOMPARE(resolved.protectedIDs, (QSet{records[0].id, records[1].id}));
        QCOMPARE(fs.listCalls(), 0);
    }

    void keepBothUploads()
    {
        ListingBackend fs;
        fs.addFile(u"/u/a.txt"_s, "x", base);
        fs.addFile(u"/u/a 2.txt"_s, "x", base);
        fs.addFile(u"/u/a 3.txt/inside"_s, "x", base); // a folder holds the name too
        const auto records = QList{upload(u"/u/a.txt"_s), upload(u"/u/a.txt"_s), upload(u"/new/a.txt"_s)};
        QHash<QUuid, ConflictChoice> answers;
        for (const auto& r : records)
            answers.insert(r.id, ConflictChoice::keepBoth);
        const auto resolved = TransferConflicts::apply(answers, records, fs, {});
        QStringList targets;
        for (const auto& r : resolved.records) {
            targets.append(r.remotePath);
            QCOMPARE(r.localPath, records[0].localPath);
        }
        // In /u the names 2 and 3 are taken, so the two uploads get 4 and 5. The folder /new does
        // not exist, so its upload gets the first number, 2.
        QCOMPARE(targets, (QStringList{u"/u/a 4.txt"_s, u"/u/a 5.txt"_s, u"/new/a 2.txt"_s}));
        // Two uploads go to /u, but it is listed once, and the folders are listed in the order in
        // which the records first name them.
        QCOMPARE(fs.listed(), (QStringList{u"/u"_s, u"/new"_s}));
        QCOMPARE(resolved.protectedIDs.size(), 3);
    }

    // Without the listing no name can be known to be free, so the error goes to the caller and no
    // name is guessed.
    void keepBothUploadWithFailedListing()
    {
        ListingBackend fs;
        fs.failListing(u"/u"_s, PemoError::connectionLost());
        const auto r = upload(u"/u/a.txt"_s);
        QVERIFY_THROWS_EXCEPTION(PemoError, TransferConflicts::apply({{r.id, ConflictChoice::keepBoth}}, {r}, fs, {}));
    }
};

QTEST_GUILESS_MAIN(TransferConflictsTests)
#include "TransferConflictsTests.moc"
