#include "SSH/SSHSessionThread.hpp"

#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive, which serves clients as well

#include <algorithm>
#include <cstddef>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pemo {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the owner thread sleeps; it wakes earlier for every packet, channel or
// incoming byte, and for a keep-alive that falls due.
constexpr std::chrono::milliseconds idleWait {1000};
// How long it keeps polling without falling asleep after the last traffic.
constexpr std::chrono::microseconds spinAfterTraffic {500};

bool sessionEnded(ssh_session session)
{
    return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

void notify(int eventFd)
{
    const eventfd_t one = 1;
    (void)::write(eventFd, &one, sizeof one);
}

// The server's end of the connection has closed (it restarted, or its process ended) and
// everything it sent before has been read: nothing more can come. libssh, having read the
// end once, stops watching the socket for it, so the session would otherwise last until the
// keep-alives give up.
bool serverClosed(int socket)
{
    pollfd fd{socket, POLLRDHUP, 0};
    if (::poll(&fd, 1, 0) <= 0)
        return false;
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    int unread = 0;
    return (fd.revents & POLLRDHUP) && ::ioctl(socket, FIONREAD, &unread) == 0 && unread == 0;
}

int pollTimeout(Clock::time_point now, Clock::time_point due)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    return int(std::clamp(left, std::chrono::milliseconds(0), idleWait).count());
}

} // namespace

SSHSessionThread::SSHSessionThread(std::unique_ptr<SSHSession> session, SSHKeepAlive keepAlive)
    : m_session(std::move(session)), m_keepAlive(keepAlive), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_wake)
        throw SSHError(SSHError::Kind::other, QStringLiteral("eventfd"));
}

SSHSessionThread::~SSHSessionThread()
{
    shutdown();
    if (!m_started)
        endSession();
    // The owner thread never holds the last reference (its channels hold nothing of their
    // owners), so by now it has been joined; detaching is only the safe way out should that
    // ever change.
    if (m_thread.joinable())
        m_thread.detach();
}

void SSHSessionThread::start()
{
    m_started = true;
    m_thread = std::thread([this] { run(); });
}

bool SSHSessionThread::attach(std::shared_ptr<Channel> channel)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        m_attached.push_back(std::move(channel));
        ++m_attachedCount;
    }
    interrupt();
    return true;
}

void SSHSessionThread::wake()
{
    // A thread that is awake finds the work by itself.
    if (m_sleeping.load())
        notify(m_wake.get());
}

void SSHSessionThread::interrupt()
{
    notify(m_wake.get());
}

bool SSHSessionThread::isRunning() const
{
    return !m_ended && !m_closing;
}

void SSHSessionThread::close()
{
    m_closing = true;
    interrupt();
}

void SSHSessionThread::shutdown()
{
    close();
    const std::lock_guard join(m_joinMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// ---- owner thread ----

void SSHSessionThread::adoptAttached()
{
    std::vector<std::shared_ptr<Channel>> attached;
    {
        const std::lock_guard lock(m_mutex);
        attached.swap(m_attached);
        m_attachedCount = 0;
    }
    for (auto& channel : attached) {
        channel->begin(m_session->handle());
        m_channels.push_back(std::move(channel));
    }
}

bool SSHSessionThread::turnChannels(bool& moved)
{
    if (m_attachedCount > 0)
        adoptAttached();
    for (size_t i = 0; i < m_channels.size();) {
        const std::shared_ptr<Channel> channel = m_channels[i];
        switch (channel->turn(m_session->handle())) {
        case Channel::Turn::idle:
            ++i;
            break;
        case Channel::Turn::moved:
            moved = true;
            ++i;
            break;
        case Channel::Turn::finished:
            channel->end();
            m_channels.erase(m_channels.begin() + std::ptrdiff_t(i));
            break;
        case Channel::Turn::broken:
            return false;
        }
    }
    return true;
}

bool SSHSessionThread::anyChannelReady()
{
    return std::any_of(m_channels.begin(), m_channels.end(), [](const auto& channel) { return channel->ready(); });
}

void SSHSessionThread::run()
{
    ssh_session session = m_session->handle();
    // From here on no libssh call waits for the network: the loop keeps the keep-alives'
    // time, and a network that went silent must not hold it inside a write or an open.
    ssh_set_blocking(session, 0);
    // Every packet the server sends counts as a sign of life.
    ssh_counter_struct received {};
    ssh_set_counters(session, nullptr, &received);
    SSHKeepAliveWatch keepAlive(m_keepAlive, Clock::now());

    ssh_event event = ssh_event_new();
    const bool watching = event && ssh_event_add_session(event, session) == SSH_OK &&
        ssh_event_add_fd(event, m_wake.get(), POLLIN, [](socket_t fd, int, void*) -> int {
            eventfd_t count = 0;
            (void)::eventfd_read(fd, &count);
            return 0;
        }, nullptr) == SSH_OK;

    bool broken = !watching;
    auto lastActive = Clock::now();
    while (!broken && !m_closing) {
        bool moved = false;
        if (!turnChannels(moved) || sessionEnded(session))
            break;
        const auto now = Clock::now();
        const SSHKeepAliveWatch::Verdict verdict = keepAlive.look(received.in_packets, now);
        m_silent = keepAlive.silent();
        switch (verdict) {
        case SSHKeepAliveWatch::Verdict::alive:
            break;
        case SSHKeepAliveWatch::Verdict::sendKeepAlive:
            broken = ssh_send_keepalive(session) != SSH_OK;
            break;
        case SSHKeepAliveWatch::Verdict::lost:
            broken = true;
            break;
        }
        if (broken)
            break;
        // Right after traffic the next packet is usually a few dozen microseconds away:
        // polling on for a moment takes it without the cost of falling asleep and being
        // woken, which the request-reply rhythm of a transfer would pay at every turn.
        if (moved)
            lastActive = now;
        bool sleep = now - lastActive >= spinAfterTraffic;
        if (sleep) {
            // Writers wake this thread only while it sleeps, so the sleep is announced before
            // the last look at the channels: their work is either seen here or the writer
            // sees the announcement.
            m_sleeping = true;
            sleep = !m_closing && m_attachedCount == 0 && !anyChannelReady();
        }
        // An error of the poll itself (a signal) is no reason to stop; a dead session is.
        ssh_event_dopoll(event, sleep ? pollTimeout(now, keepAlive.due()) : 0);
        m_sleeping = false;
        // What came before the end reached the channels' callbacks in the poll. Looked at
        // when nothing moved: a server that has closed sends nothing more.
        if (!moved && serverClosed(m_session->socket()))
            break;
        broken = sessionEnded(session);
    }

    if (event) {
        ssh_event_remove_fd(event, m_wake.get());
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
    }
    ssh_set_counters(session, nullptr, nullptr);
    endSession();
}

void SSHSessionThread::endSession()
{
    std::vector<std::shared_ptr<Channel>> attached;
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        attached.swap(m_attached);
        m_attachedCount = 0;
    }
    for (const auto& channel : m_channels)
        channel->end();
    for (const auto& channel : attached)
        channel->end();
    m_channels.clear();
    m_session->disconnect();
}

} // namespace pemo
