#pragma once

// SFTP over the "sftp" subsystem channel of an authenticated libssh session, and commands on
// further channels of the same session. A libssh session is not thread-safe, so one owner
// thread does every libssh call from start() on: it writes the queued packets (as the
// server's window allows), and hands whatever the channel brings to the SFTP client as it
// comes in. Other threads only queue work and wake it.

#include <QByteArray>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "SFTP/SFTPClient.hpp"
#include "SSH/SSHSession.hpp"
#include "Posix/UniqueFd.hpp"

namespace pemo {

class SFTPChannelTransport final : public SFTPTransport {
public:
    // Takes the session and its open "sftp" channel.
    SFTPChannelTransport(std::unique_ptr<SSHSession> session, ssh_channel_struct* channel);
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

    // While a Gather lives, queued packets wait, so that packets queued together leave in
    // one SSH packet (each SSH packet costs encryption, padding and a system call).
    class Gather {
    public:
        explicit Gather(SFTPChannelTransport& transport) : m_transport(transport) { ++m_transport.m_gathering; }
        ~Gather()
        {
            if (--m_transport.m_gathering == 0)
                m_transport.wake();
        }
        Gather(const Gather&) = delete;
        Gather& operator=(const Gather&) = delete;

    private:
        SFTPChannelTransport& m_transport;
    };

    // Neither the channel nor the connection has ended.
    bool isOpen() const;

    // Runs command on a new channel of the same connection and returns what it writes to its
    // standard output; nothing when the channel cannot be opened or the command refused, when
    // the output grows beyond maxOutput bytes, when the connection ends first, or on a stop.
    std::optional<QByteArray> runCommand(const QByteArray& command, qsizetype maxOutput, std::stop_token stop);

    // Closes the channel, then the connection, and waits for the owner thread to end. Any
    // thread but the owner; any number of calls.
    void shutdown();

private:
    struct Command;
    struct Callbacks;

    void run(std::weak_ptr<SFTPClient> client);
    void wake();
    // Hands a command to the owner thread; false once it has ended.
    bool queueCommand(std::deque<std::shared_ptr<Command>>& queue, const std::shared_ptr<Command>& command);
    // Writes what the server's window takes; false when the channel broke.
    bool writeQueued(bool& wrote);
    bool hasWritableWork();
    void handleCommands();
    void startCommand(const std::shared_ptr<Command>& command);
    void releaseCommand(const std::shared_ptr<Command>& command);

    std::unique_ptr<SSHSession> m_session;
    ssh_channel_struct* m_channel = nullptr;
    std::unique_ptr<Callbacks> m_callbacks;
    UniqueFd m_wake; // eventfd that interrupts the owner thread's poll

    // Guards the queues and m_ended.
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_outgoing;
    std::deque<std::shared_ptr<Command>> m_commandsToStart;
    std::deque<std::shared_ptr<Command>> m_commandsToRelease; // finished or given up by their caller
    std::atomic<bool> m_ended {false};
    // The sizes of the queues, readable without the lock.
    std::atomic<size_t> m_queuedPackets {0};
    std::atomic<size_t> m_queuedCommands {0};
    std::atomic<bool> m_closing {false};
    std::atomic<int> m_gathering {0};
    std::atomic<bool> m_sleeping {false}; // the owner thread is (about to be) asleep in its poll

    // Owner thread only.
    QByteArray m_current;    // packet bytes being written
    qsizetype m_written = 0; // of m_current
    std::deque<std::shared_ptr<Command>> m_commands; // with an open channel

    std::mutex m_joinMutex;
    std::thread m_thread;
};

} // namespace pemo
