/*
 * Checks how HiddenSelection splits a transfer plan into one with hidden entries and one without,
 * and what its finding reports about them. The tests build plans from path strings, pass them to
 * uploads or downloads together with the selected items, and compare the resulting remote paths
 * and folders in order. A selected item acts as a root: an entry counts as hidden by the part of
 * its path below that root, so a selected hidden item itself stays. The paths are plain strings,
 * and the tests create no files for them.
 */
#include <QtTest>

#include "HiddenFiles.hpp"
#include "Support/ErrorOf.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

// The local path is the remote one behind /l, so /srv/p/a gives /l/srv/p/a. That lies outside the
// /home/me folders the tests select, so the results expected for uploads follow from the remote
// path.
TransferRecord uploadTo(const QString& remote)
{
    return TransferRecord{QUuid::createUuid(), QUuid(), TransferDirection::upload, u"/l"_s + remote, remote, 1, 0,
                          TransferState::pending, TransferPriority::normal, std::nullopt,
                          QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
}

TransferRecord downloadFrom(const QString& remote)
{
    TransferRecord record = uploadTo(remote);
    record.direction = TransferDirection::download;
    return record;
}

// The name is what follows the last slash: for /s/p the slash is at index 2, and mid(3) gives p. A
// path without a slash is taken whole, as lastIndexOf then returns -1.
FileItem entry(const QString& path, bool isDirectory)
{
    return FileItem{path.mid(path.lastIndexOf(u'/') + 1), path, isDirectory, false, 0, std::nullopt, std::nullopt};
}

// Keeps the order and any duplicates of the records, so comparing the list also shows that
// splitting a plan does not reorder it.
QStringList remotePaths(const QList<TransferRecord>& records)
{
    QStringList paths;
    for (const auto& r : records)
        paths.append(r.remotePath);
    return paths;
}

} // namespace

// Lets the enum be a column of test data, as largeSelections needs. The macro specializes a Qt
// template, so it has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(pemo::TransferDirection)

class HiddenFilesTests : public QObject {
    Q_OBJECT

