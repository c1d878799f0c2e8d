#pragma once

// What curl is told for one FTP operation besides its switches: the URL of a server path and
// the configuration text (credentials, TLS settings, raw commands), and the checks that keep
// outside text from changing either.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pemo {

struct CurlLogin {
    QString host; // a host name or an IP address, IPv6 without brackets
    qint64 port = 21;
    QString username;
    QString password;
    bool useTLS = false;
    bool allowInvalidCertificate = false;
};

namespace CurlConfig {

// A value as curl's configuration parser reads it back unchanged: inside double quotes, with
// backslash, double quote, line feed, carriage return and tab written as escapes, so that no
// value can end its line and start another option. NUL cannot be written (see checkLogin).
QByteArray quoted(const QString& value);

// The configuration lines, each ending in a line feed: the login, the fixed options, with
// createsFolders the one that lets curl make the missing folders of an upload's target, the
// TLS options when login.useTLS, and one "quote" line per command in order. Any other run
// leaves the server's folders as they are: a listing of a missing folder fails.
QByteArray text(const CurlLogin& login, const QStringList& commands, bool createsFolders = false);

// The curl URL of a server path, absolute from the server's root; a folder ends in "/".
// Implicit TLS ("ftps") only for port 990; an IPv6 host in brackets.
QString url(const CurlLogin& login, const QString& path, bool directory);

// A host name (labels of letters, digits, "-" and "_", split by ".") or an IP address.
bool isHostNameOrAddress(const QString& host);

// Throws PemoError::generic, before anything is started, when the login cannot be handed to
// curl as it stands: a host that is neither a name nor an address, a user name holding ":",
// or a user name or password holding NUL, CR or LF (curl would send a line break inside
// USER or PASS to the server as the end of that command).
void checkLogin(const CurlLogin& login);

// Throws PemoError::generic naming path when text holds a control character (C0 or DEL):
// FTP commands end at a line break, and nothing else of that kind belongs in a path.
void checkTransferable(const QString& text, const QString& path);

} // namespace CurlConfig

} // namespace pemo
