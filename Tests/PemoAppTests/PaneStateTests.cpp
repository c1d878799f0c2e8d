// One pane of a window's session: the selection and the filter announce only a change, the
// listing's fields wait for announce(), the selected items keep the listing's order, the
// table shows the listing narrowed by the pane's filter, and each side of a session has a
// pane of its own.

#include <QtTest>

#include "Panes/FileTableModel.hpp"
#include "Support/SessionTestSupport.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// Lets the side travel inside a QVariant, which the data-driven test tables need:
// addColumn<PaneSide>() and QFETCH(PaneSide, ...) store and read it that way.
Q_DECLARE_METATYPE(pemo::PaneSide)

namespace {

// Upper bound for a wait, not a fixed delay: the QTRY macros return as soon as their condition
// holds.
constexpr int waitMs = 30000;

// Builds the path from the name under /srv/, the same rule paths() follows, so a selection made
// from names refers to these entries. entry(b.txt) has the path /srv/b.txt.
FileItem entry(const QString& name)
{
    return {name, u"/srv/"_s + name, false, false, 1, {}, {}};
}

// The listing as a server would send it: not in name order.
const QList<FileItem> listing{entry(u"notes.txt"_s), entry(u"Archive.zip"_s), entry(u"b.txt"_s),
                              entry(u"index.html"_s)};

// The names in the order given (namesOf sorts them).
QStringList inOrder(const QList<FileItem>& items)
{
    QStringList names;
    for (const FileItem& item : items)
        names << item.name;
    return names;
}

// Selections are sets of full paths, so this turns names into the paths that entry() gives. A name
// that is not in the listing still yields a path, which the row with gone.txt relies on.
QSet<QString> paths(const QStringList& names)
{
    QSet<QString> set;
    for (const QString& name : names)
        set.insert(u"/srv/"_s + name);
    return set;
}

// What a pane announced, one letter a signal: c(hanged), s(election), f(ilter).
struct Announcements {
    // Listens from construction on, so whatever the pane did before is not heard. The pane has to
    // outlive this constructor call only, since no reference to it is kept.
    explicit Announcements(PaneState& pane)
    {
        // The context object is the receiver of the connections, so Qt drops them when this struct
        // is destroyed and no lambda runs on a dead this.
        QObject::connect(&pane, &PaneState::changed, &context, [this] { heard += u'c'; });
        QObject::connect(&pane, &PaneState::selectionChanged, &context, [this] { heard += u's'; });
        QObject::connect(&pane, &PaneState::filterChanged, &context, [this] { heard += u'f'; });
    }
    // Hands out what was heard and empties the record, so the next comparison covers only the
    // signals since this call.
    QString take() { return std::exchange(heard, QString()); }

    QObject context;
    QString heard;
};

} // namespace

class PaneStateTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theListingIsAnnouncedOnceItIsWhole()
    {
        // Starts at a path other than /srv, so that the path read back below can only come from
        // setPath().
        PaneState pane(u"/"_s);
        Announcements announced(pane);
        pane.setPath(u"/srv"_s);
        pane.setItems(listing);
        pane.setLoading(true);
        // The three setters stay silent, yet the checks below find their values stored already. A
        // reader sees them before announce(), which then sends a single signal for all three.
        QCOMPARE(announced.take(), QString());
        QCOMPARE(pane.path(), u"/srv"_s);
        QCOMPARE(pane.items().size(), listing.size());
        QVERIFY(pane.loading());
        pane.announce();
        QCOMPARE(announced.take(), u"c"_s);
    }

    void selectionAndFilterAnnounceOnlyAChange()
    {
        PaneState pane(u"/srv"_s);
        // Filled before the listener is attached; the listing is only background for the selection
        // and the filter here.
        pane.setItems(listing);
        Announcements announced(pane);
        pane.setSelection(paths({u"b.txt"_s}));
        // The same set again, though built anew: the comparison is by content, so two calls give
        // one s.
        pane.setSelection(paths({u"b.txt"_s}));
        QCOMPARE(announced.take(), u"s"_s);
        pane.setFilter(u"*.txt"_s);
        pane.setFilter(u"*.txt"_s);
        QCOMPARE(announced.take(), u"f"_s);
        // Clearing counts as a change because both held a value until now. The letters come in the
        // order of the calls, hence sf.
        pane.setSelection({});
        pane.setFilter(QString());
        QCOMPARE(announced.take(), u"sf"_s);
        QVERIFY(pane.selection().isEmpty());
        QVERIFY(pane.filter().isEmpty());
    }

    void theSelectedItemsFollowTheListing_data()
    {
        QTest::addColumn<QStringList>("chosen");
        // A negative limit means no limit and zero means no items at all, so the two must not be
        // mixed up.
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QStringList>("selected");

        QTest::newRow("nothing") << QStringList() << qsizetype(-1) << QStringList();
        QTest::newRow("in listing order") << QStringList{u"index.html"_s, u"notes.txt"_s} << qsizetype(-1)
                                          << QStringList{u"notes.txt"_s, u"index.html"_s};
        // The limit applies after the items are put in listing order, not to the order they were
        // chosen in. Of the three chosen, the listing has notes.txt, b.txt, index.html in that
        // order, and the first two remain.
        QTest::newRow("the first ones") << QStringList{u"index.html"_s, u"b.txt"_s, u"notes.txt"_s} << qsizetype(2)
                                        << QStringList{u"notes.txt"_s, u"b.txt"_s};
        QTest::newRow("a limit of none") << QStringList{u"b.txt"_s} << qsizetype(0) << QStringList();
        QTest::newRow("paths no longer listed")
            << QStringList{u"gone.txt"_s, u"b.txt"_s} << qsizetype(-1) << QStringList{u"b.txt"_s};
    }

    void theSelectedItemsFollowTheListing()
    {
        QFETCH(QStringList, chosen);
        QFETCH(qsizetype, limit);
        QFETCH(QStringList, selected);

        PaneState pane(u"/srv"_s);
        pane.setItems(listing);
        pane.setSelection(paths(chosen));
        QCOMPARE(inOrder(pane.selected(limit)), selected);
        // Across a new listing the selection keeps what that listing holds.
        pane.selectListed(pane.selection());
        // selected() without a limit gives the listed items, and the selection must now hold
        // exactly their paths. For gone.txt and b.txt the set shrinks to /srv/b.txt; for the other
        // rows it stays as it was.
        QCOMPARE(pane.selection(), paths(inOrder(pane.selected())));
    }

    void theTableShowsTheListingNarrowedByTheFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("rows");

        // The table's order by name, which differs from the listing's own: Archive.zip moves from
        // second to first place and notes.txt from first to last.
        const QStringList all{u"Archive.zip"_s, u"b.txt"_s, u"index.html"_s, u"notes.txt"_s};
        QTest::newRow("none") << QString() << all;
        // Two spaces narrow nothing, but the table still reports them as its filter, since the
        // test compares that text unchanged.
        QTest::newRow("blank") << u"  "_s << all;
        QTest::newRow("pattern") << u"*.txt"_s << QStringList{u"b.txt"_s, u"notes.txt"_s};
        QTest::newRow("pattern ignoring case") << u"a*"_s << QStringList{u"Archive.zip"_s};
        // Without a wildcard the text may stand anywhere in the name: dex is found inside
        // index.html.
        QTest::newRow("part of a name") << u"dex"_s << QStringList{u"index.html"_s};
        QTest::newRow("nothing matches") << u"*.pdf"_s << QStringList();
    }

    // As a window's table shows its pane: the whole listing in the table's order, narrowed
    // by the pane's filter.
    void theTableShowsTheListingNarrowedByTheFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, rows);

        PaneState pane(u"/srv"_s);
        pane.setItems(listing);
        pane.setFilter(filter);
        FileTableModel table(PaneSide::remote, QUuid::createUuid());
        showListing(table, pane);
        QStringList shown;
        // Rows are read through the model, so the check covers both the order and the narrowing.
        // The index stays below rowCount(), which makes it fine to dereference the item.
        for (int row = 0; row < table.rowCount(); ++row)
            shown << table.itemAt(row)->name;
        QCOMPARE(shown, rows);
        QCOMPARE(table.filter(), filter);
    }

    void eachSideOfASessionHasItsOwnPane_data()
    {
        QTest::addColumn<PaneSide>("side");
        QTest::addColumn<PaneSide>("other");

        QTest::newRow("local") << PaneSide::local << PaneSide::remote;
        QTest::newRow("server") << PaneSide::remote << PaneSide::local;
    }

    void eachSideOfASessionHasItsOwnPane()
    {
        QFETCH(PaneSide, side);
        QFETCH(PaneSide, other);

        SessionFixture fixture;
        // Written before the session exists, because the first listing of the home folder is
        // expected to contain exactly this file.
        writeFile(fixture.home() + u"/notes.txt"_s);
        auto session = SessionModel::create(fixture.state);
        // The home folder's first listing, so that nothing more arrives on its own.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()), QStringList{u"notes.txt"_s}, waitMs);
        // The const and the non-const accessor must reach the same object, otherwise a reader
        // could see a different state from the one that was changed.
        QVERIFY(&std::as_const(*session).pane(side) == &session->pane(side));
        QVERIFY(&session->pane(side) != &session->pane(other));

        PaneState& pane = session->pane(side);
        // Attached after the first listing has arrived, so its signals do not mix with those the
        // test provokes.
        Announcements announced(pane);
        Announcements others(session->pane(other));
        // No listing holds /a: setSelection() stores the paths as given, and narrowing them to the
        // listed ones is left to selectListed().
        pane.setSelection({u"/a"_s});
        pane.setFilter(u"*.txt"_s);
        QCOMPARE(announced.take(), u"sf"_s);
        QCOMPARE(pane.selection(), QSet<QString>{u"/a"_s});
        QCOMPARE(pane.filter(), u"*.txt"_s);
        QCOMPARE(others.take(), QString());
        QVERIFY(session->pane(other).selection().isEmpty());
        QVERIFY(session->pane(other).filter().isEmpty());

        // Comes last, since pane is a reference into the session.
        QVERIFY(fixture.closeAndRelease(session));
    }
};

// Supplies a main() with a core application and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(PaneStateTests)
#include "PaneStateTests.moc"
