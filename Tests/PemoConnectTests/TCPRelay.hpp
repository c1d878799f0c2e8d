#pragma once

// A TCP relay on 127.0.0.1 in front of a real server: every connection it accepts is passed
// through to the server until cut() breaks them all, as a network that fails would, or
// silence() stops passing anything on, as a network that goes quiet would.

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pemo::testing {

class TCPRelay {
public:
    explicit TCPRelay(int serverPort) : m_serverPort(serverPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { relay(); });
    }

    ~TCPRelay()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    TCPRelay(const TCPRelay&) = delete;
    TCPRelay& operator=(const TCPRelay&) = delete;

    int port() const { return m_port; }

    // Breaks every connection relayed so far, in both directions.
    void cut() { m_cut = true; }
    // From now on passes nothing on, in either direction, and keeps every connection open.
    void silence() { m_silent = true; }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        return address;
    }

    void relay()
    {
        std::vector<std::pair<int, int>> pairs;
        const auto closeAll = [&pairs] {
            for (const auto& [client, server] : pairs) {
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
                ::close(server);
            }
            pairs.clear();
        };
        while (!m_stopping) {
            if (m_cut.exchange(false))
                closeAll();
            const bool silent = m_silent;
            std::vector<pollfd> fds {{m_listener, POLLIN, 0}};
            for (const auto& [client, server] : pairs) {
                if (silent)
                    break;
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            // The pairs polled this round (all of them, kept as they are, when silent); a
            // connection accepted now joins the next round.
            std::vector<std::pair<int, int>> open;
            if (silent)
                open = pairs;
            for (size_t i = 0; i + 1 < fds.size(); i += 2) {
                const auto [client, server] = pairs[i / 2];
                if (forward(fds[1 + i], client, server) && forward(fds[2 + i], server, client)) {
                    open.push_back(pairs[i / 2]);
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = loopback(m_serverPort);
                if (client >= 0 && server >= 0 &&
                    ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    open.emplace_back(client, server);
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
            pairs.swap(open);
        }
        closeAll();
    }

    // Copies what from has ready to to; false when either side has gone.
    static bool forward(const pollfd& ready, int from, int to)
    {
        if (!(ready.revents & (POLLIN | POLLHUP | POLLERR)))
            return true;
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t written = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            sent += written;
        }
        return true;
    }

    const int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<bool> m_cut {false};
    std::atomic<bool> m_silent {false};
    std::thread m_thread;
};

} // namespace pemo::testing
