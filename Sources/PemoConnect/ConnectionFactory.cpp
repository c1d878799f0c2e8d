#include "ConnectionFactory.hpp"

#include <QStringList>

#include "SSH/HostKeyPolicy.hpp"
#include "PemoError.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SystemSSHFileSystem.hpp"
#include "TextBlanks.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::ConnectionFactory {

namespace {

// The label after "s3" in the provider's global endpoint (s3.amazonaws.com): a host whose
// second label is this names no region.
const QString providerDomainLabel = u"amazonaws"_s;
const QString defaultRegion = u"us-east-1"_s;

// Kinds this build has a backend for; every other kind is refused as unsupported.
bool hasBackend(ProtocolKind kind)
{
    switch (kind) {
    case ProtocolKind::sftp:
        return true;
    case ProtocolKind::ftps:
    case ProtocolKind::ftp:
    case ProtocolKind::webdav:
    case ProtocolKind::s3:
    case ProtocolKind::b2:
    case ProtocolKind::nextcloud:
    case ProtocolKind::googleDrive:
    case ProtocolKind::oneDrive:
    case ProtocolKind::dropbox:
        return false;
    }
    return false;
}

} // namespace

std::shared_ptr<RemoteFileSystem> connect(const Bookmark& bookmark, SecretStore& secrets,
                                          const HostKeyPolicy& hostKeyPolicy, bool strictSSHHostKeys,
                                          const SSHPromptHandler& sshPrompt, std::stop_token stop)
{
    if (!hasBackend(bookmark.kind))
        throw PemoError::unsupported(displayName(bookmark.kind));

    const QString host = trimmedBlanks(bookmark.host);
    // Looked up for every sign-in method, so a failing store ends the attempt before any
    // network traffic.
    const QString secret = secrets.secret(bookmark.keychainAccount()).value_or(QString());

    // Only sftp gets here.
    if (bookmark.authMethod == AuthMethod::systemSSH) {
        // ssh asks for passwords and passphrases itself, through sshPrompt, and checks host
        // keys against its own known-hosts file.
        return SystemSSHFileSystem::connect(host, bookmark.port, bookmark.username, bookmark.privateKeyPath,
                                            std::nullopt, strictSSHHostKeys, sshPrompt, std::move(stop));
    }
    // The secret is the password, or the key's passphrase when the bookmark signs in with a
    // key; a key path left over from an earlier choice of method is not passed.
    const SFTPCredentials credentials{
        bookmark.username, secret,
        bookmark.authMethod == AuthMethod::privateKey ? std::optional<QString>(bookmark.privateKeyPath) : std::nullopt};
    return SFTPFileSystem::connect(host, bookmark.port, credentials, hostKeyPolicy, std::move(stop));
}

QString region(const Bookmark& bookmark)
{
    if (!bookmark.region.isEmpty())
        return bookmark.region;
    const QStringList labels = bookmark.host.toLower().split(u'.', Qt::SkipEmptyParts);
    if (labels.size() >= 3 && labels[0] == u"s3"_s && labels[1] != providerDomainLabel)
        return labels[1];
    return defaultRegion;
}

} // namespace pemo::ConnectionFactory
