// The synchronisation sheet's rules without widgets: the exclusion field, the count line over
// the enabled actions, the deletion confirmation and a row's sizes. Each test runs in both
// languages.

#include <QtTest>

#include "L10n.hpp"
#include "Models.hpp"
#include "Sync/SyncSheetTexts.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace T = SyncSheetTexts;

// Checks the wording and counting behind the synchronisation sheet as plain function calls, with
// no session, server or database. Small builders make entries, actions and name lists; a slot
// ending in _data puts them into a table with the expected text, and the slot it is named after
// calls the function once per row. Expected texts go through the same language switch as the real
// ones. Where deletions are counted from actions, the planner's summary is fed into the text
// functions, so that both are held to the same number. The declarations here let the types be
// stored as table columns.
Q_DECLARE_METATYPE(SyncPlanner::DeletionSummary)
Q_DECLARE_METATYPE(SyncAction)
Q_DECLARE_METATYPE(SyncEntry)

namespace {

// Has no modification time, as nothing checked here depends on dates.
SyncEntry file(const QString& path, qint64 size) { return {path, size, std::nullopt, false}; }
SyncEntry folder(const QString& path) { return {path, 0, std::nullopt, true}; }

// Stands for a row whose kind and switch matter but whose path does not. The reason is the same
// for all kinds, so it need not fit the operation.
SyncAction action(SyncOperation operation, bool enabled = true, std::optional<SyncEntry> local = std::nullopt,
                  std::optional<SyncEntry> remote = std::nullopt)
{
    // Gives each action its own path, item1, item2 and so on, so that no two rows of a table are
    // taken for the same entry.
    static int counter = 0;
    return {u"item%1"_s.arg(++counter), operation, SyncReason::sizeDiffers, local, remote, SyncSide::local,
            ConflictResolution::skip, enabled};
}

// Counts from 1: names(2) gives file1.txt and file2.txt.
QStringList names(int count)
{
    QStringList result;
    for (int i = 1; i <= count; ++i)
        result << u"file%1.txt"_s.arg(i);
    return result;
}

// Joins without a final line break, so more text can follow directly, such as the line for names
// left out.
QString bullets(const QStringList& names)
{
    QStringList lines;
    for (const QString& name : names)
        lines << u"• "_s + name;
    return lines.join(u'\n');
}

} // namespace

class SyncSheetTextsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pieces between commas are trimmed of blanks and tabs, and empty ones are dropped; the
    // rows take these rules one at a time.
    void parsesExcludes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("default") << u".DS_Store, *.pemopart"_s << QStringList{u".DS_Store"_s, u"*.pemopart"_s};
        // Four pieces, " ", " *.log ", "" and " .git", of which the first and third come out
        // empty.
        QTest::newRow("blank, spaced, empty pieces")
            << u" , *.log ,, .git"_s << QStringList{u"*.log"_s, u".git"_s};
        QTest::newRow("tabs trimmed") << u"\t*.tmp\t,\tcache "_s << QStringList{u"*.tmp"_s, u"cache"_s};
        // Only the ends are trimmed, so a name with a blank inside stays one pattern.
        QTest::newRow("inner space kept") << u"My Folder, a b"_s << QStringList{u"My Folder"_s, u"a b"_s};
        // A line break is not trimmed: it stays at the front of the second pattern.
        QTest::newRow("line breaks kept") << u"*.log,\n.git"_s << QStringList{u"*.log"_s, u"\n.git"_s};
        QTest::newRow("order kept") << u"z,a,m"_s << QStringList{u"z"_s, u"a"_s, u"m"_s};
        // Gives an empty list, not a list with one empty pattern.
        QTest::newRow("empty") << QString() << QStringList{};
        // Five pieces, all empty after trimming.
        QTest::newRow("only separators and blanks") << u" ,\t, ,,"_s << QStringList{};
    }

    void parsesExcludes()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, patterns);
        QCOMPARE(T::parseExcludes(text), patterns);
    }

    // The parsed default leaves out exactly the names it names, in any folder.
    void parsedDefaultExcludesByName()
    {
        // Takes its patterns from the parser instead of a literal list, so parsing and matching
        // are tested together.
        const SyncOptions options{SyncMode::upload, false, 2.0, true, T::parseExcludes(u".DS_Store, *.pemopart"_s), true};
        QVERIFY(options.excludes(u"a/.DS_Store"_s));
        QVERIFY(options.excludes(u"video.mov.pemopart"_s));
        // The match is on the whole name: without its leading dot this is another file.
        QVERIFY(!options.excludes(u"a/DS_Store"_s));
        QVERIFY(!options.excludes(u"notes.txt"_s));
    }

    void summarisesEnabledActions_data()
    {
        QTest::addColumn<QList<SyncAction>>("actions");
        QTest::addColumn<QString>("line");
        // A count of 0 is written out, so the line has the same four parts whether the preview is
        // empty or wholly switched off.
        const QString zero = L(u"0 hochladen · 0 herunterladen · 0 löschen · 0 Konflikte"_s,
                               u"0 to upload · 0 to download · 0 to delete · 0 conflicts"_s);
        QTest::newRow("empty preview") << QList<SyncAction>{} << zero;
        QTest::newRow("every row off")
            << QList<SyncAction>{action(SyncOperation::upload, false), action(SyncOperation::download, false),
                                 action(SyncOperation::deleteRemote, false), action(SyncOperation::conflict, false)}
            << zero;
        // One of three uploads is off, which leaves 2. Deletions on both sides share one number:
        // one local and one of two on the server make 2.
        QTest::newRow("mixed")
            << QList<SyncAction>{action(SyncOperation::upload),       action(SyncOperation::upload),
                                 action(SyncOperation::upload, false), action(SyncOperation::download),
                                 action(SyncOperation::deleteLocal),  action(SyncOperation::deleteRemote),
                                 action(SyncOperation::deleteRemote, false), action(SyncOperation::conflict),
                                 action(SyncOperation::conflict),     action(SyncOperation::conflict)}
            << L(u"2 hochladen · 1 herunterladen · 2 löschen · 3 Konflikte"_s,
                 u"2 to upload · 1 to download · 2 to delete · 3 conflicts"_s);
    }

    void summarisesEnabledActions()
    {
        QFETCH(QList<SyncAction>, actions);
        QFETCH(QString, line);
        // The destination is empty, so no deletion has entries below it and each counts as one.
        QCOMPARE(T::summaryLine(actions, {}), line);
    }

    // The count line's deletions are the entries that the deletion question asks about: a
    // folder with what lies below it, as it goes at the destination.
    void countsDeletionsAsTheQuestionDoes_data()
    {
        QTest::addColumn<QList<SyncAction>>("actions");
        QTest::addColumn<QList<SyncEntry>>("destination");
        QTest::addColumn<int>("deleted");
        // Six entries, of which css has three below it: two files and the empty folder css/old.
        const QList<SyncEntry> site{folder(u"css"_s), file(u"css/a.css"_s, 1), file(u"css/b.css"_s, 1),
                                    folder(u"css/old"_s), file(u"index.html"_s, 1), file(u"notes.txt"_s, 1)};
        // Path and entry have to agree with the destination list, because the entries below a
        // deleted folder are found there by path; action() with its made-up paths would not do.
        const auto deletion = [](const SyncEntry& entry, bool enabled = true) {
            return SyncAction{entry.relativePath, SyncOperation::deleteRemote, SyncReason::onlyRemote, std::nullopt,
                              entry, SyncSide::local, ConflictResolution::skip, enabled};
        };
        // The one row stands for css itself and the three entries below it, 4 in all.
        QTest::newRow("a folder and what it holds") << QList<SyncAction>{deletion(site[0])} << site << 4;
        // The same 4 and notes.txt make 5.
        QTest::newRow("a folder and a file")
            << QList<SyncAction>{deletion(site[0]), deletion(site[5])} << site << 5;
        // A folder that is switched off takes its contents out of the count too, leaving notes.txt
        // alone.
        QTest::newRow("the folder switched off")
            << QList<SyncAction>{deletion(site[0], false), deletion(site[5])} << site << 1;
        // css/old holds nothing and counts as 1; the upload has no part in the deletions.
        QTest::newRow("beside an upload")
            << QList<SyncAction>{action(SyncOperation::upload), deletion(site[3])} << site << 1;
    }

    void countsDeletionsAsTheQuestionDoes()
    {
        QFETCH(QList<SyncAction>, actions);
        QFETCH(QList<SyncEntry>, destination);
        QFETCH(int, deleted);
        // Goes through the planner first, then checks the question and the count line against the
        // same number, so the two cannot drift apart.
        const auto summary = SyncPlanner::deletionSummary(actions, destination);
        QVERIFY(summary);
        QCOMPARE(T::confirmationText(*summary).message,
                 L(u"%1 Eintrag/Einträge am Ziel löschen?"_s, u"Delete %1 item(s) at the destination?"_s).arg(deleted));
        // In this table an upload is always the first action if there is one, so looking at the
        // front is enough.
        const QString uploads = QString::number(actions.front().operation == SyncOperation::upload ? 1 : 0);
        QCOMPARE(T::summaryLine(actions, destination),
                 L(u"%1 hochladen · 0 herunterladen · %2 löschen · 0 Konflikte"_s,
                   u"%1 to upload · 0 to download · %2 to delete · 0 conflicts"_s)
                     .arg(uploads, QString::number(deleted)));
    }

    void roundsDeletionPercent_data()
    {
        QTest::addColumn<qint64>("items");
        QTest::addColumn<qint64>("destinationItems");
        QTest::addColumn<qint64>("percent");
        QTest::newRow("6 of 10") << qint64(6) << qint64(10) << qint64(60);
        // 1 of 8 is 12.5 percent, which becomes 13.
        QTest::newRow("half rounds up") << qint64(1) << qint64(8) << qint64(13);
        QTest::newRow("a third") << qint64(1) << qint64(3) << qint64(33);
        QTest::newRow("two thirds") << qint64(2) << qint64(3) << qint64(67);
        QTest::newRow("all") << qint64(7) << qint64(7) << qint64(100);
        // An empty destination gives 0 and must not lead to a division by zero.
        QTest::newRow("no destination") << qint64(0) << qint64(0) << qint64(0);
    }

    void roundsDeletionPercent()
    {
        QFETCH(qint64, items);
        QFETCH(qint64, destinationItems);
        QFETCH(qint64, percent);
        // Only the two counts matter for the share; the name list is left empty.
        QCOMPARE(T::deletionPercent({items, destinationItems, {}, false}), percent);
    }

    // The informative text is put together from up to three parts with an empty line between them:
    // the warning for a large share, the sentence on where deleted files go, and the names.
    void confirmsDeletion_data()
    {
        QTest::addColumn<SyncPlanner::DeletionSummary>("summary");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<bool>("critical");

        // Used where the summary's last field is true; with false, the sentence about the Trash
        // takes its place.
        const QString server = L(u"Auf dem Server wird endgültig gelöscht, das lässt sich nicht rückgängig machen."_s,
                                 u"Deletions on the server are permanent and cannot be undone."_s);
        const QString trash = L(u"Lokale Dateien wandern in den Papierkorb."_s, u"Local files go to the Trash."_s);
        const auto message = [](int items) {
            return L(u"%1 Eintrag/Einträge am Ziel löschen?"_s, u"Delete %1 item(s) at the destination?"_s).arg(items);
        };

        // 5 of 10 is exactly half and does not count as large, so the text starts directly with
        // the server sentence.
        QTest::newRow("half is not large")
            << SyncPlanner::DeletionSummary{5, 10, names(5), true} << message(5)
            << server + u"\n\n"_s + bullets(names(5)) << false;
        // 6 of 10 is 60 percent, above half, which adds the warning in front and makes the
        // question critical.
        QTest::newRow("above half is large")
            << SyncPlanner::DeletionSummary{6, 10, names(6), true} << message(6)
            << L(u"ACHTUNG: Das sind 60 % des Ziels (6 von 10 Einträgen). Prüfe, ob Quelle und Ziel stimmen."_s,
                 u"WARNING: That is 60% of the destination (6 of 10 items). Check that source and destination are right."_s)
                   + u"\n\n"_s + server + u"\n\n"_s + bullets(names(6))
            << true;
        // Twelve names are the most that are listed, so here all fit and no closing line follows.
        QTest::newRow("local, twelve names, no tail")
            << SyncPlanner::DeletionSummary{12, 40, names(12), false} << message(12)
            << trash + u"\n\n"_s + bullets(names(12)) << false;
        // One name too many: file13.txt is left out and counted in the closing line as 1 more.
        QTest::newRow("thirteen names, twelve shown")
            << SyncPlanner::DeletionSummary{13, 100, names(13), false} << message(13)
            << trash + u"\n\n"_s + bullets(names(12)) + L(u"\n… und 1 weitere"_s, u"\n… and 1 more"_s) << false;
        // A deleted folder counts its contents but names only itself.
        QTest::newRow("folder counts its contents")
            << SyncPlanner::DeletionSummary{4, 5, {u"old/"_s}, true} << message(4)
            << L(u"ACHTUNG: Das sind 80 % des Ziels (4 von 5 Einträgen). Prüfe, ob Quelle und Ziel stimmen."_s,
                 u"WARNING: That is 80% of the destination (4 of 5 items). Check that source and destination are right."_s)
                   + u"\n\n"_s + server + u"\n\n• old/"_s
            << true;
    }

    void confirmsDeletion()
    {
        QFETCH(SyncPlanner::DeletionSummary, summary);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(bool, critical);
        const T::DeletionConfirmation confirmation = T::confirmationText(summary);
        QCOMPARE(confirmation.message, message);
        QCOMPARE(confirmation.informativeText, informative);
        QCOMPARE(confirmation.critical, critical);
        // Cancel comes first, so Return cancels.
        QCOMPARE(confirmation.cancelTitle, L(u"Abbrechen"_s, u"Cancel"_s));
        // The second button names both effects, so confirming cannot be mistaken for a run without
        // deletions.
        QCOMPARE(confirmation.confirmTitle, L(u"Synchronisieren und löschen"_s, u"Synchronize and delete"_s));
    }

    // The confirmation reads the planner's count of the enabled deletions: a deletion switched
    // off leaves it, and with none left there is nothing to confirm.
    void confirmationFollowsEnabledDeletions()
    {
        // Three entries let one switch cross the limit: 2 of 3 deleted is above half, 1 of 3 is
        // not.
        const QList<SyncEntry> destination{file(u"a.txt"_s, 1), file(u"b.txt"_s, 1), file(u"c.txt"_s, 1)};
        QList<SyncAction> actions{
            {u"a.txt"_s, SyncOperation::deleteRemote, SyncReason::onlyRemote, std::nullopt, destination[0],
             SyncSide::local, ConflictResolution::skip, true},
            {u"b.txt"_s, SyncOperation::deleteRemote, SyncReason::onlyRemote, std::nullopt, destination[1],
             SyncSide::local, ConflictResolution::skip, true}};
        auto summary = SyncPlanner::deletionSummary(actions, destination);
        QVERIFY(summary);
        QVERIFY(T::confirmationText(*summary).critical);
        QVERIFY(T::confirmationText(*summary).informativeText.endsWith(u"• a.txt\n• b.txt"_s));

        // The planner is asked again after the switch, since a summary is a count taken at one
        // moment and does not follow the actions.
        actions[0].isEnabled = false;
        summary = SyncPlanner::deletionSummary(actions, destination);
        QVERIFY(summary);
        const T::DeletionConfirmation confirmation = T::confirmationText(*summary);
        QVERIFY(!confirmation.critical);
        QCOMPARE(confirmation.message,
                 L(u"1 Eintrag/Einträge am Ziel löschen?"_s, u"Delete 1 item(s) at the destination?"_s));
        // The empty line in front shows that b.txt is the first and only name left.
        QVERIFY(confirmation.informativeText.endsWith(u"\n\n• b.txt"_s));

        actions[1].isEnabled = false;
        // With no deletion enabled there is no summary at all, which is how a caller knows that no
        // question is needed.
        QVERIFY(!SyncPlanner::deletionSummary(actions, destination));
    }

    void showsSizes_data()
    {
        QTest::addColumn<SyncAction>("action");
        QTest::addColumn<QString>("sizes");
        // Sizes appear only where there is a file on both sides to compare; the rows below each
        // break that condition in another way and expect an empty text.
        QTest::newRow("file on both sides")
            << action(SyncOperation::upload, true, file(u"a"_s, 2000), file(u"a"_s, 5'000'000))
            << L(u" · lokal %1, Server %2"_s, u" · local %1, server %2"_s)
                   .arg(Format::bytes(2000), Format::bytes(5'000'000));
        QTest::newRow("only local") << action(SyncOperation::upload, true, file(u"a"_s, 10)) << QString();
        QTest::newRow("only remote")
            << action(SyncOperation::download, true, std::nullopt, file(u"a"_s, 10)) << QString();
        QTest::newRow("folder on both sides")
            << action(SyncOperation::conflict, true, folder(u"a"_s), folder(u"a"_s)) << QString();
        // A single folder is enough to leave the sizes out, even though the server's side has one.
        QTest::newRow("local folder, server file")
            << action(SyncOperation::conflict, true, folder(u"a"_s), file(u"a"_s, 10)) << QString();
    }

    void showsSizes()
    {
        // Declares a local variable that hides the builder of the same name, so the builder cannot
        // be called in this slot.
        QFETCH(SyncAction, action);
        QFETCH(QString, sizes);
        QCOMPARE(T::sizesText(action), sizes);
    }
};

// A core application is enough, since the functions under test return plain text.
QTEST_GUILESS_MAIN(SyncSheetTextsTests)
#include "SyncSheetTextsTests.moc"
