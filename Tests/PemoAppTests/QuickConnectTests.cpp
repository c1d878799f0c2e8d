// Quick connect without its widgets: typed addresses, the candidates a query finds, and what
// connecting reaches, on a real database file.

#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "Bookmarks/NewBookmark.hpp"
#include "Bookmarks/QuickConnect.hpp"
#include "L10n.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Tests quick connect in three layers: parseAddress makes a bookmark from typed text, quickResults
// merges and filters lists of candidates, and QuickConnectModel uses both ideas on the bookmarks
// of an AppState. The first two get values built in the test itself. The model tests work on the
// state that init starts on a new database before each test function and data row, and that
// cleanup quits afterwards. In the long model test the steps build on each other: query and
// selection carry over from one check to the next.
Bookmark named(const QString& name, const QString& host, const QString& user = QString(), bool favorite = false)
{
    Bookmark b = newBookmark();
    b.name = name;
    b.host = host;
    b.username = user;
    b.isFavorite = favorite;
    return b;
}

// Takes displayName rather than name, so a bookmark without a name shows up in the expected lists
// under its host.
QStringList namesOf(const QList<Bookmark>& bookmarks)
{
    QStringList names;
    for (const Bookmark& b : bookmarks)
        names << b.displayName();
    return names;
}

} // namespace

class QuickConnectTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<AppState> state;

