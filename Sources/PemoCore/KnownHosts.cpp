/*
 * Codes known-host records as JSON and judges a presented fingerprint against the stored one. The
 * verdict depends on the knownHost lookup of the implementing store: no record gives unknown, an
 * equal fingerprint trusted, and a different one changed, carrying the stored fingerprint along.
 */
#include "KnownHosts.hpp"

#include <QHashFunctions>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString KnownHost::id() const
{
    return host + u':' + QString::number(port);
}

size_t qHash(const KnownHost& host, size_t seed)
{
    // Covers the same five fields as the defaulted equality, so equal records hash alike.
    return qHashMulti(seed, host.host, host.port, host.keyType, host.fingerprint, host.addedAt);
}

void to_json(Json& json, const KnownHost& host)
{
    json = Json::object();
    writeField(json, "host", host.host);
    writeField(json, "port", host.port);
    writeField(json, "keyType", host.keyType);
    writeField(json, "fingerprint", host.fingerprint);
    writeField(json, "addedAt", host.addedAt);
}

// Fields are filled in turn, so a throw on a later key leaves the earlier ones already
// overwritten.
void from_json(const Json& json, KnownHost& host)
{
    readField(json, "host", host.host);
    readField(json, "port", host.port);
    readField(json, "keyType", host.keyType);
    readField(json, "fingerprint", host.fingerprint);
    readField(json, "addedAt", host.addedAt);
}

std::optional<QString> HostKeyVerdict::previousFingerprint() const
{
    if (m_kind == Kind::changed)
        return m_previous;
    return std::nullopt;
}

bool HostKeyVerdict::operator==(const HostKeyVerdict& other) const
{
    // The previous fingerprint counts only between two changed verdicts.
    return m_kind == other.m_kind && (m_kind != Kind::changed || m_previous == other.m_previous);
}

HostKeyVerdict KnownHostsStore::verdict(const QString& host, qint64 port, const QString& fingerprint)
{
    const std::optional<KnownHost> stored = knownHost(host.toLower(), port);
    if (!stored)
        return HostKeyVerdict::unknown();
    if (stored->fingerprint == fingerprint)
        return HostKeyVerdict::trusted();
    return HostKeyVerdict::changed(stored->fingerprint);
}

} // namespace pemo
