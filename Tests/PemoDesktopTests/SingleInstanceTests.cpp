#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "SingleInstance.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// A start of the application's instance check in a process of its own.
class Start {
public:
    Start(const QString& runtime, const QString& database, const QStringList& links)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PEMO_PROBE), QStringList{database} + links);
    }
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QString nextLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return u"(no output; ended %1)"_s.arg(m_process.exitCode());
        }
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }
    int exitCode()
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(60000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
};

} // namespace

class SingleInstanceTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_runtime.emplace();
        QVERIFY(m_runtime->isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toUtf8());
        m_database = m_runtime->filePath(u"pemo.sqlite"_s);
    }

    void secondStartHandsItsLinksOver()
    {
        Start first(m_runtime->path(), m_database, {});
        QCOMPARE(first.nextLine(), u"primary"_s);

        const QStringList links{u"ftp-pemo://connect?host=example.org&user=ä"_s, u"second link"_s};
        Start second(m_runtime->path(), m_database, links);
        QCOMPARE(second.nextLine(), u"handed over"_s);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.nextLine(), u"received "_s + links.join(u'|'));
        QCOMPARE(first.exitCode(), 0);
    }

    void otherDatabaseRunsItsOwnInstance()
    {
        Start first(m_runtime->path(), m_database, {});
        QCOMPARE(first.nextLine(), u"primary"_s);
        Start other(m_runtime->path(), m_runtime->filePath(u"other.sqlite"_s), {u"x"_s});
        QCOMPARE(other.nextLine(), u"primary"_s);
        QVERIFY(SingleInstance::socketPath(m_database) != SingleInstance::socketPath(m_runtime->filePath(u"other.sqlite"_s)));
    }

    // An instance that ended abruptly left its socket behind: nobody answers there.
    void staleSocketIsReplaced()
    {
        const QByteArray path = SingleInstance::socketPath(m_database).toUtf8();
        QVERIFY(path.startsWith(m_runtime->path().toUtf8()));
        {
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(descriptor >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
            QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(descriptor);
        }
        QVERIFY(QFileInfo::exists(QString::fromUtf8(path)));

        SingleInstance instance(m_database);
        QCOMPARE(instance.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&instance, &SingleInstance::urlsReceived);
        Start second(m_runtime->path(), m_database, {u"ftp-pemo://a"_s});
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{u"ftp-pemo://a"_s});
        QCOMPARE(second.nextLine(), u"handed over"_s);
        QCOMPARE(second.exitCode(), 0);
    }

    void socketOnlyForItsUser()
    {
        SingleInstance instance(m_database);
        QCOMPARE(instance.start({}), SingleInstance::Role::primary);
        const QFileInfo socket(SingleInstance::socketPath(m_database));
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

private:
    std::optional<QTemporaryDir> m_runtime;
    QString m_database;
};

QTEST_GUILESS_MAIN(SingleInstanceTests)
#include "SingleInstanceTests.moc"
