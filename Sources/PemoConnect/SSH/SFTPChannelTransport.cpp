#include "SSH/SFTPChannelTransport.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace pemo {

namespace {

// Small packets (requests without file data) are gathered up to one channel packet's worth,
// so that requests made together leave in one SSH packet instead of one each.
constexpr qsizetype gatherLimit = 32 * 1024;

} // namespace

// The channel as the owner thread drives it. The queue is filled by any thread.
class SFTPChannelTransport::Stream final : public SSHSessionThread::Channel {
public:
    explicit Stream(ssh_channel channel) : m_channel(channel) {}

    // Before the owner thread starts.
    void setClient(std::weak_ptr<SFTPClient> client) { m_client = std::move(client); }

    // False once the channel has ended.
    bool queue(const QByteArray& packet)
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        m_outgoing.push_back(packet);
        ++m_queuedPackets;
        return true;
    }
    void hold() { ++m_holding; }
    // True for the outermost release.
    bool release() { return --m_holding == 0; }

    void begin(ssh_session_struct*) override
    {
        ssh_callbacks_init(&m_callbacks);
        m_callbacks.userdata = this;
        m_callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t length, int isStderr,
                                               void* userdata) -> int {
            auto* stream = static_cast<Stream*>(userdata);
            stream->m_active = true;
            if (!isStderr) {
                if (const auto client = stream->m_client.lock())
                    client->receive(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
            }
            return static_cast<int>(length);
        };
        m_callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* userdata) {
            static_cast<Stream*>(userdata)->m_remoteEnded = true;
        };
        m_callbacks.channel_close_function = [](ssh_session, ssh_channel, void* userdata) {
            static_cast<Stream*>(userdata)->m_remoteEnded = true;
        };
        ssh_set_channel_callbacks(m_channel, &m_callbacks);
    }

    Turn turn(ssh_session_struct*) override
    {
        bool wrote = false;
        if (m_remoteEnded || !writeQueued(wrote))
            return Turn::broken;
        const bool moved = wrote || m_active;
        m_active = false;
        return moved ? Turn::moved : Turn::idle;
    }

    bool ready() override
    {
        const bool queued = m_queuedPackets > 0 && m_holding == 0;
        return (m_written < m_current.size() || queued) && ssh_channel_window_size(m_channel) > 0;
    }

    void end() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            m_outgoing.clear();
            m_queuedPackets = 0;
        }
        if (const auto client = m_client.lock())
            client->fail(PemoError::connectionLost());
        releaseChannel(m_channel, &m_callbacks);
    }

private:
    // Writes what the server's window takes; false when the channel broke.
    bool writeQueued(bool& wrote)
    {
        for (;;) {
            if (m_written >= m_current.size()) {
                m_current.clear();
                m_written = 0;
                // The lock only when there is something to take: writers take it for every
                // packet.
                if (m_queuedPackets == 0 || m_holding > 0)
                    return true;
                const std::lock_guard lock(m_mutex);
                m_current = std::move(m_outgoing.front());
                m_outgoing.pop_front();
                while (m_current.size() < gatherLimit && !m_outgoing.empty() &&
                       m_current.size() + m_outgoing.front().size() <= gatherLimit) {
                    m_current.append(m_outgoing.front());
                    m_outgoing.pop_front();
                }
                m_queuedPackets = m_outgoing.size();
            }
            // Never more than the server's window: libssh would otherwise wait for the
            // window to grow, and everything else on the connection with it.
            const uint32_t window = ssh_channel_window_size(m_channel);
            if (window == 0)
                return true;
            const qsizetype length = std::min<qsizetype>(m_current.size() - m_written, qsizetype(window));
            const int written = ssh_channel_write(m_channel, m_current.constData() + m_written, uint32_t(length));
            if (written < 0)
                return false;
            m_written += written;
            if (written == 0)
                return true;
            wrote = true;
        }
    }

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks {};
    std::weak_ptr<SFTPClient> m_client;

    // Guards m_outgoing and m_ended.
    std::mutex m_mutex;
    std::deque<QByteArray> m_outgoing;
    bool m_ended = false;
    // The size of the queue, readable without the lock.
    std::atomic<size_t> m_queuedPackets {0};
    std::atomic<int> m_holding {0};

    // Owner thread only.
    bool m_remoteEnded = false; // the server sent EOF or closed the channel
    bool m_active = false;      // bytes came in since the last turn
    QByteArray m_current;       // packet bytes being written
    qsizetype m_written = 0;    // of m_current
};

SFTPChannelTransport::SFTPChannelTransport(std::unique_ptr<SSHSessionThread> thread, ssh_channel_struct* channel)
    : m_stream(std::make_shared<Stream>(channel)), m_thread(std::move(thread))
{
    // Attached before the start, so that the channel ends with the session however it goes.
    m_thread->attach(m_stream);
}

SFTPChannelTransport::~SFTPChannelTransport()
{
    shutdown();
}

void SFTPChannelTransport::start(std::weak_ptr<SFTPClient> client)
{
    m_stream->setClient(std::move(client));
    m_thread->start();
}

bool SFTPChannelTransport::write(const QByteArray& packet)
{
    if (!m_thread->isRunning() || !m_stream->queue(packet))
        return false;
    m_thread->wake();
    return true;
}

void SFTPChannelTransport::close()
{
    m_thread->close();
}

void SFTPChannelTransport::holdWrites()
{
    m_stream->hold();
}

void SFTPChannelTransport::releaseWrites()
{
    if (m_stream->release())
        m_thread->wake();
}

bool SFTPChannelTransport::isOpen() const
{
    return m_thread->isRunning();
}

void SFTPChannelTransport::shutdown()
{
    m_thread->shutdown();
}

} // namespace pemo
