#include "LinuxPlatform.hpp"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

void startDetached(const QString& name, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        qWarning("ftp-pemo: %s is not installed", qUtf8Printable(name));
        return;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.startDetached();
}

} // namespace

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
    startDetached(u"x-terminal-emulator"_s, {u"-e"_s, script});
}

} // namespace pemo
