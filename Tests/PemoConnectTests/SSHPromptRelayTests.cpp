#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "PemoError.hpp"
#include "Posix/UniqueFd.hpp"
#include "SSH/AskpassServer.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Kind = SSHPromptRequest::Kind;

namespace {

// What stands at a name in /tmp when a relay is made.
enum class Decoy {
    folder,            // a relay's folder, lock file not held
    foreignFolder,     // the same, owned by another user
    folderWithoutLock, // the same without a lock file, as older builds made them
    folderLinkedLock,  // "lock" is a link to a file elsewhere
    linkToFolder,      // a link to such a folder elsewhere
    plainFile,
};

} // namespace

Q_DECLARE_METATYPE(SSHPromptRequest::Kind)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Decoy)

extern char** environ;

namespace {

// The askpass script, byte for byte, as ssh is to run it.
const QByteArray expectedScript = QByteArrayLiteral(
    "#!/bin/sh\n"
    "# Reicht eine R\xc3\xbc"
    "ckfrage von ssh an ftp-pemo weiter. Antwort: \"OK<text>\" oder \"NO\".\n"
    "prompt=$(printf '%s' \"$1\" | /usr/bin/base64 | /usr/bin/tr -d '\\n')\n"
    "reply=$(printf '%s\\n%s\\n' \"${SSH_ASKPASS_PROMPT:-secret}\" \"$prompt\" | /usr/bin/nc -U "
    "\"$PEMO_ASKPASS_SOCKET\") || exit 1\n"
    "case \"$reply\" in\n"
    "  OK*) printf '%s\\n' \"${reply#OK}\"; exit 0 ;;\n"
    "  *) exit 1 ;;\n"
    "esac\n");

// Records every question and answers with a function of the test's choosing.
class Responder {
public:
    using Answer = std::function<std::optional<QString>(const SSHPromptRequest&, std::stop_token)>;
    explicit Responder(Answer answer = {}) : m_answer(std::move(answer)) {}

    SSHPromptHandler handler()
    {
        return [this](const SSHPromptRequest& request, std::stop_token stop) {
            {
                const std::lock_guard lock(m_mutex);
                m_seen.push_back(request);
            }
            m_changed.notify_all();
            return m_answer ? m_answer(request, stop) : std::nullopt;
        };
    }
    void setAnswer(Answer answer) { m_answer = std::move(answer); }

    std::vector<SSHPromptRequest> seen()
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }
    bool waitForQuestions(size_t count, std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_seen.size() >= count; });
    }

private:
    Answer m_answer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SSHPromptRequest> m_seen;
};

int threadCount()
{
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Joined threads may linger in /proc for a moment after the join returned.
bool threadCountReturnsTo(int expected)
{
    return eventually([expected] { return threadCount() == expected; });
}

mode_t modeOf(const QString& path, mode_t* type = nullptr)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    if (type)
        *type = info.st_mode & S_IFMT;
    return info.st_mode & 07777;
}

// The script started the way ssh starts it: the question as $1, the kind in
// SSH_ASKPASS_PROMPT (unset when kindWord is nothing).
void startHelper(QProcess& process, const QString& helper, const QString& socket, const QString& question,
                 const std::optional<QString>& kindWord)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"SSH_ASKPASS_PROMPT"_s);
    if (kindWord)
        environment.insert(u"SSH_ASKPASS_PROMPT"_s, *kindWord);
    environment.insert(u"PEMO_ASKPASS_SOCKET"_s, socket);
    process.setProcessEnvironment(environment);
    process.start(helper, {question});
}

struct HelperRun {
    int exitCode = -1;
    QByteArray output;
};

