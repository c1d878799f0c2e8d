#include "SSH/SFTPChannelTransport.hpp"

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

// Small packets (requests without file data) are gathered up to one channel packet's worth,
// so that requests made together leave in one SSH packet instead of one each.
constexpr qsizetype gatherLimit = 32 * 1024;
// How long the owner thread sleeps without anything to do; it wakes earlier for every
// packet, job or incoming byte.
constexpr int idleWaitMs = 1000;
// How long it keeps polling without falling asleep after the last traffic.
constexpr std::chrono::microseconds spinAfterTraffic {500};

} // namespace

struct SFTPChannelTransport::Callbacks {
    ssh_channel_callbacks_struct channel {};
    std::weak_ptr<SFTPClient> client;
    bool ended = false;  // the server sent EOF or closed the channel
    bool active = false; // bytes came in since the owner thread last looked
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
    // The owner thread never holds the last reference (its client is weak), so by now it has
    // been joined; detaching is only the safe way out should that ever change.
    if (m_thread.joinable())
        m_thread.detach();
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
        ++m_queuedPackets;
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
    // A thread that is awake finds the packet by itself.
    if (!m_sleeping.load())
        return;
    const eventfd_t one = 1;
    (void)::write(m_wake.get(), &one, sizeof one);
}

bool SFTPChannelTransport::queueCommand(std::deque<std::shared_ptr<Command>>& queue,
                                        const std::shared_ptr<Command>& command)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        queue.push_back(command);
        ++m_queuedCommands;
    }
    // Commands do not count on the sleeping flag: they are rare.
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
    if (!queueCommand(m_commandsToStart, run))
        return std::nullopt;
    std::optional<QByteArray> result;
    {
        std::unique_lock lock(run->mutex);
        if (run->changed.wait(lock, stop, [&run] { return run->done; }) && run->succeeded)
            result = run->output;
    }
    queueCommand(m_commandsToRelease, run);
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

void SFTPChannelTransport::handleCommands()
{
    std::deque<std::shared_ptr<Command>> toStart;
    std::deque<std::shared_ptr<Command>> toRelease;
    {
        const std::lock_guard lock(m_mutex);
        toStart.swap(m_commandsToStart);
        toRelease.swap(m_commandsToRelease);
        m_queuedCommands = 0;
    }
    for (const auto& command : toStart) {
        if (m_ended)
            command->finish(false);
        else
            startCommand(command);
    }
    for (const auto& command : toRelease)
        releaseCommand(command);
}

bool SFTPChannelTransport::hasWritableWork()
{
    const bool queued = m_queuedPackets > 0 && m_gathering == 0;
    return (m_written < m_current.size() || queued) && ssh_channel_window_size(m_channel) > 0;
}

bool SFTPChannelTransport::writeQueued(bool& wrote)
{
    wrote = false;
    for (;;) {
        if (m_written >= m_current.size()) {
            m_current.clear();
            m_written = 0;
            // The lock only when there is something to take: writers take it for every packet.
            if (m_queuedPackets == 0 || m_gathering > 0)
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
        if (m_queuedCommands > 0)
            handleCommands();
        bool wroteSome = false;
        if (!writeQueued(wroteSome) || m_callbacks->ended || sessionEnded(session))
            break;
        // Right after traffic the next packet is usually a few dozen microseconds away:
        // polling on for a moment takes it without the cost of falling asleep and being
        // woken, which the request-reply rhythm of a transfer would pay at every turn.
        const auto now = std::chrono::steady_clock::now();
        if (m_callbacks->active || wroteSome) {
            m_callbacks->active = false;
            lastActive = now;
        }
        bool sleep = now - lastActive >= spinAfterTraffic;
        if (sleep) {
            // Writers wake this thread only while it sleeps, so the sleep is announced before
            // the last look at the queues: a writer's packet is either seen here or the writer
            // sees the announcement.
            m_sleeping = true;
            sleep = !m_closing && !hasWritableWork() && m_queuedCommands == 0;
        }
        // An error of the poll itself (a signal) is no reason to stop; a dead session is.
        ssh_event_dopoll(event, sleep ? idleWaitMs : 0);
        m_sleeping = false;
        broken = m_callbacks->ended || sessionEnded(session);
    }

    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_outgoing.clear();
        m_queuedPackets = 0;
    }
    if (const auto receiver = client.lock())
        receiver->fail(PemoError::connectionLost());
    // Commands not started yet fail; those under way end with their channels.
    handleCommands();
    while (!m_commands.empty())
        releaseCommand(m_commands.front());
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
