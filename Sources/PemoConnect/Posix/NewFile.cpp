/*
 * Creates a file that must not exist yet, first as an unnamed inode in the target's folder that is
 * then linked under its name, otherwise by an exclusive open. Both ways refuse a taken name.
 */
#include "Posix/NewFile.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace pemo {

namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

UniqueFd createNewFile(const QByteArray& path, mode_t mode)
{
    UniqueFd unnamed(::open(folderOf(path).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed.get());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        if (errno == EEXIST) {
            unnamed.reset();
            // Closing the unnamed file in reset() may change errno, and the caller reads EEXIST
            // from it.
            errno = EEXIST;
            return {};
        }
    } else if (errno == ENOENT || errno == ENOTDIR) {
        return {};
    }
    // No unnamed files here (or no /proc to link one through): the plain way.
    return UniqueFd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
}

} // namespace pemo
