// The folder search on a window session: the local walk over a temporary tree with real
// links, the server walk over an in-memory server, and servers whose folders loop or name
// entries elsewhere (which no real server shows on purpose).

#include <QAbstractItemModelTester>
#include <QtTest>

#include <atomic>
#include <dirent.h>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unordered_set>

#include "L10n.hpp"
#include "RemotePath.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Sync/SearchController.hpp"
#include "Sync/SearchHitModel.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// Folders below `watchedFolder` opened or closed on the test's main thread are counted: these
// definitions take the C library's place for Qt too. A search must open and close none there,
// since a folder on a hung network or FUSE mount may never return from its open, and on some
// network mounts not from its close either.
namespace {
std::atomic<bool> watching{false};
std::string watchedFolder;
pthread_t mainThread;
std::atomic<int> mainThreadOpens{0};
std::atomic<int> mainThreadCloses{0};
std::mutex watchedOpenLock;
std::unordered_set<DIR*>& watchedOpen()
{
    static std::unordered_set<DIR*> folders;
    return folders;
}
} // namespace

extern "C" DIR* opendir(const char* name)
{
    const bool watched = watching && std::string(name).rfind(watchedFolder, 0) == 0;
    if (watched && pthread_equal(pthread_self(), mainThread))
        ++mainThreadOpens;
    static const auto next = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
    DIR* folder = next(name);
    if (watched && folder) {
        const std::lock_guard lock(watchedOpenLock);
        watchedOpen().insert(folder);
    }
    return folder;
}

extern "C" int closedir(DIR* folder)
{
    bool watched = false;
    {
        const std::lock_guard lock(watchedOpenLock);
        watched = watchedOpen().erase(folder) > 0;
    }
    if (watched && pthread_equal(pthread_self(), mainThread))
        ++mainThreadCloses;
    static const auto next = reinterpret_cast<int (*)(DIR*)>(dlsym(RTLD_NEXT, "closedir"));
    return next(folder);
}

namespace {

constexpr int waitMs = 30000;

QString statusOf(int matches, int scanned)
{
    return L(u"%1 Treffer, %2 Einträge durchsucht"_s, u"%1 matches, %2 entries scanned"_s).arg(matches).arg(scanned);
}

QString limitText()
{
    return L(u"Mehr als 2000 Treffer – bitte genauer suchen."_s, u"More than 2000 matches – please narrow the search."_s);
}

QStringList pathsOf(const QList<FileItem>& items)
{
    QStringList paths;
    for (const FileItem& item : items)
        paths << item.path;
    paths.sort();
    return paths;
}

// Every folder below /loop lists one more folder inside itself, and /loop/a also names its
// parent, its sibling and a folder outside the root: only the depth limit ends the walk down.
class LoopingServer final : public ForwardingFileSystem {
public:
    LoopingServer() : ForwardingFileSystem(std::make_shared<InMemoryFileSystem>()) {}
    QString homeDirectory(std::stop_token) override { return u"/loop"_s; }
    QList<FileItem> list(const QString& path, std::stop_token) override
    {
        ++listings;
        const auto folder = [](const QString& p) {
            return FileItem{RemotePath::lastComponent(p), p, true, false, 0, std::nullopt, std::nullopt};
        };
        QList<FileItem> items{folder(path + u"/again"_s)};
        if (path == u"/loop"_s)
            items << folder(u"/loop/a"_s) << folder(u"/loop/b"_s);
        if (path == u"/loop/a"_s)
            items << folder(u"/loop"_s) << folder(u"/loop/b"_s) << folder(u"/etc"_s) << folder(u"/loop/b/../../etc"_s);
        return items;
    }
    std::atomic<int> listings = 0;
};

class LoopOpener final : public ConnectionOpener {
public:
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&, std::stop_token) override
    {
        return server;
    }
    const std::shared_ptr<LoopingServer> server = std::make_shared<LoopingServer>();
};

} // namespace

class SearchControllerTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionFixture> fixture;
    std::shared_ptr<SessionModel> session;
    std::shared_ptr<SearchController> search;
    // The hit list as the sheet shows it, held to Qt's model contract through every search.
    std::unique_ptr<SearchHitModel> hits;
    std::unique_ptr<QAbstractItemModelTester> hitsChecks;

    QString home(const QString& path = QString()) const { return fixture->home() + (path.isEmpty() ? QString() : u"/"_s + path); }

    void searched(const QString& pattern)
    {
        search->setPattern(pattern);
        search->start();
        QTRY_VERIFY_WITH_TIMEOUT(!search->isSearching(), waitMs);
    }

    void connectTo(const QString& name)
    {
        session->connect(fixture->saved(name));
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            session->pane(PaneSide::remote).path() != u"/"_s && !session->pane(PaneSide::remote).loading(), waitMs);
        session->setActiveSide(PaneSide::remote);
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SessionFixture>();
        writeFile(home(u"Reports/Monatsbericht.pdf"_s), "pdf");
        writeFile(home(u"Reports/2024/Q1.PHP"_s), "php");
        writeFile(home(u"site/index.php"_s), "<?php");
        writeFile(home(u".config/settings.php"_s), "hidden");
        // A link to a folder outside the searched tree.
        writeFile(fixture->folder.filePath(u"elsewhere/deep/secret.php"_s), "linked");
        QVERIFY(QFile::link(fixture->folder.filePath(u"elsewhere"_s), home(u"site/linked"_s)));
        session = SessionModel::create(fixture->state);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), home(), waitMs);
        search = SearchController::create(session);
        hits = std::make_unique<SearchHitModel>(*search);
        hitsChecks = std::make_unique<QAbstractItemModelTester>(hits.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        search->stop();
        hitsChecks.reset();
        hits.reset();
        QVERIFY(testing::released(search));
        QVERIFY(fixture->closeAndRelease(session));
        fixture.reset();
    }

    void beforeAnySearchBothCountsAreZero()
    {
        QCOMPARE(search->statusLine(), statusOf(0, 0));
        QVERIFY(!search->canSearch());
        QVERIFY(!search->isServerSearch());
        QCOMPARE(search->title(), L(u"Lokal suchen"_s, u"Search locally"_s));
        QCOMPARE(search->subtitle(), L(u"ab %1, einschließlich aller Unterordner"_s, u"from %1, including all subfolders"_s).arg(home()));
        search->setPattern(u"  "_s);
        QVERIFY(search->canSearch());
    }

    // Also a walk that the hit limit ends leaves its open folders to a worker.
    void theWalkOpensAndClosesNoFolderOnTheMainThread_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<qsizetype>("hits");
        QTest::newRow("walked to its end") << 0 << qsizetype(3);
        QTest::newRow("ended by the limit") << 2300 << SearchController::hitLimit;
    }

    void theWalkOpensAndClosesNoFolderOnTheMainThread()
    {
        QFETCH(int, files);
        QFETCH(qsizetype, hits);
        for (int i = 0; i < files; ++i)
            writeFile(home(u"many/deeper/f%1.php"_s.arg(i, 4, 10, QChar(u'0'))));
        mainThread = pthread_self();
        watchedFolder = home().toStdString();
        mainThreadOpens = 0;
        mainThreadCloses = 0;
        watching = true;
        searched(u"*.php"_s);
        QCOMPARE(search->results().size(), hits);
        // Until every folder the walk opened is closed, wherever that happens.
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                const std::lock_guard lock(watchedOpenLock);
                return watchedOpen().empty();
            }(),
            waitMs);
        watching = false;
        QCOMPARE(mainThreadOpens.load(), 0);
        QCOMPARE(mainThreadCloses.load(), 0);
    }

    void localPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("hits"); // below the home folder
        QTest::newRow("wildcard ignores case, reaches hidden folders, enters no link")
            << u"*.php"_s << QStringList{u".config/settings.php"_s, u"Reports/2024/Q1.PHP"_s, u"site/index.php"_s};
        QTest::newRow("text inside a name") << u"bericht"_s << QStringList{u"Reports/Monatsbericht.pdf"_s};
        QTest::newRow("a linked folder is a hit") << u"linked"_s << QStringList{u"site/linked"_s};
        QTest::newRow("folders match like files") << u"Reports"_s << QStringList{u"Reports"_s};
    }

    void localPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, hits);
        searched(pattern);
        QStringList expected;
        for (const QString& hit : hits)
            expected << home(hit);
        QCOMPARE(pathsOf(search->results()), expected);
    }

    // A blank pattern lists every entry below the root, the root itself not.
    void aBlankPatternListsEverything()
    {
        searched(u" "_s);
        const QStringList everything{home(u".config"_s), home(u".config/settings.php"_s), home(u"Reports"_s),
                                     home(u"Reports/2024"_s), home(u"Reports/2024/Q1.PHP"_s),
                                     home(u"Reports/Monatsbericht.pdf"_s), home(u"site"_s), home(u"site/index.php"_s),
                                     home(u"site/linked"_s)};
        QCOMPARE(pathsOf(search->results()), everything);
        QCOMPARE(search->scanned(), everything.size());
        QCOMPARE(search->statusLine(), statusOf(int(everything.size()), int(everything.size())));
    }

    // The 2000th hit ends the search, also when no further match exists.
    void theLimitEndsTheSearch_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("exactly 2000") << 2000;
        QTest::newRow("more") << 2300;
    }

    void theLimitEndsTheSearch()
    {
        QFETCH(int, files);
        for (int i = 0; i < files; ++i)
            writeFile(home(u"many/f%1.log"_s.arg(i, 4, 10, QChar(u'0'))));
        searched(u"*.log"_s);
        QCOMPARE(search->results().size(), SearchController::hitLimit);
        QVERIFY(search->limitReached());
        QCOMPARE(search->statusLine(), limitText());
        // The batch in which the limit was reached is counted, no batch after it.
        QVERIFY(search->scanned() >= 2000);
        QVERIFY(search->scanned() < 2000 + 2 * SearchController::batchSize + 12);
    }

    // A new search replaces the running one; a stopped one changes nothing any more.
    void aNewSearchReplacesTheRunningOne()
    {
        search->setPattern(u"*.pdf"_s);
        search->start();
        search->setPattern(u"*.php"_s);
        search->start();
        QTRY_VERIFY_WITH_TIMEOUT(!search->isSearching(), waitMs);
        QCOMPARE(search->results().size(), 3);
        search->start();
        search->stop();
        QVERIFY(!search->isSearching());
        QTest::qWait(200);
        QVERIFY(search->results().isEmpty());
        QCOMPARE(search->scanned(), 0);
    }

    void showingAHitRevealsItInItsPane()
    {
        searched(u"index"_s);
        search->setSelection(home(u"site/index.php"_s));
        QVERIFY(search->showSelection());
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), home(u"site"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).selection(), QSet<QString>{home(u"site/index.php"_s)},
                                  waitMs);
        search->setSelection(std::nullopt);
        QVERIFY(!search->showSelection());
    }

    void theServerIsSearchedWhenItsPaneIsActive()
    {
        std::shared_ptr<SessionServer> server = fixture->opener->add(u"web"_s, u"/var/www"_s);
        server->files->addFile(u"/var/www/index.php"_s, "a", QDateTime::currentDateTimeUtc());
        server->files->addFile(u"/var/www/lib/Util.PHP"_s, "b", QDateTime::currentDateTimeUtc());
        server->files->addFile(u"/var/www/.env"_s, "c", QDateTime::currentDateTimeUtc());
        server->files->addFile(u"/var/other.php"_s, "d", QDateTime::currentDateTimeUtc());
        // Not connected: a server pane that is active searches locally.
        session->setActiveSide(PaneSide::remote);
        QVERIFY(!search->isServerSearch());
        connectTo(u"web"_s);
        QVERIFY(search->isServerSearch());
        QCOMPARE(search->title(), L(u"Auf dem Server suchen"_s, u"Search on the server"_s));
        searched(u"*.PHP"_s);
        QCOMPARE(pathsOf(search->results()), (QStringList{u"/var/www/index.php"_s, u"/var/www/lib/Util.PHP"_s}));
        QCOMPARE(search->scanned(), 4);

        search->setSelection(u"/var/www/lib/Util.PHP"_s);
        QVERIFY(search->showSelection());
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), u"/var/www/lib"_s, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).selection(),
                                  QSet<QString>{u"/var/www/lib/Util.PHP"_s}, waitMs);
        QCOMPARE(session->activeSide(), PaneSide::remote);
    }

    // Folders that loop end at the depth limit; entries named outside the folder listed are
    // neither hits nor entered, and no folder is listed twice.
    void aLoopingServerTreeEnds()
    {
        auto state = AppState::create({fixture->prompts, std::make_shared<LoopOpener>(), std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        Bookmark looping = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"user"_s);
        testing::run(state->save(looping, std::nullopt));
        auto loopSession = SessionModel::create(state);
        loopSession->connect(looping);
        QTRY_COMPARE_WITH_TIMEOUT(loopSession->pane(PaneSide::remote).path(), u"/loop"_s, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!loopSession->pane(PaneSide::remote).loading(), waitMs);
        loopSession->setActiveSide(PaneSide::remote);
        auto loopSearch = SearchController::create(loopSession);
        auto* server = static_cast<LoopingServer*>(loopSession->fs().get());
        const int before = server->listings;
        loopSearch->setPattern(u"*"_s);
        loopSearch->start();
        QTRY_VERIFY_WITH_TIMEOUT(!loopSearch->isSearching(), waitMs);
        const int listed = server->listings - before;
        // The root and three chains (again, a/again…, b/again…) of 64 levels each, a and b once.
        QCOMPARE(listed, 1 + 3 * SearchController::depthLimit);
        for (const FileItem& hit : loopSearch->results()) {
            QVERIFY2(hit.path.startsWith(u"/loop/"_s), qPrintable(hit.path));
            QVERIFY(hit.path.count(u'/') <= SearchController::depthLimit + 2);
        }
        loopSession->close();
        QVERIFY(testing::released(loopSearch));
        QVERIFY(testing::released(loopSession));
        state->quit();
        QVERIFY(testing::released(state));
    }
};

QTEST_GUILESS_MAIN(SearchControllerTests)
#include "SearchControllerTests.moc"
