// Files opened for editing go back to the server on save: a started application state with
// its real engine uploading to an in-memory server, the overwrite question answered from a
// script, local copies in a temporary folder whose dates the test moves on as an editor's
// saves would.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QScopeGuard>

#include <atomic>
#include <memory>

#include "InMemoryFileSystem.hpp"
#include "L10n.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/RunTask.hpp"
#include "Support/TestFiles.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// The one server file of these tests; uploads() counts by this path.
const QString remote = u"/srv/notes.txt"_s;

// Uploads wait at their start until the gate opens.
class GatedUploads final : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;

    // The count goes up before the wait, so a test can tell that an upload has begun while it is
    // still held and nothing has reached the server.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        ++started;
        gate.wait(stop);
        ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, progress, stop);
    }

    WorkerGate gate;
    // Atomic because the upload blocks on another thread while the test reads the count.
    std::atomic<int> started = 0;
};

} // namespace

// init() starts a state against a fresh in-memory server. A test then calls open() to register the
// copy, save() to act as the editor, and settle() to wait until the state has dealt with it; after
// that the server's data, the transfers, the questions and the log can be checked. settle() needs
// open() first, as it reads the first edit.
class EditWriteBackTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Its `server` is the store that the tests inspect directly; `front` can put another file
    // system before it for the application's connection.
    std::shared_ptr<FixedOpener> opener;
    std::shared_ptr<ScriptedPrompts> prompts;
    std::shared_ptr<AppState> state;
    Bookmark bookmark;
    QString copy;
    // The date last given to the copy. settle() compares it with the record, so a save that skips
    // save() would go unnoticed there.
    QDateTime saved;

    // The file as the edit flow leaves it: downloaded, registered with the server's state.
    void open()
    {
        copy = folder->filePath(u"edit/notes.txt"_s);
        QVERIFY(QDir().mkpath(folder->filePath(u"edit"_s)));
        QVERIFY(writeFile(copy, *opener->server->data(remote)));
        // A minute back leaves room for later dates: two saves of 5 seconds each end 50 seconds
        // ago, still in the past.
        saved = QDateTime::currentDateTimeUtc().addSecs(-60);
        setDate(saved);
        // The baseline is taken from the server at this moment, so a test that wants a foreign
        // change must make it after open().
        state->watchEdit(copy, remote, bookmark.id, RemoteEditGuard::snapshot(opener->server->stat(remote, {})), saved);
    }

    void setDate(const QDateTime& date)
    {
        QFile file(copy);
        // ReadWrite keeps the content, whereas WriteOnly would empty the file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(date, QFileDevice::FileModificationTime));
    }

    // An editor's save: new content and a later date.
    void save(const QByteArray& content)
    {
        // Writing sets the date to now, so the chosen date has to be set afterwards. The step of 5
        // seconds gives each save its own date, however quickly they follow one another.
        QVERIFY(writeFile(copy, content));
        saved = saved.addSecs(5);
        setDate(saved);
    }

    qsizetype uploads() const
    {
        qsizetype count = 0;
        // Counts transfers in whatever state, finished ones included, so the result is the total
        // since the state was created.
        for (const TransferSnapshot& snapshot : state->engineForTests().snapshot())
            if (snapshot.record.remotePath == remote && snapshot.record.direction == TransferDirection::upload)
                ++count;
        return count;
    }

    // Work passes through two stages: the check of the edit, then a transfer. Both must be at
    // rest, and a failed transfer counts as ended just like a completed one.
    bool idle() const
    {
        for (const RemoteEdit& edit : state->edits())
            if (edit.checking)
                return false;
        for (const TransferSnapshot& snapshot : state->engineForTests().snapshot())
            if (snapshot.record.state == TransferState::pending || snapshot.record.state == TransferState::running)
                return false;
        return true;
    }

    // Until a tick has seen the last save and everything it started has ended.
    void settle()
    {
        // The date is needed as well as idle(): just after a save nothing has started yet, and
        // idle() alone would be true too early.
        QTRY_VERIFY_WITH_TIMEOUT(state->edits().first().lastModified == saved && idle(), 30000);
    }

    QStringList messages(LogEntry::Level level) const
    {
        QStringList lines;
        for (const LogEntry& entry : state->log()->entries())
            if (entry.level == level)
                lines << entry.message;
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        // Set before the state is created, so that each test has its own database in its own
        // folder.
        qputenv("PEMO_DB", QFile::encodeName(folder->filePath(u"pemo.sqlite"_s)));
        opener = std::make_shared<FixedOpener>();
        // An hour old, so that a foreign change dated now differs in date as well as in content.
        opener->server->addFile(remote, "first version", QDateTime::currentDateTimeUtc().addSecs(-3600));
        prompts = std::make_shared<ScriptedPrompts>();
        state = AppState::create({prompts, opener, std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
        bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        // Stored in the state because the edit is registered with the bookmark's id alone.
        testing::run(state->save(bookmark, std::nullopt));
    }

    // The state has to be gone before the next init() replaces `folder`, which deletes the old
    // directory with the database in it.
    void cleanup() { QVERIFY(testing::released(state)); }

    void everySaveUploadsAndRenewsTheBaseline()
    {
        open();
        // Same copy, path, bookmark, baseline and date as the record that open() made.
        state->watchEdit(copy, remote, bookmark.id, state->edits().first().baseline, saved);
        QCOMPARE(state->edits().size(), 1); // registered again: one record

        save("second version");
        settle();
        // A missing file gives an empty optional, which fails the comparison instead of being
        // dereferenced.
        QCOMPARE(opener->server->data(remote), std::optional<QByteArray>("second version"));
        QCOMPARE(state->edits().first().baseline, RemoteEditGuard::snapshot(opener->server->stat(remote, {})));
        QVERIFY(messages(LogEntry::Level::info)
                    .contains(L(u"Änderung erkannt – lade /srv/notes.txt hoch."_s, u"Change detected – uploading /srv/notes.txt."_s)));

        // Against the renewed baseline the next save goes up without a question.
        save("third version");
        settle();
        QCOMPARE(opener->server->data(remote), std::optional<QByteArray>("third version"));
        QVERIFY(prompts->asked.empty());
        QCOMPARE(uploads(), 2);
    }

    void savesDuringAnUploadGiveOneMoreUpload()
    {
        // The first upload waits until both later saves are made, however slow the machine.
        const auto server = std::make_shared<GatedUploads>(opener->server);
        // A failed check leaves the test early, and the held upload would then never end. In the
        // normal course the gate is opened twice, which does no harm here.
        const auto opening = qScopeGuard([server] { server->gate.open(); });
        // Put in place before the first upload. Checks go on reading `opener->server`, behind the
        // gate.
        opener->front = server;
        open();
        save(QByteArray(60, 'a'));
        // The later saves must fall into a running upload. Made sooner, they might be picked up
        // together with the first one.
        QTRY_VERIFY_WITH_TIMEOUT(server->started == 1, waitMs);
        QCOMPARE(uploads(), 1);
        // The three versions are 60 bytes long, so their size cannot tell them apart; only the
        // content shows which one arrived.
        save(QByteArray(60, 'b'));
        save(QByteArray(60, 'c'));
        server->gate.open();
        settle();
        // One upload for the first version and one for the last: the two saves made meanwhile are
        // merged, and the second transfer carries the newest content.
        QCOMPARE(uploads(), 2);
        QCOMPARE(opener->server->data(remote), std::optional<QByteArray>(QByteArray(60, 'c')));
    }

    void aServerCopyChangedMeanwhileAsks_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("don't upload") << false;
        QTest::newRow("overwrite anyway") << true;
    }

    void aServerCopyChangedMeanwhileAsks()
    {
        QFETCH(bool, overwrite);
        open();
        opener->server->addFile(remote, "someone else's version", QDateTime::currentDateTimeUtc());
        // The 1 is the index of "Overwrite anyway" among the buttons checked below. Without a
        // scripted answer the question ends as "Don't upload".
        if (overwrite)
            prompts->answers.push_back({1, {}, false});
        save("my version");
        settle();

        QCOMPARE(prompts->asked.size(), size_t(1));
        const AlertSpec& question = prompts->asked.front();
        QCOMPARE(question.message, L(u"„notes.txt“ wurde auf dem Server geändert"_s, u"“notes.txt” was changed on the server"_s));
        // The path stands last, on a line of its own, so that the user can find their version.
        QVERIFY(question.informative.endsWith(u'\n' + copy));
        QCOMPARE(question.buttons, (QStringList{L(u"Nicht hochladen"_s, u"Don't upload"_s),
                                                L(u"Trotzdem überschreiben"_s, u"Overwrite anyway"_s)}));
        // The default is the choice that leaves the server's copy alone; the one that replaces it
        // is marked destructive.
        QCOMPARE(question.defaultButton, 0);
        QCOMPARE(question.destructiveButton, std::optional(1));
        if (overwrite) {
            QCOMPARE(opener->server->data(remote), std::optional<QByteArray>("my version"));
            return;
        }
        QCOMPARE(opener->server->data(remote), std::optional<QByteArray>("someone else's version"));
        // Comparing the whole list also shows that no second warning was logged.
        QCOMPARE(messages(LogEntry::Level::warning),
                 QStringList{L(u"Nicht hochgeladen: /srv/notes.txt wurde auf dem Server geändert. Deine Fassung liegt unter "_s +
                                   copy + u". Speichern im Editor fragt erneut."_s,
                               u"Not uploaded: /srv/notes.txt was changed on the server. Your version is at "_s + copy +
                                   u". Saving in the editor asks again."_s)});
        // Declining stops the work before a transfer is created, not merely before it runs.
        QCOMPARE(uploads(), 0);

        // The baseline stays, so the next save asks again.
        save("my version, saved again");
        settle();
        QCOMPARE(prompts->asked.size(), size_t(2));
        QCOMPARE(uploads(), 0);
    }

    void aServerCopyThatIsGoneIsCreatedAgain()
    {
        open();
        opener->server->removeFile(remote, {});
        // The folder goes too, so the upload has to succeed with its parent missing. The file is
        // removed first so that the folder is empty.
        opener->server->removeDirectory(u"/srv"_s, {});
        save("back again");
        settle();
        QCOMPARE(opener->server->data(remote), std::optional<QByteArray>("back again"));
        // With nothing left to overwrite there is no conflict to decide, so a warning in the log
        // takes the place of the question.
        QVERIFY(prompts->asked.empty());
        QCOMPARE(messages(LogEntry::Level::warning),
                 QStringList{L(u"/srv/notes.txt gibt es auf dem Server nicht mehr – wird neu angelegt."_s,
                               u"/srv/notes.txt no longer exists on the server – it will be created again."_s)});
    }

    void anUnreadableServerStateAsksWithTheReason()
    {
        open();
        // The question is built directly from a made-up verdict, so neither a save nor a failing
        // server is needed; `open()` only supplies the edit that it names.
        const AlertSpec question = EditWriteBack::overwriteQuestion(
            state->edits().first(), RemoteEditGuard::Verdict::unverifiable(u"the server hung up"_s));
        QCOMPARE(question.message, L(u"„notes.txt“ konnte auf dem Server nicht geprüft werden"_s,
                                     u"“notes.txt” could not be checked on the server"_s));
        // The reason from the verdict has to reach the user word for word, in brackets.
        QVERIFY(question.informative.contains(u"(the server hung up)"_s));
        QCOMPARE(question.style, AlertSpec::Style::critical);
        QCOMPARE(question.cancelButton, 0);
    }
};

QTEST_GUILESS_MAIN(EditWriteBackTests)
#include "EditWriteBackTests.moc"
