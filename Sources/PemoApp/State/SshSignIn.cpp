#include "State/SshSignIn.hpp"

#include <QFileInfo>

#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// How many proxies in front of proxies are followed; a longer chain counts as asking alike.
constexpr int kMaxProxyDepth = 8;

// The value of `key`'s line in `ssh -G` output, or nothing when there is none or it is "none".
QString configValue(const QString& configuration, const QString& key)
{
    for (const QString& line : configuration.split(u'\n')) {
        if (line.section(u' ', 0, 0) == key) {
            const QString value = line.section(u' ', 1).trimmed();
            return value == u"none"_s ? QString() : value;
        }
    }
    return {};
}

// The words of a ProxyCommand as the shell that ssh runs it with would split them; nothing
// when it holds more than plain words (a pipe, a variable, a second command).
std::optional<QStringList> shellWords(const QString& command)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == u'\'') {
            const qsizetype end = command.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += command.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < command.size() && command.at(j) != u'"'; ++j) {
                if (command.at(j) == u'$' || command.at(j) == u'`')
                    return std::nullopt;
                if (command.at(j) == u'\\' && j + 1 < command.size())
                    ++j;
                word += command.at(j);
            }
            if (j >= command.size())
                return std::nullopt;
            inWord = true;
            i = j;
        } else if (c == u'\\') {
            if (i + 1 >= command.size())
                return std::nullopt;
            word += command.at(++i);
            inWord = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (QStringView(u";&|<>()$`*?[]{}~#\n").contains(c)) {
            return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

// The ProxyCommand's tokens as ssh expands them for the destination.
QString expandedToken(const QString& word, const SshSignIn& destination, const QString& port, const QString& original)
{
    QString expanded;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word.at(i) != u'%' || i + 1 >= word.size()) {
            expanded += word.at(i);
            continue;
        }
        switch (word.at(++i).unicode()) {
        case u'h': expanded += destination.hosts.value(0); break;
        case u'p': expanded += port; break;
        case u'r': expanded += destination.user; break;
        case u'n': expanded += original; break;
        case u'%': expanded += u'%'; break;
        default: expanded += u'%' + word.at(i); break;
        }
    }
    return expanded;
}

struct Resolved {
    SshSignIn signIn;
    QString port;
    QStringList jumps;    // ProxyJump's hops, as written
    QString proxyCommand; // unexpanded
};

std::optional<Resolved> resolve(ToolRunner& tools, const QStringList& arguments, std::stop_token stop)
{
    try {
        const ToolOutcome outcome =
            tools.run({u"/usr/bin/ssh"_s, QStringList{u"-G"_s} + arguments, std::nullopt, std::nullopt}, stop);
        if (!outcome.succeeded())
            return std::nullopt;
        std::optional<SshSignIn> signIn = parseSshSignIn(outcome.output);
        if (!signIn)
            return std::nullopt;
        const QString jump = configValue(outcome.output, u"proxyjump"_s);
        return Resolved{*signIn, configValue(outcome.output, u"port"_s),
                        jump.isEmpty() ? QStringList() : jump.split(u','),
                        configValue(outcome.output, u"proxycommand"_s)};
    } catch (const PemoError& error) {
        if (error.kind() == PemoError::Kind::cancelled)
            throw;
        return std::nullopt;
    }
}

// `ssh -G` arguments for one ProxyJump hop, "[ssh://][user@]host[:port]"; nothing for one
// that does not read so.
std::optional<QStringList> hopArguments(QString hop)
{
    if (hop.startsWith(u"ssh://"_s)) {
        hop = hop.mid(6);
        if (hop.endsWith(u'/'))
            hop.chop(1);
    }
    QStringList arguments;
    if (const qsizetype at = hop.lastIndexOf(u'@'); at >= 0) {
        arguments << u"-l"_s << hop.left(at);
        hop = hop.mid(at + 1);
    }
    QString host = hop;
    QString port;
    if (hop.startsWith(u'[')) {
        const qsizetype close = hop.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = hop.mid(1, close - 1);
        const QString rest = hop.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return std::nullopt;
        port = rest.mid(1);
    } else if (hop.count(u':') == 1) {
        host = hop.section(u':', 0, 0);
        port = hop.section(u':', 1);
    }
    if (host.isEmpty() || host.startsWith(u'-'))
        return std::nullopt;
    if (!port.isEmpty())
        arguments << u"-p"_s << port;
    return arguments << u"--"_s << host;
}

