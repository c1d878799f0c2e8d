/*
 * Tests the transfer job bodies by running them against an in-memory server that records what it
 * was asked to do. Most cases build a Jobs fixture, arm a fault or hook on its server, run a
 * record through the engine until idle, and then compare the final record, the local files and the
 * recorded offsets, renames or call counts. Cases about a returned note or a thrown error call
 * runDownload or runUpload directly, without an engine. Faults have to be armed before the run
 * they are meant for, and a retry reuses the id of the first run, so that it meets the part file
 * left behind.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include "DownloadJob.hpp"
#include "JobChecks.hpp"
#include "L10n.hpp"
#include "RecordingServer.hpp"
#include "Support/EngineFixture.hpp"
#include "Support/ErrorOf.hpp"
#include "UploadJob.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using namespace pemo::testing;

// Test columns carry their values through Qt's meta-type system, so the column types that are not
// built in are declared here, outside any namespace.
Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(pemo::PemoError::Kind)

namespace {

// Random contents make a piece written at the wrong offset, or written twice, show up as a
// difference; a constant fill would hide it.
QByteArray randomBytes(qsizetype size)
{
    // Leaving the buffer uninitialized is fine only because the loop below overwrites each byte
    // before it is read.
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Replaces any earlier contents, which the changed-source test relies on in the middle of an
// upload. Parent folders are not created, so a caller has to make them first. A failed check marks
// the test as failed but returns from this helper only, and the caller goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here;
// tests that care about absence check it with QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An engine that runs the real job bodies over the recording in-memory backend.
struct Jobs {
    // Declared first because the database path is derived from it during initialization. Members
    // are destroyed in reverse order, so the engine goes first and the folder is removed only
    // after the engine and this struct's hold on the database are gone.
    QTemporaryDir dir;
    std::shared_ptr<PemoDatabase> database = std::make_shared<PemoDatabase>(dir.filePath(u"pemo.sqlite"_s));
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    std::unique_ptr<TransferEngine> engine;
    // The bookmark of records that name none, so that several records of one test share it.
    QUuid bookmark = QUuid::createUuid();

    explicit Jobs(int limit = 1)
    {
        // The engine gets the production entry point runTransfer, so only the file system behind
        // it is replaced.
        engine = std::make_unique<TransferEngine>(
            database, limit, std::make_shared<ActivityLog>(100),
            [server = server](const QUuid&, std::stop_token) -> std::shared_ptr<RemoteFileSystem> { return server; },
            &runTransfer);
    }

    QString local(const QString& name) const { return dir.filePath(name); }

    // Builds a pending record with a new id on each call, so keep the returned record if its id or
    // its remote part path is needed later. Nothing is enqueued or stored here.
    TransferRecord record(TransferDirection direction, const QString& localPath, const QString& remotePath,
                          const std::optional<QUuid>& bookmarkID = std::nullopt) const
    {
        // The values are positional and must follow the field order of TransferRecord. Both byte
        // counts start at 0, and the optional fields at the end start empty, as for a transfer
        // that has not run yet.
        return TransferRecord{QUuid::createUuid(), bookmarkID.value_or(bookmark), direction, localPath, remotePath, 0, 0,
                              TransferState::pending, TransferPriority::normal, std::nullopt,
                              QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
    }

    // Looks the id up in a fresh engine snapshot and returns a copy, so the result does not follow
    // later changes. It is empty if the snapshot has no such id.
    std::optional<TransferRecord> find(const QUuid& id)
    {
        for (const auto& snapshot : engine->snapshot())
            if (snapshot.id() == id)
                return snapshot.record;
        return std::nullopt;
    }
    // Runs the record until it ends and returns it as it ended.
    TransferRecord run(const TransferRecord& record)
    {
        engine->enqueue({record});
        return settle(record.id);
    }
    // Waits for the whole engine, not just for this record. The id must already be known to the
    // engine, since the result of find is dereferenced without a check.
    TransferRecord settle(const QUuid& id)
    {
        engine->waitUntilIdle();
        return *find(id);
    }
    // Continues the existing record, failed or paused, under its old id. Enqueuing a new record
    // instead would not test resuming.
    TransferRecord retry(const QUuid& id)
    {
        engine->resume(id);
        return settle(id);
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data slot once per row.
// The shared size of 3000 is chosen against the other numbers used here: it is above the breaks at
// 1024 and the hooks at 1500, and below the chunk size of 4096.
class TransferJobTests : public QObject {
    Q_OBJECT

    static constexpr qint64 size = 3000;

private Q_SLOTS:
    // Resuming trusts the part file by its size; a part file holding everything moves no
    // bytes at all.
    void resumeAfterABreakGivesTheSameFile_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<qint64>("breakAt");
        for (const bool download : {true, false}) {
            const char* side = download ? "download" : "upload";
            // Break position 0 is a download-only row, because it is armed with
            // breakNextDownloadAtStart, which concerns downloads.
            if (download)
                QTest::addRow("%s at 0", side) << download << qint64(0);
            QTest::addRow("%s at 1", side) << download << qint64(1);
            QTest::addRow("%s at 1 KiB", side) << download << qint64(1024);
            QTest::addRow("%s at size-1", side) << download << size - 1;
            QTest::addRow("%s at size", side) << download << size;
        }
    }
    void resumeAfterABreakGivesTheSameFile()
    {
        QFETCH(bool, download);
        QFETCH(qint64, breakAt);
        Jobs jobs;
        const QByteArray data = randomBytes(size);
        const QDateTime date = baseDate();
        // The sub folder does not exist yet. A download has to create it, while the upload branch
        // makes it by hand because writeFile does not.
        const QString localPath = jobs.local(u"sub/file.bin"_s);
        const QString remotePath = u"/srv/file.bin"_s;
        TransferRecord record;
        if (download) {
            jobs.server->addFile(remotePath, data, date);
            record = jobs.record(TransferDirection::download, localPath, remotePath);
        } else {
            QVERIFY(QDir().mkpath(jobs.local(u"sub"_s)));
            writeFile(localPath, data);
            // A neighbouring file puts /srv on the server while the target itself stays absent, so
            // the upload does not replace anything.
            jobs.server->addFile(u"/srv/other.bin"_s, "x", date);
            record = jobs.record(TransferDirection::upload, localPath, remotePath);
        }
        // One-byte chunks let the break land exactly on the wanted position; with larger ones the
        // part file could not be expected to hold exactly 1 or 2999 bytes.
        jobs.server->setChunkSize(1);
        if (breakAt == 0)
            jobs.server->breakNextDownloadAtStart();
        else
            jobs.server->setFailAfterBytes(breakAt);

        const TransferRecord broken = jobs.run(record);
        QCOMPARE(broken.state, TransferState::failed);
        QCOMPARE(broken.errorMessage, userMessage(PemoError::connectionLost()));
        // The part file has to survive the failure with exactly the bytes that arrived, since its
        // size decides where the retry continues. The local name is the target plus a suffix,
        // whereas the remote one is derived from the record.
        if (download)
            QCOMPARE(QFileInfo(localPath + TransferEngine::partSuffix).size(), breakAt);
        else
            QCOMPARE(jobs.server->data(remotePartPath(record))->size(), breakAt);

        jobs.server->setChunkSize(4096);
        const TransferRecord done = jobs.retry(record.id);
        QCOMPARE(done.state, TransferState::completed);
        // The offsets cover both runs. A break at 1024 gives 0, then 1024; a break at 0 gives 0
        // twice. At 3000 the two directions differ: the download finds its part file complete and
        // opens no second transfer, while the upload still opens one at offset 3000.
        const QList<qint64> expected = breakAt == size && download ? QList<qint64>{0} : QList<qint64>{0, breakAt};
        if (download) {
            QCOMPARE(readFile(localPath), data);
            QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
            // The finished download carries the modification date of its source, not the time of
            // the copy. Both sides are compared in UTC.
            QCOMPARE(QFileInfo(localPath).lastModified().toUTC(), date);
            QCOMPARE(jobs.server->downloadOffsets(), expected);
        } else {
            QCOMPARE(jobs.server->data(remotePath), data);
            QVERIFY(!jobs.server->data(remotePartPath(record)));
            QCOMPARE(jobs.server->uploadOffsets(), expected);
        }
    }

    // A server that refuses to write at an offset refuses every resume the same way: the copy
    // starts over from byte 0, once, and a server that refuses that too ends the job.
    void refusedResumeStartsOverOnce_data()
    {
        // The lowest offset at which the server refuses to write: 1 still allows a start from byte
        // 0, while 0 refuses that as well.
        QTest::addColumn<qint64>("refusedFrom");
        QTest::newRow("only writes at an offset refused") << qint64(1);
        QTest::newRow("every write refused") << qint64(0);
    }
    void refusedResumeStartsOverOnce()
    {
        QFETCH(qint64, refusedFrom);
        Jobs jobs;
        const QByteArray data = randomBytes(size);
        const QString localPath = jobs.local(u"file.bin"_s);
        writeFile(localPath, data);
        jobs.server->addFile(u"/srv/other.bin"_s, "x", baseDate());
        const TransferRecord record = jobs.record(TransferDirection::upload, localPath, u"/srv/file.bin"_s);
        jobs.server->setChunkSize(1);
        // The first run breaks at 1024 on purpose, because only a part file that already holds
        // bytes makes the retry ask for an offset above 0.
        jobs.server->setFailAfterBytes(1024);
        QCOMPARE(jobs.run(record).state, TransferState::failed);

        const PemoError refusal = PemoError::generic(u"Illegal seek"_s);
        jobs.server->setChunkSize(4096);
        jobs.server->refuseUploadsFrom(refusedFrom, [&](const QString&) { return refusal; });
        const TransferRecord done = jobs.retry(record.id);
        // The first 0 is the broken run, 1024 the refused resume and the last 0 the single
        // restart. Both rows give the same list, which shows that a refused restart is not tried
        // yet again.
        QCOMPARE(jobs.server->uploadOffsets(), (QList<qint64>{0, 1024, 0}));
        if (refusedFrom == 0) {
            QCOMPARE(done.state, TransferState::failed);
            // When the restart is refused too, the user sees the server's own error.
            QCOMPARE(done.errorMessage, userMessage(refusal));
        } else {
            QCOMPARE(done.state, TransferState::completed);
            QCOMPARE(jobs.server->data(u"/srv/file.bin"_s), data);
        }
    }

    // The part file is the job's own business: a refusal of it names the file the user chose.
    void refusedUploadNamesTheTarget_data()
    {
        QTest::addColumn<PemoError::Kind>("kind");
        QTest::newRow("permission denied") << PemoError::Kind::permissionDenied;
        QTest::newRow("not found") << PemoError::Kind::notFound;
    }
    void refusedUploadNamesTheTarget()
    {
        QFETCH(PemoError::Kind, kind);
        Jobs jobs;
        const QString localPath = jobs.local(u"new.txt"_s);
        writeFile(localPath, "new");
        jobs.server->addFile(u"/ro/other.txt"_s, "x", baseDate());
        const TransferRecord record = jobs.record(TransferDirection::upload, localPath, u"/ro/new.txt"_s);
        // The error is built from the path the server was asked to write. The message expected
        // below names /ro/new.txt all the same, so the job has to put the target in place of its
        // part path while keeping the kind of error.
        jobs.server->refuseUploadsFrom(0, [&](const QString& path) { return PemoError(kind, path); });
        const TransferRecord done = jobs.run(record);
        QCOMPARE(done.state, TransferState::failed);
        QCOMPARE(done.errorMessage, userMessage(PemoError(kind, u"/ro/new.txt"_s)));
    }

    // The application ended after a download's last byte was written but before its copy was
    // moved into place: the stored record still says running. The next start resumes it as
    // paused, and resuming checks the whole part file and moves it into place without a byte
    // more.
    void downloadCutOffBeforeItsRenameEndsOnResume()
    {
        Jobs jobs;
        const QByteArray data = randomBytes(size);
        const QDateTime date = baseDate();
        const QString localPath = jobs.local(u"file.bin"_s);
        const QString remotePath = u"/srv/file.bin"_s;
        jobs.server->addFile(remotePath, data, date);
        // The complete part file is put in place by hand, together with a record that lags behind
        // it, to reproduce the state on disk after such an end.
        writeFile(localPath + TransferEngine::partSuffix, data);
        TransferRecord stored = jobs.record(TransferDirection::download, localPath, remotePath);
        stored.state = TransferState::running;
        stored.totalBytes = size;
        stored.transferredBytes = size - 100; // the last progress stored before the end
        // Source size and date agree with the file on the server, so the part file still belongs
        // to an unchanged source.
        stored.sourceSize = size;
        stored.sourceModified = date;
        // Written straight to the database, not enqueued, because the engine should meet this
        // record only through restore.
        jobs.database->saveTransfer(stored);

        jobs.engine->restore();
        QCOMPARE(jobs.find(stored.id)->state, TransferState::paused);
        // The stored count of 2900 is replaced by 3000, the size of the part file, so progress
        // shown while paused matches what is on disk.
        QCOMPARE(jobs.find(stored.id)->transferredBytes, size);
        const TransferRecord done = jobs.retry(stored.id);
        QCOMPARE(done.state, TransferState::completed);
        QCOMPARE(readFile(localPath), data);
        QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        // An empty list means that the resume never opened a download; the part file alone
        // supplied the contents.
        QCOMPARE(jobs.server->downloadOffsets(), QList<qint64>{});
    }

    void sourceChangedDuringTheTransferStartsOver_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("upload") << false;
    }
    void sourceChangedDuringTheTransferStartsOver()
    {
        QFETCH(bool, download);
        Jobs jobs;
        // The new version differs in length, 3010 against 3000 bytes, as well as in contents, and
        // on the server also in its date.
        const QByteArray changed = randomBytes(size + 10);
        const QString localPath = jobs.local(u"file.bin"_s);
        const QString remotePath = u"/srv/file.bin"_s;
        TransferRecord record;
        if (download) {
            jobs.server->addFile(remotePath, randomBytes(size), baseDate());
            record = jobs.record(TransferDirection::download, localPath, remotePath);
            // The hook replaces the source once 1500 bytes have moved, which is halfway, so the
            // job has already copied old bytes when the change happens.
            jobs.server->setHook({1500, [&] { jobs.server->addFile(remotePath, changed, baseDate().addSecs(60)); }});
        } else {
            writeFile(localPath, randomBytes(size));
            jobs.server->addFile(u"/srv/other.bin"_s, "x", baseDate());
            record = jobs.record(TransferDirection::upload, localPath, remotePath);
            jobs.server->setHook({1500, [&] { writeFile(localPath, changed); }});
        }
        // Chunks of 500 reach the hook position after three pieces and leave 1500 bytes to go. A
        // single large chunk would carry the whole file at once.
        jobs.server->setChunkSize(500);

        const TransferRecord failed = jobs.run(record);
        QCOMPARE(failed.state, TransferState::failed);
        // The message names the side that changed: the remote path for a download, the local path
        // for an upload.
        QCOMPARE(failed.errorMessage, userMessage(PemoError::sourceChanged(download ? remotePath : localPath)));
        // Progress goes back to 0 and the part file is removed. If either stayed, a retry could
        // join the start of the old version to the end of the new one.
        QCOMPARE(failed.transferredBytes, 0);
        if (download)
            QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        else
            QVERIFY(!jobs.server->data(remotePartPath(record)));

        QCOMPARE(jobs.retry(record.id).state, TransferState::completed);
        if (download) {
            QCOMPARE(readFile(localPath), changed);
            // Only the last offset matters here: the retry must begin at byte 0, even though 1500
            // bytes or more had moved before.
            QCOMPARE(jobs.server->downloadOffsets().last(), 0);
        } else {
            QCOMPARE(jobs.server->data(remotePath), changed);
            QCOMPARE(jobs.server->uploadOffsets().last(), 0);
        }
    }

    // A faulty copy never stays under a name that looks finished; a direct upload that
    // replaced a file cannot discard it and says so.
    void verificationFailureDiscardsTheCopy_data()
    {
        QTest::addColumn<bool>("download");
        // Rows with this flag set are the direct uploads, written under the final name without a
        // part file.
        QTest::addColumn<bool>("atomic");
        QTest::addColumn<bool>("replacing");
        QTest::newRow("download") << true << false << false;
        QTest::newRow("upload") << false << false << false;
        QTest::newRow("upload replacing") << false << false << true;
        QTest::newRow("direct upload") << false << true << false;
        QTest::newRow("direct upload replacing") << false << true << true;
    }
    void verificationFailureDiscardsTheCopy()
    {
        QFETCH(bool, download);
        QFETCH(bool, atomic);
        QFETCH(bool, replacing);
        Jobs jobs;
        const QString localPath = jobs.local(u"file.bin"_s);
        const QString remotePath = u"/srv/file.bin"_s;
        const QByteArray old = "old contents";
        jobs.server->setAtomic(atomic);
        TransferRecord record;
        if (download) {
            jobs.server->addFile(remotePath, randomBytes(size), baseDate());
            record = jobs.record(TransferDirection::download, localPath, remotePath);
        } else {
            writeFile(localPath, randomBytes(size));
            // When replacing, the old contents lie at the target itself; otherwise they go into a
            // neighbouring file and the target stays free.
            jobs.server->addFile(replacing ? remotePath : u"/srv/other.bin"_s, old, baseDate());
            record = jobs.record(TransferDirection::upload, localPath, remotePath);
        }
        jobs.server->setCorruptNextTransfer(true);

        const TransferRecord failed = jobs.run(record);
        QCOMPARE(failed.state, TransferState::failed);
        QCOMPARE(failed.transferredBytes, 0);
        if (download) {
            QCOMPARE(failed.errorMessage, userMessage(PemoError::verificationFailed(localPath)));
            QVERIFY(!QFile::exists(localPath));
            QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
            return;
        }
        QVERIFY(!jobs.server->data(remotePartPath(record)));
        // A direct upload has already overwritten the old file by the time the check fails.
        // Deleting the copy would leave nothing at the target, so it stays and the message has to
        // admit it.
        if (atomic && replacing) {
            QVERIFY(failed.errorMessage->contains(
                L(u"Am Ziel liegt jetzt diese ungeprüfte Kopie."_s, u"The destination now holds this unverified copy."_s)));
            QVERIFY(jobs.server->data(remotePath));
        } else {
            QCOMPARE(failed.errorMessage, userMessage(PemoError::verificationFailed(remotePath)));
            // An upload through a part file leaves the replaced file untouched, so the old
            // contents are still there. With nothing to replace, no file may remain at the target,
            // whether the upload was direct or not.
            QCOMPARE(jobs.server->data(remotePath), replacing ? std::optional(old) : std::nullopt);
        }
    }

    void keepRefusesAnExistingTarget_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("existingName");
        QTest::newRow("download") << true << u"file.bin"_s;
        QTest::newRow("upload") << false << u"file.bin"_s;
        // The server holds FILE.bin while the upload wants file.bin. A name that differs only in
        // case counts as taken.
        QTest::newRow("upload, other case") << false << u"FILE.bin"_s;
    }
    void keepRefusesAnExistingTarget()
    {
        QFETCH(bool, download);
        QFETCH(QString, existingName);
        Jobs jobs;
        const QByteArray old = "old contents";
        const QString localPath = jobs.local(u"file.bin"_s);
        const QString remotePath = u"/srv/file.bin"_s;
        std::optional<PemoError> error;
        TransferRecord record;
        if (download) {
            jobs.server->addFile(remotePath, randomBytes(size), baseDate());
            writeFile(localPath, old);
            record = jobs.record(TransferDirection::download, localPath, remotePath);
            error = errorOf([&] {
                // The job body runs right here on the test's thread, with a null context in place
                // of an engine, so its error reaches errorOf directly. The flag true asks to keep
                // an existing target instead of replacing it.
                runDownload({record, jobs.server, TransferVerification::checksum, true, {}}, nullptr);
            });
            QCOMPARE(error, PemoError::alreadyExists(localPath));
            QCOMPARE(readFile(localPath), old);
            QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        } else {
            writeFile(localPath, randomBytes(size));
            record = jobs.record(TransferDirection::upload, localPath, remotePath);
            jobs.server->addFile(u"/srv/"_s + existingName, old, baseDate());
            error = errorOf([&] {
                runUpload({record, jobs.server, TransferVerification::checksum, true, {}}, nullptr);
            });
            // The error names the path that was asked for, even when the file in the way is
            // spelled in another case.
            QCOMPARE(error, PemoError::alreadyExists(remotePath));
            QCOMPARE(jobs.server->data(u"/srv/"_s + existingName), old);
            // The refusal must not leave a part file beside the existing one.
            QVERIFY(!jobs.server->data(remotePartPath(record)));
        }
    }

    // Once a server refused a plain rename over a file, later replacements on that bookmark
    // go straight to the swap; another bookmark still tries the plain rename first.
    void theSwapIsLearnedPerBookmark()
    {
        Jobs jobs(2);
        const QUuid other = QUuid::createUuid();
        for (const auto& name : {u"a"_s, u"b"_s, u"c"_s}) {
            jobs.server->addFile(u"/d/"_s + name, "old", baseDate());
            writeFile(jobs.local(name), name.toUtf8() + " new");
        }
        // Finds the earliest recorded rename that moves the named file away or puts something in
        // its place. Its source tells the two strategies apart: a part path means a plain rename
        // was tried, the target itself means the old file was moved aside first. A pair of empty
        // strings means no rename matched.
        const auto firstRenameOf = [&](const QString& name) {
            for (const auto& [from, to] : jobs.server->renames())
                if (from.contains(u"/d/"_s + name) || to == u"/d/"_s + name)
                    return std::pair(from, to);
            return std::pair<QString, QString>();
        };
        // Each upload is run to its end before the next starts, so b can already profit from what
        // a found out. The record is returned as well, because the part path is derived from it.
        const auto upload = [&](const QString& name, const QUuid& bookmark) {
            const TransferRecord record =
                jobs.record(TransferDirection::upload, jobs.local(name), u"/d/"_s + name, bookmark);
            return std::pair(record, jobs.run(record).state);
        };
        const auto [a, aState] = upload(u"a"_s, jobs.bookmark);
        QCOMPARE(aState, TransferState::completed);
        // The first upload on a bookmark tries the plain rename of its part file onto /d/a. It
        // completes although the server refuses that, so the swap must have followed.
        QCOMPARE(firstRenameOf(u"a"_s), std::pair(remotePartPath(a), u"/d/a"_s));
        const auto [b, bState] = upload(u"b"_s, jobs.bookmark);
        QCOMPARE(bState, TransferState::completed);
        // On the same bookmark the first rename for b already moves /d/b itself, which shows that
        // the refused attempt was skipped.
        QCOMPARE(firstRenameOf(u"b"_s).first, u"/d/b"_s);
        const auto [c, cState] = upload(u"c"_s, other);
        QCOMPARE(cState, TransferState::completed);
        // The server is the same object for both bookmarks, so c starting with a plain rename
        // again shows that the knowledge belongs to the bookmark.
        QCOMPARE(firstRenameOf(u"c"_s), std::pair(remotePartPath(c), u"/d/c"_s));
        for (const auto& name : {u"a"_s, u"b"_s, u"c"_s})
            QCOMPARE(jobs.server->data(u"/d/"_s + name), name.toUtf8() + " new");
    }

    void aReplacedFileKeepsItsPermissions()
    {
        Jobs jobs;
        jobs.server->addFile(u"/d/p.txt"_s, "old", baseDate());
        // The upload arrives as a new file under its part name, so the mode 0640 has to be carried
        // over from the file it replaces.
        jobs.server->setPermissions(u"/d/p.txt"_s, 0640, {});
        writeFile(jobs.local(u"p.txt"_s), "new");
        const TransferRecord record = jobs.record(TransferDirection::upload, jobs.local(u"p.txt"_s), u"/d/p.txt"_s);
        QCOMPARE(jobs.run(record).state, TransferState::completed);
        QCOMPARE(jobs.server->nodes().value(u"/d/p.txt"_s).permissions, quint16(0640));
        QCOMPARE(jobs.server->data(u"/d/p.txt"_s), QByteArray("new"));
    }

    void uploadsIntoOneFolderListItOnce_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("existing folder") << true;
        QTest::newRow("missing folder") << false;
    }
    void uploadsIntoOneFolderListItOnce()
    {
        QFETCH(bool, folderExists);
        // The limit equals the number of records, so that the uploads can be under way together
        // while the listing is held.
        Jobs jobs(10);
        if (folderExists)
            jobs.server->addFile(u"/d/old.txt"_s, "old", baseDate());
        const QString folder = folderExists ? u"/d"_s : u"/d/sub"_s;
        QList<TransferRecord> records;
        for (int i = 0; i < 10; ++i) {
            const QString name = u"f%1.txt"_s.arg(i);
            writeFile(jobs.local(name), name.toUtf8());
            records.append(jobs.record(TransferDirection::upload, jobs.local(name), folder + u'/' + name));
        }
        // Listings are held before anything is enqueued. The first one then stays unanswered while
        // other uploads reach the same folder, which is when they might ask for a listing of their
        // own.
        jobs.server->holdLists(true);
        jobs.engine->enqueue(records);
        // Wait until a listing is really pending before releasing it; otherwise the hold could be
        // lifted before any job got that far, and the overlap would not be tested.
        QVERIFY(jobs.server->waitForHeldLists(1));
        jobs.server->holdLists(false);
        jobs.engine->waitUntilIdle();
        for (const auto& record : records) {
            QCOMPARE(jobs.find(record.id)->state, TransferState::completed);
            QCOMPARE(jobs.server->data(record.remotePath), fileName(record).toUtf8());
        }
        // The ten uploads share one listing, also when the folder is missing and has to be created
        // first.
        QCOMPARE(jobs.server->listCalls(), 1);
    }

    // An upload into a folder the server spells in another Unicode form goes into that folder
    // instead of making a look-alike beside it.
    void uploadsTakeTheServersSpellingOfTheirFolders_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        // Both spellings display as Café, but one uses the single code point U+00E9 and the other
        // an e followed by the combining accent U+0301, so they are different strings.
        const QString composed = u"Caf\u00E9"_s;
        const QString decomposed = u"Cafe\u0301"_s;
        QTest::newRow("the folder itself") << u"/srv/"_s + decomposed << u"/srv/"_s + composed + u"/x.txt"_s
                                           << u"/srv/"_s + decomposed + u"/x.txt"_s;
        // Only the part of the path that exists takes the server's spelling; the folder named new
        // is then created below it.
        QTest::newRow("a folder above a new one")
            << u"/srv/"_s + composed + u"/inner"_s << u"/srv/"_s + decomposed + u"/inner/new/x.txt"_s
            << u"/srv/"_s + composed + u"/inner/new/x.txt"_s;
        QTest::newRow("spelled alike") << u"/srv/"_s + composed << u"/srv/"_s + composed + u"/x.txt"_s
                                       << u"/srv/"_s + composed + u"/x.txt"_s;
    }
    void uploadsTakeTheServersSpellingOfTheirFolders()
    {
        QFETCH(QString, existing);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        Jobs jobs;
        jobs.server->createDirectories(existing, {});
        writeFile(jobs.local(u"x.txt"_s), "data");
        // Taken after the existing folder is made and before the upload, so that the difference
        // shows exactly what the upload added.
        const auto before = jobs.server->nodes().keys();
        QCOMPARE(jobs.run(jobs.record(TransferDirection::upload, jobs.local(u"x.txt"_s), target)).state,
                 TransferState::completed);
        QCOMPARE(jobs.server->data(expected), std::optional(QByteArray("data")));
        QStringList added;
        // Collects what appeared besides the uploaded file. A look-alike folder next to the
        // existing one would land here and fail the prefix check below, because the prefix is
        // compared in the server's exact spelling.
        for (const QString& node : jobs.server->nodes().keys())
            if (!before.contains(node) && node != expected)
                added.append(node);
        // Only the folders below the existing one are new.
        for (const QString& folder : added)
            QVERIFY2(folder.startsWith(existing + u'/'), qPrintable(folder));
    }

    // A destination that is no file of its folder, or a name no local file can carry, is
    // refused before the server is asked or a folder is made.
    void aDownloadStaysInItsFolder_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("reason");
        // The path ends up at x, directly in the temporary folder, but it is refused for its
        // dot-dot steps, and the folders named on the way must not appear.
        QTest::newRow("climbing out") << u"new/in/../../x"_s << L(u"Kein gültiger lokaler Pfad"_s, u"Not a valid local path"_s);
        // The trailing slash leaves no file name. An empty reason means that only the kind of
        // error is checked.
        QTest::newRow("a folder") << u"new/"_s << QString();
        // One byte over the limit: 256 times the letter n takes 256 bytes, one each.
        QTest::newRow("a name of 256 bytes") << u"new/"_s + QString(256, u'n')
                                             << L(u"Der Name ist länger als 255 Byte"_s, u"The name is longer than 255 bytes"_s);
    }
    void aDownloadStaysInItsFolder()
    {
        QFETCH(QString, relative);
        QFETCH(QString, reason);
        Jobs jobs;
        jobs.server->addFile(u"/srv/x"_s, "data", baseDate());
        const QString destination = jobs.local(relative);
        const auto error = errorOf([&] {
            runDownload({jobs.record(TransferDirection::download, destination, u"/srv/x"_s), jobs.server,
                         TransferVerification::off, false, {}},
                        nullptr);
        });
        // Guards the dereference below: if the download went through, error would be empty.
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::localFile);
        if (!reason.isEmpty())
            QVERIFY2(error->payload().endsWith(u": "_s + reason), qPrintable(error->payload()));
        // No offset recorded means the refusal came before any download was opened, and the
        // missing folder shows that it came before any was created.
        QCOMPARE(jobs.server->downloadOffsets(), QList<qint64>());
        QVERIFY(!QFileInfo::exists(jobs.local(u"new"_s)));
    }

    void notesNameTheCheck_data()
    {
        QTest::addColumn<TransferVerification>("mode");
        QTest::addColumn<bool>("serverChecksum");
        QTest::addColumn<QString>("note");
        // Counts how often the server is asked for a checksum, which tells a check that was
        // skipped from one that was tried without success.
        QTest::addColumn<int>("checksumCalls");
        QTest::newRow("off") << TransferVerification::off << true << L(u"Größe geprüft"_s, u"size verified"_s) << 0;
        QTest::newRow("checksum") << TransferVerification::checksum << true
                                  << L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s) << 1;
        // The server is asked once, has none to offer, and the job settles for the size. The note
        // must then claim no more than that.
        QTest::newRow("checksum, none offered") << TransferVerification::checksum << false
                                                << L(u"Größe geprüft"_s, u"size verified"_s) << 1;
        QTest::newRow("full, server checksum") << TransferVerification::full << true
                                               << L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s) << 1;
        // In full mode the same refusal leads to reading the copy back, so the note still names
        // SHA-256 but says how it was obtained.
        QTest::newRow("full, read back") << TransferVerification::full << false
                                         << L(u"SHA-256 geprüft (zurückgelesen)"_s, u"SHA-256 verified (read back)"_s)
                                         << 1;
    }
    void notesNameTheCheck()
    {
        QFETCH(TransferVerification, mode);
        QFETCH(bool, serverChecksum);
        QFETCH(QString, note);
        QFETCH(int, checksumCalls);
        Jobs jobs;
        jobs.server->addFile(u"/srv/x"_s, randomBytes(size), baseDate());
        jobs.server->setProvidesChecksum(serverChecksum);
        const TransferRecord record = jobs.record(TransferDirection::download, jobs.local(u"x"_s), u"/srv/x"_s);
        // Called directly because the note is the return value of the job body.
        QCOMPARE(runDownload({record, jobs.server, mode, false, {}}, nullptr), note);
        QCOMPARE(jobs.server->checksumCalls(), checksumCalls);
    }

    void sameDate_data()
    {
        QTest::addColumn<std::optional<QDateTime>>("a");
        QTest::addColumn<std::optional<QDateTime>>("b");
        QTest::addColumn<bool>("same");
        const QDateTime d = baseDate();
        // The two rows bracket the tolerance: 5 ms apart still counts as the same date, 20 ms
        // apart does not.
        QTest::newRow("5 ms") << std::optional(d) << std::optional(d.addMSecs(5)) << true;
        QTest::newRow("20 ms") << std::optional(d) << std::optional(d.addMSecs(20)) << false;
        QTest::newRow("both absent") << std::optional<QDateTime>() << std::optional<QDateTime>() << true;
        // A missing date equals only another missing one; it does not match just any date.
        QTest::newRow("one absent") << std::optional(d) << std::optional<QDateTime>() << false;
    }
    void sameDate()
    {
        QFETCH(std::optional<QDateTime>, a);
        QFETCH(std::optional<QDateTime>, b);
        QFETCH(bool, same);
        // The qualification is needed: inside the class, the plain name finds this slot and not
        // the function under test.
        QCOMPARE(pemo::sameDate(a, b), same);
    }

    // A backend that starts an upload again from 0 reports positions below the resume offset.
    void speedNeverGoesNegative()
    {
        // Uses the engine fixture with its controllable clock and jobs, because this test reports
        // progress itself instead of copying bytes.
        EngineFixture fixture;
        const TransferRecord record = fixture.upload(fixture.bookmarkA);
        fixture.engine->enqueue({record});
        // The job must have started before its context is asked for.
        QVERIFY(fixture.jobs->waitForStarts(1));
        // Describes a resume at 900 of 1000 bytes.
        fixture.engine->contextFor(record)->setSource(1000, std::nullopt, 900);
        fixture.clock->advance(1000);
        // Position 10 lies below the 900 already counted, so a plain difference would be 10 - 900
        // = -890 and make both the speed and the remaining time negative.
        fixture.engine->contextFor(record)->progress(10);
        const auto snapshot = fixture.find(record.id);
        QVERIFY(snapshot->bytesPerSecond >= 0);
        // The remaining time may be absent, which is as acceptable here as a value of 0 or more.
        QVERIFY(snapshot->remainingSeconds().value_or(0) >= 0);
        // Lets the started job finish, so the fixture is not taken down with a job still open.
        fixture.jobs->end(record.id);
    }
};

// No window system is needed, so this runs on a plain core application. The moc include after it
// is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TransferJobTests)
#include "TransferJobTests.moc"
