/*
 * Exercises the table model behind a file pane: sorting, filtering, selection, cell contents, drag
 * data and drops, together with the free functions for name ranks, drag coding and keys. The tests
 * build their own models from hand-made items, change them through the same calls a pane would
 * use, and read the rows back as lists of names. A model tester attached to nearly every model
 * turns a breach of Qt's model rules into a test failure. Models prepare their rows either at once
 * or in the background, and in the second case rows may be read only after isPreparing() has
 * turned false. The selection is a set of paths, independent of row numbers, and drags carry a
 * session id that ties server rows to their window.
 */
#include <QtTest>

#include <QCollator>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <numeric>

#include "L10n.hpp"
#include "Panes/FileTableDrag.hpp"
#include "Panes/FileTableKeys.hpp"
#include "Panes/FileTableModel.hpp"
#include "Session/PaneState.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// Lets the optional column travel as a test data value. Qt requires this macro outside of any
// namespace, so it stands before the anonymous one.
Q_DECLARE_METATYPE(std::optional<FileTableColumn>)

namespace {

// The id contains hexadecimal letters, which the lower-case row of the malformed drags relies on:
// with digits alone both spellings would be the same text.
const QUuid session = QUuid::fromString(u"{6f1c2a3e-1b2c-4d5e-8f90-0a1b2c3d4e5f}"_s);
const QUuid otherSession = QUuid::fromString(u"{00000000-1111-4222-8333-444444444444}"_s);

// A plain file whose path is /srv/ plus its name. The helper paths() builds the same paths, so the
// two have to change together.
FileItem file(const QString& name, qint64 size = 0, std::optional<QDateTime> modified = {},
              std::optional<quint16> mode = {})
{
    return {name, u"/srv/"_s + name, false, false, size, modified, mode};
}

// A folder can be given a size like a file, which the tests use to show that sizes order folders
// but are not displayed for them.
FileItem folder(const QString& name, qint64 size = 0, std::optional<QDateTime> modified = {})
{
    return {name, u"/srv/"_s + name, true, false, size, modified, std::nullopt};
}

// Noon on the given day of one fixed month in UTC, so that a larger number is a later date in
// every time zone.
QDateTime day(int d) { return QDateTime(QDate(2026, 3, d), QTime(12, 0), Qt::UTC); }

// The names from the first row to the last, so one comparison checks both which rows are shown and
// their order.
QStringList names(const FileTableModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.itemAt(row)->name);
    return result;
}

// Turns names into the set of paths in which the model keeps its selection; order and duplicates
// are lost.
QSet<QString> paths(const QStringList& names)
{
    QSet<QString> result;
    for (const QString& name : names)
        result.insert(u"/srv/"_s + name);
    return result;
}

// The selected items that have a row at present. A selected path hidden by the filter does not
// appear here, though selection() still holds it.
QStringList selectedNames(const FileTableModel& model)
{
    QStringList result;
    for (const FileItem& item : model.selectedItems())
        result.append(item.name);
    return result;
}

// The drag data of the given rows, as the table would hand it to the platform.
std::unique_ptr<QMimeData> dragOf(const FileTableModel& model, const QList<int>& rows)
{
    // One index in the first column stands for the whole row. A row number outside the table gives
    // an invalid index.
    QModelIndexList indexes;
    for (const int row : rows)
        indexes.append(model.index(row, 0));
    // mimeData() hands over a new object that the caller owns. It is null when no given row
    // exists, so callers with doubtful rows have to check.
    return std::unique_ptr<QMimeData>(model.mimeData(indexes));
}

} // namespace

// The class holds no data of its own; every test creates the model it needs, so the tests can run
// alone and in any order.
class FileTableModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sortOrder_data();
    void sortOrder();
    void namesRankAsTheCollatorOrdersThem_data();
    void namesRankAsTheCollatorOrdersThem();
    void startsByNameAndSortsOnlyOnChange();
    void aWindowsTableFiltersAndSortsInTheBackground();
    void aListingSortedInTheBackground();
    void cells();
    void filterKeepsHiddenSelection();
    void selectionFollowsRowsAndUser();
    void selectionPushedOnlyWhenDifferent();
    void selectAllTakesTheShownRows_data();
    void selectAllTakesTheShownRows();
    void dragCodec();
    void dragCodecRefusesMalformed_data();
    void dragCodecRefusesMalformed();
    void localRowsDragAsFiles();
    void dropRules_data();
    void dropRules();
    void dropReportsTarget();
    void keys_data();
    void keys();
};

