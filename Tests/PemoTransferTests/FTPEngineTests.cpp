// Copies through the whole engine over the FTP backend against the real test servers: folders
// both ways over FTP and FTPS, and transfers cut short (paused, or their connections broken
// under them) that complete byte-identical when resumed. The cut transfers go through a relay
// that stops passing bytes, or breaks every connection, after a third of the file, so that
// they are caught midway however fast or slow the machine is.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "FTP/FTPFileSystem.hpp"
#include "PemoError.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/FTPServers.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/TCPRelay.hpp"
#include "Support/TestFiles.hpp"
#include "TransferEngine.hpp"
#include "TransferPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::engineOver;
using testing::failureOf;
using testing::OffsetRecorder;
using testing::pendingRecord;
using testing::recordIn;
using testing::sha256Of;
using testing::treeOf;
using testing::writeRandomFile;

namespace {

constexpr qint64 cutFileSize = qint64(8) << 20;
// Where the relay stops or breaks the copy.
constexpr qint64 cutPoint = cutFileSize / 3;

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An engine over one backend for every bookmark, with the real job bodies.
struct Engine {
    std::shared_ptr<PemoDatabase> database;
    std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>(500);
    std::unique_ptr<TransferEngine> engine;

    Engine(const QString& databasePath, std::shared_ptr<RemoteFileSystem> fs, int limit)
        : database(std::make_shared<PemoDatabase>(databasePath)), engine(engineOver(database, limit, log, std::move(fs)))
    {
    }

    std::optional<TransferRecord> record(const QUuid& id) { return recordIn(*engine, id); }
    // Every record, with the error of those that did not complete.
    QString unfinished()
    {
        QString text;
        for (const auto& snapshot : engine->snapshot())
            if (snapshot.record.state != TransferState::completed)
                text += snapshot.record.remotePath + u": "_s + snapshot.record.errorMessage.value_or(u"-"_s) + u'\n';
        return text;
    }
};

} // namespace

class FTPEngineTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_local;
    const QString m_run = u"/engine-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QStringList m_roots; // local folders of m_run on the servers, removed at the end

    bool prepareRun(const testing::FtpServer& server)
    {
        const QString folder = server.local(m_run);
        if (!m_roots.contains(folder))
            m_roots.append(folder);
        const QFileInfo root(server.root);
        return QDir().mkpath(folder)
            && ::chown(QFile::encodeName(folder).constData(), root.ownerId(), root.groupId()) == 0;
    }

    static std::shared_ptr<FTPFileSystem> backend(const testing::FtpServer& server, bool tls)
    {
        return std::make_shared<FTPFileSystem>(server.host, server.port, server.user, server.password, tls, tls);
    }

    // The fixture's vsftpd, with this run's folder on it.
    std::optional<testing::FtpServer> cutServer()
    {
        auto server = testing::requireFtpServer(u"vsftpd"_s);
        if (server && !prepareRun(*server)) {
            QTest::qFail("cannot make the run's folder on the server", __FILE__, __LINE__);
            return std::nullopt;
        }
        return server;
    }

    // The backend through the relay, over plain FTP, whose replies the relay reads.
    static std::shared_ptr<FTPFileSystem> backendThrough(const testing::FtpServer& server,
                                                         const testing::TCPRelay& relay)
    {
        return std::make_shared<FTPFileSystem>(server.host, relay.port(), server.user, server.password, false, false);
    }

    // Waits until the server has logged the end of an upload into the job's part file, whose
    // connection was stopped or broken: by then it has written to disk every byte it will take,
    // and a resume that asks for the file's size finds all of them.
    static bool serverEndedUpload(const testing::FtpServer& server, qint64 logOffset, const TransferRecord& record)
    {
        const QByteArray name = QFile::encodeName(QFileInfo(remotePartPath(record)).fileName());
        return waitFor(
            [&] {
                QFile log(server.logPath);
                if (!log.open(QIODevice::ReadOnly) || !log.seek(logOffset))
                    return false;
                for (const QByteArray& line : log.readAll().split('\n'))
                    if (line.contains("UPLOAD: ") && line.contains(name))
                        return true;
                return false;
            },
            std::chrono::seconds(60));
    }

    // A record for one file of cutFileSize, its source written: on the server for a download,
    // locally for an upload.
    std::optional<TransferRecord> cutRecord(const testing::FtpServer& server, bool download, const QString& tag)
    {
        const QString localPath = m_local.filePath(tag + u".bin"_s);
        const QString remotePath = m_run + u'/' + tag + u".bin"_s;
        const QString source = download ? server.local(remotePath) : localPath;
        if (!writeRandomFile(source, cutFileSize))
            return std::nullopt;
        const QFileInfo root(server.root);
        if (download && ::chown(QFile::encodeName(source).constData(), root.ownerId(), root.groupId()) != 0)
            return std::nullopt;
        return pendingRecord(download ? TransferDirection::download : TransferDirection::upload, localPath,
                             remotePath);
    }

    static void addDirections()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("upload") << false;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_local.isValid()); }

    // Every FTP operation is a curl run of its own that signs in anew, so an upload job costs
    // what its runs cost: the transfer, which also dates the file and gives it the permissions
    // of the one it replaces and reports how much the server took, then the move into place;
    // the folder is listed once for all of its files (vsftpd refuses the first listing's MLSD,
    // so that listing costs a second run in LIST).
    void uploadJobsRunCurlTwiceEach_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("new files") << false;
        QTest::newRow("replacing files") << true;
    }
    void uploadJobsRunCurlTwiceEach()
    {
        QFETCH(bool, replacing);
        const auto server = testing::requireFtpServer(u"vsftpd"_s);
        if (!server)
            return;
        QVERIFY(prepareRun(*server));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString folder = m_run + u'/' + tag;
        QVERIFY(QDir().mkpath(server->local(folder)));
        const QFileInfo root(server->root);
        QCOMPARE(::chown(QFile::encodeName(server->local(folder)).constData(), root.ownerId(), root.groupId()), 0);
        constexpr int files = 8;
        const QUuid bookmark = QUuid::createUuid();
        QList<TransferRecord> records;
        for (int index = 0; index < files; ++index) {
            const QString name = u"f"_s + QString::number(index);
            const QString localPath = m_local.filePath(tag + u'-' + name);
            QVERIFY(writeRandomFile(localPath, 1000 + index));
            QFile dated(localPath);
            QVERIFY(dated.open(QIODevice::ReadWrite));
            QVERIFY(dated.setFileTime(QDateTime(QDate(2025, 6, 1), QTime(8, index), QTimeZone::utc()),
                                      QFileDevice::FileModificationTime));
            dated.close();
            if (replacing) {
                const QString old = server->local(folder + u'/' + name);
                QVERIFY(writeRandomFile(old, 10));
                QCOMPARE(::chown(QFile::encodeName(old).constData(), root.ownerId(), root.groupId()), 0);
                QVERIFY(QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
            }
            TransferRecord record = pendingRecord(TransferDirection::upload, localPath, folder + u'/' + name);
            record.bookmarkID = bookmark;
            records.append(record);
        }
        // curl as the backend starts it, each run noted in one line.
        QTemporaryDir wrapperDir;
        QVERIFY(wrapperDir.isValid());
        const QString wrapper = wrapperDir.filePath(u"curl"_s);
        const QString runs = wrapperDir.filePath(u"runs"_s);
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(runs) + "'\nexec /usr/bin/curl \"$@\"\n");
        script.close();
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        auto fs = std::make_shared<FTPFileSystem>(server->host, server->port, server->user, server->password, false,
                                                  false, wrapper);
        Engine run(m_local.filePath(tag + u".sqlite"_s), fs, files);
        run.engine->enqueue(records);
        run.engine->waitUntilIdle();
        QVERIFY2(run.unfinished().isEmpty(), qPrintable(run.unfinished()));
        for (const TransferRecord& record : records) {
            const QFileInfo copy(server->local(record.remotePath));
            QCOMPARE(copy.size(), QFileInfo(record.localPath).size());
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(copy.filePath()).constData(), &info), 0);
            if (replacing)
                QCOMPARE(info.st_mode & 07777, mode_t(0640));
        }
        QFile log(runs);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        QVERIFY2(lines.size() == 2 + 2 * files, lines.join("\n").constData());
    }

    void cleanupTestCase()
    {
        for (const QString& root : m_roots)
            QDir(root).removeRecursively();
    }

    void folderRoundTrips_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("tls");
        for (const QString& name : testing::ftpServerNames()) {
            QTest::newRow(qPrintable(name + u" ftp"_s)) << name << false;
            if (testing::ftpServerSpeaksTLS(name))
                QTest::newRow(qPrintable(name + u" ftps"_s)) << name << true;
        }
    }
    void folderRoundTrips()
    {
        QFETCH(QString, server);
        QFETCH(bool, tls);
        const auto found = testing::requireFtpServer(server);
        if (!found)
            return;
        QVERIFY(prepareRun(*found));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');

        // Names FTP URLs must encode, an empty file, a hidden one, nested and empty folders.
        const QString source = m_local.filePath(tag + u"/tree"_s);
        QVERIFY(QDir().mkpath(source + u"/nested/deeper"_s));
        QVERIFY(QDir().mkpath(source + u"/empty"_s));
        QVERIFY(writeRandomFile(source + u"/big.bin"_s, (qint64(3) << 20) + 11));
        QVERIFY(writeRandomFile(source + u"/with space #1;%.txt"_s, 1000));
        QVERIFY(writeRandomFile(source + u"/.hidden"_s, 10));
        QVERIFY(writeRandomFile(source + u"/nested/zero.txt"_s, 0));
        QVERIFY(writeRandomFile(source + u"/nested/deeper/small.txt"_s, 77));
        const QMap<QString, QByteArray> tree = treeOf(source);

        const auto fs = backend(*found, tls);
        const QString remote = m_run + u'/' + tag;
        QCOMPARE(failureOf([&] { fs->createDirectory(remote, {}); }), QString());
        const QUuid bookmark = QUuid::createUuid();

        Engine up(m_local.filePath(tag + u"-up.sqlite"_s), fs, 3);
        const TransferPlan plan = TransferPlanner::uploads({source}, remote, bookmark);
        QCOMPARE(plan.records.size(), 5);
        for (const QString& folder : plan.directories)
            QCOMPARE(failureOf([&] { fs->createDirectories(folder, {}); }), QString());
        up.engine->enqueue(plan.records);
        up.engine->waitUntilIdle();
        QVERIFY2(up.unfinished().isEmpty(), qPrintable(up.unfinished()));
        QCOMPARE(treeOf(found->local(remote + u"/tree"_s)), tree);

        Engine down(m_local.filePath(tag + u"-down.sqlite"_s), fs, 3);
        const QString target = m_local.filePath(tag + u"/back"_s);
        QVERIFY(QDir().mkpath(target));
        QList<TransferRecord> records;
        QCOMPARE(failureOf([&] {
                     records = TransferPlanner::downloads({fs->stat(remote + u"/tree"_s, {})}, *fs, target, bookmark, {});
                 }),
                 QString());
        QCOMPARE(records.size(), 5);
        down.engine->enqueue(records);
        down.engine->waitUntilIdle();
        QVERIFY2(down.unfinished().isEmpty(), qPrintable(down.unfinished()));
        QCOMPARE(treeOf(target + u"/tree"_s), tree);
    }

    // An upload into a folder the account may not write to fails naming the file the user
    // chose, not the part file the job writes first.
    void refusedUploadNamesTheChosenFile_data()
    {
        QTest::addColumn<QString>("server");
        for (const QString& name : testing::ftpServerNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void refusedUploadNamesTheChosenFile()
    {
        QFETCH(QString, server);
        const auto found = testing::requireFtpServer(server);
        if (!found)
            return;
        QVERIFY(prepareRun(*found));
        const QString folder = m_run + u"/read-only-"_s + server;
        QVERIFY(QDir().mkpath(found->local(folder))); // root's: the account cannot write there
        const QString local = m_local.filePath(server + u"-new.txt"_s);
        QVERIFY(writeRandomFile(local, 100));
        const TransferRecord record = pendingRecord(TransferDirection::upload, local, folder + u"/new.txt"_s);

        Engine engine(m_local.filePath(server + u"-refused.sqlite"_s), backend(*found, false), 1);
        engine.engine->enqueue({record});
        engine.engine->waitUntilIdle();
        const TransferRecord done = *engine.record(record.id);
        QCOMPARE(done.state, TransferState::failed);
        const QString message = done.errorMessage.value_or(QString());
        QVERIFY2(message.contains(record.remotePath + u"”"_s) && !message.contains(u".pemopart"_s), qPrintable(message));
    }

    void pausedTransferResumes_data() { addDirections(); }
    void pausedTransferResumes()
    {
        QFETCH(bool, download);
        const auto server = cutServer();
        if (!server)
            return;
        const auto record = cutRecord(*server, download, u"paused-"_s + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(record);
        const QByteArray digest = sha256Of(download ? server->local(record->remotePath) : record->localPath);
        testing::TCPRelay relay(server->port, testing::TCPRelay::Protocol::ftp);
        QVERIFY(relay.port() > 0);
        const auto recorder = std::make_shared<OffsetRecorder>(backendThrough(*server, relay));
        Engine engine(m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u"-paused.sqlite"_s), recorder,
                      1);

        // Held at a third, the copy is surely under way when the pause comes.
        relay.silenceAt(cutPoint);
        const qint64 logOffset = QFileInfo(server->logPath).size();
        engine.engine->enqueue({*record});
        QVERIFY(relay.waitUntilReached(std::chrono::minutes(1)));
        // What the relay passed may still be on its way to the part file; a pause before any of
        // it is there would resume from the start.
        if (download)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record->localPath + TransferEngine::partSuffix).size() > 0, 60000);
        engine.engine->pause(record->id);
        // An upload stopped ends with what curl was given: let that through.
        relay.release();
        engine.engine->waitUntilIdle();
        QCOMPARE(engine.record(record->id)->state, TransferState::paused);
        if (!download)
            QVERIFY(serverEndedUpload(*server, logOffset, *record));
        engine.engine->resume(record->id);
        engine.engine->waitUntilIdle();
        QVERIFY2(engine.unfinished().isEmpty(), qPrintable(engine.unfinished()));

        const QList<qint64> offsets = recorder->offsets();
        QCOMPARE(offsets.size(), 2);
        QCOMPARE(offsets.first(), 0);
        QVERIFY2(offsets.last() > 0 && offsets.last() < cutFileSize, qPrintable(QString::number(offsets.last())));
        QCOMPARE(sha256Of(download ? record->localPath : server->local(record->remotePath)), digest);
        QVERIFY(!QFile::exists(record->localPath + TransferEngine::partSuffix));
        QVERIFY(!QFile::exists(server->local(remotePartPath(*record))));
    }

    void brokenConnectionsFailTheJobAndResumeCompletes_data() { addDirections(); }
    void brokenConnectionsFailTheJobAndResumeCompletes()
    {
        QFETCH(bool, download);
        const auto server = cutServer();
        if (!server)
            return;
        const auto record = cutRecord(*server, download, u"cut-"_s + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(record);
        const QByteArray digest = sha256Of(download ? server->local(record->remotePath) : record->localPath);
        testing::TCPRelay relay(server->port, testing::TCPRelay::Protocol::ftp);
        QVERIFY(relay.port() > 0);
        const auto recorder = std::make_shared<OffsetRecorder>(backendThrough(*server, relay));
        Engine engine(m_local.filePath(QString::fromLatin1(QTest::currentDataTag()) + u"-cut.sqlite"_s), recorder, 1);

        // Every connection breaks once the file's data connection has passed a third of it.
        relay.cutAt(cutPoint);
        const qint64 logOffset = QFileInfo(server->logPath).size();
        engine.engine->enqueue({*record});
        engine.engine->waitUntilIdle();
        QVERIFY(relay.waitUntilReached(std::chrono::seconds(0)));
        const TransferRecord failed = *engine.record(record->id);
        QCOMPARE(failed.state, TransferState::failed);
        QVERIFY(failed.errorMessage && !failed.errorMessage->isEmpty());
        QVERIFY2(failed.transferredBytes < cutFileSize, qPrintable(QString::number(failed.transferredBytes)));
        if (!download)
            QVERIFY(serverEndedUpload(*server, logOffset, *record));

        engine.engine->resume(record->id);
        engine.engine->waitUntilIdle();
        QVERIFY2(engine.unfinished().isEmpty(), qPrintable(engine.unfinished()));
        const QList<qint64> offsets = recorder->offsets();
        QCOMPARE(offsets.size(), 2);
        QCOMPARE(offsets.first(), 0);
        QVERIFY2(offsets.last() > 0 && offsets.last() < cutFileSize, qPrintable(QString::number(offsets.last())));
        QCOMPARE(sha256Of(download ? record->localPath : server->local(record->remotePath)), digest);
        QVERIFY(!QFile::exists(server->local(remotePartPath(*record))));
    }
};

QTEST_GUILESS_MAIN(FTPEngineTests)
#include "FTPEngineTests.moc"
