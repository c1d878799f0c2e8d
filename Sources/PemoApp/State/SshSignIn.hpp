#pragma once

// The account and server that the system's ssh signs in to for a bookmark, as its
// configuration resolves them (`ssh -G`): a ~/.ssh/config alias names its HostName, and ssh
// names that server (or its HostKeyAlias) and the account in its password prompts. A proxy
// it goes through (ProxyJump, or a ProxyCommand that runs ssh) asks its own questions through
// the same relay; those name the proxy's account and server, and no port.

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "Seams/ToolRunner.hpp"

namespace pemo {

struct SshSignIn {
    QString user;
    QStringList hosts; // the resolved host name, then a host key alias
    // A proxy of the sign-in may ask a password question that reads as the server's own: the
    // same account at the same server name (any port, any letter case), or a ProxyCommand
    // that runs something else than ssh, whose questions cannot be known.
    bool proxyAsksAlike = false;

    bool operator==(const SshSignIn&) const = default;
};

// The sign-in from `ssh -G`'s output ("user", "hostname" and "hostkeyalias" lines); nothing
// without a user and a host name. proxyAsksAlike stays false: only resolvedSshSignIn() looks
// at the proxies.
std::optional<SshSignIn> parseSshSignIn(const QString& configuration);

// Runs `/usr/bin/ssh -G` for the bookmark's host, port and user, and for each proxy it names.
// Nothing when ssh fails for the bookmark; a proxy that cannot be resolved counts as one that
// asks alike. Blocking: call it off the main thread.
std::optional<SshSignIn> resolvedSshSignIn(ToolRunner& tools, const Bookmark& bookmark, std::stop_token stop);

// resolvedSshSignIn() once, on the first call that needs it; callable from any thread.
class SshSignInOnce {
public:
    std::optional<SshSignIn> get(ToolRunner& tools, const Bookmark& bookmark, std::stop_token stop);

private:
    std::mutex m_mutex;
    std::optional<std::optional<SshSignIn>> m_resolved;
};

} // namespace pemo
