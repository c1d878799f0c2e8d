// Downloads through the whole engine against the test sshd, with every rename and flush of
// the process recorded: when the queue's store is told a download has completed, the file's
// name in its folder must already survive a power cut, on a file system that keeps only what
// a flush covered.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/EngineRuns.hpp"
#include "Support/EntryRecorder.hpp"
#include "Support/SshConnections.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;
using testing::engineOver;
using testing::pendingRecord;
using testing::readFile;
using testing::recordIn;
using testing::writeRandomFile;

namespace {

// The database, and a note of every download it was told had completed while its file's
// name could still be lost.
class CheckingStore final : public TransferStore {
public:
    explicit CheckingStore(const QString& path) : m_database(path) {}

    void saveTransfer(const TransferRecord& record) override
    {
        // Checked before the database write, so the name must already be durable when the record
        // is handed over, not merely by the time the save returns.
        check({record});
        m_database.saveTransfer(record);
    }
    void deleteTransfer(const QUuid& id) override { m_database.deleteTransfer(id); }
    void saveTransfers(const QList<TransferRecord>& records) override
    {
        check(records);
        m_database.saveTransfers(records);
    }
    void writeTransfers(const QList<TransferRecord>& saves, const QList<QUuid>& deletes) override
    {
        // Deletes carry only ids, so the saves alone can announce a completed download.
        check(saves);
        m_database.writeTransfers(saves, deletes);
    }
    QList<TransferRecord> allTransfers() override { return m_database.allTransfers(); }

    QStringList undurable() const
    {
        const std::lock_guard lock(m_mutex);
        return m_undurable;
    }

private:
    // Uploads and downloads in any other state pass unexamined. A path is noted again if its
    // completed record is saved again while the name is still not durable.
    void check(const QList<TransferRecord>& records)
    {
        for (const TransferRecord& record : records)
            if (record.direction == TransferDirection::download && record.state == TransferState::completed
                && !testing::entryIsDurable(record.localPath)) {
                // Guards m_undurable alone and is taken just for the append, so the durability
                // lookup runs outside it.
                const std::lock_guard lock(m_mutex);
                m_undurable.append(record.localPath);
            }
    }

    PemoDatabase m_database;
    mutable std::mutex m_mutex;
    QStringList m_undurable;
};

} // namespace

class DurableDownloadsSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    QTemporaryDir m_local;
    QString m_remote;
    QString m_knownHosts;
    // Owner and group of the server's home, passed on to the folder and files the test puts there,
    // since the test process creates them under its own account.
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    std::shared_ptr<RemoteFileSystem> connect(bool systemSSH)
    {
        return testing::connectWithKey(*m_server, systemSSH, m_knownHosts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireSshServer();
        // Returning here is no failure, so the data rows still run and must check m_server
        // themselves.
        if (!m_server)
            return;
        QVERIFY(m_local.isValid());
        const QByteArray hostKey = readFile(m_server->hostKeyEd25519).trimmed();
        m_knownHosts = m_local.filePath(u"known_hosts"_s);
        QFile known(m_knownHosts);
        QVERIFY(known.open(QIODevice::WriteOnly));
        // A known_hosts line has the form "[host]:port type key". The public key file ends in a
        // comment, and cutting at the last space drops it; a file without one would lose the key
        // itself.
        known.write("[" + m_server->host.toUtf8() + "]:" + QByteArray::number(m_server->port) + " "
                    + hostKey.left(hostKey.lastIndexOf(' ')) + "\n");
        known.close();
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        m_remote = m_server->home + u"/durable-tests-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
    }

    void cleanupTestCase()
    {
        // m_remote stays empty when setup stops early, and QDir takes an empty path as the working
        // directory, which would then be deleted.
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    // Small files and a large one, into two folders, some replacing a file already there.
    void completedDownloadsHaveADurableName_data()
    {
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<int>("limit");
        QTest::newRow("sftp, one at a time") << false << 1;
        QTest::newRow("sftp, eight at once") << false << 8;
        QTest::newRow("system ssh, eight at once") << true << 8;
    }
    void completedDownloadsHaveADurableName()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(int, limit);
        // "sftp, eight at once" becomes "sftp-eight-at-once". The tag goes into the folders, file
        // names and database name, so the rows share none of them.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
        const QUuid bookmark = QUuid::createUuid();
        QList<TransferRecord> records;
        for (const QString& folder : {u"a"_s, u"b"_s}) {
            const QString into = m_local.filePath(tag + u'/' + folder);
            QVERIFY(QDir().mkpath(into));
            for (int index = 0; index < 21; ++index) {
                // Index 0 is 3 MiB and the rest run from 100 to 2000 bytes, 21 files a folder and
                // 42 a row.
                const qint64 size = index == 0 ? qint64(3) << 20 : 100 * index;
                const QString name = tag + u'-' + folder + u'-' + QString::number(index);
                const QString remotePath = m_remote + u'/' + name;
                QVERIFY(writeRandomFile(remotePath, size));
                QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
                // Indexes 0, 3 and so on to 18, seven in each folder. The old file has 10 bytes, a
                // size no source has, so the content comparison below fails if it was not
                // replaced.
                if (index % 3 == 0)
                    QVERIFY(writeRandomFile(into + u'/' + name, 10));
                TransferRecord record = pendingRecord(TransferDirection::download, into + u'/' + name, remotePath);
                record.bookmarkID = bookmark;
                records.push_back(record);
            }
        }
        std::shared_ptr<RemoteFileSystem> backend;
        // Connecting may throw; the macro turns that into a test failure with the row's name.
        QVERIFY_THROWS_NO_EXCEPTION(backend = connect(systemSSH));
        auto store = std::make_shared<CheckingStore>(m_local.filePath(tag + u".sqlite"_s));
        auto engine = engineOver(store, limit, std::make_shared<ActivityLog>(100), backend);
        engine->enqueue(records);
        engine->waitUntilIdle();
        // The check runs inside the store's save calls, so undurable() means nothing until the
        // engine's records have been stored, which being idle alone does not promise.
        QVERIFY(engine->waitUntilStored({}));
        for (const TransferRecord& record : records) {
            const TransferRecord done = *recordIn(*engine, record.id);
            QVERIFY2(done.state == TransferState::completed,
                     qPrintable(record.localPath + u": "_s + done.errorMessage.value_or(QString())));
            // The server's home is reachable as a local path, so the source is read directly
            // rather than through the connection under test.
            QCOMPARE(readFile(record.localPath), readFile(record.remotePath));
        }
        QCOMPARE(store->undurable(), QStringList());
        // The engine works over the backend, so it is destroyed before the connection is closed.
        engine.reset();
        backend->disconnect();
    }
};

QTEST_GUILESS_MAIN(DurableDownloadsSshdTests)
#include "DurableDownloadsSshdTests.moc"
