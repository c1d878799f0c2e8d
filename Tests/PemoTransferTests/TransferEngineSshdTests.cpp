// Downloads and uploads through the whole engine against the test sshd, over both SSH
// backends: a transfer paused midway survives the engine object and resumes in a new one; a
// job ended at a step of putting its copy in place (as a crash ends it) is restored from the
// database and neither loses nor leaves a file, keeps its "never replace" mark and is not
// copied again when it was done; many small files at once each pass their own checksum.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::engineOver;
using testing::OffsetRecorder;
using testing::pauseWhenHeld;
using testing::pendingRecord;
using testing::recordIn;
using testing::readFile;
using testing::sha256Of;
using testing::writeRandomFile;

namespace {

// 50 MiB, that is 52,428,800 bytes, so that a pause in the middle leaves a good part on both sides
// of it.
constexpr qint64 fileSize = qint64(50) << 20;

// Passes calls on until the process "ends": once `renamesBeforeEnd` renames have been made,
// every later call fails as a stopped job's does, so nothing after that step happens, not even
// the job's own attempt to put things back. Without oneStepRename the server's rename over a
// file in one step is not used, as on a server that does not offer it.
class EndingServer final : public testing::ForwardingFileSystem {
public:
    EndingServer(std::shared_ptr<RemoteFileSystem> fs, int renamesBeforeEnd, bool oneStepRename)
        : ForwardingFileSystem(std::move(fs)), m_renamesBeforeEnd(renamesBeforeEnd), m_oneStepRename(oneStepRename)
    {
    }

    // Returning false without asking the server sends the engine to the swap through a backup. A
    // rename made here is not counted, so only plain renames bring the end nearer.
    bool renameOver(const QString& from, const QString& to, std::stop_token stop) override
    {
        endedCheck();
        return m_oneStepRename && ForwardingFileSystem::renameOver(from, to, stop);
    }
    // The rename is carried out first and the end is set afterwards, so the server has this step
    // behind it while the next call already fails. With renamesBeforeEnd 1 the old file has been
    // moved aside and nothing follows; with 2 the new copy has also gone in.
    void rename(const QString& from, const QString& to, std::stop_token stop) override
    {
        endedCheck();
        ForwardingFileSystem::rename(from, to, stop);
        if (++m_renames >= m_renamesBeforeEnd)
            m_ended = true;
    }
    FileItem stat(const QString& path, std::stop_token stop) override
    {
        endedCheck();
        return ForwardingFileSystem::stat(path, stop);
    }
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        endedCheck();
        return ForwardingFileSystem::list(path, stop);
    }
    void removeFile(const QString& path, std::stop_token stop) override
    {
        endedCheck();
        ForwardingFileSystem::removeFile(path, stop);
    }
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override
    {
        endedCheck();
        ForwardingFileSystem::setModificationDate(path, date, stop);
    }
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override
    {
        endedCheck();
        ForwardingFileSystem::setPermissions(path, mode, stop);
    }

    bool ended() const { return m_ended; }

private:
    // Throws the same error that a stop request causes, so the engine treats the job as stopped
    // and not as failed. Only the calls overridden in this class make the check; a further call
    // that must fail after the end needs its own override.
    void endedCheck() const
    {
        if (m_ended)
            throw PemoError::cancelled();
    }

    const int m_renamesBeforeEnd;
    const bool m_oneStepRename;
    std::atomic<int> m_renames = 0;
    std::atomic<bool> m_ended = false;
};

// Copies the contents, then ends as a stopped job does, before the rename into place.
class EndingBeforeRename final : public testing::ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;

    // The whole copy is made before the error is thrown, so the part file is complete but never
    // reaches its final name. The upload below ends in the same way.
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        ForwardingFileSystem::download(remotePath, localPath, resumeFrom, progress, stop);
        throw PemoError::cancelled();
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, progress, stop);
        throw PemoError::cancelled();
    }
};

// Holds the server checksum of one file until released; a stop ends the wait without one.
class HeldChecksum final : public testing::ForwardingFileSystem {
public:
    HeldChecksum(std::shared_ptr<RemoteFileSystem> fs, QString heldPath)
        : ForwardingFileSystem(std::move(fs)), m_heldPath(std::move(heldPath))
    {
    }

    // Only the held path takes the lock, so checksums of other files run on unhindered. The wait
    // gives false when the stop comes before the release, and the caller then gets no checksum and
    // nothing is asked of the server.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
    {
        if (path == m_heldPath) {
            std::unique_lock lock(m_mutex);
            m_waiting = true;
            m_changed.notify_all();
            if (!m_changed.wait(lock, stop, [&] { return m_released; }))
                return std::nullopt;
        }
        return ForwardingFileSystem::serverChecksum(path, stop);
    }

    // The limit of two minutes turns a job that never asks for this checksum into a failed test
    // and not an endless wait. The flag is never reset, so a call made after the hold began
    // returns at once.
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_waiting; });
    }
    // The release is lasting: when a resumed job asks for the same checksum again, it goes
    // straight to the backend.
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const QString m_heldPath;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_waiting = false;
    bool m_released = false;
};

// Passes the downloads and what the engine says of the next ones on to the backend; holds
// the download of one file until released, and tells when the backend has heard of a file.
class HeldDownload final : public testing::ForwardingFileSystem {
public:
    // The pointer is copied for the base class, which is initialised first, and moved only into
    // the member. Moving it in the first place would leave m_fs empty.
    HeldDownload(std::shared_ptr<RemoteFileSystem> fs, QString heldPath)
        : ForwardingFileSystem(fs), m_fs(std::move(fs)), m_heldPath(std::move(heldPath))
    {
    }

