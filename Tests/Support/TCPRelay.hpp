#pragma once

// A TCP relay on 127.0.0.1 in front of a real server, for tests that need the network to fail
// at a known point whatever the machine's speed: every connection it accepts is passed through
// to the server until cut() breaks them all, as a network that fails would, or silence() stops
// passing anything on, as a network that goes quiet would. cutAt() and silenceAt() do the same
// once one connection has passed a given number of bytes, right after that byte.
//
// Protocol::ftp relays FTP's data connections too: the server's passive replies (227, 229) on a
// control connection are rewritten to name a port of the relay's own, which passes the one
// connection made to it on to the server's port. Plain FTP only: the replies of a control
// connection under TLS cannot be read.
//
//     testing::TCPRelay relay(server.port, testing::TCPRelay::Protocol::ftp);
//     relay.cutAt(fileSize / 3);   // then connect to relay.port()
//
// Include as "Support/TCPRelay.hpp" from a test folder.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pemo::testing {

class TCPRelay {
public:
    enum class Protocol { plain, ftp };

    explicit TCPRelay(int serverPort, Protocol protocol = Protocol::plain)
    {
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        int port = 0;
        const int listener = listenOnLoopback(&port);
        if (listener < 0)
            return;
        m_listeners.push_back({listener, serverPort, protocol == Protocol::ftp, false});
        m_port = port;
        m_thread = std::thread([this] { run(); });
    }

    ~TCPRelay()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        closeLinks();
        for (const Listener& listener : m_listeners)
            ::close(listener.fd);
        for (const int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    TCPRelay(const TCPRelay&) = delete;
    TCPRelay& operator=(const TCPRelay&) = delete;

    // 0 when the relay could not be set up.
    int port() const { return m_port; }

    // Breaks every connection relayed so far, in both directions, and ends a silence:
    // connections made from now on pass again, as after a network that failed came back.
    // Done when it returns.
    void cut()
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t asked = ++m_cutsAsked;
        wake();
        m_changed.wait(lock, [&] { return m_cutsDone >= asked || m_stopping || !m_thread.joinable(); });
    }
    // From now on reads nothing more from either side and keeps every connection open; what
    // was read already is still delivered.
    void silence() { command([this] { m_silent = true; }); }
    // Passes on again what a silence held back.
    void release() { command([this] { m_silent = false; }); }
    // The first connection to pass this many bytes (both directions counted, from its start)
    // passes no more: every connection is cut (cutAt) or the relay falls silent (silenceAt).
    // Once; connections made later pass freely.
    void cutAt(std::int64_t bytes) { command([&] { m_trigger = Trigger{bytes, true}; }); }
    void silenceAt(std::int64_t bytes) { command([&] { m_trigger = Trigger{bytes, false}; }); }
    // Whether a connection has reached the count of cutAt() or silenceAt(), waiting up to limit.
    bool waitUntilReached(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_reached; });
    }

