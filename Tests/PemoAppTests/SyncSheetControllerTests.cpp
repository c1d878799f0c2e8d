// The synchronisation sheet's controller on a started application state: a real database and
// engine, an in-memory server per bookmark, local folders in a temporary home, questions
// answered from a script. Opening, options that drop or keep the preview, the rows' edits,
// the deletion confirmation, the run, the watch, and a window that moves under the sheet.

#include <QAbstractItemModelTester>
#include <QtTest>

#include <future>

#include "Async/SharedResult.hpp"
#include "L10n.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Sync/SyncPreviewModel.hpp"
#include "Sync/SyncSheetController.hpp"
#include "Sync/SyncSheetTexts.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives a sync sheet controller from opening to finished run and checks both what the sheet
// reports and what reached the in-memory server. For each test init() builds a chain of prompts,
// opener, application state, connected session, sheet and row model, and cleanup() takes it down
// from the sheet end. The usual path is compared(), then a change to the sheet or the window, then
// execute(), after which the server's names, the transfer list or the recorded questions are read.
// Gates in the server and a question that can be held open stop work half way, so a test can act
// in between. Asynchronous results are awaited with this upper bound, 30 seconds.
constexpr int waitMs = 30000;

// A server whose listings wait until the test lets them go.
class GatedServer final : public ForwardingFileSystem {
public:
    explicit GatedServer(std::shared_ptr<RemoteFileSystem> fs) : ForwardingFileSystem(std::move(fs)) {}
    // Blocks the thread that lists, so the gate has to be opened from another one.
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        {
            std::unique_lock lock(mutex);
            // The wait ends when the gate opens or when a stop is requested, and its result is
            // dropped. The check after the block tells the two apart.
            opened.wait(lock, stop, [&] { return !closed; });
        }
        // The lock's block has ended by now, so the mutex is not held while the real listing runs
        // and close() or open() can be called meanwhile.
        throwIfCancelled(stop);
        return ForwardingFileSystem::list(path, stop);
    }
    // Uploads wait while held, so that a job stays under way until a pause stops it.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        {
            std::unique_lock lock(mutex);
            // Listings and uploads wait on the same condition variable but each looks at its own
            // flag, so a closed listing gate does not hold uploads, nor the reverse.
            opened.wait(lock, stop, [&] { return !uploadsHeld; });
        }
        throwIfCancelled(stop);
        ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, progress, stop);
    }
    // Passing true only affects uploads that have yet to pass the wait. Passing false wakes those
    // already held, and the wake-up has to reach all waiters, because listings may be waiting on
    // the same variable.
    void holdUploads(bool held)
    {
        {
            const std::lock_guard lock(mutex);
            uploadsHeld = held;
        }
        opened.notify_all();
    }
    // Needs no wake-up: closing can only make later listings wait, and a listing already past the
    // gate runs to its end.
    void close()
    {
        const std::lock_guard lock(mutex);
        closed = true;
    }
    void open()
    {
        {
            const std::lock_guard lock(mutex);
            closed = false;
        }
        opened.notify_all();
    }

private:
    // Guards both flags below; each is read in a wait's condition and written only under this
    // lock.
    std::mutex mutex;
    // The wait that also takes a stop token exists on condition_variable_any, not on the plain
    // std::condition_variable.
    std::condition_variable_any opened;
    bool closed = false;
    bool uploadsHeld = false;
};

class GatedOpener final : public ConnectionOpener {
public:
    // Ignores bookmark, secrets and policy: each connection gets the server held at that moment. A
    // test can therefore stand in a new connection by replacing the pointer before the next open.
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&, std::stop_token) override
    {
        return server;
    }
    // Declared before the server because the server's initialiser wraps it. Tests fill and read
    // these files directly, which passes by the gates.
    std::shared_ptr<InMemoryFileSystem> files = std::make_shared<InMemoryFileSystem>();
    std::shared_ptr<GatedServer> server = std::make_shared<GatedServer>(files);
};

// Answers from a script like the application's questions would be answered, and runs a
// hook while a question is open (a window that moves meanwhile). Held open, a question waits
// for its stop, which answers its cancel button.
class AskingPrompts final : public PromptService {
public:
    // Button indexes, one taken from the front per question. In the deletion question 0 is Cancel
    // and 1 deletes; with nothing left in the script, the question's own cancel button is the
    // answer.
    std::deque<int> answers;
    // Each question in the order asked, recorded before the hook and the hold, so a test can look
    // at one that is still open.
    std::vector<AlertSpec> asked;
    std::function<void()> whileAsking;
    bool holdOpen = false;