    // The backend is told first and the paths are noted afterwards. When waitUntilHeard returns,
    // the backend's own expectDownloads has therefore already returned, and the test can rely on
    // what it sent.
    void expectDownloads(const QStringList& remotePaths) override
    {
        m_fs->expectDownloads(remotePaths);
        const std::lock_guard lock(m_mutex);
        m_heard.append(remotePaths);
        m_changed.notify_all();
    }
    // The hold comes before the backend sees the call, so nothing of the held file is requested
    // until the release. A stop during the wait ends the job as cancelled.
    DownloadSeen statAndDownload(const QString& remotePath, const QString& localPath,
                                 const std::function<void(const FileItem&)>& known, const TransferProgress& progress,
                                 std::stop_token stop) override
    {
        if (remotePath == m_heldPath) {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait(lock, stop, [&] { return m_released; }))
                throw PemoError::cancelled();
        }
        // The lock was given up with the block above, so the download itself does not block
        // expectDownloads or release.
        return m_fs->statAndDownload(remotePath, localPath, known, progress, stop);
    }

    bool waitUntilHeard(const QString& path)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_heard.contains(path); });
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const std::shared_ptr<RemoteFileSystem> m_fs;
    const QString m_heldPath;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QStringList m_heard;
    bool m_released = false;
};

// An engine whose jobs do all their work and then end as stopped ones do, before the queue
// records them completed: what a crash right after the rename into place leaves behind.
std::unique_ptr<TransferEngine> engineEndingAfterRename(std::shared_ptr<TransferStore> store,
                                                        std::shared_ptr<ActivityLog> log,
                                                        std::shared_ptr<RemoteFileSystem> fs)
{
    // The engine runs one job at a time and uses the same file system for every bookmark.
    // runTransfer does the whole job including the rename, and its note is dropped by the throw,
    // so the store keeps a record that does not yet say completed.
    return std::make_unique<TransferEngine>(
        std::move(store), 1, std::move(log), [fs = std::move(fs)](const QUuid&, std::stop_token) { return fs; },
        [](const TransferJob& job, TransferJobContext& context) -> QString {
            runTransfer(job, context);
            throw PemoError::cancelled();
        });
}

// The names in the folder that a transfer leaves only while it runs.
QStringList leftovers(const QString& folder)
{
    // Without the Hidden filter, entryList leaves out names that begin with a dot. Subfolders are
    // not searched, so the folder passed in must be the one the part files lie in.
    return QDir(folder).entryList({u"*.pemopart"_s}, QDir::Files | QDir::Hidden);
}

} // namespace

// The fixture prepares each server once and keeps it for all tests. Tests write straight into the
// server's folder on disk and reach the same files through a backend, so they can compare both
// sides byte by byte. Each row uses its own file names and database, so rows do not meet.
class TransferEngineSshdTests : public QObject {
    Q_OBJECT

    // One SSH test server with this run's folder on it and a known-hosts file naming it.
    struct Site {
        testing::SshServer server;
        QString remote;
        QString knownHosts;
        // Owner of the server account's home. Files and folders that a test makes on the server
        // side are given to this user, since the server works under that account and not under the
        // one running the tests.
        uid_t uid = 0;
        gid_t gid = 0;
    };
    // A std::map keeps its elements in place when others are added, so the pointers that site()
    // hands out stay valid.
    std::map<QString, Site> m_sites;
    QTemporaryDir m_local;
    // The OpenSSH server's, which most tests use.
    std::optional<testing::SshServer> m_server;
    // These copies of the sshd entry are filled in by initTestCase only when that server is
    // available. An empty m_server makes the tests that need it skip themselves.
    QString m_remote;
    QString m_knownHosts;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    // The fixture's server of that name, prepared on first use; nothing after marking the test
    // skipped or failed.
    const Site* site(const QString& name)
    {
        // A prepared site is returned as it is, so its folder and known-hosts file are made once
        // however many rows ask for it.
        if (const auto found = m_sites.find(name); found != m_sites.end())
            return &found->second;
        const auto server = testing::requireSshServer(name);
        if (!server)
            return nullptr;
        Site site{*server, {}, m_local.filePath(u"known_hosts-"_s + name), 0, 0};
        const QByteArray hostKey = readFile(server->hostKeyEd25519).trimmed();
        QFile known(site.knownHosts);
        if (!known.open(QIODevice::WriteOnly))
            return nullptr;
        // Writes one known_hosts line of the form "[host]:port type key". The public key file
        // holds "type key comment", and cutting at the last space drops the comment; a key file
        // without a comment would lose the key itself here.
        known.write("[" + server->host.toUtf8() + "]:" + QByteArray::number(server->port) + " "
                    + hostKey.left(hostKey.lastIndexOf(' ')) + "\n");
        known.close();
        const QFileInfo home(server->home);
        site.uid = home.ownerId();
        site.gid = home.groupId();
        // Twelve random hex digits keep the folder apart from that of another run on the same
        // server.
        site.remote = server->home + u"/engine-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // Changing the owner to another user needs the right to do so, which on most systems means
        // running as root. Without it the fixture reports the failure here, before any transfer is
        // tried.
        if (!QDir().mkpath(site.remote) || ::chown(QFile::encodeName(site.remote).constData(), site.uid, site.gid) != 0) {
            // QFAIL contains a plain return and cannot be used in a function that returns a value,
            // so the failure is reported through qFail and the null pointer is returned by hand.
            QTest::qFail(qPrintable(u"cannot make "_s + site.remote), __FILE__, __LINE__);
            return nullptr;
        }
        return &m_sites.emplace(name, std::move(site)).first->second;
    }

