#pragma once

// A fake SFTP server for client-side tests: the client's end of a socketpair as its
// transport, and the test's end driven request by request, so that replies can come late,
// out of order, malformed or not at all.

#include <QtEndian>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "Posix/UniqueFd.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPWire.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/LanguageScope.hpp"

namespace pemo::testing {

using namespace std::chrono_literals;

template <typename T> bool ready(std::future<T>& future, std::chrono::milliseconds within = 60s)
{
    return future.wait_for(within) == std::future_status::ready;
}

inline QByteArray u32(quint32 value) { return Wire::uint32(value); }
inline QByteArray u64(quint64 value) { return Wire::uint64(value); }
inline QByteArray str(const QByteArray& utf8) { return Wire::data(utf8); }

inline QByteArray attributeBlock(std::optional<quint64> size, std::optional<quint32> mode, std::optional<quint32> mtime)
{
    quint32 flags = 0;
    QByteArray fields;
    if (size) {
        flags |= Wire::AttributeFlag::size;
        fields += u64(*size);
    }
    if (mode) {
        flags |= Wire::AttributeFlag::permissions;
        fields += u32(*mode);
    }
    if (mtime) {
        flags |= Wire::AttributeFlag::acmodtime;
        fields += u32(7) + u32(*mtime);
    }
    return u32(flags) + fields;
}

struct NameEntry {
    QByteArray name;
    QByteArray attributes;
};

inline QByteArray nameBody(const QList<NameEntry>& entries)
{
    QByteArray body = u32(quint32(entries.size()));
    for (const NameEntry& entry : entries)
        body += str(entry.name) + str("-rw-r--r-- long " + entry.name) + entry.attributes;
    return body;
}

inline QByteArray statusBody(quint32 code, const QByteArray& message = {})
{
    return u32(code) + str(message) + str("en");
}

// The client's end of a socketpair. Writes go straight to the socket; close() shuts it down,
// which the fake server sees as the end of the stream.
class SocketTransport final : public SFTPTransport {
public:
    explicit SocketTransport(int fd) : m_fd(fd) {}

    bool write(const QByteArray& packet) override
    {
        if (failWrites)
            return false;
        ++writes;
        qsizetype done = 0;
        while (done < packet.size()) {
            const ssize_t n = ::send(m_fd, packet.constData() + done, size_t(packet.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    void close() override
    {
        ++closes;
        ::shutdown(m_fd, SHUT_RDWR);
    }

    std::atomic<int> writes = 0;
    std::atomic<int> closes = 0;
    std::atomic<bool> failWrites = false;

private:
    int m_fd;
};

struct Request {
    quint8 type = 0;
    quint32 id = 0;
    QByteArray body;
    Wire::Reader reader() const { return Wire::Reader{body}; }
};

// The test's side of the socketpair: a small SFTP responder driven step by step by the
// test, so that it can answer late, out of order, malformed or not at all.
class FakeServer {
public:
    explicit FakeServer(int fd) : m_fd(fd) {}

    // The next whole packet the client wrote; throws when none comes in time.
    Request next(std::chrono::milliseconds within = 60s)
    {
        const QByteArray header = readExactly(4, within);
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        if (length < 1 || length > 1 << 20)
            throw std::runtime_error("bad length from client");
        const QByteArray frame = readExactly(length, within);
        Request request;
        request.type = quint8(frame[0]);
        if (request.type == Wire::Type::init) {
            request.body = frame.sliced(1);
        } else {
            request.id = qFromBigEndian<quint32>(frame.constData() + 1);
            request.body = frame.sliced(5);
        }
        return request;
    }

    // Nothing arrives within the time.
    bool quiet(std::chrono::milliseconds within = 200ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, int(within.count())) == 0;
    }

    // The client has shut its end down (reads see the end of the stream).
    bool sawEnd(std::chrono::milliseconds within = 60s)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(within.count())) != 1)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_PEEK) == 0;
    }

    void sendRaw(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("fake server cannot write");
            done += n;
        }
    }

    void reply(quint8 type, quint32 id, const QByteArray& body) { sendRaw(Wire::packet(type, id, body)); }
    void version() { sendRaw(u32(5) + char(Wire::Type::version) + u32(3)); }
    void status(quint32 id, quint32 code, const QByteArray& message = {})
    {
        reply(Wire::Type::status, id, statusBody(code, message));
    }
    void handle(quint32 id, const QByteArray& bytes) { reply(Wire::Type::handle, id, str(bytes)); }
    void attrs(quint32 id, const QByteArray& block) { reply(Wire::Type::attrs, id, block); }
    void names(quint32 id, const QList<NameEntry>& entries) { reply(Wire::Type::name, id, nameBody(entries)); }
    void data(quint32 id, const QByteArray& bytes) { reply(Wire::Type::data, id, str(bytes)); }

private:
    QByteArray readExactly(qsizetype count, std::chrono::milliseconds within)
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(within.count())) != 1)
                throw std::runtime_error("no packet from the client");
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, size_t(std::min<qsizetype>(count - bytes.size(), sizeof buffer)), 0);
            if (n <= 0)
                throw std::runtime_error("client stream ended");
            bytes.append(buffer, n);
        }
        return bytes;
    }

    int m_fd;
};

// A client wired to a fake server over a socketpair, with the reader thread a backend runs.
struct Connection {
    explicit Connection(SFTPListingLimits limits = {})
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        clientFd.reset(fds[0]);
        serverFd.reset(fds[1]);
        transport = std::make_shared<SocketTransport>(clientFd.get());
        client = std::make_shared<SFTPClient>(transport, limits);
        server = std::make_unique<FakeServer>(serverFd.get());
        reader = std::thread([client = client, fd = clientFd.get()] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                client->receive(QByteArrayView(buffer, n));
            }
            client->fail(PemoError::connectionLost());
        });
    }

    // Ends every call still waiting (the client fails them) before the threads are joined,
    // so a failed check never leaves the test hanging.
    ~Connection()
    {
        ::shutdown(serverFd.get(), SHUT_RDWR);
        ::shutdown(clientFd.get(), SHUT_RDWR);
        reader.join();
        for (std::thread& call : calls)
            call.join();
    }

    // Runs a call of the client on a thread of its own; the future does not block when dropped.
    template <typename F> auto run(F function) -> std::future<std::invoke_result_t<F>>
    {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(function));
        auto future = task.get_future();
        calls.emplace_back(std::move(task));
        return future;
    }

    // The server ends the stream, as ssh does when it exits.
    void serverHangsUp() { ::shutdown(serverFd.get(), SHUT_RDWR); }

    // INIT / VERSION done, so the next request carries id 1.
    void handshake()
    {
        auto done = run([this] { client->handshake({}); });
        const Request init = server->next();
        if (init.type != Wire::Type::init)
            throw std::runtime_error("expected INIT");
        server->version();
        done.get();
    }

    UniqueFd clientFd;
    UniqueFd serverFd;
    std::shared_ptr<SocketTransport> transport;
    std::shared_ptr<SFTPClient> client;
    std::unique_ptr<FakeServer> server;
    std::thread reader;
    std::vector<std::thread> calls;
};

} // namespace pemo::testing