private Q_SLOTS:
    void init()
    {
        // Assigning the new folder deletes the previous one with its database, so bookmarks saved
        // by one test do not reach the next.
        folder = std::make_unique<QTemporaryDir>();
        // Has to be set before the state is created and started, so that the database is opened in
        // the temporary folder.
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        state = AppState::create({std::make_shared<ScriptedPrompts>(), std::make_shared<CountingOpener>(),
                                  std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
    }

    void cleanup()
    {
        state->quit();
        QVERIFY(testing::released(state));
    }

    // Rows that do not parse fill user, host, port and folder with placeholders, which the test
    // never compares because it returns first.
    void anAddressBecomesAnSftpBookmark_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        // The streamed value must have exactly the column's type, which is why the rows write
        // qint64(22) and not a plain 22.
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("folder");
        QTest::newRow("user and host") << u"bob@h"_s << true << u"bob"_s << u"h"_s << qint64(22) << u""_s;
        QTest::newRow("prefix in any case") << u"SFTP://bob@h"_s << true << u"bob"_s << u"h"_s << qint64(22) << u""_s;
        QTest::newRow("blanks around") << u" \tbob@h "_s << true << u"bob"_s << u"h"_s << qint64(22) << u""_s;
        QTest::newRow("port and folder") << u"bob@h:2222/var/www"_s << true << u"bob"_s << u"h"_s << qint64(2222)
                                         << u"/var/www"_s;
        QTest::newRow("colon at the end stays") << u"bob@h:"_s << true << u"bob"_s << u"h:"_s << qint64(22) << u""_s;
        // Only a number after the colon is taken as a port. "ab" is none, so it stays in the host
        // and the port is 22; -1 below is a number out of range, so the whole address is refused.
        QTest::newRow("colon and no number") << u"bob@h:ab"_s << true << u"bob"_s << u"h:ab"_s << qint64(22) << u""_s;
        QTest::newRow("signed port") << u"bob@h:+2222"_s << true << u"bob"_s << u"h"_s << qint64(2222) << u""_s;
        QTest::newRow("second @ in the host") << u"a@b@c"_s << true << u"a"_s << u"b@c"_s << qint64(22) << u""_s;
        // The folder is cut off before a port is looked for: in "h/x:9" the 9 belongs to the
        // folder, and the port stays 22.
        QTest::newRow("folder from the first slash") << u"bob@h/x:9"_s << true << u"bob"_s << u"h"_s << qint64(22)
                                                     << u"/x:9"_s;
        QTest::newRow("@ first") << u"@h"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("no host") << u"bob@"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("no host before the port") << u"bob@:22"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("blank in the host") << u"bob@h x"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("blank before the port") << u"bob@h: 22"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        // This row and the next lie just outside the valid ports, 1 to 65535.
        QTest::newRow("port 0") << u"bob@h:0"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("port 65536") << u"bob@h:65536"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("negative port") << u"bob@h:-1"_s << false << u""_s << u""_s << qint64(0) << u""_s;
        QTest::newRow("no @") << u"files.example.org"_s << false << u""_s << u""_s << qint64(0) << u""_s;
    }

    void anAddressBecomesAnSftpBookmark()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        const std::optional<Bookmark> parsed = parseAddress(text);
        QCOMPARE(parsed.has_value(), parses);
        if (!parsed)
            return;
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, folder);
        Bookmark expected = newBookmark();
        // Id and creation time are new for each bookmark, so they are copied over. Comparing whole
        // bookmarks then also proves that the parser leaves the remaining fields as newBookmark
        // sets them.
        expected.id = parsed->id;
        expected.createdAt = parsed->createdAt;
        expected.username = user;
        expected.host = host;
        expected.port = port;
        expected.remoteStartPath = folder;
        QCOMPARE(*parsed, expected);
        QVERIFY(parseAddress(text)->id != parsed->id);
    }

    void theCandidatesComeOnceInTheirOrder_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        // The three lists passed in hold 1 + 2 + 5 = 8 entries, and 5 remain: Zeta from the
        // favourites, Beta from the recents, then Alpha, Gamma and the unnamed one, as the other
        // two are already listed.
        const QStringList all{u"Zeta"_s, u"Beta"_s, u"Alpha"_s, u"Gamma"_s, u"db.example.org"_s};
        QTest::newRow("no query") << u""_s << all;
        QTest::newRow("blanks keep everything") << u"   "_s << all;
        QTest::newRow("name, ignoring case") << u"GAMMA"_s << QStringList{u"Gamma"_s};
        QTest::newRow("user") << u"deploy"_s << QStringList{u"Beta"_s};
        QTest::newRow("host of an unnamed one") << u"db.example"_s << QStringList{u"db.example.org"_s};
        // No name here contains a blank, so the match needs a text that joins the name with
        // another field. The pattern must also fit from the start, or Beta, Gamma and Zeta would
        // match with their inner "a".
        QTest::newRow("pattern over the whole text") << u"a* *"_s << QStringList{u"Alpha"_s};
        QTest::newRow("nothing") << u"nowhere"_s << QStringList();
    }

    void theCandidatesComeOnceInTheirOrder()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        const Bookmark zeta = named(u"Zeta"_s, u"z.example.org"_s, QString(), true);
        const Bookmark beta = named(u"Beta"_s, u"b.example.org"_s, u"deploy"_s);
        const Bookmark alpha = named(u"Alpha"_s, u"a.example.org"_s);
        const Bookmark gamma = named(u"Gamma"_s, u"g.example.org"_s);
        const Bookmark unnamed = named(QString(), u"db.example.org"_s);
        // Favourites, then recents (a favourite among them stays in its first place), then all by name.
        const QList<Bookmark> results =
            quickResults({zeta}, {beta, zeta}, {alpha, beta, gamma, unnamed, zeta}, query);
        QCOMPARE(namesOf(results), found);
    }

    void accentsInNamesAreIgnored()
    {
        const Bookmark cafe = named(u"Café Server"_s, u"c.example.org"_s);
        // Only the comparison ignores the accent; the name comes back as it was saved.
        QCOMPARE(namesOf(quickResults({}, {}, {cafe}, u"cafe"_s)), QStringList{u"Café Server"_s});
    }

    void connectingReachesTheChoiceOfTheQuery()
    {
        // The name is itself a valid address, so one query can both find this bookmark and offer
        // an address row.
        const Bookmark web = named(u"bob@web"_s, u"web.example.org"_s, u"bob"_s, true);
        const Bookmark db = named(u"Database"_s, u"db.example.org"_s, u"admin"_s);
        testing::run(state->save(web, std::nullopt));
        testing::run(state->save(db, std::nullopt));
        QuickConnectModel model(state);
        // With no query set, both bookmarks are listed but none is selected; setting a query is
        // what selects the first match.
        QVERIFY(!model.selection());
        QCOMPARE(model.results().size(), 2);

        // A query that matches a bookmark selects it, also when it reads as an address.
        model.setQuery(u"bob@web"_s);
        QCOMPARE(model.selection(), std::optional<QUuid>(web.id));
        // Going through L lets the check hold in either language.
        QCOMPARE(model.addressRow(), std::optional<QString>(L(u"Verbinden mit bob@web (SFTP)"_s, u"Connect to bob@web (SFTP)"_s)));
        // While a bookmark is selected it wins over the address row.
        QCOMPARE(model.connectTarget()->id, web.id);
        // Choosing the address row connects to the address, kept as an ad-hoc bookmark.
        model.setSelection(std::nullopt);
        // This call does more than look up: it adds an ad-hoc bookmark to the state, a new one
        // each time. Take the result once and keep it.
        const std::optional<Bookmark> adhoc = model.connectTarget();
        QVERIFY(adhoc && adhoc->id != web.id);
        QCOMPARE(adhoc->host, u"web"_s);
        QVERIFY(state->isAdhoc(adhoc->id));
        QCOMPARE(state->bookmark(adhoc->id), adhoc);
        // Still the two saved ones: the ad-hoc bookmark is known to the state but not written to
        // the database.
        QCOMPARE(state->db()->bookmarks().size(), 2);
        // The same address again is another ad-hoc bookmark.
        QVERIFY(model.connectTarget()->id != adhoc->id);

        // A selected bookmark that the query filtered out no longer counts.
        model.setQuery(u"Data"_s);
        QCOMPARE(model.selection(), std::optional<QUuid>(db.id));
        // User and host are those of the Database bookmark, yet the address with its port matches
        // no candidate, so the selection made by "Data" is dropped.
        model.setQuery(u"admin@db.example.org:2222"_s);
        QVERIFY(!model.selection());
        QCOMPARE(model.addressRow(), std::optional<QString>(L(u"Verbinden mit admin@db.example.org:2222 (SFTP)"_s,
                                                              u"Connect to admin@db.example.org:2222 (SFTP)"_s)));
        // Selects a bookmark that is not among the results; connecting must still go to the typed
        // address with port 2222.
        model.setSelection(db.id);
        const std::optional<Bookmark> typed = model.connectTarget();
        QCOMPARE(typed->port, qint64(2222));
        QVERIFY(typed->id != db.id);

        // Neither a bookmark nor an address: nothing to connect to.
        model.setQuery(u"nowhere"_s);
        QVERIFY(!model.canConnect());
        QVERIFY(!model.connectTarget());
        // Blanks list every candidate; the first one is selected.
        model.setQuery(u"  "_s);
        QVERIFY(model.canConnect());
        QVERIFY(!model.addressRow());
        // The favourite leads the list, so it is the one selected.
        QCOMPARE(model.selection(), std::optional<QUuid>(web.id));
    }

    // The empty query is no address either, so neither source yields a target.
    void withoutBookmarksNothingIsOffered()
    {
        QuickConnectModel model(state);
        QVERIFY(model.results().isEmpty());
        QVERIFY(!model.canConnect());
        QVERIFY(!model.connectTarget());
    }
};

QTEST_GUILESS_MAIN(QuickConnectTests)
#include "QuickConnectTests.moc"
