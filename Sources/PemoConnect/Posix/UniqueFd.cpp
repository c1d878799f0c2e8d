#include "Posix/UniqueFd.hpp"

#include <unistd.h>

namespace pemo {

void UniqueFd::reset(int fd)
{
    // Linux releases the descriptor even when close() reports EINTR, so it is never retried.
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace pemo
