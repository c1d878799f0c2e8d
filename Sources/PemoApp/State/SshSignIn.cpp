#include "State/SshSignIn.hpp"

#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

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
    if (bookmark.host.trimmed().isEmpty() || bookmark.host.trimmed().startsWith(u'-'))
        return std::nullopt;
    QStringList arguments{u"-G"_s, u"-p"_s, QString::number(bookmark.port)};
    if (!bookmark.username.isEmpty())
        arguments << u"-l"_s << bookmark.username;
    arguments << u"--"_s << bookmark.host.trimmed();
    try {
        const ToolOutcome outcome = tools.run({u"/usr/bin/ssh"_s, arguments, std::nullopt, std::nullopt}, stop);
        if (!outcome.succeeded())
            return std::nullopt;
        return parseSshSignIn(outcome.output);
    } catch (const PemoError& error) {
        if (error.kind() == PemoError::Kind::cancelled)
            throw;
        return std::nullopt;
    }
}

std::optional<SshSignIn> SshSignInOnce::get(ToolRunner& tools, const Bookmark& bookmark, std::stop_token stop)
{
    const std::lock_guard lock(m_mutex);
    if (!m_resolved)
        m_resolved = resolvedSshSignIn(tools, bookmark, stop);
    return *m_resolved;
}

} // namespace pemo
