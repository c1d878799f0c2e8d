#pragma once

// One SSH connection over libssh, up to an authenticated session: the TCP connection, the
// version and key exchange, the server's host key, password and key sign-in, and opening a
// subsystem channel. libssh never reads ~/.ssh/config or a known-hosts file, never uses the
// agent or keys of its own choosing, and never logs.
//
// A session is not thread-safe: one thread at a time uses it (the caller during the
// handshake, afterwards its one owner thread, SSHSessionThread). Only the members marked
// thread-safe may be called from anywhere.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <stop_token>

#include "Posix/UniqueFd.hpp"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_key_struct;
struct ssh_channel_callbacks_struct;

namespace pemo {

// Ends a channel of the session: its callbacks go, it is closed when still open, freed,
// and channel becomes null. Nothing happens for a null channel.
void releaseChannel(ssh_channel_struct*& channel, ssh_channel_callbacks_struct* callbacks);

// A failure of the SSH layer, sorted by what it means for the user.
class SSHError : public std::exception {
public:
    enum class Kind {
        authenticationDenied,      // the server rejected the credential
        authenticationUnsupported, // the server does not take this way of signing in
        channelRefused,            // a channel or subsystem cannot be opened
        io,                        // the connection broke or the server closed it
        unreachable,               // no TCP connection, or the handshake ran out of time
        other,                     // anything else; text is libssh's own
    };

    SSHError(Kind kind, QString text);

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_text;
    QByteArray m_utf8;
};

// Makes libssh silent for the whole process; done once, on first use, from any thread.
void silenceSSHLibraryLogging();

// A private key loaded by libssh.
class SSHKey {
public:
    // From the text of a key file and its passphrase (empty: none). Throws
    // SSHError(other) when libssh cannot parse or decrypt it.
    static SSHKey load(const QByteArray& keyText, const QByteArray& passphrase);

    ssh_key_struct* get() const { return m_key.get(); }

private:
    struct Free {
        void operator()(ssh_key_struct* key) const;
    };
    std::shared_ptr<ssh_key_struct> m_key;
};

// A way of signing in: a password, or a private key.
struct SSHSignIn {
    QString username;
    QString password;           // password sign-in when key is empty
    std::shared_ptr<SSHKey> key;
};

class SSHSession {
public:
    // TCP connect time-out, and the time the handshake may take once connected.
    static constexpr std::chrono::seconds timeLimit{15};

    // Connects over TCP to host and port within timeLimit and runs the SSH version and key
    // exchange. From the TCP connection until finishHandshake(), every step must end within
    // timeLimit in all. Throws SSHError (unreachable when nothing answers or time runs out,
    // io when the server closes) or PemoError::cancelled when stop is requested; a stop
    // requested during the handshake also ends it.
    static std::unique_ptr<SSHSession> open(const QString& host, qint64 port, std::stop_token stop);

    ~SSHSession();
    SSHSession(const SSHSession&) = delete;
    SSHSession& operator=(const SSHSession&) = delete;

    // The host key the server presented, as OpenSSH text: algorithm name, one blank, Base64
    // of the key blob. Empty when libssh cannot render it.
    QString serverPublicKey() const;

    // Throws SSHError (authenticationDenied, authenticationUnsupported, or what broke the
    // connection) or PemoError::cancelled.
    void signIn(const SSHSignIn& method);

    // A new session channel running the subsystem; the caller frees it (ssh_channel_free)
    // before the session goes. Throws SSHError (channelRefused, or what broke the
    // connection) or PemoError::cancelled.
    ssh_channel_struct* openSubsystem(const char* subsystem);

    // Ends the time limit and the hold of the stop token; the session then waits as long as
    // its owner wants. Thread-safe.
    void finishHandshake();

    // Says goodbye to the server and closes the connection; afterwards the session only
    // answers what its handshake came to.
    void disconnect();

    ssh_session_struct* handle() const { return m_session; }
    // The connection's socket as this object holds it, also after libssh closed its own copy:
    // for a look at its state only, never to read or write.
    int socket() const { return m_socket.get(); }

    // Throws what ended the handshake early: PemoError::cancelled for a stop, SSHError
    // (unreachable) when time ran out; returns when neither happened. Thread-safe.
    void throwIfInterrupted() const;

private:
    // Throws the error that describes the session's last failure: the interruption first,
    // else libssh's account of it.
    [[noreturn]] void throwFailure() const;

    class Watchdog;
    SSHSession(UniqueFd socket, ssh_session_struct* session);

    UniqueFd m_socket; // ours; libssh gets a duplicate, which it may close itself
    int m_libsshSocket = -1;
    ssh_session_struct* m_session = nullptr;
    bool m_connected = true;
    std::unique_ptr<Watchdog> m_watchdog;
};

} // namespace pemo
