// The FTP backend's curl runs, with a stand-in for curl where a real server cannot show the
// case: exit codes and messages, reruns, cancellation, and exactly what curl is given.

#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FTP/CurlConfig.hpp"
#include "FTP/FTPFileSystem.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/ProgressLog.hpp"
#include "Support/TestFiles.hpp"
#include "TLSFailure.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using testing::errorOf;
using testing::ProgressLog;
using testing::readFile;
using testing::writeFile;

// Lets the limits of a listing travel as a column of the listingBounds table.
Q_DECLARE_METATYPE(pemo::ListingBounds)

namespace {

// A shell script in place of curl. Run n records its arguments (args.n), the configuration
// it was given (config.n), which of its descriptors are pipes (pipes.n) and what its -K
// argument named (configKind.n), then sources step.n (or step) for what it does next. An
// upload run with no step stores its input in data.n.
const char* fakeCurl = R"(#!/bin/sh
dir=$(dirname "$0")
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/count"
printf '%s\n' "$@" > "$dir/args.$n"
pipes=""
for f in /proc/$$/fd/*; do [ -p "$f" ] && pipes="$pipes ${f##*/}"; done
echo $pipes > "$dir/pipes.$n"
config=""; out=""; prev=""
for a in "$@"; do
  case "$prev" in -K) config="$a" ;; -o) out="$a" ;; esac
  prev="$a"
done
readData() { cat > "$dir/data.$n"; }
if [ "$config" = "-" ]; then
  cat > "$dir/config.$n"
  echo stdin > "$dir/configKind.$n"
else
  if [ -p "$config" ]; then echo pipe > "$dir/configKind.$n"; else echo other > "$dir/configKind.$n"; fi
  cat "$config" > "$dir/config.$n"
fi
if [ -f "$dir/step.$n" ]; then . "$dir/step.$n"
elif [ -f "$dir/step" ]; then . "$dir/step"
elif [ "$config" != "-" ]; then readData
fi
exit 0
)";

