/*
 * Checks when the cache answers from memory and when it goes back to the server, mainly by
 * counting the list calls a recording server receives while the tests move a manual clock by hand.
 * QtTest runs init() before each test and each data row, so a count starts from a new server and
 * an empty cache. Lookups go through list(), while prefetch() hands back work that the test runs,
 * on a thread or in place, or drops. The threaded tests hold the server's list calls to keep a
 * load in flight while other callers arrive.
 */
#include <QTest>

#include <thread>
#include <vector>

#include "DirectoryListingCache.hpp"
#include "RecordingServer.hpp"
#include "Support/EngineFixture.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using namespace pemo::testing;

class DirectoryListingCacheTests : public QObject {
    Q_OBJECT

    ManualClock m_clock;
    std::shared_ptr<RecordingServer> m_server;
    std::unique_ptr<DirectoryListingCache> m_cache;
    QUuid m_a;
    QUuid m_b;

    // A null bookmark stands for m_a, so tests that name none share one bookmark.
    DirectoryListing list(const QString& path, const QUuid& bookmark = {})
    {
        return m_cache->listing(bookmark.isNull() ? m_a : bookmark, path, *m_server);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_shared<RecordingServer>();
        m_server->addFile(u"/d/one.txt"_s, "1", baseDate());
        // The clock is not reset between tests, but the new cache has no entries whose age that
        // could change.
        m_cache = std::make_unique<DirectoryListingCache>([this] { return m_clock.now(); });
        m_a = QUuid::createUuid();
        m_b = QUuid::createUuid();
    }

    void listingLivesSixtySeconds()
    {
        QVERIFY(list(u"/d"_s).item(u"one.txt"_s));
        m_clock.advance(59'000);
        m_server->addFile(u"/d/two.txt"_s, "2", baseDate());
        QVERIFY(!list(u"/d"_s).item(u"two.txt"_s));
        QCOMPARE(m_server->listCalls(), 1);
        // 59'000 plus 1'000 makes an age of exactly 60'000, which already counts as expired.
        m_clock.advance(1'000);
        QVERIFY(list(u"/d"_s).item(u"two.txt"_s));
        QCOMPARE(m_server->listCalls(), 2);
    }

    void failedListingIsKeptUntilTheFolderIsCreated()
    {
        QVERIFY(!list(u"/missing"_s).items);
        QVERIFY(!list(u"/missing"_s).items);
        QCOMPARE(m_server->listCalls(), 1);
        // The kept failure gives way to an empty listing without asking the server: items now has
        // a value, with nothing in it.
        m_cache->directoryCreated(m_a, u"/missing"_s);
        const DirectoryListing created = list(u"/missing"_s);
        QVERIFY(created.items);
        QVERIFY(created.items->isEmpty());
        QCOMPARE(m_server->listCalls(), 1);
    }

    void markingAListedFolderKeepsItsEntries()
    {
        list(u"/d"_s);
        // A folder already listed must not turn into an empty one, which would hide one.txt.
        m_cache->directoryCreated(m_a, u"/d"_s);
        QVERIFY(list(u"/d"_s).item(u"one.txt"_s));
    }

    void forgettingOneBookmarkKeepsTheOthers()
    {
        list(u"/d"_s, m_a);
        list(u"/d"_s, m_b);
        // Two loads so far. Dropping m_a costs one more, as m_b is still cached, giving 3; nullopt
        // drops both, giving 5.
        m_cache->forgetDirectories(m_a);
        list(u"/d"_s, m_a);
        list(u"/d"_s, m_b);
        QCOMPARE(m_server->listCalls(), 3);
        m_cache->forgetDirectories(std::nullopt);
        list(u"/d"_s, m_a);
        list(u"/d"_s, m_b);
        QCOMPARE(m_server->listCalls(), 5);
    }

    // Waiters share the first caller's load, and a flush during the load does not drop it.
    void concurrentLookupsShareOneLoad()
    {
        m_server->holdLists(true);
        // Sized up front because the threads write through references into it, and declared before
        // them so that they are joined before it is destroyed.
        std::vector<DirectoryListing> results(10);
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&] { result = list(u"/d"_s); });
        QVERIFY(m_server->waitForHeldLists(1));
        // Only one call is held at the server, so the other callers cannot be waited for there;
        // the pause gives them time to reach the cache.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_cache->forgetDirectories(std::nullopt);
        m_server->holdLists(false);
        threads.clear();
        QCOMPARE(m_server->listCalls(), 1);
        for (const auto& result : results)
            QVERIFY(result.item(u"one.txt"_s));
        list(u"/d"_s);
        QCOMPARE(m_server->listCalls(), 1);
    }