// Every row lists items in jumbled order and the exact order expected, so folders, ties and
// missing values are decided and not left to chance.
void FileTableModelTests::sortOrder_data()
{
    QTest::addColumn<QList<FileItem>>("items");
    // An empty optional stands for a table sorted by no column.
    QTest::addColumn<std::optional<FileTableColumn>>("key");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("expected");

    // The sizes contain a tie on purpose: b.txt and file10 both have 10, so sorting by size has to
    // fall back on the names.
    const QList<FileItem> mixed{file(u"b.txt"_s, 10), folder(u"Zeta"_s), file(u"A.txt"_s, 30), folder(u"alpha"_s),
                                file(u"file10"_s, 10), file(u"file2"_s, 20)};
    QTest::newRow("name ascending: folders first, case-insensitive, digit runs by value")
        << mixed << std::optional(FileTableColumn::name) << Qt::AscendingOrder
        << QStringList{u"alpha"_s, u"Zeta"_s, u"A.txt"_s, u"b.txt"_s, u"file2"_s, u"file10"_s};
    // Descending turns the order around within the folders and within the files, never between the
    // two groups.
    QTest::newRow("name descending: folders still first")
        << mixed << std::optional(FileTableColumn::name) << Qt::DescendingOrder
        << QStringList{u"Zeta"_s, u"alpha"_s, u"file10"_s, u"file2"_s, u"b.txt"_s, u"A.txt"_s};
    // Only the size is reversed. The folders f1 and f2 share 4096 and the files a and b share 500,
    // and both pairs stay in rising order of names.
    QTest::newRow("size descending: folders first, ties A to Z")
        << QList<FileItem>{file(u"small"_s, 1), folder(u"f2"_s, 4096), file(u"b"_s, 500), folder(u"f1"_s, 4096),
                           file(u"a"_s, 500), folder(u"big"_s, 8192)}
        << std::optional(FileTableColumn::size) << Qt::DescendingOrder
        << QStringList{u"big"_s, u"f1"_s, u"f2"_s, u"a"_s, u"b"_s, u"small"_s};
    // The folders tie at size 0 and go by name, then the files follow with 10, 10, 20 and 30.
    QTest::newRow("size ascending")
        << mixed << std::optional(FileTableColumn::size) << Qt::AscendingOrder
        << QStringList{u"alpha"_s, u"Zeta"_s, u"b.txt"_s, u"file10"_s, u"file2"_s, u"A.txt"_s};

    const QList<FileItem> dated{file(u"new"_s, 0, day(9)), file(u"undated-b"_s), file(u"old"_s, 0, day(1)),
                                file(u"undated-a"_s), file(u"same-b"_s, 0, day(5)), file(u"same-a"_s, 0, day(5))};
    // A file without a date ranks before every dated one, so it comes first here and last when the
    // order is reversed.
    QTest::newRow("modified ascending: undated first")
        << dated << std::optional(FileTableColumn::modified) << Qt::AscendingOrder
        << QStringList{u"undated-a"_s, u"undated-b"_s, u"old"_s, u"same-a"_s, u"same-b"_s, u"new"_s};
    QTest::newRow("modified descending: undated last, ties A to Z")
        << dated << std::optional(FileTableColumn::modified) << Qt::DescendingOrder
        << QStringList{u"new"_s, u"same-a"_s, u"same-b"_s, u"old"_s, u"undated-a"_s, u"undated-b"_s};
    // The modes compare as numbers: 04755 is above 0644, and the file without a mode ties with the
    // one whose mode is 0, so their names decide.
    QTest::newRow("permissions descending: a missing mode counts as 0")
        << QList<FileItem>{file(u"none"_s), file(u"setuid"_s, 0, {}, 04755), file(u"plain"_s, 0, {}, 0644),
                           file(u"zero"_s, 0, {}, 0)}
        << std::optional(FileTableColumn::permissions) << Qt::DescendingOrder
        << QStringList{u"setuid"_s, u"plain"_s, u"none"_s, u"zero"_s};
    // Without a column the direction has no effect: the order asked for is descending, yet the
    // names rise.
    QTest::newRow("no column: names A to Z in either direction")
        << mixed << std::optional<FileTableColumn>() << Qt::DescendingOrder
        << QStringList{u"alpha"_s, u"Zeta"_s, u"A.txt"_s, u"b.txt"_s, u"file2"_s, u"file10"_s};
}

void FileTableModelTests::sortOrder()
{
    QFETCH(QList<FileItem>, items);
    QFETCH(std::optional<FileTableColumn>, key);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, expected);

    FileTableModel model(PaneSide::remote, session);
    // Watches the model from now on, so signals or indexes that break Qt's rules during the calls
    // below fail the test even if the final rows are right.
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems(items);
    // 7 is the index of none of the table's columns, which is how a sort by no column is
    // requested.
    model.sort(key ? int(*key) : 7, order);
    QCOMPARE(names(model), expected);
}

// Each row sets another default locale, because the ranks have to agree with the collator where
// its rules differ from plain letter order.
void FileTableModelTests::namesRankAsTheCollatorOrdersThem_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("extra"); // characters beyond printable ASCII, if any
    QTest::newRow("English") << u"en_US"_s << u""_s;
    QTest::newRow("German") << u"de_DE"_s << u""_s;
    QTest::newRow("German with umlauts") << u"de_DE"_s << u"äÖß"_s;
    // Danish collation sorts the pair "aa" as one letter near the end of the alphabet, so an order
    // worked out one character at a time would be wrong.
    QTest::newRow("Danish, where aa is one letter") << u"da_DK"_s << u""_s;
    QTest::newRow("Turkish, with its dotless i") << u"tr_TR"_s << u""_s;
}

