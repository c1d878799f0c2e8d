#include "SSH/SSHSession.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <QStringList>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PemoError.hpp"
#include "Posix/TCPConnect.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

void releaseChannel(ssh_channel_struct*& channel, ssh_channel_callbacks_struct* callbacks)
{
    if (!channel)
        return;
    if (callbacks)
        ssh_remove_channel_callbacks(channel, callbacks);
    if (ssh_channel_is_open(channel))
        ssh_channel_close(channel);
    ssh_channel_free(channel);
    channel = nullptr;
}

SSHError::SSHError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

namespace {

using Clock = std::chrono::steady_clock;

void discardLogMessage(int, const char*, const char*, void*) {}

// Asked for a passphrase that was not given: there is none. Without this OpenSSL would ask
// on the terminal.
int noPassphrase(const char*, char*, size_t, int, int, void*)
{
    return -1;
}

bool sameSocket(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino;
}

} // namespace

void silenceSSHLibraryLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ssh_set_log_level(SSH_LOG_NOLOG);
        ssh_set_log_callback(&discardLogMessage);
    });
}

// ---- keys ----

void SSHKey::Free::operator()(ssh_key_struct* key) const
{
    ssh_key_free(key);
}

SSHKey SSHKey::load(const QByteArray& keyText, const QByteArray& passphrase)
{
    silenceSSHLibraryLogging();
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(keyText.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData(),
                                                 &noPassphrase, nullptr, &key);
    if (rc != SSH_OK || !key)
        throw SSHError(SSHError::Kind::other, u"the private key cannot be loaded"_s);
    SSHKey loaded;
    loaded.m_key.reset(key, Free());
    return loaded;
}

// ---- the handshake's time limit ----

// Shuts the socket down when the deadline passes or a stop is requested before finish();
// whatever libssh waits for then fails at once.
class SSHSession::Watchdog {
public:
    enum class Fired { no, deadline, stop };

    Watchdog(int socket, Clock::time_point deadline, std::stop_token stop)
        : m_thread([this, socket, deadline, stop] { watch(socket, deadline, stop); })
    {
    }
    ~Watchdog() { finish(); }

    void finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    Fired fired() const
    {
        const std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    void watch(int socket, Clock::time_point deadline, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_until(lock, stop, deadline, [this] { return m_finished; }))
            return;
        m_fired = stop.stop_requested() ? Fired::stop : Fired::deadline;
        ::shutdown(socket, SHUT_RDWR);
    }

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_finished = false;
    Fired m_fired = Fired::no;
    std::thread m_thread;
};

// ---- the session ----

SSHSession::SSHSession(UniqueFd socket, ssh_session_struct* session)
    : m_socket(std::move(socket)), m_session(session)
{
}

SSHSession::~SSHSession()
{
    if (m_watchdog)
        m_watchdog->finish();
    if (m_session) {
        disconnect();
        ssh_free(m_session);
    }
    // libssh closes the descriptor itself after some failures; close it only while it still
    // is our socket, never a number reused meanwhile.
    if (m_libsshSocket >= 0 && sameSocket(m_libsshSocket, m_socket.get()))
        ::close(m_libsshSocket);
}

std::unique_ptr<SSHSession> SSHSession::open(const QString& host, qint64 port, std::stop_token stop)
{
    silenceSSHLibraryLogging();
    UniqueFd socket;
    try {
        socket = connectTCP(host, port, Clock::now() + timeLimit, stop);
    } catch (const TCPConnectError& error) {
        throw SSHError(SSHError::Kind::unreachable, host + u": "_s + error.reason());
    }

    ssh_session raw = ssh_new();
    if (!raw)
        throw SSHError(SSHError::Kind::other, u"libssh cannot create a session"_s);
    std::unique_ptr<SSHSession> session(new SSHSession(std::move(socket), raw));
    session->m_libsshSocket = ::fcntl(session->m_socket.get(), F_DUPFD_CLOEXEC, 0);
    if (session->m_libsshSocket < 0)
        throw SSHError(SSHError::Kind::other, QString::fromLocal8Bit(std::strerror(errno)));

    const int quiet = SSH_LOG_NOLOG;
    const int off = 0;
    const int port32 = static_cast<int>(port);
    // A backstop only: the watchdog keeps the handshake's own limit.
    const long waitLimit = 60;
    socket_t fd = session->m_libsshSocket;
    const QByteArray hostText = host.toUtf8();
    const bool configured = ssh_options_set(raw, SSH_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_IDENTITY_AGENT, "/dev/null") == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_GSSAPI_AUTH, &off) == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_PORT, &port32) == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_TIMEOUT, &waitLimit) == SSH_OK &&
        ssh_options_set(raw, SSH_OPTIONS_FD, &fd) == SSH_OK;
    // The host only names the connection (libssh uses the socket it is given); a name that
    // libssh does not accept as one is harmless.
    ssh_options_set(raw, SSH_OPTIONS_HOST, hostText.constData());
    if (!configured)
        throw SSHError(SSHError::Kind::other, QString::fromUtf8(ssh_get_error(raw)));
    ssh_set_blocking(raw, 1);

    // The handshake's own limit runs from the TCP connection on.
    session->m_watchdog = std::make_unique<Watchdog>(session->m_socket.get(), Clock::now() + timeLimit, stop);
    if (ssh_connect(raw) != SSH_OK)
        session->throwFailure();
    return session;
}

