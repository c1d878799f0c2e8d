// Power cuts while the queue moves files over the test sshd and settings and bookmarks are
// saved: after each cut the database is whole, holds everything acknowledged before the cut,
// and the program restarted on what remained finishes the queue.

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <unistd.h>

#include "Database.hpp"
#include "Support/PowerCut.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::writeRandomFile;

namespace {

// What the program said was done before the cut.
struct Acknowledged {
    // Stays 0 when the run was cut before its first settings line.
    int settings = 0;
    QStringList bookmarks;
    QStringList transfers;

    // A later settings line replaces the earlier one, while bookmarks and transfers add up over
    // the rounds: "queued a b" followed by "queued c" gives a, b and c. Lines with another first
    // word, such as idle, are passed over.
    static Acknowledged from(const QStringList& lines)
    {
        Acknowledged said;
        for (const QString& line : lines) {
            const QStringList words = line.split(u' ');
            if (words.first() == u"settings"_s)
                said.settings = words.value(1).toInt();
            else if (words.first() == u"bookmark"_s)
                said.bookmarks.append(words.value(1));
            else if (words.first() == u"queued"_s)
                said.transfers.append(words.mid(1));
        }
        return said;
    }
};

// Gives "ok" for a whole database, otherwise the problems SQLite found, its error message or
// "cannot open", so the caller's comparison shows the cause. The database is opened for writing
// because SQLite may first have to recover from a journal that the cut left behind.
QString integrityOf(const QString& path)
{
    sqlite3* db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                result += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        } else {
            result = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
    } else {
        result = u"cannot open"_s;
    }
    // SQLite wants the handle closed after a failed open too, and closing a null one does nothing.
    sqlite3_close(db);
    return result;
}

} // namespace

class PowerCutSshdTests : public QObject {
    Q_OBJECT

    std::optional<testing::SshServer> m_server;
    QTemporaryDir m_temp;
    QString m_root;
    QString m_sources;
    QString m_remote;

    // The order is the driver's positional one. With the program's name these make the ten
    // arguments it requires, and without an eleventh it connects through libssh.
    QStringList driverArguments(const QString& mode) const
    {
        return {mode, m_root, m_sources, m_remote, m_server->host, QString::number(m_server->port), m_server->user,
                m_server->keyEd25519, m_server->hostKeyEd25519};
    }

