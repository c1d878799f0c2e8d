// The window session's file operations and hand-overs against the real application state,
// in-memory servers and temporary folders: the questions they ask and what an answer does,
// which pane is listed again (also after a failure where it must be), the error text of a
// failure, and the programs they hand files and the server to (fake ones first on PATH, the
// real zip and unzip). Caches, data and Trash live under a temporary home.

#include <QtTest>

#include <sys/stat.h>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemoteEditGuard.hpp"
#include "RemotePath.hpp"
#include "Session/ServerHandOver.hpp"
#include "Support/FakePrograms.hpp"
#include "Support/SessionTestSupport.hpp"

// QTest::addColumn and QFETCH pass table values through the meta-type system, and the data tables
// below have columns of these three types. A new column type from pemo needs its line here,
// outside any namespace.
Q_DECLARE_METATYPE(pemo::AlertAnswer)
Q_DECLARE_METATYPE(pemo::ProtocolKind)
Q_DECLARE_METATYPE(pemo::AppSettings::Editor)

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Long enough for a loaded machine running the sanitizer build.
constexpr int waitMs = 30000;

// The one modification time for the seeded server files and for the hand-built FileItem. It is
// fixed so that no result depends on the clock.
const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// The first value is the chosen button: 0 goes ahead, 1 stops, as the tables below pair them with
// their outcomes. Without an argument the text stays empty, which the name questions treat as no
// name at all.
AlertAnswer confirmed(const QString& text = {})
{
    return {0, text, false};
}

// Carries no text. Rows that must show that the button decides, and not the text, build their own
// answer with 1 and a usable name instead.
AlertAnswer cancelled()
{
    return {1, {}, false};
}

