#include "ConnectionFactory.hpp"

#include <QStringList>

#include <algorithm>
#include <array>

#include "FTP/FTPFileSystem.hpp"
#include "HTTP/S3FileSystem.hpp"
#include "HTTP/WebDAVFileSystem.hpp"
#include "PemoError.hpp"
#include "Posix/TCPConnect.hpp"
#include "SSH/HostKeyPolicy.hpp"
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
    case ProtocolKind::ftps:
    case ProtocolKind::ftp:
    case ProtocolKind::webdav:
    case ProtocolKind::s3:
    case ProtocolKind::b2:
    case ProtocolKind::nextcloud:
        return true;
    case ProtocolKind::googleDrive:
    case ProtocolKind::oneDrive:
    case ProtocolKind::dropbox:
        return false;
    }
    return false;
}

// Each backend below is probed before it is handed out, so a wrong address or sign-in fails
// here and not at the first listing.

std::shared_ptr<RemoteFileSystem> connectFTP(const Bookmark& bookmark, const QString& host, const QString& secret,
                                             std::stop_token stop)
{
    auto backend = std::make_shared<FTPFileSystem>(host, bookmark.port, bookmark.username, secret,
                                                   bookmark.kind == ProtocolKind::ftps,
                                                   bookmark.allowInvalidCertificate);
    backend->connect(std::move(stop));
    return backend;
}

std::shared_ptr<RemoteFileSystem> connectS3(const Bookmark& bookmark, const QString& host, const QString& secret,
                                            std::stop_token stop)
{
    auto backend = std::make_shared<S3FileSystem>(host, bookmark.port, !bookmark.plainHTTP, region(bookmark),
                                                  bookmark.username, secret, bookmark.allowInvalidCertificate);
    backend->connect(std::move(stop));
    return backend;
}

std::shared_ptr<RemoteFileSystem> connectWebDAV(const Bookmark& bookmark, const QString& host, const QString& secret,
                                                std::stop_token stop)
{
    const bool nextcloud = bookmark.kind == ProtocolKind::nextcloud;
    const QString homePath = nextcloud ? u"/remote.php/dav/files/"_s + bookmark.username : u"/"_s;
    auto backend = std::make_shared<WebDAVFileSystem>(host, bookmark.port, !bookmark.plainHTTP, bookmark.username,
                                                      secret, homePath, nextcloud, bookmark.allowInvalidCertificate);
    backend->connect(std::move(stop));
    return backend;
}

} // namespace

std::shared_ptr<RemoteFileSystem> connect(const Bookmark& bookmark, SecretStore& secrets,
                                          const ConnectionPolicy& policy, std::stop_token stop)
{
    if (!hasBackend(bookmark.kind))
        throw PemoError::unsupported(displayName(bookmark.kind));

    const QString host = trimmedBlanks(bookmark.host);
    // Looked up for every sign-in method, so a failing store ends the attempt before any
    // network traffic.
    const QString secret = secrets.secret(bookmark.keychainAccount()).value_or(QString());

    switch (bookmark.kind) {
    case ProtocolKind::ftp:
    case ProtocolKind::ftps:
        return connectFTP(bookmark, host, secret, std::move(stop));
    case ProtocolKind::s3:
    case ProtocolKind::b2:
        return connectS3(bookmark, host, secret, std::move(stop));
    case ProtocolKind::webdav:
    case ProtocolKind::nextcloud:
        return connectWebDAV(bookmark, host, secret, std::move(stop));
    default:
        break;
    }

    // Only sftp gets here.
    if (bookmark.authMethod == AuthMethod::systemSSH) {
        // ssh asks for passwords and passphrases itself, through sshPrompt, and checks host
        // keys against its own known-hosts file.
        return SystemSSHFileSystem::connect(host, bookmark.port, bookmark.username, bookmark.privateKeyPath,
                                            std::nullopt, policy.strictSSHHostKeys, policy.sshPrompt,
                                            std::move(stop));
    }
    // Without a store no key can be trusted, so nothing is contacted.
    if (!policy.knownHosts)
        throw PemoError::hostKeyRejected();
    // The secret is the password, or the key's passphrase when the bookmark signs in with a
    // key; a key path left over from an earlier choice of method is not passed.
    const SFTPCredentials credentials{
        bookmark.username, secret,
        bookmark.authMethod == AuthMethod::privateKey ? std::optional<QString>(bookmark.privateKeyPath) : std::nullopt};
    return SFTPFileSystem::connect(host, bookmark.port, credentials,
                                   HostKeyPolicy {policy.knownHosts, policy.hostKeyQuestion}, std::move(stop));
}

bool opensSameConnection(const Bookmark& a, const Bookmark& b)
{
    return a.id == b.id && a.kind == b.kind && a.host == b.host && a.port == b.port && a.username == b.username
        && a.authMethod == b.authMethod && a.privateKeyPath == b.privateKeyPath && a.region == b.region
        && a.plainHTTP == b.plainHTTP && a.allowInvalidCertificate == b.allowInvalidCertificate;
}

namespace {

// curl goes through the proxy its environment names, so a server that this machine cannot
// reach itself may still be reached; whether the proxy gets through is curl's to find out.
bool proxiedByCurl(ProtocolKind kind)
{
    if (kind == ProtocolKind::sftp)
        return false;
    static constexpr std::array variables = {"all_proxy", "ALL_PROXY", "http_proxy",  "HTTP_PROXY",  "https_proxy",
                                             "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "ftps_proxy", "FTPS_PROXY"};
    return std::any_of(variables.begin(), variables.end(),
                       [](const char* name) { return !qEnvironmentVariableIsEmpty(name); });
}

} // namespace

void checkReachable(const Bookmark& bookmark, std::stop_token stop)
{
    if (!hasBackend(bookmark.kind) || (bookmark.kind == ProtocolKind::sftp && bookmark.authMethod == AuthMethod::systemSSH)
        || proxiedByCurl(bookmark.kind))
        return;
    const QString host = trimmedBlanks(bookmark.host);
    try {
        connectTCP(host, bookmark.port, std::chrono::steady_clock::now() + std::chrono::seconds(15), std::move(stop));
    } catch (const TCPConnectError&) {
        throw PemoError::hostUnreachable(host);
    }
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
