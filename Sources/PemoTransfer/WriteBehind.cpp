#include "WriteBehind.hpp"

#include <QFile>

#include <fcntl.h>

#include "Posix/UniqueFd.hpp"

namespace pemo {

WriteBehind::WriteBehind(QString path, qint64 from)
    : m_path(std::move(path)), m_reached(from), m_thread([this](std::stop_token stop) { run(stop); })
{
}

WriteBehind::~WriteBehind()
{
    m_thread.request_stop();
}

void WriteBehind::reached(qint64 position)
{
    {
        const std::lock_guard lock(m_mutex);
        if (position < m_reached + stretch)
            return;
        m_reached = position;
    }
    m_changed.notify_one();
}

void WriteBehind::run(std::stop_token stop)
{
    qint64 begun; // the start of what has not been handed to the disk yet
    {
        const std::lock_guard lock(m_mutex);
        begun = m_reached;
    }
    qint64 previous = begun; // the start of the stretch handed over last
    UniqueFd fd;
    for (;;) {
        qint64 end;
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait(lock, stop, [&] { return m_reached >= begun + stretch; }))
                return;
            end = m_reached;
        }
        if (!fd) {
            fd = UniqueFd(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC));
            if (!fd)
                return; // nothing to help with; the final flush does it all
        }
        // The new stretch goes to the disk; the one before it is waited for, so that no more
        // than two stretches are ever in flight and the writer's pages do not pile up.
        ::sync_file_range(fd.get(), off_t(begun), off_t(end - begun), SYNC_FILE_RANGE_WRITE);
        if (previous < begun)
            ::sync_file_range(fd.get(), off_t(previous), off_t(begun - previous),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        previous = begun;
        begun = end;
    }
}

} // namespace pemo
