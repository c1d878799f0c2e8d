/*
 * Hands both calls on to ConnectionFactory and keeps no state of its own; the connected backend
 * and any exception go straight back to the caller.
 */
#include "Seams/ConnectionOpener.hpp"

#include "ConnectionFactory.hpp"

namespace pemo {

std::shared_ptr<RemoteFileSystem> FactoryOpener::open(const Bookmark& bookmark, SecretStore& secrets,
                                                      const ConnectionPolicy& policy, std::stop_token stop)
{
    return ConnectionFactory::connect(bookmark, secrets, policy, std::move(stop));
}

void FactoryOpener::checkReachable(const Bookmark& bookmark, std::stop_token stop)
{
    ConnectionFactory::checkReachable(bookmark, std::move(stop));
}

} // namespace pemo