// Names of letters of both cases, digit runs with leading zeros, blanks and punctuation,
// ranked as a sort with the collator itself orders them.
void FileTableModelTests::namesRankAsTheCollatorOrdersThem()
{
    QFETCH(QString, locale);
    QFETCH(QString, extra);
    const QLocale previous;
    // The default locale has to be set before the collator is created, as a QCollator without
    // arguments takes its rules from it.
    QLocale::setDefault(QLocale(locale));
    // The default locale belongs to the whole process. The guard restores it even when a failing
    // QVERIFY leaves the function early, so later tests are not affected.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });

    const QString alphabet = u"aAbBcChHiIyYzZ0123456789 ._-~!#()[]{}+,;=@^`'$%&"_s + extra;
    // A fixed seed produces the same names in every run, so a failure can be repeated.
    QRandomGenerator random(7);
    QList<FileItem> items;
    for (int i = 0; i < 3000; ++i) {
        QString name;
        // bounded(12) gives 0 to 11, so names are 1 to 12 characters long and never empty.
        const int length = 1 + random.bounded(12);
        for (int c = 0; c < length; ++c)
            name += alphabet[random.bounded(qsizetype(alphabet.size()))];
        // Every fifth name is "file", then no, one or two zeros, then a number from 0 to 199. This
        // yields many names such as file7 and file07 that differ only in leading zeros, which
        // purely random text would seldom do.
        if (i % 5 == 0)
            name = u"file%1%2"_s.arg(QString(random.bounded(3), u'0')).arg(random.bounded(200));
        // Every seventh name is in capitals, so names that differ only in case occur among the
        // numbered ones as well.
        if (i % 7 == 0)
            name = name.toUpper();
        items.append(file(name, 0));
    }

    QCollator collator;
    // The same two settings the table promises: digit runs compare by value and case is ignored.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<qsizetype> order(size_t(items.size()));
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps names the collator finds equal in the order of the list, so the ranks
    // must settle such ties by position too.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return collator.compare(items[a].name, items[b].name) < 0; });

    // The ranks are the inverse of the order: order lists the items by place, ranks gives each
    // item its place. An order of 2, 0, 1 corresponds to the ranks 1, 2, 0.
    const std::vector<qsizetype> ranks = nameRanks(items);
    for (size_t place = 0; place < order.size(); ++place) {
        const qsizetype item = order[place];
        QVERIFY2(ranks[size_t(item)] == qsizetype(place),
                 qPrintable(u"%1 at %2, ranked %3"_s.arg(items[item].name).arg(place).arg(ranks[size_t(item)])));
    }
}