    QCoro::Task<AlertAnswer> alert(AlertSpec spec, std::stop_token stop) override
    {
        asked.push_back(spec);
        // The hook is emptied before it is called, so it runs for one question only, even if it
        // leads to another.
        if (whileAsking)
            std::exchange(whileAsking, nullptr)();
        if (holdOpen) {
            // Shared with the stop callback, so the result stays alive for whichever of the two
            // finishes last.
            auto stopped = std::make_shared<SharedResult<bool>>();
            // A stop callback runs at once if the stop was already requested, so a question asked
            // too late ends as well. It has to stay in scope across the wait below, since its
            // destructor would unregister it.
            const std::stop_callback closing(stop, [stopped] { stopped->resolve(true); });
            auto waiting = stopped->wait();
            co_await std::move(waiting);
            co_return AlertAnswer{spec.cancelButton, {}, false};
        }
        // Cancel is the default, so a test that forgets its script deletes nothing.
        int button = spec.cancelButton;
        if (!answers.empty()) {
            button = answers.front();
            answers.pop_front();
        }
        co_return AlertAnswer{button, {}, false};
    }
    // Reports no choice, as if the chooser had been cancelled; the same goes for saving.
    QCoro::Task<std::optional<QString>> chooseFolder(QString, std::optional<QString>, std::stop_token) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, std::stop_token) override { co_return std::nullopt; }
    void bringToFront() override { ++broughtToFront; }
    int broughtToFront = 0;
};

// Builds the expected count line in the language in use. Each arg() fills the lowest marker left,
// so the calls must stay in the order upload, download, delete, conflicts: summaryOf(2, 0, 0, 1)
// gives "2 to upload · 0 to download · 0 to delete · 1 conflicts".
QString summaryOf(int up, int down, int deletions, int conflicts)
{
    return L(u"%1 hochladen · %2 herunterladen · %3 löschen · %4 Konflikte"_s,
             u"%1 to upload · %2 to download · %3 to delete · %4 conflicts"_s)
        .arg(up)
        .arg(down)
        .arg(deletions)
        .arg(conflicts);
}

} // namespace

// Qt Test runs all slots on one instance, so these members outlive a test and init() has to
// replace each one it uses. A slot ending in _data fills the table for the slot it is named after.
class SyncSheetControllerTests : public QObject {
    Q_OBJECT

    QTemporaryDir data;
    // Holds the database and the local folder of one test, so it may be removed only after the
    // state has quit.
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<AskingPrompts> prompts;
    std::shared_ptr<GatedOpener> opener;
    std::shared_ptr<AppState> state;
    std::shared_ptr<SessionModel> session;
    std::shared_ptr<SyncSheetController> sheet;
    // The preview's rows as the sheet shows them, held to Qt's model contract throughout.
    std::unique_ptr<SyncPreviewModel> rows;
    // Watches the row model and reports a breach of the model contract as a test failure. It must
    // be destroyed before the model it observes.
    std::unique_ptr<QAbstractItemModelTester> rowsChecks;
    // The saved bookmark; tests that need a variant copy it and connect again.
    Bookmark bookmark;

    // Only composes a path and creates nothing: local() is the synchronised folder itself,
    // local("a.txt") the file "local/a.txt" below the temporary home.
    QString local(const QString& name = QString()) const { return folder->filePath(u"local"_s + (name.isEmpty() ? QString() : u"/"_s + name)); }
    InMemoryFileSystem& server() const { return *opener->files; }