private:
    struct Listener {
        int fd;
        int target;        // the server's port
        bool ftpControl;   // connections to it are FTP control connections
        bool once;         // a data port: closed after its one connection
    };
    struct Link {
        int client = -1;
        int server = -1;
        bool ftpControl = false;
        std::int64_t passed = 0;
        std::string toServer; // read, not yet written
        std::string toClient;
        std::string replyLine; // FTP: the start of a reply line not complete yet
        bool clientEnded = false;
        bool serverEnded = false;
        bool serverShut = false;
        bool clientShut = false;
    };
    struct Trigger {
        std::int64_t bytes;
        bool cuts;
    };

    template <typename F> void command(F&& change)
    {
        {
            const std::lock_guard lock(m_mutex);
            change();
        }
        wake();
    }

    void wake() const
    {
        const char byte = 1;
        if (m_wake[1] >= 0)
            (void)!::write(m_wake[1], &byte, 1);
    }

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        return address;
    }

    // Small socket buffers keep what is in flight beyond a cut small.
    static void limitBuffer(int fd)
    {
        const int size = 256 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    static int listenOnLoopback(int* port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        limitBuffer(fd);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            return -1;
        }
        *port = ntohs(address.sin_port);
        return fd;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_cutsDone < m_cutsAsked) {
                closeLinks();
                m_silent = false;
                m_cutsDone = m_cutsAsked;
                m_changed.notify_all();
            }
            // Nothing is asked of a side that may not be read or written now, so that an ended
            // or failed socket is not reported round after round.
            std::vector<pollfd> fds {{m_wake[0], POLLIN, 0}};
            for (const Listener& listener : m_listeners)
                fds.push_back({listener.fd, POLLIN, 0});
            const size_t firstLink = fds.size();
            for (const Link& link : m_links) {
                const bool readClient = !m_silent && !link.clientEnded && link.toServer.empty();
                const bool readServer = !m_silent && !link.serverEnded && link.toClient.empty();
                fds.push_back(wanted(link.client, readClient, !link.toClient.empty()));
                fds.push_back(wanted(link.server, readServer, !link.toServer.empty()));
            }
            lock.unlock();
            const int ready = ::poll(fds.data(), fds.size(), -1);
            lock.lock();
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            char drained[64];
            while (::read(m_wake[0], drained, sizeof drained) > 0)
                ;

            bool cutAll = false;
            const size_t listenerCount = firstLink - 1;
            for (size_t i = 0; i < m_links.size() && !cutAll; ++i) {
                Link& link = m_links[i];
                if (!step(link, fds[firstLink + 2 * i].revents, fds[firstLink + 2 * i + 1].revents, cutAll))
                    end(link);
            }
            std::erase_if(m_links, [](const Link& link) { return link.client < 0; });
            if (cutAll) {
                closeLinks();
                continue;
            }
            for (size_t i = 0; i < listenerCount; ++i) {
                if (fds[1 + i].revents & POLLIN)
                    accept(m_listeners[i]);
            }
            std::erase_if(m_listeners, [](const Listener& listener) { return listener.fd < 0; });
        }
        m_stopping = true;
        m_changed.notify_all();
    }

    static pollfd wanted(int fd, bool read, bool write)
    {
        const short events = short((read ? POLLIN : 0) | (write ? POLLOUT : 0));
        return {events ? fd : -1, events, 0};
    }

    // One round of a link; false when it has ended or failed.
    bool step(Link& link, short clientEvents, short serverEvents, bool& cutAll)
    {
        const short readable = POLLIN | POLLHUP | POLLERR;
        if ((clientEvents & readable) && !m_silent && !link.clientEnded && link.toServer.empty()
            && !read(link, false, cutAll))
            return false;
        if ((serverEvents & readable) && !m_silent && !link.serverEnded && link.toClient.empty()
            && !read(link, true, cutAll))
            return false;
        if (!flush(link.server, link.toServer) || !flush(link.client, link.toClient))
            return false;
        // An end is passed on once what came before it is delivered.
        if (link.clientEnded && link.toServer.empty() && !link.serverShut) {
            ::shutdown(link.server, SHUT_WR);
            link.serverShut = true;
        }
        if (link.serverEnded && link.toClient.empty() && !link.clientShut) {
            ::shutdown(link.client, SHUT_WR);
            link.clientShut = true;
        }
        return !(link.clientShut && link.serverShut);
    }

    // Reads what one side has ready, at most up to the trigger's count; false when it failed.
    bool read(Link& link, bool fromServer, bool& cutAll)
    {
        size_t room = 64 * 1024;
        if (m_trigger)
            room = size_t(std::clamp<std::int64_t>(m_trigger->bytes - link.passed, 0, std::int64_t(room)));
        char buffer[64 * 1024];
        ssize_t got = 0;
        if (room > 0) {
            got = ::read(fromServer ? link.server : link.client, buffer, room);
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (got == 0) {
                (fromServer ? link.serverEnded : link.clientEnded) = true;
                return true;
            }
            link.passed += got;
            if (!fromServer)
                link.toServer.append(buffer, size_t(got));
            else if (link.ftpControl)
                passReplies(link, buffer, size_t(got));
            else
                link.toClient.append(buffer, size_t(got));
        }
        if (m_trigger && link.passed >= m_trigger->bytes) {
            m_reached = true;
            if (m_trigger->cuts) {
                // What was read up to the count still goes out, as far as the peer takes it.
                (void)flush(link.server, link.toServer);
                (void)flush(link.client, link.toClient);
                cutAll = true;
            } else {
                m_silent = true;
            }
            m_trigger.reset();
            m_changed.notify_all();
        }
        return true;
    }

    static bool flush(int fd, std::string& pending)
    {
        while (!pending.empty()) {
            const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            pending.erase(0, size_t(sent));
        }
        return true;
    }

    // The server's replies on an FTP control connection, whole lines at a time, with the
    // passive ones pointed at a data port of the relay's own.
    void passReplies(Link& link, const char* bytes, size_t count)
    {
        link.replyLine.append(bytes, count);
        for (size_t end; (end = link.replyLine.find('\n')) != std::string::npos;) {
            const std::string line = link.replyLine.substr(0, end + 1);
            link.replyLine.erase(0, end + 1);
            link.toClient += rewritePassive(line);
        }
    }

    std::string rewritePassive(const std::string& line)
    {
        if (line.rfind("229 ", 0) == 0) {
            // 229 Entering Extended Passive Mode (|||port|)
            const size_t start = line.find("(|||");
            const size_t end = start == std::string::npos ? start : line.find('|', start + 4);
            if (end == std::string::npos)
                return line;
            const int relayed = dataPort(number(line.substr(start + 4, end - start - 4)));
            return relayed ? line.substr(0, start + 4) + std::to_string(relayed) + line.substr(end) : line;
        }
        if (line.rfind("227 ", 0) == 0) {
            // 227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)
            const size_t start = line.find('(');
            const size_t end = start == std::string::npos ? start : line.find(')', start);
            if (end == std::string::npos)
                return line;
            std::vector<int> numbers;
            for (size_t at = start + 1; at < end;) {
                const size_t comma = std::min(line.find(',', at), end);
                numbers.push_back(number(line.substr(at, comma - at)));
                at = comma + 1;
            }
            if (numbers.size() != 6 || numbers[4] < 0 || numbers[5] < 0)
                return line;
            const int relayed = dataPort(numbers[4] * 256 + numbers[5]);
            if (!relayed)
                return line;
            return line.substr(0, start + 1) + "127,0,0,1," + std::to_string(relayed / 256) + ','
                + std::to_string(relayed % 256) + line.substr(end);
        }
        return line;
    }

    // A decimal number of at most five digits; -1 for anything else.
    static int number(const std::string& text)
    {
        if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        return std::stoi(text);
    }

    // A port of the relay's own for one data connection to the server's port; 0 when none.
    int dataPort(int serverPort)
    {
        if (serverPort <= 0 || serverPort > 65535)
            return 0;
        int port = 0;
        const int fd = listenOnLoopback(&port);
        if (fd < 0)
            return 0;
        m_listeners.push_back({fd, serverPort, false, true});
        return port;
    }

    void accept(Listener& listener)
    {
        const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        if (listener.once) {
            ::close(listener.fd);
            listener.fd = -1;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(listener.target);
        if (server >= 0)
            limitBuffer(server);
        // Connecting on the loopback interface is done or refused at once.
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        Link link;
        link.client = client;
        link.server = server;
        link.ftpControl = listener.ftpControl;
        m_links.push_back(std::move(link));
    }

    static void end(Link& link)
    {
        ::shutdown(link.client, SHUT_RDWR);
        ::close(link.client);
        ::close(link.server);
        link.client = link.server = -1;
    }

    // Every link, and the data ports no connection came to yet, which belong to them.
    void closeLinks()
    {
        for (Link& link : m_links)
            end(link);
        m_links.clear();
        std::erase_if(m_listeners, [](const Listener& listener) {
            if (!listener.once)
                return false;
            ::close(listener.fd);
            return true;
        });
    }

    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::vector<Listener> m_listeners; // the relay's own port first; only the relay's thread changes them
    std::vector<Link> m_links;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_silent = false;
    bool m_reached = false;
    std::optional<Trigger> m_trigger;
    std::uint64_t m_cutsAsked = 0;
    std::uint64_t m_cutsDone = 0;
    std::thread m_thread; // last: started once everything it uses is there
};

} // namespace pemo::testing
