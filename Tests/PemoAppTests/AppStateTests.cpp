// The application state on a real database file: start-up with its fallback, the restored
// queue, settings, bookmarks, the log export and the published engine snapshots.

#include <QtTest>

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Database.hpp"
#include "L10n.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Queue/QueueControl.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"
#include "Support/UnlessThrown.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// Each call makes a new id, so two records of the same name are still separate jobs, and a test
// finds its own job again by that id. The name ends both paths; neither path is created here, and
// a test that needs the local side in its own folder overwrites localPath.
TransferRecord record(const QUuid& bookmark, TransferState state, const QString& name)
{
    return TransferRecord{QUuid::createUuid(), bookmark, TransferDirection::download, u"/tmp/"_s + name,
                          u"/srv/"_s + name, 10, 0, state, TransferPriority::normal, std::nullopt,
                          QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

class AppStateTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Shared with the state under test: a test scripts the answers here and reads back what was
    // asked.
    std::shared_ptr<ScriptedPrompts> prompts;
    // Counts openings and keeps the newest backend in last. A test that wants to watch an older
    // backend must copy last before the next opening.
    std::shared_ptr<CountingOpener> opener;
    std::shared_ptr<InMemorySecretStore> keychain;
    // Weak, so that this list does not itself keep a state alive and spoil the check in cleanup().
    std::vector<std::weak_ptr<AppState>> made;

    QString dbPath() const { return folder->filePath(u"pemo.sqlite"_s); }
    // The settings as another opener of the file reads them; nothing while the file is locked.
    std::optional<AppSettings> storedSettings() const
    {
        // A new PemoDatabase for each call, so the values come from the file and not from the
        // state under test. A throw gives nullopt, which never equals the expected settings, so a
        // polling comparison simply tries again.
        return testing::unlessThrown([&] { return PemoDatabase(dbPath()).loadSettings(); });
    }

    // Returns once start-up has ended. Tests that must connect a signal spy, replace a service or
    // make a request before start-up call create() and start() themselves, and then have to add
    // the state to made as well.
    std::shared_ptr<AppState> started()
    {
        auto state = AppState::create({prompts, opener, keychain});
        made.push_back(state);
        testing::run(state->start());
        return state;
    }

    static QStringList messages(const AppState& state)
    {
        QStringList lines;
        for (const LogEntry& entry : state.log()->entries())
            lines << entry.message;
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        // Comes first because dbPath() is built on it. Replacing the pointer also deletes the
        // folder of the test before.
        folder = std::make_unique<QTemporaryDir>();
        // The state is given no path when it is created, so the variable must be set before that.
        qputenv("PEMO_DB", dbPath().toUtf8());
        prompts = std::make_shared<ScriptedPrompts>();
        opener = std::make_shared<CountingOpener>();
        keychain = std::make_shared<InMemorySecretStore>();
    }

    void cleanup()
    {
        // The list is emptied before the checks: QVERIFY returns at the first failure, and states
        // left in the list would then be checked again after the next test.
        for (const std::weak_ptr<AppState>& state : std::exchange(made, {}))
            QVERIFY(testing::released(state));
    }

    void aDatabaseThatCannotBeOpenedFallsBackToMemory_data()
    {
        QTest::addColumn<QByteArray>("contents"); // empty: the path lies below a plain file
        // The line has 39 bytes, so 200 of them give a file of 7800 bytes, which has contents to
        // lose if the fallback wrote to it.
        QTest::newRow("damaged file") << QByteArray("this is not a database, just some text\n").repeated(200);
        QTest::newRow("folder cannot exist") << QByteArray();
    }

    void aDatabaseThatCannotBeOpenedFallsBackToMemory()
    {
        QFETCH(QByteArray, contents);
        QString path = dbPath();
        if (contents.isEmpty()) {
            // A plain file stands where the path needs a folder. The database can then neither be
            // opened nor have its parent folder made, whatever rights the user running the test
            // has.
            QFile blocker(folder->filePath(u"plain"_s));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            path = folder->filePath(u"plain/pemo.sqlite"_s);
            // Replaces the path set by init(), so it has to happen before started().
            qputenv("PEMO_DB", path.toUtf8());
        } else {
            // Closed at the end of this block, so the bytes are written out before the state opens
            // the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }

        auto state = started();
        const QList<LogEntry> entries = state->log()->entries();
        // Exactly two entries in this order: the greeting first, then the error, which must name
        // the path so that the user can find the file.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].level, LogEntry::Level::info);
        QCOMPARE(entries[0].message, L(u"ftp-pemo gestartet. Alle Daten bleiben lokal auf diesem Computer."_s,
                                       u"ftp-pemo started. All data stays on this computer."_s));
        QCOMPARE(entries[1].level, LogEntry::Level::error);
        QVERIFY2(entries[1].message.contains(path), qPrintable(entries[1].message));
        QCOMPARE(state->settings(), AppSettings());
        QVERIFY(state->bookmarks().isEmpty());

        // The run works on the empty database, and the file stays as it was.
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));
        QCOMPARE(state->bookmarks().size(), 1);
        // The other row never had a file at this path, so there is nothing to compare.
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), contents);
        }
    }

    void theQueueComesBackPausedAndCompletedJobsAnnounceThemselves()
    {
        // No bookmark with this id is stored; the restored jobs need none as long as they do not
        // run.
        const QUuid bookmark = QUuid::createUuid();
        {
            // The block closes this database before the state opens the same file. The three
            // records are saved in the order in which the checks below index them.
            PemoDatabase db(dbPath());
            db.saveTransfers({record(bookmark, TransferState::pending, u"a"_s),
                              record(bookmark, TransferState::running, u"b"_s),
                              record(bookmark, TransferState::completed, u"c"_s)});
        }
        auto state = AppState::create({prompts, opener, keychain});
        made.push_back(state);
        // Connected before start(), so that an announcement made during start-up is counted too.
        QSignalSpy finished(state.get(), &AppState::transferFinished);
        testing::run(state->start());
        QTRY_COMPARE_WITH_TIMEOUT(state->transfers().size(), 3, waitMs);
        QCOMPARE(state->transfers()[0].record.state, TransferState::paused);
        QCOMPARE(state->transfers()[1].record.state, TransferState::paused);
        QCOMPARE(state->transfers()[2].record.state, TransferState::completed);
        // The number of completed jobs goes from 0 to 1 when the restored queue is published. That
        // alone emits the signal, although no job ran.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs);
        // The pending and the running job both came back paused, so neither asked for a
        // connection.
        QCOMPARE(opener->opens.load(), 0);

        // Clearing the completed job changes the count again.
        state->engineForTests().clearFinished();
        QTRY_COMPARE_WITH_TIMEOUT(state->transfers().size(), 2, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, waitMs);
    }

    void aJobGetsItsBackendFromTheCacheAndItsCompletionIsAnnounced()
    {
        auto state = started();
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));
        auto connecting = state->connection(bookmark.id);
        auto backend = testing::run(std::move(connecting));
        auto memory = std::make_shared<InMemoryFileSystem>();
        // The cached backend forwards to an in-memory one holding the file.
        auto* recording = dynamic_cast<RecordingBackend*>(backend.get());
        // The opener must have handed out its recording backend, or the counts below would say
        // nothing about the cache.
        QVERIFY(recording);
        QSignalSpy finished(state.get(), &AppState::transferFinished);
        QCOMPARE(opener->opens.load(), 1);
        auto file = record(bookmark.id, TransferState::pending, u"missing"_s);
        // Keeps the local side of the job inside the folder that is deleted after the test.
        file.localPath = folder->filePath(u"missing"_s);
        state->engineForTests().enqueue({file});
        // The job asked the cache, which already had the connection: no second opening.
        QTRY_VERIFY_WITH_TIMEOUT(
            state->transfers().size() == 1 && state->transfers()[0].record.state == TransferState::failed, waitMs);
        QCOMPARE(opener->opens.load(), 1);
        // A failed job does not change the number of completed ones, so nothing is announced.
        QCOMPARE(finished.size(), 0);
    }

    void settingsAreSavedOnlyWhenTheyChange()
    {
        auto state = started();
        QSignalSpy changed(state.get(), &AppState::settingsChanged);
        // Equal values count as no change, so the call emits nothing.
        state->setSettings(state->settings());
        QCOMPARE(changed.size(), 0);

        AppSettings settings = state->settings();
        settings.showHiddenFiles = true;
        settings.defaultConcurrentTransfers = 5;
        state->setSettings(settings);
        QCOMPARE(changed.size(), 1);
        // The signal is out by the time setSettings() returns, while the file is written later.
        // Only the stored values need polling.
        QTRY_COMPARE_WITH_TIMEOUT(storedSettings(), std::optional(settings), waitMs);
    }

    // Changes that follow each other faster than the disk end with the newest stored.
    void quickChangesStoreTheNewestSettings()
    {
        auto state = started();
        AppSettings settings = state->settings();
        for (int round = 0; round < 40; ++round) {
            // Both fields differ from the round before, so each call is a real change. The last
            // round, 39, leaves 1 + 39 % 8 = 8 transfers and showHiddenFiles false, since 39 is
            // odd.
            settings.defaultConcurrentTransfers = 1 + round % 8;
            settings.showHiddenFiles = round % 2 == 0;
            state->setSettings(settings);
        }
        QTRY_COMPARE_WITH_TIMEOUT(storedSettings(), std::optional(settings), waitMs);
        // The first match is not proof enough. Rounds 7, 15, 23 and 31 set the same values as
        // round 39, and an older write could still land after the newest. After the pause the
        // stored values must still be the last ones.
        QTest::qWait(200);
        QCOMPARE(storedSettings(), std::optional(settings));
    }

    void savingABookmarkStoresItsSecretAsAsked()
    {
        auto state = started();
        Bookmark bookmark = bookmarkOf(ProtocolKind::ftp, AuthMethod::password, u"deploy"_s);
        state->addAdhocBookmark(bookmark);
        QVERIFY(state->isAdhoc(bookmark.id));
        bookmark.name = u"Stored"_s;

        // The second argument has three cases: a text is stored as the secret, nullopt leaves the
        // stored one alone, and an empty text is passed on to the store. Saving also ends the ad
        // hoc state of the bookmark.
        testing::run(state->save(bookmark, u"hunter2"_s));
        QCOMPARE(keychain->secret(bookmark.keychainAccount()), std::optional<QString>(u"hunter2"_s));
        QVERIFY(!state->isAdhoc(bookmark.id));
        QCOMPARE(state->bookmark(bookmark.id)->name, u"Stored"_s);

        testing::run(state->save(bookmark, std::nullopt));
        QCOMPARE(keychain->secret(bookmark.keychainAccount()), std::optional<QString>(u"hunter2"_s));
        // The empty text goes to the store, which deletes the keyring item for it.
        testing::run(state->save(bookmark, QString()));
        QCOMPARE(keychain->secret(bookmark.keychainAccount()), std::optional<QString>(QString()));
    }

    void aChangeOfTheServerDropsTheCachedConnection_data()
    {
        QTest::addColumn<std::function<void(Bookmark&)>>("edit");
        QTest::addColumn<bool>("reconnects");
        using Edit = std::function<void(Bookmark&)>;
        // The rows wrap each lambda in Edit because the data must have exactly the type of the
        // column; a bare lambda has a type of its own.
        QTest::newRow("host") << Edit([](Bookmark& b) { b.host = u"prod.example.org"_s; }) << true;
        QTest::newRow("port") << Edit([](Bookmark& b) { b.port = 2222; }) << true;
        QTest::newRow("user") << Edit([](Bookmark& b) { b.username = u"root"_s; }) << true;
        QTest::newRow("kind") << Edit([](Bookmark& b) { b.kind = ProtocolKind::s3; }) << true;
        QTest::newRow("sign-in") << Edit([](Bookmark& b) { b.authMethod = AuthMethod::password; }) << true;
        QTest::newRow("key file") << Edit([](Bookmark& b) { b.privateKeyPath = u"~/.ssh/prod"_s; }) << true;
        QTest::newRow("region") << Edit([](Bookmark& b) { b.region = u"eu-west-1"_s; }) << true;
        QTest::newRow("plain HTTP") << Edit([](Bookmark& b) { b.plainHTTP = true; }) << true;
        QTest::newRow("invalid certificate") << Edit([](Bookmark& b) { b.allowInvalidCertificate = true; }) << true;
        // The last three rows change only what the program shows or where it starts, not how the
        // server is reached, so the open connection must survive them.
        QTest::newRow("name") << Edit([](Bookmark& b) { b.name = u"Renamed"_s; }) << false;
        QTest::newRow("start folder") << Edit([](Bookmark& b) { b.remoteStartPath = u"/srv"_s; }) << false;
        QTest::newRow("colour") << Edit([](Bookmark& b) { b.colorHex = u"#FF0000"_s; }) << false;
    }

    void aChangeOfTheServerDropsTheCachedConnection()
    {
        QFETCH(std::function<void(Bookmark&)>, edit);
        QFETCH(bool, reconnects);
        auto state = started();
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        // With the secret stored, a second opening has no reason to ask, which the last check
        // relies on.
        testing::run(state->save(bookmark, u"secret"_s));
        const auto first = testing::run(state->connection(bookmark.id));
        // Copied before the edit, because a second opening replaces opener->last.
        auto recording = opener->last;

        edit(bookmark);
        testing::run(state->save(bookmark, std::nullopt));
        const auto second = testing::run(state->connection(bookmark.id));
        // first is still held here, so a new backend cannot have got the same address and the
        // pointers can be compared.
        QCOMPARE(second != first, reconnects);
        QCOMPARE(opener->opens.load(), reconnects ? 2 : 1);
        // Polled because the old connection is closed in the background. In the rows without a
        // reconnect, 0 matches at once.
        QTRY_COMPARE_WITH_TIMEOUT(recording->disconnects.load(), reconnects ? 1 : 0, waitMs);
        QVERIFY(prompts->asked.empty());
    }

    void anOlderReloadNeverReplacesTheListsOfANewerOne()
    {
        // The reload to be held reads the database, then waits before its lists are published.
        auto gate = std::make_shared<WorkerGate>();
        auto holdNext = std::make_shared<std::atomic<bool>>(false);
        auto held = std::make_shared<std::atomic<bool>>(false);
        AppState::Services services{prompts, opener, keychain};
        services.readLists = [gate, holdNext, held](PemoDatabase& db) {
            // The lists are read before the wait, so the held reload carries the old name however
            // long it is kept back.
            StoredLists lists = StoredLists::read(db);
            // exchange() takes the flag down as it reads it, so one reload is held and the one
            // that follows passes through.
            if (holdNext->exchange(false)) {
                *held = true;
                // Waits with an empty stop token, so nothing but the gate can end it.
                gate->wait({});
            }
            return lists;
        };
        auto state = AppState::create(services);
        made.push_back(state);
        // A failed check returns early and would leave the worker blocked. Declared after state,
        // the guard runs before that pointer is let go.
        const auto opening = qScopeGuard([gate] { gate->open(); });
        testing::run(state->start());
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));

        *holdNext = true;
        auto older = state->reload();
        // The older read must be over before the save. Otherwise it could pick up the new name,
        // and the test would pass without proving anything.
        QTRY_VERIFY_WITH_TIMEOUT(held->load(), waitMs);
        bookmark.name = u"Renamed"_s;
        testing::run(state->save(bookmark, std::nullopt));
        QCOMPARE(state->bookmark(bookmark.id)->name, u"Renamed"_s);

        // The older reload now ends with lists that still hold the old name, and they must be
        // dropped rather than published.
        gate->open();
        testing::run(std::move(older));
        QCOMPARE(state->bookmarks().size(), 1);
        QCOMPARE(state->bookmark(bookmark.id)->name, u"Renamed"_s);
    }

    void anOpeningForTheOldServerIsNotKept()
    {
        auto state = started();
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));
        opener->hold();
        auto opening = state->connection(bookmark.id);
        // The opening is counted when it begins, so 1 means that it is under way with the old
        // host.
        QTRY_COMPARE_WITH_TIMEOUT(opener->opens.load(), 1, waitMs);
        // Saved while the opening for the old server is still held: released first, the opening
        // could end before the save on a busy machine, and then it is rightly handed out.
        bookmark.host = u"prod.example.org"_s;
        testing::run(state->save(bookmark, std::nullopt));
        opener->release();
        const auto backend = testing::run(std::move(opening));
        // Whoever waited gets a connection to the server as it is now.
        QCOMPARE(opener->opens.load(), 2);
        QCOMPARE(backend, opener->last);
        // The second backend is also the one kept in the cache, so asking again returns the same
        // pointer.
        QCOMPARE(testing::run(state->connection(bookmark.id)), backend);
    }

    void aNewStoredPasswordIsUsedByTheNextOpening()
    {
        auto state = started();
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));
        // One scripted answer for one question: no password is stored yet, so the first opening
        // has to ask.
        prompts->answers = {AlertAnswer{0, u"old"_s, false}};
        QVERIFY(testing::run(state->connection(bookmark.id)));
        QCOMPARE(state->connections().sessionSecrets().value(bookmark.keychainAccount()), u"old"_s);

        testing::run(state->save(bookmark, u"new"_s));
        // Without this the cached connection could be handed out again and no secret would be
        // needed.
        state->disconnect(bookmark.id);
        opener->expectedSecret = u"new"_s;
        QVERIFY(testing::run(state->connection(bookmark.id)));
        // Still the single question from before. The second opening used the stored password,
        // neither asking again nor falling back on the "old" one remembered for the session.
        QCOMPARE(prompts->asked.size(), size_t(1));
    }

    void aStateInUseBeforeStartUpShowsTheStoredSettingsAndKeepsWhatWasChanged()
    {
        {
            auto first = started();
            AppSettings stored = first->settings();
            stored.showHiddenFiles = true;
            stored.singlePaneMode = true;
            first->setSettings(stored);
            // The write must have reached the database before this state goes, since the next one
            // reads it from there.
            QTRY_VERIFY_WITH_TIMEOUT(first->db()->loadSettings().singlePaneMode, waitMs);
        }
        // The first state has to be gone completely, so that two states never work on the same
        // file.
        QVERIFY(testing::released(made.back()));

        // The first window reads the state before start-up and changes a setting meanwhile.
        auto state = AppState::create({prompts, opener, keychain});
        made.push_back(state);
        QSignalSpy announced(state.get(), &AppState::settingsChanged);
        AppSettings early = state->settings();
        early.confirmDeletes = false;
        // The call passes a whole AppSettings, yet only the field changed here may win over the
        // file. After start-up confirmDeletes is false, while both stored values are true.
        state->setSettings(early);
        testing::run(state->start());

        QVERIFY(state->settings().showHiddenFiles);
        QVERIFY(state->settings().singlePaneMode);
        QVERIFY(!state->settings().confirmDeletes);
        // One announcement for the early change and one for the stored values that start-up brings
        // in.
        QCOMPARE(announced.count(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!state->db()->loadSettings().confirmDeletes, waitMs);
        QVERIFY(state->db()->loadSettings().showHiddenFiles);
    }

    void requestsBeforeStartUpWaitForIt()
    {
        auto state = AppState::create({prompts, opener, keychain});
        made.push_back(state);
        bool ended = false;
        std::exception_ptr failure;
        // The lambda captures nothing, as the house rules demand of coroutines: captures live in
        // the lambda object, not in the coroutine's frame. The state is passed by value and so
        // kept alive by the frame; the two results go through pointers to locals that outlive the
        // task.
        auto opening = [](std::shared_ptr<AppState> state, bool* ended, std::exception_ptr* failure) -> QCoro::Task<void> {
            try {
                auto connecting = state->connection(QUuid::createUuid());
                co_await std::move(connecting);
            } catch (...) {
                *failure = std::current_exception();
            }
            *ended = true;
        };
        // The task runs at once up to its first suspension, so the request is really waiting when
        // start() is called.
        auto connecting = opening(state, &ended, &failure);
        sendToEngine(*state, {QueueOperation::pauseAll, {}});
        QVERIFY(!ended);

        testing::run(state->start());
        testing::run(std::move(connecting));
        QVERIFY(ended);
        QVERIFY(failure);
        // The random id belongs to no bookmark, so the request ends in an error once start-up is
        // over. Exception pointers cannot be compared by content, hence the comparison of their
        // texts.
        QCOMPARE(userMessage(failure), userMessage(PemoError::notConnected()));
    }

    void aQueueControlActsAfterTheEnqueueMadeBeforeIt()
    {
        // The enqueue waits on its worker until let go; the job, once queued, runs until stopped.
        auto queueGate = std::make_shared<WorkerGate>();
        auto jobGate = std::make_shared<WorkerGate>();
        auto reached = std::make_shared<std::atomic<bool>>(false);
        // Opens both gates even when a check returns early, so that no worker stays blocked.
        const auto letGo = qScopeGuard([queueGate, jobGate] {
            queueGate->open();
            jobGate->open();
        });
        AppState::Services services{prompts, opener, keychain};
        services.jobBody = [jobGate](const TransferJob& job, TransferJobContext&) {
            // The wait also ends when the job is told to stop, and the next line then throws, so a
            // paused job does not count as completed.
            jobGate->wait(job.stop);
            throwIfCancelled(job.stop);
            return QString();
        };
        // Runs in place of the normal queueing step. It reports that it was reached and only then
        // waits, so the engine does not know the job until queueGate opens.
        services.queueing = [queueGate, reached](TransferEngine& engine, const TransferConflicts::Resolution& resolution,
                                                 QueueCommit& commit) {
            *reached = true;
            queueGate->wait({});
            return queuePrepared(engine, resolution, commit);
        };
        auto state = AppState::create(services);
        made.push_back(state);
        testing::run(state->start());
        const Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        testing::run(state->save(bookmark, std::nullopt));

        const TransferRecord job = record(bookmark.id, TransferState::pending, u"big.bin"_s);
        auto queueing = state->enqueue({{job}, {}}, std::make_shared<QueueCommit>());
        QTRY_VERIFY_WITH_TIMEOUT(reached->load(), waitMs);
        // Sent while the queue is still empty. Acting at once, it would find nothing to pause and
        // the job would run on afterwards.
        sendToEngine(*state, {QueueOperation::pauseAll, {}});
        queueGate->open();
        QVERIFY(testing::run(std::move(queueing)));

        // Gives nullopt until a snapshot contains the job, so a job that was never queued cannot
        // pass for a paused one.
        const auto stateOfJob = [&]() -> std::optional<TransferState> {
            for (const TransferSnapshot& snapshot : state->transfers())
                if (snapshot.record.id == job.id)
                    return snapshot.record.state;
            return std::nullopt;
        };
        QTRY_COMPARE_WITH_TIMEOUT(stateOfJob(), std::optional(TransferState::paused), waitMs);
    }

    void aRunningJobKeepsItsConnectionWhenTheWindowMovesOn()
    {
        auto gate = std::make_shared<WorkerGate>();
        JobBody body = [gate](const TransferJob& job, TransferJobContext&) {
            gate->wait(job.stop);
            throwIfCancelled(job.stop);
            return QString();
        };
        auto state = AppState::create({prompts, opener, keychain, body});
        made.push_back(state);
        testing::run(state->start());
        const Bookmark first = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        const Bookmark second = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s, u"other.example.org"_s);
        testing::run(state->save(first, std::nullopt));
        testing::run(state->save(second, std::nullopt));
        auto session = SessionModel::create(state);
        session->connect(first);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        // Kept because opener->last will point to the second server's backend after the switch.
        const auto used = opener->last;

        const TransferRecord job = record(first.id, TransferState::pending, u"big.bin"_s);
        state->engineForTests().enqueue({job});
        // A job not yet in a snapshot is reported as pending, which differs from both states
        // waited for below.
        const auto stateOfJob = [&] {
            for (const TransferSnapshot& snapshot : state->transfers())
                if (snapshot.record.id == job.id)
                    return snapshot.record.state;
            return TransferState::pending;
        };
        // The job must hold its connection before the session moves on, or the first connection
        // could rightly be closed.
        QTRY_COMPARE_WITH_TIMEOUT(stateOfJob(), TransferState::running, waitMs);

        session->connect(second);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        QCOMPARE(session->bookmark()->id, second.id);
        // The session has left this server, but the running job still uses the connection, so it
        // stays open and cached.
        QCOMPARE(used->disconnects.load(), 0);
        QVERIFY(state->connections().isCached(first.id));

        // Once the job has ended, nobody uses the connection any more.
        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(stateOfJob(), TransferState::completed, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(used->disconnects.load(), 1, waitMs);
        QVERIFY(!state->connections().isCached(first.id));
        session->close();
        QVERIFY(testing::released(session));
    }

    void theLogIsExportedAndAFailedExportIsShown()
    {
        auto state = started();
        // The umlaut makes the comparison below fail if the file is not written as UTF-8.
        state->log()->log(u"Übertragen: bericht.pdf"_s, LogEntry::Level::success);
        prompts->savePath = folder->filePath(u"protokoll.txt"_s);
        testing::run(state->exportLog());
        QCOMPARE(prompts->saveNames, std::vector<QString>{u"ftp-pemo-protokoll.txt"_s});
        QFile file(*prompts->savePath);
        // If the file is missing, the text of the alert that was shown explains the failure in the
        // test output.
        QVERIFY2(file.open(QIODevice::ReadOnly), prompts->asked.empty() ? "no alert" : qPrintable(prompts->asked[0].informative));
        // exportText() is read after the export, so the texts match only if exporting adds no
        // entry of its own.
        QCOMPARE(QString::fromUtf8(file.readAll()), state->log()->exportText());
        QVERIFY(prompts->asked.empty());

        // The parent folders do not exist, so the file cannot be created.
        prompts->savePath = folder->filePath(u"no/such/folder/protokoll.txt"_s);
        testing::run(state->exportLog());
        QCOMPARE(prompts->asked.size(), size_t(1));
        QCOMPARE(prompts->asked[0].message, PromptTexts::failureTitle());
        QVERIFY(prompts->asked[0].informative.contains(u"no/such/folder"_s));

        // No path stands for a dialog the user cancelled. That is not a failure, so the number of
        // alerts stays at 1.
        prompts->savePath.reset();
        testing::run(state->exportLog());
        QCOMPARE(prompts->asked.size(), size_t(1));
    }

    void logChangesReachTheWindowsCoalesced()
    {
        auto state = started();
        QSignalSpy changed(state.get(), &AppState::logEntriesChanged);
        // The loop never returns to the event loop, so all 50 entries are waiting when the state
        // next publishes its copy.
        for (int i = 0; i < 50; ++i)
            state->log()->log(u"line %1"_s.arg(i), LogEntry::Level::info);
        // logEntries() is the published copy and lags behind log(), which has each entry at once.
        QTRY_COMPARE_WITH_TIMEOUT(state->logEntries().size(), state->log()->entries().size(), waitMs);
        QCOMPARE(state->logEntries(), state->log()->entries());
        QCOMPARE(changed.size(), 1);
    }
};

// Needs no display, since prompts are scripted. The include below is required because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AppStateTests)
#include "AppStateTests.moc"