    // Called before the counting run and before each cut run, so nothing an earlier run saved can
    // pass for this run's work. The restart after a cut must not call it, as it needs what
    // remained.
    void freshRoot()
    {
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::requireSshServer();
        // Leaves m_remote empty, which cleanupTestCase takes as nothing to remove.
        if (!m_server)
            return;
        QVERIFY(m_temp.isValid());
        m_root = m_temp.filePath(u"root"_s);
        m_sources = m_temp.filePath(u"sources"_s);
        QVERIFY(QDir().mkpath(m_sources));
        // The server's home is reached here as a local folder. Its owner is given the files and
        // the folder made below, so that the account can read the downloads and create the
        // uploads.
        const QFileInfo home(m_server->home);
        m_remote = m_server->home + u"/power-cut-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        // The driver queues as many downloads as it finds up-* files and numbers them from 0, so
        // each up-N needs its down-N. Sizes grow from 3000 to 63000 bytes for uploads and from
        // 5000 to 95000 for downloads.
        for (int file = 0; file < 4; ++file) {
            QVERIFY(writeRandomFile(m_sources + u"/up-%1"_s.arg(file), 3000 + file * 20000));
            const QString down = m_remote + u"/down-%1"_s.arg(file);
            QVERIFY(writeRandomFile(down, 5000 + file * 30000));
            QCOMPARE(::chown(QFile::encodeName(down).constData(), home.ownerId(), home.groupId()), 0);
        }
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), home.ownerId(), home.groupId()), 0);
    }

    void cleanupTestCase()
    {
        // An empty path would make QDir mean the current directory, which must not be removed.
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
    }

    // Cuts at points spread over one run's operations: every acknowledged setting, bookmark
    // and queued transfer is in the database after the cut, the database passes its integrity
    // check, and a restart on what remained ends every transfer.
    void acknowledgedStateSurvivesACut()
    {
        if (!m_server)
            QSKIP("no server");
        // The shadow folder lies beside the root, not in it, so freshRoot leaves it alone.
        const testing::PowerCut cut{QStringLiteral(PEMO_POWERCUT_LIBRARY), m_root, m_temp.filePath(u"shadow"_s)};
        freshRoot();
        // Runs without a cut point, to learn how many operations a whole run makes and that it
        // ends well undisturbed.
        const testing::PowerCut::Run counting = cut.run(QStringLiteral(PEMO_POWERCUT_DRIVER), driverArguments(u"work"_s));
        QVERIFY2(counting.ended && counting.exitCode == 0 && counting.lines.contains(u"idle"_s),
                 counting.errors.constData());
        QVERIFY(counting.operations > 0);

        constexpr int cuts = 32;
        int cutRuns = 0;
        for (int point = 0; point < cuts; ++point) {
            // Spreads the points evenly from the first operation to the last. With 311 operations
            // the step is 310 / 31 = 10, giving 1, 11, 21 and so on up to 311. Multiplying before
            // dividing keeps the rounding from adding up.
            const qint64 at = 1 + point * (counting.operations - 1) / (cuts - 1);
            freshRoot();
            const testing::PowerCut::Run run = cut.run(QStringLiteral(PEMO_POWERCUT_DRIVER), driverArguments(u"work"_s), at);
            const QByteArray where = "cut at operation " + QByteArray::number(at) + ": ";
            // Runs differ a little in length, so one may end before its point is reached; that is
            // accepted if it exited with 0.
            QVERIFY2(run.cut || (run.ended && run.exitCode == 0), (where + run.errors).constData());
            cutRuns += int(run.cut);
            const QString databasePath = m_root + u"/pemo.sqlite"_s;
            // A cut this early is fine as long as the driver had acknowledged nothing. There is no
            // queue to resume then, so the restart is left out.
            if (!QFile::exists(databasePath)) {
                QVERIFY2(run.lines.isEmpty(), (where + "no database, yet acknowledged: " + run.lines.join(u'|').toUtf8()).constData());
                continue;
            }
            QCOMPARE(integrityOf(databasePath), u"ok"_s);
            const Acknowledged said = Acknowledged::from(run.lines);
            {
                // Lives in its own block so that this object is gone before the restarted driver
                // opens the same file.
                PemoDatabase database(databasePath);
                // Stored state may be ahead of what was said, as the cut can fall between a save
                // and its line: with 2 acknowledged, 3 may be stored. With nothing acknowledged
                // the value must still be at least 1.
                QVERIFY2(database.loadSettings().defaultConcurrentTransfers >= std::max(said.settings, 1),
                         (where + "settings " + QByteArray::number(said.settings) + " acknowledged, "
                          + QByteArray::number(database.loadSettings().defaultConcurrentTransfers) + " stored").constData());
                QStringList stored;
                for (const Bookmark& bookmark : database.bookmarks())
                    stored.append(bookmark.id.toString(QUuid::WithoutBraces));
                for (const QString& id : said.bookmarks)
                    QVERIFY2(stored.contains(id), (where + "bookmark " + id.toUtf8() + " lost").constData());
                QStringList queued;
                for (const TransferRecord& record : database.allTransfers())
                    queued.append(record.id.toString(QUuid::WithoutBraces));
                for (const QString& id : said.transfers)
                    QVERIFY2(queued.contains(id), (where + "transfer " + id.toUtf8() + " lost").constData());
            }

            // The restart is started directly, not through the cut helper, so it runs to its end
            // on the files that remained.
            QProcess restart;
            restart.start(QStringLiteral(PEMO_POWERCUT_DRIVER), driverArguments(u"resume"_s));
            QVERIFY(restart.waitForFinished(5 * 60 * 1000));
            QVERIFY2(restart.exitStatus() == QProcess::NormalExit && restart.exitCode() == 0,
                     (where + restart.readAllStandardError()).constData());
            QCOMPARE(integrityOf(databasePath), u"ok"_s);
            PemoDatabase database(databasePath);
            // Covers every transfer in the store, including those whose queued line the cut
            // prevented.
            for (const TransferRecord& record : database.allTransfers())
                QVERIFY2(isFinished(record.state),
                         (where + record.localPath.toUtf8() + " is " + toRaw(record.state).toUtf8() + ": "
                          + record.errorMessage.value_or(QString()).toUtf8()).constData());
        }
        qInfo("%d of %d runs cut, of %lld operations", cutRuns, cuts, counting.operations);
        // A run counts about as many operations as another, so nearly every point is reached.
        QVERIFY(cutRuns >= cuts / 2);
    }
};

QTEST_GUILESS_MAIN(PowerCutSshdTests)
#include "PowerCutSshdTests.moc"
