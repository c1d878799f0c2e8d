/*
 * Checks the sync planner on hand-made listings, without files or a server. plan() turns a local
 * and a server listing into actions, steps() turns one action into the operations to run, and
 * deletionSummary() counts what the deletions would remove. Functions ending in _data fill a
 * table, and the test of the same name runs once for each row. Plans are compared as text lines
 * from describe(), which also fixes their order. The date is a constant, and expected texts follow
 * the current language, so results depend on neither the clock nor the locale.
 */
#include <QtTest>

#include "L10n.hpp"
#include "SyncPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using SyncPlanner::DeletionSummary;

namespace {

// The default date of file(), so two entries made without a date differ at most in path and size.
// It also supplies the 2024-05-01 in the expected conflict names.
const QDateTime noon = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());

// Passing std::nullopt as the date makes an entry from a listing that gives no time, which is not
// the same as leaving the argument out.
SyncEntry file(const QString& path, qint64 size = 1, std::optional<QDateTime> modified = noon)
{
    return SyncEntry{path, size, modified, false};
}

// Size 0 and no date leave a folder nothing to compare but its path and kind.
SyncEntry folder(const QString& path)
{
    return SyncEntry{path, 0, std::nullopt, true};
}

// The arguments are in another order than the fields they fill: includeHidden comes last here but
// before the patterns in SyncOptions. Both flags are bool, so a mix-up would compile.
SyncOptions options(SyncMode mode, bool deleteOrphans = true, QStringList patterns = {}, bool datesComparable = true,
                    bool includeHidden = false)
{
    // 2.0 is the tolerance in seconds when dates are compared: the rows below take 2 s apart as
    // equal and 2.5 s as different.
    return SyncOptions{mode, deleteOrphans, 2.0, includeHidden, std::move(patterns), datesComparable};
}

// Decomposes letters: "Ä" becomes "A" and a combining diaeresis. The result looks the same but is
// unequal as a QString, which is how one name can arrive in two spellings.
QString nfd(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D);
}

// One line per action: path, operation, reason and conflict source.
QStringList describe(const QList<SyncAction>& actions)
{
    // The conflict source is printed for every action, also where it has no meaning. A download
    // therefore ends in "local" too: that is the field's default, not the direction of the copy.
    QStringList lines;
    for (const SyncAction& action : actions)
        lines << action.relativePath + u' ' + toRaw(action.operation) + u' ' + toRaw(action.reason) + u' '
                + toRaw(action.conflictSource);
    return lines;
}

// Chooses the expected text by the language in force, so the tests pass in German and in English
// without switching it.
QString text(const QString& german, const QString& english)
{
    return L10n::current() == L10n::Language::german ? german : english;
}

// The source is the side whose content would be copied: local leads to an upload, remote to a
// download. Both entries are present, and the two flags turn either into a folder to build a
// conflict of kinds.
SyncAction conflict(const QString& path, SyncSide source, ConflictResolution resolution, bool localIsFolder = false,
                    bool remoteIsFolder = false)
{
    return SyncAction{path,
                      SyncOperation::conflict,
                      SyncReason::undecidable,
                      localIsFolder ? folder(path) : file(path),
                      remoteIsFolder ? folder(path) : file(path),
                      source,
                      resolution,
                      true};
}

// The entry is put only on the side that loses it and the other side stays empty, as plan() does
// for an orphan. Source and resolution are fillers, since they matter for conflicts only.
SyncAction deletion(const QString& path, SyncOperation operation, bool isDirectory, bool enabled = true)
{
    const SyncEntry entry = isDirectory ? folder(path) : file(path);
    const bool local = operation == SyncOperation::deleteLocal;
    return SyncAction{path,
                      operation,
                      local ? SyncReason::onlyLocal : SyncReason::onlyRemote,
                      local ? std::optional(entry) : std::nullopt,
                      local ? std::nullopt : std::optional(entry),
                      SyncSide::local,
                      ConflictResolution::skip,
                      enabled};
}

} // namespace

