#pragma once

// An HTTP/1.1 listener on a loopback address whose answers a test writes byte by byte, for
// replies no real server gives: cut bodies, ignored ranges, garbage, stalls, redirects
// elsewhere. Each connection is served on its own thread and closed after one exchange.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

struct FakeHTTPRequest {
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
    // The header's value, or the empty text when it was not sent.
    QByteArray headerText(const QByteArray& name) const { return header(name).value_or(QByteArray()); }
};

class FakeHTTPServer {
public:
    class Exchange {
    public:
        const FakeHTTPRequest& request() const { return m_request; }
        bool write(const QByteArray& bytes)
        {
            answering();
            qsizetype done = 0;
            while (done < bytes.size()) {
                const ssize_t sent = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
                if (sent <= 0)
                    return false;
                done += sent;
            }
            return true;
        }
        // Sleeps in small steps; false once the server is going or the client has left.
        bool wait(std::chrono::milliseconds duration)
        {
            const auto end = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < end) {
                if (m_server.m_stopping)
                    return false;
                pollfd fd {m_fd, POLLIN, 0};
                if (::poll(&fd, 1, 20) > 0) {
                    char byte;
                    if (::recv(m_fd, &byte, 1, MSG_PEEK) <= 0)
                        return false;
                }
            }
            return true;
        }

    private:
        friend class FakeHTTPServer;
        Exchange(FakeHTTPServer& server, int fd, FakeHTTPRequest request)
            : m_server(server), m_fd(fd), m_request(std::move(request))
        {
            const int now = ++m_server.m_active;
            for (int most = m_server.m_mostActive; now > most && !m_server.m_mostActive.compare_exchange_weak(most, now);)
                ;
        }
        ~Exchange() { answering(); }
        // The request stops counting as under way before its answer can reach the client,
        // which may send its next request as soon as it has the answer.
        void answering()
        {
            if (!m_answered) {
                m_answered = true;
                --m_server.m_active;
            }
        }
        FakeHTTPServer& m_server;
        int m_fd;
        FakeHTTPRequest m_request;
        bool m_answered = false;
    };

    using Handler = std::function<void(Exchange&)>;

    // address is an IPv4 loopback address such as "127.0.0.1" or "127.0.0.2".
    explicit FakeHTTPServer(Handler handler, const char* address = "127.0.0.1") : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in socketAddress {};
        socketAddress.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &socketAddress.sin_addr);
        socklen_t length = sizeof socketAddress;
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0)
            return;
        m_port = ntohs(socketAddress.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }

    ~FakeHTTPServer()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& worker : m_workers)
            worker.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    FakeHTTPServer(const FakeHTTPServer&) = delete;
    FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    // Requests read and not answered yet, and the most there were at once.
    int active() const { return m_active; }
    int mostActive() const { return m_mostActive; }

    QList<FakeHTTPRequest> requests() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Waits until count requests have been read; false after timeout.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
    }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            pollfd fd {m_listener, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_accepted;
            m_workers.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client)
    {
        if (const std::optional<FakeHTTPRequest> request = readRequest(client)) {
            {
                const std::lock_guard lock(m_mutex);
                m_requests.append(*request);
            }
            m_changed.notify_all();
            Exchange exchange(*this, client, *request);
            m_handler(exchange);
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    std::optional<FakeHTTPRequest> readRequest(int client)
    {
        QByteArray data;
        qsizetype headEnd = -1;
        while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
            if (!readMore(client, data))
                return std::nullopt;
        }
        FakeHTTPRequest request;
        const QList<QByteArray> lines = data.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
        request.body = data.mid(headEnd + 4);
        while (request.body.size() < length) {
            if (!readMore(client, request.body))
                return std::nullopt;
        }
        return request;
    }

    bool readMore(int client, QByteArray& data)
    {
        while (!m_stopping) {
            pollfd fd {client, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            data.append(buffer, got);
            return true;
        }
        return false;
    }

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_accepted {0};
    std::atomic<int> m_active {0};
    std::atomic<int> m_mostActive {0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<FakeHTTPRequest> m_requests;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// A complete answer with a Content-Length and "Connection: close"; a declaredLength of 0 or
// more announces that many bytes whatever the body holds.
inline QByteArray httpAnswer(int status, const QByteArray& body = {}, const QByteArray& extraHeaders = {},
                             qsizetype declaredLength = -1)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " +
           QByteArray::number(declaredLength < 0 ? body.size() : declaredLength) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
}

// A fake server that answers the n-th request (counted from 0 as they arrive) with the bytes
// a script gives for it.
class ScriptedHTTPPeer {
public:
    using Script = std::function<QByteArray(const FakeHTTPRequest& request, int index)>;

    explicit ScriptedHTTPPeer(Script script)
        : m_script(std::move(script)),
          m_server([this](FakeHTTPServer::Exchange& exchange) {
              exchange.write(m_script(exchange.request(), m_next++));
          })
    {
    }

    int port() const { return m_server.port(); }
    QList<FakeHTTPRequest> requests() const { return m_server.requests(); }

private:
    Script m_script;
    std::atomic<int> m_next {0};
    FakeHTTPServer m_server;
};

} // namespace pemo::testing
