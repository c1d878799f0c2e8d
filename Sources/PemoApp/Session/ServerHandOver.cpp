/*
 * Turns a bookmark into what another program needs to reach its server: a shell script for ssh in
 * a terminal, or the arguments and standard input of a mount program. For a terminal,
 * writeTerminalScript() stores the text of terminalScript(), and terminalCommand() puts the
 * script's path behind an installed terminal. For a drive, mountWithSshfs() relies on
 * sshfsArguments() and mountWithGio() on gioAddress(); both of these consult addressRefusal()
 * before anything is run. The program's result then becomes a MountOutcome through outcomeOf(). No
 * state is held in memory; the script and the mount folder are what stays on disk.
 */
#include "Session/ServerHandOver.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include "HomeFolder.hpp"
#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "ServerText.hpp"
#include "Session/CacheFolders.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::ServerHandOver {

namespace {

bool readsAsOption(const QString& value)
{
    return value.startsWith(u'-');
}

bool hasControlOrBlank(const QString& value)
{
    // isSpace() also covers tabs and line breaks, and the category test adds the other control
    // characters, such as NUL. An empty value gives false, so callers test for emptiness
    // themselves.
    return std::any_of(value.begin(), value.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// The user as the user part of sshfs's "user@host:path". sshfs ends the part before the path
// at the first ":" outside brackets and copies what brackets hold without them; ssh takes the
// user up to the last "@". So each ":" and "[" goes in brackets of its own, and no user names
// another host or a path.
QString sshfsUserPart(const QString& user)
{
    // For example, "a:b[c" becomes "a[:]b[[]c", which sshfs reads back as "a:b[c".
    QString part;
    for (const QChar c : user) {
        if (c == u':' || c == u'[')
            part += u'[' + c + u']';
        else
            part += c;
    }
    return part;
}

} // namespace

std::optional<QString> terminalRefusal(const Bookmark& bookmark)
{
    if (bookmark.kind == ProtocolKind::sftp)
        return std::nullopt;
    return L(u"Ein Terminal gibt es nur für SFTP-Verbindungen (SSH)."_s,
             u"A terminal is only available for SFTP (SSH) connections."_s);
}

QString shellQuoted(const QString& value)
{
    // For example, o'neil becomes 'o'\''neil': the first quoted stretch closes, an escaped quote
    // stands outside it, and a second stretch opens. An empty value becomes '', which the shell
    // still passes on as an argument.
    QString quoted = value;
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

QString terminalScript(const Bookmark& bookmark)
{
    // With exec, ssh takes the place of the shell, so the terminal's program ends when the session
    // does.
    QString line = u"exec /usr/bin/ssh "_s;
    if (bookmark.agentForwarding)
        line += u"-A "_s;
    line += u"-p "_s + QString::number(bookmark.port) + u' ';
    if (!bookmark.username.isEmpty())
        line += u"-l "_s + shellQuoted(bookmark.username) + u' ';
    // The "--" ends ssh's options, so a host beginning with "-" is still read as a host. The user
    // needs no such mark, because -l takes the next word as its value whatever it begins with.
    line += u"-- "_s + shellQuoted(bookmark.host);
    return u"#!/bin/sh\n"_s + line + u'\n';
}

QString writeTerminalScript(const Bookmark& bookmark)
{
    const QString folder = CacheFolders::folder(u"terminal"_s);
    createLocalFolders(folder);
    // Named after the id, which stays unique when two bookmarks share a name and holds no
    // character that could alter the path.
    const QString path = folder + u'/' + bookmark.id.toString(QUuid::WithoutBraces).toUpper() + u".command"_s;
    QSaveFile file(path);
    // Cleared first, so that a value found after a failure does not stem from an earlier call. If
    // it is still zero, the text of QSaveFile is reported instead. The data goes to a temporary
    // file that commit() renames, so a failed write leaves the earlier script whole.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(terminalScript(bookmark).toUtf8()) < 0 || !file.commit())
        throw errno ? localFileError(errno, path) : PemoError::localFile(path, file.errorString());
    // The terminals are given the script's path as the program to run, so it needs the owner's
    // execute bit.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw PemoError::localFile(path, QFile(path).errorString());
    return path;
}

QString invalidAddressMessage(const Bookmark& bookmark);

std::optional<QStringList> terminalCommand(Platform& platform, const QString& script)
{
    // The script is one argument: no terminal here splits it as a command line.
    const QList<std::pair<QString, QStringList>> terminals{
        {u"xdg-terminal-exec"_s, {script}},
        {u"x-terminal-emulator"_s, {u"-e"_s, script}},
        {u"gnome-terminal"_s, {u"--"_s, script}},
        {u"konsole"_s, {u"-e"_s, script}},
        {u"xfce4-terminal"_s, {u"-x"_s, script}},
        {u"kitty"_s, {script}},
        {u"alacritty"_s, {u"-e"_s, script}},
        {u"xterm"_s, {u"-e"_s, script}},
    };
    // The list's order is the preference, and the first program found wins. With just konsole and
    // xterm installed, the result is the path found for konsole, then "-e" and the script.
    for (const auto& [name, arguments] : terminals)
        if (const std::optional<QString> program = platform.findProgram(name))
            return QStringList{*program} + arguments;
    return std::nullopt;
}

QString noTerminalMessage()
{
    return L(u"Es wurde kein Terminalprogramm gefunden. Installieren Sie xdg-terminal-exec oder ein Terminal wie "
             u"GNOME Terminal, Konsole oder xterm."_s,
             u"No terminal program was found. Install xdg-terminal-exec or a terminal such as GNOME Terminal, "
             u"Konsole or xterm."_s);
}

std::optional<QString> addressRefusal(const Bookmark& bookmark)
{
    const QString host = bookmark.host.trimmed();
    // Within an address, "/", "?" and "#" would end the host, and "@" would turn what precedes it
    // into a user: in "a@b" the host is b. A ":" is let through because IPv6 addresses contain it;
    // sshfsArguments() brackets such hosts.
    const bool sound = !host.isEmpty() && !readsAsOption(host) && !hasControlOrBlank(host) &&
                       !host.contains(u'@') && !host.contains(u'/') && !host.contains(u'\\') && !host.contains(u'?') &&
                       !host.contains(u'#') && bookmark.port >= 1 && bookmark.port <= 65535;
    if (sound)
        return std::nullopt;
    return invalidAddressMessage(bookmark);
}

QString invalidAddressMessage(const Bookmark& bookmark)
{
    const QString name = boundedServerText(bookmark.displayName());
    const QString shown = boundedServerText(bookmark.host);
    return L(u"„"_s + name + u"“ lässt sich nicht einbinden: Die Serveradresse „"_s + shown + u"“ ist ungültig."_s,
             u"“"_s + name + u"” cannot be mounted: the server address “"_s + shown + u"” is not valid."_s);
}

std::optional<QString> mountRefusal(const Bookmark& bookmark, Platform& platform)
{
    // Judges the kind and, for SFTP, whether sshfs is there. The address is checked later, when
    // the arguments are built, and gio is looked up by mountWithGio() itself.
    switch (bookmark.kind) {
    case ProtocolKind::sftp:
        if (platform.findProgram(u"sshfs"_s))
            return std::nullopt;
        return L(u"Zum Einbinden von SFTP-Servern braucht Linux die Zusatzsoftware FUSE mit sshfs. Sie ist auf diesem "
                 u"Computer nicht installiert."_s,
                 u"Mounting SFTP servers requires the add-on software FUSE with sshfs. It is not installed on this "
                 u"computer."_s);
    case ProtocolKind::ftp:
    case ProtocolKind::webdav:
    case ProtocolKind::nextcloud:
        return std::nullopt;
    default:
        break;
    }
    const QString name = displayName(bookmark.kind);
    return L(name + u" lässt sich nicht als Laufwerk einbinden."_s, name + u" cannot be mounted as a drive."_s);
}

QString mountPoint(const Bookmark& bookmark)
{
    const QString name = bookmark.name.isEmpty() ? bookmark.host : bookmark.name;
    return expandTilde(u"~"_s) + u"/ftp-pemo-Laufwerke/"_s + CacheFolders::safeComponent(name, bookmark.host);
}

QString sshfsOptionValue(const QString& value)
{
    QString escaped = value;
    // Backslashes must be doubled first; in the other order, the one put before a comma would be
    // doubled too and the comma would split the option again. For example, a,b\c becomes a\,b\\c.
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u","_s, u"\\,"_s);
    return escaped;
}

QStringList sshfsArguments(const Bookmark& bookmark, const QString& remotePath, const QString& mountPoint,
                           bool passwordOnInput)
{
    // The user, or without one the host, opens the first argument, so a leading "-" there would
    // make it an option. This test comes before addressRefusal(), which does not look at the user.
    if (readsAsOption(bookmark.host) || readsAsOption(bookmark.username))
        throw PemoError::generic(
            L(u"„"_s + bookmark.displayName() + u"“ lässt sich nicht einbinden: Server und Benutzername dürfen nicht mit „-“ beginnen."_s,
              u"“"_s + bookmark.displayName() + u"” cannot be mounted: the server and the user name must not begin with “-”."_s));
    if (const std::optional<QString> refusal = addressRefusal(bookmark))
        throw PemoError::generic(*refusal);
    // Without brackets, the first ":" of an IPv6 address would end the host. User "ann", host
    // "::1" and path "/srv" give "ann@[::1]:/srv".
    const QString host = bookmark.host.contains(u':') ? u'[' + bookmark.host + u']' : bookmark.host;
    const QString user = bookmark.username.isEmpty() ? QString() : sshfsUserPart(bookmark.username) + u'@';
    QStringList arguments{user + host + u':' + remotePath, mountPoint, u"-p"_s, QString::number(bookmark.port),
                          u"-o"_s, u"reconnect"_s};
    // The value is escaped after the tilde is expanded, so that a comma in the home folder's own
    // path is covered too.
    if (bookmark.authMethod == AuthMethod::privateKey && !bookmark.privateKeyPath.isEmpty())
        arguments << u"-o"_s << u"IdentityFile="_s + sshfsOptionValue(expandTilde(bookmark.privateKeyPath));
    // Has to agree with the input sent: mountWithSshfs() derives both from the same optional
    // password.
    if (passwordOnInput)
        arguments << u"-o"_s << u"password_stdin"_s;
    return arguments;
}

std::optional<QString> gioAddress(const Bookmark& bookmark, const QString& remotePath)
{
    if (addressRefusal(bookmark))
        return std::nullopt;
    QUrl url;
    if (bookmark.kind == ProtocolKind::ftp) {
        url.setScheme(u"ftp"_s);
        // FTP is mounted from the server's root; remotePath plays no part for this kind.
        url.setPath(u"/"_s);
    } else {
        // GVfs mounts WebDAV as dav/davs; http(s) would be its read-only HTTP backend.
        url.setScheme(bookmark.plainHTTP ? u"dav"_s : u"davs"_s);
        // QUrl is invalid when a host is followed by a path without a leading "/". So "files"
        // becomes "/files", and an empty path "/".
        url.setPath(remotePath.startsWith(u'/') ? remotePath : u'/' + remotePath);
    }
    url.setHost(bookmark.host);
    url.setPort(int(bookmark.port));
    // QUrl leaves the host empty when it rejects one, hence the look at the host after it was set.
    if (!url.isValid() || url.host().isEmpty() || bookmark.port < 1 || bookmark.port > 65535)
        return std::nullopt;
    // Percent-encodes what an address cannot hold as it is: the path "/a b" ends up as "/a%20b".
    return url.toString(QUrl::FullyEncoded);
}

QString mountingMessage(const Bookmark& bookmark)
{
    return L(u"Binde "_s + bookmark.host + u" im Dateimanager ein …"_s,
             u"Mounting "_s + bookmark.host + u" in the file manager…"_s);
}

QString mountedMessage(const QString& path)
{
    return L(u"Eingebunden unter "_s + path + u"."_s, u"Mounted at "_s + path + u"."_s);
}

namespace {

// What a mount program's run mounted, or why it did not: its error output, else its exit.
MountOutcome outcomeOf(const ToolOutcome& outcome, const QString& mounted, const QString& program)
{
    if (outcome.succeeded())
        return {mounted, {}};
    QString reason = outcome.error.trimmed();
    // The reason is never left empty: a silent sshfs with status 1 gives "sshfs exit 1".
    if (reason.isEmpty())
        reason = program + u" exit "_s + QString::number(outcome.status);
    return {std::nullopt, reason};
}

} // namespace

QString mountFailedMessage(const QString& reason)
{
    return L(u"Das Einbinden ist fehlgeschlagen ("_s + reason + u")."_s, u"Mounting failed ("_s + reason + u")."_s);
}

MountOutcome mountWithSshfs(ToolRunner& tools, Platform& platform, const Bookmark& bookmark, const QString& remotePath,
                            const std::optional<QString>& password, std::stop_token stop)
{
    const QString program = requireProgram(platform, u"sshfs"_s);
    const QString folder = mountPoint(bookmark);
    // Built before the folder is made: a missing sshfs or a refused bookmark throws first and
    // leaves no empty mount folder behind.
    const QStringList arguments = sshfsArguments(bookmark, remotePath, folder, password.has_value());
    createLocalFolders(folder);
    std::optional<QByteArray> input;
    // The line break ends the line that sshfs reads. A password that is present but empty is still
    // sent, as a bare line break.
    if (password)
        input = password->toUtf8() + '\n';
    return outcomeOf(tools.run({program, arguments, QDir::homePath(), input}, stop), folder, u"sshfs"_s);
}

MountOutcome mountWithGio(ToolRunner& tools, Platform& platform, const Bookmark& bookmark, const QString& remotePath,
                          const QString& password, std::stop_token stop)
{
    const std::optional<QString> address = gioAddress(bookmark, remotePath);
    // An outcome with neither address nor failure means that no address could be formed; a run
    // that failed carries a reason from outcomeOf().
    if (!address)
        return {};
    // gio asks for the user and then the password, one line each.
    const QByteArray input = bookmark.username.toUtf8() + '\n' + password.toUtf8() + '\n';
    // User and password travel in the input because a program's arguments can be seen in the
    // process list.
    return outcomeOf(tools.run({requireProgram(platform, u"gio"_s), {u"mount"_s, *address}, QDir::homePath(), input}, stop),
                     *address, u"gio"_s);
}

} // namespace pemo::ServerHandOver