HelperRun finishHelper(QProcess& process)
{
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

HelperRun runHelper(const AskpassServer& relay, const QString& question, const std::optional<QString>& kindWord)
{
    QProcess process;
    startHelper(process, relay.helperPath(), relay.socketPath(), question, kindWord);
    return finishHelper(process);
}

UniqueFd connectTo(const QString& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

QByteArray readToEnd(int fd)
{
    QByteArray all;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return all;
        all.append(buffer, got);
    }
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Eight random upper-case hexadecimal digits, as a relay's folder name ends.
QString randomDigits()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper().left(8);
}

QString folderPrefix(uid_t uid = ::getuid())
{
    return u"/tmp/pemo-%1-"_s.arg(uid);
}

bool writeFile(const QString& path, const QByteArray& content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// What a relay killed before stop() leaves: its folder with script, socket name and lock file.
bool makeLeftFolder(const QString& path, bool withLock = true)
{
    return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0
        && writeFile(path + u"/askpass.sh"_s, expectedScript) && writeFile(path + u"/cm"_s)
        && (!withLock || writeFile(path + u"/lock"_s, {}));
}

// Removes a path in /tmp that a test put there, without following a link.
class RemoveAtEnd {
public:
    explicit RemoveAtEnd(QString path) : m_path(std::move(path)) {}
    ~RemoveAtEnd()
    {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(m_path).toStdString(), ignored);
    }
    RemoveAtEnd(const RemoveAtEnd&) = delete;
    RemoveAtEnd& operator=(const RemoveAtEnd&) = delete;

private:
    QString m_path;
};

constexpr char holderVariable[] = "PEMO_RELAY_HOLDER";

// This test program run again as a relay's process: it makes a relay and starts a child of
// its own that inherits every descriptor not marked close-on-exec, prints the relay's folder
// and the child's pid, and stops the relay when its standard input ends.
int holderMain()
{
    AskpassServer relay({});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char program[] = "/bin/sleep";
    char duration[] = "120";
    char* arguments[] = {program, duration, nullptr};
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return 2;

    std::printf("%s\n%d\n", QFile::encodeName(relay.directory()).constData(), int(child));
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    relay.stop();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return 0;
}

// A relay in another process (see holderMain).
class RelayHolder {
public:
    ~RelayHolder()
    {
        m_process.kill();
        m_process.waitForFinished(60000);
        if (m_child > 0)
            ::kill(m_child, SIGKILL); // outlived the holder, which can no longer end it
    }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(holderVariable), u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {});
        QList<QByteArray> lines;
        while (lines.size() < 2) {
            if (m_process.canReadLine())
                lines.append(m_process.readLine().trimmed());
            else if (!m_process.waitForReadyRead(30000))
                return false;
        }
        m_directory = QFile::decodeName(lines[0]);
        m_child = lines[1].toInt();
        return m_child > 0;
    }

    // SIGKILL: the relay gets no chance to stop.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(60000);
    }

    // The relay stops as it should; true when the process ended well.
    bool end()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60000) || m_process.exitStatus() != QProcess::NormalExit
            || m_process.exitCode() != 0)
            return false;
        m_child = -1; // ended and reaped by the holder
        return true;
    }

    const QString& directory() const { return m_directory; }
    bool childRuns() const { return m_child > 0 && ::kill(m_child, 0) == 0; }

private:
    QProcess m_process;
    QString m_directory;
    pid_t m_child = -1;
};

const QStringList relayEntries{u"ask.sock"_s, u"askpass.sh"_s, u"lock"_s};

} // namespace

class SSHPromptRelayTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void folderScriptAndSocket()
    {
        Responder responder;
        auto relay = std::make_unique<AskpassServer>(responder.handler());

        const QRegularExpression form(u"^/tmp/pemo-%1-[0-9A-F]{8}$"_s.arg(::getuid()));
        QVERIFY2(form.match(relay->directory()).hasMatch(), qPrintable(relay->directory()));
        QCOMPARE(modeOf(relay->directory()), mode_t(0700));
        QCOMPARE(relay->helperPath(), relay->directory() + u"/askpass.sh"_s);
        QCOMPARE(relay->socketPath(), relay->directory() + u"/ask.sock"_s);

        QFile script(relay->helperPath());
        QVERIFY(script.open(QIODevice::ReadOnly));
        const QByteArray text = script.readAll();
        QCOMPARE(text.size(), 363);
        QCOMPARE(text, expectedScript);
        QCOMPARE(modeOf(relay->helperPath()), mode_t(0700));
        mode_t type = 0;
        QCOMPARE(modeOf(relay->socketPath(), &type), mode_t(0600));
        QCOMPARE(type, mode_t(S_IFSOCK));
        // Only the script, the socket and the lock file; no temporary file left from the
        // atomic writes.
        QCOMPARE(entriesOf(relay->directory()), relayEntries);

        const QString directory = relay->directory();
        relay->stop();
        QVERIFY(!QFileInfo::exists(directory));
        relay->stop(); // the second one does nothing
        QVERIFY(!QFileInfo::exists(directory));
        relay.reset();
        QVERIFY(responder.seen().empty());
    }

    void eachRelayHasItsOwnFolder()
    {
        AskpassServer first({});
        AskpassServer second({});
        QVERIFY(first.directory() != second.directory());
        const QString firstDirectory = first.directory();
        first.stop();
        QVERIFY(!QFileInfo::exists(firstDirectory));
        QVERIFY(QFileInfo::exists(second.socketPath()));
    }

    // A relay whose process was killed leaves its folder behind; the next relay made anywhere
    // removes it, even while a child that the killed process started (and that inherited what
    // it could) still runs. Live relays, in this process and in another, keep theirs.
    void folderOfKilledProcessIsRemoved()
    {
        AskpassServer mine({});
        RelayHolder killed;
        RelayHolder alive;
        QVERIFY(killed.start());
        QVERIFY(alive.start());
        killed.kill();
        QCOMPARE(entriesOf(killed.directory()), relayEntries);
        QVERIFY(killed.childRuns());

        AskpassServer next({});
        QVERIFY2(!exists(killed.directory()), qPrintable(killed.directory()));
        QCOMPARE(entriesOf(alive.directory()), relayEntries);
        QCOMPARE(entriesOf(mine.directory()), relayEntries);

        QVERIFY(alive.end());
        QVERIFY(!exists(alive.directory()));
        QCOMPARE(entriesOf(mine.directory()), relayEntries);
    }

    // Only folders of this user's relays that have gone are removed, and nothing outside them.
    void otherEntriesInTmpAreLeftAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Decoy>("decoy");
        QTest::addColumn<bool>("removed");

        const QString own = folderPrefix() + randomDigits();
        QTest::newRow("left by a killed relay") << own << Decoy::folder << true;
        QTest::newRow("lower-case digits") << folderPrefix() + u"a"_s + randomDigits().mid(1).toLower()
                                           << Decoy::folder << false;
        QTest::newRow("seven digits") << folderPrefix() + randomDigits().left(7) << Decoy::folder << false;
        QTest::newRow("nine digits") << folderPrefix() + randomDigits() + u"0"_s << Decoy::folder << false;
        QTest::newRow("another user id in the name")
            << folderPrefix(::getuid() + 1) + randomDigits() << Decoy::folder << false;
        QTest::newRow("owned by another user") << own << Decoy::foreignFolder << false;
        QTest::newRow("no lock file") << own << Decoy::folderWithoutLock << false;
        QTest::newRow("lock file is a link") << own << Decoy::folderLinkedLock << false;
        QTest::newRow("link to a left folder") << own << Decoy::linkToFolder << false;
        QTest::newRow("plain file") << own << Decoy::plainFile << false;
    }
    void otherEntriesInTmpAreLeftAlone()
    {
        QFETCH(QString, name);
        QFETCH(Decoy, decoy);
        QFETCH(bool, removed);

        const RemoveAtEnd removeDecoy(name);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(u"left"_s);
        const QByteArray path = QFile::encodeName(name);
        switch (decoy) {
        case Decoy::folder:
            QVERIFY(makeLeftFolder(name));
            break;
        case Decoy::foreignFolder:
            if (::geteuid() != 0)
                QSKIP("needs root to give a folder to another user");
            QVERIFY(makeLeftFolder(name));
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
            break;
        case Decoy::folderWithoutLock:
            QVERIFY(makeLeftFolder(name, false));
            break;
        case Decoy::folderLinkedLock:
            QVERIFY(makeLeftFolder(name, false));
            QVERIFY(writeFile(outside, {}));
            QVERIFY(QFile::link(outside, name + u"/lock"_s));
            break;
        case Decoy::linkToFolder:
            QVERIFY(makeLeftFolder(outside));
            QCOMPARE(::symlink(QFile::encodeName(outside).constData(), path.constData()), 0);
            break;
        case Decoy::plainFile:
            QVERIFY(writeFile(name));
            break;
        }
        const QStringList before = entriesOf(name);
        const QStringList outsideBefore = entriesOf(elsewhere.path());

        AskpassServer relay({});
        relay.stop();
        if (removed) {
            QVERIFY(!exists(name));
        } else {
            QVERIFY(exists(name));
            QCOMPARE(entriesOf(name), before);
        }
        QCOMPARE(entriesOf(elsewhere.path()), outsideBefore);
    }

    // Relays made side by side, each sweeping while the others make and remove their folders:
    // every one is made whole, and every left folder goes.
    void concurrentSweepsAreHarmless()
    {
        constexpr int left = 16;
        constexpr int threads = 6;
        constexpr int relaysPerThread = 8;
        std::vector<std::unique_ptr<RemoveAtEnd>> cleanup;
        QStringList leftFolders;
        for (int i = 0; i < left; ++i) {
            leftFolders.append(folderPrefix() + randomDigits());
            cleanup.push_back(std::make_unique<RemoveAtEnd>(leftFolders.back()));
            QVERIFY(makeLeftFolder(leftFolders.back()));
        }

        std::atomic<int> failures = 0;
        std::latch go(threads);
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                go.arrive_and_wait();
                for (int i = 0; i < relaysPerThread; ++i) {
                    try {
                        AskpassServer relay({});
                        if (entriesOf(relay.directory()) != relayEntries)
                            ++failures;
                    } catch (...) {
                        ++failures;
                    }
                }
            });
        }
        workers.clear();
        QCOMPARE(failures.load(), 0);
        for (const QString& folder : leftFolders)
            QVERIFY2(!exists(folder), qPrintable(folder));
    }

    void destructionStopsAndJoins()
    {
        const int before = threadCount();
        QString directory;
        {
            Responder responder([](const SSHPromptRequest&, std::stop_token) { return u"x"_s; });
            AskpassServer relay(responder.handler());
            directory = relay.directory();
            QCOMPARE(runHelper(relay, u"q"_s, u"secret"_s).exitCode, 0);
        }
        QVERIFY(!QFileInfo::exists(directory));
        QVERIFY(threadCountReturnsTo(before));
    }

    // The real script against the relay, with arguments and environment as ssh sets them.
    void scriptRoundTrip_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<std::optional<QString>>("kindWord");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<Kind>("expectedKind");
        QTest::addColumn<int>("expectedExit");
        QTest::addColumn<QByteArray>("expectedOutput");

        const std::optional<QString> unset;
        const QString password = u"pass wort ä 🔑 \"q\" 'x' $HOME"_s;
        QTest::newRow("password, quotes, newlines, non-ASCII")
            << u"pemotest@127.0.0.1's password für \"Zugang\":\nZeile 2 ✓ $(touch /tmp/pemo-never) `id`"_s
            << std::optional(u"secret"_s) << std::optional(password) << Kind::secret << 0
            << password.toUtf8() + '\n';
        QTest::newRow("kind unset counts as secret")
            << u"Enter passphrase for key '/k': "_s << unset << std::optional(u"geheim"_s) << Kind::secret << 0
            << QByteArray("geheim\n");
        QTest::newRow("kind empty counts as secret")
            << u"Verification code: "_s << std::optional(QString()) << std::optional(u"123456"_s) << Kind::secret
            << 0 << QByteArray("123456\n");
        QTest::newRow("secret cancelled")
            << u"Password: "_s << std::optional(u"secret"_s) << std::optional<QString>() << Kind::secret << 1
            << QByteArray();
        QTest::newRow("confirm answered with any text says yes")
            << u"Allow use of key?"_s << std::optional(u"confirm"_s) << std::optional(u"no thanks"_s)
            << Kind::confirm << 0 << QByteArray("yes\n");
        QTest::newRow("confirm answered with empty text says yes")
            << u"Allow?"_s << std::optional(u"confirm"_s) << std::optional(QString()) << Kind::confirm << 0
            << QByteArray("yes\n");
        QTest::newRow("confirm cancelled")
            << u"Allow?"_s << std::optional(u"confirm"_s) << std::optional<QString>() << Kind::confirm << 1
            << QByteArray();
        QTest::newRow("host-key question sent as secret is a confirmation")
            << u"The authenticity of host '[127.0.0.1]:22822' can't be established.\nED25519 key fingerprint "
               "is SHA256:abc.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? "_s
            << unset << std::optional(u"anything"_s) << Kind::confirm << 0 << QByteArray("yes\n");
        QTest::newRow("none is a notice")
            << u"Welcome, Grüße\n"_s << std::optional(u"none"_s) << std::optional(QString()) << Kind::info << 0
            << QByteArray("\n");
        QTest::newRow("unknown kind word is secret")
            << u"Token: "_s << std::optional(u"bogus"_s) << std::optional(u"t"_s) << Kind::secret << 0
            << QByteArray("t\n");
        QTest::newRow("empty question")
            << QString() << std::optional(u"secret"_s) << std::optional(u"e"_s) << Kind::secret << 0
            << QByteArray("e\n");
        // base64 wraps its output every 76 characters; tr joins it, the relay collects the reads.
        QTest::newRow("long question")
            << QString(20000, u'ü') + u"\nend"_s << std::optional(u"secret"_s) << std::optional(u"long"_s)
            << Kind::secret << 0 << QByteArray("long\n");
    }
    void scriptRoundTrip()
    {
        QFETCH(QString, question);
        QFETCH(std::optional<QString>, kindWord);
        QFETCH(std::optional<QString>, answer);
        QFETCH(Kind, expectedKind);
        QFETCH(int, expectedExit);
        QFETCH(QByteArray, expectedOutput);

        Responder responder([answer](const SSHPromptRequest&, std::stop_token) { return answer; });
        AskpassServer relay(responder.handler());
        const HelperRun run = runHelper(relay, question, kindWord);
        QCOMPARE(run.exitCode, expectedExit);
        QCOMPARE(run.output, expectedOutput);
        const auto seen = responder.seen();
        QCOMPARE(seen.size(), size_t(1));
        QCOMPARE(seen.front().kind, expectedKind);
        QCOMPARE(seen.front().text, question);
        QVERIFY(!QFileInfo::exists(u"/tmp/pemo-never"_s));
    }

    void scriptFailsWithoutRelay()
    {
        AskpassServer relay({});
        QProcess process;
        startHelper(process, relay.helperPath(), relay.directory() + u"/missing.sock"_s, u"Password: "_s,
                    u"secret"_s);
        const HelperRun run = finishHelper(process);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output, QByteArray());
    }

    // The socket protocol itself, with the pieces arriving as a client may send them.
    void protocol_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("endAfterSending");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<Kind>("expectedKind");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QByteArray>("expectedReply");

        const QByteArray hello = QByteArray("Hallo Welt").toBase64();
        QTest::newRow("two lines in separate packets")
            << QList<QByteArray>{"secret\n", hello + '\n'} << false << std::optional(u"pw"_s) << Kind::secret
            << u"Hallo Welt"_s << QByteArray("OKpw\n");
        QList<QByteArray> bytes;
        for (char c : QByteArray("confirm\n" + hello + '\n'))
            bytes.append(QByteArray(1, c));
        QTest::newRow("one byte at a time") << bytes << false << std::optional(u"whatever"_s) << Kind::confirm
                                            << u"Hallo Welt"_s << QByteArray("OKyes\n");
        QTest::newRow("confirm without answer")
            << QList<QByteArray>{"confirm\n" + hello + '\n'} << false << std::optional<QString>() << Kind::confirm
            << u"Hallo Welt"_s << QByteArray("NO\n");
        QTest::newRow("second line not Base64")
            << QList<QByteArray>{"secret\n!!not*base64\n"} << false << std::optional(u"a"_s) << Kind::secret
            << QString() << QByteArray("OKa\n");
        QTest::newRow("unpadded Base64 is not strict Base64")
            << QList<QByteArray>{"secret\nSGk\n"} << false << std::optional(u"a"_s) << Kind::secret << QString()
            << QByteArray("OKa\n");
        QTest::newRow("Base64 with a line break inside")
            << QList<QByteArray>{"none\nSGFs\nbG8=\n"} << false << std::optional(u"a"_s) << Kind::info
            << u"Hal"_s << QByteArray("OKa\n");
        QTest::newRow("invalid UTF-8 in the question is replaced")
            << QList<QByteArray>{"secret\n" + QByteArray("a\xff" "b").toBase64() + '\n'} << false
            << std::optional(u"a"_s) << Kind::secret << u"a\uFFFDb"_s << QByteArray("OKa\n");
        QTest::newRow("connection ends after the kind word")
            << QList<QByteArray>{"confirm\n"} << true << std::optional(u"a"_s) << Kind::confirm << QString()
            << QByteArray("OKyes\n");
        QTest::newRow("connection ends before anything")
            << QList<QByteArray>{} << true << std::optional(u"a"_s) << Kind::secret << QString()
            << QByteArray("OKa\n");
        QTest::newRow("answer cut at a zero byte")
            << QList<QByteArray>{"secret\n" + hello + '\n'} << false << std::optional(u"ab\0cd"_s) << Kind::secret
            << u"Hallo Welt"_s << QByteArray("OKab");
    }
    void protocol()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, endAfterSending);
        QFETCH(std::optional<QString>, answer);
        QFETCH(Kind, expectedKind);
        QFETCH(QString, expectedText);
        QFETCH(QByteArray, expectedReply);

        Responder responder([answer](const SSHPromptRequest&, std::stop_token) { return answer; });
        AskpassServer relay(responder.handler());
        const UniqueFd client = connectTo(relay.socketPath());
        QVERIFY(client);
        for (const QByteArray& piece : pieces) {
            QCOMPARE(::write(client.get(), piece.constData(), size_t(piece.size())), ssize_t(piece.size()));
            std::this_thread::sleep_for(5ms);
        }
        if (endAfterSending)
            ::shutdown(client.get(), SHUT_WR);
        QCOMPARE(readToEnd(client.get()), expectedReply);
        const auto seen = responder.seen();
        QCOMPARE(seen.size(), size_t(1));
        QCOMPARE(seen.front(), (SSHPromptRequest{expectedKind, expectedText}));
    }

    void failingHandlerCountsAsCancel()
    {
        Responder responder([](const SSHPromptRequest&, std::stop_token) -> std::optional<QString> {
            throw PemoError::cancelled();
        });
        AskpassServer relay(responder.handler());
        const HelperRun run = runHelper(relay, u"Password: "_s, u"secret"_s);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output, QByteArray());
    }

    // Questions are not serialised: every handler waits until all have arrived.
    void concurrentQuestions()
    {
        constexpr int count = 6;
        std::mutex mutex;
        std::condition_variable allThere;
        int arrived = 0;
        Responder responder([&](const SSHPromptRequest& request, std::stop_token) -> std::optional<QString> {
            std::unique_lock lock(mutex);
            ++arrived;
            allThere.notify_all();
            if (!allThere.wait_for(lock, 60s, [&] { return arrived == count; }))
                return std::nullopt;
            return u"answer to "_s + request.text;
        });
        AskpassServer relay(responder.handler());

        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < count; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            startHelper(*runs.back(), relay.helperPath(), relay.socketPath(), u"question %1"_s.arg(i),
                        u"secret"_s);
        }
        for (int i = 0; i < count; ++i) {
            const HelperRun run = finishHelper(*runs[size_t(i)]);
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.output, u"answer to question %1\n"_s.arg(i).toUtf8());
        }
        QCOMPARE(responder.seen().size(), size_t(count));
    }

    // Stopping while a handler waits for the user: the handler is told, stop() returns
    // with every thread gone, the script fails and the folder is removed.
    void stopWhileQuestionPending()
    {
        const int before = threadCount();
        std::atomic<bool> sawStop = false;
        Responder responder([&](const SSHPromptRequest&, std::stop_token stop) -> std::optional<QString> {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });
            sawStop = stop.stop_requested();
            return u"too late"_s;
        });
        auto relay = std::make_unique<AskpassServer>(responder.handler());
        const QString directory = relay->directory();

        QProcess process;
        startHelper(process, relay->helperPath(), relay->socketPath(), u"Password: "_s, u"secret"_s);
        QVERIFY(responder.waitForQuestions(1));
        // A second connection that never sends its lines: its thread is blocked in a read.
        const UniqueFd silent = connectTo(relay->socketPath());
        QVERIFY(silent);
        // The accept thread, the pending question's and the silent connection's.
        QVERIFY(eventually([before] { return threadCount() == before + 3; }));

        relay->stop();
        QVERIFY(sawStop);
        QVERIFY(threadCountReturnsTo(before));
        QVERIFY(!QFileInfo::exists(directory));
        QCOMPARE(readToEnd(silent.get()), QByteArray()); // closed without an answer

        const HelperRun run = finishHelper(process);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output, QByteArray());
        QCOMPARE(responder.seen().size(), size_t(1)); // the silent one never reached the handler
        relay.reset();
        QCOMPARE(threadCount(), before);
    }

    void stopFromInsideTheHandler()
    {
        const int before = threadCount();
        AskpassServer* relayPointer = nullptr;
        Responder responder([&](const SSHPromptRequest&, std::stop_token stop) -> std::optional<QString> {
            relayPointer->stop();
            return stop.stop_requested() ? std::nullopt : std::optional(u"x"_s);
        });
        auto relay = std::make_unique<AskpassServer>(responder.handler());
        relayPointer = relay.get();
        const QString directory = relay->directory();
        const HelperRun run = runHelper(*relay, u"Password: "_s, u"secret"_s);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!QFileInfo::exists(directory));
        relay.reset();
        QVERIFY(threadCountReturnsTo(before));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(holderVariable))
        return holderMain();
    SSHPromptRelayTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}
#include "SSHPromptRelayTests.moc"
