#pragma once

// The two places where the server's address goes to another program: an SSH session in a
// terminal window, and the server mounted as a drive (sshfs for SFTP, GVfs's gio for FTP
// and WebDAV). Host, user and options never pass through a shell or a terminal's command
// line, secrets only through standard input, and a host or user that a program could take
// for an option is refused.

#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "Seams/Platform.hpp"
#include "Seams/ToolRunner.hpp"

namespace pemo::ServerHandOver {

// ---- Terminal ----

// Why the bookmark gets no terminal: "A terminal is only available for SFTP (SSH)
// connections." for every kind but SFTP; nothing when it does.
std::optional<QString> terminalRefusal(const Bookmark& bookmark);
// "'" + value + "'" with every "'" written as '\''.
QString shellQuoted(const QString& value);
// "#!/bin/sh\nexec /usr/bin/ssh [-A ]-p <port> [-l <user> ]-- <host>\n", user and host
// quoted; -A with agent forwarding, -l only for a user name.
QString terminalScript(const Bookmark& bookmark);
// Writes the bookmark's script (0700) into the "terminal" cache folder, replacing its earlier
// one, and returns its path. Blocking; throws PemoError::localFile.
QString writeTerminalScript(const Bookmark& bookmark);

// The terminal that runs the script, as a program and its arguments: the desktop's own
// (xdg-terminal-exec), else the first installed of x-terminal-emulator, gnome-terminal,
// konsole, xfce4-terminal, kitty, alacritty and xterm, each with its way to run a program.
// Nothing when none is installed. Looks at the disk.
std::optional<QStringList> terminalCommand(Platform& platform, const QString& script);
// "No terminal program was found. …" for the window's error text.
QString noTerminalMessage();

// ---- Drive mounts ----

// Why the bookmark's server cannot be handed to a mount program: a host that is empty, begins
// with "-", or holds a blank, a control character, "@", "/", "\\", "?" or "#", or a port out
// of range ("“<name>” cannot be mounted: the server address “<host>” is not valid.").
std::optional<QString> addressRefusal(const Bookmark& bookmark);
// That text, for an address no mount program can be given.
QString invalidAddressMessage(const Bookmark& bookmark);
// Why the bookmark cannot be mounted here: a kind that cannot ("<kind> cannot be mounted as
// a drive."), or SFTP without sshfs; nothing when it can.
std::optional<QString> mountRefusal(const Bookmark& bookmark, Platform& platform);
// "~/ftp-pemo-Laufwerke/<name>", the bookmark's name (its host when empty) made one sound
// path component.
QString mountPoint(const Bookmark& bookmark);
// A value for an sshfs "-o" option: "\" and "," escaped.
QString sshfsOptionValue(const QString& value);
// sshfs's arguments: "[user@]host:path" (each ":" and "[" of the user in brackets of its own,
// which sshfs drops, so that ssh gets the user whole), the mount point, -p, the port,
// -o reconnect, then -o IdentityFile=<key> for key sign-in with a key path, and
// -o password_stdin when a password will come on standard input. Throws PemoError::generic for a host or user that
// begins with "-" and for a host addressRefusal() refuses.
QStringList sshfsArguments(const Bookmark& bookmark, const QString& remotePath, const QString& mountPoint,
                           bool passwordOnInput);
// The address gio mounts: ftp://host:port/ for FTP, davs://host:port<remotePath> (dav:// with
// plain HTTP) for WebDAV and Nextcloud, without a user; nothing when none can be formed.
std::optional<QString> gioAddress(const Bookmark& bookmark, const QString& remotePath);

// "Mounting <host> in the file manager…" (the log line before a gio mount).
QString mountingMessage(const Bookmark& bookmark);
// "Mounted at <path>." (level success).
QString mountedMessage(const QString& path);
// "Mounting failed (<reason>)." for the window's error text.
QString mountFailedMessage(const QString& reason);

// What a mount gave: the folder or address mounted, or the failure text for
// mountFailedMessage() (the program's error output).
struct MountOutcome {
    std::optional<QString> address;
    QString failure;
};
// Mounts an SFTP bookmark with sshfs (from PATH) at its mount point (made first), the
// password, when given, on standard input. Throws for a bookmark sshfsArguments() refuses.
MountOutcome mountWithSshfs(ToolRunner& tools, Platform& platform, const Bookmark& bookmark, const QString& remotePath,
                            const std::optional<QString>& password, std::stop_token stop);
// Mounts an FTP or WebDAV bookmark with `gio mount`, user and password on standard input.
MountOutcome mountWithGio(ToolRunner& tools, Platform& platform, const Bookmark& bookmark, const QString& remotePath,
                          const QString& password, std::stop_token stop);

} // namespace pemo::ServerHandOver