    // An upload of the selected local folders (by name) into /srv: records and folders below
    // /srv/<name>.
    static HiddenSelection select(const QStringList& selected, const QStringList& files, const QStringList& folders)
    {
        QList<TransferRecord> records;
        for (const QString& f : files)
            records.append(uploadTo(f));
        QStringList locals;
        for (const QString& s : selected)
            locals.append(u"/home/me/"_s + s);
        // The selection is local while the plan's records and folders are remote, so each selected
        // path has to be mapped to a root in /srv first: /home/me/p becomes /srv/p.
        return HiddenSelection::uploads(TransferPlan{records, folders}, locals, u"/srv"_s);
    }

private Q_SLOTS:
    void selections_data()
    {
        // The first three columns are the input: selected holds local names, files and folders
        // hold remote paths. The other five are the outcome, where an empty names list stands for
        // no finding at all.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("visibleFolders");
        QTest::addColumn<QStringList>("names");
        // The rows stream 0ll rather than 0, because Qt Test requires the type of a value to match
        // its column exactly.
        QTest::addColumn<qint64>("hiddenFiles");

        QTest::newRow("nothing hidden")
            << QStringList{u"p"_s} << QStringList{u"/srv/p/a"_s, u"/srv/p/s/b"_s} << QStringList{u"/srv/p"_s, u"/srv/p/s"_s}
            << QStringList{u"/srv/p/a"_s, u"/srv/p/s/b"_s} << QStringList{u"/srv/p/a"_s, u"/srv/p/s/b"_s}
            << QStringList{u"/srv/p"_s, u"/srv/p/s"_s} << QStringList() << 0ll;
        // The .DS_Store files in /srv/p and /srv/p/s are missing even from the full list and leave
        // no finding. /srv/.DS_Store was selected by itself, so it is a root and stays in both
        // lists.
        QTest::newRow(".DS_Store inside is dropped, selected stays")
            << QStringList{u"p"_s, u".DS_Store"_s} << QStringList{u"/srv/p/.DS_Store"_s, u"/srv/p/s/.DS_Store"_s, u"/srv/.DS_Store"_s, u"/srv/p/a"_s}
            << QStringList{u"/srv/p"_s}
            << QStringList{u"/srv/.DS_Store"_s, u"/srv/p/a"_s} << QStringList{u"/srv/.DS_Store"_s, u"/srv/p/a"_s}
            << QStringList{u"/srv/p"_s} << QStringList() << 0ll;
        // Below the root /srv/.config the first file is just a, which is visible, while .b is
        // hidden. The dot of the root itself does not count.
        QTest::newRow("selected hidden folder")
            << QStringList{u".config"_s} << QStringList{u"/srv/.config/a"_s, u"/srv/.config/.b"_s}
            << QStringList{u"/srv/.config"_s}
            << QStringList{u"/srv/.config/a"_s, u"/srv/.config/.b"_s} << QStringList{u"/srv/.config/a"_s}
            << QStringList{u"/srv/.config"_s} << QStringList{u".b"_s} << 1ll;
        // The finding names the topmost hidden part below the root, once: HEAD, .keep and .x all
        // lie in .git, so they add three files but one name. The folder .cache holds no file, yet
        // it is named too.
        QTest::newRow("nested hidden folders named once")
            << QStringList{u"p"_s}
            << QStringList{u"/srv/p/.git/HEAD"_s, u"/srv/p/.git/objects/.keep"_s, u"/srv/p/.git/objects/ab/.x"_s, u"/srv/p/src/main.c"_s}
            << QStringList{u"/srv/p"_s, u"/srv/p/.git"_s, u"/srv/p/.git/objects"_s, u"/srv/p/.cache"_s, u"/srv/p/src"_s}
            << QStringList{u"/srv/p/.git/HEAD"_s, u"/srv/p/.git/objects/.keep"_s, u"/srv/p/.git/objects/ab/.x"_s, u"/srv/p/src/main.c"_s}
            << QStringList{u"/srv/p/src/main.c"_s} << QStringList{u"/srv/p"_s, u"/srv/p/src"_s}
            << QStringList{u".cache"_s, u".git"_s} << 3ll;
        // Names sort without regard to case and with digits read as numbers: .Git comes after
        // .cache, and .log9 before .log10. A plain comparison of characters would put .Git first
        // and .log10 before .log9.
        QTest::newRow("Finder order")
            << QStringList{u"p"_s} << QStringList{u"/srv/p/.log10"_s, u"/srv/p/.Git"_s, u"/srv/p/.log9"_s, u"/srv/p/.cache"_s}
            << QStringList()
            << QStringList{u"/srv/p/.log10"_s, u"/srv/p/.Git"_s, u"/srv/p/.log9"_s, u"/srv/p/.cache"_s} << QStringList()
            << QStringList() << QStringList{u".cache"_s, u".Git"_s, u".log9"_s, u".log10"_s} << 4ll;
        // With no root to judge it by, a record stays visible in spite of its dot.
        QTest::newRow("under no root")
            << QStringList{u"p"_s} << QStringList{u"/elsewhere/.x"_s} << QStringList()
            << QStringList{u"/elsewhere/.x"_s} << QStringList{u"/elsewhere/.x"_s} << QStringList() << QStringList() << 0ll;
        // The root spells the last letter as one character, U+00E9, the listing as e followed by
        // U+0301. They must match as the same name, while the resulting paths keep the spelling of
        // the listing. The names come from a folder, .d, and a file, .x, so only one file is
        // counted.
        QTest::newRow("a decomposed listing below its composed root")
            << QStringList{u"caf\u00e9"_s} << QStringList{u"/srv/cafe\u0301/.x"_s, u"/srv/cafe\u0301/y"_s}
            << QStringList{u"/srv/cafe\u0301"_s, u"/srv/cafe\u0301/.d"_s}
            << QStringList{u"/srv/cafe\u0301/.x"_s, u"/srv/cafe\u0301/y"_s} << QStringList{u"/srv/cafe\u0301/y"_s}
            << QStringList{u"/srv/cafe\u0301"_s} << QStringList{u".d"_s, u".x"_s} << 1ll;
        QTest::newRow("a composed listing below its decomposed root")
            << QStringList{u"cafe\u0301"_s} << QStringList{u"/srv/caf\u00e9/.x"_s} << QStringList()
            << QStringList{u"/srv/caf\u00e9/.x"_s} << QStringList() << QStringList() << QStringList{u".x"_s} << 1ll;
        // A root matches whole path parts only. /srv/p is a textual prefix of /srv/pq and
        // /srv/p.old, but no slash follows it there, so these entries lie under no root and stay
        // visible.
        QTest::newRow("a name that only begins like a root lies under none")
            << QStringList{u"p"_s} << QStringList{u"/srv/pq/.x"_s, u"/srv/p.old/.y"_s} << QStringList{u"/srv/pq/.z"_s}
            << QStringList{u"/srv/pq/.x"_s, u"/srv/p.old/.y"_s} << QStringList{u"/srv/pq/.x"_s, u"/srv/p.old/.y"_s}
            << QStringList{u"/srv/pq/.z"_s} << QStringList() << 0ll;
        // Both selections map to /srv/p; the hidden file must still be named and counted once.
        QTest::newRow("a root selected twice")
            << QStringList{u"p"_s, u"p"_s} << QStringList{u"/srv/p/.x"_s, u"/srv/p/y"_s} << QStringList{u"/srv/p"_s}
            << QStringList{u"/srv/p/.x"_s, u"/srv/p/y"_s} << QStringList{u"/srv/p/y"_s} << QStringList{u"/srv/p"_s}
            << QStringList{u".x"_s} << 1ll;
        QTest::newRow("nearest root judges")
            << QStringList{u"p"_s, u"p/.inner"_s} << QStringList{u"/srv/.inner/f"_s, u"/srv/p/q"_s} << QStringList()
            << QStringList{u"/srv/.inner/f"_s, u"/srv/p/q"_s} << QStringList{u"/srv/.inner/f"_s, u"/srv/p/q"_s}
            << QStringList() << QStringList() << 0ll;
    }
    void selections()
    {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, all);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, visibleFolders);
        QFETCH(QStringList, names);
        QFETCH(qint64, hiddenFiles);
        const HiddenSelection selection = select(selected, files, folders);
        QCOMPARE(remotePaths(selection.all.records), all);
        // Hidden folders stay in the full plan, so its folders equal the input.
        QCOMPARE(selection.all.directories, folders);
        QCOMPARE(remotePaths(selection.visible.records), visible);
        QCOMPARE(selection.visible.directories, visibleFolders);
        if (names.isEmpty()) {
            QCOMPARE(selection.finding, std::optional<HiddenFinding>());
        } else {
            QVERIFY(selection.finding);
            QCOMPARE(selection.finding->names, names);
            QCOMPARE(selection.finding->files, hiddenFiles);
        }
        QCOMPARE(selection.result(true), selection.all);
        QCOMPARE(selection.result(false), selection.visible);
    }

    // Every file of a big folder selected one by one, with a folder holding hidden entries
    // and a selected hidden file among them: each file lies below its own root, only what is
    // hidden inside the folder is hidden.
    void largeSelections_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<int>("count");
        QTest::newRow("upload of 3 files") << TransferDirection::upload << 3;
        QTest::newRow("upload of 100,000 files") << TransferDirection::upload << 100'000;
        QTest::newRow("download of 3 files") << TransferDirection::download << 3;
        QTest::newRow("download of 100,000 files") << TransferDirection::download << 100'000;
    }
    void largeSelections()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(int, count);
        // The direction decides which side is remote. Records are compared by remote path, so an
        // upload's lie below the target and a download's below the source, while the plan's
        // folders lie below the target either way.
        const bool up = direction == TransferDirection::upload;
        const QString source = up ? u"/home/me"_s : u"/s"_s;
        const QString target = up ? u"/srv"_s : u"/home/me"_s;
        const auto record = [&](const QString& name) {
            return up ? uploadTo(target + u"/"_s + name) : downloadFrom(source + u"/"_s + name);
        };
        QStringList locals;
        QList<FileItem> items;
        TransferPlan plan;
        QStringList all;
        QStringList visible;
        // Fills both forms of the selection, as uploads takes local paths and downloads takes file
        // items; each run uses one of them.
        const auto select = [&](const QString& name, bool isDirectory) {
            locals.append(source + u"/"_s + name);
            items.append(entry(source + u"/"_s + name, isDirectory));
        };
        for (int i = 0; i < count; ++i) {
            // Puts the folder and the hidden file in the middle of the single files. With a count
            // of 3 this happens at i = 1, so the records run file 0, the four special ones, file
            // 1, file 2.
            if (i == count / 2) {
                select(u"p"_s, true);
                select(u".top"_s, false);
                for (const QString& name : {u"p/a"_s, u"p/.DS_Store"_s, u"p/.git/HEAD"_s, u".top"_s})
                    plan.records.append(record(name));
                plan.directories = QStringList{target + u"/p"_s, target + u"/p/.git"_s};
                // p/.DS_Store is left out of both expected lists, p/.git/HEAD only of the visible
                // one.
                all << u"p/a"_s << u"p/.git/HEAD"_s << u".top"_s;
                visible << u"p/a"_s << u".top"_s;
            }
            const QString name = u"file %1.txt"_s.arg(i);
            select(name, false);
            plan.records.append(record(name));
            all << name;
            visible << name;
        }
        const auto paths = [&](const QStringList& names) {
            QStringList full;
            for (const QString& name : names)
                full.append((up ? target : source) + u"/"_s + name);
            return full;
        };

        // Each single file is a root of its own. With 100,000 of them, comparing every record with
        // every root would take about ten billion steps, so this also exercises how the lookup
        // scales.
        const HiddenSelection selection = up ? HiddenSelection::uploads(plan, locals, target)
                                             : HiddenSelection::downloads(plan, items, target);
        QCOMPARE(remotePaths(selection.all.records), paths(all));
        QCOMPARE(remotePaths(selection.visible.records), paths(visible));
        QCOMPARE(selection.all.directories, plan.directories);
        QCOMPARE(selection.visible.directories, QStringList{target + u"/p"_s});
        // The .git folder and its HEAD give one name and one file. The .DS_Store is not counted,
        // nor is .top, which was selected itself.
        QCOMPARE(selection.finding, (std::optional(HiddenFinding{{u".git"_s}, 1})));
    }

    // A stopped selection ends with a cancellation.
    void stopped()
    {
        std::stop_source stop;
        // The stop is requested before either call, so even these tiny plans have to end in the
        // error instead of a result.
        stop.request_stop();
        const TransferPlan plan{{uploadTo(u"/srv/p/.x"_s)}, {u"/srv/p"_s}};
        QCOMPARE(testing::errorOf([&] { (void)HiddenSelection::uploads(plan, {u"/home/me/p"_s}, u"/srv"_s, stop.get_token()); }),
                 std::optional(PemoError::cancelled()));
        const QList<FileItem> items{entry(u"/s/p"_s, true)};
        QCOMPARE(testing::errorOf([&] { (void)HiddenSelection::downloads(plan, items, u"/home/me"_s, stop.get_token()); }),
                 std::optional(PemoError::cancelled()));
    }

    void downloadRoots()
    {
        // For a download, records are judged by remote path and folders by local path, so tree
        // needs two roots: /s/tree for the files and /home/me/tree for the folders.
        QList<TransferRecord> records{uploadTo(u"/s/tree/.env"_s), uploadTo(u"/s/tree/a"_s), uploadTo(u"/s/.top"_s)};
        for (auto& r : records)
            r.direction = TransferDirection::download;
        const QList<FileItem> items{
            FileItem{u"tree"_s, u"/s/tree"_s, true, false, 0, std::nullopt, std::nullopt},
            FileItem{u".top"_s, u"/s/.top"_s, false, false, 1, std::nullopt, std::nullopt}};
        const TransferPlan plan{records, {u"/home/me/tree"_s, u"/home/me/tree/.cache"_s, u"/home/me/tree/x"_s}};
        const HiddenSelection selection = HiddenSelection::downloads(plan, items, u"/home/me"_s);
        QCOMPARE(remotePaths(selection.visible.records), (QStringList{u"/s/tree/a"_s, u"/s/.top"_s}));
        QCOMPARE(selection.visible.directories, (QStringList{u"/home/me/tree"_s, u"/home/me/tree/x"_s}));
        // .cache comes from a folder and .env from a file, so two names go with a count of one.
        // The selected .top adds nothing.
        QCOMPARE(selection.finding, (std::optional(HiddenFinding{{u".cache"_s, u".env"_s}, 1})));
    }
};

QTEST_GUILESS_MAIN(HiddenFilesTests)
#include "HiddenFilesTests.moc"