QString SSHSession::serverPublicKey() const
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || !key)
        return {};
    char* base64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &base64);
    ssh_key_free(key);
    if (exported != SSH_OK || !base64)
        return {};
    const QByteArray encoded(base64);
    ssh_string_free_char(base64);
    // The blob begins with the algorithm name as an SSH string: the OpenSSH text's first word.
    const QByteArray blob = QByteArray::fromBase64(encoded);
    if (blob.size() < 4)
        return {};
    const quint32 nameLength = (quint32(quint8(blob[0])) << 24) | (quint32(quint8(blob[1])) << 16) |
        (quint32(quint8(blob[2])) << 8) | quint32(quint8(blob[3]));
    if (nameLength == 0 || nameLength > quint32(blob.size() - 4))
        return {};
    return QString::fromLatin1(blob.mid(4, nameLength)) + u' ' + QString::fromLatin1(encoded);
}

void SSHSession::signIn(const SSHSignIn& method)
{
    const QByteArray user = method.username.toUtf8();
    if (ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData()) != SSH_OK)
        throw SSHError(SSHError::Kind::other, QString::fromUtf8(ssh_get_error(m_session)));
    int rc = SSH_AUTH_ERROR;
    int wanted = 0;
    if (method.key) {
        wanted = SSH_AUTH_METHOD_PUBLICKEY;
        rc = ssh_userauth_publickey(m_session, nullptr, method.key->get());
    } else {
        wanted = SSH_AUTH_METHOD_PASSWORD;
        QByteArray password = method.password.toUtf8();
        rc = ssh_userauth_password(m_session, nullptr, password.constData());
        password.fill('\0');
    }
    switch (rc) {
    case SSH_AUTH_SUCCESS:
        return;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
        if (!(ssh_userauth_list(m_session, nullptr) & wanted))
            throw SSHError(SSHError::Kind::authenticationUnsupported, QString::fromUtf8(ssh_get_error(m_session)));
        throw SSHError(SSHError::Kind::authenticationDenied, QString::fromUtf8(ssh_get_error(m_session)));
    default:
        throwFailure();
    }
}

ssh_channel_struct* SSHSession::openSubsystem(const char* subsystem)
{
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel)
        throwFailure();
    if (ssh_channel_open_session(channel) == SSH_OK && ssh_channel_request_subsystem(channel, subsystem) == SSH_OK)
        return channel;
    const QString text = QString::fromUtf8(ssh_get_error(m_session));
    ssh_channel_free(channel);
    if ((m_watchdog && m_watchdog->fired() != Watchdog::Fired::no) || !ssh_is_connected(m_session))
        throwFailure();
    throw SSHError(SSHError::Kind::channelRefused, text);
}

void SSHSession::finishHandshake()
{
    if (m_watchdog)
        m_watchdog->finish();
}

void SSHSession::disconnect()
{
    if (m_connected)
        ssh_disconnect(m_session);
    m_connected = false;
    // The connection ends here, not when the last owner of this object lets go: after a
    // server that closed first, it would wait on this end (CLOSE-WAIT) until then.
    ::shutdown(m_socket.get(), SHUT_RDWR);
}

void SSHSession::throwIfInterrupted() const
{
    switch (m_watchdog ? m_watchdog->fired() : Watchdog::Fired::no) {
    case Watchdog::Fired::stop:
        throw PemoError::cancelled();
    case Watchdog::Fired::deadline:
        throw SSHError(SSHError::Kind::unreachable, u"Timeout connecting to the server"_s);
    case Watchdog::Fired::no:
        break;
    }
}

void SSHSession::throwFailure() const
{
    throwIfInterrupted();
    const QString text = QString::fromUtf8(ssh_get_error(m_session));
    // libssh's socket layer words its failures "Socket error: …".
    if (text.startsWith(u"Socket error"_s) || text.isEmpty())
        throw SSHError(SSHError::Kind::io, text.isEmpty() ? u"the connection was closed"_s : text);
    throw SSHError(SSHError::Kind::other, text);
}

} // namespace pemo
