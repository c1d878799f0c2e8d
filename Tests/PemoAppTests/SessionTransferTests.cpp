// Upload and download preparation of a window against in-memory servers and the real
// engine: the server folders an upload makes, hidden entries, existing files decided by the
// policy or by the existing-file question, and what is queued and logged in each case.

#include <QtTest>

#include <QDirIterator>
#include <QScopeGuard>

#include <atomic>

#include "L10n.hpp"
#include "Panes/ConflictSheetModel.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Session/TransferPreparation.hpp"
#include "Support/SessionTestSupport.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// These types serve as columns in the data tables below. The declarations have to stand outside
// any namespace and before their first use.
Q_DECLARE_METATYPE(pemo::ExistingFilePolicy)
Q_DECLARE_METATYPE(pemo::HiddenFilePolicy)
Q_DECLARE_METATYPE(pemo::TransferDirection)

namespace {

// Long enough for a loaded machine running the sanitizer build.
constexpr int waitMs = 30000;
// A wait for a state that only QtTest's limit for one function ends: for the cases whose
// time grows with their size rather than stopping at a state that may never come.
constexpr int untilReached = 24 * 3600 * 1000;

// One fixed time for both sides. A local file and a server file with the same content and this
// date count as identical, and a conflict is made by changing the content, the date or both.
const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Dates the file in a second step, because writing sets the time to now. The file is opened for
// reading and writing since its time can only be set while it is open, and this mode keeps the
// content. A file that cannot be dated aborts the run, as comparisons by date would mean nothing
// after that.
void writeDated(const QString& path, const QByteArray& data, const QDateTime& modified = date)
{
    writeFile(path, data);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(modified, QFileDevice::FileModificationTime))
        qFatal("cannot date %s", qPrintable(path));
}

// A record whose server path is the only part that matters. The rest is filler to make it
// complete, and nothing is transferred from it.
TransferRecord upload(const QString& remotePath)
{
    return TransferRecord{QUuid::createUuid(), QUuid(), TransferDirection::upload, u"/local/x"_s, remotePath, 1, 0,
                          TransferState::pending, TransferPriority::normal, std::nullopt,
                          QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
}

QList<TransferRecord> uploads(const QStringList& remotePaths)
{
    QList<TransferRecord> records;
    for (const QString& path : remotePaths)
        records.append(upload(path));
    return records;
}

} // namespace