// `ssh -G` arguments for the ssh a ProxyCommand runs; nothing when it runs anything else.
std::optional<QStringList> proxyCommandArguments(const QString& command, const SshSignIn& destination,
                                                 const QString& port, const QString& original)
{
    std::optional<QStringList> words = shellWords(command);
    if (!words || words->isEmpty())
        return std::nullopt;
    if (words->first() == u"exec"_s)
        words->removeFirst();
    if (words->isEmpty() || QFileInfo(words->first()).fileName() != u"ssh"_s)
        return std::nullopt;
    QStringList arguments;
    for (qsizetype i = 1; i < words->size(); ++i)
        arguments << expandedToken(words->at(i), destination, port, original);
    return arguments;
}

// ssh's questions name the host key alias when there is one, else the host name; the
// destination's stored secret answers a question naming either of its names.
bool asksAlike(const SshSignIn& proxy, const SshSignIn& destination)
{
    return proxy.user == destination.user && destination.hosts.contains(proxy.hosts.last(), Qt::CaseInsensitive);
}

// Whether a proxy of `through`, or one in front of it, may ask a question that reads as the
// destination's.
bool proxyAsksAlike(ToolRunner& tools, const Resolved& through, const QString& original, const SshSignIn& destination,
                    int depth, std::stop_token stop)
{
    if (through.jumps.isEmpty() && through.proxyCommand.isEmpty())
        return false;
    if (depth >= kMaxProxyDepth)
        return true;
    QList<QStringList> proxies;
    for (const QString& hop : through.jumps) {
        const std::optional<QStringList> arguments = hopArguments(hop.trimmed());
        if (!arguments)
            return true;
        proxies << *arguments;
    }
    if (through.jumps.isEmpty()) {
        const std::optional<QStringList> arguments =
            proxyCommandArguments(through.proxyCommand, through.signIn, through.port, original);
        if (!arguments)
            return true;
        proxies << *arguments;
    }
    for (const QStringList& arguments : proxies) {
        const std::optional<Resolved> proxy = resolve(tools, arguments, stop);
        if (!proxy || asksAlike(proxy->signIn, destination))
            return true;
        // ssh ignores a proxy of the proxy that is the proxy itself.
        const bool self = proxy->signIn.hosts.value(0) == through.signIn.hosts.value(0) && proxy->port == through.port;
        if (!self && proxyAsksAlike(tools, *proxy, arguments.last(), destination, depth + 1, stop))
            return true;
    }
    return false;
}

} // namespace

std::optional<SshSignIn> parseSshSignIn(const QString& configuration)
{
    SshSignIn signIn;
    QString alias;
    for (const QString& line : configuration.split(u'\n')) {
        const QString key = line.section(u' ', 0, 0);
        const QString value = line.section(u' ', 1).trimmed();
        if (key == u"user"_s)
            signIn.user = value;
        else if (key == u"hostname"_s)
            signIn.hosts.prepend(value);
        else if (key == u"hostkeyalias"_s && value != u"none"_s)
            alias = value;
    }
    if (signIn.user.isEmpty() || signIn.hosts.isEmpty())
        return std::nullopt;
    if (!alias.isEmpty())
        signIn.hosts << alias;
    return signIn;
}

std::optional<SshSignIn> resolvedSshSignIn(ToolRunner& tools, const Bookmark& bookmark, std::stop_token stop)
{
    const QString host = bookmark.host.trimmed();
    if (host.isEmpty() || host.startsWith(u'-'))
        return std::nullopt;
    QStringList arguments{u"-p"_s, QString::number(bookmark.port)};
    if (!bookmark.username.isEmpty())
        arguments << u"-l"_s << bookmark.username;
    arguments << u"--"_s << host;
    const std::optional<Resolved> destination = resolve(tools, arguments, stop);
    if (!destination)
        return std::nullopt;
    SshSignIn signIn = destination->signIn;
    signIn.proxyAsksAlike = proxyAsksAlike(tools, *destination, host, signIn, 0, stop);
    return signIn;
}

std::optional<SshSignIn> SshSignInOnce::get(ToolRunner& tools, const Bookmark& bookmark, std::stop_token stop)
{
    const std::lock_guard lock(m_mutex);
    if (!m_resolved)
        m_resolved = resolvedSshSignIn(tools, bookmark, stop);
    return *m_resolved;
}

} // namespace pemo
