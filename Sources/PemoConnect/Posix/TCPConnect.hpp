#pragma once

// A TCP connection to a server, made without blocking past a deadline or a stop.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stdexcept>
#include <stop_token>

#include "Posix/UniqueFd.hpp"

namespace pemo {

// No connection could be made: the name does not resolve, nothing listens, the deadline passed.
class TCPConnectError : public std::runtime_error {
public:
    explicit TCPConnectError(const QString& reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// A connected socket (non-blocking, TCP_NODELAY), tried address by address until the
// deadline. Throws TCPConnectError, or PemoError::cancelled() on a stop.
UniqueFd connectTCP(const QString& host, qint64 port, std::chrono::steady_clock::time_point deadline,
                    std::stop_token stop);

} // namespace pemo
