/*
 * Moves and copies local entries so that an existing target is refused, relying on calls that
 * create or rename exclusively rather than on a check beforehand. A move first tries an exclusive
 * rename; moveWithoutReplacing() adds fallbacks within one file system, and
 * moveItemWithoutReplacing() turns to copyWithoutReplacing() followed by removeTree() when the
 * rename crosses file systems. Copying recurses through copyEntry(), whose made flag tells the
 * caller whether the target is its own to remove after a failure.
 */
#include "Posix/LocalMove.hpp"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Reads the system's text for code, so callers must pass an errno value saved before any cleanup
// call that could overwrite it.
[[noreturn]] void fail(int code, const QString& from, const QString& to)
{
    if (code == EEXIST)
        throw PemoError::alreadyExists(to);
    const QString reason = systemErrorText(code);
    throw PemoError::localFile(from, L(u"Kann nicht in „"_s + to + u"“ umbenannt werden: "_s + reason,
                                       u"Cannot be renamed to “"_s + to + u"”: "_s + reason));
}

PemoError creationFailure(int code, const QString& path)
{
    return code == EEXIST ? PemoError::alreadyExists(path) : localFileError(code, path);
}

// Copies one entry that does not exist yet at `to`; throws localFileError naming the path
// concerned. What this call made stays for the caller to remove; `made` turns true once
// `to` is this copy's own.
void copyEntry(const QString& from, const QString& to, bool& made)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // lstat() describes a link itself, so links are recreated below instead of having their
    // targets copied.
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        throw localFileError(errno, from);

    if (S_ISLNK(info.st_mode)) {
        // One byte more than the reported length leaves room for the terminator; readlink() writes
        // none, and truncate() cuts the array to the length really read.
        QByteArray link(qsizetype(info.st_size) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(source.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            throw localFileError(errno, from);
        link.truncate(qsizetype(length));
        if (::symlink(link.constData(), target.constData()) != 0)
            throw creationFailure(errno, to);
        made = true;
        return;
    }

    if (S_ISDIR(info.st_mode)) {
        // Mode 0700 lets this process fill the folder even when the original is read-only; the
        // real mode follows once the content is in.
        if (::mkdir(target.constData(), 0700) != 0)
            throw creationFailure(errno, to);
        made = true;
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(source.constData()), &::closedir);
        if (!folder)
            throw localFileError(errno, from);
        while (true) {
            // readdir() returns null both at the end and on failure, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(folder.get());
            if (!entry) {
                if (errno != 0)
                    throw localFileError(errno, from);
                break;
            }
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QString child = QFile::decodeName(name);
            // The flag of a nested entry is not needed: the outermost target is already marked as
            // made, and removing that takes everything below with it.
            bool inside = false;
            copyEntry(from + u'/' + child, to + u'/' + child, inside);
        }
        // Set after the children are copied, because creating entries in the folder changes its
        // modification time.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::chmod(target.constData(), info.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw localFileError(errno, to);
        return;
    }

    if (!S_ISREG(info.st_mode))
        throw PemoError::localFile(from, L(u"Nur Dateien, Ordner und Verknüpfungen lassen sich kopieren"_s,
                                           u"Only files, folders and links can be copied"_s));
    const UniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in)
        throw localFileError(errno, from);
    // O_EXCL makes creation fail with EEXIST if the name appeared since the check, and 0600 keeps
    // the content private until the original mode is applied.
    const UniqueFd out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out)
        throw creationFailure(errno, to);
    made = true;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        const qsizetype got = readSome(in.get(), buffer.data(), buffer.size(), from);
        if (got == 0)
            break;
        writeAll(out.get(), QByteArrayView(buffer.constData(), got), to);
    }
    // Times come after the last write, which would otherwise replace the modification time with
    // the present.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::fchmod(out.get(), info.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
        throw localFileError(errno, to);
    // A move removes the original next: the copy must be on the disk first. File systems that
    // cannot sync keep what they were given as well as they can.
    if (::fsync(out.get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw localFileError(errno, to);
}

// Removes an entry and, for a folder, everything in it; links are removed, never followed.
void removeTree(const QString& path)
{
    std::error_code failure;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), failure);
    if (failure)
        throw localFileError(failure.value(), path);
}

} // namespace

void copyWithoutReplacing(const QString& from, const QString& to)
{
    // An early answer that spares the copy; an entry appearing after it is still refused by the
    // exclusive creation in copyEntry().
    struct stat info {};
    if (::lstat(QFile::encodeName(to).constData(), &info) == 0)
        throw PemoError::alreadyExists(to);
    bool made = false;
    try {
        copyEntry(from, to, made);
    } catch (...) {
        // When made is still false, whatever stands at the target belongs to someone else and must
        // not be deleted.
        if (made) {
            try {
                removeTree(to);
            } catch (...) {
                // The copy's own failure is the one to report.
            }
        }
        throw;
    }
}

void moveItemWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    // Any failure but EXDEV goes to moveWithoutReplacing(), which repeats the rename and then
    // either uses its fallbacks or throws the matching error.
    if (errno != EXDEV) {
        moveWithoutReplacing(from, to);
        return;
    }
    copyWithoutReplacing(from, to);
    // Reached only after a complete copy, since copyWithoutReplacing() throws otherwise; the
    // original is intact up to here.
    removeTree(from);
}

void moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    // These two codes are taken to mean that the exclusive rename is not supported here; others,
    // EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOTSUP)
        fail(errno, from, to);

    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        fail(errno, from, to);
    if (S_ISDIR(info.st_mode)) {
        // mkdir() claims the name and fails if it is taken. The rename then replaces this folder
        // only while it is empty, so content put there meanwhile makes it fail instead of being
        // lost.
        if (::mkdir(target.constData(), 0700) != 0)
            fail(errno, from, to);
        if (::rename(source.constData(), target.constData()) != 0) {
            // Saved because rmdir() may change errno before the error is reported.
            const int code = errno;
            ::rmdir(target.constData());
            fail(code, from, to);
        }
        return;
    }
    // Between link() and unlink() the file carries both names, so it is reachable throughout; if
    // the old name cannot be removed, the new one is taken away again.
    if (::link(source.constData(), target.constData()) != 0)
        fail(errno, from, to);
    if (::unlink(source.constData()) != 0) {
        const int code = errno;
        ::unlink(target.constData());
        fail(code, from, to);
    }
}

} // namespace pemo
