/*
 * Resolves a host name and tries its addresses in turn with non-blocking connects until one
 * succeeds. awaitConnect() polls the socket together with an eventfd that a stop callback writes
 * to, so a stop request interrupts the wait. One deadline is shared by all addresses, and the text
 * of the last failure is kept in case none connects.
 */
#include "Posix/TCPConnect.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a non-blocking connect to finish, for the deadline or for a stop; true when
// the socket is connected.
bool awaitConnect(int fd, Clock::time_point deadline, int wakeFd, std::stop_token stop)
{
    for (;;) {
        if (stop.stop_requested())
            throw PemoError::cancelled();
        // Computed anew each round, so interrupted polls do not extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return false;
        // A wake-up by wakeFd alone lands here too, and the check at the top of the loop then
        // throws. Error and hang-up count as finished, since a refused connect may report them.
        if (ready <= 0 || !(fds[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            continue;
        // Being writable does not mean connected; SO_ERROR holds the actual outcome.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        // The caller builds its message from errno, where a failed connect would otherwise not
        // show.
        errno = error;
        return error == 0;
    }
}

} // namespace

UniqueFd connectTCP(const QString& host, qint64 port, Clock::time_point deadline, std::stop_token stop)
{
    if (port < 1 || port > 65535)
        throw TCPConnectError(u"invalid port"_s);
    throwIfCancelled(stop);

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (lookup != 0)
        throw TCPConnectError(QString::fromLocal8Bit(::gai_strerror(lookup)));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        throw TCPConnectError(QString::fromLocal8Bit(std::strerror(errno)));
    // Declared after wake, so it is unregistered before the descriptor closes; a callback can
    // therefore never write to a closed or reused number.
    const std::stop_callback onStop(stop, [fd = wake.get()] {
        const eventfd_t one = 1;
        (void)::write(fd, &one, sizeof one);
    });

    QString lastError = u"no address"_s;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        UniqueFd fd(::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // An address family this system does not support fails here, and the next address may
        // still work.
        if (!fd) {
            lastError = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        // A non-blocking connect either succeeds at once or reports EINPROGRESS; other codes are
        // immediate failures.
        bool connected = ::connect(fd.get(), address->ai_addr, address->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS)
            connected = awaitConnect(fd.get(), deadline, wake.get(), stop);
        if (connected) {
            // SFTP requests are small and each waits for its answer; the kernel must not hold
            // one back for the acknowledgement of the last.
            const int one = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        if (Clock::now() >= deadline)
            throw TCPConnectError(u"connection timed out"_s);
        lastError = QString::fromLocal8Bit(std::strerror(errno));
    }
    throw TCPConnectError(lastError);
}

} // namespace pemo