namespace QTest {
// QTest calls this when a comparison fails and frees the result with delete[], so it has to come
// from qstrdup().
template <> char* toString(const SyncStep& step)
{
    // The kind is used as an index into this table, so the names must stand in the order of the
    // enumeration, and a new kind needs a name here.
    static const char* const kinds[] = {"upload", "download", "renameLocal", "renameRemote", "deleteLocal",
                                        "deleteRemote"};
    // All four texts go into one arg() call, which fills the places in a single pass. A path that
    // contains "%2" is then not taken for a place itself.
    return qstrdup(QStringLiteral("%1(%2, %3%4)")
                       .arg(QLatin1String(kinds[int(step.kind)]), step.path, step.target,
                            step.isDirectory ? u", dir"_s : QString())
                       .toUtf8()
                       .constData());
}
// Shows a summary such as "2 of 7, g/, server".
template <> char* toString(const DeletionSummary& summary)
{
    return qstrdup(QStringLiteral("%1 of %2, %3, %4")
                       .arg(summary.items)
                       .arg(summary.destinationItems)
                       .arg(summary.names.join(u", "_s), summary.onServer ? u"server"_s : u"local"_s)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

// QTest stores the table columns by metatype, and QFETCH must name exactly the type given to
// addColumn, including the std::optional or QList around it.
Q_DECLARE_METATYPE(SyncMode)
Q_DECLARE_METATYPE(SyncOptions)
Q_DECLARE_METATYPE(SyncAction)
Q_DECLARE_METATYPE(SyncStep)
Q_DECLARE_METATYPE(QList<SyncEntry>)
Q_DECLARE_METATYPE(QList<SyncAction>)
Q_DECLARE_METATYPE(QList<SyncStep>)
Q_DECLARE_METATYPE(QList<ConflictResolution>)
Q_DECLARE_METATYPE(std::optional<SyncMode>)
Q_DECLARE_METATYPE(std::optional<DeletionSummary>)

class SyncPlannerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modeFromRaw_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<SyncMode>>("expected");
        QTest::newRow("upload") << u"upload"_s << std::optional(SyncMode::upload);
        QTest::newRow("download") << u"download"_s << std::optional(SyncMode::download);
        QTest::newRow("twoWay") << u"twoWay"_s << std::optional(SyncMode::twoWay);
        // Raw values are compared exactly. Another case, another form or an empty text gives no
        // mode at all instead of a default.
        QTest::newRow("other case") << u"Upload"_s << std::optional<SyncMode>();
        QTest::newRow("other form") << u"two-way"_s << std::optional<SyncMode>();
        QTest::newRow("empty") << QString() << std::optional<SyncMode>();
    }
    void modeFromRaw()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<SyncMode>, expected);
        QCOMPARE(fromRaw<SyncMode>(raw), expected);
        // The way back is checked only for a known mode, since an empty optional must not be
        // dereferenced.
        if (expected)
            QCOMPARE(toRaw(*expected), raw);
    }

    void rawValuesRoundTrip()
    {
        // Takes the enumeration type from the list it is given, so one lambda serves all five. An
        // unknown raw value yields an empty optional, which is unequal to every value and fails
        // the check.
        const auto roundTrips = [](const auto& cases) {
            using E = typename std::decay_t<decltype(cases)>::value_type;
            return std::all_of(cases.begin(), cases.end(), [](E value) { return fromRaw<E>(toRaw(value)) == value; });
        };
        QVERIFY(roundTrips(allSyncModes));
        QVERIFY(roundTrips(allSyncSides));
        QVERIFY(roundTrips(allSyncOperations));
        QVERIFY(roundTrips(allSyncReasons));
        QVERIFY(roundTrips(allConflictResolutions));
        // A round trip would also pass if both directions changed together. These fixed strings
        // hold the names themselves.
        QCOMPARE(toRaw(SyncOperation::deleteRemote), u"deleteRemote"_s);
        QCOMPARE(toRaw(ConflictResolution::keepBoth), u"keepBoth"_s);
        QCOMPARE(id(SyncMode::twoWay), u"twoWay"_s);
        QCOMPARE(other(SyncSide::local), SyncSide::remote);
        QCOMPARE(other(SyncSide::remote), SyncSide::local);
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        // displayName() runs while the table is filled, but the expected language is chosen when
        // the row runs. The language must therefore stay the same in between.
        QTest::newRow("upload") << displayName(SyncMode::upload) << u"Lokal → Server (Spiegeln)"_s
                                << u"Local → Server (mirror)"_s;
        QTest::newRow("download") << displayName(SyncMode::download) << u"Server → Lokal (Spiegeln)"_s
                                  << u"Server → Local (mirror)"_s;
        QTest::newRow("twoWay") << displayName(SyncMode::twoWay) << u"Beide Richtungen"_s << u"Both directions"_s;
        QTest::newRow("onlyRemote") << displayName(SyncReason::onlyRemote) << u"Nur auf dem Server vorhanden"_s
                                    << u"Only exists on the server"_s;
        QTest::newRow("sizeDiffers") << displayName(SyncReason::sizeDiffers) << u"Größe unterscheidet sich"_s
                                     << u"Size differs"_s;
        QTest::newRow("undecidable") << displayName(SyncReason::undecidable)
                                     << u"Inhalt unterscheidet sich, Zeitstempel sind gleich"_s
                                     << u"Content differs, timestamps are equal"_s;
        QTest::newRow("overwrite") << displayName(ConflictResolution::overwrite) << u"Überschreiben"_s
                                   << u"Overwrite"_s;
        QTest::newRow("rename") << displayName(ConflictResolution::rename) << u"Vorhandene umbenennen"_s
                                << u"Rename existing"_s;
    }
    void displayNames()
    {
        QFETCH(QString, shown);
        QFETCH(QString, german);
        QFETCH(QString, english);
        QCOMPARE(shown, text(german, english));
    }

    void excludes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("includeHidden");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("expected");
        // Every name in the path counts, not just the last: "config" is left out because ".git"
        // above it is hidden.
        QTest::newRow("hidden folder") << u".git/config"_s << false << QStringList{} << true;
        QTest::newRow("hidden included") << u".git/config"_s << true << QStringList{} << false;
        // Including hidden names does not switch off the patterns; the two rules are independent.
        QTest::newRow("hidden included, pattern") << u".git/config"_s << true << QStringList{u".git"_s} << true;
        QTest::newRow("below excluded folder") << u"a/node_modules/b.js"_s << true << QStringList{u"node_modules"_s}
                                               << true;
        // A pattern is held against one name at a time. No single name contains a slash, so this
        // pattern matches nothing, while "node_modules" alone matches in the row before.
        QTest::newRow("pattern with slash") << u"a/node_modules/b.js"_s << true
                                            << QStringList{u"a/node_modules"_s} << false;
        QTest::newRow("wildcard on last name") << u"x/build.tmp"_s << true << QStringList{u"*.tmp"_s} << true;
        // Empty parts between doubled slashes are skipped, which leaves "a" and ".b", and the
        // second is hidden.
        QTest::newRow("doubled slashes") << u"//a//.b/"_s << false << QStringList{} << true;
        // A path without any name has nothing to match, so even "*" does not exclude it. The same
        // holds for a lone slash.
        QTest::newRow("empty") << QString() << false << QStringList{u"*"_s} << false;
        QTest::newRow("slash only") << u"/"_s << false << QStringList{u"*"_s} << false;
    }
    void excludes()
    {
        QFETCH(QString, path);
        QFETCH(bool, includeHidden);
        QFETCH(QStringList, patterns);
        QFETCH(bool, expected);
        SyncOptions o = options(SyncMode::upload, true, patterns);
        o.includeHidden = includeHidden;
        QCOMPARE(o.excludes(path), expected);
        // The planner's own filter gives the same answer for every entry it sees.
        const QList<SyncAction> planned = SyncPlanner::plan({file(path)}, {}, o);
        // With an empty server side, an entry that is kept must yield an action. An empty plan
        // therefore means that the entry was excluded.
        QCOMPARE(planned.isEmpty(), expected);
    }

    // Takes one mirror upload through all stages: the plan, the guard against an empty source, the
    // filtered destination and the deletion summary.
    void workedExample()
    {
        // Gives a time as minutes and seconds after 12:00, so the gaps between the two listings
        // can be read off directly.
        const auto at = [](int minute, int second) {
            return QDateTime(QDate(2024, 5, 1), QTime(12, minute, second), QTimeZone::utc());
        };
        const QList<SyncEntry> local{
            file(u"a.txt"_s, 10, at(0, 0)), file(u"b.txt"_s, 20, at(0, 0)), file(u"c.txt"_s, 30, at(0, 5)),
            file(u"d.txt"_s, 40, at(0, 0)), folder(u"e"_s),         file(u"e/x.md"_s, 5, at(0, 0)),
            folder(u"f"_s),                 folder(u"h"_s),         file(u".env"_s, 3, at(0, 0)),
            file(u"build.tmp"_s, 9, at(0, 0))};
        const QList<SyncEntry> remote{
            file(u"a.txt"_s, 10, at(0, 1)),  file(u"b.txt"_s, 25, at(0, 1)), file(u"c.txt"_s, 30, at(0, 0)),
            file(u"d.txt"_s, 40, at(10, 0)), folder(u"g"_s),                 file(u"g/y.txt"_s, 7, at(0, 0)),
            file(u"h"_s, 4, at(0, 0)),       file(u".env"_s, 8, at(0, 0))};
        const SyncOptions o = options(SyncMode::upload, true, {u"*.tmp"_s});

        const QList<SyncAction> planned = SyncPlanner::plan(local, remote, o);
        // a.txt is missing because its size is equal and 1 s lies within the tolerance. c.txt is 5
        // s newer locally and goes up, while d.txt is 10 minutes newer on the server and becomes a
        // conflict. Folder e is covered by its content, but the empty f needs its own upload. The
        // deletion of g includes g/y.txt. h is a folder on one side and a file on the other. .env
        // is hidden and build.tmp matches the pattern.
        QCOMPARE(describe(planned), (QStringList{
                                        u"b.txt upload sizeDiffers local"_s,
                                        u"c.txt upload localNewer local"_s,
                                        u"d.txt conflict destinationNewer local"_s,
                                        u"e/x.md upload onlyLocal local"_s,
                                        u"f upload onlyLocal local"_s,
                                        u"g deleteRemote onlyRemote local"_s,
                                        u"h conflict undecidable local"_s,
                                    }));
        // Actions start enabled, but a conflict starts with skip, so it changes nothing until
        // another resolution is chosen.
        QVERIFY(std::all_of(planned.cbegin(), planned.cend(), [](const SyncAction& a) {
            return a.isEnabled && a.resolution == ConflictResolution::skip;
        }));
        // The first action is b.txt, the second entry of both listings, and it carries both
        // entries unchanged.
        QVERIFY(planned[0].local == local[1]);
        QVERIFY(planned[0].remote == remote[1]);
        // The sixth action is g, known to the server only. It has no local entry, so its kind
        // comes from the server's entry.
        QVERIFY(!planned[5].local);
        QVERIFY(planned[5].isDirectory());
        QVERIFY(!SyncPlanner::deletionBlockedBecauseSourceIsEmpty(local, remote, o));

        QList<SyncEntry> destination;
        // The summary expects a destination filtered by the same rules as the plan. The server
        // lists 8 entries, and without .env 7 remain. Counting excluded entries would make the
        // share of deletions look smaller.
        std::copy_if(remote.cbegin(), remote.cend(), std::back_inserter(destination),
                     [&](const SyncEntry& e) { return !o.excludes(e.relativePath); });
        QCOMPARE(destination.size(), 7);
        const std::optional<DeletionSummary> summary = SyncPlanner::deletionSummary(planned, destination);
        // g and g/y.txt are 2 of 7 items, though the plan holds one deletion. Only the folder is
        // named, with a slash to mark its kind. 2 of 7 is below half, so the summary is not large.
        QCOMPARE(summary, std::optional(DeletionSummary{2, 7, {u"g/"_s}, true}));
        QVERIFY(!summary->isLarge());
    }

    void classification_data()
    {
        QTest::addColumn<SyncOptions>("opts");
        QTest::addColumn<QList<SyncEntry>>("local");
        QTest::addColumn<QList<SyncEntry>>("remote");
        QTest::addColumn<QStringList>("expected");

        const SyncOptions up = options(SyncMode::upload);
        const SyncOptions down = options(SyncMode::download);
        const SyncOptions both = options(SyncMode::twoWay);
        // Exactly the tolerance of 2000 ms; the next value lies 500 ms beyond it. Together they
        // show that the limit itself still counts as equal.
        const QDateTime later2 = noon.addMSecs(2000);
        const QDateTime later25 = noon.addMSecs(2500);
        const QDateTime hour = noon.addSecs(3600);

        QTest::newRow("empty") << up << QList<SyncEntry>{} << QList<SyncEntry>{} << QStringList{};
        QTest::newRow("2 s apart is equal") << up << QList{file(u"f"_s, 5, later2)} << QList{file(u"f"_s, 5, noon)}
                                            << QStringList{};
        QTest::newRow("2.5 s local later") << up << QList{file(u"f"_s, 5, later25)} << QList{file(u"f"_s, 5, noon)}
                                           << QStringList{u"f upload localNewer local"_s};
        // In a mirror upload the server is the destination. Its file is newer and would be lost by
        // the copy, so this becomes a conflict and not an upload.
        QTest::newRow("2.5 s server later") << up << QList{file(u"f"_s, 5, noon)} << QList{file(u"f"_s, 5, later25)}
                                            << QStringList{u"f conflict destinationNewer local"_s};
        QTest::newRow("no dates compared, same size")
            << options(SyncMode::upload, true, {}, false) << QList{file(u"f"_s, 5, noon)}
            << QList{file(u"f"_s, 5, hour)} << QStringList{};
        // Switching off date comparison stops a date alone from causing an action, as the row
        // before shows. Once the sizes differ, the hour by which the server is later still makes
        // this a conflict.
        QTest::newRow("no dates compared, sizes differ")
            << options(SyncMode::upload, true, {}, false) << QList{file(u"f"_s, 5, noon)}
            << QList{file(u"f"_s, 6, hour)} << QStringList{u"f conflict destinationNewer local"_s};
        QTest::newRow("server without date, same size")
            << up << QList{file(u"f"_s, 5)} << QList{file(u"f"_s, 5, std::nullopt)} << QStringList{};
        // Without a date only the sizes can be compared. 5 against 6 is a difference, and the
        // direction is given by the mirror mode.
        QTest::newRow("server without date, upload")
            << up << QList{file(u"f"_s, 5)} << QList{file(u"f"_s, 6, std::nullopt)}
            << QStringList{u"f upload sizeDiffers local"_s};
        // The same entries in both directions: the sizes differ, but no date tells which side is
        // newer, so the choice is left open as a conflict.
        QTest::newRow("server without date, two-way")
            << both << QList{file(u"f"_s, 5)} << QList{file(u"f"_s, 6, std::nullopt)}
            << QStringList{u"f conflict undecidable local"_s};
        QTest::newRow("sizes differ, download") << down << QList{file(u"f"_s, 5)} << QList{file(u"f"_s, 6)}
                                                << QStringList{u"f download sizeDiffers local"_s};
        // The destination is now the local side, so a newer local file is the one at risk. The
        // conflict names remote as its source, the side a download copies from.
        QTest::newRow("download, local newer") << down << QList{file(u"f"_s, 5, hour)} << QList{file(u"f"_s, 5)}
                                               << QStringList{u"f conflict destinationNewer remote"_s};
        QTest::newRow("download, server newer") << down << QList{file(u"f"_s, 5)} << QList{file(u"f"_s, 5, hour)}
                                                << QStringList{u"f download remoteNewer local"_s};
        QTest::newRow("two-way, both newer")
            << both << QList{file(u"a"_s, 5, hour), file(u"b"_s)} << QList{file(u"a"_s, 5), file(u"b"_s, 1, hour)}
            << QStringList{u"a upload localNewer local"_s, u"b download remoteNewer local"_s};
        // An entry on one side only is copied to the other, even though deleteOrphans is set in
        // these options. Empty folders are copied as well.
        QTest::newRow("two-way never deletes")
            << both << QList{file(u"l"_s), folder(u"lf"_s)} << QList{file(u"r"_s), folder(u"rf"_s)}
            << QStringList{u"l upload onlyLocal local"_s, u"lf upload onlyLocal local"_s,
                           u"r download onlyRemote local"_s, u"rf download onlyRemote local"_s};
        // d/x gets no action of its own because deleting d removes it too. r goes the other way
        // and is fetched.
        QTest::newRow("download deletes local orphans")
            << down << QList{file(u"l"_s), folder(u"d"_s), file(u"d/x"_s)} << QList<SyncEntry>{file(u"r"_s)}
            << QStringList{u"d deleteLocal onlyLocal local"_s, u"l deleteLocal onlyLocal local"_s,
                           u"r download onlyRemote local"_s};
        // The server's orphans do not show up in the plan at all; they are not listed as disabled
        // deletions.
        QTest::newRow("orphans kept without deleteOrphans")
            << options(SyncMode::upload, false) << QList{file(u"l"_s)} << QList{file(u"r"_s), folder(u"g"_s)}
            << QStringList{u"l upload onlyLocal local"_s};
        // The first f has 5 bytes, as on the server, so nothing is to do. If the second counted, 9
        // against 5 would give an upload.
        QTest::newRow("first of a doubled path wins")
            << up << QList{file(u"f"_s, 5), file(u"f"_s, 9)} << QList{file(u"f"_s, 5)} << QStringList{};
        // Only the file is listed: a and a/b have content and come with it.
        QTest::newRow("server-only tree, download")
            << down << QList<SyncEntry>{file(u"keep"_s)}
            << QList{folder(u"a"_s), folder(u"a/b"_s), file(u"a/b/c"_s), file(u"keep"_s)}
            << QStringList{u"a/b/c download onlyRemote local"_s};
        // The same tree as an orphan shrinks to its topmost folder. The content is listed before
        // its folders here, so the result must not depend on the order of the listing.
        QTest::newRow("server-only tree, upload")
            << up << QList<SyncEntry>{file(u"keep"_s)}
            << QList{file(u"a/b/c"_s), folder(u"a/b"_s), folder(u"a"_s), file(u"keep"_s)}
            << QStringList{u"a deleteRemote onlyRemote local"_s};
        // x/y has no entry of its own. That x is not empty must be seen from the path of x/y/z, or
        // x would get an upload as if it were an empty folder.
        QTest::newRow("folder below a file-only listing has content")
            << up << QList{file(u"x/y/z"_s), folder(u"x"_s)} << QList<SyncEntry>{}
            << QStringList{u"x/y/z upload onlyLocal local"_s};
        QTest::newRow("folder against file, upload") << up << QList{folder(u"a"_s)} << QList{file(u"a"_s)}
                                                     << QStringList{u"a conflict undecidable local"_s};
        QTest::newRow("folder against file, two-way") << both << QList{folder(u"a"_s)} << QList{file(u"a"_s)}
                                                      << QStringList{u"a conflict undecidable local"_s};
        // Folder against file is a conflict in every mode. Only the source changes: remote for a
        // download, local for the other two.
        QTest::newRow("folder against file, download") << down << QList{folder(u"a"_s)} << QList{file(u"a"_s)}
                                                       << QStringList{u"a conflict undecidable remote"_s};
        QTest::newRow("both folders") << up << QList{folder(u"a"_s)} << QList{folder(u"a"_s)} << QStringList{};

        // Composed names on one side, decomposed on the other, are the same paths.
        const QString muller = u"Müller.txt"_s;
        // If the spellings were compared as they are, this would be an upload together with a
        // deletion of the same file.
        QTest::newRow("NFC against NFD") << up << QList{file(muller)} << QList{file(nfd(muller))} << QStringList{};
        // The folder and a.txt match across spellings, which leaves b.txt as the only orphan. Its
        // action keeps the decomposed path the server listed, so that the name can be found there.
        QTest::newRow("NFD folder with NFC content, upload")
            << up << QList{folder(u"Bücher"_s), file(u"Bücher/a.txt"_s)}
            << QList{folder(nfd(u"Bücher"_s)), file(u"Bücher/a.txt"_s), file(nfd(u"Bücher/b.txt"_s))}
            << QStringList{nfd(u"Bücher/b.txt"_s) + u" deleteRemote onlyRemote local"_s};
        // The folder is listed decomposed and the file below it composed. The file must still
        // count as content of the folder, or it would get a second deletion.
        QTest::newRow("deletions below an NFD folder pruned")
            << up << QList{file(u"keep"_s)} << QList{folder(nfd(u"Ä"_s)), file(u"Ä/x"_s), file(u"keep"_s)}
            << QStringList{nfd(u"Ä"_s) + u" deleteRemote onlyRemote local"_s};
        QTest::newRow("NFD content of an NFC folder, download")
            << down << QList<SyncEntry>{} << QList{folder(u"Ö"_s), file(nfd(u"Ö/y"_s))}
            << QStringList{nfd(u"Ö/y"_s) + u" download onlyRemote local"_s};
        // Unlike spelling forms, upper and lower case make different paths: A.txt is an orphan on
        // the server and a.txt is new.
        QTest::newRow("letter case counts") << up << QList{file(u"a.txt"_s)} << QList{file(u"A.txt"_s)}
                                            << QStringList{u"A.txt deleteRemote onlyRemote local"_s,
                                                           u"a.txt upload onlyLocal local"_s};
    }
    void classification()
    {
        QFETCH(SyncOptions, opts);
        QFETCH(QList<SyncEntry>, local);
        QFETCH(QList<SyncEntry>, remote);
        QFETCH(QStringList, expected);
        const QList<SyncAction> planned = SyncPlanner::plan(local, remote, opts);
        QCOMPARE(describe(planned), expected);
        for (const SyncAction& action : planned) {
            // Holds for every row, whatever it expects: a deletion may appear only in a mirror
            // mode with deleteOrphans set.
            if (action.operation == SyncOperation::deleteLocal || action.operation == SyncOperation::deleteRemote)
                QVERIFY(opts.deleteOrphans && opts.mode != SyncMode::twoWay);
        }
    }

    void firstEntryIsKept()
    {
        // The server's size of 6 differs from both local sizes, so an action is certain, and its
        // entry shows which of the two was kept.
        const QList<SyncAction> planned =
            SyncPlanner::plan({file(u"f"_s, 5), file(u"f"_s, 9)}, {file(u"f"_s, 6)}, options(SyncMode::upload));
        QCOMPARE(planned.size(), 1);
        QCOMPARE(planned[0].local->size, qint64(5));
    }

    void emptySourceGuard_data()
    {
        // "blocked" is the answer of the guard, "deletions" the number of deletions in the plan
        // for the same input. The two are checked side by side so that they cannot drift apart.
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<bool>("deleteOrphans");
        QTest::addColumn<QList<SyncEntry>>("local");
        QTest::addColumn<QList<SyncEntry>>("remote");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<int>("deletions");

        const QList<SyncEntry> tree{folder(u"g"_s), file(u"g/y"_s), file(u"z"_s)};
        // Two hidden paths and one that matches the pattern set in the test. Nothing here survives
        // the filter, so a source with only these counts as empty.
        const QList<SyncEntry> onlyExcluded{file(u".DS_Store"_s), file(u"x.tmp"_s), file(u".git/config"_s)};
        QTest::newRow("both empty") << SyncMode::upload << true << QList<SyncEntry>{} << QList<SyncEntry>{} << false
                                    << 0;
        // An empty source may be a folder that could not be read or a wrong one. The plan then
        // holds no deletion, where the mirror rule alone would clear the whole destination.
        QTest::newRow("upload, no local") << SyncMode::upload << true << QList<SyncEntry>{} << tree << true << 0;
        QTest::newRow("upload, only excluded local") << SyncMode::upload << true << onlyExcluded << tree << true << 0;
        // One file that is not excluded lifts the guard. The 2 deletions are g, which covers g/y,
        // and z.
        QTest::newRow("upload, one local file") << SyncMode::upload << true << (onlyExcluded + QList{file(u"a"_s)}) << tree
                                                << false << 2;
        // The destination has only excluded entries, so there is no deletion to block and the
        // guard stays quiet.
        QTest::newRow("upload, nothing deletable either") << SyncMode::upload << true << QList<SyncEntry>{}
                                                          << onlyExcluded << false << 0;
        // For a download the sides change roles: the server is the source and has nothing but
        // excluded entries.
        QTest::newRow("download, no server") << SyncMode::download << true << tree << onlyExcluded << true << 0;
        QTest::newRow("download, one server file") << SyncMode::download << true << tree << QList{file(u"a"_s)}
                                                   << false << 2;
        // Without deletions in this mode an empty side needs no guard. The same is true below,
        // where orphans are kept.
        QTest::newRow("two-way") << SyncMode::twoWay << true << QList<SyncEntry>{} << tree << false << 0;
        QTest::newRow("orphans kept") << SyncMode::upload << false << QList<SyncEntry>{} << tree << false << 0;
    }
    void emptySourceGuard()
    {
        QFETCH(SyncMode, mode);
        QFETCH(bool, deleteOrphans);
        QFETCH(QList<SyncEntry>, local);
        QFETCH(QList<SyncEntry>, remote);
        QFETCH(bool, blocked);
        QFETCH(int, deletions);
        const SyncOptions o = options(mode, deleteOrphans, {u"*.tmp"_s});
        QCOMPARE(SyncPlanner::deletionBlockedBecauseSourceIsEmpty(local, remote, o), blocked);
        const QList<SyncAction> planned = SyncPlanner::plan(local, remote, o);
        // Counts both directions, so one column serves uploads and downloads.
        const auto count = std::count_if(planned.cbegin(), planned.cend(), [](const SyncAction& a) {
            return a.operation == SyncOperation::deleteLocal || a.operation == SyncOperation::deleteRemote;
        });
        QCOMPARE(int(count), deletions);
    }

    void naturalOrder()
    {
        // Numbers are ordered by value, so file2 comes before file10, and letter case counts only
        // as a tie-break. File11 therefore follows file10, while A.txt comes just before a.txt.
        // The input is mixed up on purpose.
        const QList<SyncEntry> local{file(u"File11"_s), file(u"file10"_s), file(u"b/c"_s), file(u"file2"_s),
                                     file(u"a.txt"_s), file(u"A.txt"_s), file(u"B"_s)};
        const QList<SyncAction> planned = SyncPlanner::plan(local, {}, options(SyncMode::upload));
        QStringList paths;
        for (const SyncAction& action : planned)
            paths << action.relativePath;
        QCOMPARE(paths, (QStringList{u"A.txt"_s, u"a.txt"_s, u"B"_s, u"b/c"_s, u"file2"_s, u"file10"_s,
                                     u"File11"_s}));
    }

    void conflictName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        // The word inside the new name depends on the language, so it is chosen once here and put
        // into each expected name.
        const QString c = text(u"Konflikt"_s, u"conflict"_s);
        // The original path being taken is no obstacle: only the new name has to be free. The
        // folder part stays as it is.
        QTest::newRow("in a folder") << u"docs/report.pdf"_s << QStringList{u"docs/report.pdf"_s} << noon
                                     << u"docs/report (%1 2024-05-01).pdf"_s.arg(c);
        // The first name has no number, and counting starts at 2 when it is taken. With 2 taken as
        // well, the next row gets 3.
        QTest::newRow("taken once") << u"docs/report.pdf"_s << QStringList{u"docs/report (%1 2024-05-01).pdf"_s.arg(c)}
                                    << noon << u"docs/report (%1 2024-05-01 2).pdf"_s.arg(c);
        QTest::newRow("taken twice") << u"x.txt"_s
                                     << QStringList{u"x (%1 2024-05-01).txt"_s.arg(c),
                                                    u"x (%1 2024-05-01 2).txt"_s.arg(c)}
                                     << noon << u"x (%1 2024-05-01 3).txt"_s.arg(c);
        // Only the last extension is split off, so the addition goes before ".gz" and after
        // ".tar".
        QTest::newRow("double extension") << u"archive.tar.gz"_s << QStringList{} << noon
                                          << u"archive.tar (%1 2024-05-01).gz"_s.arg(c);
        QTest::newRow("no extension") << u"README"_s << QStringList{} << noon << u"README (%1 2024-05-01)"_s.arg(c);
        // The dot at the start of a name does not begin an extension, so the addition goes to the
        // end. A later dot does, as the next row shows.
        QTest::newRow("hidden name") << u"a/.profile"_s << QStringList{} << noon
                                     << u"a/.profile (%1 2024-05-01)"_s.arg(c);
        QTest::newRow("hidden name with extension") << u".env.local"_s << QStringList{} << noon
                                                    << u".env (%1 2024-05-01).local"_s.arg(c);
        // 01:30 on 2 May at UTC+2 is still 1 May in UTC.
        QTest::newRow("UTC date") << u"n.txt"_s << QStringList{}
                                  << QDateTime(QDate(2024, 5, 2), QTime(1, 30), QTimeZone(7200))
                                  << u"n (%1 2024-05-01).txt"_s.arg(c);
        // The taken name is decomposed and the wanted one composed. They count as the same name,
        // so the number 2 is needed, and the result keeps the spelling of the given path.
        QTest::newRow("taken in another spelling")
            << u"Ä.txt"_s << QStringList{nfd(u"Ä (%1 2024-05-01).txt"_s.arg(c))} << noon
            << u"Ä (%1 2024-05-01 2).txt"_s.arg(c);
    }
    void conflictName()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, existing);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(SyncPlanner::conflictName(path, QSet<QString>(existing.cbegin(), existing.cend()), now), expected);
    }

    void steps_data()
    {
        QTest::addColumn<SyncAction>("action");
        QTest::addColumn<QList<SyncStep>>("expected");
        // Two expected names, because steps() below passes different sets: the server already has
        // the unnumbered name, so a new name there gets a 2, while locally the unnumbered name is
        // free.
        const QString n = u"x (%1 2024-05-01 2).txt"_s.arg(text(u"Konflikt"_s, u"conflict"_s));
        const QString free = u"x (%1 2024-05-01).txt"_s.arg(text(u"Konflikt"_s, u"conflict"_s));
        const QString x = u"x.txt"_s;

        // The resolution is set to overwrite so that only the disabled state can explain the
        // missing steps.
        SyncAction disabled = conflict(x, SyncSide::local, ConflictResolution::overwrite);
        disabled.isEnabled = false;
        SyncAction disabledDelete = deletion(x, SyncOperation::deleteRemote, false, false);
        QTest::newRow("disabled conflict") << disabled << QList<SyncStep>{};
        QTest::newRow("disabled deletion") << disabledDelete << QList<SyncStep>{};
        // The resolution has no effect outside a conflict: this upload carries overwrite, the
        // download below carries skip, and both still yield their one step.
        QTest::newRow("upload") << SyncAction{x, SyncOperation::upload, SyncReason::onlyLocal, file(x), std::nullopt,
                                              SyncSide::local, ConflictResolution::overwrite, true}
                                << QList{SyncStep::upload(x, x)};
        QTest::newRow("download") << SyncAction{x, SyncOperation::download, SyncReason::onlyRemote, std::nullopt,
                                                file(x), SyncSide::local, ConflictResolution::skip, true}
                                  << QList{SyncStep::download(x, x)};
        QTest::newRow("delete local folder") << deletion(u"d"_s, SyncOperation::deleteLocal, true)
                                             << QList{SyncStep::deleteLocal(u"d"_s, true)};
        QTest::newRow("delete server file") << deletion(x, SyncOperation::deleteRemote, false)
                                            << QList{SyncStep::deleteRemote(x, false)};
        // The source alone sets the direction: local overwrites the server by an upload, remote
        // overwrites the local file by a download.
        QTest::newRow("overwrite from local") << conflict(x, SyncSide::local, ConflictResolution::overwrite)
                                              << QList{SyncStep::upload(x, x)};
        QTest::newRow("overwrite from server") << conflict(x, SyncSide::remote, ConflictResolution::overwrite)
                                               << QList{SyncStep::download(x, x)};
        QTest::newRow("skip") << conflict(x, SyncSide::local, ConflictResolution::skip) << QList<SyncStep>{};
        // The existing file is moved aside first and the copy follows. In the other order the
        // upload would hit the old file, and the rename would then move the new one.
        QTest::newRow("rename on the server")
            << conflict(x, SyncSide::local, ConflictResolution::rename)
            << QList{SyncStep::renameRemote(x, n), SyncStep::upload(x, x)};
        QTest::newRow("rename locally") << conflict(x, SyncSide::remote, ConflictResolution::rename)
                                        << QList{SyncStep::renameLocal(x, free), SyncStep::download(x, x)};
        // One step is enough here: the existing file keeps its name, and the copy is written under
        // the new one.
        QTest::newRow("keep both on the server") << conflict(x, SyncSide::local, ConflictResolution::keepBoth)
                                                 << QList{SyncStep::upload(x, n)};
        QTest::newRow("keep both locally") << conflict(x, SyncSide::remote, ConflictResolution::keepBoth)
                                           << QList{SyncStep::download(x, free)};

        // A folder and a file at one path: the destination is never removed, so copying over
        // it cannot work; moving it aside or copying beside it can.
        QTest::newRow("overwrite file with folder")
            << conflict(u"h"_s, SyncSide::local, ConflictResolution::overwrite, true, false) << QList<SyncStep>{};
        QTest::newRow("overwrite folder with file")
            << conflict(u"h"_s, SyncSide::remote, ConflictResolution::overwrite, true, false) << QList<SyncStep>{};
        // h has no extension, so the addition ends the name. It is free on the server, which makes
        // this row do without a number, unlike x.txt.
        QTest::newRow("rename file away for folder")
            << conflict(u"h"_s, SyncSide::local, ConflictResolution::rename, true, false)
            << QList{SyncStep::renameRemote(u"h"_s, u"h (%1 2024-05-01)"_s.arg(text(u"Konflikt"_s, u"conflict"_s))),
                     SyncStep::upload(u"h"_s, u"h"_s)};
        QTest::newRow("keep both beside a folder")
            << conflict(u"h"_s, SyncSide::remote, ConflictResolution::keepBoth, true, false)
            << QList{SyncStep::download(u"h"_s, u"h (%1 2024-05-01)"_s.arg(text(u"Konflikt"_s, u"conflict"_s)))};

        // Each side is addressed by the spelling it lists.
        const QString composed = u"Ü.txt"_s;
        // The upload reads the composed local name and writes to the decomposed one on the server.
        // With one spelling for both, a server that keeps the forms apart would get a second file.
        QTest::newRow("spellings per side")
            << SyncAction{composed, SyncOperation::upload, SyncReason::localNewer, file(composed),
                          file(nfd(composed)), SyncSide::local, ConflictResolution::skip, true}
            << QList{SyncStep::upload(composed, nfd(composed))};
    }
    void steps()
    {
        QFETCH(SyncAction, action);
        QFETCH(QList<SyncStep>, expected);
        const QString c = text(u"Konflikt"_s, u"conflict"_s);
        // The sets play the part of the two listings. Only the server's holds the first conflict
        // name, which is why renames and copies there are numbered.
        const QSet<QString> existingLocal{u"x.txt"_s, u"h"_s};
        const QSet<QString> existingRemote{u"x.txt"_s, u"x (%1 2024-05-01).txt"_s.arg(c), u"h"_s};
        QCOMPARE(SyncPlanner::steps(action, existingLocal, existingRemote, noon), expected);
    }

    void resolutionsOffered_data()
    {
        QTest::addColumn<SyncAction>("action");
        QTest::addColumn<QList<ConflictResolution>>("expected");
        const QList<ConflictResolution> every(allConflictResolutions.begin(), allConflictResolutions.end());
        QTest::newRow("two files") << conflict(u"f"_s, SyncSide::local, ConflictResolution::skip) << every;
        // The kind of the source decides the offer: a folder may be placed after renaming the file
        // in its way, a file may be copied beside the folder. Either way the file gets the new
        // name and the folder keeps its own.
        QTest::newRow("local folder over a server file")
            << conflict(u"f"_s, SyncSide::local, ConflictResolution::skip, true, false)
            << QList<ConflictResolution>{ConflictResolution::skip, ConflictResolution::rename};
        QTest::newRow("server file over a local folder")
            << conflict(u"f"_s, SyncSide::remote, ConflictResolution::skip, true, false)
            << QList<ConflictResolution>{ConflictResolution::skip, ConflictResolution::keepBoth};
        QTest::newRow("server folder over a local file")
            << conflict(u"f"_s, SyncSide::remote, ConflictResolution::skip, false, true)
            << QList<ConflictResolution>{ConflictResolution::skip, ConflictResolution::rename};
        QTest::newRow("local file over a server folder")
            << conflict(u"f"_s, SyncSide::local, ConflictResolution::skip, false, true)
            << QList<ConflictResolution>{ConflictResolution::skip, ConflictResolution::keepBoth};
    }
    void resolutionsOffered()
    {
        QFETCH(SyncAction, action);
        QFETCH(QList<ConflictResolution>, expected);
        QCOMPARE(SyncPlanner::resolutions(action), expected);
        // Every offered resolution other than skip does something.
        for (const ConflictResolution resolution : SyncPlanner::resolutions(action)) {
            // Each offer is tried on the row's own copy of the action. The list in the loop was
            // made before and does not change with it.
            action.resolution = resolution;
            QCOMPARE(SyncPlanner::steps(action, {}, {}, noon).isEmpty(), resolution == ConflictResolution::skip);
        }
    }

    // The rows above build their conflicts by hand; this one takes a conflict from plan() to show
    // that the entries it fills in lead to the same limit. The plan holds one action for h and one
    // for h/a.
    void plannedKindConflictOffersNoOverwrite()
    {
        const QList<SyncAction> planned =
            SyncPlanner::plan({folder(u"h"_s), file(u"h/a"_s)}, {file(u"h"_s)}, options(SyncMode::upload));
        QCOMPARE(planned.size(), 2);
        QCOMPARE(planned[0].operation, SyncOperation::conflict);
        QVERIFY(!SyncPlanner::resolutions(planned[0]).contains(ConflictResolution::overwrite));
    }

    void isDirectory()
    {
        // The local entry decides while there is one, even if the server has a folder. The
        // server's entry counts only after the local one is gone, and with neither the answer is
        // false.
        SyncAction action = conflict(u"p"_s, SyncSide::local, ConflictResolution::skip, false, true);
        QVERIFY(!action.isDirectory());
        action.local.reset();
        QVERIFY(action.isDirectory());
        action.remote.reset();
        QVERIFY(!action.isDirectory());
    }

    void summaryShare_data()
    {
        QTest::addColumn<qint64>("items");
        QTest::addColumn<qint64>("destinationItems");
        QTest::addColumn<double>("share");
        QTest::addColumn<bool>("isLarge");
        // Exactly half is not yet large; the limit has to be exceeded, as 6 of 10 does.
        QTest::newRow("half") << qint64(5) << qint64(10) << 0.5 << false;
        QTest::newRow("more than half") << qint64(6) << qint64(10) << 0.6 << true;
        // An empty destination gives a share of 0 instead of a division by zero, and so is not
        // large.
        QTest::newRow("no destination") << qint64(1) << qint64(0) << 0.0 << false;
        QTest::newRow("nothing") << qint64(0) << qint64(0) << 0.0 << false;
        QTest::newRow("all") << qint64(3) << qint64(3) << 1.0 << true;
    }
    void summaryShare()
    {
        QFETCH(qint64, items);
        QFETCH(qint64, destinationItems);
        QFETCH(double, share);
        QFETCH(bool, isLarge);
        const DeletionSummary summary{items, destinationItems, {}, false};
        // QCOMPARE allows doubles a tiny relative error, so 6 divided by 10 may be held against
        // the literal 0.6.
        QCOMPARE(summary.share(), share);
        QCOMPARE(summary.isLarge(), isLarge);
    }

    void deletionSummary_data()
    {
        QTest::addColumn<QList<SyncAction>>("actions");
        QTest::addColumn<QList<SyncEntry>>("destination");
        QTest::addColumn<std::optional<DeletionSummary>>("expected");
        // gx begins with the same letter as g but does not lie below it. A comparison of prefixes
        // without the slash would count it as content of g.
        const QList<SyncEntry> tree{folder(u"g"_s), file(u"g/a"_s), folder(u"g/b"_s), file(u"g/b/c"_s),
                                    file(u"gx"_s), file(u"k"_s)};
        const SyncAction upload{u"n"_s, SyncOperation::upload, SyncReason::onlyLocal, file(u"n"_s), std::nullopt,
                                SyncSide::local, ConflictResolution::skip, true};

        QTest::newRow("no deletion") << QList{upload} << tree << std::optional<DeletionSummary>();
        // A deletion that is switched off is treated like none: there is no summary at all, not
        // one with zero items.
        QTest::newRow("only a disabled deletion")
            << QList{deletion(u"k"_s, SyncOperation::deleteRemote, false, false)} << tree
            << std::optional<DeletionSummary>();
        // g stands for 4 items (g, g/a, g/b and g/b/c), and with k there are 5 of 6. The upload
        // adds nothing, and gx is the item that stays.
        QTest::newRow("folder with its content")
            << QList{upload, deletion(u"g"_s, SyncOperation::deleteRemote, true),
                     deletion(u"k"_s, SyncOperation::deleteRemote, false)}
            << tree << std::optional(DeletionSummary{5, 6, {u"g/"_s, u"k"_s}, true});
        QTest::newRow("local deletions") << QList{deletion(u"g/b"_s, SyncOperation::deleteLocal, true)} << tree
                                         << std::optional(DeletionSummary{2, 6, {u"g/b/"_s}, false});
        // The destination lists one item but two are to be deleted. The total is raised to 2,
        // which keeps the share from going above 1.
        QTest::newRow("deletions beyond the destination")
            << QList{deletion(u"p"_s, SyncOperation::deleteRemote, false),
                     deletion(u"q"_s, SyncOperation::deleteRemote, false)}
            << QList<SyncEntry>{file(u"p"_s)} << std::optional(DeletionSummary{2, 2, {u"p"_s, u"q"_s}, true});
        // The decomposed entries count as content of the composed Ä. The doubled Ä/ü counts once,
        // so 2 of 3 items go, not 3 of 4. The name is shown in the spelling of the action.
        QTest::newRow("destination in another spelling")
            << QList{deletion(u"Ä"_s, SyncOperation::deleteRemote, true)}
            << QList{folder(nfd(u"Ä"_s)), file(nfd(u"Ä/ü"_s)), file(nfd(u"Ä/ü"_s)), file(u"o"_s)}
            << std::optional(DeletionSummary{2, 3, {u"Ä/"_s}, true});
    }
    void deletionSummary()
    {
        QFETCH(QList<SyncAction>, actions);
        QFETCH(QList<SyncEntry>, destination);
        QFETCH(std::optional<DeletionSummary>, expected);
        QCOMPARE(SyncPlanner::deletionSummary(actions, destination), expected);
    }
};

// The class is defined in a source file, so its generated meta-object code has to be included
// after it. The tests need no display.
QTEST_GUILESS_MAIN(SyncPlannerTests)
#include "SyncPlannerTests.moc"
