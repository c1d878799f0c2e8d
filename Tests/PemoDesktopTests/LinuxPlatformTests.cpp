// The Linux desktop behind the platform seam, with fake xdg-open and x-terminal-emulator
// first on PATH: what reaches their command lines.

#include <QtTest>

#include <QFile>
#include <QUrl>

#include "L10n.hpp"
#include "LinuxPlatform.hpp"
#include "PemoError.hpp"
#include "Session/ServerHandOver.hpp"
#include "Support/FakePrograms.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

// Each test puts fake programs on PATH, has a new LinuxPlatform start one of them, and then checks
// the arguments the fake received or the message of the exception thrown.
class LinuxPlatformTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void programsGetOnlyTheirArguments()
    {
        const FakePrograms fakes({u"xdg-open"_s, u"x-terminal-emulator"_s});
        LinuxPlatform platform;
        QCOMPARE(platform.findProgram(u"xdg-open"_s), std::optional<QString>(fakes.path(u"xdg-open"_s)));
        QVERIFY(!platform.findProgram(u"surely-no-such-program-here"_s));

        // The space and the leading dash are deliberate: as a file URL the path arrives as one
        // argument, with the space as %20, and it starts with "file:", so it cannot be taken for
        // an option.
        platform.open(QUrl::fromLocalFile(u"/tmp/a folder/-x.txt"_s));
        QTRY_VERIFY_WITH_TIMEOUT(fakes.ran(u"xdg-open"_s), waitMs);
        // The fake runs as a separate process, so its arguments are polled for rather than
        // compared once.
        QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(u"xdg-open"_s), QStringList{u"file:///tmp/a%20folder/-x.txt"_s},
                                  waitMs);

        platform.runInTerminal(u"/home/u/.cache/ftp-pemo/terminal/ID.command"_s);
        QTRY_VERIFY_WITH_TIMEOUT(fakes.ran(u"x-terminal-emulator"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(u"x-terminal-emulator"_s),
                                  (QStringList{u"-e"_s, u"/home/u/.cache/ftp-pemo/terminal/ID.command"_s}), waitMs);
    }

    // Without a file manager to show the files, the first one's folder opens.
    void revealingWithoutAFileManagerOpensTheFolder()
    {
        const FakePrograms fakes({u"xdg-open"_s});
        LinuxPlatform platform;
        // The files lie in two folders, but a single argument is expected: /tmp/a folder, from the
        // first file. /tmp/other is not passed on.
        platform.reveal({u"/tmp/a folder/x.txt"_s, u"/tmp/other/y.txt"_s});
        QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(u"xdg-open"_s), QStringList{u"file:///tmp/a%20folder"_s}, waitMs);
    }

    // What the window reports when the desktop's program is missing or cannot be run.
    void aProgramThatCannotStartThrows_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no xdg-open") << u"unrelated"_s << QByteArray() << false
                                     << userMessage(PemoError::localFile(L(u"„xdg-open“ ist nicht installiert."_s,
                                                                           u"“xdg-open” is not installed."_s)));
        // The program file exists, yet starting it fails because the interpreter in its #! line
        // does not. The system reports that as a missing file, hence the expected text.
        QTest::newRow("xdg-open without its interpreter")
            << u"xdg-open"_s << QByteArray("#!/nonexistent/sh\n") << false
            << L(u"xdg-open konnte nicht gestartet werden: Datei oder Ordner nicht vorhanden"_s,
                 u"Could not start xdg-open: No such file or folder"_s);
        QTest::newRow("no terminal") << u"unrelated"_s << QByteArray() << true << ServerHandOver::noTerminalMessage();
        QTest::newRow("a terminal without its interpreter")
            << u"xterm"_s << QByteArray("#!/nonexistent/sh\n") << true
            << L(u"xterm konnte nicht gestartet werden: Datei oder Ordner nicht vorhanden"_s,
                 u"Could not start xterm: No such file or folder"_s);
    }

    void aProgramThatCannotStartThrows()
    {
        QFETCH(QString, installed);
        QFETCH(QByteArray, script);
        QFETCH(bool, terminal);
        QFETCH(QString, expected);
        const FakePrograms fakes({installed});
        // Truncating the existing fake keeps its permission bits, so it stays executable and fails
        // on its interpreter instead. The file closes at the end of this block, which flushes the
        // script before it is started.
        if (!script.isEmpty()) {
            QFile file(fakes.path(installed));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(script);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH is replaced, not extended, so that an xdg-open or terminal installed on the machine
        // cannot be found in place of the fake.
        qputenv("PATH", QFile::encodeName(fakes.path(QString())));
        LinuxPlatform platform;
        // Stays empty if nothing is thrown, which then fails the comparison with the expected
        // message.
        std::optional<QString> failure;
        try {
            if (terminal)
                platform.runInTerminal(u"/c/ID.command"_s);
            else
                platform.open(QUrl::fromLocalFile(u"/tmp/x.txt"_s));
        } catch (const std::exception& error) {
            failure = userMessage(error);
        }
        // Restored before the comparison, because a failing QCOMPARE returns from the function at
        // once and would leave the changed PATH to later rows.
        qputenv("PATH", path);
        QCOMPARE(failure, std::optional<QString>(expected));
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(LinuxPlatformTests)
#include "LinuxPlatformTests.moc"
