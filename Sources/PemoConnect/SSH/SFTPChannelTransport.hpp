#pragma once

// SFTP over the "sftp" subsystem channel of an authenticated libssh session. Packets are
// queued by any thread and written by the session's owner thread as the server's window
// allows; whatever the channel brings goes to the SFTP client as it comes in.

#include <QByteArray>

#include <memory>

#include "SFTP/SFTPClient.hpp"
#include "SSH/SSHSessionThread.hpp"

namespace pemo {

class SFTPChannelTransport final : public SFTPTransport {
public:
    // Takes the session's owner thread, not started yet, and the session's open "sftp"
    // channel.
    SFTPChannelTransport(std::unique_ptr<SSHSessionThread> thread, ssh_channel_struct* channel);
    // shutdown().
    ~SFTPChannelTransport() override;

    SFTPChannelTransport(const SFTPChannelTransport&) = delete;
    SFTPChannelTransport& operator=(const SFTPChannelTransport&) = delete;

    // Starts the owner thread, which feeds client with the channel's bytes and fails it with
    // connectionLost when the channel or the connection ends. Call once.
    void start(std::weak_ptr<SFTPClient> client);

    // Queues the packet for the owner thread; false once the transport has ended.
    bool write(const QByteArray& packet) override;
    // Ends the transport without waiting: the owner thread closes channel and connection.
    void close() override;

    // Held writes wait for the outermost release, so that packets queued together leave in
    // one SSH packet (each SSH packet costs encryption, padding and a system call).
    void holdWrites() override;
    void releaseWrites() override;

    // Neither the channel nor the connection has ended.
    bool isOpen() const;

    // Closes the channel, then the connection, and waits for the owner thread to end. Any
    // thread but the owner; any number of calls.
    void shutdown();

    // The session's owner thread, for further channels on the same connection.
    SSHSessionThread& sessionThread() const { return *m_thread; }

private:
    class Stream;

    std::shared_ptr<Stream> m_stream;
    std::unique_ptr<SSHSessionThread> m_thread;
};

} // namespace pemo
