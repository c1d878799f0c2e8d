/*
 * Runs starts of the instance check against a fresh runtime folder for each test and compares what
 * they report. Child processes stand for separate starts of the application and speak through
 * one-line messages, while some tests hold an instance in this process to look at its socket and
 * its signal. The folder reaches both through XDG_RUNTIME_DIR, and the database path tells
 * instances apart. A test waits for "primary" before it makes the next start, as the order of
 * starts decides the roles.
 */
#include <QtTest>

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "PemoError.hpp"
#include "SingleInstance.hpp"
#include "Support/LanguageScope.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

// A start of the application's instance check in a process of its own.
class Start {
public:
    // The database goes first because the probe takes its first argument as the database and the
    // rest as links. The runtime folder is set in the child's environment alone, so this process
    // keeps its own.
    Start(const QString& runtime, const QString& database, const QStringList& links)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PEMO_PROBE), QStringList{database} + links);
    }
    ~Start()
    {
        // A primary that gets no delivery runs on without end, so it is killed here and waited for
        // before its QProcess goes away.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Blocks until a whole line has arrived. The limit counts from the last output, not from the
    // call. A child that ends or stays silent gives a text with its exit code, so the failed
    // comparison shows what happened.
    QString nextLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return u"(no output; ended %1)"_s.arg(m_process.exitCode());
        }
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }
    // Gives -1 for a child that does not end in time or crashes, which keeps both apart from the
    // probe's own 0 and 1.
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
        // Replacing the value removes the last test's folder. The variable is set again each time
        // because runtimeFolderStates() changes or unsets it.
        m_runtime.emplace();
        QVERIFY(m_runtime->isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toUtf8());
        m_database = m_runtime->filePath(u"pemo.sqlite"_s);
    }

    void secondStartHandsItsLinksOver()
    {
        Start first(m_runtime->path(), m_database, {});
        QCOMPARE(first.nextLine(), u"primary"_s);

        // An umlaut, URL separators and a space show whether the links cross the processes
        // unchanged and as separate items.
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
        // The link would be handed over if both databases shared a socket; "primary" proves they
        // do not. Both children still run at the end and are killed by their destructors.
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
            // bind() creates the socket file and close() leaves it there. Without listen() a
            // connection to it is refused, as after a crash.
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(descriptor >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Cuts a path that does not fit and still ends it with a zero byte; the check for the
            // file below would then fail.
            qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
            QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(descriptor);
        }
        QVERIFY(QFileInfo::exists(QString::fromUtf8(path)));

        SingleInstance instance(m_database);
        QCOMPARE(instance.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&instance, &SingleInstance::urlsReceived);
        Start second(m_runtime->path(), m_database, {u"ftp-pemo://a"_s});
        // This wait runs the event loop of the instance held here. nextLine() blocks without
        // running it, so the child's output is read only after the delivery.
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
        // Only the read and write bits of group and others are compared, so the owner's bits do
        // not matter here.
        QCOMPARE(socket.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    // Without a runtime folder of the user's own, the socket goes into a folder that only the
    // user owns and can write, or the start is refused: never a relative name, never a shared
    // folder where another user's socket could take the links.
    void runtimeFolderStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("refusal"); // empty: the start succeeds
        QTest::newRow("unset") << u"unset"_s << QString();
        QTest::newRow("unset, its stand-in shared") << u"unset shared"_s << u"can be written by others"_s;
        QTest::newRow("not owned") << u"not owned"_s << u"belongs to another user"_s;
        QTest::newRow("mode 0777") << u"0777"_s << u"can be written by others"_s;
        QTest::newRow("missing") << u"missing"_s << u"is missing"_s;
        QTest::newRow("a link") << u"link"_s << u"is not a folder"_s;
        QTest::newRow("relative") << u"relative"_s << u"is not an absolute path"_s;
        QTest::newRow("good") << u"good"_s << QString();
    }

    void runtimeFolderStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, refusal);
        // The refusals are compared as English text, so the language is fixed for this test.
        const testing::LanguageScope english(u"en-US"_s);
        QTemporaryDir temporary; // the shared temporary folder
        QTemporaryDir working;
        const QString previousWorking = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        const QByteArray previousTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toUtf8());
        // Declared after both temporary folders and so run before they are removed: the process
        // leaves the working folder before it is deleted.
        const auto restore = qScopeGuard([&] {
            QDir::setCurrent(previousWorking);
            qputenv("TMPDIR", previousTemporary);
        });

        const QString own = m_runtime->filePath(u"own"_s);
        QVERIFY(QDir().mkdir(own));
        // The mode is set explicitly, as the one from mkdir() depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0700) == 0);
        if (state == u"unset"_s || state == u"unset shared"_s) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else if (state == u"not owned"_s) {
            // Another user's private folder (root can give it away; others see one of root's).
            if (getuid() == 0)
                QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
            qputenv("XDG_RUNTIME_DIR", getuid() == 0 ? own.toUtf8() : QByteArray("/"));
        } else if (state == u"0777"_s) {
            QVERIFY(::chmod(QFile::encodeName(own).constData(), 0777) == 0);
            qputenv("XDG_RUNTIME_DIR", own.toUtf8());
        } else if (state == u"missing"_s) {
            qputenv("XDG_RUNTIME_DIR", m_runtime->filePath(u"gone"_s).toUtf8());
        } else if (state == u"link"_s) {
            QVERIFY(QFile::link(own, m_runtime->filePath(u"link"_s)));
            qputenv("XDG_RUNTIME_DIR", m_runtime->filePath(u"link"_s).toUtf8());
        } else if (state == u"relative"_s) {
            // The folder exists, so the refusal must come from the relative name and not from a
            // missing folder.
            QVERIFY(QDir(working.path()).mkdir(u"run"_s));
            qputenv("XDG_RUNTIME_DIR", "run");
        } else {
            qputenv("XDG_RUNTIME_DIR", own.toUtf8());
        }
        if (state == u"unset shared"_s) {
            // Made before by anyone: the stand-in's name is no secret.
            const QString standIn = temporary.filePath(u"ftp-pemo-%1"_s.arg(getuid()));
            QVERIFY(QDir().mkdir(standIn));
            QVERIFY(::chmod(QFile::encodeName(standIn).constData(), 0777) == 0);
        }

        SingleInstance instance(m_database);
        if (!refusal.isEmpty()) {
            QString message;
            try {
                instance.start({});
                message = u"(started)"_s;
            } catch (const PemoError& error) {
                message = userMessage(error);
            }
            QVERIFY2(message.startsWith(u"ftp-pemo needs a private runtime folder"_s) && message.contains(refusal),
                     qPrintable(message));
            // Asking for the path alone must be refused as well, not just the start.
            QVERIFY_THROWS_EXCEPTION(PemoError, SingleInstance::socketPath(m_database));
        } else {
            QCOMPARE(instance.start({}), SingleInstance::Role::primary);
            const QString path = SingleInstance::socketPath(m_database);
            QVERIFY2(QFileInfo(path).isAbsolute(), qPrintable(path));
            QVERIFY(QFileInfo::exists(path));
            struct stat folder{};
            // lstat() does not follow a link, so a link in place of the folder would fail the next
            // check.
            QCOMPARE(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder), 0);
            QVERIFY(S_ISDIR(folder.st_mode));
            QCOMPARE(folder.st_uid, getuid());
            QCOMPARE(folder.st_mode & 077, 0u);
            // Only "unset" and "good" get here: the first must use a folder below TMPDIR, the
            // second the given folder itself.
            if (state == u"unset"_s)
                QVERIFY2(path.startsWith(temporary.path() + u'/'), qPrintable(path));
            else
                QCOMPARE(QFileInfo(path).path(), own);
        }
        // Nothing lands in the working folder, nor in the shared folder itself.
        QCOMPARE(QDir(working.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 state == u"relative"_s ? QStringList{u"run"_s} : QStringList());
        for (const QString& entry : QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            QVERIFY2(QFileInfo(temporary.filePath(entry)).isDir(), qPrintable(entry));
    }

private:
    // Optional so that init() can build a new folder in place for each test.
    std::optional<QTemporaryDir> m_runtime;
    QString m_database;
};

QTEST_GUILESS_MAIN(SingleInstanceTests)
#include "SingleInstanceTests.moc"
