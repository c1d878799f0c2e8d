/*
 * Exercises SystemSSHFileSystem, which runs the system's ssh program, against a real test server,
 * and checks the outcome directly on disk, since the server's folders are reachable here as local
 * paths. A test that needs the server calls prepare(), signs in with a Prompter playing the user,
 * works through the returned backend and compares files, errors and reported positions; when
 * prepare() gives false it returns at once. The tables for command lines and error texts need no
 * server. Around each test, init() starts a FolderWatch and cleanup() uses it together with /proc
 * to check that no ssh child and no private folder remains, so a connection must be let go before
 * its test returns.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/ServerChecksumChecks.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using testing::errorOf;
using testing::randomBytes;
using testing::readFile;
using testing::writeFile;
using namespace Qt::Literals::StringLiterals;
using ErrorKind = PemoError::Kind;
using PromptKind = SSHPromptRequest::Kind;

namespace {

// Some expected messages exist in two languages; the tests choose the text to compare with through
// this, so they pass under either setting.
bool german()
{
    return L10n::current() == L10n::Language::german;
}

// An ssh started by this test process, as /proc shows it.
struct SshChild {
    pid_t pid;
    // Split at the NUL bytes of /proc/<pid>/cmdline. A child that has ended but is not reaped
    // gives a single empty string here, not an empty list.
    QStringList arguments;
    QString directory; // the private folder, from ControlPath=<folder>/cm
};

// Walks /proc and keeps the processes whose parent is this one and whose program is ssh.
// masterSsh() searches the result, and cleanup() requires it to be empty.
QList<SshChild> sshChildren()
{
    QList<SshChild> found;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        // /proc also holds folders that are not processes, such as "self" or "sys"; a name that is
        // no number is passed over.
        if (!numeric)
            continue;
        QFile statFile(u"/proc/%1/stat"_s.arg(pid));
        // A process can end between the folder listing and this open, so a failure here means it
        // is gone and is no error.
        if (!statFile.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = statFile.readAll();
        // "pid (name) state ppid …"; the name may hold anything, so read after the last ")".
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // After the cut the list starts with the state, so fields[1] is the parent's pid: "12 (a)
        // b) S 34 …" leaves "S 34 …", and "34" is compared with our own pid.
        if (fields.size() < 2 || QString::fromLatin1(fields[1]) != self)
            continue;
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
        QStringList arguments;
        if (cmdline.open(QIODevice::ReadOnly)) {
            for (const QByteArray& argument : cmdline.readAll().split('\0'))
                arguments.append(QString::fromUtf8(argument));
        }
        // A child that has ended but is not reaped has no command line: count it too.
        if (!arguments.isEmpty() && !arguments.first().isEmpty() && arguments.first() != u"/usr/bin/ssh"_s)
            continue;
        SshChild child{pid, arguments, {}};
        for (const QString& argument : arguments) {
            // "ControlPath=" is 12 characters long, so mid(12) leaves "<folder>/cm", and path()
            // drops the "/cm". A child without this option, or without a command line, keeps an
            // empty directory.
            if (argument.startsWith(u"ControlPath="_s))
                child.directory = QFileInfo(argument.mid(12)).path();
        }
        found.append(child);
    }
    return found;
}

// The one main ssh of the connection that is open in this test.
std::optional<SshChild> masterSsh()
{
    for (const SshChild& child : sshChildren()) {
        // Matches the whole argument. The side commands carry ControlMaster=no and are therefore
        // passed over, even when one is running at the same moment.
        if (child.arguments.contains(u"ControlMaster=yes"_s))
            return child;
    }
    return std::nullopt;
}

// The private folders of the relays this process has open, found through its own listening
// sockets (/proc/self/fd against /proc/net/unix): other test programs running at the same
// time have folders of the same form.
QStringList ownPrivateFolders()
{
    // Works in two steps: first the inode numbers of the sockets this process holds open, then the
    // lines of the system's socket table with those inodes. The path in such a line shows the
    // folder.
    QSet<QByteArray> inodes;
    const QDir fds(u"/proc/self/fd"_s);
    // The links in /proc/self/fd that stand for sockets point to names that do not exist as files;
    // QDir lists such links only when QDir::System is given.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // "socket:[<inode>]"
        char buffer[256];
        // readlink adds no terminating zero, so the returned length alone marks the end of the
        // text.
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), buffer, sizeof buffer);
        // For "socket:[12345]" the length is 14: the digits start at offset 8, and 14 - 9 = 5 of
        // them follow, which leaves out the closing bracket. A length above 9 ensures at least one
        // digit. A failed readlink gives -1 and drops out here too.
        if (length > 9 && QByteArray(buffer, length).startsWith("socket:["))
            inodes.insert(QByteArray(buffer + 8, length - 9));
    }
    // The user id is part of the folder name, as signInByKey() also checks.
    const QString prefix = u"/tmp/pemo-%1-"_s.arg(::getuid());
    QStringList folders;
    QFile table(u"/proc/net/unix"_s);
    if (!table.open(QIODevice::ReadOnly))
        return folders;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // After simplified() a line reads Num, RefCount, Protocol, Flags, Type, St, Inode, Path,
        // so the inode is fields[6] and the path fields[7]. A socket without a path has just seven
        // fields and is skipped.
        if (fields.size() < 8 || !inodes.contains(fields[6]))
            continue;
        const QString path = QString::fromUtf8(fields[7]);
        // Other sockets of this process, for example ones opened by a library, do not have both
        // this beginning and this ending.
        if (path.startsWith(prefix) && path.endsWith(u"/ask.sock"_s))
            folders.append(QFileInfo(path).path());
    }
    return folders;
}

// A folder and what is in it, for failure messages.
QString describeFolder(const QString& folder)
{
    // Hidden and System are needed to show sockets and dot files too; without them a folder that
    // still holds a socket would look empty in the message.
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    return folder + u" holds: "_s + entries.join(u", "_s);
}

// Notes every private folder this process has while it runs.
class FolderWatch {
public:
    // The thread starts during construction and uses m_mutex and m_seen at once, so both must be
    // constructed before it; the order of the members below sees to that.
    FolderWatch()
        : m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  note();
                  // A folder is noticed if it exists during one of these scans. The short pause
                  // keeps the gaps small without keeping a processor busy.
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    // Only asks the thread to stop. Waiting for it is left to the destructor of m_thread, which
    // joins.
    ~FolderWatch() { m_thread.request_stop(); }

    // Scans once more on the caller's thread before it answers, so a folder that is open right now
    // is included even if the watch's thread has not come round to it.
    QSet<QString> seen()
    {
        note();
        return noticed();
    }

    // What the watch's own thread has noticed so far.
    QSet<QString> noticed()
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void note()
    {
        // The scan reads many files below /proc and is done before the lock is taken, so noticed()
        // waits just for the short insertion.
        const QStringList folders = ownPrivateFolders();
        const std::lock_guard lock(m_mutex);
        for (const QString& folder : folders)
            m_seen.insert(folder);
    }

    std::mutex m_mutex;
    // Grows for as long as the watch lives: a folder stays in the set after its socket is closed,
    // which is how cleanup() can still check that the folder itself was deleted.
    QSet<QString> m_seen;
    // Must stay the last member. Members are destroyed in reverse order, so the thread is joined
    // before the set and the mutex it uses go away.
    std::jthread m_thread;
};

// The bytes differ: where first.
QByteArray firstDifference(const QByteArray& actual, const QByteArray& expected)
{
    // Compares the common length first and falls back to the sizes: "abc" against "abd" gives byte
    // 2, "ab" against "abc" gives "sizes 2 and 3". Equal input would also end in the sizes text,
    // so it is meant for arrays known to differ.
    const qsizetype common = std::min(actual.size(), expected.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (actual[i] != expected[i])
            return "first difference at byte " + QByteArray::number(i);
    }
    return "sizes " + QByteArray::number(actual.size()) + " and " + QByteArray::number(expected.size());
}

// Copies both arguments first, so an expression such as readFile(...) is evaluated once and the
// message describes the same bytes that were compared. QVERIFY2 returns from the enclosing
// function on failure, so the macro belongs directly in a test function that returns void.
#define COMPARE_BYTES(actual, expected)                                                                     \
    do {                                                                                                    \
        const QByteArray actualBytes_ = (actual);                                                           \
        const QByteArray expectedBytes_ = (expected);                                                       \
        QVERIFY2(actualBytes_ == expectedBytes_, firstDifference(actualBytes_, expectedBytes_).constData()); \
    } while (false)

// The test's user at the dialogs: records every question and answers by its settings.
class Prompter {
public:
    // Set this and the secrets before connecting: the handler reads them under its lock, but a
    // test writes them without it.
    std::optional<QString> hostKeyAnswer = u"yes"_s; // nothing: refuse
    QStringList secrets;                             // answered in order, then cancelled

    // The returned function holds a pointer to this Prompter, which therefore has to outlive the
    // connection that uses it.
    SSHPromptHandler handler()
    {
        return [this](const SSHPromptRequest& request, std::stop_token) -> std::optional<QString> {
            // Held over both the record and the answer, so questions arriving at the same time are
            // recorded intact and cannot take the same secret.
            const std::lock_guard lock(m_mutex);
            m_asked.push_back(request);
            switch (request.kind) {
            case PromptKind::confirm:
                return hostKeyAnswer;
            case PromptKind::secret:
                // With the list used up the answer is nothing, which counts as cancelling. A test
                // that supplies one secret thus also shows that one was enough.
                if (secrets.isEmpty())
                    return std::nullopt;
                return secrets.takeFirst();
            case PromptKind::info:
                return u""_s;
            }
            return std::nullopt;
        };
    }

    // Gives a copy made under the lock, so a test can walk through it while the handler might
    // still be called.
    std::vector<SSHPromptRequest> asked() const
    {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SSHPromptRequest> m_asked;
};

// Collects the positions a transfer reports, in order. The callback points back to this object and
// takes no lock, so keep the object alive during the transfer and read positions after the
// transfer has returned.
struct Progress {
    std::vector<qint64> positions;
    TransferProgress callback()
    {
        return [this](qint64 position) { positions.push_back(position); };
    }
};

} // namespace

// Lets the test tables carry these types through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(pemo::PemoError)
Q_DECLARE_METATYPE(std::optional<pemo::PemoError>)
Q_DECLARE_METATYPE(std::optional<QString>)

class SystemSSHFileSystemTests : public QObject {
    Q_OBJECT

private:
    // Empty until prepare() has found the server; the helpers below dereference it without a
    // check, so they may be used only after prepare() gave true.
    std::optional<testing::SshServer> m_server;
    // Held by pointer so that cleanup() can delete the folder with its contents by a reset, and
    // the next test starts with a new one.
    std::unique_ptr<QTemporaryDir> m_local;
    QString m_knownHosts; // trusts the test server's ed25519 key
    QString m_work;       // a fresh folder in the server user's home, for this test
    // Made in init(), before the test body, so that it also sees folders that come and go within
    // the test.
    std::unique_ptr<FolderWatch> m_folders;

    // Server, local scratch folder, trusted known-hosts file and work folder; false (test
    // skipped or failed) without the server.
    bool prepare()
    {
        m_server = testing::requireSshServer();
        if (!m_server)
            return false;
        m_local = std::make_unique<QTemporaryDir>();
        if (!m_local->isValid())
            return false;
        // The public key file reads "<type> <key> <comment>" with a line end, which trimmed()
        // removes so that the last blank is the one before the comment.
        const QByteArray hostKey = readFile(m_server->hostKeyEd25519).trimmed();
        m_knownHosts = m_local->filePath(u"known_hosts"_s);
        // Builds "[host]:port <type> <key>", the form in which known-hosts files name a server on
        // a port of its own. Cutting at the last blank drops the comment; this relies on the file
        // having one, since otherwise the key itself would be cut off.
        const QByteArray entry = "[" + m_server->host.toUtf8() + "]:" + QByteArray::number(m_server->port) + " " +
            hostKey.left(hostKey.lastIndexOf(' ')) + "\n";
        if (!writeFile(m_knownHosts, entry))
            return false;
        // Twelve digits of a random id keep the folder apart from those of other runs against the
        // same server.
        m_work = m_server->home + u"/systemssh-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        if (!QDir().mkpath(m_work))
            return false;
        // mkpath makes the folder as the user running the tests; without the change of owner the
        // server's user might be unable to write in it.
        giveToServerUser(m_work);
        return true;
    }

    // Files the test puts on the server are the server user's, as if it had made them.
    void giveToServerUser(const QString& path) const
    {
        // The owner and group are read from the home folder itself, so no user id needs to be
        // known here.
        const QFileInfo home(m_server->home);
        // lchown changes a symbolic link itself and not what it points to. A failure is just a
        // warning, and the test goes on.
        if (::lchown(QFile::encodeName(path).constData(), home.ownerId(), home.groupId()) != 0)
            qWarning("chown %s failed", qPrintable(path));
    }

    // Writes straight to disk without going through ssh, so the backend under test has no part in
    // preparing its own input. The path comes back even when writing failed; the warning then
    // explains the comparison that fails later.
    QString serverFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_work + u"/"_s + name;
        if (!writeFile(path, bytes))
            qWarning("cannot write %s", qPrintable(path));
        giveToServerUser(path);
        return path;
    }

    // Signs in to the test server; when that fails, fails the current test with what went wrong
    // and gives nothing, so that the caller returns. (An exception that leaves a test function
    // ends the whole test program.)
    std::shared_ptr<SystemSSHFileSystem> signIn(const std::optional<QString>& key, const QString& knownHosts,
                                                bool strict, Prompter& prompter)
    {
        try {
            // The empty stop token at the end can never be triggered, so such a sign-in ends by
            // success or by an error.
            return SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user, key, knownHosts,
                                                strict, prompter.handler(), {});
        } catch (const std::exception& error) {
            const QString text = u"connecting to the test server failed: "_s + userMessage(error);
            // qFail records the failure but does not leave the function, and QVERIFY could not be
            // used here because it returns without a value. Hence the nullptr below, which callers
            // must check.
            QTest::qFail(qPrintable(text), __FILE__, __LINE__);
        }
        return nullptr;
    }

    // The usual way in for tests that are not about signing in: the server's key is already on
    // record and the login key has no passphrase, so no question is expected.
    std::shared_ptr<SystemSSHFileSystem> connectByKey(Prompter& prompter)
    {
        return signIn(m_server->keyEd25519, m_knownHosts, false, prompter);
    }

private Q_SLOTS:
    // Qt Test calls this before each row of a table, not just once per function. Clearing m_work
    // matters because cleanup() deletes the folder it names, also for tests that never call
    // prepare().
    void init()
    {
        m_server.reset();
        m_work.clear();
        m_folders = std::make_unique<FolderWatch>();
    }

    // Every test leaves no ssh and no private folder of its own behind.
    void cleanup()
    {
        // Runs after the test function has returned, when its local connections are destroyed,
        // also after an early return from a failed check.
        QVERIFY2(sshChildren().isEmpty(), "an ssh process is left behind");
        QVERIFY2(ownPrivateFolders().isEmpty(), qPrintable(ownPrivateFolders().join(u", "_s)));
        // ownPrivateFolders() finds folders by their open sockets, so a folder left behind after
        // its sockets were closed would escape the check above. The watch remembers the names, and
        // here the folders themselves are looked for.
        for (const QString& folder : m_folders->seen())
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(describeFolder(folder)));
        m_folders.reset();
        // The guard is essential: a QDir made from an empty path stands for the current directory,
        // which removeRecursively() would then delete.
        if (!m_work.isEmpty())
            QDir(m_work).removeRecursively();
        m_local.reset();
    }

    // The watch's thread notices the folders of this process by itself, so the checks above can
    // trust it; the relay is kept until it has, however long a busy machine takes.
    void folderWatchSeesTheRelay()
    {
        QString folder;
        {
            // The inner block ends the relay's life, so the check after it sees what its
            // destructor has left. The handler is never needed, as no ssh is started here.
            AskpassServer relay([](const SSHPromptRequest&, std::stop_token) { return std::nullopt; });
            folder = relay.directory();
            // Uses noticed() and not seen(): seen() scans on the calling thread and would find the
            // folder even if the watch's own thread did nothing.
            QTRY_VERIFY_WITH_TIMEOUT(m_folders->noticed().contains(folder), 30000);
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    // ---- command lines and error texts ----

    void commandLines_data()
    {
        // Each row gives the settings and the two complete argument lists expected from them:
        // "main" for the ssh that carries the connection, "side" for extra commands that go
        // through it.
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<std::optional<QString>>("identity");
        QTest::addColumn<std::optional<QString>>("knownHosts");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<QStringList>("main");
        QTest::addColumn<QStringList>("side");

        // Has to be the same path that commandLines() passes in below, since it ends up inside the
        // expected options.
        const QString cm = u"/tmp/pemo-0-ABCDEF12/cm"_s;
        // ControlMaster=yes makes this ssh open the shared socket at ControlPath, and
        // ControlPersist=no ends it together with its session. With -s the last word, sftp, names
        // a subsystem and not a command.
        const QStringList common = {u"-s"_s,
                                    u"-o"_s, u"ConnectTimeout=15"_s,
                                    u"-o"_s, u"ServerAliveInterval=30"_s,
                                    u"-o"_s, u"ServerAliveCountMax=3"_s,
                                    u"-o"_s, u"NumberOfPasswordPrompts=2"_s,
                                    u"-o"_s, u"ControlMaster=yes"_s,
                                    u"-o"_s, u"ControlPath="_s + cm,
                                    u"-o"_s, u"ControlPersist=no"_s};
        // ControlMaster=no makes such a command use the existing socket without opening one, and
        // BatchMode=yes keeps it from asking for a password.
        const QStringList sideCommon = {u"-o"_s, u"ControlMaster=no"_s, u"-o"_s, u"ControlPath="_s + cm,
                                        u"-o"_s, u"BatchMode=yes"_s, u"-o"_s, u"ConnectTimeout=15"_s};
        // These four words come after the common part in the main line but before it in the side
        // line. The lists are compared word by word, so the expected rows must keep that order.
        const QStringList strict = {u"-o"_s, u"StrictHostKeyChecking=yes"_s, u"-o"_s, u"UpdateHostKeys=no"_s};

        // Port 22 adds no -p and an empty user adds no -l, which leaves both choices to ssh's own
        // configuration.
        QTest::newRow("port 22, no user")
            << qint64(22) << QString() << std::optional<QString>() << std::optional<QString>() << false
            << common + QStringList{u"--"_s, u"example.org"_s, u"sftp"_s}
            << sideCommon + QStringList{u"--"_s, u"example.org"_s};
        // "~/" is replaced by the home path, because no shell expands it when ssh is started from
        // an argument list. The side line has no -i: it goes through the connection that is
        // already signed in.
        QTest::newRow("port, user, key under home, strict")
            << qint64(2222) << u"alice"_s << std::optional(u"~/.ssh/id_work"_s) << std::optional<QString>() << true
            << common + strict +
                   QStringList{u"-p"_s, u"2222"_s, u"-l"_s, u"alice"_s, u"-i"_s,
                               QDir::homePath() + u"/.ssh/id_work"_s, u"--"_s, u"example.org"_s, u"sftp"_s}
            << strict + sideCommon +
                   QStringList{u"-p"_s, u"2222"_s, u"-l"_s, u"alice"_s, u"--"_s, u"example.org"_s};
        // Empty and absent are treated differently for the two paths: an empty key adds no -i, but
        // an empty known-hosts path still adds its option, while an absent one, as in the first
        // row, adds nothing.
        QTest::newRow("empty key, empty known-hosts path")
            << qint64(22) << QString() << std::optional(QString()) << std::optional(QString()) << false
            << common + QStringList{u"-o"_s, u"UserKnownHostsFile="_s, u"--"_s, u"example.org"_s, u"sftp"_s}
            << QStringList{u"-o"_s, u"UserKnownHostsFile="_s} + sideCommon +
                   QStringList{u"--"_s, u"example.org"_s};
        // A host that looks like an option stays the host: it comes after "--".
        QTest::newRow("host beginning with a dash")
            << qint64(22) << QString() << std::optional<QString>() << std::optional(u"/k h"_s) << false
            << common + QStringList{u"-o"_s, u"UserKnownHostsFile=/k h"_s, u"--"_s, u"-oProxyCommand=x"_s, u"sftp"_s}
            << QStringList{u"-o"_s, u"UserKnownHostsFile=/k h"_s} + sideCommon +
                   QStringList{u"--"_s, u"-oProxyCommand=x"_s};
    }
    void commandLines()
    {
        QFETCH(qint64, port);
        QFETCH(QString, user);
        QFETCH(std::optional<QString>, identity);
        QFETCH(std::optional<QString>, knownHosts);
        QFETCH(bool, strict);
        QFETCH(QStringList, main);
        QFETCH(QStringList, side);
        // The expected main line ends in host and "sftp", so the host is the second word from the
        // end; this saves a column of its own.
        const QString host = main.at(main.size() - 2);
        const auto lines = SystemSSHFileSystem::commandLines(host, port, user, identity, knownHosts, strict,
                                                             u"/tmp/pemo-0-ABCDEF12/cm"_s);
        QCOMPARE(lines.main, main);
        QCOMPARE(lines.side, side);
    }

    void connectionError_data()
    {
        // Each row pairs what ssh printed with the error made from it, or with nothing when the
        // text tells nothing. The payload is the host or the message, depending on the kind.
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<PemoError>>("expected");

        const QString host = u"files.example.org"_s;
        // The text holds three known phrases at once. A changed key must win, since it is the one
        // the user has to hear about, although the others are printed after it.
        QTest::newRow("changed key wins over the rest")
            << u"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nPermission denied\n"
               u"Host key verification failed.\n"_s
            << std::optional(PemoError::hostKeyChanged(host));
        // The line ends in "\r\n"; the phrase is looked for inside the text, so the line end does
        // not matter.
        QTest::newRow("host key refused") << u"Host key verification failed.\r\n"_s
                                          << std::optional(PemoError::hostKeyRejected());
        QTest::newRow("password refused")
            << u"u@h: Permission denied (publickey,password).\n"_s << std::optional(PemoError::authenticationFailed());
        QTest::newRow("too many keys") << u"Received disconnect: Too many authentication failures\n"_s
                                       << std::optional(PemoError::authenticationFailed());
        QTest::newRow("unknown name") << u"ssh: Could not resolve hostname x: Name or service not known\n"_s
                                      << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("refused") << u"ssh: connect to host h port 22: Connection refused\n"_s
                                 << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("timeout") << u"ssh: connect to host h port 22: Connection timed out\n"_s
                                 << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("no route") << u"connect: No route to host"_s << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("no network") << u"connect: Network is unreachable"_s
                                    << std::optional(PemoError::hostUnreachable(host));
        // The lower-case "permission denied" is no known phrase, so the text falls through to the
        // generic error, which quotes it.
        QTest::newRow("phrases are case-sensitive")
            << u"warning: permission denied\n"_s
            << std::optional(PemoError::generic(german() ? u"Verbindung fehlgeschlagen: warning: permission denied"_s
                                                         : u"Connection failed: warning: permission denied"_s));
        // With no known phrase the last line that is not empty is quoted: "debug" and the empty
        // lines are dropped, but the blanks at both ends of the chosen line stay.
        QTest::newRow("last line, untrimmed")
            << u"debug\n\n  kex_exchange_identification: read: Connection reset by peer \n\n"_s
            << std::optional(PemoError::generic(
                   (german() ? u"Verbindung fehlgeschlagen: "_s : u"Connection failed: "_s) +
                   u"  kex_exchange_identification: read: Connection reset by peer "_s));
        QTest::newRow("only line feeds") << u"\n\n\n"_s << std::optional<PemoError>();
        QTest::newRow("nothing") << QString() << std::optional<PemoError>();
    }
    void connectionError()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<PemoError>, expected);
        const auto error = SystemSSHFileSystem::connectionError(text, u"files.example.org"_s);
        // Compared before the contents: once this has passed, a set expected also means a set
        // error, so the dereferences below are valid.
        QCOMPARE(error.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(error->kind(), expected->kind());
            QCOMPARE(error->payload(), expected->payload());
        }
    }

    // ---- signing in ----

    void signInByKey_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain key: nothing is asked") << false;
        QTest::newRow("passphrase asked through the relay") << true;
    }
    void signInByKey()
    {
        QFETCH(bool, encrypted);
        if (!prepare())
            return;
        Prompter prompter;
        // One answer only, so if ssh asked a second time the question would count as cancelled.
        // The count of questions below checks the same from the other side.
        if (encrypted)
            prompter.secrets = {m_server->passphrase};
        const QString key = encrypted ? m_server->keyEd25519Encrypted : m_server->keyEd25519;
        auto ssh = signIn(key, m_knownHosts, false, prompter);
        if (!ssh)
            return;
        QVERIFY(ssh->isConnected());
        QCOMPARE(ssh->homeDirectory({}), m_server->home);

        const auto asked = prompter.asked();
        // With the plain key the expected count is zero: neither the host key nor the login may
        // lead to a question when both are already settled.
        QCOMPARE(asked.size(), encrypted ? size_t(1) : size_t(0));
        if (encrypted) {
            QCOMPARE(asked[0].kind, PromptKind::secret);
            QVERIFY2(asked[0].text.contains(u"passphrase"_s, Qt::CaseInsensitive), qPrintable(asked[0].text));
        }

        // The private folder holds the relay and the master's socket while connected.
        const auto master = masterSsh();
        QVERIFY(master);
        QVERIFY(master->arguments.contains(u"-i"_s) && master->arguments.contains(key));
        // Kept as a copy, because after disconnect() there is no process left to read it from.
        const QString folder = master->directory;
        // The name is the user id followed by eight upper-case hexadecimal digits, for example
        // /tmp/pemo-1000-0A1B2C3D.
        QVERIFY2(QRegularExpression(u"^/tmp/pemo-%1-[0-9A-F]{8}$"_s.arg(::getuid())).match(folder).hasMatch(),
                 qPrintable(folder));
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // The mask removes the file-type bits and keeps permissions, set-id and sticky bits. 0700
        // means that no other user can reach the sockets inside.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QVERIFY(QFileInfo::exists(folder + u"/cm"_s));

        ssh->disconnect();
        QVERIFY(!ssh->isConnected());
        // Checked right after disconnect() returns and without waiting: deleting the folder and
        // reaping ssh must both be finished by then.
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(describeFolder(folder)));
        QVERIFY(sshChildren().isEmpty());
        // A closed backend does not connect again by itself; it reports the lost connection.
        const auto error = errorOf([&] { ssh->stat(m_work, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::connectionLost);
        ssh->disconnect(); // harmless
        QVERIFY(!ssh->isConnected());
    }

    void signInByPassword_data()
    {
        // Holds "RIGHT" where the password belongs, since the table is filled before prepare() has
        // fetched the server's details.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("signsIn");
        QTest::addColumn<int>("fewestQuestions");
        QTest::addColumn<int>("mostQuestions");
        QTest::addColumn<ErrorKind>("failure");
        // The failure column has no meaning in rows that sign in, and the test does not look at it
        // there.
        QTest::newRow("right password") << QStringList{u"RIGHT"_s} << true << 1 << 1 << ErrorKind::authenticationFailed;
        QTest::newRow("wrong, then right") << QStringList{u"wrong"_s, u"RIGHT"_s} << true << 2 << 2
                                           << ErrorKind::authenticationFailed;
        // NumberOfPasswordPrompts=2: at most two questions for each of the server's two
        // password methods (keyboard-interactive, password).
        QTest::newRow("always wrong") << QStringList(6, u"wrong"_s) << false << 2 << 4
                                      << ErrorKind::authenticationFailed;
        // A declined question is the person cancelling: ssh's further attempts are not asked.
        QTest::newRow("questions cancelled") << QStringList{} << false << 1 << 1 << ErrorKind::cancelled;
    }
    void signInByPassword()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, signsIn);
        QFETCH(int, fewestQuestions);
        QFETCH(int, mostQuestions);
        QFETCH(ErrorKind, failure);
        if (!prepare())
            return;
        Prompter prompter;
        // Replaces just the exact letters "RIGHT"; "wrong" stays as it is. The handler then takes
        // the answers from the front, one per question.
        prompter.secrets = answers.replaceInStrings(u"RIGHT"_s, m_server->password);
        std::shared_ptr<SystemSSHFileSystem> ssh;
        // Calls connect() directly and not through signIn(), which would count the expected
        // refusal as a failure of the test.
        const auto error = errorOf([&] {
            ssh = SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user, std::nullopt,
                                               m_knownHosts, false, prompter.handler(), {});
        });
        if (signsIn) {
            QVERIFY(ssh);
            QVERIFY(ssh->isConnected());
            QCOMPARE(ssh->stat(m_work, {}).isDirectory, true);
            ssh->disconnect();
        } else {
            // The exception left connect() before the assignment, so the pointer must still be
            // empty.
            QVERIFY(!ssh);
            QVERIFY(error);
            QCOMPARE(error->kind(), failure);
        }
        const auto asked = prompter.asked();
        for (const SSHPromptRequest& request : asked) {
            QCOMPARE(request.kind, PromptKind::secret);
            QVERIFY2(request.text.contains(u"password"_s, Qt::CaseInsensitive), qPrintable(request.text));
            // The recorded question is text that may be shown to the user, so the password must
            // not appear in it.
            QVERIFY(!request.text.contains(m_server->password));
        }
        QVERIFY2(int(asked.size()) >= fewestQuestions && int(asked.size()) <= mostQuestions,
                 QByteArray::number(qsizetype(asked.size())).constData());
    }

    // ssh checks the host key itself; an unknown one is put to the user through the relay.
    void hostKeyQuestion_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("key trusted") << true;
        QTest::newRow("key refused") << false;
    }
    void hostKeyQuestion()
    {
        QFETCH(bool, accept);
        if (!prepare())
            return;
        // A path where no file exists yet, so ssh has no key on record for the server and must
        // ask.
        const QString fresh = m_local->filePath(u"fresh_known_hosts"_s);
        Prompter prompter;
        if (!accept)
            prompter.hostKeyAnswer.reset();
        std::shared_ptr<SystemSSHFileSystem> ssh;
        const auto error = errorOf([&] {
            ssh = SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user, m_server->keyEd25519,
                                               fresh, false, prompter.handler(), {});
        });
        const auto asked = prompter.asked();
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].kind, PromptKind::confirm);
        // Only the beginning of the choice is matched, because ssh versions differ in what follows
        // "yes/no".
        QVERIFY2(asked[0].text.contains(u"(yes/no"_s), qPrintable(asked[0].text));

        const QByteArray stored = readFile(fresh);
        // Word 0 of the public key file is the type and word 1 the key itself; that word is what
        // ssh writes into the known-hosts file.
        QByteArray blob = readFile(m_server->hostKeyEd25519).split(' ').value(1);
        if (accept) {
            QVERIFY(ssh && ssh->isConnected());
            QVERIFY2(stored.contains(blob), stored.constData());
            ssh->disconnect();
            // Now known: strict checking connects without a question.
            Prompter quiet;
            // Strict checking refuses a server that is not on record, so success here shows that
            // the accepted key was really stored in this file and is found there.
            ssh = signIn(m_server->keyEd25519, fresh, true, quiet);
            if (!ssh)
                return;
            QVERIFY(ssh->isConnected());
            QCOMPARE(quiet.asked().size(), size_t(0));
            ssh->disconnect();
        } else {
            QVERIFY(!ssh);
            QVERIFY(error);
            QCOMPARE(error->kind(), ErrorKind::hostKeyRejected);
            // A refused key must not be stored, or the next connection would accept it without a
            // question.
            QVERIFY(!stored.contains(blob));
        }
    }

    void hostKeyFailures_data()
    {
        QTest::addColumn<bool>("changedKey");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<ErrorKind>("expected");
        // This row leaves the known-hosts file uncreated, so the key is unknown; strict then turns
        // what would be a question into a refusal.
        QTest::newRow("unknown key, strict: not even asked") << false << true << ErrorKind::hostKeyRejected;
        QTest::newRow("changed key") << true << false << ErrorKind::hostKeyChanged;
        QTest::newRow("changed key, strict") << true << true << ErrorKind::hostKeyChanged;
    }
    void hostKeyFailures()
    {
        QFETCH(bool, changedKey);
        QFETCH(bool, strict);
        QFETCH(ErrorKind, expected);
        if (!prepare())
            return;
        const QString knownHosts = m_local->filePath(u"other_known_hosts"_s);
        if (changedKey) {
            // Another ed25519 key on record for this server.
            const QString other = m_local->filePath(u"other_key"_s);
            // Makes a real key of the same type. The entry then has the server's name but a
            // different key, which ssh reports as changed; with no entry for the name it would be
            // merely unknown.
            QCOMPARE(QProcess::execute(u"/usr/bin/ssh-keygen"_s,
                                       {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, u""_s, u"-f"_s, other}),
                     0);
            const QByteArray key = readFile(other + u".pub"_s).trimmed();
            // The same form as in prepare(), so that ssh finds the entry under this server's host
            // and port.
            QVERIFY(writeFile(knownHosts, "[" + m_server->host.toUtf8() + "]:" + QByteArray::number(m_server->port) +
                                              " " + key.left(key.lastIndexOf(' ')) + "\n"));
        }
        Prompter prompter;
        const auto error = errorOf([&] {
            SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user, m_server->keyEd25519,
                                         knownHosts, strict, prompter.handler(), {});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), expected);
        // A changed key carries the host as payload, so the message can say which server it is
        // about.
        if (expected == ErrorKind::hostKeyChanged)
            QCOMPARE(error->payload(), m_server->host);
        // In none of these rows may the user be offered a yes/no choice: the refusal is not theirs
        // to override at this point.
        for (const SSHPromptRequest& request : prompter.asked())
            QVERIFY2(request.kind != PromptKind::confirm, qPrintable(request.text));
    }

    void unreachableHost()
    {
        if (!prepare())
            return;
        // Nothing listens on port 1 of the loopback address.
        Prompter prompter;
        const auto error = errorOf([&] {
            // The address is used for the connection and again in the comparison below, because
            // the error has to give the host in the form the caller used.
            SystemSSHFileSystem::connect(u"127.0.0.1"_s, 1, m_server->user, m_server->keyEd25519, m_knownHosts,
                                         false, prompter.handler(), {});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::hostUnreachable);
        QCOMPARE(error->payload(), u"127.0.0.1"_s);
    }

    void connectCancelledWhileAsking()
    {
        if (!prepare())
            return;
        // Declared before the thread that uses it, so it is still alive when that thread is joined
        // at the end of the test.
        std::stop_source stop;
        std::atomic<bool> asked = false;
        // The user's dialog stays open until the connection is given up.
        SSHPromptHandler handler = [&](const SSHPromptRequest&, std::stop_token token) -> std::optional<QString> {
            asked = true;
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The condition is never true, so the wait ends only when a stop is requested on the
            // token handed to the handler. If giving up the connection did not reach this token,
            // the test would hang here.
            wake.wait(lock, token, [] { return false; });
            return std::nullopt;
        };
        std::jthread canceller([&] {
            // Waits until the question has really been put, so the stop arrives while the handler
            // is blocked. After 3000 rounds of 10 ms, about 30 seconds, it stops anyway, so a
            // question that never comes cannot hold up the test.
            for (int i = 0; i < 3000 && !asked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.request_stop();
        });
        const auto error = errorOf([&] {
            // No key is given, so signing in has to ask for the password, which is the question
            // being interrupted.
            SystemSSHFileSystem::connect(m_server->host, m_server->port, m_server->user, std::nullopt, m_knownHosts,
                                         false, handler, stop.get_token());
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::cancelled);
    }

    // ---- metadata ----

    void folderOperations()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        // The blank in the name checks that paths reach the server as they are, without being
        // split into words.
        const QString folder = m_work + u"/new folder"_s;
        ssh->createDirectory(folder, {});
        QVERIFY(QFileInfo(folder).isDir());
        const FileItem made = ssh->stat(folder, {});
        QCOMPARE(made.name, u"new folder"_s);
        QCOMPARE(made.path, folder);
        QVERIFY(made.isDirectory);
        QVERIFY(!made.isSymlink);

        const QByteArray bytes = randomBytes(1234);
        serverFile(u"a.txt"_s, bytes);
        // Creates "link" pointing at the folder made above; the first argument is the target, the
        // second the link.
        QVERIFY(QFile::link(folder, m_work + u"/link"_s));

        QList<FileItem> items = ssh->list(m_work, {});
        // The server may list in whatever order it likes, so the items are sorted before they are
        // checked by position.
        std::sort(items.begin(), items.end(), [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
        // Exactly the three entries made here: "." and ".." must not be reported.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].name, u"a.txt"_s);
        QCOMPARE(items[0].path, m_work + u"/a.txt"_s);
        QCOMPARE(items[0].size, qint64(1234));
        QVERIFY(!items[0].isDirectory);
        QCOMPARE(items[1].name, u"link"_s);
        QVERIFY(items[1].isSymlink);
        QVERIFY(items[1].isDirectory); // from its target
        QCOMPARE(items[2].name, u"new folder"_s);
        QVERIFY(items[2].isDirectory);

        // Moves the file into another folder under another name in a single call.
        ssh->rename(m_work + u"/a.txt"_s, folder + u"/b.txt"_s, {});
        QVERIFY(!QFileInfo::exists(m_work + u"/a.txt"_s));
        QCOMPARE(readFile(folder + u"/b.txt"_s), bytes);
        auto error = errorOf([&] { ssh->stat(m_work + u"/a.txt"_s, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::notFound);
        QCOMPARE(error->payload(), m_work + u"/a.txt"_s);

        // A folder that is not empty stays; the server's refusal names it.
        error = errorOf([&] { ssh->removeDirectory(folder, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::generic);
        // Only the beginning is compared, as further text may follow the fixed sentence.
        QVERIFY2(error->payload().startsWith(german() ? u"Der Server hat die Aktion für „"_s + folder + u"“ abgelehnt"_s
                                                      : u"The server refused the action for “"_s + folder + u"”"_s),
                 qPrintable(error->payload()));
        QVERIFY(QFileInfo(folder).isDir());

        ssh->removeFile(folder + u"/b.txt"_s, {});
        // Removes the link and not the folder it points to; the next call can therefore still
        // remove that folder, which is empty by now.
        ssh->removeFile(m_work + u"/link"_s, {});
        ssh->removeDirectory(folder, {});
        QVERIFY(ssh->list(m_work, {}).isEmpty());
        ssh->disconnect();
    }

    void permissionsAndDates()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        const QString path = serverFile(u"dated.bin"_s, randomBytes(10));

        ssh->setPermissions(path, 0100640, {}); // the file-type bits are not sent
        QCOMPARE(ssh->stat(path, {}).permissions, std::optional<quint16>(0640));
        struct stat status;
        // Asks the file system directly as well, so an error made alike in setting and reading
        // through the backend would still show.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));

        const QDateTime date(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        ssh->setModificationDate(path, date.addMSecs(789), {}); // whole seconds only
        // The 789 ms added above are gone: the date comes back as exactly 04:05:06.
        QCOMPARE(ssh->stat(path, {}).modified, std::optional(date));
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), date);

        const QDateTime before1970(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC);
        ssh->setModificationDate(path, before1970, {});
        // A date before 1970 is stored as second 0 of 1970. The protocol's time field has no sign,
        // so a negative value would come back as a date far in the future.
        QCOMPARE(ssh->stat(path, {}).modified, std::optional(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
        ssh->disconnect();
    }

    // ---- the server's checksum ----

    void serverChecksum()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        const QByteArray bytes = randomBytes(300000);
        // Computed here from the same bytes, so it is independent of both the server's command and
        // the backend.
        const QString hex = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // A quote, blanks and a leading dash stay inside the one quoted word.
        const QString path = serverFile(u"-it's $(odd) name.bin"_s, bytes);

        std::optional<FileChecksum> checksum = ssh->serverChecksum(path, {});
        QVERIFY(checksum);
        QCOMPARE(checksum->algorithm, FileChecksum::Algorithm::sha256);
        QCOMPARE(checksum->hex, hex);
        QVERIFY(!checksum->readBack);
        // With the second argument false, checksum() may use the server's command but must not
        // fetch the file, so it gives the same result as the direct call.
        QCOMPARE(ssh->checksum(path, false, {}), checksum);

        // A command that fails prints nothing the parser takes.
        QCOMPARE(ssh->serverChecksum(m_work + u"/missing"_s, {}), std::nullopt);

        // Without the master's socket there is no server checksum; reading back still works.
        const auto master = masterSsh();
        QVERIFY(master);
        // The side commands reach the server through this socket. Deleting it cuts them off, while
        // the session that carries the file operations stays up.
        QVERIFY(QFile::remove(master->directory + u"/cm"_s));
        QCOMPARE(ssh->serverChecksum(path, {}), std::nullopt);
        QCOMPARE(ssh->checksum(path, false, {}), std::nullopt);
        // Allowed to read back now, it fetches the file over the open session and computes the
        // checksum here; readBack tells the caller which way was used.
        checksum = ssh->checksum(path, true, {});
        QVERIFY(checksum);
        QCOMPARE(checksum->hex, hex);
        QVERIFY(checksum->readBack);
        ssh->disconnect();
    }

    void serverChecksumsOfManyFiles()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        // The shared checks get the backend, the two folders and a function for placing files. The
        // function is called within this test, so capturing this is enough.
        testing::checkServerChecksums(*ssh, m_work, m_server->home,
                                      [this](const QString& name, const QByteArray& bytes) { return serverFile(name, bytes); });
        ssh->disconnect();
    }

    // ---- transfers ----

    void transfers_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("resumeFrom");

        // Three full batches and a shorter one, so both the full-batch path and the remainder are
        // used.
        const qint64 size = 3 * SystemSSHFileSystem::batchLength + 40000;
        // The offsets lie at both ends and off the batch borders: size - 1 leaves a single byte to
        // copy, size leaves none.
        for (const qint64 offset : {qint64(0), qint64(1), qint64(1024), size - 1, size})
            QTest::addRow("%lld bytes from %lld", size, offset) << size << offset;
        // Ends exactly on a batch border, where a loop could wrongly stop early or report one
        // batch too many.
        QTest::newRow("one whole batch") << SystemSSHFileSystem::batchLength << qint64(0);
        QTest::newRow("40000 bytes") << qint64(40000) << qint64(0);
        QTest::newRow("empty file") << qint64(0) << qint64(0);
    }
    void transfers()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, resumeFrom);
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        const QByteArray bytes = randomBytes(size);

        // Download: the local file holds the first resumeFrom bytes and stale bytes after them.
        const QString remote = serverFile(u"source.bin"_s, bytes);
        const QString local = m_local->filePath(u"download.bin"_s);
        // The 5000 stale bytes have to disappear. With resumeFrom equal to size there is nothing
        // left to fetch, yet the file must still be cut back to its proper length.
        QVERIFY(writeFile(local, bytes.left(resumeFrom) + QByteArray(5000, 'x')));
        Progress downloaded;
        ssh->download(remote, local, resumeFrom, downloaded.callback(), {});
        COMPARE_BYTES(readFile(local), bytes);
        // A download reports at least once, even with nothing left to copy; the last report then
        // still equals size, as checked below.
        QVERIFY(!downloaded.positions.empty());
        QVERIFY(downloaded.positions.front() >= resumeFrom);
        // The first report comes after at most one batch, so a progress display starts moving
        // early.
        QVERIFY(downloaded.positions.front() <= resumeFrom + SystemSSHFileSystem::batchLength);
        QVERIFY(std::is_sorted(downloaded.positions.begin(), downloaded.positions.end()));
        QCOMPARE(downloaded.positions.back(), size);

        // Upload: the server holds the first resumeFrom bytes; from the start, a longer file is
        // cut down.
        const QString target = m_work + u"/target.bin"_s;
        // From the start, the old target is 7000 bytes longer and has other contents, so leftovers
        // would show in the comparison. When resuming, it holds exactly the part that was already
        // sent.
        serverFile(u"target.bin"_s, resumeFrom == 0 ? randomBytes(size + 7000) : bytes.left(resumeFrom));
        const QString source = m_local->filePath(u"upload.bin"_s);
        QVERIFY(writeFile(source, bytes));
        Progress uploaded;
        ssh->upload(source, target, resumeFrom, uploaded.callback(), {});
        COMPARE_BYTES(readFile(target), bytes);
        QVERIFY(std::is_sorted(uploaded.positions.begin(), uploaded.positions.end()));
        if (resumeFrom < size) {
            QVERIFY(!uploaded.positions.empty());
            QVERIFY(uploaded.positions.front() > resumeFrom);
            QCOMPARE(uploaded.positions.back(), size);
        } else {
            // Unlike a download, an upload with nothing left to send makes no report. This also
            // covers the empty file, where offset and size are both 0.
            QVERIFY(uploaded.positions.empty());
        }
        ssh->disconnect();
    }

    // A resume offset beyond what the local file holds must not leave a stretch of zeros in
    // it, which a check of the size alone would accept: the file starts over.
    void downloadResumedBeyondLocalFile_data()
    {
        QTest::addColumn<qint64>("localSize"); // -1: no local file
        QTest::addColumn<qint64>("resumeFrom");
        // The file holds 1000 bytes but the copy is asked to go on far beyond them. Writing there
        // would leave a hole after byte 1000 that reads as zeros.
        QTest::newRow("shorter local file") << qint64(1000) << SystemSSHFileSystem::batchLength + 7;
        QTest::newRow("no local file") << qint64(-1) << qint64(1024);
    }
    void downloadResumedBeyondLocalFile()
    {
        QFETCH(qint64, localSize);
        QFETCH(qint64, resumeFrom);
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        const QByteArray bytes = randomBytes(2 * SystemSSHFileSystem::batchLength + 99);
        const QString remote = serverFile(u"source.bin"_s, bytes);
        const QString local = m_local->filePath(u"download.bin"_s);
        // A size of -1 leaves the file uncreated, the second case of the table.
        if (localSize >= 0)
            QVERIFY(writeFile(local, bytes.left(localSize)));
        Progress progress;
        ssh->download(remote, local, resumeFrom, progress.callback(), {});
        COMPARE_BYTES(readFile(local), bytes);
        // Shows that the copy began at byte 0: resumed at batchLength + 7, as the first row asks,
        // it could not have reported so low a position.
        QCOMPARE(progress.positions.front(), SystemSSHFileSystem::batchLength);
        QCOMPARE(progress.positions.back(), bytes.size());
        ssh->disconnect();
    }

    // A part longer than its source holds bytes the source no longer has: the copy starts
    // over and ends equal to the source.
    void transfersStartOverWhenThePartIsLongerThanTheSource_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    void transfersStartOverWhenThePartIsLongerThanTheSource()
    {
        QFETCH(bool, upload);
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        const QByteArray bytes = randomBytes(SystemSSHFileSystem::batchLength + 99);
        // Begins with the right bytes, so checking the common part alone would find nothing wrong;
        // the difference is 26 bytes of extra length.
        const QByteArray longerPart = bytes + QByteArray("stale bytes beyond the end");
        const QString local = m_local->filePath(u"part.bin"_s);
        // The longer version goes where the copy will be written, the correct one where it is
        // read: local and remote swap roles between the two rows.
        QVERIFY(writeFile(local, upload ? bytes : longerPart));
        const QString remote = serverFile(u"part.bin"_s, upload ? longerPart : bytes);
        Progress progress;
        if (upload)
            ssh->upload(local, remote, longerPart.size(), progress.callback(), {});
        else
            ssh->download(remote, local, longerPart.size(), progress.callback(), {});
        COMPARE_BYTES(readFile(upload ? remote : local), bytes);
        // Two reports, the first at one full batch and the second at the full size, prove a copy
        // from byte 0. Resuming at the given offset would have started beyond the end of the
        // source.
        QCOMPARE(progress.positions, (std::vector<qint64> {SystemSSHFileSystem::batchLength, bytes.size()}));
        ssh->disconnect();
    }

    void transferErrors()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        const QString remote = serverFile(u"there.bin"_s, randomBytes(100));

        // A local name that does not exist yet is used, so the check below can tell whether the
        // missing remote file was noticed before anything was created.
        auto error = errorOf([&] { ssh->download(m_work + u"/missing.bin"_s, m_local->filePath(u"x"_s), 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::notFound);
        QCOMPARE(error->payload(), m_work + u"/missing.bin"_s);
        QVERIFY(!QFileInfo::exists(m_local->filePath(u"x"_s))); // nothing local touched

        // The parent folder is missing, so the local file cannot be created although the remote
        // one is fine.
        const QString unmakeable = m_local->filePath(u"no such folder/x.bin"_s);
        error = errorOf([&] { ssh->download(remote, unmakeable, 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::localFile);
        QCOMPARE(error->payload(), german() ? u"„"_s + unmakeable + u"“ kann nicht angelegt werden."_s
                                            : u"Cannot create “"_s + unmakeable + u"”."_s);

        error = errorOf([&] { ssh->upload(m_local->filePath(u"missing"_s), m_work + u"/up.bin"_s, 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::localFile);
        // A missing source has to be noticed before the target is created, or an empty file would
        // remain on the server.
        QVERIFY(!QFileInfo::exists(m_work + u"/up.bin"_s));

        const QString source = m_local->filePath(u"source.bin"_s);
        QVERIFY(writeFile(source, randomBytes(10)));
        error = errorOf([&] { ssh->upload(source, m_work + u"/no folder/up.bin"_s, 0, {}, {}); });
        QVERIFY(error);
        // The missing folder is on the server, so this is notFound and not localFile; the kind
        // tells the user which side to look at.
        QCOMPARE(error->kind(), ErrorKind::notFound);

        // The connection is still fine after all of that.
        QVERIFY(ssh->isConnected());
        // isConnected() alone might just repeat a flag; a real request shows that the session
        // still answers after the failed ones.
        QCOMPARE(ssh->stat(remote, {}).size, qint64(100));
        ssh->disconnect();
    }

    // A stop is noticed between batches: what is on disk matches the last reported position.
    void transfersStopBetweenBatches()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        // Five batches, so after a stop in the first there is plenty left that must not be copied.
        const QByteArray bytes = randomBytes(5 * SystemSSHFileSystem::batchLength);
        const QString remote = serverFile(u"source.bin"_s, bytes);
        const QString local = m_local->filePath(u"download.bin"_s);

        std::stop_source downloadStop;
        Progress downloaded;
        auto error = errorOf([&] {
            ssh->download(remote, local, 0,
                          [&](qint64 position) {
                              downloaded.positions.push_back(position);
                              // Requested from inside the first report, so the stop is already set
                              // when the transfer looks at the token before its next batch.
                              downloadStop.request_stop();
                          },
                          downloadStop.get_token());
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::cancelled);
        // Exactly one report: no further batch may be announced after the stop. The file then
        // holds just this batch, so this position can serve as the offset for resuming.
        QCOMPARE(downloaded.positions, std::vector<qint64>{SystemSSHFileSystem::batchLength});
        COMPARE_BYTES(readFile(local), bytes.left(SystemSSHFileSystem::batchLength));

        const QString source = m_local->filePath(u"upload.bin"_s);
        QVERIFY(writeFile(source, bytes));
        // The next batch's writes leave before the last batch is answered: those already sent
        // land after the stop, so the server holds a prefix of at least what was reported.
        std::stop_source uploadStop;
        Progress uploaded;
        error = errorOf([&] {
            ssh->upload(source, m_work + u"/target.bin"_s, 0,
                        [&](qint64 position) {
                            uploaded.positions.push_back(position);
                            uploadStop.request_stop();
                        },
                        uploadStop.get_token());
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::cancelled);
        QVERIFY(!uploaded.positions.empty());
        QCOMPARE(uploaded.positions.front(), SystemSSHFileSystem::batchLength);
        const QByteArray target = readFile(m_work + u"/target.bin"_s);
        // Reported bytes must already be on the server, or resuming from that position would leave
        // a gap. More may have arrived, but not the whole file.
        QVERIFY(target.size() >= uploaded.positions.back());
        QVERIFY(target.size() < bytes.size());
        COMPARE_BYTES(target, bytes.left(target.size()));
        // A stopped transfer must not take the connection with it; replies still on their way have
        // to be dealt with.
        QVERIFY(ssh->isConnected());
        ssh->disconnect();
    }

    // One connection serves several transfers and listings at once.
    void concurrentOperations()
    {
        if (!prepare())
            return;
        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        // The sizes differ in batches and in odd bytes, so replies handed to the wrong transfer
        // would show in the contents or the length.
        const QByteArray first = randomBytes(3 * SystemSSHFileSystem::batchLength + 1);
        const QByteArray second = randomBytes(4 * SystemSSHFileSystem::batchLength + 3);
        serverFile(u"first.bin"_s, first);
        serverFile(u"second.bin"_s, second);
        const QString source = m_local->filePath(u"up.bin"_s);
        QVERIFY(writeFile(source, second));

        std::atomic<int> failures = 0;
        // An exception that leaves a thread's function ends the program, so it is caught and
        // counted here, and the count is checked on the test's own thread. The work is captured by
        // value because the parameter is gone once guarded() has returned.
        const auto guarded = [&failures](auto work) {
            return [&failures, work] {
                try {
                    work();
                } catch (const std::exception& error) {
                    qWarning("%s", qPrintable(userMessage(error)));
                    ++failures;
                }
            };
        };
        {
            // The end of this block destroys the threads and so joins them. Below it the files are
            // complete and the count is final.
            std::vector<std::jthread> threads;
            threads.emplace_back(guarded([&] {
                ssh->download(m_work + u"/first.bin"_s, m_local->filePath(u"first.bin"_s), 0, {}, {});
            }));
            threads.emplace_back(guarded([&] {
                ssh->download(m_work + u"/second.bin"_s, m_local->filePath(u"second.bin"_s), 0, {}, {});
            }));
            threads.emplace_back(guarded([&] { ssh->upload(source, m_work + u"/up.bin"_s, 0, {}, {}); }));
            threads.emplace_back(guarded([&] {
                // The listings run while the upload's file is appearing, so their contents are not
                // compared; they must merely succeed between the transfers' requests.
                for (int i = 0; i < 20; ++i)
                    ssh->list(m_work, {});
            }));
        }
        QCOMPARE(failures.load(), 0);
        COMPARE_BYTES(readFile(m_local->filePath(u"first.bin"_s)), first);
        COMPARE_BYTES(readFile(m_local->filePath(u"second.bin"_s)), second);
        COMPARE_BYTES(readFile(m_work + u"/up.bin"_s), second);
        ssh->disconnect();
    }

    // ssh killed in the middle of a transfer: the transfer fails with a lost connection, the
    // backend counts as closed, and a new connection resumes the file to completion.
    void sshKilledMidTransfer_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    void sshKilledMidTransfer()
    {
        QFETCH(bool, upload);
        if (!prepare())
            return;
        // Long enough that a kill after three of more than 24 batches falls well inside the
        // transfer.
        const QByteArray bytes = randomBytes(24 * SystemSSHFileSystem::batchLength + 5555);
        const QString remote = m_work + u"/file.bin"_s;
        const QString local = m_local->filePath(u"file.bin"_s);
        // Just the source is created; the destination comes into being through the transfer.
        if (upload)
            QVERIFY(writeFile(local, bytes));
        else
            serverFile(u"file.bin"_s, bytes);

        Prompter prompter;
        auto ssh = connectByKey(prompter);
        if (!ssh)
            return;
        // The pid and the folder are noted while ssh is alive, as neither can be looked up in
        // /proc after the kill.
        const auto master = masterSsh();
        QVERIFY(master);
        qint64 reported = -1;
        bool killed = false;
        const auto killOnce = [&](qint64 position) {
            // Updated at each report, also for those that still arrive after the kill, so it ends
            // up as the offset from which to resume.
            reported = position;
            // Kills a single time: once the process has been reaped, its number could belong to
            // another process.
            if (!killed && position >= 3 * SystemSSHFileSystem::batchLength) {
                killed = true;
                ::kill(master->pid, SIGKILL);
            }
        };
        const auto error = errorOf([&] {
            if (upload)
                ssh->upload(local, remote, 0, killOnce, {});
            else
                ssh->download(remote, local, 0, killOnce, {});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), ErrorKind::connectionLost);
        // Some bytes got across but not the whole file, which confirms that the kill hit a running
        // transfer.
        QVERIFY(reported > 0 && reported < bytes.size());
        QVERIFY(!ssh->isConnected());
        const auto later = errorOf([&] { ssh->stat(remote, {}); });
        QVERIFY(later);
        QCOMPARE(later->kind(), ErrorKind::connectionLost);
        // Even after ssh died by itself, the caller's disconnect() has to leave the private folder
        // deleted.
        ssh->disconnect();
        QVERIFY(!QFileInfo::exists(master->directory));

        // A new connection with its own ssh; the assignment lets go of the dead backend.
        ssh = connectByKey(prompter);
        if (!ssh)
            return;
        if (upload) {
            const qint64 onServer = ssh->stat(remote, {}).size;
            // The server may hold more than was reported, from writes that were sent but not yet
            // answered. Resuming at the reported position writes those bytes again, which does no
            // harm.
            QVERIFY(onServer >= reported);
            ssh->upload(local, remote, reported, {}, {});
            COMPARE_BYTES(readFile(remote), bytes);
        } else {
            // A download reports a position when its bytes are in the local file, so here the size
            // matches the last report exactly and is a valid offset.
            QCOMPARE(QFileInfo(local).size(), reported);
            ssh->download(remote, local, reported, {}, {});
            COMPARE_BYTES(readFile(local), bytes);
        }
        ssh->disconnect();
    }
};

// Runs the tests without a graphical interface. The class with Q_OBJECT is defined in a source
// file and not in a header, so the generated moc code has to be included after it.
QTEST_GUILESS_MAIN(SystemSSHFileSystemTests)
#include "SystemSSHFileSystemTests.moc"
