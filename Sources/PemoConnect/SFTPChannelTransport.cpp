#include "SFTPChannelTransport.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pemo {

namespace {

// Small packets (READ requests, replies to nothing) are gathered up to one channel packet's
// worth, so that a batch of requests leaves in one SSH packet instead of one each.
constexpr qsizetype gatherLimit = 32 * 1024;
// How long the owner thread sleeps without anything to do; it wakes earlier for every
// packet, job or incoming byte.
constexpr int idleWaitMs = 1000;
// How long it keeps polling without sleeping after the last traffic.
constexpr std::chrono::microseconds spinAfterTraffic {1000};

} // namespace

struct SFTPChannelTransport::Callbacks {
    ssh_channel_callbacks_struct channel {};
    std::weak_ptr<SFTPClient> client;
    bool ended = false; // the server sent EOF or closed the channel
    bool active = false;
};

// A command on a channel of its own. Owner thread: channel and callbacks; the requester
// waits on changed for done.
struct SFTPChannelTransport::Command {
    QByteArray text;
    qsizetype maxOutput = 0;
    ssh_channel_callbacks_struct callbacks {};
    ssh_channel channel = nullptr;

    std::mutex mutex;
    std::condition_variable_any changed;
    QByteArray output;
    bool done = false;
    bool succeeded = false;

    void finish(bool success)
    {
        {
            const std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            succeeded = success;
            if (!success)
                output.clear();
        }
        changed.notify_all();
    }
};

SFTPChannelTransport::SFTPChannelTransport(std::unique_ptr<SSHSession> session, ssh_channel_struct* channel)
    : m_session(std::move(session)), m_channel(channel), m_callbacks(std::make_unique<Callbacks>()),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_wake)
        throw SSHError(SSHError::Kind::other, QStringLiteral("eventfd"));
}

SFTPChannelTransport::~SFTPChannelTransport()
{
    shutdown();
    if (m_thread.joinable())
        m_thread.detach(); // only when the owner thread itself let go of the last reference
    if (m_channel)
        ssh_channel_free(m_channel);
}

void SFTPChannelTransport::start(std::weak_ptr<SFTPClient> client)
{
    m_callbacks->client = client;
    m_thread = std::thread([this, client = std::move(client)] { run(client); });
}

bool SFTPChannelTransport::write(const QByteArray& packet)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended || m_closing)
            return false;
        m_outgoing.push_back(packet);
    }
    wake();
    return true;
}

void SFTPChannelTransport::close()
{
    m_closing = true;
    const eventfd_t one = 1;
    (void)::write(m_wake.get(), &one, sizeof one);
}

bool SFTPChannelTransport::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return !m_ended && !m_closing;
}

void SFTPChannelTransport::wake()
{
    // One wake-up stands for every packet queued until the owner thread looks again.
    if (m_wakePending.exchange(true))
        return;
    const eventfd_t one = 1;
    (void)::write(m_wake.get(), &one, sizeof one);
}

bool SFTPChannelTransport::post(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        m_jobs.push_back(std::move(job));
    }
    // Jobs bypass the pending flag: they are rare, and must never wait for the idle timeout.
    const eventfd_t one = 1;
    (void)::write(m_wake.get(), &one, sizeof one);
    return true;
}

