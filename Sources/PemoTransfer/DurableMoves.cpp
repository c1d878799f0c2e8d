#include "DurableMoves.hpp"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Posix/LocalMove.hpp"
#include "Posix/UniqueFd.hpp"

namespace pemo {

namespace {

bool cannotSync(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

void flushOrThrow(const QString& path, int flags)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
    if (fd.get() < 0)
        throw localFileError(errno, path);
    if (::fsync(fd.get()) != 0 && !cannotSync(errno))
        throw localFileError(errno, path);
}

void setModified(const QString& path, const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    times[1].tv_nsec = long((ms - qint64(times[1].tv_sec) * 1000) * 1000000);
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

struct Waiting {
    const FinishedCopy* copy;
    std::exception_ptr error;
    bool done = false;
};

// One group, in order: the dates, the data, the names, the folders.
void putInPlace(std::vector<Waiting*>& group)
{
    const auto fail = [](Waiting& waiting, bool discard) {
        waiting.error = std::current_exception();
        if (discard)
            QFile::remove(waiting.copy->part);
    };
    // The write-back of the whole group starts at once, then each part file is flushed: the
    // flushes wait for the same writes and mostly share one journal commit. (A syncfs would
    // also flush whatever else is waiting on the disk, and a FUSE file system may answer it
    // without asking its server.)
    std::vector<std::pair<Waiting*, UniqueFd>> opened;
    opened.reserve(group.size());
    for (Waiting* waiting : group) {
        const FinishedCopy& copy = *waiting->copy;
        if (copy.modified)
            setModified(copy.part, *copy.modified);
        UniqueFd fd(::open(QFile::encodeName(copy.part).constData(), O_WRONLY | O_CLOEXEC));
        if (!fd) {
            try {
                throw localFileError(errno, copy.part);
            } catch (...) {
                fail(*waiting, false);
            }
            continue;
        }
        ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        opened.emplace_back(waiting, std::move(fd));
    }
    for (auto& [waiting, fd] : opened) {
        if (::fsync(fd.get()) == 0 || cannotSync(errno))
            continue;
        try {
            throw localFileError(errno, waiting->copy->part);
        } catch (...) {
            fail(*waiting, true);
        }
    }
    std::map<QString, std::vector<Waiting*>> byFolder;
    for (Waiting* waiting : group) {
        if (waiting->error)
            continue;
        const FinishedCopy& copy = *waiting->copy;
        try {
            if (copy.keep) {
                try {
                    moveWithoutReplacing(copy.part, copy.destination);
                } catch (const PemoError&) {
                    QFile::remove(copy.part);
                    throw;
                }
            } else {
                if (QFileInfo(copy.destination).isDir())
                    throw PemoError::alreadyExists(copy.destination);
                if (std::rename(QFile::encodeName(copy.part).constData(),
                                QFile::encodeName(copy.destination).constData()) != 0)
                    throw localFileError(errno, copy.destination);
            }
            byFolder[QFileInfo(copy.destination).path()].push_back(waiting);
        } catch (...) {
            fail(*waiting, false);
        }
    }
    for (auto& [folder, copies] : byFolder) {
        try {
            flushOrThrow(folder, O_RDONLY | O_DIRECTORY);
        } catch (...) {
            for (Waiting* waiting : copies)
                fail(*waiting, false);
        }
    }
}

// Whoever finds no group being put in place takes every copy waiting and puts them in place
// for all; the others wait for it, and the next of them takes what arrived meanwhile.
class Groups {
public:
    void move(const FinishedCopy& copy)
    {
        Waiting mine{&copy, nullptr};
        std::unique_lock lock(m_mutex);
        m_waiting.push_back(&mine);
        for (;;) {
            if (mine.done)
                break;
            if (!m_busy) {
                m_busy = true;
                std::vector<Waiting*> group = std::exchange(m_waiting, {});
                lock.unlock();
                putInPlace(group);
                lock.lock();
                for (Waiting* waiting : group)
                    waiting->done = true;
                m_busy = false;
                m_changed.notify_all();
                continue;
            }
            m_changed.wait(lock);
        }
        if (mine.error)
            std::rethrow_exception(mine.error);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Waiting*> m_waiting;
    bool m_busy = false;
};

} // namespace

void moveIntoPlaceDurably(const FinishedCopy& copy)
{
    static Groups groups;
    groups.move(copy);
}

void flushFolderOf(const QString& path)
{
    flushOrThrow(QFileInfo(path).path(), O_RDONLY | O_DIRECTORY);
}

} // namespace pemo
