#include "SSH/SSHCommand.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "SSH/ChecksumShell.hpp"
#include "SSH/SSHSessionThread.hpp"

namespace pemo {

namespace {

// A channel that runs one command, as the owner thread drives it: opened, the command asked
// for, then whatever the kind of channel does while the command runs.
class ExecChannel : public SSHSessionThread::Channel {
public:
    explicit ExecChannel(QByteArray text) : m_text(std::move(text)) {}

    // The requester waits no longer: the owner thread closes the channel at its next turn.
    void abandon() { m_abandoned = true; }

    void begin(ssh_session_struct* session) override
    {
        m_channel = ssh_channel_new(session);
        if (!m_channel) {
            ended(false);
            return;
        }
        ssh_callbacks_init(&m_callbacks);
        m_callbacks.userdata = this;
        m_callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t length, int isStderr,
                                               void* userdata) -> int {
            auto* self = static_cast<ExecChannel*>(userdata);
            self->m_active = true;
            if (!isStderr)
                self->output(data, length);
            return static_cast<int>(length);
        };
        m_callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* userdata) {
            static_cast<ExecChannel*>(userdata)->ended(true);
        };
        m_callbacks.channel_close_function = [](ssh_session, ssh_channel, void* userdata) {
            static_cast<ExecChannel*>(userdata)->ended(true);
        };
        ssh_set_channel_callbacks(m_channel, &m_callbacks);
    }

    // Opening the channel and asking for the command each take a round trip; the session
    // never waits for them, so each step is tried again until the server has answered.
    Turn turn(ssh_session_struct*) override
    {
        if (m_abandoned || isDone() || !m_channel)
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
            if (asked != SSH_OK && asked != SSH_AGAIN) {
                refused();
                return Turn::finished;
            }
            if (asked == SSH_OK)
                m_step = Step::running;
        }
        bool moved = m_step != before || m_active;
        m_active = false;
        if (m_step == Step::running && !running(m_channel, moved))
            return failed();
        return moved ? Turn::moved : Turn::idle;
    }

    bool ready() override { return m_abandoned || isDone() || (m_step == Step::running && wantsTurn(m_channel)); }

    void end() override
    {
        ended(false);
        releaseChannel(m_channel, &m_callbacks);
    }

protected:
    // Owner thread: the command's standard output as it comes.
    virtual void output(const void* data, uint32_t length) = 0;
    // The first outcome only: true when the server ended the command, false for a failure.
    virtual void ended(bool byServer) = 0;
    // The server refused to run the command; the channel has ended.
    virtual void refused() { ended(false); }
    virtual bool isDone() = 0;
    // Owner thread, while the command runs; false when the channel broke.
    virtual bool running(ssh_channel_struct*, bool&) { return true; }
    virtual bool wantsTurn(ssh_channel_struct*) { return false; }

private:
    enum class Step { opening, asking, running };

    Turn failed()
    {
        ended(false);
        return Turn::finished;
    }

    const QByteArray m_text;
    std::atomic<bool> m_abandoned {false};

    // Owner thread only.
    ssh_channel m_channel = nullptr;
    ssh_channel_callbacks_struct m_callbacks {};
    Step m_step = Step::opening;
    bool m_active = false; // output came since the last turn
};

// A checksum shell's channel: what the shell is sent goes to the command's standard input,
// its output to the shell.
class ShellChannel final : public ExecChannel {
public:
    explicit ShellChannel(std::weak_ptr<ChecksumShell> shell)
        : ExecChannel(ChecksumShell::program), m_shell(std::move(shell))
    {
    }

    // False once the channel has ended.
    bool queue(const QByteArray& bytes)
    {
        const std::lock_guard lock(m_mutex);
        if (m_done)
            return false;
        m_outgoing += bytes;
        m_queued = true;
        return true;
    }

private:
    bool isDone() override
    {
        const std::lock_guard lock(m_mutex);
        return m_done;
    }

    void output(const void* data, uint32_t length) override
    {
        if (const auto shell = m_shell.lock())
            shell->receive(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
    }

    void ended(bool) override { finish(false); }
    void refused() override { finish(true); }

    void finish(bool refused)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_done)
                return;
            m_done = true;
            m_outgoing.clear();
            m_queued = false;
        }
        if (const auto shell = m_shell.lock())
            refused ? shell->refuse() : shell->end();
    }

    // Never more than the server's window, as on the SFTP channel.
    bool running(ssh_channel_struct* channel, bool& moved) override
    {
        if (m_written >= m_current.size() && m_queued) {
            const std::lock_guard lock(m_mutex);
            m_current = std::move(m_outgoing);
            m_outgoing.clear();
            m_queued = false;
            m_written = 0;
        }
        while (m_written < m_current.size()) {
            const uint32_t window = ssh_channel_window_size(channel);
            if (window == 0)
                return true;
            const qsizetype length = std::min<qsizetype>(m_current.size() - m_written, qsizetype(window));
            const int written = ssh_channel_write(channel, m_current.constData() + m_written, uint32_t(length));
            if (written < 0)
                return false;
            if (written == 0)
                return true;
            m_written += written;
            moved = true;
        }
        return true;
    }

    bool wantsTurn(ssh_channel_struct* channel) override
    {
        return (m_written < m_current.size() || m_queued) && ssh_channel_window_size(channel) > 0;
    }

    const std::weak_ptr<ChecksumShell> m_shell;

    std::mutex m_mutex; // guards m_outgoing and m_done
    QByteArray m_outgoing;
    bool m_done = false;
    std::atomic<bool> m_queued {false};

    // Owner thread only.
    QByteArray m_current;
    qsizetype m_written = 0;
};

// The shell's side of its channel.
class ShellChannelInput final : public ChecksumShell::Input {
public:
    ShellChannelInput(SSHSessionThread& session, std::shared_ptr<ShellChannel> channel)
        : m_session(session), m_channel(std::move(channel))
    {
    }

    bool write(const QByteArray& bytes) override
    {
        if (!m_channel->queue(bytes))
            return false;
        m_session.wake();
        return true;
    }

    void close() override
    {
        m_channel->abandon();
        m_session.interrupt();
    }

private:
    SSHSessionThread& m_session;
    const std::shared_ptr<ShellChannel> m_channel;
};

} // namespace

std::shared_ptr<ChecksumShell> startSSHChecksumShell(SSHSessionThread& session, qsizetype replyLimit)
{
    auto shell = std::make_shared<ChecksumShell>(replyLimit);
    const auto channel = std::make_shared<ShellChannel>(shell);
    shell->setInput(std::make_unique<ShellChannelInput>(session, channel));
    if (!session.attach(channel))
        return nullptr;
    return shell;
}

} // namespace pemo