void SFTPChannelTransport::shutdown()
{
    close();
    const std::lock_guard join(m_joinMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

std::optional<QByteArray> SFTPChannelTransport::runCommand(const QByteArray& command, qsizetype maxOutput,
                                                           std::stop_token stop)
{
    if (stop.stop_requested())
        return std::nullopt;
    auto run = std::make_shared<Command>();
    run->text = command;
    run->maxOutput = maxOutput;
    if (!post([this, run] { startCommand(run); }))
        return std::nullopt;
    std::optional<QByteArray> result;
    {
        std::unique_lock lock(run->mutex);
        if (run->changed.wait(lock, stop, [&run] { return run->done; }) && run->succeeded)
            result = run->output;
    }
    post([this, run] { releaseCommand(run); });
    return result;
}

// ---- owner thread ----

namespace {

bool sessionEnded(ssh_session session)
{
    return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

} // namespace

void SFTPChannelTransport::startCommand(const std::shared_ptr<Command>& command)
{
    ssh_session session = m_session->handle();
    command->channel = ssh_channel_new(session);
    if (!command->channel || ssh_channel_open_session(command->channel) != SSH_OK) {
        command->finish(false);
        return;
    }
    ssh_callbacks_init(&command->callbacks);
    command->callbacks.userdata = command.get();
    command->callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t length, int isStderr,
                                                  void* userdata) -> int {
        auto* run = static_cast<Command*>(userdata);
        if (isStderr)
            return static_cast<int>(length);
        bool tooLong = false;
        {
            const std::lock_guard lock(run->mutex);
            if (!run->done) {
                tooLong = run->output.size() + qsizetype(length) > run->maxOutput;
                if (!tooLong)
                    run->output.append(static_cast<const char*>(data), qsizetype(length));
            }
        }
        if (tooLong)
            run->finish(false);
        return static_cast<int>(length);
    };
    command->callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* userdata) {
        static_cast<Command*>(userdata)->finish(true);
    };
    command->callbacks.channel_close_function = [](ssh_session, ssh_channel, void* userdata) {
        static_cast<Command*>(userdata)->finish(true);
    };
    ssh_set_channel_callbacks(command->channel, &command->callbacks);
    m_commands.push_back(command);
    if (ssh_channel_request_exec(command->channel, command->text.constData()) != SSH_OK)
        command->finish(false);
}

void SFTPChannelTransport::releaseCommand(const std::shared_ptr<Command>& command)
{
    command->finish(false);
    const auto found = std::find(m_commands.begin(), m_commands.end(), command);
    if (found != m_commands.end())
        m_commands.erase(found);
    if (!command->channel)
        return;
    ssh_remove_channel_callbacks(command->channel, &command->callbacks);
    if (ssh_channel_is_open(command->channel))
        ssh_channel_close(command->channel);
    ssh_channel_free(command->channel);
    command->channel = nullptr;
}

void SFTPChannelTransport::finishCommands()
{
    while (!m_commands.empty())
        releaseCommand(m_commands.front());
}

bool SFTPChannelTransport::hasWritableWork()
{
    if (m_written < m_current.size())
        return ssh_channel_window_size(m_channel) > 0;
    const std::lock_guard lock(m_mutex);
    return !m_outgoing.empty() && ssh_channel_window_size(m_channel) > 0;
}

bool SFTPChannelTransport::writeQueued(bool& wrote)
{
    wrote = false;
    for (;;) {
        if (m_written >= m_current.size()) {
            m_current.clear();
            m_written = 0;
            const std::lock_guard lock(m_mutex);
            if (m_outgoing.empty())
                return true;
            m_current = std::move(m_outgoing.front());
            m_outgoing.pop_front();
            while (m_current.size() < gatherLimit && !m_outgoing.empty() &&
                   m_current.size() + m_outgoing.front().size() <= gatherLimit) {
                m_current.append(m_outgoing.front());
                m_outgoing.pop_front();
            }
        }
        // Never more than the server's window: a write beyond it would block this thread,
        // and with it everything the channel brings in meanwhile.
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

void SFTPChannelTransport::run(std::weak_ptr<SFTPClient> client)
{
    ssh_session session = m_session->handle();

    ssh_callbacks_init(&m_callbacks->channel);
    m_callbacks->channel.userdata = m_callbacks.get();
    m_callbacks->channel.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t length,
                                                    int isStderr, void* userdata) -> int {
        auto* callbacks = static_cast<Callbacks*>(userdata);
        callbacks->active = true;
        if (!isStderr) {
            if (const auto receiver = callbacks->client.lock())
                receiver->receive(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
        }
        return static_cast<int>(length);
    };
    m_callbacks->channel.channel_eof_function = [](ssh_session, ssh_channel, void* userdata) {
        static_cast<Callbacks*>(userdata)->ended = true;
    };
    m_callbacks->channel.channel_close_function = [](ssh_session, ssh_channel, void* userdata) {
        static_cast<Callbacks*>(userdata)->ended = true;
    };
    ssh_set_channel_callbacks(m_channel, &m_callbacks->channel);

    ssh_event event = ssh_event_new();
    const bool watching = event && ssh_event_add_session(event, session) == SSH_OK &&
        ssh_event_add_fd(event, m_wake.get(), POLLIN, [](socket_t fd, int, void*) -> int {
            eventfd_t count = 0;
            (void)::eventfd_read(fd, &count);
            return 0;
        }, nullptr) == SSH_OK;

    bool broken = !watching;
    auto lastActive = std::chrono::steady_clock::now();
    while (!broken && !m_closing) {
        std::deque<std::function<void()>> jobs;
        {
            const std::lock_guard lock(m_mutex);
            jobs.swap(m_jobs);
        }
        for (auto& job : jobs)
            job();
        bool wroteSome = false;
        if (!writeQueued(wroteSome) || m_callbacks->ended || sessionEnded(session))
            break;
        // From here to the poll nothing may drain the wake-up descriptor: a writer that
        // finds the flag set counts on the descriptor being signalled for this poll.
        m_wakePending = false;
        bool busy = m_closing || hasWritableWork();
        if (!busy) {
            const std::lock_guard lock(m_mutex);
            busy = !m_jobs.empty();
        }
        // Right after traffic the next packet is usually a few dozen microseconds away:
        // polling on for a moment takes it without the cost of falling asleep and being
        // woken, which the request-reply rhythm of a transfer pays at every batch.
        if (m_callbacks->active || wroteSome) {
            m_callbacks->active = false;
            lastActive = std::chrono::steady_clock::now();
        }
        if (!busy && std::chrono::steady_clock::now() - lastActive < spinAfterTraffic)
            busy = true;
        // An error of the poll itself (a signal) is no reason to stop; a dead session is.
        ssh_event_dopoll(event, busy ? 0 : idleWaitMs);
        broken = m_callbacks->ended || sessionEnded(session);
    }

    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_outgoing.clear();
        m_jobs.clear();
    }
    if (const auto receiver = client.lock())
        receiver->fail(PemoError::connectionLost());
    finishCommands();
    ssh_remove_channel_callbacks(m_channel, &m_callbacks->channel);
    if (event) {
        ssh_event_remove_fd(event, m_wake.get());
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
    }
    // A dead connection must not hold the closing handshake up for long.
    const long closeLimit = 3;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &closeLimit);
    if (ssh_channel_is_open(m_channel))
        ssh_channel_close(m_channel);
    ssh_channel_free(m_channel);
    m_channel = nullptr;
    m_session->disconnect();
}

} // namespace pemo
