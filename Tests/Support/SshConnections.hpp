#pragma once

// Connections to the test sshd for tests that need one to work with, not to test it.
//
// Include as "Support/SshConnections.hpp" from a test folder whose module links PemoConnect.

#include <QDateTime>
#include <QFile>

#include <memory>
#include <stdexcept>

#include "Database.hpp"
#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "Support/RecordingKnownHostsStore.hpp"
#include "Support/TestServers.hpp"

namespace pemo::testing {

// SFTP signed in with the user's password, taking whatever host key the server shows.
inline std::shared_ptr<SFTPFileSystem> connectSftpWithPassword(const SshServer& server)
{
    auto store = std::make_shared<RecordingKnownHostsStore>();
    return SFTPFileSystem::connect(server.host, server.port, SFTPCredentials{server.user, server.password, std::nullopt},
                                   HostKeyPolicy{store, [](const HostKeyChallenge&, std::stop_token) { return true; }}, {});
}

// Signed in with the user's Ed25519 key through the system ssh (knownHosts: a file that
// holds the server's key) or the SSH library, which trusts exactly the server's own key.
inline std::shared_ptr<RemoteFileSystem> connectWithKey(const SshServer& server, bool systemSSH, const QString& knownHosts)
{
    if (systemSSH)
        return SystemSSHFileSystem::connect(server.host, server.port, server.user, server.keyEd25519, knownHosts, true,
                                            {}, {});
    QFile keyFile(server.hostKeyEd25519);
    if (!keyFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("the test server's host key cannot be read");
    const QString hostKey = QString::fromUtf8(keyFile.readAll()).trimmed();
    const auto presented = HostKeyPolicy::fingerprint(hostKey);
    auto store = std::make_shared<PemoDatabase>();
    store->trust(KnownHost{server.host, server.port, presented->keyType, presented->fingerprint,
                           QDateTime::currentDateTimeUtc()});
    return SFTPFileSystem::connect(server.host, server.port, SFTPCredentials{server.user, std::nullopt, server.keyEd25519},
                                   HostKeyPolicy{store, [](const HostKeyChallenge&, std::stop_token) { return false; }}, {});
}

} // namespace pemo::testing
