#include "LinuxPlatform.hpp"

#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include "FileManager.hpp"
#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"
#include "Session/ServerHandOver.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

void launch(const QStringList& command)
{
    try {
        startDetached(command.first(), command.mid(1));
    } catch (...) {
        throw notStarted(QFileInfo(command.first()).fileName(), std::current_exception());
    }
}

// Starts waiting for the disk run here, one after the other, so the window never waits.
QThreadPool& launcher()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}

} // namespace

void openInBackground(const QUrl& url)
{
    launcher().start([url] {
        try {
            LinuxPlatform().open(url);
        } catch (const PemoError& error) {
            qWarning("ftp-pemo: %s", qUtf8Printable(error.fullMessage()));
        }
    });
}

void LinuxPlatform::open(const QUrl& url)
{
    // A URL always begins with its scheme, so xdg-open never reads it as an option.
    launch({requireProgram(*this, u"xdg-open"_s), url.toString(QUrl::FullyEncoded)});
}

void LinuxPlatform::reveal(const QStringList& paths) { revealInFileManager(paths); }

std::optional<QString> LinuxPlatform::findProgram(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void LinuxPlatform::runInTerminal(const QString& script)
{
    const std::optional<QStringList> command = ServerHandOver::terminalCommand(*this, script);
    if (!command)
        throw PemoError::generic(ServerHandOver::noTerminalMessage());
    launch(*command);
}

} // namespace pemo
