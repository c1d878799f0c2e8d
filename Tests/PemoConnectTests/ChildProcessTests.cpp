/*
 * Runs real programs such as sh, cat, sleep and printf to pin down how child processes start,
 * stream, stop and end. Tests fill a ChildProcessOptions through command or shell, switch on the
 * pipes they need, and then either let runProcess carry the whole run or drive a ChildProcess by
 * hand. Failures to start surface as exceptions from the constructor, while the way a started
 * child ended is read from its exit status. The stop tests pair a stop source with a child that
 * would sleep for 120 seconds, so an early end proves the stop worked. Two tests use the
 * ProcessExit latch alone, with threads in place of a process. Tests share no members, so each can
 * run alone.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"
#include "Posix/ProcessExit.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Streams, environment and working folder keep their defaults, and by default no stream is a pipe.
// A test that wants to write to or read from the child must set ChildStream::pipe itself.
ChildProcessOptions command(const QString& program, const QStringList& arguments = {})
{
    ChildProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    return options;
}

// The script travels as the one argument after -c, so here a shell does interpret quotes,
// variables and separators, unlike with command.
ChildProcessOptions shell(const QString& script)
{
    return command(u"/bin/sh"_s, {u"-c"_s, script});
}

// A payload that differs at every position, so a lost, doubled or swapped chunk shows.
QByteArray payload(qsizetype size, quint32 seed)
{
    // A xorshift generator. Its state must not be 0, which it would never leave; the + 1 makes
    // seed 0 start at 1. The multiplier is odd, so different seeds start from different states.
    // Each byte is the low one of a state, and the same size and seed give the same bytes, which
    // lets a test rebuild its expected data.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

// Signal 0 only asks whether the process exists. A child that has ended but was not waited for
// still exists as a zombie, so ESRCH means it was collected too. The pid may be reused later, so
// ask soon after the end.
bool isReaped(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

class ChildProcessTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitStatus_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // Holds the exit code, or the signal's number where signalled is true. The flag is what
        // tells an exit with 9 from a death by SIGKILL, which is also 9.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("true") << u"true"_s << QStringList{} << 0 << false;
        QTest::newRow("false") << u"false"_s << QStringList{} << 1 << false;
        QTest::newRow("exit 7") << u"/bin/sh"_s << QStringList{u"-c"_s, u"exit 7"_s} << 7 << false;
        // The largest value an exit status can carry in its eight bits.
        QTest::newRow("exit 255") << u"/bin/sh"_s << QStringList{u"-c"_s, u"exit 255"_s} << 255 << false;
        // $$ is the shell's own pid, so the direct child dies by the signal, not some process
        // below it.
        QTest::newRow("killed by KILL") << u"/bin/sh"_s << QStringList{u"-c"_s, u"kill -KILL $$"_s} << SIGKILL << true;
        QTest::newRow("killed by SEGV") << u"/bin/sh"_s << QStringList{u"-c"_s, u"kill -SEGV $$"_s} << SIGSEGV << true;
    }
    void exitStatus()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(bool, signalled);
        const ProcessResult result = runProcess(command(program, arguments), {}, {});
        QCOMPARE(result.status.code, code);
        QCOMPARE(result.status.signalled, signalled);
        QCOMPARE(result.status.succeeded(), code == 0 && !signalled);
    }

    void missingProgramFailsToStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("absolute path") << u"/nonexistent/pemo-no-such-program"_s;
        QTest::newRow("name not in PATH") << u"pemo-no-such-program"_s;
        // An empty name must give the same ENOENT as a missing file.
        QTest::newRow("empty") << QString();
    }
    void missingProgramFailsToStart()
    {
        QFETCH(QString, program);
        try {
            // The constructor itself must throw. A child that started and then exited with a code
            // such as 127 would count as a failure here.
            ChildProcess child(command(program));
            QFAIL("a missing program started");
        } catch (const std::system_error& error) {
            QCOMPARE(error.code().value(), ENOENT);
        }
    }

    void fileThatIsNoProgramFailsToStart_data()
    {
        QTest::addColumn<QFile::Permissions>("permissions");
        QTest::addColumn<int>("error");
        // With no execute bit set for anyone, even root is refused.
        QTest::newRow("not executable") << (QFile::ReadOwner | QFile::WriteOwner) << EACCES;
        // No fallback to a shell for an executable text without an interpreter line.
        QTest::newRow("executable text") << (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) << ENOEXEC;
    }
    void fileThatIsNoProgramFailsToStart()
    {
        QFETCH(QFile::Permissions, permissions);
        QFETCH(int, error);
        QTemporaryDir dir;
        // The script would create this file, so its absence shows that nothing interpreted the
        // text.
        const QString marker = dir.filePath(u"ran"_s);
        QFile file(dir.filePath(u"script"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("touch '" + QFile::encodeName(marker) + "'\n");
        // Closing flushes the text and gives up the write handle; Linux refuses to execute a file
        // that is still open for writing, with ETXTBSY instead of the expected error.
        file.close();
        QVERIFY(file.setPermissions(permissions));
        try {
            ChildProcess child(command(file.fileName()));
            QFAIL("a file that is no program started");
        } catch (const std::system_error& failure) {
            QCOMPARE(failure.code().value(), error);
        }
        QVERIFY(!QFile::exists(marker));
    }

    void argumentsReachTheProgramUnchanged()
    {
        // No shell is involved: quotes, globs, variables and separators stay text.
        const QStringList arguments{u"a b"_s, u"it's"_s, u"\"q\""_s, u"*"_s, u"$HOME"_s,
                                    u"; rm -rf /"_s, u"-n"_s, u""_s, u"Grüße ✓"_s, u"line\nbreak"_s};
        // printf repeats its format for as long as arguments remain, so each one comes out on a
        // line of its own, and the empty one as an empty line. The program receives a backslash
        // and an n and makes the line break itself.
        QStringList printfArguments{u"%s\\n"_s};
        printfArguments += arguments;
        ChildProcessOptions options = command(u"printf"_s, printfArguments);
        options.output = ChildStream::pipe;
        const ProcessResult result = runProcess(options, {}, {});
        QVERIFY(result.status.succeeded());
        QCOMPARE(QString::fromUtf8(result.output), arguments.join(u'\n') + u'\n');
    }

    void nulInArgumentOrEnvironmentIsRefused()
    {
        // The system takes arguments as C strings, which end at the first NUL: this one would
        // silently arrive as "a".
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 ChildProcess{command(u"true"_s, {u"a"_s + QChar(0) + u"b"_s})});
        ChildProcessOptions options = command(u"true"_s);
        QProcessEnvironment environment;
        environment.insert(u"PEMO_TEST"_s, u"x"_s + QChar(0) + u"y"_s);
        options.environment = environment;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ChildProcess{options});
    }

    void environmentAndWorkingDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // HOME is printed to show that nothing is inherited: it comes out empty, hence the two
        // bars side by side in the expected text.
        ChildProcessOptions options = shell(u"printf '%s|%s|%s' \"$PEMO_TEST\" \"$HOME\" \"$(pwd -P)\""_s);
        QProcessEnvironment environment; // exactly these entries, nothing inherited
        environment.insert(u"PEMO_TEST"_s, u"two words"_s);
        options.environment = environment;
        options.workingDirectory = dir.path();
        options.output = ChildStream::pipe;
        const ProcessResult result = runProcess(options, {}, {});
        QVERIFY(result.status.succeeded());
        // pwd -P resolves symbolic links, so the expected path must be resolved as well, or a
        // linked temporary folder would fail the comparison.
        const QString realDir = QFileInfo(dir.path()).canonicalFilePath();
        QCOMPARE(QString::fromUtf8(result.output), u"two words||"_s + realDir);

        // Without an environment of its own the child inherits the application's.
        qputenv("PEMO_INHERITED", "yes");
        ChildProcessOptions inherited = shell(u"printf %s \"$PEMO_INHERITED\""_s);
        inherited.output = ChildStream::pipe;
        QCOMPARE(runProcess(inherited, {}, {}).output, QByteArray("yes"));
        qunsetenv("PEMO_INHERITED");
    }

    void missingWorkingDirectoryFailsToStart()
    {
        ChildProcessOptions options = command(u"true"_s);
        // The program exists, so the ENOENT below can only come from the folder.
        options.workingDirectory = u"/nonexistent/pemo-folder"_s;
        try {
            ChildProcess child(options);
            QFAIL("started in a missing folder");
        } catch (const std::system_error& error) {
            QCOMPARE(error.code().value(), ENOENT);
        }
    }

    void collectsOutputAndErrorSeparately()
    {
        ChildProcessOptions options = shell(u"printf out; printf err >&2; printf more; exit 3"_s);
        options.output = ChildStream::pipe;
        options.error = ChildStream::pipe;
        const ProcessResult result = runProcess(options, {}, {});
        // A non-zero exit is a result and not an exception, and the output gathered before it is
        // kept.
        QCOMPARE(result.status.code, 3);
        QCOMPARE(result.output, QByteArray("outmore"));
        QCOMPARE(result.error, QByteArray("err"));
    }

    void nullStreamsReadAndWriteNothing()
    {
        // Standard input is the null device (immediate end), output and error go nowhere.
        ChildProcessOptions options = shell(u"cat; printf gone; printf gone >&2"_s);
        // Passing input without an input pipe is no error: the run succeeds all the same.
        const ProcessResult result = runProcess(options, "ignored", {});
        QVERIFY(result.status.succeeded());
        QVERIFY(result.output.isEmpty());
        QVERIFY(result.error.isEmpty());
    }

    void runProcessFeedsLargeInputAndCollectsLargeOutput()
    {
        // Far beyond a pipe's buffer in both directions: input is fed while output is drained.
        const QByteArray data = payload(24 * 1024 * 1024 + 11, 1);
        ChildProcessOptions options = command(u"cat"_s);
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        options.error = ChildStream::pipe;
        const ProcessResult result = runProcess(options, data, {});
        QVERIFY(result.status.succeeded());
        // The sizes go first because a mismatch prints two numbers; the contents are compared with
        // QVERIFY, which prints no bytes.
        QCOMPARE(result.output.size(), data.size());
        QVERIFY(result.output == data);
        QVERIFY(result.error.isEmpty());
    }

    void streamsWrittenAndReadFromSeparateThreads()
    {
        ChildProcessOptions options = command(u"cat"_s);
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        ChildProcess child(options);

        const qsizetype chunk = 1024 * 1024 - 3; // odd size: chunks straddle the pipe's pages
        const int chunks = 48;
        std::vector<QByteArray> sent;
        for (int i = 0; i < chunks; ++i)
            sent.push_back(payload(chunk, i + 7));
        std::atomic<bool> allWritten = true;
        // Writing needs its own thread. cat stops reading once its output pipe is full, so sending
        // all 50,331,504 bytes before the first read would block both sides for good.
        std::jthread writer([&] {
            // The write stands left of the && so that it still runs after an earlier one failed.
            for (const QByteArray& bytes : sent)
                allWritten = child.input().write(bytes) && allWritten;
            // This ends the whole chain: cat sees the end of its input and exits, its output
            // closes, and the read loop below gets its empty array.
            child.input().close();
        });

        QByteArray received;
        received.reserve(chunk * chunks);
        for (;;) {
            // Empty means the end of the stream, not a pause, so the loop may stop on it.
            const QByteArray bytes = child.output().readSome();
            if (bytes.isEmpty())
                break;
            received += bytes;
        }
        // After the join no write is pending and allWritten has its final value.
        writer.join();
        QVERIFY(allWritten);
        QCOMPARE(child.wait(), (ExitStatus{0, false}));
        QCOMPARE(received.size(), chunk * chunks);
        // Reads need not follow the borders of the writes, so the received bytes are cut again at
        // multiples of the chunk size.
        for (int i = 0; i < chunks; ++i)
            QVERIFY2(received.mid(i * chunk, chunk) == sent[i], qPrintable(u"chunk %1"_s.arg(i)));
        QCOMPARE(child.output().readSome(), QByteArray()); // stays at the end
    }

    void writeAfterTheChildHasGoneFailsWithoutSignal()
    {
        ChildProcessOptions options = command(u"true"_s);
        options.input = ChildStream::pipe;
        ChildProcess child(options);
        // Once the child is gone nobody holds the reading end, so the writes must fail rather than
        // settle in the pipe's buffer.
        child.wait();
        // With SIGPIPE at its default this write would end the test binary.
        QVERIFY(!child.input().write(payload(256 * 1024, 3)));
        // One byte would fit into any pipe buffer, so this failure does not depend on the size.
        QVERIFY(!child.input().write("x"));
    }

    void closedInputRefusesWrites()
    {
        ChildProcessOptions options = command(u"cat"_s);
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        ChildProcess child(options);
        QVERIFY(child.input().write("abc"));
        child.input().close();
        // A second close must do no harm.
        child.input().close();
        QVERIFY(!child.input().write("def"));
        // Bytes written before the close still arrive. readAll returns only because the input was
        // closed, as cat would otherwise wait for more.
        QCOMPARE(child.output().readAll(), QByteArray("abc"));
        QVERIFY(child.wait().succeeded());
    }

    void streamsThatAreNoPipes()
    {
        ChildProcess child(command(u"true"_s));
        // Without pipes the three stream objects can still be used: writing reports failure and
        // reading gives an immediate end instead of blocking.
        QVERIFY(!child.input().write("x"));
        QCOMPARE(child.output().readAll(), QByteArray());
        QCOMPARE(child.errorOutput().readSome(), QByteArray());
        QVERIFY(child.wait().succeeded());
    }

    void childGetsNoStrayDescriptorsAndDefaultSigpipe()
    {
        // A descriptor of ours without close-on-exec must not reach the child.
        const int opened = ::open("/dev/null", O_RDONLY);
        QVERIFY(opened >= 0);
        // dup2 leaves close-on-exec off on the copy, so 57 is a descriptor that a plain fork and
        // exec would hand on.
        const int stray = ::dup2(opened, 57);
        ::close(opened);
        QCOMPARE(stray, 57);
        // $$ names the shell, so ls lists the shell's descriptors and not the one it opens itself
        // to read the folder.
        ChildProcessOptions options = shell(u"ls /proc/$$/fd; grep '^SigIgn:' /proc/$$/status"_s);
        options.output = ChildStream::pipe;
        const ProcessResult result = runProcess(options, {}, {});
        ::close(stray);
        QVERIFY(result.status.succeeded());
        QStringList lines = QString::fromLatin1(result.output).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        // grep ran last, so its line has to come off before the descriptor numbers are sorted.
        const QString ignoredLine = lines.takeLast();
        lines.sort();
        QCOMPARE(lines, (QStringList{u"0"_s, u"1"_s, u"2"_s}));
        // SIGPIPE is ignored here, but the child gets the default back.
        bool ok = false;
        // The line reads SigIgn:, a tab and a hexadecimal mask in which signal n has bit n−1.
        // SIGPIPE is 13 on Linux, so the bit tested is 12, or 0x1000.
        const quint64 ignored = ignoredLine.section(u'\t', 1).trimmed().toULongLong(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(ignored & (quint64(1) << (SIGPIPE - 1)), quint64(0));
    }

    void stopRequestTerminatesQuickly()
    {
        std::stop_source stop;
        ChildProcess child(command(u"sleep"_s, {u"120"_s}), stop.get_token());
        QVERIFY(child.running());
        QVERIFY(!child.exitStatus());
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        // Ended by the signal, not by sleep's own end.
        const ExitStatus status = child.wait();
        QCOMPARE(status, (ExitStatus{SIGTERM, true}));
        QVERIFY(!child.running());
        // The status stays available after wait has returned it.
        QCOMPARE(child.exitStatus(), std::optional(status));
        QVERIFY(child.exitLatch().isDone());
    }

    void childIgnoringTermIsKilledAfterTheGrace()
    {
        std::stop_source stop;
        // An ignored signal stays ignored across exec, so sleep does not react to TERM either, and
        // exec keeps the pid, so the child itself is what has to be killed.
        ChildProcessOptions options = shell(u"trap '' TERM; echo ready; exec sleep 120"_s);
        options.output = ChildStream::pipe;
        ChildProcess child(options, stop.get_token());
        // Waiting for this line makes sure the trap is set. A stop sent earlier could end the
        // shell with SIGTERM and miss the case.
        QCOMPARE(child.output().readSome(), QByteArray("ready\n"));
        QElapsedTimer timer;
        timer.start();
        stop.request_stop();
        const ExitStatus status = child.wait();
        QCOMPARE(status, (ExitStatus{SIGKILL, true}));
        // The 50 ms leave room for clocks that do not agree exactly.
        QVERIFY(timer.elapsed() >= ChildProcess::terminationGrace.count() - 50);
        // Killed once the grace is over, long before sleep's own end; how soon after the
        // grace depends on the machine's load.
        QVERIFY2(timer.elapsed() < 60'000, qPrintable(QString::number(timer.elapsed())));
    }

    void runProcessCancelledWhileFeedingAChildThatDoesNotRead()
    {
        // sleep never reads: the feed blocks on the full pipe until the stop ends the child.
        std::stop_source stop;
        ChildProcessOptions options = command(u"sleep"_s, {u"120"_s});
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        QElapsedTimer timer;
        timer.start();
        try {
            // 4 MiB is far more than a pipe holds by default, so the feed is sure to block. The
            // caller must get the cancelled error, not a result that reports a signal.
            runProcess(options, payload(4 * 1024 * 1024, 5), stop.get_token());
            QFAIL("a stopped run returned");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::cancelled);
        }
        // Long before sleep's own end would have closed the pipe.
        QVERIFY2(timer.elapsed() < 60'000, qPrintable(QString::number(timer.elapsed())));
    }

    void stopAlreadyRequestedStartsNothing()
    {
        std::stop_source stop;
        // Requested before the constructor runs, so the child must never exist: cancelled is
        // thrown and the marker file stays absent.
        stop.request_stop();
        QTemporaryDir dir;
        const QString marker = dir.filePath(u"started"_s);
        try {
            ChildProcess child(command(u"touch"_s, {marker}), stop.get_token());
            QFAIL("started despite the stop");
        } catch (const PemoError& error) {
            QCOMPARE(error.kind(), PemoError::Kind::cancelled);
        }
        QVERIFY(!QFile::exists(marker));
    }

    void finishedRunIsNotCancelledByALaterStop()
    {
        std::stop_source stop;
        ChildProcess child(command(u"true"_s), stop.get_token());
        QVERIFY(child.wait().succeeded());
        // The token is still tied to the child, whose pid has been collected and may by now belong
        // to another process.
        stop.request_stop();
        terminateIsHarmlessAfterTheEnd(child);
    }

    void destroyingARunningChildEndsAndReapsIt()
    {
        // Kept outside the block so that it can still be checked once the child object is gone.
        pid_t pid = -1;
        QElapsedTimer timer;
        timer.start();
        {
            ChildProcess child(command(u"sleep"_s, {u"120"_s}));
            pid = child.pid();
            QVERIFY(!isReaped(pid));
        }
        // Ended, not waited for until sleep's own end.
        QVERIFY2(timer.elapsed() < 60'000, qPrintable(QString::number(timer.elapsed())));
        // The destructor must also collect the child: a zombie would still answer the probe.
        QVERIFY(isReaped(pid));
    }

    void parallelRunsDoNotHoldEachOthersPipes()
    {
        // A sibling started meanwhile must not inherit another run's input pipe, or that cat
        // would never see the end of its input.
        constexpr int runs = 8;
        // Sized up front, so each thread writes only its own element and nothing is reallocated
        // under them.
        std::vector<QByteArray> outputs(runs);
        {
            // Leaving this block joins the threads, so the outputs are complete before they are
            // compared.
            std::vector<std::jthread> threads;
            for (int i = 0; i < runs; ++i) {
                threads.emplace_back([&outputs, i] {
                    ChildProcessOptions options = command(u"cat"_s);
                    options.input = ChildStream::pipe;
                    options.output = ChildStream::pipe;
                    // Each run has its own seed, 100 to 107, so bytes that strayed into another
                    // run's output would show.
                    outputs[i] = runProcess(options, payload(512 * 1024, 100 + i), {}).output;
                });
            }
        }
        for (int i = 0; i < runs; ++i)
            QVERIFY(outputs[i] == payload(512 * 1024, 100 + i));
    }

    void exitLatchWakesEveryWaiterOnce()
    {
        ProcessExit exit;
        QVERIFY(!exit.isDone());
        std::atomic<int> woken = 0;
        {
            std::vector<std::jthread> waiters;
            for (int i = 0; i < 4; ++i)
                waiters.emplace_back([&] {
                    // wait returns true for an end and false for a stop, so only waiters woken by
                    // finished are counted.
                    if (exit.wait())
                        ++woken;
                });
            // Gives the waiters time to block; the count of 0 then shows that none returned before
            // the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QCOMPARE(woken.load(), 0);
            exit.finished();
        }
        QCOMPARE(woken.load(), 4);
        exit.finished(); // a second end changes nothing
        QVERIFY(exit.isDone());
        QVERIFY(exit.wait()); // a late waiter returns at once
    }

    void exitLatchWaitEndsOnStop()
    {
        ProcessExit exit;
        std::stop_source stop;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop.request_stop();
        });
        // A wait broken off by a stop reports false and leaves the latch open, so a later finished
        // still counts.
        QVERIFY(!exit.wait(stop.get_token()));
        QVERIFY(!exit.isDone());
        exit.finished();
        QVERIFY(exit.wait(stop.get_token())); // done wins over a stop
    }

private:
    // Runs on a child already waited for: terminating it twice must neither fail nor change the
    // status that wait returns again. A failed check marks the test as failed but returns only
    // from this helper.
    static void terminateIsHarmlessAfterTheEnd(ChildProcess& child)
    {
        child.terminate();
        child.terminate();
        QVERIFY(child.wait().succeeded());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ChildProcessTests)
#include "ChildProcessTests.moc"
