/*
 * Reads try the session's map first and fall through to the base store; writes go only to the
 * base, leaving the map unchanged.
 */
#include "State/LayeredSecrets.hpp"

namespace pemo {

std::optional<QString> LayeredSecrets::secret(const QString& account)
{
    if (const auto found = session.constFind(account); found != session.constEnd())
        return *found;
    return base->secret(account);
}

void LayeredSecrets::setSecret(const std::optional<QString>& secret, const QString& account)
{
    base->setSecret(secret, account);
}

} // namespace pemo