    // Expects a bookmark that starts in /srv and local(), as the last two waits compare with
    // these. Returning only when both panes show their folders gives the sheet a known pair to
    // compare.
    void connectTo(const Bookmark& b)
    {
        session->connect(b);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), u"/srv"_s, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), local(), waitMs);
    }

    // Makes a further controller on the same session. A test that keeps it in a variable releases
    // it itself, since cleanup() knows only the sheet made in init().
    std::shared_ptr<SyncSheetController> opened()
    {
        auto controller = SyncSheetController::create(session);
        controller->open();
        return controller;
    }

    // Runs the comparison to its end and requires a preview. An option that drops the preview has
    // to be set before this call.
    void compared()
    {
        testing::run(sheet->compare());
        QVERIFY(sheet->actions().has_value());
    }

    // Reads the files below the gate, so it answers even while listings are closed. Sorting makes
    // the result independent of the order in which uploads arrived.
    QStringList serverNames() const
    {
        QStringList names;
        for (const FileItem& item : server().list(u"/srv"_s, {}))
            names << item.name;
        names.sort();
        return names;
    }

    // Counts the transfers the state knows of; 0 shows that a run handed over nothing.
    qsizetype queued() const { return state->transfers().size(); }

    // Writes the profile straight into the database, so the state learns of it only through the
    // reload. The true and the 30 come back as deleteOrphans() and interval() in
    // aWatchOpensComparedByItself().
    SyncProfile storedWatch(const QString& mode)
    {
        const SyncProfile profile{QUuid::createUuid(), bookmark.id, local(), u"/srv"_s, mode, true, 30, std::nullopt};
        state->db()->save(profile);
        testing::run(state->reload());
        return profile;
    }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        // Both variables must point into the temporary folder before the state is created and
        // started, so that a test works on its own database and data.
        qputenv("PEMO_DB", QFile::encodeName(folder->filePath(u"pemo.sqlite"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder->filePath(u"data"_s)));
        prompts = std::make_shared<AskingPrompts>();
        opener = std::make_shared<GatedOpener>();
        // The bookmark starts in /srv, so the folder has to exist before the session connects.
        server().createDirectories(u"/srv"_s, {});
        state = AppState::create({prompts, opener, std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        bookmark.remoteStartPath = u"/srv"_s;
        bookmark.localStartPath = local();
        // Saved before connecting, because a bookmark that is not saved cannot be watched.
        testing::run(state->save(bookmark, std::nullopt));
        // With /srv empty, these files make the preview the tests count on: three uploads, in the
        // rows 0 .hidden, 1 a.txt and 2 b.txt.
        writeFile(local(u"a.txt"_s), "alpha");
        writeFile(local(u"b.txt"_s), "beta");
        writeFile(local(u".hidden"_s), "secret");
        session = SessionModel::create(state);
        connectTo(bookmark);
        // The sheet comes after the connection because it takes folders and defaults from the
        // session; the model and its tester follow because each refers to the one before.
        sheet = opened();
        rows = std::make_unique<SyncPreviewModel>(*sheet);
        rowsChecks = std::make_unique<QAbstractItemModelTester>(rows.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // Runs after a failed test too, when a gate may still be shut. Listings or uploads left
        // waiting there would keep the teardown below from finishing, so the gates open first.
        opener->server->open();
        opener->server->holdUploads(false);
        // Tester, model, sheet: each refers to the next, so they go in this order.
        rowsChecks.reset();
        rows.reset();
        QVERIFY(testing::released(sheet));
        // The session goes after the sheet that uses it and before the state it was created on.
        QVERIFY(testing::closed(session));
        state->quit();
        QVERIFY(testing::released(state));
        folder.reset();
    }

    void opensWithItsDefaults()
    {
        QCOMPARE(sheet->mode(), SyncMode::upload);
        QVERIFY(!sheet->deleteOrphans());
        QVERIFY(sheet->includeHidden());
        QCOMPARE(sheet->excludes(), u".DS_Store, *.pemopart"_s);
        QVERIFY(!sheet->watch());
        QCOMPARE(sheet->interval(), 15);
        // No value means that nothing was compared yet, which is different from a comparison that
        // found no difference.
        QVERIFY(!sheet->actions());
        QVERIFY(!sheet->canSynchronize());
        QCOMPARE(sheet->compareTitle(), L(u"Vergleichen"_s, u"Compare"_s));
        QVERIFY(sheet->canWatch());

        // A bookmark that leaves hidden files out opens with the switch off.
        Bookmark skipping = bookmark;
        skipping.hiddenFilePolicy = HiddenFilePolicy::skip;
        testing::run(state->save(skipping, std::nullopt));
        // Connecting again makes the session carry the changed bookmark. Only the new controller
        // shows the switch off, as the defaults are taken when a sheet opens.
        connectTo(skipping);
        QVERIFY(!opened()->includeHidden());
    }

    void comparingGivesThePreviewAndItsSummary()
    {
        compared();
        const QList<SyncAction> actions = *sheet->actions();
        QStringList paths;
        for (const SyncAction& action : actions)
            paths << action.relativePath;
        // The order matters beyond this test, since others address rows by index.
        QCOMPARE(paths, (QStringList{u".hidden"_s, u"a.txt"_s, u"b.txt"_s}));
        QCOMPARE(sheet->summary(), summaryOf(3, 0, 0, 0));
        QCOMPARE(sheet->compareTitle(), L(u"Neu vergleichen"_s, u"Compare again"_s));
        QVERIFY(sheet->canSynchronize());

        // Every row off: nothing to run, every count 0.
        for (qsizetype row = 0; row < actions.size(); ++row)
            sheet->setActionEnabled(row, false);
        QVERIFY(!sheet->canSynchronize());
        QCOMPARE(sheet->summary(), summaryOf(0, 0, 0, 0));
        // Row 1 is a.txt, so exactly one upload counts again.
        sheet->setActionEnabled(1, true);
        QCOMPARE(sheet->summary(), summaryOf(1, 0, 0, 0));
    }

    // The rows with kept set to true are options that shape the next comparison or the watch but
    // leave the rows on screen alone.
    void optionsDropOrKeepThePreview_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("direction") << u"mode"_s << false;
        QTest::newRow("orphans") << u"orphans"_s << false;
        QTest::newRow("hidden files") << u"hidden"_s << true;
        QTest::newRow("exclusions") << u"excludes"_s << true;
        QTest::newRow("watch") << u"watch"_s << true;
    }

    // Each change differs from the value the sheet opened with. The pattern "*.txt" matches two of
    // the three rows and switching hidden files off concerns the third, yet all three must stay
    // until the next comparison.
    void optionsDropOrKeepThePreview()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        compared();
        if (change == u"mode")
            sheet->setMode(SyncMode::download);
        else if (change == u"orphans")
            sheet->setDeleteOrphans(true);
        else if (change == u"hidden")
            sheet->setIncludeHidden(false);
        else if (change == u"excludes")
            sheet->setExcludes(u"*.txt"_s);
        else
            sheet->setWatch(true);
        QCOMPARE(sheet->actions().has_value(), kept);
        QCOMPARE(sheet->canSynchronize(), kept);
        if (kept) {
            // The preview shown is still the one compared.
            QCOMPARE(sheet->actions()->size(), 3);
        }
    }

    // The orphan switch means nothing in both directions but still reaches the options.
    void bothDirectionsKeepTheOrphanSwitch()
    {
        // Set while the direction is still upload, because the switch cannot be edited once both
        // directions are chosen.
        sheet->setDeleteOrphans(true);
        sheet->setMode(SyncMode::twoWay);
        QVERIFY(!sheet->orphansEditable());
        QVERIFY(sheet->options().deleteOrphans);
        QCOMPARE(sheet->options().excludePatterns, (QStringList{u".DS_Store"_s, u"*.pemopart"_s}));
        // Splits into four pieces, " ", " *.log ", "" and " .git". Trimming leaves two of them
        // empty, and these are dropped.
        sheet->setExcludes(u" , *.log ,, .git"_s);
        QCOMPARE(sheet->options().excludePatterns, (QStringList{u"*.log"_s, u".git"_s}));
    }

    // The rows lie on both sides of the limit: exactly half of the destination is still an
    // ordinary warning, one entry more is critical.
    void deletionsAskFirst_data()
    {
        QTest::addColumn<int>("orphans");
        QTest::addColumn<bool>("critical");
        QTest::newRow("5 of 10") << 5 << false;
        QTest::newRow("6 of 10") << 6 << true;
    }

    // A mirror upload with orphans on the server: the question's style follows the share,
    // cancelling leaves everything as it was, confirming deletes on the server.
    void deletionsAskFirst()
    {
        QFETCH(int, orphans);
        QFETCH(bool, critical);
        // 10 server entries, `orphans` of which the local side lacks.
        QDir(local()).removeRecursively();
        // init()'s three files are gone with the old folder; they would have added uploads to the
        // summary.
        QDir().mkpath(local());
        // For 6 orphans this writes 4 files. At least one has to remain locally, as an empty
        // source would block the deletions instead of asking.
        for (int i = 0; i < 10 - orphans; ++i) {
            const QString name = u"keep%1.txt"_s.arg(i);
            writeFile(local(name), "same");
            // Same content and the local file's own time, so neither size nor date differs and the
            // file yields no action.
            server().addFile(u"/srv/"_s + name, "same", QFileInfo(local(name)).lastModified().toUTC());
        }
        for (int i = 0; i < orphans; ++i)
            server().addFile(u"/srv/orphan%1.txt"_s.arg(i), "old", QDateTime::currentDateTimeUtc());
        // Comes before the comparison, since changing this option drops a preview.
        sheet->setDeleteOrphans(true);
        compared();
        QCOMPARE(sheet->summary(), summaryOf(0, 0, orphans, 0));

        // The script is empty, so the question is answered with Cancel; the checks down to the
        // signal spy belong to this cancelled run.
        testing::run(sheet->execute());
        QCOMPARE(prompts->asked.size(), size_t(1));
        const AlertSpec asked = prompts->asked.back();
        QCOMPARE(asked.style, critical ? AlertSpec::Style::critical : AlertSpec::Style::warning);
        QCOMPARE(asked.message, L(u"%1 Eintrag/Einträge am Ziel löschen?"_s, u"Delete %1 item(s) at the destination?"_s).arg(orphans));
        QCOMPARE(asked.informative.startsWith(L(u"ACHTUNG"_s, u"WARNING"_s)), critical);
        // The percentage is spelt out for the critical row only: 6 of 10 is 60.
        if (critical)
            QVERIFY(asked.informative.startsWith(L(u"ACHTUNG: Das sind 60 % des Ziels (6 von 10 Einträgen)."_s,
                                                   u"WARNING: That is 60% of the destination (6 of 10 items)."_s)));
        // Return chooses the first button, Cancel.
        QCOMPARE(asked.defaultButton, 0);
        QCOMPARE(asked.buttons.value(0), L(u"Abbrechen"_s, u"Cancel"_s));
        QCOMPARE(asked.destructiveButton, std::optional<int>(1));
        QCOMPARE(serverNames().size(), 10);
        QVERIFY(sheet->actions().has_value());

        // Created after the cancelled run, so the one signal counted belongs to the confirmed run.
        QSignalSpy dismissed(sheet.get(), &SyncSheetController::dismissRequested);
        prompts->answers.push_back(1);
        testing::run(sheet->execute());
        QCOMPARE(dismissed.size(), 1);
        // Read without waiting: the deletions are done when execute() ends, unlike uploads, which
        // go on in the queue.
        QCOMPARE(serverNames().size(), 10 - orphans);
        QVERIFY(!serverNames().contains(u"orphan0.txt"_s));
    }

    // An empty source deletes nothing at the destination, and the sheet says why.
    void anEmptySourceBlocksTheDeletions()
    {
        QDir(local()).removeRecursively();
        QDir().mkpath(local());
        server().addFile(u"/srv/kept.txt"_s, "kept", QDateTime::currentDateTimeUtc());
        sheet->setDeleteOrphans(true);
        compared();
        // The orphan is not offered as a row, so the summary stays at 0 deletions and this flag is
        // what tells the user why.
        QVERIFY(sheet->deletionBlocked());
        QCOMPARE(sheet->summary(), summaryOf(0, 0, 0, 0));
        QVERIFY(SyncSheetTexts::deletionBlockedText(sheet->mode()).startsWith(
            L(u"Der lokale Ordner ist leer"_s, u"The local folder is empty"_s)));
        // A new direction drops the preview and its note with it.
        sheet->setMode(SyncMode::download);
        QVERIFY(!sheet->deletionBlocked());
    }

    void aRunLogsItsStartClearsThePendingCountAndCloses()
    {
        // Same folders and direction as the sheet, which is how the run can be matched to this
        // watch.
        const SyncProfile watch = storedWatch(u"upload"_s);
        // Gives the watch its pending count; without it the check after the run would hold
        // trivially.
        testing::run(state->checkSyncProfiles(true));
        QVERIFY(state->pendingSync().contains(watch.id));

        compared();
        sheet->setActionEnabled(0, false); // .hidden stays behind
        QSignalSpy dismissed(sheet.get(), &SyncSheetController::dismissRequested);
        testing::run(sheet->execute());
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(prompts->asked.empty());
        // Three rows with one switched off make 2 transfers and 1 skipped.
        const QString started = L(u"Synchronisation gestartet: 2 Übertragungen, 0 gelöscht, 0 umbenannt, 1 übersprungen."_s,
                                  u"Synchronization started: 2 transfers, 0 deleted, 0 renamed, 1 skipped."_s);
        bool logged = false;
        for (const LogEntry& entry : state->log()->entries())
            logged |= entry.message == started && entry.level == LogEntry::Level::success;
        QVERIFY(logged);
        // The count is cleared although .hidden still differs, since the run itself settles it.
        QVERIFY(!state->pendingSync().contains(watch.id));
        // The sheet closes before the uploads are through, so their arrival has to be awaited.
        QTRY_COMPARE_WITH_TIMEOUT(serverNames(), (QStringList{u"a.txt"_s, u"b.txt"_s}), waitMs);
    }

    // The run hands its copies to the engine's lane: behind the engine call made before it,
    // and ahead of a Pause all made once the sheet has closed, which so pauses every one.
    void aRunQueuesInTheEnginesOrder()
    {
        // The order on the lane is: the blocking call, the run's copies, then Pause all. With
        // uploads held, no copy can finish before the pause reaches it.
        compared();
        opener->server->holdUploads(true);
        // Should a check fail before the value is set, the promise is destroyed with the test,
        // which also makes its future ready and frees the lane.
        auto release = std::make_shared<std::promise<void>>();
        auto holding = state->callEngine([held = release->get_future().share()](TransferEngine&) { held.wait(); });
        QSignalSpy dismissed(sheet.get(), &SyncSheetController::dismissRequested);
        // Returns although the lane is still blocked: the run hands over its copies without
        // waiting for the engine to take them.
        testing::run(sheet->execute());
        QCOMPARE(dismissed.size(), 1);
        // The sheet has closed but its copies are still behind the blocking call, so a pause made
        // directly on the engine would find nothing.
        QVERIFY(state->engineForTests().snapshot().isEmpty());

        auto pausing = state->callEngine([](TransferEngine& engine) { engine.pauseAll(); });
        // Has to come before the waits below, as the blocking call ends only with this.
        release->set_value();
        testing::run(std::move(holding));
        testing::run(std::move(pausing));
        QStringList paused;
        for (const TransferSnapshot& job : state->engineForTests().snapshot())
            if (job.record.state == TransferState::paused)
                paused << QFileInfo(job.record.localPath).fileName();
        paused.sort();
        QCOMPARE(paused, (QStringList{u".hidden"_s, u"a.txt"_s, u"b.txt"_s}));
    }

    // A conflict settled by moving the server's copy aside, whose rename fails.
    void aFailedRunKeepsThePreviewWithItsError()
    {
        // One hour newer than the local a.txt and of another size, so an upload cannot simply
        // replace it and row 1 becomes a conflict.
        server().addFile(u"/srv/a.txt"_s, "newer on the server", QDateTime::currentDateTimeUtc().addSecs(3600));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Takes the name from the planner itself, because the failure only strikes if the run
        // renames to exactly this path.
        server().setFailRenamesTo({u"/srv/"_s + SyncPlanner::conflictName(u"a.txt"_s, {}, now)});
        compared();
        const QList<SyncAction> actions = *sheet->actions();
        QCOMPARE(actions.at(1).operation, SyncOperation::conflict);
        QCOMPARE(actions.at(1).resolution, ConflictResolution::skip);
        sheet->setResolution(1, ConflictResolution::rename);
        // .hidden and b.txt are still uploads, and the settled conflict keeps counting as a
        // conflict.
        QCOMPARE(sheet->summary(), summaryOf(2, 0, 0, 1));
        testing::run(sheet->execute());
        // Nothing of the run was queued: no pointer to the queue.
        QCOMPARE(sheet->error(), L(u"Die Verbindung zum Server wurde unterbrochen."_s, u"The connection to the server was lost."_s));
        QVERIFY(!sheet->busy());
        QVERIFY(sheet->actions().has_value());
        QVERIFY(sheet->canSynchronize());
        // Two uploads were ready and still none was queued: the rename comes first, and its
        // failure ends the run before the copies are handed over.
        QCOMPARE(queued(), 0);
    }

    // The preview belongs to the folders it compared: once the window shows another folder
    // it is gone, and Synchronize runs nothing.
    void aWindowThatMovesDropsThePreview()
    {
        compared();
        // Created on disk first, so that the local pane can move there.
        QDir().mkpath(local(u"elsewhere"_s));
        session->navigateLocal(local(u"elsewhere"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->actions(), waitMs);
        QVERIFY(!sheet->canSynchronize());
        // Without a preview execute() ends without queueing or asking anything.
        testing::run(sheet->execute());
        QCOMPARE(queued(), 0);
        QVERIFY(serverNames().isEmpty());

        // The same for the server folder, and for a comparison still on its way.
        session->navigateLocal(local());
        // The pane has to be back before the next comparison starts, or that comparison would be
        // about the wrong folder.
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), local(), waitMs);
        server().createDirectory(u"/other"_s, {});
        // With listings closed the comparison cannot finish, so the window can move while it is
        // under way.
        opener->server->close();
        auto comparing = sheet->compare();
        QVERIFY(sheet->busy());
        session->navigateRemote(u"/other"_s);
        opener->server->open();
        // The comparison ends normally but its result is for /srv, which the window no longer
        // shows, so no preview may appear.
        testing::run(std::move(comparing));
        QTRY_VERIFY_WITH_TIMEOUT(!session->pane(PaneSide::remote).loading(), waitMs);
        QVERIFY(!sheet->actions());
        QVERIFY(!sheet->busy());
    }

    void aNewConnectionSaysTheComparisonMustBeRepeated()
    {
        compared();
        // Another window closed the connection; this window's next listing opens a new one.
        opener->server = std::make_shared<GatedServer>(opener->files);
        // The opener already holds the new server at this point, so the listing below connects to
        // that one.
        state->disconnect(bookmark.id);
        testing::run(session->loadRemote());
        QCOMPARE(session->fs(), opener->server);
        QVERIFY(!sheet->actions());
        // Both folders are the same as before; the changed connection alone drops the preview, and
        // here the user is told why.
        QCOMPARE(sheet->error(), SyncSheetTexts::compareAgainText());
        testing::run(sheet->execute());
        QCOMPARE(queued(), 0);

        // A new comparison clears it.
        compared();
        QVERIFY(!sheet->error());
    }

    void aDeletionQuestionWaitingForAnotherSaysSo()
    {
        server().addFile(u"/srv/orphan.txt"_s, "x", QDateTime::currentDateTimeUtc());
        sheet->setDeleteOrphans(true);
        compared();
        // Another question is open (in another window, say) and holds the queue.
        auto waiting = state->prompts().queue().turn();
        // Kept behind a pointer so that the turn can be given back by reset() at a chosen moment.
        auto other = std::make_unique<PromptQueue::Turn>(testing::run(std::move(waiting)));
        prompts->answers.push_back(1);
        // Runs up to the wait for its turn before returning, so the message can be checked without
        // the event loop.
        auto running = sheet->execute();
        QCOMPARE(sheet->error(), SyncSheetTexts::questionWaitingText());
        QCOMPARE(prompts->broughtToFront, 1);
        QVERIFY(prompts->asked.empty());

        // Hands the queue to the sheet, whose question now opens and takes the scripted 1.
        other.reset();
        testing::run(std::move(running));
        QCOMPARE(prompts->asked.size(), size_t(1));
        QVERIFY(!sheet->error());
    }

    // A run waits for the question; a window that moves meanwhile runs nothing.
    void aWindowThatMovesDuringTheQuestionRunsNothing()
    {
        server().addFile(u"/srv/orphan.txt"_s, "x", QDateTime::currentDateTimeUtc());
        sheet->setDeleteOrphans(true);
        compared();
        // The answer is to delete, so only the move can be what saves the orphan.
        prompts->answers.push_back(1);
        // Runs inside the question, before the answer is returned.
        prompts->whileAsking = [this] { session->navigateRemote(u"/"_s); };
        testing::run(sheet->execute());
        QCOMPARE(prompts->asked.size(), size_t(1));
        QVERIFY(!sheet->actions());
        QCOMPARE(server().list(u"/srv"_s, {}).size(), 1);
        QCOMPARE(queued(), 0);
    }

    // Behind its open deletion question the sheet does nothing: no option, no row, no
    // comparison and no second run change what the question is about.
    void nothingActsBehindTheQuestion()
    {
        server().addFile(u"/srv/orphan.txt"_s, "x", QDateTime::currentDateTimeUtc());
        sheet->setDeleteOrphans(true);
        compared();
        // A copy, to compare row by row after the attempts below.
        const QList<SyncAction> shown = *sheet->actions();
        prompts->holdOpen = true;
        // Returns with the question open, since the held prompt waits for a stop.
        auto running = sheet->execute();
        QCOMPARE(prompts->asked.size(), size_t(1));
        QVERIFY(sheet->asking());
        QVERIFY(!sheet->canCompare());
        QVERIFY(!sheet->canSynchronize());

        // Starts after the question has opened, so any signal counted comes from the attempts that
        // follow.
        QSignalSpy changes(sheet.get(), &SyncSheetController::changed);
        // Each call asks for something other than the present value; otherwise an unchanged sheet
        // would prove nothing.
        sheet->setMode(SyncMode::download);
        sheet->setDeleteOrphans(false);
        sheet->setIncludeHidden(false);
        sheet->setExcludes(u"*"_s);
        sheet->setWatch(true);
        sheet->setInterval(60);
        sheet->setActionEnabled(0, false);
        testing::run(sheet->compare());
        testing::run(sheet->execute());
        QCOMPARE(changes.size(), 0);
        // The values the sheet opened with, apart from the orphan switch that was turned on before
        // the comparison.
        QCOMPARE(sheet->options(),
                 (SyncOptions{SyncMode::upload, true, 2.0, true, {u".DS_Store"_s, u"*.pemopart"_s}, true}));
        QVERIFY(!sheet->watch());
        QCOMPARE(sheet->interval(), 15);
        QCOMPARE(*sheet->actions(), shown);
        QCOMPARE(prompts->asked.size(), size_t(1));
        QVERIFY(!sheet->error());

        // Ends the held question; without it the run would never finish.
        sheet->close();
        testing::run(std::move(running));
    }

    // A sheet closed while its deletion question is open ends the question as Cancel: nothing
    // runs, the questions are free, and the next sheet asks at once.
    void aClosedSheetEndsItsQuestionAsCancel()
    {
        server().addFile(u"/srv/orphan.txt"_s, "x", QDateTime::currentDateTimeUtc());
        sheet->setDeleteOrphans(true);
        compared();
        prompts->holdOpen = true;
        auto running = sheet->execute();
        QCOMPARE(prompts->asked.size(), size_t(1));
        QVERIFY(state->prompts().isAsking());

        // Requests the stop that the held prompt waits for, which answers with its cancel button.
        sheet->close();
        QTRY_VERIFY_WITH_TIMEOUT(!state->prompts().isAsking(), waitMs);
        testing::run(std::move(running));
        QVERIFY(!sheet->asking());
        QCOMPARE(server().list(u"/srv"_s, {}).size(), 1);
        QCOMPARE(queued(), 0);

        prompts->holdOpen = false;
        // The closed sheet is still alive here, so the new one must not depend on its destruction.
        auto next = opened();
        next->setDeleteOrphans(true);
        testing::run(next->compare());
        prompts->answers.push_back(1);
        QSignalSpy dismissed(next.get(), &SyncSheetController::dismissRequested);
        testing::run(next->execute());
        // One question from each sheet.
        QCOMPARE(prompts->asked.size(), size_t(2));
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(!serverNames().contains(u"orphan.txt"_s));
        QVERIFY(testing::released(next));
    }

    void watchingStoresOneProfileOfTheseFolders()
    {
        // Three changes in a row have to end in a single profile with the last values, not in one
        // profile per change; the wait therefore looks at the count, the interval and the mode
        // together.
        sheet->setWatch(true);
        sheet->setInterval(5);
        sheet->setMode(SyncMode::download);
        QTRY_VERIFY_WITH_TIMEOUT(state->syncProfiles().size() == 1 && state->syncProfiles().front().intervalMinutes == 5
                                     && state->syncProfiles().front().mode == u"download"_s,
                                 waitMs);
        // Copied, as the list changes when the watch is switched off below.
        const SyncProfile first = state->syncProfiles().front();
        QCOMPARE(first.localPath, local());
        QCOMPARE(first.remotePath, u"/srv"_s);
        QCOMPARE(first.bookmarkID, bookmark.id);
        QCOMPARE(sheet->existingProfile()->id, first.id);

        // Switched off: gone with its pending count; on again: a new one.
        testing::run(state->checkSyncProfiles(true));
        sheet->setWatch(false);
        QTRY_VERIFY_WITH_TIMEOUT(state->syncProfiles().isEmpty(), waitMs);
        QVERIFY(!state->pendingSync().contains(first.id));
        sheet->setWatch(true);
        QTRY_COMPARE_WITH_TIMEOUT(state->syncProfiles().size(), 1, waitMs);
        // A new id shows that the old profile was deleted and not just paused.
        QVERIFY(state->syncProfiles().front().id != first.id);
    }

    // Nothing could keep the watch of a bookmark that is not saved.
    void anUnsavedBookmarkCannotBeWatched()
    {
        Bookmark adhoc = bookmark;
        // An id the database does not know; the state holds this bookmark only as an ad hoc one.
        adhoc.id = QUuid::createUuid();
        state->addAdhocBookmark(adhoc);
        connectTo(adhoc);
        auto controller = opened();
        QVERIFY(!controller->canWatch());
        controller->setWatch(true);
        QVERIFY(!controller->watch());
        // Nothing signals that a profile was not stored, so this gives a mistaken save time to
        // show up.
        QTest::qWait(100);
        QVERIFY(state->syncProfiles().isEmpty());
        QVERIFY(testing::released(controller));
    }

    // A watch of the current folders, or a preset, is loaded and compared by itself.
    void aWatchOpensComparedByItself_data()
    {
        QTest::addColumn<bool>("preset");
        QTest::newRow("watch of these folders") << false;
        QTest::newRow("preset") << true;
    }

    void aWatchOpensComparedByItself()
    {
        QFETCH(bool, preset);
        // Direction and interval differ from the sheet's defaults, upload and 15, so finding them
        // proves that the profile was loaded.
        const SyncProfile watch = storedWatch(u"twoWay"_s);
        if (preset)
            session->openSync(watch);
        auto controller = opened();
        QCOMPARE(controller->mode(), SyncMode::twoWay);
        QVERIFY(controller->deleteOrphans());
        QCOMPARE(controller->interval(), 30);
        QVERIFY(controller->watch());
        // The settings are there as soon as the sheet opens, while the comparison it started has
        // not finished.
        QVERIFY(!controller->actions());
        QTRY_VERIFY_WITH_TIMEOUT(controller->actions().has_value(), waitMs);
        // Opening has already taken the preset, so it cannot be applied to a later sheet as well;
        // in the other row there was none.
        QVERIFY(!session->takeSyncPreset());
        QVERIFY(testing::released(controller));
    }
};

// A core application supplies the event loop that coroutines and waits need, without a display.
QTEST_GUILESS_MAIN(SyncSheetControllerTests)
#include "SyncSheetControllerTests.moc"