    // A prefetch lists on the thread that runs its work; a lookup meanwhile waits for it and
    // lists nothing itself, and a folder loading or young in the cache gets no second load.
    void lookupsTakeThePrefetchedListing()
    {
        m_server->holdLists(true);
        const auto work = m_cache->prefetch(m_a, u"/d"_s, m_server, {});
        QVERIFY(work);
        QVERIFY(!m_cache->prefetch(m_a, u"/d"_s, m_server, {}));
        std::jthread loader(work);
        QVERIFY(m_server->waitForHeldLists(1));
        DirectoryListing looked;
        std::jthread lookup([&] { looked = list(u"/d"_s); });
        m_server->holdLists(false);
        loader.join();
        lookup.join();
        QVERIFY(looked.item(u"one.txt"_s));
        QVERIFY(!m_cache->prefetch(m_a, u"/d"_s, m_server, {}));
        QCOMPARE(m_server->listCalls(), 1);
        m_clock.advance(60'000);
        const auto again = m_cache->prefetch(m_a, u"/d"_s, m_server, {});
        QVERIFY(again);
        again();
        QCOMPARE(m_server->listCalls(), 2);
    }

    void prefetchThatDoesNotList_data()
    {
        QTest::addColumn<bool>("stopped"); // else its work is dropped unrun
        QTest::newRow("stopped") << true;
        QTest::newRow("dropped") << false;
    }
    // Its lookups get a failed listing instead of waiting for ever; a dropped one leaves the
    // next lookup to list.
    void prefetchThatDoesNotList()
    {
        QFETCH(bool, stopped);
        std::stop_source stop;
        stop.request_stop();
        // The work lives only as long as the if statement, so in the dropped row it is destroyed
        // unrun before the first lookup.
        if (auto work = m_cache->prefetch(m_a, u"/d"_s, m_server, stop.get_token()); stopped)
            work();
        QVERIFY(!list(u"/d"_s).items);
        // After a stopped prefetch the failure stays cached and this second lookup fails too;
        // after a dropped one it lists the folder and has items.
        QCOMPARE(list(u"/d"_s).items.has_value(), !stopped);
    }

    void keysAndNames_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("lists");
        QTest::newRow("trailing slash") << u"/d"_s << u"/d/"_s << 2;
        // The folder is not on the server, but a failed listing is kept too, so one call shows
        // that both spellings share a key.
        QTest::newRow("composed and decomposed") << u"/d/\u00e9"_s << u"/d/e\u0301"_s << 1;
    }
    void keysAndNames()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, lists);
        list(first);
        list(second);
        QCOMPARE(m_server->listCalls(), lists);
    }

    void namesMatchUnderCanonicalEquivalenceAndTheFirstDuplicateWins()
    {
        const auto item = [](const QString& name, qint64 size) {
            return FileItem{name, u"/d/"_s + name, false, false, size, std::nullopt, std::nullopt};
        };
        // Four entries go in and one comes out: the two spellings of one name merge, keeping size
        // 1 from the first, and the names ".." and "a/b" are left out.
        m_server->scriptList(QList<FileItem>{item(u"\u00e9.txt"_s, 1), item(u"e\u0301.txt"_s, 2),
                                             item(u".."_s, 3), item(u"a/b"_s, 4)});
        const DirectoryListing listing = list(u"/d"_s);
        QCOMPARE(listing.items->size(), 1);
        QCOMPARE(listing.item(u"e\u0301.txt"_s)->size, 1);
    }

    void recordedItemsReachOnlyListedFolders()
    {
        const FileItem added{u"new.txt"_s, u"/d/new.txt"_s, false, false, 5, std::nullopt, std::nullopt};
        list(u"/d"_s);
        list(u"/missing"_s);
        m_cache->recordItem(m_a, u"/d"_s, added);
        m_cache->recordItem(m_a, u"/missing"_s, added);
        // Never listed, so nothing may be stored here: an entry made from this item alone would
        // pass for the folder's whole listing.
        m_cache->recordItem(m_a, u"/other"_s, added);
        QCOMPARE(list(u"/d"_s).item(u"new.txt"_s), added);
        QVERIFY(!list(u"/missing"_s).items);
        QVERIFY(!list(u"/other"_s).item(u"new.txt"_s));
    }
};

QTEST_GUILESS_MAIN(DirectoryListingCacheTests)
#include "DirectoryListingCacheTests.moc"
