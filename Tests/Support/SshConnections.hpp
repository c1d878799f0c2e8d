#pragma once

// Connections to the test sshd for tests that need one to work with, not to test it.
//
// Include as "Support/SshConnections.hpp" from a test folder whose module links PemoConnect.

#include <memory>

#include "SSH/HostKeyPolicy.hpp"
#include "SSH/SFTPFileSystem.hpp"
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

} // namespace pemo::testing
