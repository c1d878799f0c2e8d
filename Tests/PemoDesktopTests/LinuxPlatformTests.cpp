// The Linux desktop behind the platform seam, with fake xdg-open and x-terminal-emulator
// first on PATH: what reaches their command lines.

#include <QtTest>

#include <QFile>
#include <QUrl>

#include "../Support/FakePrograms.hpp"
#include "LinuxPlatform.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

class LinuxPlatformTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void programsGetOnlyTheirArguments()
    {
        const FakePrograms fakes({u"xdg-open"_s, u"x-terminal-emulator"_s});
        LinuxPlatform platform;
        QCOMPARE(platform.findProgram(u"xdg-open"_s), std::optional<QString>(fakes.path(u"xdg-open"_s)));
        QVERIFY(!platform.findProgram(u"surely-no-such-program-here"_s));

        platform.open(QUrl::fromLocalFile(u"/tmp/a folder/-x.txt"_s));
        QTRY_VERIFY_WITH_TIMEOUT(fakes.ran(u"xdg-open"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(u"xdg-open"_s), QStringList{u"file:///tmp/a%20folder/-x.txt"_s},
                                  waitMs);

        platform.runInTerminal(u"/home/u/.cache/ftp-pemo/terminal/ID.command"_s);
        QTRY_VERIFY_WITH_TIMEOUT(fakes.ran(u"x-terminal-emulator"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(u"x-terminal-emulator"_s),
                                  (QStringList{u"-e"_s, u"/home/u/.cache/ftp-pemo/terminal/ID.command"_s}), waitMs);
    }
};

QTEST_GUILESS_MAIN(LinuxPlatformTests)
#include "LinuxPlatformTests.moc"
