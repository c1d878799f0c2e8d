/*
 * Turns a login and a server path into the configuration text and the URL a curl run is given, and
 * refuses values that these cannot carry. Configuration values go through quoted() and path pieces
 * are percent-encoded, while the check functions throw for what no quoting can mend. text() and
 * url() check nothing themselves, so checkLogin() has to run before them.
 */
#include "FTP/CurlConfig.hpp"

#include <QUrl>

#include <arpa/inet.h>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::CurlConfig {

namespace {

bool isLabelCharacter(QChar c)
{
    if (c.unicode() < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    // Internationalised names; curl converts them itself.
    return c.isLetterOrNumber() || c.isMark();
}

bool isHostName(const QString& host)
{
    // The limit is the 253 characters of a DNS name plus one for the trailing dot.
    if (host.isEmpty() || host.size() > 253 + 1)
        return false;
    // One trailing "." (a fully qualified name) is allowed.
    const QStringView name = host.endsWith(u'.') ? QStringView(host).chopped(1) : QStringView(host);
    // Reached by "." alone, which has nothing left once its dot is chopped off.
    if (name.isEmpty())
        return false;
    qsizetype labelLength = 0;
    for (const QChar c : name) {
        if (c == u'.') {
            // An empty label, as in ".a" or "a..b".
            if (labelLength == 0)
                return false;
            labelLength = 0;
        } else if (isLabelCharacter(c) || c.isSurrogate()) {
            // A letter beyond the first 65536 code points comes as two surrogates, neither a
            // letter by itself, so each half is let through and counted.
            ++labelLength;
        } else {
            return false;
        }
    }
    // Refuses "a..": one dot was chopped, and the other has just set the count back to 0.
    return labelLength > 0;
}

bool isIPv6Address(const QString& host)
{
    const QByteArray bytes = host.toLatin1();
    // inet_pton stops at the first NUL, so without this test "::1" followed by NUL and more text
    // would pass as "::1".
    if (host.size() != bytes.size() || bytes.contains('\0'))
        return false;
    in6_addr address;
    return ::inet_pton(AF_INET6, bytes.constData(), &address) == 1;
}

bool hasAny(const QString& text, std::initializer_list<char16_t> characters)
{
    for (const QChar c : text) {
        for (const char16_t wanted : characters) {
            if (c.unicode() == wanted)
                return true;
        }
    }
    return false;
}

} // namespace

QByteArray quoted(const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() + 2);
    out.append('"');
    // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above, so none looks like a character to escape. The value a"b\c becomes "a\"b\\c".
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case '"':
            out.append("\\\"");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append(c);
        }
    }
    out.append('"');
    return out;
}

QByteArray text(const CurlLogin& login, const QStringList& commands, bool createsFolders)
{
    QByteArray config;
    // curl splits this at the first ":", so a password may hold colons but a user name may not.
    config.append("user = ").append(quoted(login.username + u':' + login.password)).append('\n');
    config.append("silent\n");
    config.append("show-error\n");
    config.append("connect-timeout = 15\n");
    if (createsFolders)
        config.append("ftp-create-dirs\n");
    if (login.useTLS) {
        // With this curl gives up when the server offers no TLS, instead of sending the password
        // in the clear.
        config.append("ssl-reqd\n");
        if (login.allowInvalidCertificate)
            config.append("insecure\n");
    }
    for (const QString& command : commands)
        config.append("quote = ").append(quoted(command)).append('\n');
    return config;
}

QString url(const CurlLogin& login, const QString& path, bool directory)
{
    const QString scheme = login.useTLS && login.port == 990 ? u"ftps"_s : u"ftp"_s;
    // Unreserved characters stay as they are, with these; ";", "?", "#" and "%" never do.
    static const QByteArray alsoAllowed = "!$&'()*+,:=@";
    // Splitting before encoding keeps "/" as the separator, while the piece "50% #1" becomes
    // "50%25%20%231".
    QStringList pieces;
    for (const QString& piece : RemotePath::normalize(path).split(u'/', Qt::SkipEmptyParts))
        pieces.append(QString::fromLatin1(QUrl::toPercentEncoding(piece, alsoAllowed)));
    const QString host = login.host.contains(u':') ? u'[' + login.host + u']' : login.host;
    QString result = scheme + u"://"_s + host + u':' + QString::number(login.port) + u"//"_s + pieces.join(u'/');
    // The root has no pieces, so its URL ends in "//" already and gets no third slash.
    if (directory && !result.endsWith(u'/'))
        result.append(u'/');
    return result;
}

bool isHostNameOrAddress(const QString& host)
{
    // A host name cannot hold ":", so the colon decides. An IPv4 address passes as a name made of
    // digit labels.
    return host.contains(u':') ? isIPv6Address(host) : isHostName(host);
}

void checkLogin(const CurlLogin& login)
{
    if (!isHostNameOrAddress(login.host)) {
        const QString shown = boundedServerText(login.host);
        throw PemoError::generic(L(u"„%1“ ist weder ein gültiger Servername noch eine IP-Adresse."_s.arg(shown),
                                   u"“%1” is neither a valid server name nor an IP address."_s.arg(shown)));
    }
    if (login.username.contains(u':'))
        throw PemoError::generic(L(u"Der Benutzername darf für FTP keinen Doppelpunkt enthalten."_s,
                                   u"The user name for FTP must not contain a colon."_s));
    if (hasAny(login.username, {u'\0', u'\r', u'\n'}) || hasAny(login.password, {u'\0', u'\r', u'\n'}))
        throw PemoError::generic(
            L(u"Benutzername oder Passwort enthalten einen Zeilenumbruch oder ein Nullzeichen, die FTP nicht übertragen kann."_s,
              u"The user name or password contains a line break or a NUL character, which FTP cannot transfer."_s));
}

void checkTransferable(const QString& text, const QString& path)
{
    // Tab is refused as well; characters from 0x80 up pass.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw PemoError::generic(L(u"„%1“ enthält Zeichen, die FTP nicht übertragen kann."_s.arg(path),
                                       u"“%1” contains characters FTP cannot transfer."_s.arg(path)));
    }
}

} // namespace pemo::CurlConfig