// Each test gets a fixture, an in-memory server and a session of its own from init. The server is
// registered under the name Files, and the bookmarks carry that same name. Tests act through the
// session, wait for the preparation to end, and then look at the engine's queue, the log, the
// questions asked and the files on both sides.
class SessionTransferTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionFixture> fixture;
    // Shared with the fixture's opener, so a test can put files on the server and inspect it while
    // the session is connected to it.
    std::shared_ptr<SessionServer> server;
    std::shared_ptr<SessionModel> session;

    // Returns once the server pane stands in the start folder. That says nothing about its rows,
    // so tests that need them wait for them separately. The name hides QObject's own connect
    // inside this class.
    void connect(const Bookmark& bookmark)
    {
        session->connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).path(), u"/home/user"_s, waitMs);
    }

    // A copy of the engine's queue at this moment, in queue order and with finished transfers
    // included.
    QList<TransferRecord> queued() const
    {
        QList<TransferRecord> records;
        for (const TransferSnapshot& snapshot : fixture->state->engineForTests().snapshot())
            records.append(snapshot.record);
        return records;
    }

    // Gives the destination of each record: the server path for an upload, the local path for a
    // download. Records are not filtered by direction, so it fits tests whose transfers all go one
    // way. The result is sorted, which makes it independent of the queue's order.
    QStringList queuedPaths(TransferDirection direction) const
    {
        QStringList paths;
        for (const TransferRecord& record : queued())
            paths << (direction == TransferDirection::upload ? record.remotePath : record.localPath);
        paths.sort();
        return paths;
    }

    // True for an empty queue as well, so callers check what was queued before they wait for this.
    // A failed transfer never counts as completed and makes that wait run out.
    bool allDone() const
    {
        const QList<TransferRecord> records = queued();
        return std::all_of(records.begin(), records.end(),
                           [](const TransferRecord& record) { return record.state == TransferState::completed; });
    }

    // The preparation has ended: no banner task and no question waiting.
    void waitForPreparation(int timeoutMs = waitMs) { QTRY_VERIFY_WITH_TIMEOUT(!session->hasActivity(), timeoutMs); }

    // The fixture's home folder is also where downloads go when no other folder is given.
    QString local(const QString& relative) const { return fixture->home() + u"/"_s + relative; }

    // The files below the home folder, relative to it and sorted; hidden ones left out.
    QStringList localFiles() const
    {
        // Only files are collected, so an empty folder does not show up in the result.
        QStringList files;
        QDirIterator it(fixture->home(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(fixture->home()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // The files below the server's /home/user, relative to it and sorted.
    QStringList serverFiles(const QString& folder = u"/home/user"_s) const
    {
        // Goes down into each folder, and cuts the same fixed start off each path at every depth:
        // /home/user/Sites/keep.txt becomes Sites/keep.txt. The folder passed in must therefore
        // lie in /home/user.
        QStringList files;
        for (const FileItem& item : server->files->list(folder, {})) {
            if (item.isDirectory)
                files << serverFiles(item.path);
            else
                files << item.path.mid(QStringLiteral("/home/user/").size());
        }
        files.sort();
        return files;
    }

    // A new state with the test's seams, and a new session on it.
    void restart(const std::function<void(AppState::Services&)>& adjust)
    {
        // Init has already built a fixture, which has to be taken down in the same order as after
        // a test. Call this before preparing anything, because files made in the earlier fixture
        // are not carried over.
        cleanup();
        fixture = std::make_unique<SessionFixture>(std::make_shared<InMemorySecretStore>(), adjust);
        // The opener belongs to the new fixture and knows no server yet.
        server = fixture->opener->add(u"Files"_s);
        session = SessionModel::create(fixture->state);
    }

    // A whole big folder selected row by row and copied, with a folder holding a hidden file
    // among the rows: every visible file is handed to the queue, the hidden one left out by
    // the bookmark; or a Cancel while the copy is being prepared ends it with nothing queued.
    // The size is what shows a step that grows with the square of the rows; each case is a
    // function of its own, so that QtTest's limit for one function (which spans all the rows
    // of a data table) applies to it alone, and it waits for its states with no bound of its
    // own, however long a busy machine or the sanitizers take.
    void copyLargeSelection(const QString& how, bool cancel)
    {
        // With the folder proj beside the files this makes 100,001 rows. As proj holds one visible
        // file, it also makes 100,001 transfers, which is why the checks below use count + 1.
        constexpr int count = 100'000;
        // What reaches the queue, recorded instead of run.
        auto handedOver = std::make_shared<std::optional<QList<TransferRecord>>>();
        // Replaces the last step of the preparation. The outer optional stays empty unless this
        // function is reached and allowed to begin, which tells "nothing was handed over" apart
        // from "an empty list was handed over".
        restart([handedOver](AppState::Services& services) {
            services.queueing = [handedOver](TransferEngine&, const TransferConflicts::Resolution& resolution,
                                             QueueCommit& commit) {
                // Claims the right to queue. When it is refused, as after a cancel, nothing may be
                // recorded.
                if (!commit.begin())
                    return false;
                *handedOver = resolution.records;
                return true;
            };
        });
        // The two local cases upload, the other three download. From this follow the side that
        // gets the files, the target and the half of each record that is checked.
        const bool up = how == u"upload" || how == u"local selection";
        const QString big = up ? local(u"big"_s) : u"/home/user/big"_s;
        const QString target = up ? u"/home/user"_s : fixture->home();
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << u"file %1.txt"_s.arg(i);
        // Local files are really written to disk, while those on the server exist in memory alone.
        for (const QString& name : names) {
            if (up)
                writeFile(big + u"/"_s + name);
            else
                server->files->addFile(big + u"/"_s + name, {}, date);
        }
        if (up) {
            writeFile(big + u"/proj/.env"_s);
            writeFile(big + u"/proj/main.c"_s);
        } else {
            server->files->addFile(big + u"/proj/.env"_s, {}, date);
            server->files->addFile(big + u"/proj/main.c"_s, {}, date);
        }
        // With the bookmark set to leave hidden entries out, the .env raises no question. That
        // nothing was asked at all is checked at the end.
        connect(fixture->saved(u"Files"_s, ExistingFilePolicy::ask, HiddenFilePolicy::skip));
        // A selection is made of rows in the pane, so the folder has to be listed completely
        // first. The plain upload case hands over paths instead and needs no listing.
        if (how == u"local selection") {
            session->navigateLocal(big);
            QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::local).items().size(), qsizetype(count + 1),
                                      untilReached);
        }
        // A drop from the server takes only rows that its pane holds, and a selection needs them
        // too. The plain download case gets its items directly.
        if (how == u"drop" || how == u"server selection") {
            session->navigateRemote(big);
            QTRY_COMPARE_WITH_TIMEOUT(session->pane(PaneSide::remote).items().size(), qsizetype(count + 1),
                                      untilReached);
        }
        // Noted after the listings made by connecting and navigating, so that a higher number
        // later can only come from the preparation. Listings are held from here and not earlier,
        // as connecting would otherwise never finish.
        const int listed = server->listings;
        if (cancel)
            server->holdListings();
        // Lets a held listing go even when a check fails and leaves early. Otherwise the
        // preparation would still be stuck in it while the test is being taken down.
        const auto letGo = qScopeGuard([this] { server->releaseListings(); });

        QStringList selected;
        QList<FileItem> items;
        if (up) {
            for (const QString& name : names)
                selected << big + u"/"_s + name;
            selected << big + u"/proj"_s;
        } else {
            // Read from the server's files directly, so the items are complete without waiting for
            // a pane.
            items = server->files->list(big, {});
            for (const FileItem& item : items)
                selected << item.path;
        }
        const PaneSide side = up ? PaneSide::local : PaneSide::remote;
        if (how == u"upload") {
            session->upload(selected);
        } else if (how == u"download") {
            session->download(items);
        } else if (how == u"drop") {
            session->drop(PaneSide::local, PaneSide::remote, selected, std::nullopt, Qt::CopyAction);
        } else {
            // The selection is a set of paths and has no order of its own.
            session->pane(side).setSelection(QSet<QString>(selected.begin(), selected.end()));
            if (up)
                session->uploadSelection();
            else
                session->downloadSelection();
        }
        // The banner has to be there as soon as the call returns, before the preparation has done
        // its work.
        QVERIFY(session->activity());
        if (cancel) {
            // Held in its one server listing: the existing files of an upload, the selected
            // folder of a download.
            QTRY_VERIFY_WITH_TIMEOUT(server->listings > listed, untilReached);
            QVERIFY(session->activity());
            // Cancelled while the listing is still held, and released after that. The other way
            // round, the preparation could run on to its end before the cancel reached it.
            session->cancelActivity();
            server->releaseListings();
        }
        waitForPreparation(untilReached);

        const QStringList info = fixture->logLines(LogEntry::Level::info);
        if (cancel) {
            // Still empty, so the step that queues was never allowed to begin.
            QCOMPARE(*handedOver, std::nullopt);
            QVERIFY(info.contains(L(u"Vorbereitung abgebrochen: Es wurde nichts übertragen."_s,
                                    u"Preparation cancelled: nothing was transferred."_s)));
            return;
        }
        QVERIFY(handedOver->has_value());
        QStringList copied;
        // Cuts off the target folder and the slash after it: /home/user/file 7.txt becomes file
        // 7.txt. The content of the big folder lands directly in the target, as its rows were
        // copied and not the folder itself.
        for (const TransferRecord& record : **handedOver)
            copied << (up ? record.remotePath : record.localPath).mid(target.size() + 1);
        // Both lists are sorted as text, where "file 10.txt" comes before "file 2.txt". The order
        // in which the names were made would not match.
        copied.sort();
        QStringList expected = names;
        expected << u"proj/main.c"_s;
        expected.sort();
        QCOMPARE(copied, expected);
        // One name and one file: the .env in proj was found although only its folder had been
        // selected.
        QVERIFY(info.contains(TransferPreparation::hiddenLeftOut({{u".env"_s}, 1})));
        QVERIFY(info.contains(up ? TransferPreparation::queuedUploads(count + 1, target)
                                 : TransferPreparation::queuedDownloads(count + 1, target)));
        QVERIFY(fixture->prompts->asked.empty());
    }

private Q_SLOTS:
    // Runs before each test and each data row, so no queue, log or server content carries over.
    void init()
    {
        fixture = std::make_unique<SessionFixture>();
        server = fixture->opener->add(u"Files"_s);
        session = SessionModel::create(fixture->state);
    }

    // The test's hold on the server goes first, then the session is closed and released, and the
    // fixture it was built on goes last. It also runs after a failed test and from restart.
    void cleanup()
    {
        server.reset();
        QVERIFY(fixture->closeAndRelease(session));
        fixture.reset();
    }

    // The columns are the folders found, the files planned, the files left after skipping, and the
    // folders that have to be made. A folder is needed when a remaining file lies somewhere below
    // it, or when no file was planned in it at all.
    void foldersToCreate_data()
    {
        QTest::addColumn<QStringList>("directories");
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QStringList>("needed");

        const QStringList tree{u"/up/sel"_s, u"/up/sel/a"_s, u"/up/sel/b"_s, u"/up/sel/b/deep"_s, u"/up/sel/empty"_s};
        const QStringList files{u"/up/sel/a/x"_s, u"/up/sel/b/y"_s, u"/up/sel/b/deep/z"_s};
        QTest::newRow("nothing skipped") << tree << files << files << tree;
        // Of the three files only a/x is left. The folders b and b/deep had planned files and lost
        // them all, so they drop out. The folder empty never had any, so it stays.
        QTest::newRow("a skipped subtree is not made, the empty folder is")
            << tree << files << QStringList{u"/up/sel/a/x"_s}
            << QStringList{u"/up/sel"_s, u"/up/sel/a"_s, u"/up/sel/empty"_s};
        // Only the deepest file is left, and it keeps each folder on its way: sel, b and deep. The
        // folder a has lost its one file and is dropped.
        QTest::newRow("a deeper file keeps its folders")
            << tree << files << QStringList{u"/up/sel/b/deep/z"_s}
            << QStringList{u"/up/sel"_s, u"/up/sel/b"_s, u"/up/sel/b/deep"_s, u"/up/sel/empty"_s};
        // sel had planned files and none are left, so it is not listed itself. Making the folder
        // empty creates the folders above it as well.
        QTest::newRow("everything skipped leaves the empty folder and its parents")
            << tree << files << QStringList() << QStringList{u"/up/sel/empty"_s};
        // Going up from sel/a/x ends at sel, which has no slash left to cut. The row makes sure
        // that the climb stops there, and since nothing remains, no folder is needed.
        QTest::newRow("relative paths stop at the top")
            << QStringList{u"sel"_s, u"sel/a"_s} << QStringList{u"sel/a/x"_s} << QStringList()
            << QStringList();
    }

    void foldersToCreate()
    {
        QFETCH(QStringList, directories);
        QFETCH(QStringList, planned);
        QFETCH(QStringList, remaining);
        QFETCH(QStringList, needed);
        QCOMPARE(TransferPreparation::neededDirectories(directories, uploads(planned), uploads(remaining)), needed);
    }

    // Five names are written out in full, and from the sixth on an ellipsis stands for the rest.
    // The number of files is separate from the number of names, since one hidden folder can hold
    // many files.
    void hiddenNamesInTheLog_data()
    {
        QTest::addColumn<int>("names");
        QTest::addColumn<QString>("english");
        QTest::newRow("five") << 5 << u"Hidden items left out: .a1, .a2, .a3, .a4, .a5 (9 file(s))."_s;
        QTest::newRow("six") << 6 << u"Hidden items left out: .a1, .a2, .a3, .a4, .a5 … (9 file(s))."_s;
    }

    void hiddenNamesInTheLog()
    {
        QFETCH(int, names);
        QFETCH(QString, english);
        // Nine files whatever the number of names, so a text that counted the names instead would
        // fail.
        HiddenFinding finding{{}, 9};
        for (int i = 1; i <= names; ++i)
            finding.names << u".a%1"_s.arg(i);
        // The German line is made from the English one by swapping its two wordings, so the table
        // needs a single language while the test passes in either.
        QString german = english;
        german.replace(u"Hidden items left out"_s, u"Versteckte Einträge ausgelassen"_s).replace(u"file(s)"_s, u"Datei(en)"_s);
        QCOMPARE(TransferPreparation::hiddenLeftOut(finding), L(german, english));
    }

    // Three folders with three fates: a gets a new file, b holds a file that is already on the
    // server unchanged, and empty has no file. Only the first and the last are touched on the
    // server.
    void anUploadMakesOnlyTheFoldersThatReceiveFiles()
    {
        connect(fixture->saved(u"Files"_s));
        writeDated(local(u"sel/a/x.txt"_s), "new");
        writeDated(local(u"sel/b/y.txt"_s), "same");
        QDir().mkpath(local(u"sel/empty"_s));
        // Same content and same date as the local file, so there is nothing to transfer and
        // nothing to ask.
        server->files->addFile(u"/srv/up/sel/b/y.txt"_s, "same", date);
        server->files->createDirectories(u"/srv/up"_s, {});

        // The second argument names the target folder, here one outside the folder that the pane
        // shows.
        session->upload({local(u"sel"_s)}, u"/srv/up"_s);
        QVERIFY(session->activity());
        waitForPreparation();
        QCOMPARE(queuedPaths(TransferDirection::upload), QStringList{u"/srv/up/sel/a/x.txt"_s});
        // A stat on a folder is the trace of the preparation working on it. That b was left alone
        // cannot be told from the server's content, because it existed before.
        QVERIFY(server->wasStatted(u"/srv/up/sel/a"_s));
        QVERIFY(server->wasStatted(u"/srv/up/sel/empty"_s));
        QVERIFY(!server->wasStatted(u"/srv/up/sel/b"_s));
        QVERIFY(fixture->prompts->asked.empty());
        QVERIFY(fixture->logLines(LogEntry::Level::info).contains(TransferPreparation::queuedUploads(1, u"/srv/up"_s)));
        // Waited for after the queue's content was checked, since an empty queue would pass here
        // too.
        QTRY_VERIFY_WITH_TIMEOUT(allDone(), waitMs);
        QCOMPARE(server->files->data(u"/srv/up/sel/a/x.txt"_s), QByteArray("new"));
        QVERIFY(server->files->nodes().contains(u"/srv/up/sel/empty"_s));
    }

    // With no file there is no transfer whose end could refresh the pane, so the preparation
    // itself has to show the new folder. The rows are therefore checked without a further wait.
    void anEmptyFolderIsMadeAndShownAtOnce()
    {
        connect(fixture->saved(u"Files"_s));
        QDir().mkpath(local(u"fresh"_s));
        session->upload({local(u"fresh"_s)});
        waitForPreparation();
        QVERIFY(queued().isEmpty());
        QVERIFY(server->files->nodes().contains(u"/home/user/fresh"_s));
        QCOMPARE(namesOf(session->pane(PaneSide::remote).items()), QStringList{u"fresh"_s});
        // Queueing zero files is still logged here, because the upload did make a folder.
        QVERIFY(fixture->logLines(LogEntry::Level::info).contains(TransferPreparation::queuedUploads(0, u"/home/user"_s)));
    }

    // The first two rows find identical files on both sides, so even the policy that asks has no
    // reason to. The third skips whatever exists.
    void everythingSkippedWithoutAQuestionTellsSo_data()
    {
        QTest::addColumn<ExistingFilePolicy>("policy");
        QTest::addColumn<TransferDirection>("direction");
        QTest::newRow("identical, ask, upload") << ExistingFilePolicy::ask << TransferDirection::upload;
        QTest::newRow("identical, ask, download") << ExistingFilePolicy::ask << TransferDirection::download;
        QTest::newRow("skip, upload") << ExistingFilePolicy::skip << TransferDirection::upload;
    }

    void everythingSkippedWithoutAQuestionTellsSo()
    {
        QFETCH(ExistingFilePolicy, policy);
        QFETCH(TransferDirection, direction);
        connect(fixture->saved(u"Files"_s, policy));
        writeDated(local(u"site/index.html"_s), "<html>");
        writeDated(local(u"site/style.css"_s), "body {}");
        server->files->addFile(u"/home/user/site/index.html"_s, "<html>", date);
        // Under the skip policy the server's style.css differs from the local one and must still
        // be left alone. In the other rows both files are identical.
        server->files->addFile(u"/home/user/site/style.css"_s, policy == ExistingFilePolicy::skip ? "other" : "body {}",
                               date);
        // Lets the notice be dismissed, so that the preparation can end.
        fixture->prompts->answers.push_back({0, {}, false});

        if (direction == TransferDirection::upload)
            session->upload({local(u"site"_s)});
        else
            session->download({FileItem{u"site"_s, u"/home/user/site"_s, true, false, 0, date, 0755}});
        waitForPreparation();

        // One message and no more: the notice stands in place of a question.
        QCOMPARE(fixture->prompts->asked.size(), size_t(1));
        const AlertSpec& alert = fixture->prompts->asked.front();
        QCOMPARE(alert.message, L(u"Nichts zu übertragen"_s, u"Nothing to transfer"_s));
        QCOMPARE(alert.informative, TransferPreparation::nothingToTransfer(policy));
        // The text names the setting that caused this, so the user can tell why nothing happened.
        if (policy == ExistingFilePolicy::skip)
            QVERIFY(alert.informative.contains(L(u"Immer überspringen"_s, u"Always skip"_s)));
        QVERIFY(queued().isEmpty());
        QVERIFY(!session->conflictPrompt());
        const QStringList info = fixture->logLines(LogEntry::Level::info);
        // Built for the direction of the row, so the same check can expect the line for a download
        // and its absence for an upload.
        const QString queuedLine = direction == TransferDirection::upload
                                       ? TransferPreparation::queuedUploads(0, u"/home/user"_s)
                                       : TransferPreparation::queuedDownloads(0, fixture->home());
        // An upload queues nothing at all; a download still asks the engine, with nothing.
        QCOMPARE(info.contains(queuedLine), direction == TransferDirection::download);
    }

    void theExistingFileQuestion_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        // The answer given in the sheet. It decides what is queued, what is logged and which files
        // exist afterwards.
        QTest::addColumn<QString>("answer"); // cancel, skip or keepBoth
        QTest::newRow("upload, keep both") << TransferDirection::upload << u"keepBoth"_s;
        QTest::newRow("download, keep both") << TransferDirection::download << u"keepBoth"_s;
        QTest::newRow("download, all skipped") << TransferDirection::download << u"skip"_s;
        QTest::newRow("upload, cancelled") << TransferDirection::upload << u"cancel"_s;
    }

    // Transfers two files, one of which already exists with other content. The question must
    // concern that one alone, and the new file must go through unless the whole transfer is
    // cancelled.
    void theExistingFileQuestion()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(QString, answer);
        connect(fixture->saved(u"Files"_s));
        const bool up = direction == TransferDirection::upload;
        // Differing contents on both sides; the other file of the transfer is new.
        writeDated(local(u"report.txt"_s), up ? "mine" : "old local");
        // The server's file is a day newer and its content differs in length, so the two cannot
        // pass for identical.
        server->files->addFile(u"/home/user/report.txt"_s, up ? "old server" : "theirs", date.addDays(1));
        if (up)
            writeDated(local(u"fresh.txt"_s), "fresh");
        else
            server->files->addFile(u"/home/user/fresh.txt"_s, "fresh", date);

        if (up) {
            session->upload({local(u"report.txt"_s), local(u"fresh.txt"_s)});
        } else {
            // The items are built by hand the way a listing would give them. The sizes match the
            // content on the server: 6 bytes for "theirs" and 5 for "fresh".
            session->download({FileItem{u"report.txt"_s, u"/home/user/report.txt"_s, false, false, 6, date.addDays(1), 0644},
                               FileItem{u"fresh.txt"_s, u"/home/user/fresh.txt"_s, false, false, 5, date, 0644}});
        }
        QTRY_VERIFY_WITH_TIMEOUT(session->conflictPrompt(), waitMs);
        // Held here as well, so the prompt stays valid after the session lets go of it further
        // down.
        const std::shared_ptr<ConflictPrompt> prompt = session->conflictPrompt();
        // The banner is gone while the user is being asked. The preparation as a whole has not
        // ended, which is what waitForPreparation looks at.
        QVERIFY(!session->activity());
        // One conflict out of two files in the transfer.
        QCOMPARE(prompt->conflicts().size(), 1);
        QCOMPARE(prompt->total(), 2);
        QCOMPARE(prompt->direction(), direction);

        ConflictSheetModel sheet(prompt);
        if (answer == u"cancel"_s) {
            sheet.cancel();
        } else {
            sheet.setAll(answer == u"skip"_s ? ConflictChoice::skip : ConflictChoice::keepBoth);
            sheet.transfer();
            sheet.cancel(); // the sheet going away answers again: ignored
        }
        // Takes the prompt away as a closing sheet does. Without this the session would still have
        // a question waiting and the preparation would not count as ended.
        session->setConflictPrompt(nullptr);
        waitForPreparation();

        const QStringList info = fixture->logLines(LogEntry::Level::info);
        // Without its ending, so that the name of the kept copy can be put together: "report"
        // becomes "report 2.txt".
        const QString target = up ? u"/home/user/report"_s : local(u"report"_s);
        const QString fresh = up ? u"/home/user/fresh.txt"_s : local(u"fresh.txt"_s);
        if (answer == u"cancel"_s) {
            QVERIFY(queued().isEmpty());
            QVERIFY(info.contains(TransferPreparation::transferCancelled()));
            return;
        }
        if (answer == u"skip"_s) {
            // Skipping affects only the existing file. The new one is queued all the same.
            QCOMPARE(queuedPaths(direction), QStringList{fresh});
            QVERIFY(info.contains(TransferPreparation::existingSkipped(1)));
        } else {
            // In sorted order, with fresh before report.
            QCOMPARE(queuedPaths(direction), (QStringList{fresh, target + u" 2.txt"_s}));
            QVERIFY(!info.contains(TransferPreparation::existingSkipped(1)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(allDone(), waitMs);
        // The existing file is never replaced; a kept copy lies beside it.
        if (up) {
            QCOMPARE(server->files->data(u"/home/user/report.txt"_s), QByteArray("old server"));
            if (answer == u"keepBoth"_s)
                QCOMPARE(server->files->data(u"/home/user/report 2.txt"_s), QByteArray("mine"));
        } else {
            QFile existing(local(u"report.txt"_s));
            QVERIFY(existing.open(QIODevice::ReadOnly));
            QCOMPARE(existing.readAll(), QByteArray("old local"));
            if (answer == u"keepBoth"_s) {
                QFile kept(local(u"report 2.txt"_s));
                QVERIFY(kept.open(QIODevice::ReadOnly));
                QCOMPARE(kept.readAll(), QByteArray("theirs"));
            }
        }
    }

    // The preparation is waiting for an answer when the window closes. Closing has to give that
    // answer, or the preparation would wait for good.
    void closingTheWindowWhileAskedTransfersNothing()
    {
        connect(fixture->saved(u"Files"_s));
        writeDated(local(u"report.txt"_s), "mine");
        // The dates are equal here, but "mine" has 4 bytes and "old server" has 10, so the file
        // still counts as different and the question appears.
        server->files->addFile(u"/home/user/report.txt"_s, "old server", date);
        session->upload({local(u"report.txt"_s)});
        QTRY_VERIFY_WITH_TIMEOUT(session->conflictPrompt(), waitMs);
        // Needed to look at the answer after the session has been closed.
        const std::shared_ptr<ConflictPrompt> prompt = session->conflictPrompt();
        session->close();
        QVERIFY(prompt->isAnswered());
        waitForPreparation();
        QVERIFY(queued().isEmpty());
    }

    // The first three rows answer the question with each of its buttons. The last three are
    // decided without one, by the setting that shows hidden files or by the bookmark.
    void hiddenEntries_data()
    {
        QTest::addColumn<HiddenFilePolicy>("policy");
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<int>("button"); // -1: not asked; 0 Leave Out, 1 Copy Them, 2 Cancel
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QStringList>("uploaded");

        const QStringList visible{u"/home/user/proj/main.c"_s};
        // A hidden file and a file in a hidden folder. The second is not hidden by its own name
        // and has to be left out because of the folder.
        const QStringList all{u"/home/user/proj/.env"_s, u"/home/user/proj/.git/HEAD"_s, u"/home/user/proj/main.c"_s};
        QTest::newRow("ask, left out and remembered") << HiddenFilePolicy::ask << false << 0 << true << visible;
        QTest::newRow("ask, copied") << HiddenFilePolicy::ask << false << 1 << false << all;
        QTest::newRow("ask, cancelled") << HiddenFilePolicy::ask << false << 2 << false << QStringList();
        // Someone who sees the hidden entries knows that they are there, so the same policy copies
        // them without asking.
        QTest::newRow("ask with hidden files shown") << HiddenFilePolicy::ask << true << -1 << false << all;
        QTest::newRow("include") << HiddenFilePolicy::include << false << -1 << false << all;
        QTest::newRow("skip") << HiddenFilePolicy::skip << false << -1 << false << visible;
    }

    // Uploads one folder under the given settings and checks the queue, the log and the question.
    // The row with a remembered answer then uploads again, to show that it holds.
    void hiddenEntries()
    {
        QFETCH(HiddenFilePolicy, policy);
        QFETCH(bool, showHidden);
        QFETCH(int, button);
        QFETCH(bool, remember);
        QFETCH(QStringList, uploaded);
        // Changed before the session connects and before the upload reads it.
        AppSettings settings = fixture->state->settings();
        settings.showHiddenFiles = showHidden;
        fixture->state->setSettings(settings);
        const Bookmark bookmark = fixture->saved(u"Files"_s, ExistingFilePolicy::ask, policy);
        connect(bookmark);
        writeDated(local(u"proj/main.c"_s), "int main;");
        writeDated(local(u"proj/.env"_s), "KEY=1");
        writeDated(local(u"proj/.git/HEAD"_s), "ref");
        // Queued only where a question is expected. The rows without one check that nothing was
        // asked.
        if (button >= 0)
            fixture->prompts->answers.push_back({button, {}, remember});

        session->upload({local(u"proj"_s)});
        waitForPreparation();
        QCOMPARE(queuedPaths(TransferDirection::upload), uploaded);
        const QStringList info = fixture->logLines(LogEntry::Level::info);
        QCOMPARE(info.contains(TransferPreparation::transferCancelled()), button == 2);
        // Two names and two files: .env itself and HEAD in .git. The line is expected only where a
        // single file is uploaded, which means that the hidden ones were left out. A full copy
        // uploads three, a cancel none.
        QCOMPARE(info.contains(TransferPreparation::hiddenLeftOut({{u".env"_s, u".git"_s}, 2})), uploaded.size() == 1);
        if (button < 0) {
            QVERIFY(fixture->prompts->asked.empty());
            return;
        }
        QCOMPARE(fixture->prompts->asked.size(), size_t(1));
        QCOMPARE(fixture->prompts->asked.front(),
                 PromptTexts::hiddenFiles({{u".env"_s, u".git"_s}, 2}, TransferDirection::upload, true));

        // A remembered choice holds for the next transfer of the window at once.
        if (remember) {
            // The choice is stored in the background, so the bookmark is polled until it carries
            // the new policy.
            QTRY_COMPARE_WITH_TIMEOUT(fixture->state->bookmark(bookmark.id)->hiddenFilePolicy, HiddenFilePolicy::skip, waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(allDone(), waitMs);
            // Empties the queue, so that the finished transfer of the first round does not mix
            // with the second.
            fixture->state->engineForTests().clearFinished();
            // Changed content, so the file would be worth transferring again if the remembered
            // choice were not applied.
            writeDated(local(u"proj/.env"_s), "KEY=2");
            session->upload({local(u"proj"_s)});
            waitForPreparation();
            const QString question =
                PromptTexts::hiddenFiles({{u".env"_s, u".git"_s}, 2}, TransferDirection::upload, true).message;
            // Counted by its text and not by the number of messages, because the second upload may
            // bring up a different one, such as the notice that there is nothing to transfer.
            QCOMPARE(fixture->prompts->countAsked(question), 1);
        }
    }

    // This bookmark is held by the state but was never saved, so there is nowhere to keep a choice
    // and the question comes without its check box. No answer is queued for it, and the transfer
    // ends as cancelled.
    void aQuickConnectBookmarkCannotRememberTheHiddenChoice()
    {
        Bookmark adhoc = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"user"_s);
        adhoc.name = u"Files"_s;
        fixture->state->addAdhocBookmark(adhoc);
        connect(adhoc);
        writeDated(local(u"proj/.env"_s), "KEY=1");
        writeDated(local(u"proj/main.c"_s), "int main;");
        session->upload({local(u"proj"_s)});
        waitForPreparation();
        QCOMPARE(fixture->prompts->asked.size(), size_t(1));
        QVERIFY(!fixture->prompts->asked.front().checkBox);
        QVERIFY(fixture->logLines(LogEntry::Level::info).contains(TransferPreparation::transferCancelled()));
    }

    // The two rows put the cancel on either side of the point after which it can no longer take
    // effect.
    void aCancelWhileTheRecordsWaitToBeQueued_data()
    {
        QTest::addColumn<bool>("queueingBegun");
        QTest::newRow("before the queueing begins: nothing is queued") << false;
        QTest::newRow("once they are queued: it changes nothing") << true;
    }

    // Holds the preparation at its last step, cancels it there, and then lets it go on. The result
    // has to be all or nothing: either the file is queued and logged as queued, or neither.
    void aCancelWhileTheRecordsWaitToBeQueued()
    {
        QFETCH(bool, queueingBegun);
        // The handing over to the queue waits, before or after its own work, until let go.
        auto gate = std::make_shared<WorkerGate>();
        // Set by the preparation and read by the test on different threads, so it is atomic. It is
        // shared so that it lives as long as the function that sets it.
        auto reached = std::make_shared<std::atomic<bool>>(false);
        // Opens the gate when a check fails early. Otherwise the preparation would keep waiting in
        // it while the test is taken down.
        const auto letGo = qScopeGuard([gate] { gate->open(); });
        restart([gate, reached, queueingBegun](AppState::Services& services) {
            services.queueing = [gate, reached, queueingBegun](TransferEngine& engine,
                                                               const TransferConflicts::Resolution& resolution,
                                                               QueueCommit& commit) {
                // Remembers whether the queueing has already been done, so that it is not done
                // twice after the gate.
                std::optional<bool> queued;
                if (queueingBegun)
                    queued = queuePrepared(engine, resolution, commit);
                *reached = true;
                // Both rows wait at this point. In one of them the records are already in the
                // queue, in the other nothing has begun.
                gate->wait({});
                // Either passes on the earlier result or queues only now, with the cancel already
                // set, so that the commit refuses it.
                return queued ? *queued : queuePrepared(engine, resolution, commit);
            };
        });
        // The policy to replace settles existing files without asking, so the preparation runs
        // straight through to the gate.
        connect(fixture->saved(u"Files"_s, ExistingFilePolicy::replace));
        writeFile(local(u"a.txt"_s));
        session->upload({local(u"a.txt"_s)});
        QTRY_VERIFY_WITH_TIMEOUT(reached->load(), waitMs);
        // The cancel comes before the gate opens, so it is certain to be set when the preparation
        // continues.
        session->cancelActivity();
        gate->open();
        waitForPreparation();

        const QString cancelled = L(u"Vorbereitung abgebrochen: Es wurde nichts übertragen."_s,
                                    u"Preparation cancelled: nothing was transferred."_s);
        const QString queuedLine = TransferPreparation::queuedUploads(1, u"/home/user"_s);
        const QStringList lines = fixture->logLines(LogEntry::Level::info);
        // Exactly one of the two lines may appear. Both together would tell the user that nothing
        // was transferred while a file is on its way.
        QCOMPARE(lines.contains(cancelled), !queueingBegun);
        QCOMPARE(lines.contains(queuedLine), queueingBegun);
        QCOMPARE(queuedPaths(TransferDirection::upload),
                 queueingBegun ? QStringList{u"/home/user/a.txt"_s} : QStringList());
    }

    // 100,000 selected local rows uploaded.
    void aLargeLocalSelectionIsUploaded() { copyLargeSelection(u"local selection"_s, false); }
    // 100,000 selected server rows downloaded.
    void aLargeServerSelectionIsDownloaded() { copyLargeSelection(u"server selection"_s, false); }
    // 100,000 server rows dropped onto the local pane.
    void aLargeDropIsDownloaded() { copyLargeSelection(u"drop"_s, false); }
    // An upload of 100,000 rows cancelled while the existing files are checked.
    void aLargeUploadIsCancelled() { copyLargeSelection(u"upload"_s, true); }
    // A download of 100,000 rows cancelled while the folders are read.
    void aLargeDownloadIsCancelled() { copyLargeSelection(u"download"_s, true); }
    // The columns are the side dropped on, the side dragged from, the names, the folder row hit,
    // the action, and then the expected files on both sides and the expected queue. Between the
    // sides a drop is a transfer. Within one side it is a move or a copy that does not pass
    // through the queue.
    void dropsGoWhereThePaneSays_data()
    {
        QTest::addColumn<PaneSide>("side");
        QTest::addColumn<PaneSide>("from");
        QTest::addColumn<QStringList>("dragged");
        QTest::addColumn<QString>("folder"); // a folder row's name; empty for the table itself
        QTest::addColumn<Qt::DropAction>("operation");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("serverAfter");
        QTest::addColumn<QStringList>("queued"); // the transfers' file names in queue order

        // What each side holds when nothing has moved. late.txt belongs to the server's files,
        // although its pane does not know of it.
        const QStringList local{u"Docs/keep.txt"_s, u"notes.txt"_s, u"todo.txt"_s};
        const QStringList server{u"Sites/keep.txt"_s, u"a.txt"_s, u"b.txt"_s, u"late.txt"_s};
        // Adds the new files and sorts again, because the lists read back from both sides are
        // sorted too.
        const auto with = [](QStringList files, const QStringList& more) {
            files << more;
            files.sort();
            return files;
        };
        const PaneSide l = PaneSide::local;
        const PaneSide r = PaneSide::remote;

        QTest::newRow("local files onto a server folder upload into it")
            << r << l << QStringList{u"notes.txt"_s} << u"Sites"_s << Qt::CopyAction << local
            << with(server, {u"Sites/notes.txt"_s}) << QStringList{u"notes.txt"_s};
        QTest::newRow("local files onto the server table upload into the folder shown")
            << r << l << QStringList{u"todo.txt"_s} << QString() << Qt::CopyAction << local
            << with(server, {u"todo.txt"_s}) << QStringList{u"todo.txt"_s};
        QTest::newRow("server rows onto a local folder download into it")
            << l << r << QStringList{u"a.txt"_s} << u"Docs"_s << Qt::CopyAction << with(local, {u"Docs/a.txt"_s})
            << server << QStringList{u"a.txt"_s};
        // Dragged as late, b, a, and queued as a, b: the order comes from the pane's rows, and
        // late.txt has no row there, so it is left out.
        QTest::newRow("server rows download in the listing's order, only those it holds")
            << l << r << QStringList{u"late.txt"_s, u"b.txt"_s, u"a.txt"_s} << QString() << Qt::CopyAction
            << with(local, {u"a.txt"_s, u"b.txt"_s}) << server << QStringList{u"a.txt"_s, u"b.txt"_s};
        // A move within the side: notes.txt disappears from the top level and turns up in Docs.
        QTest::newRow("local files moved within the table onto a folder move there")
            << l << l << QStringList{u"notes.txt"_s} << u"Docs"_s << Qt::MoveAction
            << QStringList{u"Docs/keep.txt"_s, u"Docs/notes.txt"_s, u"todo.txt"_s} << server << QStringList();
        // The same drop with the copy action leaves the original in place, so the file exists
        // twice afterwards. The queue stays empty, since both places are local.
        QTest::newRow("local files from another program onto a folder are copied")
            << l << l << QStringList{u"notes.txt"_s} << u"Docs"_s << Qt::CopyAction
            << with(local, {u"Docs/notes.txt"_s}) << server << QStringList();
        // The files already lie in the folder shown, so there is nothing to do even though the
        // action says copy.
        QTest::newRow("local files onto the local table stay")
            << l << l << QStringList{u"notes.txt"_s} << QString() << Qt::CopyAction << local << server
            << QStringList();
        QTest::newRow("server rows onto a server folder move there")
            << r << r << QStringList{u"a.txt"_s} << u"Sites"_s << Qt::MoveAction << local
            << QStringList{u"Sites/a.txt"_s, u"Sites/keep.txt"_s, u"b.txt"_s, u"late.txt"_s} << QStringList();
        QTest::newRow("server rows onto the server table stay")
            << r << r << QStringList{u"a.txt"_s} << QString() << Qt::MoveAction << local << server << QStringList();
    }

    // Builds both sides, waits until the panes show them, and makes the one drop of the row. The
    // files on both sides are compared completely, so anything moved, copied or lost by mistake
    // shows.
    void dropsGoWhereThePaneSays()
    {
        QFETCH(PaneSide, side);
        QFETCH(PaneSide, from);
        QFETCH(QStringList, dragged);
        QFETCH(QString, folder);
        QFETCH(Qt::DropAction, operation);
        QFETCH(QStringList, localAfter);
        QFETCH(QStringList, serverAfter);
        QFETCH(QStringList, queued);

        writeDated(local(u"notes.txt"_s), "n");
        writeDated(local(u"todo.txt"_s), "t");
        writeDated(local(u"Docs/keep.txt"_s), "k");
        server->files->addFile(u"/home/user/a.txt"_s, "a", date);
        server->files->addFile(u"/home/user/b.txt"_s, "b", date);
        server->files->addFile(u"/home/user/Sites/keep.txt"_s, "k", date);
        // The files were written after the session was made, so the local pane has to list its
        // folder again.
        session->loadLocal();
        // Replacing existing files and including hidden ones keeps questions out of the way, so
        // each drop runs through without an answer.
        connect(fixture->saved(u"Files"_s, ExistingFilePolicy::replace, HiddenFilePolicy::include));
        // The server pane must have its rows before late.txt is added below. Otherwise the listing
        // could pick the file up, and the row about unlisted files would test nothing.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::remote).items()), (QStringList{u"Sites"_s, u"a.txt"_s, u"b.txt"_s}),
                                  waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session->pane(PaneSide::local).items()),
                                  (QStringList{u"Docs"_s, u"notes.txt"_s, u"todo.txt"_s}), waitMs);
        // On the server after its listing: the listing does not hold it.
        server->files->addFile(u"/home/user/late.txt"_s, "l", date);

        QStringList paths;
        for (const QString& name : dragged)
            paths << (from == PaneSide::local ? local(name) : u"/home/user/"_s + name);
        // Stays empty for a drop on the table itself. For a drop on a folder it becomes that
        // folder's row in the pane on the receiving side.
        std::optional<FileItem> target;
        for (const FileItem& item : side == PaneSide::local ? session->pane(PaneSide::local).items() : session->pane(PaneSide::remote).items())
            if (!folder.isEmpty() && item.name == folder)
                target = item;
        session->drop(side, from, paths, target, operation);

        // Moves and copies run in the background, so the files are polled. In the rows where
        // nothing should happen this holds at once.
        QTRY_COMPARE_WITH_TIMEOUT(localFiles(), localAfter, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(serverFiles(), serverAfter, waitMs);
        waitForPreparation();
        QStringList names;
        // The member function is named explicitly, because the column fetched above has the same
        // name and hides it here.
        for (const TransferRecord& record : this->queued())
            names << QFileInfo(record.localPath).fileName();
        // Compared unsorted, since the order in the queue is part of what is tested.
        QCOMPARE(names, queued);
    }

    // The first upload has no connection to go to, and the later calls have nothing to carry. A
    // transfer that starts shows its activity as soon as the call returns, so its absence can be
    // checked without waiting.
    void nothingHappensWithoutABookmarkOrItems()
    {
        writeDated(local(u"a.txt"_s), "a");
        session->upload({local(u"a.txt"_s)});
        QVERIFY(!session->activity());
        connect(fixture->saved(u"Files"_s));
        session->upload({});
        session->download({});
        QVERIFY(!session->activity());
        QVERIFY(!session->hasActivity());
    }
};

// Runs without a display. The file's generated meta-object code is included after it, as the test
// class is defined here and not in a header.
QTEST_GUILESS_MAIN(SessionTransferTests)
#include "SessionTransferTests.moc"
