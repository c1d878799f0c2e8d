#pragma once

// Trusted SSH host keys: the record of one key, the answer whether a presented key is
// trusted, and the interface every store of such records implements.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include "JsonCoding.hpp"

namespace pemo {

struct KnownHost {
    static constexpr const char* databaseTableName = "knownHost";

    QString host;
    qint64 port;
    QString keyType;
    QString fingerprint;
    QDateTime addedAt;

    // host + ":" + port in decimal.
    QString id() const;

    bool operator==(const KnownHost&) const = default;
};

size_t qHash(const KnownHost& host, size_t seed = 0);

void to_json(Json& json, const KnownHost& host);
void from_json(const Json& json, KnownHost& host);

class HostKeyVerdict {
public:
    enum class Kind { trusted, unknown, changed };

    static HostKeyVerdict trusted() { return HostKeyVerdict(Kind::trusted, {}); }
    static HostKeyVerdict unknown() { return HostKeyVerdict(Kind::unknown, {}); }
    static HostKeyVerdict changed(const QString& previousFingerprint)
    {
        return HostKeyVerdict(Kind::changed, previousFingerprint);
    }

    Kind kind() const { return m_kind; }
    // The stored fingerprint of a changed key; nothing for the other cases.
    std::optional<QString> previousFingerprint() const;

    bool operator==(const HostKeyVerdict& other) const;

private:
    HostKeyVerdict(Kind kind, QString previous) : m_kind(kind), m_previous(std::move(previous)) {}

    Kind m_kind;
    QString m_previous;
};

// Any store of trusted keys. Called from any thread, also from the SSH library's event
// loop during a handshake, so implementations must accept concurrent calls. Every
// operation may throw the store's own error.
class KnownHostsStore {
public:
    virtual ~KnownHostsStore() = default;

    virtual std::optional<KnownHost> knownHost(const QString& host, qint64 port) = 0;
    // Replaces a stored record with the same host and port.
    virtual void trust(const KnownHost& host) = 0;
    // Forgetting a missing record is no error.
    virtual void forget(const QString& host, qint64 port) = 0;
    virtual QList<KnownHost> allKnownHosts() = 0;

    // Looks the lower-cased host up; only the fingerprint text is compared, never the key
    // type. A failed lookup propagates unchanged.
    HostKeyVerdict verdict(const QString& host, qint64 port, const QString& fingerprint);
};

} // namespace pemo
