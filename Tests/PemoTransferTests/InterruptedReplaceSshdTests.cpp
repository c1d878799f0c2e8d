// An upload that replaces a file on a server without posix-rename moves the old file aside,
// puts its copy in place and removes the old one. The program is killed while the server
// carries out each of those steps, then restarted on its database and the job resumed or
// cancelled: the destination is never missing, holds the old or the new file whole, and no
// backup or part file stays. A cancel whose own settling is killed is settled at the next run.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"

using namespace Qt::Literals::StringLiterals;
using pemo::testing::readFile;
using pemo::testing::writeRandomFile;

class InterruptedReplaceSshdTests : public QObject {
    Q_OBJECT

    std::optional<pemo::testing::SshServer> m_server;
    QTemporaryDir m_temp;
    QString m_remote;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    QString holdFile() const { return m_server->home + u"/.pemo-sftp-hold"_s; }
    QString heldFile() const { return m_server->home + u"/.pemo-sftp-held"_s; }

    QStringList arguments(const QString& mode, const QString& folder, const QString& local, const QString& remote,
                          bool systemSSH) const
    {
        QStringList args{mode, folder, local, remote, m_server->host, QString::number(m_server->port), m_server->user,
                         m_server->keyEd25519, m_server->hostKeyEd25519};
        if (systemSSH)
            args.append(u"system-ssh"_s);
        return args;
    }

    // Runs the program until the server holds the reply to the change-th RENAME or REMOVE of
    // its connection, and kills it there.
    bool killedAtChange(int change, const QStringList& args)
    {
        QFile::remove(heldFile());
        QFile hold(holdFile());
        if (!hold.open(QIODevice::WriteOnly) || hold.write(QByteArray::number(change) + '\n') < 0)
            return false;
        hold.close();
        QProcess program;
        program.start(QStringLiteral(PEMO_POWERCUT_DRIVER), args);
        bool held = false;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(held = QFile::exists(heldFile()) || program.state() == QProcess::NotRunning, 120000); }();
        held = QFile::exists(heldFile());
        program.kill();
        program.waitForFinished();
        QFile::remove(holdFile());
        QFile::remove(heldFile());
        if (!held)
            qWarning() << "ended before the change was held:" << program.readAllStandardError();
        return held;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = pemo::testing::requireSshServer(u"sshd-without-posix-rename"_s);
        if (!m_server)
            return;
        QVERIFY(m_temp.isValid());
        const QFileInfo home(m_server->home);
        m_uid = home.ownerId();
        m_gid = home.groupId();
        m_remote = m_server->home + u"/interrupted-replace-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QVERIFY(QDir().mkpath(m_remote));
        QCOMPARE(::chown(QFile::encodeName(m_remote).constData(), m_uid, m_gid), 0);
    }

    void cleanupTestCase()
    {
        if (!m_remote.isEmpty())
            QDir(m_remote).removeRecursively();
        if (m_server) {
            QFile::remove(holdFile());
            QFile::remove(heldFile());
        }
    }

    void replaceKilledAtEachStep_data()
    {
        // The server's changes of a replacement: 1 the plain rename it refuses, 2 the old
        // file aside, 3 the copy in place, 4 the old file removed.
        QTest::addColumn<bool>("systemSSH");
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("cancel");
        // The first change of the cancel's own settling is killed too: 0 for none.
        QTest::addColumn<int>("settlingChange");
        QTest::addColumn<bool>("newFileAtEnd");
        const char* steps[] = {"", "refused rename", "old file aside", "copy in place", "old file removed"};
        for (const bool systemSSH : {false, true}) {
            const char* backend = systemSSH ? "system ssh" : "sftp";
            for (int change = 1; change <= 4; ++change) {
                QTest::addRow("%s: %s, resumed", backend, steps[change]) << systemSSH << change << false << 0 << true;
                QTest::addRow("%s: %s, cancelled", backend, steps[change])
                    << systemSSH << change << true << 0 << (change >= 3);
            }
            QTest::addRow("%s: old file aside, cancelled, settling killed", backend) << systemSSH << 2 << true << 1 << false;
            QTest::addRow("%s: copy in place, cancelled, settling killed", backend) << systemSSH << 3 << true << 1 << true;
        }
    }
    void replaceKilledAtEachStep()
    {
        if (!m_server)
            QSKIP("no server");
        QFETCH(bool, systemSSH);
        QFETCH(int, change);
        QFETCH(bool, cancel);
        QFETCH(int, settlingChange);
        QFETCH(bool, newFileAtEnd);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"-"_s);
        const QString folder = m_remote + u'/' + tag;
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), m_uid, m_gid), 0);
        const QString remotePath = folder + u"/file.bin"_s;
        const QString localPath = m_temp.filePath(tag + u".bin"_s);
        const QString state = m_temp.filePath(tag);
        QVERIFY(QDir().mkpath(state));
        QVERIFY(writeRandomFile(localPath, 300000));
        QVERIFY(writeRandomFile(remotePath, 70000));
        QCOMPARE(::chown(QFile::encodeName(remotePath).constData(), m_uid, m_gid), 0);
        const QByteArray oldFile = readFile(remotePath);
        const QByteArray newFile = readFile(localPath);

        QVERIFY(killedAtChange(change, arguments(u"replace"_s, state, localPath, remotePath, systemSSH)));
        if (settlingChange > 0)
            QVERIFY(killedAtChange(settlingChange, arguments(u"cancel"_s, state, u"-"_s, u"-"_s, systemSSH)));

        QProcess restart;
        restart.start(QStringLiteral(PEMO_POWERCUT_DRIVER),
                      arguments(cancel ? u"cancel"_s : u"resume"_s, state, u"-"_s, u"-"_s, systemSSH));
        QVERIFY(restart.waitForFinished(5 * 60 * 1000));
        QVERIFY2(restart.exitStatus() == QProcess::NormalExit && restart.exitCode() == 0,
                 restart.readAllStandardError().constData());

        QVERIFY(QFile::exists(remotePath));
        QVERIFY(readFile(remotePath) == (newFileAtEnd ? newFile : oldFile));
        QCOMPARE(QDir(folder).entryList({u"*.pemopart"_s}, QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(InterruptedReplaceSshdTests)
#include "InterruptedReplaceSshdTests.moc"
