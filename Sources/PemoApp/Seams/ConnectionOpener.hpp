#pragma once

// The seam through which the application opens a server: the connection factory in the
// running program; a counting or failing opener in tests.

#include <memory>
#include <stop_token>

#include "ConnectionPolicy.hpp"
#include "Keychain.hpp"
#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class ConnectionOpener {
public:
    virtual ~ConnectionOpener() = default;
    // The connected backend; blocks on a worker thread, including while the policy's
    // questions wait for the person.
    virtual std::shared_ptr<RemoteFileSystem> open(const Bookmark& bookmark, SecretStore& secrets,
                                                   const ConnectionPolicy& policy, std::stop_token stop) = 0;
    // Throws PemoError::hostUnreachable when the bookmark's server cannot be reached, before
    // its password is asked for; blocks on a worker thread. This one reaches for nothing.
    virtual void checkReachable(const Bookmark&, std::stop_token) {}
};

// Opens through ConnectionFactory.
class FactoryOpener final : public ConnectionOpener {
public:
    std::shared_ptr<RemoteFileSystem> open(const Bookmark& bookmark, SecretStore& secrets,
                                           const ConnectionPolicy& policy, std::stop_token stop) override;
    void checkReachable(const Bookmark& bookmark, std::stop_token stop) override;
};

} // namespace pemo
