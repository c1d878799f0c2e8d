#include "LinuxPlatform.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

#include "ServerHandOver.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Looking the program up on PATH and forking wait for the disk: they run on a thread of
// their own, one start after the other, so the window never waits for them.
QThreadPool& launcher()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}

// On the launcher's thread.
void launch(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.startDetached();
}

void startDetached(const QString& name, const QStringList& arguments)
{
    launcher().start([name, arguments] {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty()) {
            qWarning("ftp-pemo: %s is not installed", qUtf8Printable(name));
            return;
        }
        launch(program, arguments);
    });
}

} // namespace

Platform& desktopPlatform()
{
    static LinuxPlatform platform;
    return platform;
}

void LinuxPlatform::open(const QUrl& url)
{
    // A URL always begins with its scheme, so xdg-open never reads it as an option.
    startDetached(u"xdg-open"_s, {url.toString(QUrl::FullyEncoded)});
}

std::optional<QString> LinuxPlatform::findProgram(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void LinuxPlatform::runInTerminal(const QString& script)
{
    launcher().start([script] {
        LinuxPlatform platform; // its PATH lookup, here off the main thread
        const std::optional<QStringList> command = ServerHandOver::terminalCommand(platform, script);
        if (!command) {
            qWarning("ftp-pemo: no terminal program is installed");
            return;
        }
        launch(command->first(), command->mid(1));
    });
}

} // namespace pemo
