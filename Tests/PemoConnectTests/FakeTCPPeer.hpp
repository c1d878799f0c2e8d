#pragma once

// A TCP listener on 127.0.0.1 that accepts connections and then either says nothing (until
// the client goes) or closes at once, for testing time limits and early closes. Also holds
// a port on which nobody listens.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pemo::testing {

class FakeTCPPeer {
public:
    enum class Behaviour { silent, close };

    explicit FakeTCPPeer(Behaviour behaviour) : m_behaviour(behaviour)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeTCPPeer()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    FakeTCPPeer(const FakeTCPPeer&) = delete;
    FakeTCPPeer& operator=(const FakeTCPPeer&) = delete;

    int port() const { return m_port; }

    // Connections accepted so far.
    int accepted() const { return m_accepted; }

    // Waits until the client has closed every accepted connection; false after timeout.
    bool waitForClientClose(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_accepted > 0 && m_open == 0; });
    }

private:
    void serve()
    {
        std::vector<int> clients;
        while (!m_stopping) {
            std::vector<pollfd> fds {{m_listener, POLLIN, 0}};
            for (const int client : clients)
                fds.push_back({client, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++m_accepted;
                    if (m_behaviour == Behaviour::close) {
                        ::close(client);
                        notify();
                    } else {
                        clients.push_back(client);
                        const std::lock_guard lock(m_mutex);
                        ++m_open;
                    }
                }
            }
            // A silent peer reads (and drops) what it gets and notices when the client goes.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                    ::close(fds[i].fd);
                    std::erase(clients, fds[i].fd);
                    {
                        const std::lock_guard lock(m_mutex);
                        --m_open;
                    }
                    notify();
                }
            }
        }
        for (const int client : clients)
            ::close(client);
    }

    void notify() { m_changed.notify_all(); }

    const Behaviour m_behaviour;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_accepted {0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_open = 0;
    std::thread m_thread;
};

// A port on 127.0.0.1 on which nobody listens for as long as this lives: bound without
// listening (and without SO_REUSEADDR), so a connection is refused and no other program can
// take the port meanwhile.
class ClosedPort {
public:
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace pemo::testing
