#include "SSH/SFTPFileSystem.hpp"

#include <QFile>
#include <QHashFunctions>

#include <libssh/libssh.h>

#include "HomeFolder.hpp"
#include "L10n.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SSH/ChecksumShell.hpp"
#include "SSH/SFTPChannelTransport.hpp"
#include "SSH/SSHCommand.hpp"
#include "SSH/SSHKeyFile.hpp"
#include "SSH/SSHSession.hpp"
#include "SSH/SSHSessionThread.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

size_t qHash(const SFTPCredentials& credentials, size_t seed)
{
    return qHashMulti(seed, credentials.username, credentials.secret.value_or(QString()), credentials.secret.has_value(),
                      credentials.privateKeyPath.value_or(QString()), credentials.privateKeyPath.has_value());
}

namespace {

// An attempt failed because the server presented a key that is not trusted yet. Never
// leaves connect().
struct HostKeyPending {
    PresentedHostKey key;
};

// The key file's bytes when it reads as UTF-8 text.
std::optional<QByteArray> readKeyFile(const QString& keyPath)
{
    QFile file(expandTilde(keyPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError || !QByteArrayView(text).isValidUtf8())
        return std::nullopt;
    return text;
}

bool usesKey(const SFTPCredentials& credentials)
{
    return credentials.privateKeyPath && !credentials.privateKeyPath->isEmpty();
}

PemoError otherError(const QString& libraryText, const std::optional<QString>& host)
{
    // The library's text may carry what the server sent.
    const QString text = boundedServerText(libraryText);
    if (!host)
        return PemoError::generic(text);
    if (text.contains(u"invalid host key"_s, Qt::CaseInsensitive))
        return PemoError::hostKeyRejected();
    return PemoError::generic(L(u"Verbindung fehlgeschlagen: "_s + text, u"Connection failed: "_s + text));
}

} // namespace

// ---- errors ----

PemoError SFTPFileSystem::mapError(std::exception_ptr error, const std::optional<QString>& host)
{
    try {
        std::rethrow_exception(error);
    } catch (const PemoError& pemoError) {
        return pemoError;
    } catch (const SSHError& sshError) {
        switch (sshError.kind()) {
        case SSHError::Kind::authenticationDenied:
        case SSHError::Kind::authenticationUnsupported:
            return PemoError::authenticationFailed();
        case SSHError::Kind::channelRefused:
            return PemoError::connectionLost();
        case SSHError::Kind::io:
            return host ? PemoError::hostUnreachable(*host) : PemoError::connectionLost();
        case SSHError::Kind::unreachable:
            return PemoError::hostUnreachable(host.value_or(QString()));
        case SSHError::Kind::other:
            break;
        }
        return otherError(sshError.text(), host);
    } catch (const Wire::Reader::Truncated&) {
        return SFTPClient::unexpectedReply();
    } catch (const std::exception& other) {
        return otherError(QString::fromLocal8Bit(other.what()), host);
    } catch (...) {
        return otherError(u"unknown error"_s, host);
    }
}

// ---- sign-in ----

SSHSignIn SFTPFileSystem::authentication(const SFTPCredentials& credentials)
{
    if (!usesKey(credentials))
        return SSHSignIn {credentials.username, credentials.secret.value_or(QString()), nullptr};

    const std::optional<QByteArray> text = readKeyFile(*credentials.privateKeyPath);
    if (!text)
        throw PemoError::keyFileUnreadable(*credentials.privateKeyPath);
    QByteArray passphrase = credentials.secret && !credentials.secret->isEmpty() ? credentials.secret->toUtf8() : QByteArray();
    const auto kind = SSHKeyFile::detectKind(*text);
    if (!kind || *kind == SSHKeyFile::Kind::other)
        throw PemoError::keyFormatUnsupported();
    try {
        auto key = std::make_shared<SSHKey>(SSHKey::load(*text, passphrase));
        passphrase.fill('\0');
        return SSHSignIn {credentials.username, QString(), std::move(key)};
    } catch (const PemoError&) {
        throw;
    } catch (...) {
        const bool passphraseGiven = !passphrase.isEmpty();
        passphrase.fill('\0');
        if (text->contains("ENCRYPTED") || passphraseGiven || SSHKeyFile::isEncryptedOpenSSHKey(QString::fromUtf8(*text)))
            throw PemoError::keyPassphraseWrong();
        throw PemoError::keyFormatUnsupported();
    }
}

bool SFTPFileSystem::usesRSAKey(const SFTPCredentials& credentials)
{
    if (!usesKey(credentials))
        return false;
    const std::optional<QByteArray> text = readKeyFile(*credentials.privateKeyPath);
    return text && SSHKeyFile::detectKind(*text) == SSHKeyFile::Kind::rsa;
}

// ---- connecting ----

std::shared_ptr<SFTPFileSystem> SFTPFileSystem::connect(const QString& host, qint64 port,
                                                        const SFTPCredentials& credentials,
                                                        const HostKeyPolicy& hostKeyPolicy, std::stop_token stop)
{
    // Key-file problems end here, before any network traffic.
    (void)authentication(credentials);

    std::optional<KnownHost> known;
    try {
        known = hostKeyPolicy.store->knownHost(host, port);
    } catch (...) {
        // A lookup that fails counts as no record.
    }
    if (!known) {
        // The user decides before any credential is sent; if the probe cannot fetch the key,
        // the check inside the attempt catches an untrusted one.
        std::optional<PresentedHostKey> probed;
        try {
            probed = HostKeyProbe::fetch(host, port, stop);
        } catch (const PemoError& error) {
            if (error.kind() == PemoError::Kind::cancelled)
                throw;
        } catch (...) {
        }
        if (probed)
            hostKeyPolicy.check(host, port, probed->keyType, probed->fingerprint, stop);
    }

    try {
        return attempt(host, port, credentials, hostKeyPolicy.store, stop);
    } catch (const HostKeyPending& pending) {
        hostKeyPolicy.check(host, port, pending.key.keyType, pending.key.fingerprint, stop);
    }
    try {
        return attempt(host, port, credentials, hostKeyPolicy.store, stop);
    } catch (const HostKeyPending&) {
        throw PemoError::hostKeyChanged(host);
    }
}

std::shared_ptr<SFTPFileSystem> SFTPFileSystem::attempt(const QString& host, qint64 port,
                                                        const SFTPCredentials& credentials,
                                                        const std::shared_ptr<KnownHostsStore>& store,
                                                        std::stop_token stop)
{
    silenceSSHLibraryLogging();
    const SSHSignIn method = authentication(credentials);
    HostKeyDelegate delegate(host, port, store);
    std::shared_ptr<SFTPChannelTransport> transport;
    try {
        std::unique_ptr<SSHSession> session = SSHSession::open(host, port, stop);
        // Decided right after the key exchange: an untrusted key never sees a credential.
        delegate.validate(session->serverPublicKey());
        session->signIn(method);
        ssh_channel channel = session->openSubsystem("sftp");
        SSHSession& handshake = *session;
        transport = std::make_shared<SFTPChannelTransport>(
            std::make_unique<SSHSessionThread>(std::move(session), SSHKeepAlive::forNewConnections()), channel);
        auto client = std::make_shared<SFTPClient>(transport);
        transport->start(client);
        try {
            client->handshake(stop);
        } catch (...) {
            handshake.throwIfInterrupted();
            throw;
        }
        handshake.finishHandshake();
        return std::shared_ptr<SFTPFileSystem>(
            new SFTPFileSystem(std::move(transport), std::move(client),
                               ServerChecksums::serverName(credentials.username, host, port)));
    } catch (...) {
        if (transport)
            transport->shutdown();
        if (const auto key = delegate.pending())
            throw HostKeyPending {*key};
        const PemoError error = mapError(std::current_exception(), host);
        if (error == PemoError::authenticationFailed() && usesRSAKey(credentials))
            throw PemoError::rsaKeyRejected();
        throw error;
    }
}

SFTPFileSystem::SFTPFileSystem(std::shared_ptr<SFTPChannelTransport> transport, std::shared_ptr<SFTPClient> client,
                               const QString& server)
    : SFTPBackend({chunkLength, readsPerBatch}), m_transport(std::move(transport)),
      m_checksums(std::make_unique<ServerChecksums>(
          [session = &m_transport->sessionThread()] { return startSSHChecksumShell(*session, checksumReplyLimit); },
          server))
{
    setClient(std::move(client));
}

std::exception_ptr SFTPFileSystem::translateError(std::exception_ptr error) const
{
    return std::make_exception_ptr(mapError(error, std::nullopt));
}

SFTPFileSystem::~SFTPFileSystem()
{
    disconnect();
}

bool SFTPFileSystem::isConnected() const
{
    return m_transport->isOpen() && client().isOpen();
}

bool SFTPFileSystem::hasGoneSilent() const
{
    return m_transport->sessionThread().serverSilent();
}

void SFTPFileSystem::disconnect()
{
    forgetExpectedDownloads();
    m_checksums->closeAll();
    m_transport->shutdown();
    client().fail(PemoError::connectionLost());
}

// ---- metadata ----

std::optional<FileChecksum> SFTPFileSystem::serverChecksum(const QString& path, std::stop_token stop)
{
    return m_checksums->sha256(path, std::move(stop));
}

std::unique_ptr<ServerChecksumRequest> SFTPFileSystem::requestServerChecksum(const QString& path)
{
    return m_checksums->request(path);
}

} // namespace pemo