    // Opens the named site with one of the two backends. The system one reads the known-hosts file
    // written by site(); the SFTP one is given the same host key through a store of trusted hosts.
    static std::shared_ptr<RemoteFileSystem> connect(bool systemSSH, const Site& site)
    {
        const testing::SshServer& server = site.server;
        if (systemSSH)
            return SystemSSHFileSystem::connect(server.host, server.port, server.user, server.keyEd25519,
                                                site.knownHosts, true, {}, {});
        const QString hostKey = QString::fromUtf8(readFile(server.hostKeyEd25519)).trimmed();
        const auto presented = HostKeyPolicy::fingerprint(hostKey);
        auto store = std::make_shared<PemoDatabase>();
        // The server's real fingerprint is entered as trusted beforehand, so a connection succeeds
        // only when the server presents that very key.
        store->trust(KnownHost{server.host, server.port, presented->keyType, presented->fingerprint,
                               QDateTime::currentDateTimeUtc()});
        // The callback answers every question about a host key with no. A key that does not match
        // the stored one therefore fails the connection and never waits for an answer.
        return SFTPFileSystem::connect(server.host, server.port,
                                       SFTPCredentials{server.user, std::nullopt, server.keyEd25519},
                                       HostKeyPolicy{store, [](const HostKeyChallenge&, std::stop_token) { return false; }}, {});
    }
    // Uses at(), which throws when the sshd site was never prepared; tests check m_server before
    // they call this.
    std::shared_ptr<RemoteFileSystem> connect(bool systemSSH) { return connect(systemSSH, m_sites.at(u"sshd"_s)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        const Site* openSSH = site(u"sshd"_s);
        // site() has already reported the reason, so there is nothing to add here, and m_server
        // stays empty for the tests that look at it.
        if (!openSSH)
            return;
        m_server = openSSH->server;
        m_remote = openSSH->remote;
        m_knownHosts = openSSH->knownHosts;
        m_uid = openSSH->uid;
        m_gid = openSSH->gid;
    }

    void cleanupTestCase()
    {
        // Covers the sites prepared by single rows as well as the main one. The local files go
        // with m_local, a QTemporaryDir that deletes itself.
        for (const auto& [name, site] : m_sites)
            QDir(site.remote).removeRecursively();
    }

    // Also on a server that runs no commands, whose copies are verified by their size.
    void pausedTransferResumesInANewEngine_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("download");
        // Each server gets four rows, both backends in both directions.
        for (const QString& server : testing::sshServerNames()) {
            const QByteArray name = server.toUtf8();
            QTest::addRow("%s sftp download", name.constData()) << server << false << true;
            QTest::addRow("%s sftp upload", name.constData()) << server << false << false;
            QTest::addRow("%s system ssh download", name.constData()) << server << true << true;
            QTest::addRow("%s system ssh upload", name.constData()) << server << true << false;
        }
    }
    void pausedTransferResumesInANewEngine()
    {
        QFETCH(QString, server);
        QFETCH(bool, systemSSH);
        QFETCH(bool, download);
        const Site* site = this->site(server);
        if (!site)
            return;
        // The row name becomes part of the file and database names, so its spaces are replaced.
        // Different rows never share a part file or a record.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString localPath = m_local.filePath(tag + u".bin"_s);
        const QString remotePath = site->remote + u'/' + tag + u".bin"_s;
        const QString source = download ? remotePath : localPath;
        QVERIFY(writeRandomFile(source, fileSize));
        if (download)
            QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), site->uid, site->gid), 0);
        // Taken before the transfer starts, so that the result is measured against the original
        // and not against a source that changed on the way.
        const QByteArray digest = sha256Of(source);

        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH, *site));
        const auto recorder = std::make_shared<OffsetRecorder>(backend);
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const TransferRecord record = pendingRecord(
            download ? TransferDirection::download : TransferDirection::upload, localPath, remotePath);

        auto engine = engineOver(database, 1, log, recorder);
        // The first copy is held after a third of the file, 17,476,266 bytes. The pause thus
        // arrives while data is on its way, and not before the start or after the end.
        recorder->holdFirstAt(fileSize / 3);
        engine->enqueue({record});
        QVERIFY(pauseWhenHeld(*engine, record.id, *recorder));
        QCOMPARE(recordIn(*engine, record.id)->state, TransferState::paused);
        // Destroying the engine drops all it held in memory. The new one below has only the
        // database and the part file to go by.
        engine.reset();

        engine = engineOver(database, 1, log, recorder);
        // The record comes back paused and does not start by itself, so it has to be resumed
        // explicitly.
        engine->restore();
        engine->resume(record.id);
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, record.id);
        QCOMPARE(done.state, TransferState::completed);
        // Counts the whole file, including the bytes from before the restart, and not just those
        // the second engine copied.
        QCOMPARE(done.transferredBytes, fileSize);
        engine.reset();

        const QList<qint64> offsets = recorder->offsets();
        // Exactly two copies were started. The first began at 0 and the second strictly inside the
        // file: an offset of 0 would mean starting over, and one of fileSize would mean that
        // nothing was left to copy.
        QCOMPARE(offsets.size(), 2);
        QCOMPARE(offsets.first(), 0);
        QVERIFY2(offsets.last() > 0 && offsets.last() < fileSize, qPrintable(QString::number(offsets.last())));
        // A matching digest shows that the two pieces join without a gap or an overlap.
        QCOMPARE(sha256Of(download ? localPath : remotePath), digest);
        QVERIFY(!QFile::exists(localPath + TransferEngine::partSuffix));
        QVERIFY(!QFile::exists(remotePartPath(record)));
        // The server's own checksum, not a second download; its size where it has none.
        const QString note = site->server.runsCommands() ? L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s)
                                                         : L(u"Größe geprüft"_s, u"size verified"_s);
        // The check that was made stands at the end of the log message, before the closing
        // bracket. The job was alone in this log, so its message is the last entry.
        QVERIFY2(log->entries().last().message.endsWith(u", "_s + note + u')'),
                 qPrintable(log->entries().last().message));
        QFile::remove(localPath);
        QFile::remove(remotePath);
        backend->disconnect();
    }

    // An upload that replaces a server file, ended at each step of the replacement and then
    // restored from the database, resumed or cancelled: the destination is never missing, it
    // holds the old or the new file whole, and no backup or part file stays.
    void replacingAServerFileSurvivesAnEndAtEachStep_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("oneStepRename");
        QTest::addColumn<int>("renamesBeforeEnd");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("newFileAtEnd");
        QTest::addColumn<TransferState>("stateAtEnd");
        // Without it, the end came before the store had written the job's source.
        QTest::addColumn<bool>("sourceStored");
        for (const bool systemSSH : {false, true}) {
            // One row per backend covers the rename in a single step. The others cover the swap,
            // ended after its first or second rename, then resumed or cancelled, each with and
            // without the stored source.
            const QByteArray backend = systemSSH ? "system ssh" : "sftp";
            QTest::addRow("%s: posix-rename", backend.constData())
                << systemSSH << true << 1 << false << true << TransferState::completed << true;
            // Both cases need covering, because a restored job that knows the size and date of its
            // source has more to recognise its own copy by than one that does not.
            for (const bool sourceStored : {true, false}) {
                const char* stored = sourceStored ? "" : ", source not stored";
                QTest::addRow("%s: swap ended after the backup%s, resumed", backend.constData(), stored)
                    << systemSSH << false << 1 << false << true << TransferState::completed << sourceStored;
                // After the first rename the old file is only in the backup. Cancelling must bring
                // it back, so the old contents are expected.
                QTest::addRow("%s: swap ended after the backup%s, cancelled", backend.constData(), stored)
                    << systemSSH << false << 1 << true << false << TransferState::cancelled << sourceStored;
                QTest::addRow("%s: swap ended after the copy went in%s, resumed", backend.constData(), stored)
                    << systemSSH << false << 2 << false << true << TransferState::completed << sourceStored;
                // After the second rename the new file is already in place. Cancelling marks the
                // job cancelled but does not take the finished copy back, so the new contents are
                // expected.
                QTest::addRow("%s: swap ended after the copy went in%s, cancelled", backend.constData(), stored)
                    << systemSSH << false << 2 << true << true << TransferState::cancelled << sourceStored;
            }
        }
    }
    void replacingAServerFileSurvivesAnEndAtEachStep()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(bool, oneStepRename);
        QFETCH(int, renamesBeforeEnd);
        QFETCH(bool, cancel);
        QFETCH(bool, newFileAtEnd);
        QFETCH(TransferState, stateAtEnd);
        QFETCH(bool, sourceStored);
        // Row names contain colons and commas, so each run of characters other than letters and
        // digits becomes a single hyphen.
        const QString tag = u"replace-"_s
                            + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"-"_s);
        // Each row has a folder of its own, so whatever leftovers() finds there can only come from
        // this job.
        const QString folder = m_remote + u'/' + tag;
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), m_uid, m_gid), 0);
        const QString localPath = m_local.filePath(tag + u".bin"_s);
        const QString remotePath = folder + u"/file.bin"_s;
        // The sizes differ, 100,000 bytes against 70,000, so a file made of both, or one cut
        // short, would equal neither the old nor the new contents.
        QVERIFY(writeRandomFile(localPath, 100000));
        QVERIFY(writeRandomFile(remotePath, 70000));
        QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
        const QByteArray oldFile = readFile(remotePath);
        const QByteArray newFile = readFile(localPath);

        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const TransferRecord record = pendingRecord(TransferDirection::upload, localPath, remotePath);

        // What the job does after the step is not recorded either: the store never hears of it.
        const auto ending = std::make_shared<EndingServer>(backend, renamesBeforeEnd, oneStepRename);
        auto engine = std::make_unique<TransferEngine>(
            database, 1, log, [ending](const QUuid&, std::stop_token) { return ending; },
            [ending](const TransferJob& job, TransferJobContext& context) {
                QString note = runTransfer(job, context);
                // runTransfer may still return normally although the server has ended, and the
                // engine would then record the job as completed. Throwing here keeps that from the
                // store. A run that never ended passes its note on and completes.
                if (ending->ended())
                    throw PemoError::cancelled();
                return note;
            });
        engine->enqueue({record});
        engine->waitUntilIdle();
        engine.reset();
        // Between the two renames of a swap the destination may be missing for a moment, which is
        // what the restart has to repair. With a rename in one step it must be there at any time.
        QVERIFY(QFile::exists(remotePath) || !oneStepRename);
        if (!sourceStored) {
            // Sets the record back to what the store held before the job wrote the size and date
            // of its source: pending, with no bytes counted. The files on the server stay as the
            // ended job left them.
            const QList<TransferRecord> all = database->allTransfers();
            QCOMPARE(all.size(), 1);
            TransferRecord stored = all.first();
            stored.sourceSize.reset();
            stored.sourceModified.reset();
            stored.transferredBytes = 0;
            stored.state = TransferState::pending;
            database->saveTransfer(stored);
        }

        // The new engine gets the plain backend, whose calls all work again, including a rename in
        // one step where the server offers it.
        engine = engineOver(database, 1, log, backend);
        engine->restore();
        if (cancel)
            engine->cancel(record.id);
        else
            engine->resume(record.id);
        // Cancelling also has to tidy up on the server, so the files are looked at only after the
        // engine has come to rest.
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, record.id);
        QVERIFY2(done.state == stateAtEnd, qPrintable(toRaw(done.state) + u' ' + done.errorMessage.value_or(QString())));
        engine.reset();

        QVERIFY(QFile::exists(remotePath));
        // Compares whole contents: a destination that exists but holds part of a file would not be
        // good enough.
        QVERIFY(readFile(remotePath) == (newFileAtEnd ? newFile : oldFile));
        QCOMPARE(leftovers(folder), QStringList());
        QDir(folder).removeRecursively();
        QFile::remove(localPath);
        backend->disconnect();
    }

    // A "keep both" copy keeps its mark across a restart: where another file has taken its
    // name meanwhile, the restored job keeps that file; where it is the job's own finished
    // copy, the job is done without copying again.
    void neverReplaceSurvivesARestart_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("download");
        for (const bool systemSSH : {false, true})
            for (const bool download : {true, false})
                QTest::addRow("%s %s", systemSSH ? "system ssh" : "sftp", download ? "download" : "upload")
                    << systemSSH << download;
    }
    void neverReplaceSurvivesARestart()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(bool, download);
        // The tag names backend and direction, which keeps the four rows apart in the shared
        // folders.
        const QString tag = u"keep-"_s + (systemSSH ? u"ssh-"_s : u"sftp-"_s) + (download ? u"down"_s : u"up"_s);
        const QString localPath = m_local.filePath(tag + u".bin"_s);
        const QString remotePath = m_remote + u'/' + tag + u".bin"_s;
        const QString source = download ? remotePath : localPath;
        const QString destination = download ? localPath : remotePath;
        QVERIFY(writeRandomFile(source, 100000));
        QCOMPARE(::chown(QFile::encodeName(source).constData(), m_uid, m_gid), 0);

        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const auto direction = download ? TransferDirection::download : TransferDirection::upload;

        // Another file takes the name while the job is ended before its rename.
        const TransferRecord first = pendingRecord(direction, localPath, remotePath);
        auto engine = engineOver(database, 1, log, std::make_shared<EndingBeforeRename>(backend));
        // The mark is set before the record is queued, because the job may start as soon as
        // enqueue is called.
        engine->protectExisting({first.id});
        engine->enqueue({first});
        engine->waitUntilIdle();
        engine.reset();
        // The job has left a complete part file and no destination. Now a different file appears
        // under the name the job was going to use.
        QVERIFY(testing::writeFile(destination, "another file"));
        QCOMPARE(::chown(QFile::encodeName(destination).constData(), m_uid, m_gid), 0);

        engine = engineOver(database, 1, log, backend);
        // Nobody calls protectExisting on this engine, so the refusal below can only come from a
        // mark that was stored with the record.
        engine->restore();
        engine->resume(first.id);
        engine->waitUntilIdle();
        const TransferRecord refused = *recordIn(*engine, first.id);
        // The job has to fail and leave the other file untouched; completing would mean that it
        // had been overwritten.
        QCOMPARE(refused.state, TransferState::failed);
        QCOMPARE(readFile(destination), QByteArray("another file"));
        // Removing the record must also clear away the part file that the refused job kept, on
        // whichever side it lies. The two leftovers checks below look at both.
        engine->remove(first.id);
        engine->waitUntilIdle();
        engine.reset();
        QVERIFY(QFile::remove(destination));
        QCOMPARE(leftovers(m_local.path()), QStringList());
        QCOMPARE(leftovers(m_remote), QStringList());

        // The job's own copy is in place when it ends.
        const TransferRecord second = pendingRecord(direction, localPath, remotePath);
        // The second half starts from a fresh record, since the first was removed. This time the
        // copy reaches its final name before the job ends, so the file in the way after the
        // restart is the job's own.
        engine = engineEndingAfterRename(database, log, backend);
        engine->protectExisting({second.id});
        engine->enqueue({second});
        engine->waitUntilIdle();
        engine.reset();
        QCOMPARE(readFile(destination), readFile(source));

        const auto recorder = std::make_shared<OffsetRecorder>(backend);
        engine = engineOver(database, 1, log, recorder);
        engine->restore();
        engine->resume(second.id);
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, second.id);
        QVERIFY2(done.state == TransferState::completed, qPrintable(done.errorMessage.value_or(QString())));
        // The recorder notes the start offset of each copy. An empty list shows that the engine
        // recognised its own file and sent nothing again, despite the mark against replacing.
        QCOMPARE(recorder->offsets(), QList<qint64>());
        engine.reset();
        QCOMPARE(readFile(destination), readFile(source));
        QFile::remove(localPath);
        QFile::remove(remotePath);
        backend->disconnect();
    }

    // A job ended after its copy was in place, before the queue recorded it, is recorded
    // completed after the restart without copying again, by the check the bookmark asks for.
    void finishedCopyIsNotCopiedAgainAfterARestart_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("download");
        QTest::addColumn<TransferVerification>("mode");
        // The two modes lead to different checks of the finished copy, by checksum or by size, so
        // each is tried with both backends and both directions.
        for (const bool systemSSH : {false, true})
            for (const bool download : {true, false})
                for (const auto mode : {TransferVerification::checksum, TransferVerification::off})
                    QTest::addRow("%s %s, %s", systemSSH ? "system ssh" : "sftp", download ? "download" : "upload",
                                  mode == TransferVerification::off ? "size" : "checksum")
                        << systemSSH << download << mode;
    }
    void finishedCopyIsNotCopiedAgainAfterARestart()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(bool, download);
        QFETCH(TransferVerification, mode);
        const QString tag = u"done-"_s + (systemSSH ? u"ssh-"_s : u"sftp-"_s) + (download ? u"down-"_s : u"up-"_s)
                            + toRaw(mode);
        const QString localPath = m_local.filePath(tag + u".bin"_s);
        const QString remotePath = m_remote + u'/' + tag + u".bin"_s;
        const QString source = download ? remotePath : localPath;
        const QString destination = download ? localPath : remotePath;
        QVERIFY(writeRandomFile(source, 100000));
        QCOMPARE(::chown(QFile::encodeName(source).constData(), m_uid, m_gid), 0);

        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        auto database = std::make_shared<PemoDatabase>(m_local.filePath(tag + u".sqlite"_s));
        auto log = std::make_shared<ActivityLog>(100);
        const TransferRecord record = pendingRecord(
            download ? TransferDirection::download : TransferDirection::upload, localPath, remotePath);

        auto engine = engineEndingAfterRename(database, log, backend);
        // The mode is set for this record's bookmark before the job can start. The second engine
        // is given it again before it restores the record.
        engine->setVerification(mode, record.bookmarkID);
        engine->enqueue({record});
        engine->waitUntilIdle();
        // A job that ends with the cancelled error is kept as paused, and the test depends on
        // that: a paused record is one that can be resumed below.
        QCOMPARE(recordIn(*engine, record.id)->state, TransferState::paused);
        engine.reset();

        const auto recorder = std::make_shared<OffsetRecorder>(backend);
        engine = engineOver(database, 1, log, recorder);
        engine->setVerification(mode, record.bookmarkID);
        engine->restore();
        engine->resume(record.id);
        engine->waitUntilIdle();
        const TransferRecord done = *recordIn(*engine, record.id);
        QVERIFY2(done.state == TransferState::completed, qPrintable(done.errorMessage.value_or(QString())));
        // The full size is recorded although this engine copied nothing itself.
        QCOMPARE(done.transferredBytes, 100000);
        QCOMPARE(recorder->offsets(), QList<qint64>());
        engine.reset();
        QCOMPARE(readFile(destination), readFile(source));
        // The note tells which check accepted the copy already in place. With verification off the
        // size is still compared.
        const QString note = mode == TransferVerification::off ? L(u"Größe geprüft"_s, u"size verified"_s)
                                                               : L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s);
        QVERIFY2(log->entries().last().message.endsWith(u", "_s + note + u')'),
                 qPrintable(log->entries().last().message));
        QFile::remove(localPath);
        QFile::remove(remotePath);
        backend->disconnect();
    }

    // With limit 1, the next file transfers while the one before waits for its server
    // checksum; a pause there leaves that copy unverified in its part file, not in place, and a
    // resume verifies it and moves it there.
    void finishingStepsLeaveTheSlotToTheNextFile_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<bool>("download");
        QTest::newRow("sftp download") << false << true;
        QTest::newRow("system ssh download") << true << true;
        QTest::newRow("sftp upload") << false << false;
        QTest::newRow("system ssh upload") << true << false;
    }
    void finishingStepsLeaveTheSlotToTheNextFile()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(bool, download);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const auto direction = download ? TransferDirection::download : TransferDirection::upload;
        const QUuid bookmark = QUuid::createUuid();
        QList<TransferRecord> records;
        for (int i = 0; i < 2; ++i) {
            const QString name = tag + u"-next-"_s + QString::number(i);
            const QString remotePath = m_remote + u'/' + name;
            const QString source = download ? remotePath : m_local.filePath(name);
            QVERIFY(writeRandomFile(source, 40000));
            if (download)
                QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
            TransferRecord record = pendingRecord(direction, m_local.filePath(name), remotePath);
            record.bookmarkID = bookmark;
            // The creation times are a second apart, which gives the two records a definite order,
            // so that the first one is the one that gets held.
            record.createdAt = record.createdAt.addSecs(i);
            records.append(record);
        }
        const TransferRecord& first = records[0];
        const TransferRecord& second = records[1];
        const QString destination = download ? first.localPath : first.remotePath;
        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        // The path whose checksum is asked of the server depends on the direction. For a download
        // it is the remote source; for an upload it is the part file, since the copy is verified
        // before it gets its final name.
        const auto held = std::make_shared<HeldChecksum>(
            backend, download ? first.remotePath : remotePartPath(first));
        auto log = std::make_shared<ActivityLog>(100);
        auto engine = engineOver(std::make_shared<PemoDatabase>(m_local.filePath(tag + u"-next.sqlite"_s)), 1, log,
                                 held);
        engine->enqueue(records);
        QVERIFY(held->waitUntilHeld());
        // The limit is 1 and the first job is still waiting, so the second can complete only if
        // the first gave up its slot once its bytes were copied.
        QTRY_COMPARE_WITH_TIMEOUT(recordIn(*engine, second.id)->state, TransferState::completed, 60000);
        QCOMPARE(recordIn(*engine, first.id)->state, TransferState::running);
        // The copy is complete but unverified, so it must not be visible under its final name yet.
        QVERIFY(!QFile::exists(destination));

        engine->pause(first.id);
        // The pause stops the wait inside HeldChecksum, which then returns no checksum. The job
        // has to end as paused on that and not accept the copy unchecked.
        engine->waitUntilIdle();
        QCOMPARE(recordIn(*engine, first.id)->state, TransferState::paused);
        QVERIFY(!QFile::exists(destination));
        // The part file keeps every byte, so the resumed job has only the check and the move left
        // to do.
        if (download)
            QCOMPARE(readFile(first.localPath + TransferEngine::partSuffix), readFile(first.remotePath));

        // The release must come before the resume, or the resumed job would be held at the same
        // checksum again.
        held->release();
        engine->resume(first.id);
        engine->waitUntilIdle();
        const QString note = L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s);
        for (const TransferRecord& record : records) {
            const TransferRecord done = *recordIn(*engine, record.id);
            QVERIFY2(done.state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done.errorMessage.value_or(QString())));
            QCOMPARE(readFile(record.localPath), readFile(record.remotePath));
            QVERIFY(!QFile::exists(record.localPath + TransferEngine::partSuffix));
            QVERIFY(!QFile::exists(remotePartPath(record)));
        }
        // The second file finished long before, so the last entry belongs to the first one and
        // shows that it was verified after the resume.
        QVERIFY2(log->entries().last().message.endsWith(u", "_s + note + u')'),
                 qPrintable(log->entries().last().message));
        engine.reset();
        backend->disconnect();
    }

    // Many small files at once over each backend, each checked against the server's own
    // checksum of that very file; sizes about the length of the read pieces and none at all.
    // While the first file of a bookmark is copied, the next one's STAT and OPEN are answered
    // already, and its first reads follow: that file is copied as it was then, also when it is
    // gone by the time its job starts. One that grew meanwhile is copied as it was, or found
    // changed when its reads were answered after the growth; never a mix of the two. What
    // failed then is asked again, so the job fails as it would have without.
    void theNextFileIsOpenedWhileTheFirstRuns_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<QString>("next"); // what the next file is when the engine hears of it
        for (const auto& [name, systemSSH] : {std::pair {"sftp", false}, std::pair {"system ssh", true}}) {
            QTest::addRow("%s, opened ahead", name) << systemSSH << u"readable"_s;
            QTest::addRow("%s, grown", name) << systemSSH << u"grown"_s;
            QTest::addRow("%s, missing", name) << systemSSH << u"missing"_s;
            QTest::addRow("%s, unreadable", name) << systemSSH << u"unreadable"_s;
        }
    }
    void theNextFileIsOpenedWhileTheFirstRuns()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(QString, next);
        // The row names contain a comma besides the spaces; it is removed to keep the file names
        // plain.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
        const QUuid bookmark = QUuid::createUuid();
        QList<TransferRecord> records;
        for (const QString& which : {u"first"_s, u"next"_s}) {
            const QString name = tag + u"-ahead-"_s + which;
            const QString remotePath = m_remote + u'/' + name;
            // For the missing case the second file is not created at all, while its record is
            // queued like the others.
            if (which == u"first"_s || next != u"missing"_s) {
                QVERIFY(writeRandomFile(remotePath, 5000));
                QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
            }
            // Done after the change of owner: with mode 0 the file still answers a STAT, but its
            // own owner cannot open it, so the failure comes at a later step than for a missing
            // file.
            if (which == u"next"_s && next == u"unreadable"_s)
                QCOMPARE(::chmod(QFile::encodeName(remotePath).constData(), 0), 0);
            TransferRecord record = pendingRecord(TransferDirection::download, m_local.filePath(name), remotePath);
            record.bookmarkID = bookmark;
            records.push_back(record);
        }
        const TransferRecord& first = records[0];
        const TransferRecord& second = records[1];
        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        // How the next file's job fails without anything sent ahead.
        std::optional<QString> failure;
        const bool readable = next == u"readable"_s || next == u"grown"_s;
        // Asks the backend directly, with nothing sent ahead, and keeps the message. The engine's
        // job must later fail with exactly these words, so the early requests cannot change what
        // the user is told.
        if (!readable) {
            try {
                backend->statAndDownload(second.remotePath, m_local.filePath(tag + u"-probe"_s), [](const FileItem&) {},
                                         {}, {});
            } catch (...) {
                failure = userMessage(std::current_exception());
            }
            QVERIFY(failure);
        }
        // Read before the file is removed or extended, since the copy is expected to hold the
        // contents from this moment.
        const QByteArray content = readable ? readFile(second.remotePath) : QByteArray();
        const auto held = std::make_shared<HeldDownload>(backend, first.remotePath);
        auto log = std::make_shared<ActivityLog>(100);
        auto engine = engineOver(std::make_shared<PemoDatabase>(m_local.filePath(tag + u"-ahead.sqlite"_s)), 1, log,
                                 held);
        // The copies are not compared with a server checksum, which a removed file lacks.
        engine->setVerification(TransferVerification::off, bookmark);
        engine->enqueue(records);
        QVERIFY(held->waitUntilHeard(second.remotePath));
        // The server answers in order: once this is answered, so are the STAT and OPEN.
        QVERIFY_THROWS_NO_EXCEPTION(backend->stat(first.remotePath, {}));
        // The backend has been told of the second file while its job is still waiting. What
        // happens to the file from here on happens before that job starts.
        QCOMPARE(recordIn(*engine, second.id)->state, TransferState::pending);
        // On a Unix system a file that is already open stays readable after its name is gone, so
        // the job can still copy it through the handle opened ahead.
        if (next == u"readable"_s)
            QVERIFY(QFile::remove(second.remotePath));
        // The same file grows from 5,000 to 45,000 bytes. Appending keeps it the same file on
        // disk, so a handle opened earlier sees the added bytes as well.
        if (next == u"grown"_s) {
            const QString more = m_local.filePath(tag + u"-more"_s);
            QVERIFY(writeRandomFile(more, 40000));
            QFile file(second.remotePath);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(readFile(more)), 40000);
        }
        // The first download starts only now, after the change to the second file, and so the
        // second job comes later still.
        held->release();
        engine->waitUntilIdle();

        QCOMPARE(recordIn(*engine, first.id)->state, TransferState::completed);
        QCOMPARE(readFile(first.localPath), readFile(first.remotePath));
        const TransferRecord done = *recordIn(*engine, second.id);
        // Only the grown case may end this way. The message is compared by its beginning, so the
        // engine may add to it.
        const bool foundChanged = next == u"grown"_s && done.state == TransferState::failed &&
                                  done.errorMessage.value_or(QString())
                                      .startsWith(userMessage(PemoError::sourceChanged(second.remotePath)));
        // A file found changed must leave nothing under the final name; otherwise the copy has to
        // be the old 5,000 bytes exactly.
        if (foundChanged) {
            QVERIFY(!QFile::exists(second.localPath));
        } else if (readable) {
            QVERIFY2(done.state == TransferState::completed, qPrintable(done.errorMessage.value_or(QString())));
            QCOMPARE(readFile(second.localPath), content);
        } else {
            QCOMPARE(done.state, TransferState::failed);
            // The same text as from the direct call above, so the failed early request was not
            // simply passed on in other words.
            QCOMPARE(done.errorMessage, failure);
            QVERIFY(!QFile::exists(second.localPath));
        }
        engine.reset();
        backend->disconnect();
        for (const TransferRecord& record : records) {
            QFile::remove(record.localPath);
            QFile::remove(record.remotePath);
        }
    }

    void smallDownloadsEachMatchTheirServerChecksum_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::newRow("sftp") << false;
        QTest::newRow("system ssh") << true;
    }
    void smallDownloadsEachMatchTheirServerChecksum()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QUuid bookmark = QUuid::createUuid();
        QList<TransferRecord> records;
        // The sizes lie just below, at and just above 32,000 and 32,768, where a wrong step
        // between read pieces would lose or repeat a byte. An empty file and some with several
        // pieces are added. Two copies of each of the 11 sizes make 22 files.
        for (const qint64 size : {0, 1, 4095, 31999, 32000, 32001, 32767, 32768, 32769, 65536, 100000}) {
            for (int copy = 0; copy < 2; ++copy) {
                const QString name = tag + u"-small-"_s + QString::number(size) + u'-' + QString::number(copy);
                const QString remotePath = m_remote + u'/' + name;
                QVERIFY(writeRandomFile(remotePath, size));
                QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
                TransferRecord record =
                    pendingRecord(TransferDirection::download, m_local.filePath(name), remotePath);
                record.bookmarkID = bookmark;
                records.push_back(record);
            }
        }
        std::shared_ptr<RemoteFileSystem> backend;
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        auto log = std::make_shared<ActivityLog>(100);
        // Up to eight jobs share one connection, so answers that reached the wrong job would show
        // as wrong contents or a failed check.
        auto engine = engineOver(std::make_shared<PemoDatabase>(m_local.filePath(tag + u"-small.sqlite"_s)), 8, log,
                                 backend);
        engine->enqueue(records);
        engine->waitUntilIdle();
        const QString note = L(u"SHA-256 geprüft"_s, u"SHA-256 verified"_s);
        const QList<LogEntry> entries = log->entries();
        for (const TransferRecord& record : records) {
            const TransferRecord done = *recordIn(*engine, record.id);
            QVERIFY2(done.state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done.errorMessage.value_or(QString())));
            QCOMPARE(readFile(record.localPath), readFile(record.remotePath));
            // Jobs finish in any order, so each entry is searched for by its path. The space and
            // bracket after the path keep one name from matching a longer one that begins with it.
            const auto logged = std::find_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                return entry.message.contains(record.localPath + u" ("_s);
            });
            QVERIFY(logged != entries.end());
            // Each file must carry its own checksum note, so one that fell back to a comparison of
            // sizes would fail here.
            QVERIFY2(logged->message.endsWith(u", "_s + note + u')'), qPrintable(logged->message));
            QFile::remove(record.localPath);
            QFile::remove(record.remotePath);
        }
        engine.reset();
        backend->disconnect();
    }
};

QTEST_GUILESS_MAIN(TransferEngineSshdTests)
#include "TransferEngineSshdTests.moc"