// Every reset makes the view rebuild its rows, so the number of resets is counted to show that an
// unchanged listing or order costs none.
void FileTableModelTests::startsByNameAndSortsOnlyOnChange()
{
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // No sort has been asked for yet, so the order by name that follows is the one the model
    // starts with.
    model.setItems({file(u"b"_s), file(u"a"_s)});
    QCOMPARE(names(model), (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(model.sortKey(), std::optional(FileTableColumn::name));
    QCOMPARE(resets.size(), 1);

    model.setItems({file(u"b"_s), file(u"a"_s)}); // the same listing
    model.sort(int(FileTableColumn::name), Qt::AscendingOrder);
    QCOMPARE(resets.size(), 1);
    // Only the size of a changes and the order of the names stays, yet that has to count as a new
    // listing or the cell would show an old value.
    model.setItems({file(u"b"_s), file(u"a"_s, 1)}); // one field differs
    QCOMPARE(resets.size(), 2);
}

// A window's table is fed its pane's listing and sorts it off the main thread; a listing or
// an order asked for meanwhile supersedes the one being sorted, which is never shown.
void FileTableModelTests::aListingSortedInTheBackground()
{
    // This test goes through the state of a pane, as a window does, and counts how often rows are
    // actually shown.
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPreparation(FileTableModel::Preparation::inBackground);
    PaneState pane(u"/srv"_s);
    // Stores the items in the pane first, as showListing() takes them from there and not from the
    // caller.
    const auto list = [&](const QList<FileItem>& items) {
        pane.setItems(items);
        showListing(model, pane);
    };
    // The selection is set before there is any row. The path has to wait in the model and be
    // marked once its row appears.
    model.setSelection(paths({u"b"_s}));
    QSignalSpy shown(&model, &FileTableModel::rowsShown);
    list({file(u"c"_s), folder(u"z"_s), file(u"b"_s)});
    // Right after the call there are still no rows, since the prepared ones are taken over only
    // when the event loop runs.
    QCOMPARE(model.rowCount(), 0);
    // The waiting macro keeps the event loop running, which the result needs to arrive; a plain
    // loop on isPreparing() would block it.
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    QCOMPARE(names(model), (QStringList{u"z"_s, u"b"_s, u"c"_s}));
    QCOMPARE(selectedNames(model), QStringList{u"b"_s});
    QCOMPARE(shown.size(), 1);

    list({file(u"old"_s)});
    // Asked for before the first listing could be shown. The count goes from 1 to 2 and not to 3,
    // so the older one was dropped.
    list({file(u"new"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    QCOMPARE(names(model), QStringList{u"new"_s});
    QCOMPARE(shown.size(), 2);
    list({file(u"a"_s), file(u"b"_s)});
    // The sort arrives while the listing is still being prepared, so both must come out in a
    // single showing, already in descending order.
    model.sort(int(FileTableColumn::name), Qt::DescendingOrder);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    QCOMPARE(names(model), (QStringList{u"b"_s, u"a"_s}));
    QCOMPARE(shown.size(), 3);
}

// The rows stay as they are until the newest request is ready; the requests in between are
// never shown, and the selection holds across.
void FileTableModelTests::aWindowsTableFiltersAndSortsInTheBackground()
{
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPreparation(FileTableModel::Preparation::inBackground);
    QSignalSpy shown(&model, &FileTableModel::rowsShown);
    // The sizes give the files a different order than their names, so the later change to sorting
    // by size is visible.
    model.setItems({file(u"ab"_s, 3), file(u"abc"_s, 1), file(u"b"_s, 2), folder(u"a folder"_s)});
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.isPreparing());
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    QCOMPARE(names(model), (QStringList{u"a folder"_s, u"ab"_s, u"abc"_s, u"b"_s}));
    QCOMPARE(shown.size(), 1);

    model.setSelection(paths({u"ab"_s, u"b"_s}));
    // Three requests follow one another without the event loop running in between. Only the last
    // state, filter "ab" with sizes descending, may reach the rows.
    model.setFilter(u"a"_s);
    model.setFilter(u"ab"_s);
    model.sort(int(FileTableColumn::size), Qt::DescendingOrder);
    QCOMPARE(names(model).size(), 4); // nothing changes on the main thread meanwhile
    // The filter reported is already the newest one although the rows still belong to the old one,
    // so the two may disagree while the model is preparing.
    QCOMPARE(model.filter(), u"ab"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    QCOMPARE(names(model), (QStringList{u"ab"_s, u"abc"_s}));
    // One more showing for three requests, counted from the single one of the first listing.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(selectedNames(model), QStringList{u"ab"_s});
    // The filter hides b, but its path stays selected, which is why b is marked again when the
    // filter is cleared below.
    QCOMPARE(model.selection(), paths({u"ab"_s, u"b"_s}));

    // The same listing read again changes no row.
    model.setItems({file(u"ab"_s, 3), file(u"abc"_s, 1), file(u"b"_s, 2), folder(u"a folder"_s)});
    // Even if nothing differs the result may be found out in the background, so the count is read
    // only after the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    QCOMPARE(shown.size(), 2);
    model.setFilter(QString());
    QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
    // The order by size has outlived the change of filter: the folder first, then 3, 2 and 1.
    QCOMPARE(names(model), (QStringList{u"a folder"_s, u"ab"_s, u"b"_s, u"abc"_s}));
    QCOMPARE(selectedNames(model), (QStringList{u"ab"_s, u"b"_s}));
}

// Reads the cells through data() as a view does, with one item each for a folder, a hidden file, a
// name with a capital extension and a name without any.
void FileTableModelTests::cells()
{
    FileTableModel model(PaneSide::remote, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The dates are written by a function of the test, so the expected text does not depend on the
    // language or the settings of the machine.
    model.setDateText([](const QDateTime& date) { return date.toString(Qt::ISODate); });
    // The mode of .profile includes the bits for a regular file. The cell is expected to show only
    // the nine permission letters.
    model.setItems({folder(u"docs"_s, 4096), file(u".profile"_s, 1500, day(2), 0100644), file(u"photo.JPG"_s),
                    file(u"README"_s)});
    QCOMPARE(names(model), (QStringList{u"docs"_s, u".profile"_s, u"photo.JPG"_s, u"README"_s}));

    const auto text = [&](int row, FileTableColumn column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, int(column)), role);
    };
    // The folder has a size of 4096, yet its cell shows a dash like the missing date and mode
    // beside it.
    QCOMPARE(text(0, FileTableColumn::size).toString(), u"\u2013"_s);
    QCOMPARE(text(0, FileTableColumn::modified).toString(), u"\u2013"_s);
    QCOMPARE(text(0, FileTableColumn::permissions).toString(), u"\u2013"_s);
    QCOMPARE(text(1, FileTableColumn::size).toString(), Format::bytes(1500));
    QCOMPARE(text(1, FileTableColumn::modified).toString(), u"2026-03-02T12:00:00Z"_s);
    QCOMPARE(text(1, FileTableColumn::permissions).toString(), u"rw-r--r--"_s);
    QCOMPARE(text(1, FileTableColumn::size, Qt::TextAlignmentRole).value<Qt::Alignment>(),
             Qt::AlignRight | Qt::AlignVCenter);

    // Names of hidden items and every other column in the secondary colour.
    QCOMPARE(text(0, FileTableColumn::name, FileTableModel::SecondaryTextRole).toBool(), false);
    // The leading dot marks the item as hidden, which changes the colour of its name only; the
    // other columns are secondary for every item.
    QCOMPARE(text(1, FileTableColumn::name, FileTableModel::SecondaryTextRole).toBool(), true);
    QCOMPARE(text(0, FileTableColumn::size, FileTableModel::SecondaryTextRole).toBool(), true);

    QCOMPARE(text(0, FileTableColumn::name, FileTableModel::ContentTypeRole).toString(), u"inode/directory"_s);
    // The type follows from the extension without regard to case. A name without an extension gets
    // the general type for unknown data.
    QCOMPARE(text(2, FileTableColumn::name, FileTableModel::ContentTypeRole).toString(), u"image/jpeg"_s);
    QCOMPARE(text(3, FileTableColumn::name, FileTableModel::ContentTypeRole).toString(),
             u"application/octet-stream"_s);

    QCOMPARE(model.headerData(int(FileTableColumn::size), Qt::Horizontal).toString(), L(u"Größe"_s, u"Size"_s));
    // A row past the end gives an invalid index, for which data() has to return an empty value.
    QVERIFY(!model.data(model.index(9, 0)).isValid());

    // A line break in a name shows as a sign in the one-line cell; the path keeps it.
    model.setItems({file(u"two\nlines"_s)});
    QCOMPARE(text(0, FileTableColumn::name).toString(), u"two<U+000A>lines"_s);
    QCOMPARE(text(0, FileTableColumn::name, FileTableModel::PathRole).toString(), u"/srv/two\nlines"_s);
}

// The filter decides what is shown, not what is selected, and neither it nor a selection set by
// the program may be reported as an edit by the user.
void FileTableModelTests::filterKeepsHiddenSelection()
{
    FileTableModel model(PaneSide::remote, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems({file(u"index.html"_s), file(u"style.css"_s), file(u"about.HTML"_s)});
    model.setSelection(paths({u"style.css"_s, u"index.html"_s}));
    QSignalSpy edited(&model, &FileTableModel::selectionEdited);

    // The pattern is written in capitals and finds both index.html and about.HTML, so case does
    // not count.
    model.setFilter(u"*.HTML"_s);
    QCOMPARE(names(model), (QStringList{u"about.HTML"_s, u"index.html"_s}));
    QCOMPARE(selectedNames(model), QStringList{u"index.html"_s});
    // The path that no row shows stays in the selection until the user changes it.
    QCOMPARE(model.selection(), paths({u"style.css"_s, u"index.html"_s}));

    model.setFilter(u"   "_s); // blank: everything
    QCOMPARE(names(model).size(), 3);
    QCOMPARE(selectedNames(model), (QStringList{u"index.html"_s, u"style.css"_s}));
    // selectionEdited is meant for changes by the user. Filtering hid and showed a selected row
    // again without sending it.
    QCOMPARE(edited.size(), 0);
}

// First the selection follows the items through a new order, then the selection model is changed
// as a click would do it.
void FileTableModelTests::selectionFollowsRowsAndUser()
{
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems({file(u"a"_s, 3), file(u"b"_s, 1), file(u"c"_s, 2), folder(u"d"_s)});
    model.setSelection(paths({u"a"_s, u"c"_s}));
    QCOMPARE(selectedNames(model), (QStringList{u"a"_s, u"c"_s}));

    // The rows were d, a, b, c and become d, a, c, b, so c moves from row 3 to row 2 while b takes
    // its old place. A selection kept by row number would now mark b.
    model.sort(int(FileTableColumn::size), Qt::DescendingOrder);
    QCOMPARE(names(model), (QStringList{u"d"_s, u"a"_s, u"c"_s, u"b"_s}));
    QCOMPARE(selectedNames(model), (QStringList{u"a"_s, u"c"_s}));
    QCOMPARE(model.selectionModel()->selectedRows().size(), 2);

    QSignalSpy edited(&model, &FileTableModel::selectionEdited);
    QSignalSpy focus(&model, &FileTableModel::focusWanted);
    // Goes through the selection model, not setSelection(), because that is the way a view passes
    // on a click. Replacing two selected rows by one has to arrive as a single edit.
    model.selectionModel()->select(model.index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(edited.size(), 1);
    QCOMPARE(edited.at(0).at(0).value<QSet<QString>>(), paths({u"b"_s}));
    QCOMPARE(model.selection(), paths({u"b"_s}));
    QCOMPARE(focus.size(), 1);

    model.selectionModel()->clearSelection();
    QCOMPARE(edited.size(), 2);
    QCOMPARE(model.selection(), QSet<QString>());
    // The focus is asked for only when the user has selected something, so clearing leaves the
    // count at 1.
    QCOMPARE(focus.size(), 1); // nothing selected: no focus
}

// Pushing an equal selection must not touch the selection model, whose change signals would
// otherwise make work in the view.
void FileTableModelTests::selectionPushedOnlyWhenDifferent()
{
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems({file(u"a"_s), file(u"b"_s), file(u"c"_s)});
    QSignalSpy changes(model.selectionModel(), &QItemSelectionModel::selectionChanged);
    QSignalSpy edited(&model, &FileTableModel::selectionEdited);

    model.setSelection(paths({u"a"_s, u"b"_s}));
    // The number of signals for one push is not laid down, so the count reached here serves as the
    // base for the next comparison.
    const qsizetype pushed = changes.size();
    QVERIFY(pushed > 0);
    // The same set in another order, plus a path without a row. The marked rows are the same as
    // before, so no further signal may come.
    model.setSelection(paths({u"b"_s, u"a"_s, u"gone"_s}));
    QCOMPARE(changes.size(), pushed);
    QCOMPARE(selectedNames(model), (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(edited.size(), 0); // pushing never reports back
}

void FileTableModelTests::selectAllTakesTheShownRows_data()
{
    QTest::addColumn<bool>("inBackground");
    QTest::newRow("prepared at once") << false;
    QTest::newRow("prepared in the background") << true;
}

// Every row selected is the paths of the rows shown, after each change of listing, order
// and filter.
void FileTableModelTests::selectAllTakesTheShownRows()
{
    QFETCH(bool, inBackground);
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (inBackground)
        model.setPreparation(FileTableModel::Preparation::inBackground);
    QSignalSpy edited(&model, &FileTableModel::selectionEdited);
    // Each call starts and ends with nothing selected. It needs at least one row, since the last
    // index is taken from rowCount() - 1.
    const auto selectAll = [&](const QStringList& shown) {
        // With rows prepared at once this passes immediately, so the same steps serve both ways of
        // preparing.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPreparing(), 30000);
        QCOMPARE(names(model), shown);
        // The range runs from the first to the last of the four columns, as selecting everything
        // in a view would do.
        model.selectionModel()->select(QItemSelection(model.index(0, 0), model.index(model.rowCount() - 1, 3)),
                                       QItemSelectionModel::ClearAndSelect);
        QCOMPARE(model.selection(), paths(shown));
        // The signal has to carry the same paths the model keeps, because listeners get the
        // selection only from it.
        QCOMPARE(edited.last().at(0).value<QSet<QString>>(), paths(shown));
        QCOMPARE(selectedNames(model), shown);
        model.selectionModel()->clearSelection();
        QCOMPARE(model.selection(), QSet<QString>());
    };

    model.setItems({file(u"ab"_s, 3), file(u"abc"_s, 1), file(u"b"_s, 2)});
    selectAll({u"ab"_s, u"abc"_s, u"b"_s});
    // The sizes 3, 2 and 1 put b between ab and abc, so the paths must be taken from the new order
    // of rows.
    model.sort(int(FileTableColumn::size), Qt::DescendingOrder);
    selectAll({u"ab"_s, u"b"_s, u"abc"_s});
    model.setFilter(u"a"_s);
    selectAll({u"ab"_s, u"abc"_s});
    model.sort(int(FileTableColumn::name), Qt::AscendingOrder);
    selectAll({u"ab"_s, u"abc"_s});
    // The new listing arrives while the filter "a" is in force: ax appears, b stays hidden and
    // must not be selected.
    model.setItems({file(u"ab"_s, 3), file(u"abc"_s, 1), file(u"b"_s, 2), file(u"ax"_s)});
    selectAll({u"ab"_s, u"abc"_s, u"ax"_s});
    model.setFilter(QString());
    selectAll({u"ab"_s, u"abc"_s, u"ax"_s, u"b"_s});
    // A listing shorter than the last one, so paths of rows that are gone must not come back.
    model.setItems({file(u"c"_s)});
    selectAll({u"c"_s});

    // Prepared elsewhere for another filter, the rows follow the table's.
    model.setFilter(u"z*"_s);
    // prepare() is given items, column and order but no filter, so its result contains y as well.
    FileTableModel::Prepared prepared = FileTableModel::prepare({file(u"z1"_s), file(u"y"_s), file(u"z2"_s)},
                                                                FileTableColumn::name, Qt::AscendingOrder);
    // Taking over the prepared rows has to apply the table's own filter z*, which leaves z1 and
    // z2.
    model.setPrepared(std::move(prepared));
    selectAll({u"z1"_s, u"z2"_s});
}

// Takes drag data from the model to the reader and back to paths, then fixes the exact bytes of
// one entry.
void FileTableModelTests::dragCodec()
{
    FileTableModel model(PaneSide::remote, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The line breaks in the folder and the file name test the format, which itself uses a line
    // feed between the session id and the path. Only the first one may be taken as the separator.
    FileItem odd = file(u"two\nlines"_s);
    odd.path = u"/srv/a\nb/two\nlines"_s;
    model.setItems({file(u"plain"_s), odd});

    const auto data = dragOf(model, {0, 1});
    QVERIFY(data);
    // The private format is the only one offered. A server path given as text or as a URL could be
    // taken for a local file by the receiver.
    QCOMPARE(data->formats(), QStringList{remoteItemMimeType()});
    QVERIFY(!data->hasUrls());
    QVERIFY(!data->hasText());
    QCOMPARE(readDrag(*data, session).remotePaths, (QStringList{u"/srv/plain"_s, u"/srv/a\nb/two\nlines"_s}));
    // The same bytes read for another session yield nothing, so a path cannot be applied to a
    // different server.
    QVERIFY(readDrag(*data, otherSession).isEmpty());

    const QByteArray one = encodeRemoteItems(session, {u"/x"_s});
    // An entry is the session id in capitals without braces, a line feed and the path. Both ends
    // of the drag depend on this spelling.
    QCOMPARE(one, session.toString(QUuid::WithoutBraces).toUpper().toUtf8() + "\n/x");
    // The table has two rows, so row 5 does not exist and there is nothing to drag.
    QVERIFY(!dragOf(model, {5}));
}

// Unusable entries are skipped one by one, so the expected result is an empty list or the entries
// that remain, never an error.
void FileTableModelTests::dragCodecRefusesMalformed_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("expected");
    // The id is spelled as the encoder writes it, so each row below is wrong only in the point it
    // names.
    const QByteArray id = session.toString(QUuid::WithoutBraces).toUpper().toUtf8();
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("no line feed") << id << QStringList();
    QTest::newRow("empty path") << id + "\n" << QStringList();
    QTest::newRow("empty session") << QByteArray("\n/x") << QStringList();
    // The ids are compared as exact text, so the same session in small letters does not count as
    // ours.
    QTest::newRow("lower-case id") << id.toLower() + "\n/x" << QStringList();
    // Zero bytes separate the entries, each of which has its own session id. The foreign entry is
    // dropped, ours is kept, and the empty pieces left by the closing zeros are ignored. The zeros
    // are added as characters because a string literal would end at them.
    QTest::newRow("other session among ours")
        << otherSession.toString(QUuid::WithoutBraces).toUpper().toUtf8() + "\n/theirs" + '\0' + id + "\n/ours" + '\0'
               + '\0'
        << QStringList{u"/ours"_s};
}

void FileTableModelTests::dragCodecRefusesMalformed()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, expected);
    QCOMPARE(decodeRemoteItems(data, session), expected);
}

// Local rows travel as ordinary files and not in the private format, which is reserved for rows of
// a server.
void FileTableModelTests::localRowsDragAsFiles()
{
    FileTableModel model(PaneSide::local, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A line break in the path shows that the path comes through the drag data unchanged.
    FileItem odd{u"new\nline"_s, u"/home/u/new\nline"_s, false, false, 0, {}, {}};
    model.setItems({odd});
    const auto data = dragOf(model, {0});
    QVERIFY(!data->hasFormat(remoteItemMimeType()));
    QCOMPARE(readDrag(*data, session).files, QStringList{u"/home/u/new\nline"_s});
}

// The columns describe the receiving side, what the drag contains, whether it is over a folder,
// and whether it started in the same table. Together they decide between copying, moving and
// refusing.
void FileTableModelTests::dropRules_data()
{
    QTest::addColumn<PaneSide>("side");
    QTest::addColumn<bool>("remoteRows");
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("onFolder");
    QTest::addColumn<bool>("sameTable");
    QTest::addColumn<int>("expected"); // -1: refused

    // Qt's action values are not negative, so -1 is free to stand for a refusal.
    const int refused = -1;
    const int copy = Qt::CopyAction;
    const int move = Qt::MoveAction;
    QTest::newRow("nothing usable") << PaneSide::local << false << false << true << false << refused;
    QTest::newRow("server rows onto local table") << PaneSide::local << true << false << false << false << copy;
    QTest::newRow("server rows onto local folder") << PaneSide::local << true << false << true << false << copy;
    QTest::newRow("files onto server table") << PaneSide::remote << false << true << false << false << copy;
    QTest::newRow("files onto server folder") << PaneSide::remote << false << true << true << false << copy;
    // Within one server a drop on a folder is a move, whereas crossing between the two sides
    // always copies.
    QTest::newRow("server rows onto server folder") << PaneSide::remote << true << false << true << true << move;
    // The rows already lie in the folder the table shows, so dropping them on the table itself
    // would change nothing.
    QTest::newRow("server rows onto server table") << PaneSide::remote << true << false << false << true << refused;
    // With the files alone this drop would be a copy, as in the row for files onto the server
    // table. The server rows take precedence, and for them the table itself is no target.
    QTest::newRow("server rows and files: rows decide") << PaneSide::remote << true << true << false << false << refused;
    QTest::newRow("files within the table onto a folder") << PaneSide::local << false << true << true << true << move;
    QTest::newRow("files within the table onto itself") << PaneSide::local << false << true << false << true << refused;
    // Differs from the move within the table only in the last flag: what comes from elsewhere
    // keeps its original.
    QTest::newRow("files from outside onto a local folder are copied")
        << PaneSide::local << false << true << true << false << copy;
    QTest::newRow("files from outside onto the local table") << PaneSide::local << false << true << false << false << copy;
}

// Builds the drag contents from the flags and asks the free function directly, so the rules are
// tested without a model.
void FileTableModelTests::dropRules()
{
    QFETCH(PaneSide, side);
    QFETCH(bool, remoteRows);
    QFETCH(bool, files);
    QFETCH(bool, onFolder);
    QFETCH(bool, sameTable);
    QFETCH(int, expected);

    DragContents contents;
    if (remoteRows)
        contents.remotePaths = {u"/srv/x"_s};
    if (files)
        contents.files = {u"/home/u/x"_s};
    const FileItem target = folder(u"target"_s);
    // A null target stands for the table itself, that is for the folder it shows.
    const auto operation = dropOperation(side, contents, onFolder ? &target : nullptr, sameTable);
    QCOMPARE(operation ? int(*operation) : -1, expected);
}

// Goes through the model, which has to work out the target from the row, apply the rules and
// report a drop with the right signal.
void FileTableModelTests::dropReportsTarget()
{
    FileTableModel model(PaneSide::remote, session);
    QAbstractItemModelTester modelChecks(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Folders come first, so "in" is row 0 and the note is row 1; the row numbers below rely on
    // that.
    model.setItems({folder(u"in"_s), file(u"note.txt"_s)});
    QSignalSpy remote(&model, &FileTableModel::remoteItemsDropped);
    QSignalSpy files(&model, &FileTableModel::filesDropped);

    // A folder is never dropped onto itself; onto another folder it is a move.
    const auto self = dragOf(model, {0});
    QVERIFY(!model.dropOperation(*self, 0, true));
    const auto note = dragOf(model, {1});
    QCOMPARE(model.dropOperation(*note, 0, true), std::optional(Qt::MoveAction));
    // A file row stands for the table itself.
    QVERIFY(!model.dropOperation(*note, 1, true));
    // The model moves nothing itself. It reports the paths, the target folder and, for files, the
    // action, and leaves the work to the listener.
    QVERIFY(model.drop(*note, 0, Qt::MoveAction));
    QCOMPARE(remote.size(), 1);
    QCOMPARE(remote.at(0).at(0).toStringList(), QStringList{u"/srv/note.txt"_s});
    // The second argument is the folder under the drop. It is read without a check because a drop
    // on row 0 must have one.
    QCOMPARE(remote.at(0).at(1).value<std::optional<FileItem>>()->name, u"in"_s);

    // Rows of another window's session mean nothing here.
    FileTableModel other(PaneSide::remote, otherSession);
    other.setItems({file(u"theirs"_s)});
    const auto theirs = dragOf(other, {0});
    // The drag is well-formed, but its session id differs from the model's, so no path can be read
    // from it and both the question and the drop are refused.
    QVERIFY(!model.dropOperation(*theirs, 0, false));
    QVERIFY(!model.drop(*theirs, 0, Qt::MoveAction));

    QMimeData local;
    // One URL is a local file and one is not. Only the local one can be uploaded, so the signal
    // must carry a single path.
    local.setUrls({QUrl::fromLocalFile(u"/home/u/up.bin"_s), QUrl(u"https://example.com/x"_s)});
    QCOMPARE(model.dropOperation(local, 1, false), std::optional(Qt::CopyAction));
    QVERIFY(model.drop(local, 1, Qt::CopyAction));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).at(0).toStringList(), QStringList{u"/home/u/up.bin"_s});
    // Row 1 is a file, so the drop counts for the table itself and the signal carries no target
    // folder.
    QVERIFY(!files.at(0).at(1).value<std::optional<FileItem>>());
    QCOMPARE(files.at(0).at(2).value<Qt::DropAction>(), Qt::CopyAction);
}

// The rows pair each key with a number of selected items, because most actions need a selection
// and fall back to the usual handling without one.
void FileTableModelTests::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("expected"); // -1: the table's standard handling

    // A key the function does not claim goes on to the table, so the arrows and typing keep
    // working.
    const int standard = -1;
    const Qt::KeyboardModifiers none;
    QTest::newRow("Return renames one") << int(Qt::Key_Return) << none << 1 << int(FileTableKeyAction::rename);
    // Covers two things at once: the Enter key of the number pad counts like Return, and Shift
    // does not get in the way.
    QTest::newRow("Enter with Shift renames one")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << int(FileTableKeyAction::rename);
    QTest::newRow("Return with none") << int(Qt::Key_Return) << none << 0 << standard;
    // A rename works on exactly one item, so two selected rows leave the key to the table, just as
    // none do.
    QTest::newRow("Return with two") << int(Qt::Key_Return) << none << 2 << standard;
    // A preview can take several items; one or more selected rows are enough.
    QTest::newRow("Space previews") << int(Qt::Key_Space) << none << 3 << int(FileTableKeyAction::preview);
    QTest::newRow("Space with none") << int(Qt::Key_Space) << none << 0 << standard;
    QTest::newRow("Alt+Down opens") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::AltModifier) << 2
                                    << int(FileTableKeyAction::open);
    QTest::newRow("Alt+Down with none") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::AltModifier) << 0 << standard;
    QTest::newRow("Down alone moves") << int(Qt::Key_Down) << none << 1 << standard;
    // Going to the parent folder needs no selection, and an extra Shift is ignored as long as Alt
    // is held.
    QTest::newRow("Alt+Shift+Up goes up with none")
        << int(Qt::Key_Up) << (Qt::AltModifier | Qt::ShiftModifier) << 0 << int(FileTableKeyAction::goUp);
    QTest::newRow("Up alone moves") << int(Qt::Key_Up) << none << 0 << standard;
}

void FileTableModelTests::keys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, selected);
    QFETCH(int, expected);
    // The function gets only the key, the modifiers and the count, so no table or key event is
    // needed here. An empty result is written as -1 to match the data rows.
    const auto action = fileTableKeyAction(key, modifiers, selected);
    QCOMPARE(action ? int(*action) : -1, expected);
}

QTEST_GUILESS_MAIN(FileTableModelTests)
#include "FileTableModelTests.moc"
