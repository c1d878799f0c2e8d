/*
 * Hashes challenges and prompt requests for use as keys in Qt's hash containers, over the fields
 * their equality compares, a verdict by its kind and previous fingerprint.
 */
#include "ConnectionPolicy.hpp"

#include <QHashFunctions>

namespace pemo {

size_t qHash(const HostKeyChallenge& challenge, size_t seed)
{
    return qHashMulti(seed, challenge.id, challenge.host, challenge.port, challenge.keyType, challenge.fingerprint,
                      static_cast<int>(challenge.verdict.kind()), challenge.verdict.previousFingerprint().value_or(QString()));
}

size_t qHash(SSHPromptRequest::Kind kind, size_t seed)
{
    // The "::" is needed: the overloads in pemo hide Qt's for int.
    return ::qHash(static_cast<int>(kind), seed);
}

size_t qHash(const SSHPromptRequest& request, size_t seed)
{
    return qHashMulti(seed, request.kind, request.text, request.unattended);
}

} // namespace pemo
