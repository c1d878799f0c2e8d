#pragma once

// Trust in SSH host keys before any credential leaves the machine: the fingerprint text that
// names a key everywhere, the question put to the user, the decision around it, the check
// made during a real connection, and a probe that fetches a server's key without signing in.

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "ConnectionPolicy.hpp"
#include "KnownHosts.hpp"

namespace pemo {

// A key as a server presented it.
struct PresentedHostKey {
    QString keyType;
    QString fingerprint;

    bool operator==(const PresentedHostKey&) const = default;
};

size_t qHash(const PresentedHostKey& key, size_t seed = 0);

// The known-hosts store with the application's question. Built by the application for each
// connection it opens.
class HostKeyPolicy {
public:
    using Prompt = HostKeyQuestion;

    std::shared_ptr<KnownHostsStore> store;
    Prompt prompt;

    // The key type (first word, unchanged) and "SHA256:" + the unpadded standard Base64 of
    // the SHA-256 of the key blob (the second word, strict Base64) of an OpenSSH public key
    // text; nothing when there are fewer than two words or the second is not Base64. Words
    // are split at single blanks; a trailing comment is ignored.
    static std::optional<PresentedHostKey> fingerprint(const QString& openSSHPublicKey);

    // Returns when the key is trusted or the user accepts it (then it is stored with the
    // current time). Throws the store's error, PemoError::hostKeyRejected for a refused
    // unknown key, PemoError::hostKeyChanged(host) for a refused changed key, and
    // PemoError::cancelled when stop was requested while the user was asked (whatever the
    // answer; nothing is stored then).
    void check(const QString& host, qint64 port, const QString& keyType, const QString& fingerprint,
               std::stop_token stop) const;
};

// The host-key check of one connection attempt: lets a trusted key pass and refuses any
// other, recording it so that the caller can ask the user after the attempt has failed.
class HostKeyDelegate {
public:
    using Presented = PresentedHostKey;

    HostKeyDelegate(QString host, qint64 port, std::shared_ptr<KnownHostsStore> store);

    // Called with the server's key during the handshake, before authentication. Returns when
    // the store trusts the key; otherwise throws PemoError::hostKeyRejected, having recorded
    // the key (a text without fingerprint is refused without recording). A failing store
    // counts as not trusted.
    void validate(const QString& openSSHPublicKey);

    // The last key refused because it was not trusted; never cleared.
    std::optional<Presented> pending() const;

private:
    const QString m_host;
    const qint64 m_port;
    const std::shared_ptr<KnownHostsStore> m_store;
    mutable std::mutex m_lock;
    std::optional<Presented> m_pending;
};

namespace HostKeyProbe {

// Opens a connection only as far as the server's key (TCP within 15 s, then the key within
// 15 s) and never authenticates. Throws PemoError::hostUnreachable(host) when no connection
// is made or no key comes in time, PemoError::connectionLost when the server closes first,
// PemoError::hostKeyRejected for a key without fingerprint, PemoError::cancelled on a stop,
// and the SSH layer's own error for anything else.
PresentedHostKey fetch(const QString& host, qint64 port, std::stop_token stop);

} // namespace HostKeyProbe

} // namespace pemo