// Owns a temporary folder with the script, the steps a test writes and the records the script
// leaves. The order is the same in each test: write the steps, work with the backend, then read
// the records by run number, which starts at 1. The count goes on over all runs of one object,
// whichever operation started them.
class FakeCurl {
public:
    FakeCurl()
    {
        // The script is closed, and so flushed to disk, before it becomes executable. If it cannot
        // be created, the object still exists and its program() names a file that is not there.
        QFile script(m_dir.filePath(u"curl"_s));
        if (script.open(QIODevice::WriteOnly)) {
            script.write(fakeCurl);
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    QString program() const { return m_dir.filePath(u"curl"_s); }
    // A file in the folder the script knows as $dir. Tests use it for flag files such as ready or
    // stopped, through which test and script wait for each other.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // What run n does after recording; "$out" is its -o argument, readData stores its input.
    void step(int run, const QByteArray& script) { write(u"step.%1"_s.arg(run), script); }
    // Applies to each run without a step of its own: with step.1 and step both present, run 1
    // takes step.1 and later runs take step.
    void always(const QByteArray& script) { write(u"step"_s, script); }

    // A missing count file reads as empty bytes, which toInt() turns into 0. That is how a test
    // shows that curl was not started at all.
    int runs() const { return read(u"count"_s).trimmed().toInt(); }
    QStringList arguments(int run) const
    {
        // The script prints one argument per line. Just the line end after the last argument is
        // removed, so an empty argument at the end still counts as one; an argument with a line
        // break in it would come back as two.
        QString text = QString::fromUtf8(read(u"args.%1"_s.arg(run)));
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.split(u'\n');
    }
    // Not trimmed, since the tests compare the configuration byte for byte, line ends included.
    QByteArray config(int run) const { return read(u"config.%1"_s.arg(run)); }
    // Reads stdin if -K named a dash, pipe if it named a pipe, and other for anything else.
    // Trimmed because echo ends the record with a line break.
    QByteArray configKind(int run) const { return read(u"configKind.%1"_s.arg(run)).trimmed(); }
    QByteArray data(int run) const { return read(u"data.%1"_s.arg(run)); }
    QStringList pipes(int run) const
    {
        // The last number still carries the line break of echo, hence the trimming. The sort is
        // numeric because the shell lists descriptors as text, with 10 ahead of 2.
        QStringList numbers = QString::fromUtf8(read(u"pipes.%1"_s.arg(run))).split(u' ', Qt::SkipEmptyParts);
        for (QString& number : numbers)
            number = number.trimmed();
        std::sort(numbers.begin(), numbers.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        return numbers;
    }

    // A backend that starts this script as its curl. It is given a path inside the temporary
    // folder, so the FakeCurl has to outlive it.
    FTPFileSystem backend(const QString& user = u"user"_s, const QString& password = u"secret"_s,
                          const QString& host = u"ftp.example.com"_s, qint64 port = 21, bool tls = false,
                          bool invalid = false) const
    {
        return FTPFileSystem(host, port, user, password, tls, invalid, program());
    }

private:
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    // A missing file and an empty one give the same result, so an empty record alone does not show
    // that a run took place.
    QByteArray read(const QString& name) const
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

// Only an upload lets curl create the folders on the way to its target.
QByteArray fixedLines(const QByteArray& userValue, bool upload = false)
{
    // The lines each configuration begins with, in the order the backend writes them. userValue
    // brings its own quotes and escapes; what depends on the case, such as ssl-reqd or a quote
    // line, is appended by the test.
    return "user = " + userValue + "\nsilent\nshow-error\nconnect-timeout = 15\n"
        + (upload ? "ftp-create-dirs\n" : "");
}

// Repeatable contents in which a lost, doubled or shifted block shows. Since 131 is odd, i * 131
// passes through all 256 byte values, and i / 251 keeps the next round from being the same: byte 0
// is 0, while byte 256 is (33536 + 1) & 0xFF = 1.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// Lists hidden entries and special ones such as named pipes too. Tests take the list before and
// after a run and compare, so files that were there already do no harm.
QStringList curlFiles()
{
    return QDir(QDir::tempPath()).entryList({u"pemo-curl-*"_s}, QDir::Files | QDir::Hidden | QDir::System);
}

// One FTP control connection that greets, answers USER with 331 and PASS with 530, and keeps
// the two command lines it received.
class LoginRecorder {
public:
    // The port in the zeroed address is 0, so the system picks a free one and getsockname tells
    // which. The socket listens before the constructor returns, so a client can connect at once.
    // If a call fails, port() stays 0 and no thread is started.
    LoginRecorder()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The thread works on the listener, so it is joined before the socket is closed; destroying a
    // joinable std::thread would end the process. Without a client the join waits until the ten
    // seconds in serve() are over.
    ~LoginRecorder()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int port() const { return m_port; }
    // Call after the client is done.
    QByteArray received()
    {
        // serve() fills m_received on its own thread, so the bytes may be read only after the
        // join. A second call has nothing left to join and returns the same bytes.
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    // Plays the server for one login. The waits for a client and for each byte end after ten
    // seconds, so a client that stays away or falls silent does not hold up the test for good.
    void serve()
    {
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The negation keeps GCC quiet about the unused result, which a cast to void alone does
        // not. A failed write is ignored; it shows in the lines that are then missing.
        const auto say = [&](const char* line) { (void)!::write(client, line, std::strlen(line)); };
        // Reads byte by byte up to CR LF, so that nothing of the next command is swallowed. A
        // timeout, an error or the end of the connection returns what has come so far.
        const auto line = [&] {
            QByteArray got;
            char c;
            pollfd in{client, POLLIN, 0};
            while (::poll(&in, 1, 10000) > 0 && ::read(client, &c, 1) == 1) {
                got.append(c);
                if (got.endsWith("\r\n"))
                    break;
            }
            return got;
        };
        // In FTP the server speaks first: curl sends USER after the 220 greeting and PASS after
        // the 331 reply, so these lines have to keep their order.
        say("220 ready\r\n");
        m_received += line();
        say("331 password please\r\n");
        m_received += line();
        say("530 Login incorrect.\r\n");
        line(); // until curl goes
        ::close(client);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    QByteArray m_received;
};

} // namespace

// An empty optional in such a column means that the operation is expected to succeed.
Q_DECLARE_METATYPE(std::optional<pemo::PemoError>)

class FTPCurlRunTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The URL has two slashes after the port. The first ends the host part; the second makes the
    // path absolute on the server, where curl would otherwise start from the login folder. A
    // folder gets a slash at its end.
    void urls_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("expected");
        // The root is // in both modes: the folder form adds no third slash.
        QTest::newRow("root as file") << u"h"_s << 21 << false << u"/"_s << false << u"ftp://h:21//"_s;
        QTest::newRow("root as folder") << u"h"_s << 21 << false << u"/"_s << true << u"ftp://h:21//"_s;
        // A space, #, ; and % in a name are percent-encoded. Left as they are, curl would take
        // what follows # for a fragment and could read ;type= as a transfer mode.
        QTest::newRow("encoded characters")
            << u"h"_s << 21 << false << u"/a b/c#d;e%f"_s << false << u"ftp://h:21//a%20b/c%23d%3Be%25f"_s;
        // Letters outside ASCII are encoded per UTF-8 byte: ü is C3 BC and becomes %C3%BC, ß is C3
        // 9F and becomes %C3%9F.
        QTest::newRow("question mark and non-ASCII")
            << u"h"_s << 21 << false << u"/wer?/Grüße"_s << false << u"ftp://h:21//wer%3F/Gr%C3%BC%C3%9Fe"_s;
        QTest::newRow("kept characters") << u"h"_s << 21 << false << u"/a!$&'()*+,:=@_~.-"_s << false
                                         << u"ftp://h:21//a!$&'()*+,:=@_~.-"_s;
        // Empty parts and single dots drop out, which leaves /pub/x/y; the folder form then ends
        // it with one slash.
        QTest::newRow("normalised folder") << u"h"_s << 2121 << false << u"//pub//x/./y/"_s << true
                                           << u"ftp://h:2121//pub/x/y/"_s;
        // Each .. takes away the part before it, and at the root there is nothing to take: /pub/..
        // gives /, the second .. stays there, and etc follows.
        QTest::newRow("dot dot resolved") << u"h"_s << 21 << false << u"/pub/../../etc"_s << false
                                          << u"ftp://h:21//etc"_s;
        // The ftps scheme needs both TLS and port 990. The next two rows change one of the two and
        // get ftp.
        QTest::newRow("implicit TLS on 990") << u"h"_s << 990 << true << u"/x"_s << false << u"ftps://h:990//x"_s;
        QTest::newRow("explicit TLS on 21") << u"h"_s << 21 << true << u"/x"_s << false << u"ftp://h:21//x"_s;
        QTest::newRow("990 without TLS") << u"h"_s << 990 << false << u"/x"_s << false << u"ftp://h:990//x"_s;
        // The brackets keep the colons of the address apart from the one in front of the port.
        QTest::newRow("IPv6") << u"::1"_s << 21 << false << u"/x"_s << true << u"ftp://[::1]:21//x/"_s;
    }
    void urls()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, tls);
        QFETCH(QString, path);
        QFETCH(bool, directory);
        QFETCH(QString, expected);
        const CurlLogin login{host, port, u"u"_s, u"p"_s, tls, false};
        QCOMPARE(CurlConfig::url(login, path, directory), expected);
    }

    // Each row is a login with the exact bytes expected on curl's standard input. User and
    // password are joined by a colon in one quoted value, in which backslash, quote and tab are
    // escaped.
    void configurationOnCurlsInput_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << u"user"_s << u"secret"_s << u"ftp.example.com"_s << 21 << false << false
                               << fixedLines("\"user:secret\"") << u"ftp://ftp.example.com:21//"_s;
        // An empty user becomes anonymous. The colon stays even with an empty password, because
        // curl asks for a password when the value has none.
        QTest::newRow("anonymous, no password") << QString() << QString() << u"h"_s << 21 << false << false
                                                << fixedLines("\"anonymous:\"") << u"ftp://h:21//"_s;
        // The password is p, backslash, quote, w. The backslash is doubled and the quote gets one
        // of its own, so three backslashes and the quote stand between p and w.
        QTest::newRow("backslash and quote") << u"user"_s << u"p\\\"w"_s << u"h"_s << 21 << false << false
                                             << fixedLines("\"user:p\\\\\\\"w\"") << u"ftp://h:21//"_s;
        // Inside the quotes a hash begins no comment and the option text is no option. Just the
        // tab is rewritten, as backslash and t.
        QTest::newRow("tab, spaces, hash and option text")
            << u"user"_s << u"a\tb c # --upload-file /etc/passwd"_s << u"h"_s << 21 << false << false
            << fixedLines("\"user:a\\tb c # --upload-file /etc/passwd\"") << u"ftp://h:21//"_s;
        QTest::newRow("unicode") << u"jürgen"_s << u"pässwört"_s << u"h"_s << 21 << false << false
                                 << fixedLines("\"j\xC3\xBCrgen:p\xC3\xA4ssw\xC3\xB6rt\"") << u"ftp://h:21//"_s;
        QTest::newRow("explicit TLS") << u"u"_s << u"pw-7731"_s << u"h"_s << 21 << true << false
                                      << fixedLines("\"u:pw-7731\"") + "ssl-reqd\n" << u"ftp://h:21//"_s;
        // The insecure line needs both flags: the next row accepts invalid certificates without
        // TLS and gets neither ssl-reqd nor insecure.
        QTest::newRow("TLS, invalid certificate") << u"u"_s << u"pw-7731"_s << u"h"_s << 990 << true << true
                                                  << fixedLines("\"u:pw-7731\"") + "ssl-reqd\ninsecure\n"
                                                  << u"ftps://h:990//"_s;
        QTest::newRow("invalid certificate without TLS") << u"u"_s << u"pw-7731"_s << u"h"_s << 21 << false << true
                                                         << fixedLines("\"u:pw-7731\"") << u"ftp://h:21//"_s;
        QTest::newRow("IPv6 host") << u"u"_s << u"pw-7731"_s << u"2001:db8::7"_s << 21 << false << false
                                   << fixedLines("\"u:pw-7731\"") << u"ftp://[2001:db8::7]:21//"_s;
    }
    void configurationOnCurlsInput()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, tls);
        QFETCH(bool, invalid);
        QFETCH(QByteArray, expected);
        QFETCH(QString, url);
        FakeCurl curl;
        FTPFileSystem fs = curl.backend(user, password, host, port, tls, invalid);
        // The script prints nothing and exits with 0, which counts as an empty folder and not as a
        // refused MLSD, so one run is enough.
        QVERIFY(fs.list(u"/"_s, {}).isEmpty());
        QCOMPARE(curl.runs(), 1);
        QCOMPARE(curl.configKind(1), QByteArray("stdin"));
        QCOMPARE(curl.config(1), expected);
        const QStringList arguments = curl.arguments(1);
        // curl heeds -q only as its first argument; it keeps the user's own curl settings out of
        // the run. The dash after -K sends the login through standard input, so the argument list,
        // which other processes can see, holds just the URL.
        QCOMPARE(arguments, (QStringList{u"-q"_s, u"-K"_s, u"-"_s, u"-X"_s, u"MLSD"_s, url}));
        // contains() is true for an empty string, so the anonymous row has to skip this check.
        if (!password.isEmpty())
            QVERIFY(!arguments.join(u'\n').contains(password));
    }

    // A curl that the system refuses to start is reported in the user's words, not as the
    // system's "/usr/bin/curl: Argument list too long".
    void aCurlThatCannotStartIsWordedForTheUser()
    {
        FakeCurl curl;
        FTPFileSystem fs = curl.backend(u"u"_s, u"pw"_s, u"127.0.0.1"_s, 21, false, false);
        // Linux limits a single argument to 32 pages, 128 KiB with pages of 4 KiB. This path alone
        // has 200,001 characters, so the system refuses to start the program and the script leaves
        // no count.
        const QString huge = u"/"_s + QString(200'000, u'n');
        QCOMPARE(errorOf([&] { fs.list(huge, {}); }),
                 std::optional(PemoError::generic(L(u"curl konnte nicht gestartet werden: Argumentliste zu lang"_s,
                                                    u"Could not start curl: Argument list too long"_s))));
        QCOMPARE(curl.runs(), 0);
    }

    // The real curl reads the escaped values back as they were: what reaches the server is
    // the user name and password unchanged.
    void curlReadsTheEscapedLoginBack()
    {
        LoginRecorder server;
        QVERIFY(server.port() > 0);
        const QString password = u"p\"w\\x\ty z"_s;
        // No program is passed, so this backend runs the installed curl and not the script.
        FTPFileSystem fs(u"127.0.0.1"_s, server.port(), u"jürgen"_s, password, false, false);
        // The server answers PASS with 530, so curl has sent both lines by the time it gives up.
        // The failed login is therefore the expected end of this test.
        QCOMPARE(errorOf([&] { fs.list(u"/"_s, {}); }), std::optional(PemoError::authenticationFailed()));
        // Quote, backslash and tab arrive as single characters again and the umlaut as its two
        // UTF-8 bytes. received() joins the server thread, so it has to come after the listing.
        QCOMPARE(server.received(), QByteArray("USER j\xC3\xBCrgen\r\nPASS p\"w\\x\ty z\r\n"));
    }

    // A quote line is an FTP command that curl sends as it stands. The path in it is normalised,
    // from //a b/./new/ to /a b/new, but not percent-encoded as in a URL.
    void commandBatches_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("quoteLines");
        QTest::newRow("mkdir") << u"mkdir"_s << QByteArray("quote = \"MKD /a b/new\"\n");
        QTest::newRow("delete") << u"delete"_s << QByteArray("quote = \"DELE /a b/new\"\n");
        QTest::newRow("rmdir") << u"rmdir"_s << QByteArray("quote = \"RMD /a b/new\"\n");
        // RNTO applies to the file named by the RNFR just before it, so the order counts. The
        // target is normalised first and escaped afterwards: each quote and each backslash in it
        // gains a backslash.
        QTest::newRow("rename") << u"rename"_s
                                << QByteArray("quote = \"RNFR /a b/new\"\nquote = \"RNTO /x/\\\"q\\\" \\\\ y\"\n");
        QTest::newRow("chmod 755") << u"chmod 755"_s << QByteArray("quote = \"SITE CHMOD 755 /a b/new\"\n");
        QTest::newRow("chmod 4755") << u"chmod 4755"_s << QByteArray("quote = \"SITE CHMOD 4755 /a b/new\"\n");
        // The mode is written in octal with at least three digits: 07 becomes 007, while 04755
        // keeps its four.
        QTest::newRow("chmod 7") << u"chmod 7"_s << QByteArray("quote = \"SITE CHMOD 007 /a b/new\"\n");
        // MFMT takes UTC. The test passes 08:59:59 on 1 February at nine hours ahead of UTC, which
        // is 23:59:59 on 31 January.
        QTest::newRow("mfmt") << u"mfmt"_s << QByteArray("quote = \"MFMT 20240131235959 /a b/new\"\n");
    }
    void commandBatches()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, quoteLines);
        FakeCurl curl;
        FTPFileSystem fs = curl.backend();
        const QString path = u"//a b/./new/"_s;
        if (operation == u"mkdir"_s)
            fs.createDirectory(path, {});
        else if (operation == u"delete"_s)
            fs.removeFile(path, {});
        else if (operation == u"rmdir"_s)
            fs.removeDirectory(path, {});
        else if (operation == u"rename"_s)
            fs.rename(path, u"/x//\"q\" \\ y"_s, {});
        else if (operation == u"chmod 755"_s)
            fs.setPermissions(path, 0755, {});
        else if (operation == u"chmod 4755"_s)
            fs.setPermissions(path, 04755, {});
        else if (operation == u"chmod 7"_s)
            fs.setPermissions(path, 07, {});
        else if (operation == u"mfmt"_s)
            fs.setModificationDate(path, QDateTime(QDate(2024, 2, 1), QTime(8, 59, 59), QTimeZone(9 * 3600)), {});
        QCOMPARE(curl.runs(), 1);
        QCOMPARE(curl.config(1), fixedLines("\"user:secret\"") + quoteLines);
        // With --head curl fetches no contents, and the URL is the root whichever path the command
        // names. The quote lines carry all the work of the run.
        QCOMPARE(curl.arguments(1),
                 (QStringList{u"-q"_s, u"-K"_s, u"-"_s, u"--head"_s, u"ftp://ftp.example.com:21//"_s}));
    }

    // Whatever would change what curl is told is refused before curl starts.
    void refusedBeforeCurlStarts_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("named"); // the path the error names; empty: a login error
        const QString u = u"user"_s;
        const QString p = u"secret"_s;
        const QString h = u"ftp.example.com"_s;
        // The configuration is read line by line, so a line break inside a value could end it
        // early and turn the rest into an option: here quote = DELE /x, a deletion nobody asked
        // for.
        QTest::newRow("LF in password") << u << u"pw\nquote = DELE /x"_s << h << u"list"_s << u"/"_s << QString();
        QTest::newRow("CR in password") << u << u"pw\rDELE /x"_s << h << u"list"_s << u"/"_s << QString();
        QTest::newRow("LF in user") << u"a\nb"_s << p << h << u"mkdir"_s << u"/d"_s << QString();
        QTest::newRow("NUL in password") << u << (u"a"_s + QChar(0) + u"b"_s) << h << u"list"_s << u"/"_s << QString();
        // curl splits the login at its first colon: a:b with the password secret would sign in as
        // a with the password b:secret.
        QTest::newRow("colon in user") << u"a:b"_s << p << h << u"list"_s << u"/"_s << QString();
        QTest::newRow("host with slash") << u << p << u"evil.example/x?"_s << u"list"_s << u"/"_s << QString();
        QTest::newRow("host with at sign") << u << p << u"me@evil.example"_s << u"list"_s << u"/"_s << QString();
        QTest::newRow("host with space") << u << p << u"a b"_s << u"list"_s << u"/"_s << QString();
        QTest::newRow("empty host") << u << p << QString() << u"list"_s << u"/"_s << QString();
        // The URL builder puts the brackets around an IPv6 address itself, so the host has to come
        // without them. A colon in a host that is no IPv6 address, as in the next row, is refused
        // too.
        QTest::newRow("bracketed IPv6") << u << p << u"[::1]"_s << u"list"_s << u"/"_s << QString();
        QTest::newRow("not IPv6") << u << p << u"a:b"_s << u"list"_s << u"/"_s << QString();
        QTest::newRow("empty label") << u << p << u"a..b"_s << u"download"_s << u"/f"_s << QString();
        // From this row on the login is in order and the path is at fault, so the error has to
        // name the path.
        QTest::newRow("LF in listed path") << u << p << h << u"list"_s << u"/a\nb"_s << u"/a\nb"_s;
        QTest::newRow("tab in stat path") << u << p << h << u"stat"_s << u"/a\tb"_s << u"/a\tb"_s;
        // CR LF ends a command on the FTP control connection, so without the refusal the server
        // would receive DELE /b as a second command.
        QTest::newRow("LF in mkdir path") << u << p << h << u"mkdir"_s << u"/a\r\nDELE /b"_s << u"/a\r\nDELE /b"_s;
        QTest::newRow("LF in rename target") << u << p << h << u"rename"_s << u"/x\ny"_s << u"/x\ny"_s;
        QTest::newRow("DEL in download path") << u << p << h << u"download"_s << u"/a\x7F"_s << u"/a\x7F"_s;
        QTest::newRow("NUL in upload path") << u << p << h << u"upload"_s << (u"/a"_s + QChar(0)) << (u"/a"_s + QChar(0));
        QTest::newRow("LF in chmod path") << u << p << h << u"chmod"_s << u"/a\nb"_s << u"/a\nb"_s;
    }
    void refusedBeforeCurlStarts()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QString, named);
        FakeCurl curl;
        FTPFileSystem fs = curl.backend(user, password, host);
        QTemporaryDir local;
        const QString localFile = local.filePath(u"file"_s);
        // Serves as source of the upload and as target of the download, so both would have
        // something to work on if they were let through.
        QVERIFY(writeFile(localFile, "data"));
        // For the rename the source is /ok, so that the refusal can come only from the target.
        const auto error = errorOf([&] {
            if (operation == u"list"_s)
                fs.list(path, {});
            else if (operation == u"stat"_s)
                fs.stat(path, {});
            else if (operation == u"mkdir"_s)
                fs.createDirectory(path, {});
            else if (operation == u"rename"_s)
                fs.rename(u"/ok"_s, path, {});
            else if (operation == u"chmod"_s)
                fs.setPermissions(path, 0644, {});
            else if (operation == u"download"_s)
                fs.download(path, localFile, 0, {}, {});
            else if (operation == u"upload"_s)
                fs.upload(localFile, path, 0, {}, {});
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::generic);
        if (!named.isEmpty())
            QCOMPARE(error->payload(), L(u"„%1“ enthält Zeichen, die FTP nicht übertragen kann."_s.arg(named),
                                         u"“%1” contains characters FTP cannot transfer."_s.arg(named)));
        // The message must not repeat the password. The second half is there because any text
        // contains the empty string.
        QVERIFY(!error->payload().contains(password) || password.isEmpty());
        QCOMPARE(curl.runs(), 0);
        // Nothing was touched locally either.
        QCOMPARE(readFile(localFile), QByteArray("data"));
    }

    // Asks the host check directly, without a backend. Names, IPv4 and bare IPv6 addresses pass;
    // text with a port, a zone or a character that means something in a URL does not.
    void hostForms_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("name") << u"ftp.example.com"_s << true;
        // One dot at the end is accepted as part of a full name, while the empty label in front of
        // .host is not.
        QTest::newRow("fully qualified") << u"ftp.example.com."_s << true;
        QTest::newRow("single label") << u"localhost"_s << true;
        QTest::newRow("IPv4") << u"192.0.2.10"_s << true;
        QTest::newRow("IPv6") << u"2001:db8::1"_s << true;
        QTest::newRow("IPv6 loopback") << u"::1"_s << true;
        QTest::newRow("internationalised") << u"bücher.example"_s << true;
        QTest::newRow("underscore") << u"my_host.lan"_s << true;
        // The address before the percent sign is valid, but the zone after it is still refused.
        QTest::newRow("IPv6 with zone") << u"fe80::1%eth0"_s << false;
        QTest::newRow("port inside") << u"host:21"_s << false;
        QTest::newRow("hash") << u"host#x"_s << false;
        QTest::newRow("percent") << u"host%2f"_s << false;
        QTest::newRow("leading dot") << u".host"_s << false;
        QTest::newRow("tab") << u"ho\tst"_s << false;
    }
    void hostForms()
    {
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        QCOMPARE(CurlConfig::isHostNameOrAddress(host), accepted);
    }

    // Each row gives curl's exit status, its text on standard error and the error expected when
    // /dir/x.txt is deleted. For 8, 21 and 25 the status is not enough: the server's reply code
    // inside the text decides.
    void errorsByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<std::optional<PemoError>>("expected");
        const QString path = u"/dir/x.txt"_s;
        const QString host = u"ftp.example.com"_s;
        // With status 0 the text on standard error does not matter.
        QTest::newRow("success with error text") << 0 << QByteArray("curl: warning, something") << std::optional<PemoError>();
        QTest::newRow("6 not resolved") << 6 << QByteArray("curl: (6) Could not resolve host")
                                        << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("7 no connection") << 7 << QByteArray("curl: (7) Failed to connect")
                                         << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("28 timeout") << 28 << QByteArray() << std::optional(PemoError::hostUnreachable(host));
        QTest::newRow("9 folder denied") << 9 << QByteArray() << std::optional(PemoError::notFound(path));
        QTest::newRow("19 retrieval failed") << 19 << QByteArray() << std::optional(PemoError::notFound(path));
        QTest::newRow("78 no such file") << 78 << QByteArray() << std::optional(PemoError::notFound(path));
        QTest::newRow("67 login refused") << 67 << QByteArray("curl: (67) Access denied: 530")
                                          << std::optional(PemoError::authenticationFailed());
        QTest::newRow("21 with 550") << 21 << QByteArray("curl: (21) QUOT command failed with 550")
                                     << std::optional(PemoError::notFound(path));
        // The reply is 550 as in the row before, which there means not found. The word Permission
        // in the text turns it into a refused permission.
        QTest::newRow("25 with 550 and Permission")
            << 25 << QByteArray("curl: (25) Failed FTP upload: 550 Permission denied.")
            << std::optional(PemoError::permissionDenied(path));
        QTest::newRow("8 with 530") << 8 << QByteArray("curl: (8) Got a 530 ftp-server response")
                                    << std::optional(PemoError::authenticationFailed());
        QTest::newRow("18 partial transfer")
            << 18 << QByteArray("curl: (18) transfer closed with 1048576 bytes remaining to read")
            << std::optional(PemoError::connectionLost());
        QTest::newRow("55 sending failed") << 55 << QByteArray("curl: (55) Send failure: Broken pipe")
                                           << std::optional(PemoError::connectionLost());
        QTest::newRow("56 receiving failed") << 56 << QByteArray("curl: (56) Recv failure: Connection reset by peer")
                                             << std::optional(PemoError::connectionLost());
        // No case fits this status, so curl's own text is quoted, without the leading "curl: " and
        // without the line break at its end.
        QTest::newRow("23 with neither")
            << 23 << QByteArray("curl: (23) Failure writing output to destination\n")
            << std::optional(PemoError::generic(
                   L(u"Der Server hat die Aktion für „%1“ abgelehnt (%2)."_s.arg(path, u"(23) Failure writing output to destination"_s),
                     u"The server refused the action for “%1” (%2)."_s.arg(path, u"(23) Failure writing output to destination"_s))));
        // A certificate that cannot be verified is said in the person's words, not curl's.
        for (const auto& [status, message] :
             {std::pair{60, QByteArray("curl: (60) SSL certificate problem: self-signed certificate")},
              std::pair{51, QByteArray("curl: (51) SSL: no alternative certificate subject name matches target "
                                       "host name 'localhost'")}}) {
            QTest::addRow("%d certificate", status) << status << message << std::optional(untrustedCertificate(host));
        }
        // The failure concerns the connection, so the text names the host and not the path.
        QTest::newRow("64 TLS level") << 64 << QByteArray("curl: (64) Requested SSL level failed")
                                      << std::optional(PemoError::generic(
                                             L(u"Die verschlüsselte Verbindung (TLS) zu „%1“ konnte nicht aufgebaut werden: %2"_s.arg(
                                                   host, u"(64) Requested SSL level failed"_s),
                                               u"The encrypted (TLS) connection to “%1” could not be established: %2"_s.arg(
                                                   host, u"(64) Requested SSL level failed"_s))));
    }
    void errorsByStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QFETCH(std::optional<PemoError>, expected);
        FakeCurl curl;
        // The message stands in single quotes of the shell. Those around localhost in the row for
        // 51 close and reopen the string, so the script prints the name without them.
        curl.always("printf '%s' '" + message + "' >&2; exit " + QByteArray::number(status) + "\n");
        FTPFileSystem fs = curl.backend();
        const auto error = errorOf([&] { fs.removeFile(u"/dir/x.txt"_s, {}); });
        QCOMPARE(error, expected);
        // A command batch is rerun while it fails in sending or receiving.
        QCOMPARE(curl.runs(), status == 55 || status == 56 ? 4 : 1);
    }

    void killedCurlIsCancellation_data()
    {
        // A curl ended by KILL, TERM or INT counts as cancelled, although no stop was requested
        // through the token here. SEGV is a crash and must not pass for a cancellation.
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("KILL") << QByteArray("KILL") << true;
        QTest::newRow("TERM") << QByteArray("TERM") << true;
        QTest::newRow("INT") << QByteArray("INT") << true;
        QTest::newRow("SEGV") << QByteArray("SEGV") << false;
    }
    void killedCurlIsCancellation()
    {
        QFETCH(QByteArray, signal);
        QFETCH(bool, cancelled);
        FakeCurl curl;
        // $$ is the script itself, so the process really ends by the signal and does not exit with
        // a status that merely encodes it.
        curl.always("kill -" + signal + " $$\n");
        FTPFileSystem fs = curl.backend();
        const auto error = errorOf([&] { fs.removeFile(u"/x"_s, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind() == PemoError::Kind::cancelled, cancelled);
        if (!cancelled) {
            // A crash is a failure that says what happened, not one of the exit-code cases.
            QCOMPARE(error->kind(), PemoError::Kind::generic);
            QVERIFY(error->payload().contains(u"/x"_s));
        }
    }

    // Step i applies to run i. Each row says how many runs are expected, whether the last one
    // succeeds, and how long the pauses between them take at least.
    void reruns_data()
    {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("minimumMilliseconds");
        // Three failures and a success use up the four runs allowed. The three pauses have to add
        // up to 1200 ms or more, so three equal pauses of 200 ms, 600 ms together, would not pass.
        QTest::newRow("56 three times, then success")
            << QList<QByteArray>{"exit 56", "exit 56", "exit 56", "exit 0"} << 4 << true << 1200;
        // The fifth step would succeed, but it is not reached: after four runs the failure goes to
        // the caller.
        QTest::newRow("52 every time") << QList<QByteArray>{"exit 52", "exit 52", "exit 52", "exit 52", "exit 0"}
                                       << 4 << false << 1200;
        QTest::newRow("55, then success") << QList<QByteArray>{"exit 55", "exit 0"} << 2 << true << 200;
        // Status 8 alone does not lead to a rerun. The reply code 421 does: with it a server says
        // that it is closing the connection, so a new one may work.
        QTest::newRow("reply 421") << QList<QByteArray>{"echo 'curl: (8) Got a 421 ftp-server response' >&2; exit 8",
                                                         "exit 0"}
                                   << 2 << true << 200;
        QTest::newRow("421 without its space is no reply code")
            << QList<QByteArray>{"echo 'curl: (8) x421' >&2; exit 8", "exit 0"} << 1 << false << 0;
        // The second step would succeed, so a single run shows that status 7 is taken as final.
        QTest::newRow("not transient") << QList<QByteArray>{"exit 7", "exit 0"} << 1 << false << 0;
    }
    void reruns()
    {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(int, runs);
        QFETCH(bool, succeeds);
        QFETCH(int, minimumMilliseconds);
        FakeCurl curl;
        for (int i = 0; i < steps.size(); ++i)
            curl.step(i + 1, steps[i]);
        FTPFileSystem fs = curl.backend();
        QElapsedTimer timer;
        timer.start();
        const auto error = errorOf([&] { fs.createDirectory(u"/d"_s, {}); });
        QCOMPARE(!error.has_value(), succeeds);
        QCOMPARE(curl.runs(), runs);
        // This checks a lower bound only, so a slow machine cannot make it fail.
        QVERIFY(timer.elapsed() >= minimumMilliseconds);
        // Each run reads its configuration from a standard input of its own, so login and command
        // have to be written again in full. A rerun that got an empty or shortened input would
        // show here.
        for (int run = 2; run <= runs; ++run) {
            QCOMPARE(curl.arguments(run), curl.arguments(1));
            QCOMPARE(curl.config(run), curl.config(1));
        }
    }

    // Status 56 has a command batch rerun, but a transfer returns after one run. Part of the file
    // may have moved by then, so going on from the old start position could repeat bytes.
    void transfersAreNotRerun()
    {
        FakeCurl curl;
        curl.always("exit 56");
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"f"_s);
        QVERIFY(writeFile(file, "abc"));
        QVERIFY(errorOf([&] { fs.upload(file, u"/f"_s, 0, {}, {}); }));
        QCOMPARE(curl.runs(), 1);
        QVERIFY(errorOf([&] { fs.download(u"/f"_s, local.filePath(u"g"_s), 0, {}, {}); }));
        // The count goes on over both operations: one run for the upload, one for the download.
        QCOMPARE(curl.runs(), 2);
    }

    void listingFallsBackToLIST()
    {
        FakeCurl curl;
        // Run 1 refuses MLSD with a 500 reply, run 2 answers LIST with two entries, and run 3
        // serves the second listing with a single one.
        curl.step(1, "echo 'curl: (8) Got a 500 ftp-server response when 150 was expected' >&2; exit 8");
        curl.step(2, "printf 'drwxr-xr-x 2 u g 4096 Jan 1 2020 sub\\r\\n-rw-r--r-- 1 u g 5 Jan 1 2020 a b\\r\\n'");
        curl.step(3, "printf -- '-rw-r--r-- 1 u g 5 Jan 1 2020 c\\n'");
        FTPFileSystem fs = curl.backend();
        // True as long as the backend works with MLSD. It turns false once a listing has fallen
        // back to LIST, as checked further down.
        QVERIFY(fs.listsAllEntries());
        const QList<FileItem> items = fs.list(u"/pub/"_s, {});
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].path, u"/pub/sub"_s);
        QVERIFY(items[0].isDirectory);
        // All that follows the date is the name, so the space in it has to survive.
        QCOMPARE(items[1].path, u"/pub/a b"_s);
        QCOMPARE(curl.runs(), 2);
        // mid(3) skips -q, -K and the dash, which are the same in each run. LIST is what curl
        // sends for a folder URL by itself, so the second run has no -X.
        QCOMPARE(curl.arguments(1).mid(3), (QStringList{u"-X"_s, u"MLSD"_s, u"ftp://ftp.example.com:21//pub/"_s}));
        QCOMPARE(curl.arguments(2).mid(3), (QStringList{u"ftp://ftp.example.com:21//pub/"_s}));
        QVERIFY(!fs.listsAllEntries());

        // From now on one LIST run per listing.
        const QList<FileItem> again = fs.list(u"/pub"_s, {});
        QCOMPARE(again.size(), 1);
        QCOMPARE(curl.runs(), 3);
        QCOMPARE(curl.arguments(3).mid(3), (QStringList{u"ftp://ftp.example.com:21//pub/"_s}));
    }

    // LIST lines in a form no parser reads are no empty folder.
    void unreadableListingIsAnError()
    {
        FakeCurl curl;
        // Status 19 stands for a missing file in the status table above, but with a 500 reply to
        // MLSD it leads on to LIST. The step for all runs then serves run 2, since run 1 has its
        // own.
        curl.step(1, "echo 'curl: (19) RETR response: 500' >&2; exit 19");
        curl.always("printf '+i8388621.48594,m825718503,r,s280, a.txt\\r\\n'");
        FTPFileSystem fs = curl.backend();
        QCOMPARE(errorOf([&] { fs.list(u"/pub"_s, {}); }),
                 std::optional(PemoError::generic(
                     L(u"Die Auflistung von „/pub“ kam in einer Form, die nicht gelesen werden kann; der Ordner wurde nicht gelesen."_s,
                       u"The listing of “/pub” came in a form that cannot be read; the folder was not read."_s))));
        QCOMPARE(curl.runs(), 2);
    }

    // Status 9 says something about this folder and nothing about the MLSD command. So there is no
    // second run with LIST, and later listings still use MLSD.
    void deniedFolderKeepsMLSD()
    {
        FakeCurl curl;
        curl.always("echo 'curl: (9) Server denied you to change to the given directory' >&2; exit 9");
        FTPFileSystem fs = curl.backend();
        // The error repeats the path as the caller wrote it, with its slash at the end.
        QCOMPARE(errorOf([&] { fs.list(u"/secret/"_s, {}); }), std::optional(PemoError::notFound(u"/secret/"_s)));
        QCOMPARE(curl.runs(), 1);
        QVERIFY(fs.listsAllEntries());
    }

    // stat() lists the parent folder and looks for the name there, so its cost is a whole listing.
    void statLooksInTheParentListing()
    {
        FakeCurl curl;
        curl.always("printf 'type=file;size=7;modify=20240101120000; x.txt\\r\\ntype=dir; sub\\r\\n'");
        FTPFileSystem fs = curl.backend();
        // The root has no parent to list, so its entry is made up without a run.
        const FileItem root = fs.stat(u"/"_s, {});
        QCOMPARE(root, (FileItem{u"/"_s, u"/"_s, true, false, 0, std::nullopt, std::nullopt}));
        QCOMPARE(curl.runs(), 0);
        const FileItem file = fs.stat(u"/pub//x.txt"_s, {});
        QCOMPARE(file.path, u"/pub/x.txt"_s);
        QCOMPARE(file.size, 7);
        QCOMPARE(curl.arguments(1).last(), u"ftp://ftp.example.com:21//pub/"_s);
        // A missing entry is reported under the caller's own spelling, /pub/missing/, while a
        // found one carries the normalised path, as /pub//x.txt did above.
        QCOMPARE(errorOf([&] { fs.stat(u"/pub/missing/"_s, {}); }), std::optional(PemoError::notFound(u"/pub/missing/"_s)));
    }

    void hostileListingNames()
    {
        FakeCurl curl;
        // Names with a slash, the name .. and an empty name are dropped. Joined to /pub, the first
        // would lead to /pub/../../etc/passwd, outside the folder listed. Dropping them does not
        // fail the listing, so the entry named fine still arrives.
        curl.always("printf 'type=file;size=1; ../../etc/passwd\\r\\ntype=file;size=1; a/b\\r\\n"
                    "type=dir; ..\\r\\ntype=file;size=1; \\r\\ntype=file;size=2; fine\\r\\n'");
        FTPFileSystem fs = curl.backend();
        const QList<FileItem> items = fs.list(u"/pub"_s, {});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].path, u"/pub/fine"_s);
    }

    // A data connection cut inside the last line, even when the server then reports success,
    // leaves a line that is not an entry: the listing fails rather than invent one.
    void listingCutInsideItsLastLineIsIncomplete_data()
    {
        QTest::addColumn<QByteArray>("steps"); // MLSD run; the LIST run when MLSD is refused
        QTest::addColumn<bool>("mlsd");
        // The line for data.b lacks just its line end and otherwise reads like a full entry,
        // though it could be the beginning of data.bak. The C++ literal puts real CR and LF bytes
        // between the shell's quotes here, where other steps leave \r\n for printf to expand.
        QTest::newRow("MLSD") << QByteArray("printf 'type=file;size=1; data.a\r\ntype=file;size=2; data.b'") << true;
        // The cut falls inside the year, so the second line has no name at all.
        QTest::newRow("LIST") << QByteArray("printf -- '-rw-r--r-- 1 u g 5 Jan 1 2020 data.a\r\n-rw-r--r-- 1 u g 5 Jan 1 20'")
                              << false;
    }
    void listingCutInsideItsLastLineIsIncomplete()
    {
        QFETCH(QByteArray, steps);
        QFETCH(bool, mlsd);
        FakeCurl curl;
        // With LIST the refused MLSD takes run 1, and the cut listing comes in run 2.
        if (mlsd) {
            curl.step(1, steps);
        } else {
            curl.step(1, "echo 'curl: (8) Got a 500 ftp-server response when 150 was expected' >&2; exit 8");
            curl.step(2, steps);
        }
        FTPFileSystem fs = curl.backend();
        QCOMPARE(errorOf([&] { fs.list(u"/pub"_s, {}); }),
                 std::optional(PemoError::generic(
                     L(u"Die Auflistung von „/pub“ kam unvollständig an; der Ordner wurde nicht gelesen."_s,
                       u"The listing of “/pub” arrived incomplete; the folder was not read."_s))));
    }

    // The entries and the memory one listing keeps are bounded, whichever is reached first;
    // entries that are dropped count too.
    void listingBounds_data()
    {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<ListingBounds>("bounds");
        QTest::addColumn<std::optional<PemoError>>("error");
        // At most 500 entries, with a memory limit of 1 GiB that 600 short entries do not come
        // near, so in these rows the entry limit is the one that acts.
        const ListingBounds fewEntries{500, qint64(1) << 30};
        // 600 entries against a limit of 500: the listing fails as a whole instead of returning
        // the first 500.
        QTest::newRow("entries") << QByteArray("for i in $(seq 1 600); do printf 'type=file;size=1; f%d\r\n' $i; done")
                                 << fewEntries << std::optional(listingTooLong(u"/pub"_s, 500));
        QTest::newRow("entries, every one dropped")
            << QByteArray("for i in $(seq 1 600); do printf 'type=dir; ..\r\n'; done") << fewEntries
            << std::optional(listingTooLong(u"/pub"_s, 500));
        // About 900 bytes kept per entry: 64 KiB hold some 70 of them.
        QTest::newRow("memory kept, long names")
            << QByteArray("n=$(printf '%0200d' 0); for i in $(seq 1 600); do printf 'type=file;size=1; %s%d\r\n' $n $i; done")
            << ListingBounds{2'000'000, 64 * 1024} << std::optional(listingTooLarge(u"/pub"_s, 64 * 1024));
    }
    void listingBounds()
    {
        QFETCH(QByteArray, step);
        QFETCH(ListingBounds, bounds);
        QFETCH(std::optional<PemoError>, error);
        FakeCurl curl;
        curl.always(step);
        // Built by hand because FakeCurl::backend() has no parameter for the bounds.
        FTPFileSystem fs(u"ftp.example.com"_s, 21, u"user"_s, u"secret"_s, false, false, curl.program(), bounds);
        QCOMPARE(errorOf([&] { fs.list(u"/pub"_s, {}); }), error);
    }

    // A listing that never ends is cut off rather than read into memory without bound.
    void endlessListingIsRefused()
    {
        FakeCurl curl;
        // exec replaces the shell with yes, so the process the backend started is the one that
        // writes, and ending it ends the output. No bounds are passed here, so the backend's
        // defaults apply.
        curl.always("exec yes 'type=file;size=1; same name'");
        FTPFileSystem fs = curl.backend();
        const auto error = errorOf([&] { fs.list(u"/pub"_s, {}); });
        QCOMPARE(error, std::optional(PemoError::generic(L(u"Die Auflistung von „/pub“ ist zu groß, um sie zu lesen."_s,
                                                             u"The listing of “/pub” is too large to be read."_s))));
        // A listing that is too large is no reason to try LIST, which would bring the same entries
        // again.
        QCOMPARE(curl.runs(), 1);
    }

    void cancellation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("step");
        // The ready file tells the test that the script is running, so the stop arrives in the
        // middle of the run. exec lets sleep take the place of the shell, so a signal reaches it
        // directly.
        const QByteArray waits = "touch \"$dir/ready\"; exec sleep 30\n";
        // Ends with a status that would otherwise be mapped to a failure.
        const QByteArray failsOnTerm = "trap 'exit 7' TERM; touch \"$dir/ready\"; while :; do sleep 0.05; done\n";
        // The rows with exit 7 matter for the order of the checks: status 7 alone means an
        // unreachable host, so the stop has to be looked at before the status.
        QTest::newRow("listing") << u"list"_s << waits;
        QTest::newRow("listing, exit 7 on TERM") << u"list"_s << failsOnTerm;
        QTest::newRow("command") << u"mkdir"_s << waits;
        QTest::newRow("download") << u"download"_s << waits;
        QTest::newRow("download, exit 7 on TERM") << u"download"_s << failsOnTerm;
        QTest::newRow("upload, curl not reading") << u"upload"_s << waits;
        QTest::newRow("upload, exit 7 on TERM") << u"upload"_s << failsOnTerm;
    }
    void cancellation()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, step);
        FakeCurl curl;
        curl.always(step);
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"big"_s);
        // More than any pipe holds, so the upload blocks on a curl that does not read.
        QVERIFY(writeFile(file, patterned(8 * 1024 * 1024)));
        const QStringList before = curlFiles();

        std::stop_source stop;
        // Waits until the script is up and then requests the stop. Declared after stop, so it is
        // destroyed and joined first, while stop still exists. Its own token ends the loop if the
        // script did not get that far.
        std::jthread canceller([&, ready = curl.path(u"ready"_s)](std::stop_token own) {
            while (!own.stop_requested() && !QFile::exists(ready))
                std::this_thread::sleep_for(10ms);
            stop.request_stop();
        });
        const auto error = errorOf([&] {
            if (operation == u"list"_s)
                fs.list(u"/"_s, stop.get_token());
            else if (operation == u"mkdir"_s)
                fs.createDirectory(u"/d"_s, stop.get_token());
            else if (operation == u"download"_s)
                fs.download(u"/f"_s, local.filePath(u"down"_s), 0, {}, stop.get_token());
            else
                fs.upload(file, u"/f"_s, 0, {}, stop.get_token());
        });
        QCOMPARE(error, std::optional(PemoError::cancelled()));
        // A stopped command is not taken for a passing failure, so it is not run again.
        QCOMPARE(curl.runs(), 1);
        // A cancelled run must leave no pemo-curl file behind in the temporary folder.
        QCOMPARE(curlFiles(), before);
    }

    // A stopped upload ends curl's input instead of killing it, so that curl can finish the
    // transfer with exactly the bytes it was given and nothing reaches the server later.
    void stoppedUploadEndsItsInput()
    {
        // The script reports ready, then waits for the stopped file for up to 6000 rounds of 10
        // ms, about a minute. After that it reads its input to the end and creates ended, which a
        // killed process could not do.
        FakeCurl curl;
        // curl reads only once the stop is in, so that the stop lands before the file is through.
        curl.always("touch \"$dir/ready\"; w=0; while [ ! -e \"$dir/stopped\" ] && [ $w -lt 6000 ]; do "
                    "sleep 0.01; w=$((w+1)); done; readData; touch \"$dir/ended\"\n");
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"big"_s);
        const QByteArray contents = patterned(8 * 1024 * 1024);
        QVERIFY(writeFile(file, contents));
        std::stop_source stop;
        std::jthread canceller(
            [&, ready = curl.path(u"ready"_s), stopped = curl.path(u"stopped"_s)](std::stop_token own) {
                while (!own.stop_requested() && !QFile::exists(ready))
                    std::this_thread::sleep_for(10ms);
                // The stop is requested before the stopped file appears. In the other order the
                // script could read on and take the whole file before the stop is seen.
                stop.request_stop();
                // Opening the file for writing creates it, which is all the script looks for.
                QFile(stopped).open(QIODevice::WriteOnly);
            });
        ProgressLog progress;
        const auto error = errorOf([&] { fs.upload(file, u"/f"_s, 0, progress.callback(), stop.get_token()); });
        QCOMPARE(error, std::optional(PemoError::cancelled()));
        QVERIFY(QFile::exists(curl.path(u"ended"_s)));
        const QByteArray received = curl.data(1);
        // The file has 8 MiB, more than the pipe takes in while the script is not reading, so part
        // of it must have been held back.
        QVERIFY(received.size() < contents.size());
        QCOMPARE(received, contents.first(received.size()));
        // The last position reported has to equal the bytes curl received, since a caller that
        // resumes goes by that number. No report at all counts as 0.
        const qint64 reported = progress.values.isEmpty() ? 0 : progress.values.last();
        QCOMPARE(qint64(received.size()), reported);
    }

    // The token is already stopped when the listing begins, so it has to be checked before a
    // process is started and not just while one runs.
    void stopBeforeStartRunsNothing()
    {
        FakeCurl curl;
        FTPFileSystem fs = curl.backend();
        std::stop_source stop;
        stop.request_stop();
        QCOMPARE(errorOf([&] { fs.list(u"/"_s, stop.get_token()); }), std::optional(PemoError::cancelled()));
        QCOMPARE(curl.runs(), 0);
    }

    // The upload's standard input carries the data, so its configuration comes through a
    // pipe of its own that only this curl holds; no file is written for it.
    void uploadConfigurationThroughPrivatePipe()
    {
        FakeCurl curl;
        // The quote in the password and the TLS flag show that the configuration is built by the
        // same rules when it comes through the pipe.
        FTPFileSystem fs = curl.backend(u"user"_s, u"top\"secret"_s, u"ftp.example.com"_s, 21, true, false);
        QTemporaryDir local;
        const QString file = local.filePath(u"up"_s);
        const QByteArray contents = patterned(600 * 1024);
        QVERIFY(writeFile(file, contents));
        const QStringList before = curlFiles();
        ProgressLog progress;
        fs.upload(file, u"/in/up.bin"_s, 0, progress.callback(), {});

        QCOMPARE(curl.runs(), 1);
        QCOMPARE(curl.configKind(1), QByteArray("pipe"));
        // The upload configuration also has ftp-create-dirs, which stands before ssl-reqd.
        QCOMPARE(curl.config(1), fixedLines("\"user:top\\\"secret\"", true) + "ssl-reqd\n");
        const QStringList arguments = curl.arguments(1);
        // Descriptor 3 is the reading end of the configuration pipe, and the dash after -T takes
        // the file from standard input. The two numbers depend on each other: the pipe has to sit
        // at 3 for this path to work.
        QCOMPARE(arguments, (QStringList{u"-q"_s, u"-K"_s, u"/dev/fd/3"_s, u"-T"_s, u"-"_s,
                                         u"ftp://ftp.example.com:21//in/up.bin"_s}));
        QVERIFY(!arguments.join(u'\n').contains(u"secret"_s));
        // Standard input, output, error and the configuration: no other pipe reached it.
        QCOMPARE(curl.pipes(1), (QStringList{u"0"_s, u"1"_s, u"2"_s, u"3"_s}));
        QCOMPARE(curl.data(1), contents);
        // The file has 614400 bytes and is sent in blocks of 262144. The position is reported
        // after each: 262144, 524288, and 614400 after the remaining 90112.
        QCOMPARE(progress.values, (QList<qint64>{262144, 524288, 614400}));
        QCOMPARE(curlFiles(), before);
    }

    void otherRunsGetNoExtraDescriptor()
    {
        FakeCurl curl;
        FTPFileSystem fs = curl.backend();
        fs.createDirectory(u"/d"_s, {});
        // With the configuration on standard input no fourth pipe is needed, and none may slip
        // through to the child by accident.
        QCOMPARE(curl.pipes(1), (QStringList{u"0"_s, u"1"_s, u"2"_s}));
    }

    // A resume asks the server for the file's size right before sending and appends only
    // when that is exactly the position reached; any other answer starts the upload over.
    void uploadResume_data()
    {
        QTest::addColumn<QByteArray>("head"); // the first run's step: the answers to SIZE
        QTest::addColumn<bool>("appends");
        // The size is found by its field name, with another header line in front of it.
        QTest::newRow("server holds the 5 reached")
            << QByteArray("printf 'Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Length: 5\r\n'") << true;
        QTest::newRow("field name in another case") << QByteArray("printf 'content-length: 5\r\n'") << true;
        // Appending from position 5 to a file of 3 bytes would leave out two. With 7 bytes there,
        // as in the next row, two would be in the file twice.
        QTest::newRow("server holds less") << QByteArray("printf 'Content-Length: 3\r\n'") << false;
        QTest::newRow("server holds more") << QByteArray("printf 'Content-Length: 7\r\n'") << false;
        QTest::newRow("server holds 0") << QByteArray("printf 'Content-Length: 0\r\n'") << false;
        QTest::newRow("no size answered") << QByteArray("printf 'Accept-ranges: bytes\r\n'") << false;
        // The value has to be a number as a whole: reading 5x as 5 would lead to an append on a
        // doubtful answer.
        QTest::newRow("size not a number") << QByteArray("printf 'Content-Length: 5x\r\n'") << false;
        // A missing file is an answer to the size question and not a failure of the upload, which
        // then sends the file from its beginning.
        QTest::newRow("remote file missing") << QByteArray("echo 'curl: (78) RETR response: 550' >&2; exit 78")
                                             << false;
    }
    void uploadResume()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, appends);
        FakeCurl curl;
        curl.step(1, head);
        curl.step(2, "readData");
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"f"_s);
        QVERIFY(writeFile(file, "0123456789"));
        ProgressLog progress;
        fs.upload(file, u"/d/f"_s, 5, progress.callback(), {});
        // Run 1 asks for the size and run 2 sends, so a resume costs one run more than a fresh
        // upload.
        QCOMPARE(curl.runs(), 2);
        QCOMPARE(curl.arguments(1).mid(3), (QStringList{u"--head"_s, u"ftp://ftp.example.com:21//d/f"_s}));
        QStringList expected{u"-q"_s, u"-K"_s, u"/dev/fd/3"_s, u"-T"_s, u"-"_s};
        if (appends)
            expected.append(u"--append"_s);
        expected.append(u"ftp://ftp.example.com:21//d/f"_s);
        QCOMPARE(curl.arguments(2), expected);
        // Appending sends 56789, the part from position 5 on; starting over sends all ten bytes.
        QCOMPARE(curl.data(2), QByteArray("0123456789").mid(appends ? 5 : 0));
        // Progress is the position in the file and not the number of bytes sent, so it ends at 10
        // even when five bytes were enough.
        QCOMPARE(progress.values, QList<qint64>{10});
    }

    // A local file shorter than the position reached cannot be continued.
    void uploadResumePastTheLocalFileStartsOver()
    {
        FakeCurl curl;
        // The server's size and the position agree at 12, so the length of the local file, 10
        // bytes, is the one thing that rules out the append.
        curl.step(1, "printf 'Content-Length: 12\r\n'");
        curl.step(2, "readData");
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"f"_s);
        QVERIFY(writeFile(file, "0123456789"));
        fs.upload(file, u"/d/f"_s, 12, {}, {});
        QVERIFY(!curl.arguments(2).contains(u"--append"_s));
        QCOMPARE(curl.data(2), QByteArray("0123456789"));
    }

    // The local file is looked at before curl starts, so the error is about that file and the
    // server is not contacted.
    void uploadOfMissingLocalFile()
    {
        FakeCurl curl;
        FTPFileSystem fs = curl.backend();
        const auto error = errorOf([&] { fs.upload(u"/nonexistent/here"_s, u"/f"_s, 0, {}, {}); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::localFile);
        QCOMPARE(curl.runs(), 0);
    }

    void download_data()
    {
        QTest::addColumn<QByteArray>("existing"); // the local file before; empty: none
        QTest::addColumn<qint64>("resumeFrom");
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<QByteArray>("result");
        // The steps append to the -o file and do not empty it. A fresh download therefore has the
        // right contents only if the backend clears an old file first; otherwise the next row
        // would end in "old contentsnew".
        QTest::newRow("fresh") << QByteArray() << qint64(0) << QByteArray("printf hello >> \"$out\"") << QByteArray("hello");
        QTest::newRow("fresh replaces an old file") << QByteArray("old contents") << qint64(0)
                                                    << QByteArray("printf new >> \"$out\"") << QByteArray("new");
        // The script writes nothing here, yet the local file has to exist afterwards, so the
        // backend itself must create it.
        QTest::newRow("empty server file") << QByteArray() << qint64(0) << QByteArray("true") << QByteArray("");
        // The three bytes on disk stay and curl adds its three, which makes abcdef. Progress then
        // ends at 6, the size of the whole file.
        QTest::newRow("resume keeps the prefix") << QByteArray("abc") << qint64(3)
                                                 << QByteArray("printf def >> \"$out\"") << QByteArray("abcdef");
    }
    void download()
    {
        QFETCH(QByteArray, existing);
        QFETCH(qint64, resumeFrom);
        QFETCH(QByteArray, step);
        QFETCH(QByteArray, result);
        FakeCurl curl;
        curl.always(step);
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"down load"_s);
        if (!existing.isEmpty())
            QVERIFY(writeFile(file, existing));
        ProgressLog progress;
        fs.download(u"/pub/a#b"_s, file, resumeFrom, progress.callback(), {});
        // The start position follows -C even when it is 0. The local path is passed as one
        // argument with its space, while the # of the server path is encoded in the URL.
        QCOMPARE(curl.arguments(1), (QStringList{u"-q"_s, u"-K"_s, u"-"_s, u"-C"_s, QString::number(resumeFrom),
                                                 u"-o"_s, file, u"ftp://ftp.example.com:21//pub/a%23b"_s}));
        QVERIFY(QFile::exists(file));
        QCOMPARE(readFile(file), result);
        // At least one report is required, for the empty file too, where the last position is 0.
        QVERIFY(!progress.values.isEmpty());
        QCOMPARE(progress.values.last(), qint64(result.size()));
    }

    void downloadReportsWhileRunning()
    {
        FakeCurl curl;
        // The rest comes once the first five bytes were reported.
        curl.always("printf 12345 >> \"$out\"; w=0; while [ ! -e \"$dir/reported\" ] && [ $w -lt 6000 ]; do "
                    "sleep 0.01; w=$((w+1)); done; printf 67890 >> \"$out\"");
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        ProgressLog progress;
        const TransferProgress log = progress.callback();
        // Position 5 creates the file the script waits for, and then the other five bytes follow.
        // If reports came only at the end, the script would go on by itself after about a minute
        // and position 5 would be missing.
        fs.download(u"/f"_s, local.filePath(u"f"_s), 0,
                    [&log, reported = curl.path(u"reported"_s)](qint64 position) {
                        log(position);
                        if (position == 5)
                            QFile(reported).open(QIODevice::WriteOnly);
                    },
                    {});
        QVERIFY2(progress.values.contains(5), qPrintable(QString::number(progress.values.size())));
        QCOMPARE(progress.values.last(), 10);
        // A position may be reported twice, but it must not go back.
        for (int i = 1; i < progress.values.size(); ++i)
            QVERIFY(progress.values[i - 1] <= progress.values[i]);
    }

    void failedDownloadKeepsWhatArrived()
    {
        FakeCurl curl;
        // Three bytes arrive before curl gives up with status 18. They have to stay on disk, where
        // a later download can go on from position 3.
        curl.always("printf par >> \"$out\"; echo 'curl: (18) Transferred a partial file' >&2; exit 18");
        FTPFileSystem fs = curl.backend();
        QTemporaryDir local;
        const QString file = local.filePath(u"f"_s);
        QCOMPARE(errorOf([&] { fs.download(u"/f"_s, file, 0, {}, {}); }), PemoError::connectionLost());
        QCOMPARE(readFile(file), QByteArray("par"));
    }
};

// The tests start child processes but open no window, so a core application is enough.
QTEST_GUILESS_MAIN(FTPCurlRunTests)
#include "FTPCurlRunTests.moc"