// A file that is missing or cannot be opened gives the same empty result as an empty one.
// Comparisons against it therefore expect non-empty content, so that they also prove the file
// exists.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test, and each row of a data table, gets its own fixture, session and server from init()
// and loses them in cleanup(). The usual course is to seed files, queue the answers, call the
// session and then wait for a visible effect, as most operations finish only while the event loop
// runs.
class SessionFileActionsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionFixture> fixture;
    // Works on the fixture's state, so it has to be closed and released while the fixture still
    // exists.
    std::shared_ptr<SessionModel> session;
    // Stays null until connectedTo() or the test itself adds a server; tests that work on local
    // files alone must not touch it.
    std::shared_ptr<SessionServer> server;

    QString home() const { return fixture->home(); }
    // home() is also the folder the local pane shows after init(), so a file written under this
    // path appears in the pane at its next listing.
    QString local(const QString& name) const { return home() + u'/' + name; }

    // Hides QObject::connect inside this class. A failed QTRY leaves only this helper, not the
    // test that called it, so the test runs on with its failure already recorded.
    void connect(const Bookmark& bookmark)
    {
        session->connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        // Being connected is not enough for the callers: they look up items below /home/user
        // straight away. So the folder must be reached first, and one more listing is then run to
        // its end.
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), u"/home/user"_s, waitMs);
        testing::run(session->loadRemote());
    }

    // The server "Files" with its files, connected.
    Bookmark connectedTo(const QStringList& files, ProtocolKind kind = ProtocolKind::sftp)
    {
        // The server has to be known to the opener under the bookmark's name before connect() asks
        // for it.
        server = fixture->opener->add(u"Files"_s);
        // Each file's content is its own path below /home/user: "docs/b.txt" holds the text
        // docs/b.txt. After a rename, copy or move the content still tells which file it was, so
        // an overwritten one shows up.
        for (const QString& file : files)
            server->files->addFile(u"/home/user/"_s + file, file.toUtf8(), date);
        Bookmark bookmark = fixture->saved(u"Files"_s);
        bookmark.kind = kind;
        // Every kind but SFTP signs in with a password here, stored with the bookmark.
        std::optional<QString> secret;
        if (kind != ProtocolKind::sftp) {
            bookmark.authMethod = AuthMethod::password;
            secret = u"pass"_s;
        }
        // connect() passes on nothing but the bookmark, so the password must already be stored by
        // then.
        testing::run(fixture->state->save(bookmark, secret));
        connect(bookmark);
        return bookmark;
    }

    // Looks only at the listing the pane holds now and neither waits nor lists again, unlike
    // localItem(). After changing the server's files directly, run loadRemote() first.
    FileItem remoteItem(const QString& name) const
    {
        for (const FileItem& item : session->pane(PaneSide::remote).items())
            if (item.name == name)
                return item;
        // There is no sensible item to return, and going on with an empty one would blur the
        // cause, so the whole test program is aborted.
        qFatal("%s is not listed", qPrintable(name));
    }

    // An item the test just made: the pane is listed again first (the session does not
    // watch the folder).
    FileItem localItem(const QString& name)
    {
        if (!namesOf(session->pane(PaneSide::local).items()).contains(name))
            session->loadLocal();
        // On failure the QTRY macros execute a bare return, which does not compile in a function
        // returning a FileItem. The lambda returns void and takes it; the failure is recorded all
        // the same.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()).contains(name), waitMs); }();
        for (const FileItem& item : session->pane(PaneSide::local).items())
            if (item.name == name)
                return item;
        // Reached when the wait above timed out, so the test has already failed and the empty item
        // merely lets it end.
        return {};
    }

    QStringList remoteNames() const { return namesOf(session->pane(PaneSide::remote).items()); }

    // Waits for the question, then lets its flow go on as far as it runs without the disk.
    void waitForQuestions(std::size_t count)
    {
        // The count is the total since the test began, not the number of new questions: after one
        // answered question, waiting for the next means passing 2.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->prompts->asked.size(), count, waitMs);
        QCoreApplication::processEvents();
    }

    // The message stays until it is cleared, so a test that expects a second failure must call
    // setErrorMessage(std::nullopt) in between, or the wait here ends at once on the old text. The
    // log is read without waiting and must hold the line as soon as the window shows the message.
    void expectError(const PemoError& error)
    {
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        QCOMPARE(*session->errorMessage(), userMessage(error));
        QVERIFY(fixture->logLines(LogEntry::Level::error).contains(userMessage(error)));
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SessionFixture>();
        // Set before the session is created, so that nothing it does can reach the user's own
        // folders, and set again for each test because the paths depend on the new fixture's
        // home().
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home() + u"/.cache"_s));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home() + u"/.local/share"_s));
        QVERIFY(QDir().mkpath(home() + u"/.local/share"_s));
        session = SessionModel::create(fixture->state);
        // Tests write files with local() and expect them in the pane, which holds only once the
        // pane has arrived at home().
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).path(), home(), waitMs);
    }

    // Takes things down in dependency order: the test's own hold on the server, then the session,
    // then the fixture whose state the session uses. If the QVERIFY fails, the reset is skipped,
    // and the next init() replaces the fixture.
    void cleanup()
    {
        server.reset();
        QVERIFY(fixture->closeAndRelease(session));
        fixture.reset();
    }

    // The cancelled rows still carry the name "Reports", so a flow that looked at the text and
    // ignored the button would make the folder and fail.
    void newFolderAsksForItsNameOnEitherSide_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<AlertAnswer>("answer");
        QTest::addColumn<bool>("made");

        QTest::newRow("server") << true << confirmed(u"Reports"_s) << true;
        QTest::newRow("server, cancelled") << true << AlertAnswer{1, u"Reports"_s, false} << false;
        QTest::newRow("server, empty name") << true << confirmed() << false;
        QTest::newRow("computer") << false << confirmed(u"Reports"_s) << true;
        QTest::newRow("computer, cancelled") << false << AlertAnswer{1, u"Reports"_s, false} << false;
    }

    void newFolderAsksForItsNameOnEitherSide()
    {
        QFETCH(bool, remote);
        QFETCH(AlertAnswer, answer);
        QFETCH(bool, made);
        connectedTo({u"a.txt"_s});
        fixture->prompts->answers.push_back(answer);

        // The answer has to be in the queue before this call, since the question may be asked and
        // answered as soon as the flow starts.
        session->newFolder(remote ? PaneSide::remote : PaneSide::local);
        waitForQuestions(1);
        const AlertSpec& asked = fixture->prompts->asked.front();
        QCOMPARE(asked.message, L(u"Neuer Ordner"_s, u"New Folder"_s));
        // The field is prefilled with the question's own wording, which thus doubles as the
        // suggested folder name.
        QCOMPARE(asked.textField, std::optional(asked.message));

        const QString shownName = u"Reports"_s;
        if (made) {
            if (remote) {
                QTRY_VERIFY_WITH_TIMEOUT(remoteNames().contains(shownName), waitMs);
                QVERIFY(server->files->exists(u"/home/user/Reports"_s, {}));
                QVERIFY(fixture->logLines(LogEntry::Level::info)
                            .contains(L(u"Ordner angelegt: /home/user/Reports"_s, u"Folder created: /home/user/Reports"_s)));
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()).contains(shownName), waitMs);
                QVERIFY(QFileInfo(local(shownName)).isDir());
            }
        } else {
            // Nothing signals that nothing happened. The question is known to be answered, so this
            // short wait gives a wrongly started creation time to show itself before the checks.
            QTest::qWait(100);
            // Both sides are checked whichever one was asked about, so a folder made on the wrong
            // side is noticed too.
            QVERIFY(!server->files->exists(u"/home/user/Reports"_s, {}));
            QVERIFY(!QFileInfo::exists(local(shownName)));
        }
        QVERIFY(!session->errorMessage());
    }

    // Without connectedTo() the remote pane has no server behind it. The name is queued as usual,
    // and the missing connection has to surface as an error in the window and the log instead of
    // being ignored.
    void aServerFolderWithoutAConnectionFailsAfterTheName()
    {
        fixture->prompts->answers.push_back(confirmed(u"Reports"_s));
        session->newFolder(PaneSide::remote);
        expectError(PemoError::notConnected());
    }

    void renameRenamesOnItsSideAndRefusesTakenNames()
    {
        connectedTo({u"a.txt"_s, u"b.txt"_s});
        writeFile(local(u"one.txt"_s), "one");
        writeFile(local(u"two.txt"_s), "two");

        fixture->prompts->answers.push_back(confirmed(u"c.txt"_s));
        session->rename(remoteItem(u"a.txt"_s), PaneSide::remote);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QTRY_COMPARE_WITH_TIMEOUT(remoteNames(), (QStringList{u"b.txt"_s, u"c.txt"_s}), waitMs);
        QCOMPARE(fixture->prompts->asked.back().message, L(u"„a.txt“ umbenennen"_s, u"Rename “a.txt”"_s));
        // The field starts with the current name, so confirming it unchanged is the "same name"
        // case of the next test.
        QCOMPARE(fixture->prompts->asked.back().textField, std::optional(u"a.txt"_s));
        QVERIFY(fixture->logLines(LogEntry::Level::info)
                    .contains(L(u"Umbenannt: /home/user/a.txt → c.txt"_s, u"Renamed: /home/user/a.txt → c.txt"_s)));

        // A taken name changes nothing on either side.
        fixture->prompts->answers.push_back(confirmed(u"b.txt"_s));
        session->rename(remoteItem(u"c.txt"_s), PaneSide::remote);
        expectError(PemoError::alreadyExists(u"b.txt"_s));
        // The file now called c.txt was seeded as a.txt and still holds that text: the refused
        // rename neither moved nor replaced it.
        QCOMPARE(server->files->data(u"/home/user/c.txt"_s), std::optional(QByteArray("a.txt")));
        // Without clearing the message, the next wait for an error would be met by this old one.
        session->setErrorMessage(std::nullopt);

        fixture->prompts->answers.push_back(confirmed(u"two.txt"_s));
        session->rename(localItem(u"one.txt"_s), PaneSide::local);
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        // The wording of the local error is left open here. What counts is that both files keep
        // their content: a plain rename on a POSIX system would have silently replaced two.txt.
        QCOMPARE(contentOf(local(u"two.txt"_s)), QByteArray("two"));
        QCOMPARE(contentOf(local(u"one.txt"_s)), QByteArray("one"));
        session->setErrorMessage(std::nullopt);

        fixture->prompts->answers.push_back(confirmed(u"three.txt"_s));
        // The same file then takes a free name, which shows that the refusal left it usable.
        session->rename(localItem(u"one.txt"_s), PaneSide::local);
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()).contains(u"three.txt"_s), waitMs);
        QCOMPARE(contentOf(local(u"three.txt"_s)), QByteArray("one"));
    }

    // These answers must end the flow without an error. A slash would turn the rename into a move
    // to another folder, so "sub/a.txt" counts as no valid name; the cancelled row carries a
    // usable new name to show that the button decides.
    void renamingToNothingNewDoesNothing_data()
    {
        QTest::addColumn<AlertAnswer>("answer");
        QTest::newRow("same name") << confirmed(u"a.txt"_s);
        QTest::newRow("empty") << confirmed();
        QTest::newRow("with a slash") << confirmed(u"sub/a.txt"_s);
        QTest::newRow("cancelled") << AlertAnswer{1, u"b.txt"_s, false};
    }

    void renamingToNothingNewDoesNothing()
    {
        QFETCH(AlertAnswer, answer);
        connectedTo({u"a.txt"_s});
        fixture->prompts->answers.push_back(answer);
        session->rename(remoteItem(u"a.txt"_s), PaneSide::remote);
        waitForQuestions(1);
        QTest::qWait(100);
        QCOMPARE(remoteNames(), QStringList{u"a.txt"_s});
        QVERIFY(server->files->exists(u"/home/user/a.txt"_s, {}));
        QVERIFY(!session->errorMessage());
        // A rename is logged with the old path, so filtering for a.txt would find such a line
        // whatever the new name was.
        QVERIFY(fixture->logLines(LogEntry::Level::info).filter(u"a.txt"_s).isEmpty());
    }

    // The second of three fails: the first stays deleted and logged, the third untouched, and
    // the pane shows what is left.
    void aServerDeleteStopsAtItsFirstFailureAndListsAnyway()
    {
        connectedTo({u"one.txt"_s, u"two.txt"_s, u"three.txt"_s});
        const QList<FileItem> items{remoteItem(u"one.txt"_s), remoteItem(u"two.txt"_s), remoteItem(u"three.txt"_s)};
        // Removed behind the session's back after the three items were collected. The pane still
        // lists two.txt, so the deletion reaches it second and fails there.
        server->files->removeFile(u"/home/user/two.txt"_s, {});
        fixture->prompts->answers.push_back(confirmed());

        session->remove(items, PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        QCOMPARE(fixture->prompts->asked.front().message,
                 L(u"3 Objekte auf dem Server löschen?"_s, u"Delete 3 items on the server?"_s));
        QVERIFY(!server->files->exists(u"/home/user/one.txt"_s, {}));
        QVERIFY(server->files->exists(u"/home/user/three.txt"_s, {}));
        QVERIFY(fixture->logLines(LogEntry::Level::info)
                    .contains(L(u"Gelöscht: /home/user/one.txt"_s, u"Deleted: /home/user/one.txt"_s)));
        QVERIFY(fixture->logLines(LogEntry::Level::info).filter(u"three.txt"_s).isEmpty());
        // Until it is listed again the pane shows all three names, so the disappearance of one.txt
        // and two.txt proves a new listing after the failure.
        QTRY_COMPARE_WITH_TIMEOUT(remoteNames(), QStringList{u"three.txt"_s}, waitMs);
    }

    // A single item is named in the question, while several are counted, as in the test above with
    // its 3 items. Cancelling must leave the file on the server.
    void aServerDeleteAsksEveryTime()
    {
        connectedTo({u"a.txt"_s});
        fixture->prompts->answers.push_back(cancelled());
        session->remove({remoteItem(u"a.txt"_s)}, PaneSide::remote);
        waitForQuestions(1);
        const AlertSpec& asked = fixture->prompts->asked.front();
        QCOMPARE(asked.message, L(u"„a.txt“ auf dem Server löschen?"_s, u"Delete „a.txt“ on the server?"_s));
        QCOMPARE(asked.style, AlertSpec::Style::warning);
        QTest::qWait(100);
        QVERIFY(server->files->exists(u"/home/user/a.txt"_s, {}));
    }

    // In the "not asked" row a cancelling answer is queued all the same: if the question were
    // asked after all, it would stop the deletion and the row would fail.
    void localDeletesGoToTheTrashAskingWhenTheSettingsWant_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<AlertAnswer>("answer");
        QTest::addColumn<bool>("trashed");
        QTest::newRow("asked, confirmed") << true << confirmed() << true;
        QTest::newRow("asked, cancelled") << true << cancelled() << false;
        QTest::newRow("not asked") << false << cancelled() << true;
    }

    void localDeletesGoToTheTrashAskingWhenTheSettingsWant()
    {
        QFETCH(bool, confirm);
        QFETCH(AlertAnswer, answer);
        QFETCH(bool, trashed);
        // Settings are read, changed and set back as a whole, so the other values stay as the
        // fixture made them.
        AppSettings settings = fixture->state->settings();
        settings.confirmDeletes = confirm;
        fixture->state->setSettings(settings);
        writeFile(local(u"old.txt"_s), "old");
        writeFile(local(u"older.txt"_s), "older");
        fixture->prompts->answers.push_back(answer);

        session->remove({localItem(u"old.txt"_s), localItem(u"older.txt"_s)}, PaneSide::local);
        if (confirm) {
            waitForQuestions(1);
            QCOMPARE(fixture->prompts->asked.front().message,
                     L(u"2 Objekte in den Papierkorb legen?"_s, u"Move 2 items to the Trash?"_s));
        }
        // Follows from XDG_DATA_HOME as set in init(). In the desktop Trash layout files/ holds
        // the deleted content and info/ one .trashinfo file for each entry; the checks below look
        // at both halves.
        const QString trash = home() + u"/.local/share/Trash"_s;
        if (trashed) {
            QTRY_VERIFY_WITH_TIMEOUT(!namesOf(session->pane(PaneSide::local).items()).contains(u"old.txt"_s), waitMs);
            // Checked without waiting, although only old.txt was waited for: the pane is expected
            // to be listed again after both items are gone, not after the first.
            QVERIFY(!QFileInfo::exists(local(u"older.txt"_s)));
            QCOMPARE(contentOf(trash + u"/files/old.txt"_s), QByteArray("old"));
            QVERIFY(QFileInfo::exists(trash + u"/info/older.txt.trashinfo"_s));
        } else {
            QTest::qWait(100);
            QVERIFY(QFileInfo::exists(local(u"old.txt"_s)));
            QVERIFY(!QFileInfo::exists(trash + u"/files/old.txt"_s));
        }
        if (!confirm)
            QVERIFY(fixture->prompts->asked.empty());
        QVERIFY(!session->errorMessage());
    }

    // A copy's name is searched for on its own side. Locally "report copy.txt" is taken, so
    // report.txt becomes "report copy 2.txt" while notes.txt gets the plain "notes copy.txt". On
    // the server nothing is in the way, and the first copy name is used.
    void duplicatesTakeFreeCopyNamesBesideTheirOriginals()
    {
        connectedTo({u"report.txt"_s});
        writeFile(local(u"report.txt"_s));
        writeFile(local(u"notes.txt"_s));
        writeFile(local(L(u"report Kopie.txt"_s, u"report copy.txt"_s)));

        session->duplicate({localItem(u"report.txt"_s), localItem(u"notes.txt"_s)}, PaneSide::local);
        const QString copy = L(u"Kopie"_s, u"copy"_s);
        // Waits for the second item's copy, so the first one's can be checked straight afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(
            namesOf(session->pane(PaneSide::local).items()).contains(u"notes "_s + copy + u".txt"_s), waitMs);
        QVERIFY(namesOf(session->pane(PaneSide::local).items()).contains(u"report "_s + copy + u" 2.txt"_s));

        session->duplicate({remoteItem(u"report.txt"_s)}, PaneSide::remote);
        const QString remoteCopy = u"report "_s + copy + u".txt"_s;
        QTRY_VERIFY_WITH_TIMEOUT(remoteNames().contains(remoteCopy), waitMs);
        QCOMPARE(server->files->data(u"/home/user/"_s + remoteCopy), std::optional(QByteArray("report.txt")));
        QVERIFY(fixture->logLines(LogEntry::Level::info)
                    .contains(L(u"Dupliziert: /home/user/report.txt → "_s, u"Duplicated: /home/user/report.txt → "_s) +
                              remoteCopy));
    }

    // A file, then a folder: the file is copied and logged, the folder refused, and the pane
    // is not listed again.
    void aServerFolderIsNotDuplicated()
    {
        connectedTo({u"a.txt"_s});
        // Made directly on the server, so the pane learns of it only through the listing run next;
        // remoteItem() would abort without it.
        server->files->createDirectory(u"/home/user/docs"_s, {});
        testing::run(session->loadRemote());

        // The order matters: the file has to come first to be copied before the folder ends the
        // run.
        session->duplicate({remoteItem(u"a.txt"_s), remoteItem(u"docs"_s)}, PaneSide::remote);
        expectError(PemoError::unsupported(L(u"Das Duplizieren von Ordnern auf dem Server"_s,
                                             u"Duplicating folders on the server"_s)));
        const QString copy = u"a "_s + L(u"Kopie"_s, u"copy"_s) + u".txt"_s;
        QVERIFY(server->files->exists(u"/home/user/"_s + copy, {}));
        // The copy exists on the server but is missing from the pane, which still shows the
        // listing from before the duplication.
        QVERIFY(!remoteNames().contains(copy));
    }

    void serverMovesLeaveWhatIsThereAndReplaceNothing()
    {
        connectedTo({u"a.txt"_s, u"b.txt"_s, u"docs/b.txt"_s});
        const QString docs = u"/home/user/docs"_s;

        // Already in the folder, the folder itself, and one that moves.
        session->moveRemote({u"/home/user/docs/b.txt"_s, docs, u"/home/user/a.txt"_s}, docs);
        // Of the three paths only a.txt may leave the pane. The other two are passed over without
        // an error, as docs cannot go into itself and docs/b.txt is already there.
        QTRY_VERIFY_WITH_TIMEOUT(!remoteNames().contains(u"a.txt"_s), waitMs);
        QVERIFY(server->files->exists(docs + u"/a.txt"_s, {}));
        // A move's log line contains an arrow, so comparing the filtered list as a whole proves
        // that exactly one item was moved and that the skipped ones left no line.
        QCOMPARE(fixture->logLines(LogEntry::Level::info).filter(u"→"_s),
                 QStringList{L(u"Verschoben: /home/user/a.txt → /home/user/docs/a.txt"_s,
                               u"Moved: /home/user/a.txt → /home/user/docs/a.txt"_s)});

        session->moveRemote({u"/home/user/b.txt"_s}, docs);
        // The error names the full target path, whereas a refused rename names just the new name.
        expectError(PemoError::alreadyExists(docs + u"/b.txt"_s));
        // The two b.txt files were seeded with different texts, docs/b.txt and b.txt, so these
        // comparisons would reveal either one replacing the other.
        QCOMPARE(server->files->data(docs + u"/b.txt"_s), std::optional(QByteArray("docs/b.txt")));
        QCOMPARE(server->files->data(u"/home/user/b.txt"_s), std::optional(QByteArray("b.txt")));
    }

    void localMovesLeaveWhatIsThereAndReplaceNothing()
    {
        writeFile(local(u"a.txt"_s), "a");
        writeFile(local(u"b.txt"_s), "b");
        writeFile(local(u"docs/b.txt"_s), "docs b");
        // Called for its wait, not its result: it lists the pane again until the new files are in
        // it. Otherwise the wait for a.txt to vanish would pass at once on a listing that never
        // had it.
        localItem(u"docs"_s);

        session->moveLocal({local(u"docs/b.txt"_s), local(u"a.txt"_s)}, local(u"docs"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!namesOf(session->pane(PaneSide::local).items()).contains(u"a.txt"_s), waitMs);
        QCOMPARE(contentOf(local(u"docs/a.txt"_s)), QByteArray("a"));

        // docs/b.txt already exists, so this must fail and leave both files with their own
        // content.
        session->moveLocal({local(u"b.txt"_s)}, local(u"docs"_s));
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        QCOMPARE(contentOf(local(u"docs/b.txt"_s)), QByteArray("docs b"));
        QCOMPARE(contentOf(local(u"b.txt"_s)), QByteArray("b"));
    }

    void previewsShowLocalFilesAtOnceAndServerFilesFromTheCache()
    {
        connectedTo({u"page.html"_s});
        writeFile(local(u"notes.txt"_s));
        server->files->createDirectory(u"/home/user/docs"_s, {});
        testing::run(session->loadRemote());

        session->preview(localItem(u"notes.txt"_s), PaneSide::local);
        // Compared without waiting, because a local file needs no download and its path is set
        // within the call.
        QCOMPARE(session->previewPath(), std::optional(local(u"notes.txt"_s)));
        // Cleared so that the check after the two folders cannot be confused by this path.
        session->setPreviewPath(std::nullopt);

        QDir(home()).mkdir(u"Sites"_s);
        // Folders have no preview on either side. They are ignored silently, so a short wait
        // stands in for a signal before the path is checked.
        session->preview(remoteItem(u"docs"_s), PaneSide::remote);
        session->preview(localItem(u"Sites"_s), PaneSide::local);
        QTest::qWait(100);
        QVERIFY(!session->previewPath());

        session->preview(remoteItem(u"page.html"_s), PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(session->previewPath().has_value(), waitMs);
        const QString path = *session->previewPath();
        // The start and the end of the path are fixed, the part between is left open: the copy
        // lies somewhere below the preview cache and keeps the server file's name.
        QVERIFY2(path.startsWith(home() + u"/.cache/ftp-pemo/preview/"_s), qPrintable(path));
        QVERIFY(path.endsWith(u"/page.html"_s));
        QCOMPARE(contentOf(path), QByteArray("page.html"));
    }

    // The second row expects the desktop's default application as the fallback when the chosen
    // editor is absent. The third has the fake code on PATH as well, which proves that the setting
    // decides and not what is installed.
    void editingDownloadsRegistersAndOpensTheEditor_data()
    {
        QTest::addColumn<AppSettings::Editor>("editor");
        QTest::addColumn<bool>("launcher"); // a fake code on PATH
        QTest::newRow("Visual Studio Code") << AppSettings::Editor::vsCode << true;
        QTest::newRow("Visual Studio Code not installed") << AppSettings::Editor::vsCode << false;
        QTest::newRow("default application") << AppSettings::Editor::systemDefault << true;
    }

    void editingDownloadsRegistersAndOpensTheEditor()
    {
        QFETCH(AppSettings::Editor, editor);
        QFETCH(bool, launcher);
        // Has to live until the end of the test, since the session starts the program later and
        // the checks at the bottom read what the fake recorded.
        const FakePrograms programs(launcher ? QStringList{u"code"_s} : QStringList{});
        // The fakes are added to PATH and do not hide what is already there, so a real code would
        // be found and started here. Only this row is skipped.
        if (!launcher && fixture->platform->findProgram(u"code"_s))
            QSKIP("a real code is installed on this machine");
        AppSettings settings = fixture->state->settings();
        settings.editor = editor;
        fixture->state->setSettings(settings);
        const Bookmark bookmark = connectedTo({u"site.conf"_s});

        session->editRemote(remoteItem(u"site.conf"_s));
        // The edit is registered once the download is done, so its entry marks the point where the
        // local copy can be inspected.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state->edits().size(), qsizetype(1), waitMs);
        const RemoteEdit edit = fixture->state->edits().front();
        QCOMPARE(edit.remotePath, u"/home/user/site.conf"_s);
        QCOMPARE(edit.bookmarkID, bookmark.id);
        QVERIFY(edit.localPath.startsWith(home() + u"/.cache/ftp-pemo/edit/"_s));
        QCOMPARE(contentOf(edit.localPath), QByteArray("site.conf"));
        QVERIFY(edit.baseline);
        // The seeded content is the file's own name, and "site.conf" has 9 bytes. The size must
        // match what the server held at download.
        QCOMPARE(edit.baseline->size, qint64(9));
        QTRY_VERIFY_WITH_TIMEOUT(fixture->logLines(LogEntry::Level::info)
                                     .contains(L(u"Zum Bearbeiten geöffnet: /home/user/site.conf. Beim Speichern wird "
                                                 u"automatisch hochgeladen."_s,
                                                 u"Opened for editing: /home/user/site.conf. Saving uploads automatically."_s)),
                                 waitMs);
        // Exactly one of the two ways may be taken: each branch waits for its own program or
        // address and then checks that the other was not used.
        if (editor == AppSettings::Editor::vsCode && launcher) {
            QTRY_VERIFY_WITH_TIMEOUT(programs.ran(u"code"_s), waitMs);
            QCOMPARE(programs.arguments(u"code"_s), QStringList{edit.localPath});
            QVERIFY(fixture->platform->openedUrls().isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->openedUrls(), QList{QUrl::fromLocalFile(edit.localPath)}, waitMs);
            QVERIFY(!programs.ran(u"code"_s));
        }
        QVERIFY(!session->errorMessage());
    }

    void editingNeedsAConnectionAndAFile()
    {
        server = fixture->opener->add(u"Files"_s);
        // Nothing is listed before the connection, so the item is built by hand. Both this call
        // and the later one for a folder must be ignored without an error or a registered edit.
        session->editRemote(FileItem{u"a.txt"_s, u"/home/user/a.txt"_s, false, false, 1, date, std::nullopt});
        // Adds the server under the same name once more, now with the connection the second half
        // of the test needs.
        connectedTo({});
        server->files->createDirectory(u"/home/user/docs"_s, {});
        testing::run(session->loadRemote());
        session->editRemote(remoteItem(u"docs"_s));
        QTest::qWait(100);
        QVERIFY(fixture->state->edits().isEmpty());
        QVERIFY(!session->errorMessage());
    }

    void zipContentsOfEitherSideAndArchivesOfTheLocalOne()
    {
        connectedTo({});
        writeFile(local(u"Photos/a.jpg"_s), "jpeg");
        // Takes the obvious name for the archive. As it is no archive itself, the new one must go
        // to "Photos 2.zip" and leave these bytes alone.
        writeFile(local(u"Photos.zip"_s), "not yet");
        const FileItem photos = localItem(u"Photos"_s);

        session->compress({photos});
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()).contains(u"Photos 2.zip"_s), waitMs);
        QCOMPARE(contentOf(local(u"Photos.zip"_s)), QByteArray("not yet"));
        QVERIFY(fixture->logLines(LogEntry::Level::success)
                    .contains(L(u"ZIP-Archiv angelegt: "_s, u"ZIP archive created: "_s) + local(u"Photos 2.zip"_s)));

        session->showZipContents(localItem(u"Photos 2.zip"_s), PaneSide::local);
        QTRY_VERIFY_WITH_TIMEOUT(session->zipListing().has_value(), waitMs);
        QCOMPARE(session->zipListing()->name, u"Photos 2.zip"_s);
        QVERIFY(session->zipListing()->text.contains(u"Photos/a.jpg"_s));
        // The second listing replaces the first, so has_value() is already true by then. A changed
        // id is what shows that the new one has arrived.
        const QUuid first = session->zipListing()->id;

        // The same archive on the server is downloaded and listed.
        server->files->addFile(u"/home/user/Backup.ZIP"_s, contentOf(local(u"Photos 2.zip"_s)), date);
        testing::run(session->loadRemote());
        // The upper-case extension must be accepted as well, and the listing carries the server's
        // file name, not that of a downloaded copy.
        session->showZipContents(remoteItem(u"Backup.ZIP"_s), PaneSide::remote);
        QTRY_VERIFY_WITH_TIMEOUT(session->zipListing()->id != first, waitMs);
        QCOMPARE(session->zipListing()->name, u"Backup.ZIP"_s);
        QVERIFY(session->zipListing()->text.contains(u"Photos/a.jpg"_s));

        // Extracting beside an existing folder of that name takes the next free one.
        QVERIFY(QFile::rename(local(u"Photos 2.zip"_s), local(u"report.zip"_s)));
        // The target folder is named after the archive, not after the Photos folder packed in it:
        // report.zip would go to "report", and as that is taken now, to "report 2".
        QDir(home()).mkdir(u"report"_s);
        session->extract(localItem(u"report.zip"_s));
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()).contains(u"report 2"_s), waitMs);
        // The archive's one folder is the new folder, not a level inside it.
        QCOMPARE(contentOf(local(u"report 2/a.jpg"_s)), QByteArray("jpeg"));
        QVERIFY(fixture->logLines(LogEntry::Level::success)
                    .contains(L(u"„report.zip“ entpackt nach "_s, u"“report.zip” extracted into "_s) + local(u"report 2"_s)));
        QVERIFY(!session->errorMessage());
    }

    void aFileThatIsNoArchiveShowsTheToolsError()
    {
        writeFile(local(u"fake.zip"_s), "plain text");
        session->showZipContents(localItem(u"fake.zip"_s), PaneSide::local);
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        QVERIFY(!session->zipListing());
        // The wording comes from the external tool and may differ between machines, so the
        // window's text is compared with the log instead of a fixed string.
        QVERIFY(fixture->logLines(LogEntry::Level::error).contains(*session->errorMessage()));
    }

    void theTerminalRunsTheBookmarksScript_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::newRow("SFTP") << ProtocolKind::sftp;
        QTest::newRow("FTP") << ProtocolKind::ftp;
    }

    // For SFTP the session writes a small shell script and hands it to the terminal; other kinds
    // get a message and no script. The first call, made before connecting, must have no effect,
    // which the count of exactly one script confirms later.
    void theTerminalRunsTheBookmarksScript()
    {
        QFETCH(ProtocolKind, kind);
        const FakePrograms terminal({u"xdg-terminal-exec"_s});
        session->openTerminal(); // not connected: nothing
        const Bookmark bookmark = connectedTo({}, kind);

        session->openTerminal();
        if (kind != ProtocolKind::sftp) {
            // Read without waiting: the kind is checked within the call, before any work is
            // started.
            QCOMPARE(session->errorMessage(), std::optional(L(u"Ein Terminal gibt es nur für SFTP-Verbindungen (SSH)."_s,
                                                              u"A terminal is only available for SFTP (SSH) connections."_s)));
            QTest::qWait(100);
            QVERIFY(fixture->platform->terminalScripts().isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->terminalScripts().size(), qsizetype(1), waitMs);
        const QString script = fixture->platform->terminalScripts().front();
        QCOMPARE(QFileInfo(script).path(), home() + u"/.cache/ftp-pemo/terminal"_s);
        // Port, user and host come from the bookmark. The user and host are quoted for the shell,
        // -- ends the options so that a host cannot be read as one, and exec replaces the shell
        // with ssh.
        QCOMPARE(QString::fromUtf8(contentOf(script)),
                 u"#!/bin/sh\nexec /usr/bin/ssh -p 22 -l 'user' -- '"_s + bookmark.host + u"'\n"_s);
        // The struct keyword is required, because the function of the same name hides the type.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(script).constData(), &status), 0);
        // The mask drops the file type bits and leaves the permissions. 0700 lets the owner run
        // the script and keeps other users from reading or changing it.
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
    }

    void withoutATerminalProgramTheWindowSaysSo()
    {
        connectedTo({});
        const QByteArray path = qgetenv("PATH");
        // PATH is replaced as a whole, since a folder put in front would still let an installed
        // terminal be found. It stays so until the message is there, as the search need not be
        // over when openTerminal() returns.
        qputenv("PATH", QFile::encodeName(home())); // no terminal here
        session->openTerminal();
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage(), waitMs);
        qputenv("PATH", path);
        QCOMPARE(*session->errorMessage(), ServerHandOver::noTerminalMessage());
        QVERIFY(fixture->platform->terminalScripts().isEmpty());
    }

    void sftpMountsWithSshfsAndTheStoredPasswordOnItsInput()
    {
        const FakePrograms programs({u"sshfs"_s});
        server = fixture->opener->add(u"My Server"_s);
        // connectedTo() does not fit here: it stores no password for SFTP and always uses the name
        // "Files", while this test needs a stored password and a name with a space for the mount
        // folder.
        Bookmark bookmark = fixture->saved(u"My Server"_s);
        bookmark.authMethod = AuthMethod::password;
        testing::run(fixture->state->save(bookmark, u"s3cret,x"_s));
        connect(bookmark);

        session->mount();
        // The mount point is named after the bookmark, its space included, and must exist as a
        // folder. Opening it is the last visible step, so waiting for that covers the sshfs run
        // before it.
        const QString folder = home() + u"/ftp-pemo-Laufwerke/My Server"_s;
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->openedUrls(), QList{QUrl::fromLocalFile(folder)}, waitMs);
        QVERIFY(QFileInfo(folder).isDir());
        const QStringList arguments = programs.arguments(u"sshfs"_s);
        QCOMPARE(arguments.first(), u"user@"_s + bookmark.host + u":/home/user"_s);
        QVERIFY(arguments.contains(u"password_stdin"_s));
        // Command lines can be seen by other processes of the machine, so the password may appear
        // in none of the arguments.
        QVERIFY(!arguments.join(u' ').contains(u"s3cret"_s));
        // The password contains a comma, which would separate options in an sshfs -o list. On
        // standard input it needs no escaping and must arrive unchanged, followed by one line
        // break.
        QCOMPARE(programs.input(u"sshfs"_s), QByteArray("s3cret,x\n"));
        QVERIFY(fixture->logLines(LogEntry::Level::success)
                    .contains(L(u"Eingebunden unter "_s, u"Mounted at "_s) + folder + u"."_s));
    }

    // The second column is about gio alone. The S3 row has false there although it ends with a
    // message too, because no program is started for it.
    void otherKindsMountWithGioOrAreRefused_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<bool>("fails");
        QTest::newRow("FTP") << ProtocolKind::ftp << false;
        QTest::newRow("WebDAV, refused by gio") << ProtocolKind::webdav << true;
        QTest::newRow("S3") << ProtocolKind::s3 << false;
    }

    void otherKindsMountWithGioOrAreRefused()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(bool, fails);
        const FakePrograms programs({u"gio"_s});
        if (fails)
            programs.fail(u"gio"_s, "no such host\n");
        const Bookmark bookmark = connectedTo({}, kind);

        session->mount();
        // Ends on either outcome, so a row that goes the wrong way fails at the comparisons below
        // and not by a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage() || !fixture->platform->openedUrls().isEmpty(), waitMs);
        if (kind == ProtocolKind::s3) {
            QCOMPARE(*session->errorMessage(), L(u"Amazon S3 lässt sich nicht als Laufwerk einbinden."_s,
                                                 u"Amazon S3 cannot be mounted as a drive."_s));
            QVERIFY(!programs.ran(u"gio"_s));
            return;
        }
        // gio asks for the user and then the password, so both are sent as lines in that order,
        // and the password is kept out of the arguments.
        QCOMPARE(programs.input(u"gio"_s), QByteArray("user\npass\n"));
        QVERIFY(!programs.arguments(u"gio"_s).join(u' ').contains(u"pass"_s));
        // This line announces the attempt, so it is expected whether or not gio succeeds.
        QVERIFY(fixture->logLines(LogEntry::Level::info)
                    .contains(L(u"Binde "_s + bookmark.host + u" im Dateimanager ein …"_s,
                                u"Mounting "_s + bookmark.host + u" in the file manager…"_s)));
        if (fails) {
            // The tool's output goes into the sentence without its trailing line break: "no such
            // host\n" becomes (no such host).
            QCOMPARE(*session->errorMessage(), L(u"Das Einbinden ist fehlgeschlagen (no such host)."_s,
                                                 u"Mounting failed (no such host)."_s));
            // Filtered by the mount wording, because the success level is not reserved for mounts
            // and may hold other lines.
            QVERIFY(fixture->logLines(LogEntry::Level::success).filter(L(u"Eingebunden"_s, u"Mounted"_s)).isEmpty());
            QVERIFY(fixture->platform->openedUrls().isEmpty());
        } else {
            // The address mounted is the last argument, and the very same one has to be opened in
            // the file manager afterwards.
            const QUrl address(programs.arguments(u"gio"_s).last());
            QCOMPARE(address.scheme(), u"ftp"_s);
            QCOMPARE(fixture->platform->openedUrls(), QList{address});
            QVERIFY(!session->errorMessage());
        }
    }

    // The file manager is handed the local items, in their order.
    void showingInTheFileManagerHandsTheItemsToTheDesktop()
    {
        writeFile(local(u"notes.txt"_s));
        writeFile(local(u"b.txt"_s));
        // The order is deliberately not alphabetical, so a sorted list would fail the comparison.
        session->showInFileManager({localItem(u"notes.txt"_s), localItem(u"b.txt"_s)});
        const QStringList paths{local(u"notes.txt"_s), local(u"b.txt"_s)};
        // One inner list means that both paths were handed over in a single call, not one call for
        // each item.
        QCOMPARE(fixture->platform->revealedPaths(), QList<QStringList>{paths});
        QVERIFY(!session->errorMessage());
    }

    // Every program the window hands work to that fails or cannot start says so in the window
    // and in the log.
    void aProgramThatFailsIsReportedInTheWindowAndTheLog_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("failing"); // a fake that fails, else the desktop cannot start
        QTest::newRow("editor") << u"edit"_s << u"code"_s;
        QTest::newRow("the edit copy's default application") << u"edit"_s << QString();
        QTest::newRow("a local file's default application") << u"open"_s << QString();
        QTest::newRow("terminal") << u"terminal"_s << QString();
        QTest::newRow("gio") << u"mount WebDAV"_s << u"gio"_s;
        QTest::newRow("sshfs") << u"mount SFTP"_s << u"sshfs"_s;
        // Here the fake sshfs succeeds and the failure comes one step later, when the desktop is
        // asked to open the mounted folder.
        QTest::newRow("the mounted folder's file manager") << u"mount SFTP"_s << QString();
    }

    void aProgramThatFailsIsReportedInTheWindowAndTheLog()
    {
        QFETCH(QString, action);
        QFETCH(QString, failing);
        // All four programs are faked in every row, so no row can start a real one, and only the
        // one named in the table is told to fail.
        const FakePrograms programs({u"code"_s, u"gio"_s, u"sshfs"_s, u"xdg-terminal-exec"_s});
        QString expected;
        if (failing.isEmpty()) {
            expected = u"Could not start xdg-open: No such file or folder"_s;
            // With no failing program named, the platform itself refuses to start anything, and
            // its text must reach the window unchanged.
            fixture->platform->failWith(PemoError::generic(expected));
        } else {
            programs.fail(failing, "broken here\n");
            // The two kinds of hand-over word the same output differently: mounting puts the
            // trimmed text into its own sentence, while the editor's output is passed on as a
            // local file error.
            expected = action.startsWith(u"mount"_s) ? L(u"Das Einbinden ist fehlgeschlagen (broken here)."_s,
                                                           u"Mounting failed (broken here)."_s)
                                                       : userMessage(PemoError::localFile(u"broken here\n"_s));
        }
        AppSettings settings = fixture->state->settings();
        // Only the editor row may choose Visual Studio Code. The other edit row has to go through
        // the desktop, which is what fails there.
        settings.editor = failing == u"code"_s ? AppSettings::Editor::vsCode : AppSettings::Editor::systemDefault;
        fixture->state->setSettings(settings);
        connectedTo({u"site.conf"_s}, action == u"mount WebDAV"_s ? ProtocolKind::webdav : ProtocolKind::sftp);

        // For "open" the file is never written, as the platform fails before its existence could
        // matter.
        if (action == u"edit"_s)
            session->editRemote(remoteItem(u"site.conf"_s));
        else if (action == u"open"_s)
            session->openWithDesktop(QUrl::fromLocalFile(home() + u"/notes.txt"_s));
        else if (action == u"terminal"_s)
            session->openTerminal();
        else
            session->mount();
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage(), waitMs);
        QCOMPARE(*session->errorMessage(), expected);
        QVERIFY(fixture->logLines(LogEntry::Level::error).contains(expected));
        // Shows that the message comes from a program that ran and failed, not from one that could
        // not be started.
        if (!failing.isEmpty())
            QVERIFY(programs.ran(failing));
    }

    // An address no mount program may be given is refused with a message and a log line.
    void unmountableAddressesAreSaidSo_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QString>("host");
        QTest::newRow("FTP, a user in the host") << ProtocolKind::ftp << u"evil@127.0.0.1"_s;
        QTest::newRow("WebDAV, a slash") << ProtocolKind::webdav << u"bad/host"_s;
        QTest::newRow("FTP, an option") << ProtocolKind::ftp << u"--help"_s;
        QTest::newRow("SFTP, a user in the host") << ProtocolKind::sftp << u"evil@127.0.0.1"_s;
    }

    void unmountableAddressesAreSaidSo()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QString, host);
        const FakePrograms programs({u"gio"_s, u"sshfs"_s});
        server = fixture->opener->add(u"Files"_s);
        Bookmark bookmark = fixture->saved(u"Files"_s);
        bookmark.kind = kind;
        bookmark.authMethod = AuthMethod::password;
        bookmark.host = host;
        testing::run(fixture->state->save(bookmark, u"pass"_s));
        // The in-memory server connects whatever the host says, so the address is judged for the
        // first time when mounting.
        connect(bookmark);

        session->mount();
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage(), waitMs);
        const QString expected =
            L(u"„Files“ lässt sich nicht einbinden: Die Serveradresse „"_s + host + u"“ ist ungültig."_s,
              u"“Files” cannot be mounted: the server address “"_s + host + u"” is not valid."_s);
        QCOMPARE(*session->errorMessage(), expected);
        QVERIFY(fixture->logLines(LogEntry::Level::error).contains(expected));
        // The refusal must come before any program is started; a message after a failed run would
        // not do.
        QVERIFY(!programs.ran(u"gio"_s) && !programs.ran(u"sshfs"_s));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SessionFileActionsTests)
#include "SessionFileActionsTests.moc"
