#include "SSH/HostKeyPolicy.hpp"

#include <QDateTime>
#include <QHashFunctions>
#include <QStringList>

#include <openssl/evp.h>

#include "PemoError.hpp"
#include "SSH/SSHSession.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

size_t qHash(const PresentedHostKey& key, size_t seed)
{
    return qHashMulti(seed, key.keyType, key.fingerprint);
}

std::optional<PresentedHostKey> HostKeyPolicy::fingerprint(const QString& openSSHPublicKey)
{
    const QStringList words = openSSHPublicKey.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return std::nullopt;
    // Strict RFC 4648: whole quanta of four, nothing outside the alphabet. toLatin1() turns
    // characters beyond Latin-1 into "?", which the decoding refuses.
    const QString& encoded = words[1];
    const auto blob = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!blob || encoded.size() % 4 != 0)
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(blob.decoded.constData(), size_t(blob.decoded.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    const QByteArray text = QByteArray(reinterpret_cast<const char*>(digest), int(length))
                                .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    return PresentedHostKey {words[0], u"SHA256:"_s + QString::fromLatin1(text)};
}

void HostKeyPolicy::check(const QString& host, qint64 port, const QString& keyType, const QString& fingerprint,
                          std::stop_token stop) const
{
    const HostKeyVerdict verdict = store->verdict(host, port, fingerprint);
    if (verdict.kind() == HostKeyVerdict::Kind::trusted)
        return;
    const HostKeyChallenge challenge {QUuid::createUuid(), host, port, keyType, fingerprint, verdict};
    const bool accepted = prompt && prompt(challenge, stop);
    if (stop.stop_requested())
        throw PemoError::cancelled();
    if (accepted) {
        store->trust(KnownHost {host, port, keyType, fingerprint, QDateTime::currentDateTimeUtc()});
        return;
    }
    if (verdict.kind() == HostKeyVerdict::Kind::changed)
        throw PemoError::hostKeyChanged(host);
    throw PemoError::hostKeyRejected();
}

// ---- the check during a connection ----

HostKeyDelegate::HostKeyDelegate(QString host, qint64 port, std::shared_ptr<KnownHostsStore> store)
    : m_host(std::move(host)), m_port(port), m_store(std::move(store))
{
}

void HostKeyDelegate::validate(const QString& openSSHPublicKey)
{
    const std::optional<Presented> presented = HostKeyPolicy::fingerprint(openSSHPublicKey);
    if (!presented)
        throw PemoError::hostKeyRejected();
    try {
        if (m_store->verdict(m_host, m_port, presented->fingerprint).kind() == HostKeyVerdict::Kind::trusted)
            return;
    } catch (...) {
        // A store that cannot answer trusts nothing.
    }
    {
        const std::lock_guard lock(m_lock);
        m_pending = presented;
    }
    throw PemoError::hostKeyRejected();
}

std::optional<HostKeyDelegate::Presented> HostKeyDelegate::pending() const
{
    const std::lock_guard lock(m_lock);
    return m_pending;
}

// ---- the probe ----

PresentedHostKey HostKeyProbe::fetch(const QString& host, qint64 port, std::stop_token stop)
{
    std::unique_ptr<SSHSession> session;
    try {
        session = SSHSession::open(host, port, stop);
    } catch (const SSHError& error) {
        switch (error.kind()) {
        case SSHError::Kind::unreachable:
            throw PemoError::hostUnreachable(host);
        case SSHError::Kind::io:
            throw PemoError::connectionLost();
        default:
            throw;
        }
    }
    // The session goes without any sign-in: libssh authenticates only when asked to.
    const std::optional<PresentedHostKey> presented = HostKeyPolicy::fingerprint(session->serverPublicKey());
    if (!presented)
        throw PemoError::hostKeyRejected();
    return *presented;
}

} // namespace pemo
