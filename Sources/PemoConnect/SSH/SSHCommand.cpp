#include "SSH/SSHCommand.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "SSH/SSHSessionThread.hpp"

namespace pemo {

namespace {

// The command's channel as the owner thread drives it: opened, the command asked for, its
// output gathered until the server ends the channel. The requester waits for done.
class CommandChannel final : public SSHSessionThread::Channel {
public:
    CommandChannel(QByteArray text, qsizetype maxOutput) : m_text(std::move(text)), m_maxOutput(maxOutput) {}

    std::optional<QByteArray> wait(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait(lock, stop, [this] { return m_done; }) && m_succeeded)
            return m_output;
        return std::nullopt;
    }

    // The requester waits no longer: the owner thread closes the channel at its next turn.
    void abandon() { m_abandoned = true; }

    void begin(ssh_session_struct* session) override
    {
        m_channel = ssh_channel_new(session);
        if (!m_channel) {
            finish(false);
            return;
        }
        ssh_callbacks_init(&m_callbacks);
        m_callbacks.userdata = this;
        m_callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t length, int isStderr,
                                               void* userdata) -> int {
            if (!isStderr)
                static_cast<CommandChannel*>(userdata)->append(data, length);
            return static_cast<int>(length);
        };
        m_callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* userdata) {
            static_cast<CommandChannel*>(userdata)->finish(true);
        };
        m_callbacks.channel_close_function = [](ssh_session, ssh_channel, void* userdata) {
            static_cast<CommandChannel*>(userdata)->finish(true);
        };
        ssh_set_channel_callbacks(m_channel, &m_callbacks);
    }

    // Opening the channel and asking for the command each take a round trip; the session
    // never waits for them, so each step is tried again until the server has answered.
    Turn turn(ssh_session_struct*) override
    {
        if (m_abandoned || isDone())
            return Turn::finished;
        const Step before = m_step;
        if (m_step == Step::opening) {
            const int opened = ssh_channel_open_session(m_channel);
            if (opened != SSH_OK && opened != SSH_AGAIN)
                return failed();
            if (opened == SSH_OK)
                m_step = Step::asking;
        }
        if (m_step == Step::asking) {
            const int asked = ssh_channel_request_exec(m_channel, m_text.constData());
            if (asked != SSH_OK && asked != SSH_AGAIN)
                return failed();
            if (asked == SSH_OK)
                m_step = Step::running;
        }
        return m_step == before ? Turn::idle : Turn::moved;
    }

    bool ready() override { return m_abandoned || isDone(); }

    void end() override
    {
        finish(false);
        releaseChannel(m_channel, &m_callbacks);
    }

private:
    enum class Step { opening, asking, running };

    Turn failed()
    {
        finish(false);
        return Turn::finished;
    }

    bool isDone()
    {
        const std::lock_guard lock(m_mutex);
        return m_done;
    }

    void append(const void* data, uint32_t length)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_done)
                return;
            if (m_output.size() + qsizetype(length) <= m_maxOutput) {
                m_output.append(static_cast<const char*>(data), qsizetype(length));
                return;
            }
        }
        finish(false);
    }

    // The first outcome stays.
    void finish(bool success)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_done)
                return;
            m_done = true;
            m_succeeded = success;
            if (!success)
                m_output.clear();
        }
        m_changed.notify_all();
    }

    const QByteArray m_text;
    const qsizetype m_maxOutput;
    std::atomic<bool> m_abandoned {false};

    // Owner thread only.
    ssh_channel m_channel = nullptr;
    ssh_channel_callbacks_struct m_callbacks {};
    Step m_step = Step::opening;

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QByteArray m_output;
    bool m_done = false;
    bool m_succeeded = false;
};

} // namespace

std::optional<QByteArray> runSSHCommand(SSHSessionThread& session, const QByteArray& command, qsizetype maxOutput,
                                        std::stop_token stop)
{
    if (stop.stop_requested())
        return std::nullopt;
    const auto channel = std::make_shared<CommandChannel>(command, maxOutput);
    if (!session.attach(channel))
        return std::nullopt;
    std::optional<QByteArray> output = channel->wait(stop);
    // A channel given up on closes at once, not only at the owner thread's next wake-up.
    channel->abandon();
    session.interrupt();
    return output;
}

} // namespace pemo
