/*
 * Tracks which renamed or linked names might still be lost in a crash because their folder has not
 * been flushed since. The extern "C" functions take the place of the C library's, pass each call
 * on to the real one and note its success. A rename or link records the new name with a step
 * number; a later flush of its folder, or syncfs, removes it; entryIsDurable() asks whether it is
 * gone. The map and the counter are shared by all threads and used only under guard().
 */
#include "EntryRecorder.hpp"

#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace {

// A static inside a function exists from its first use, so a replaced call made early in the
// program's start still finds it. The map and the counter are built the same way.
std::mutex& guard()
{
    static std::mutex mutex;
    return mutex;
}

// Absolute paths of names that a rename or link made and no flush has covered yet, each with
// the step at which its rename returned. A flush covers only what had returned before it began.
std::map<std::string, unsigned long>& unflushed()
{
    static std::map<std::string, unsigned long> names;
    return names;
}

unsigned long& steps()
{
    static unsigned long count = 0;
    return count;
}

// Takes the lock itself, so it must not be called with guard() held; made() raises the counter
// directly for that reason.
unsigned long step()
{
    const std::lock_guard lock(guard());
    return ++steps();
}

// RTLD_NEXT finds the next definition after this one. A plain call by name would come back to the
// replacement and recurse without end.
template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string absolute(int dirfd, const char* path)
{
    std::string joined;
    if (path[0] == '/') {
        joined = path;
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!::getcwd(base, sizeof base))
                return path;
        } else {
            const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
            // readlink() adds no terminating zero, so one byte is kept free for it.
            const ssize_t length = ::readlink(link.c_str(), base, sizeof base - 1);
            if (length < 0)
                return path;
            base[length] = 0;
        }
        joined = std::string(base) + "/" + path;
    }
    // The folder resolved, the last name kept as given: the entry, not what it points at.
    const size_t slash = joined.rfind('/');
    // For "/a.txt" the slash is at 0 and the folder would come out empty, hence the root.
    const std::string folder = slash == 0 ? "/" : joined.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return joined;
    // "/tmp/./x" and "/tmp/x" thus give the same key. The root already ends in a slash, so none is
    // added there.
    return std::string(resolved) + (std::string(resolved) == "/" ? "" : "/") + joined.substr(slash + 1);
}

void made(int dirfd, const char* path)
{
    const std::string name = absolute(dirfd, path);
    const std::lock_guard lock(guard());
    // A name made again gets the newer step, so a flush that began in between no longer covers it.
    unflushed()[name] = ++steps();
}

// A flushed folder keeps the names in it; other descriptors change nothing here.
void flushed(int fd, unsigned long began)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char folder[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), folder, sizeof folder - 1);
    if (length < 0)
        return;
    folder[length] = 0;
    const std::string prefix = std::string(folder) + "/";
    const std::lock_guard lock(guard());
    for (auto it = unflushed().begin(); it != unflushed().end();) {
        const std::string& name = it->first;
        // Only direct children count: flushing /a/b covers /a/b/c, but neither /a/bc nor /a/b/c/d.
        if (it->second < began && name.compare(0, prefix.size(), prefix) == 0
            && name.find('/', prefix.size()) == std::string::npos)
            it = unflushed().erase(it);
        else
            ++it;
    }
}

} // namespace

extern "C" {

int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    // Only a successful call leaves a new name, and that is the target.
    if (result == 0)
        made(AT_FDCWD, to);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real(fromDir, from, toDir, to);
    if (result == 0)
        made(toDir, to);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    // A relative target is resolved against its own folder descriptor, not the source's.
    if (result == 0)
        made(toDir, to);
    return result;
}

int link(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("link");
    const int result = real(from, to);
    if (result == 0)
        made(AT_FDCWD, to);
    return result;
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    // Numbered before the real call. With a rename at step 5, a flush begun at 6 and a rename at 7
    // while it runs, the flush clears the first and keeps the second.
    const unsigned long began = step();
    const int result = real(fd);
    if (result == 0)
        flushed(fd, began);
    return result;
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const unsigned long began = step();
    const int result = real(fd);
    if (result == 0)
        flushed(fd, began);
    return result;
}

int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    const unsigned long began = step();
    const int result = real(fd);
    if (result == 0) {
        const std::lock_guard lock(guard());
        // Unlike fsync on a folder, this compares only the step, not the path.
        std::erase_if(unflushed(), [&](const auto& entry) { return entry.second < began; });
    }
    return result;
}

} // extern "C"

namespace pemo::testing {

// The path goes through the same absolute() as the recorded names, so spelling and working
// directory do not matter. A name that was never recorded also gives true.
bool entryIsDurable(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const std::string key = absolute(AT_FDCWD, name.constData());
    const std::lock_guard lock(guard());
    return !unflushed().contains(key);
}

} // namespace pemo::testing
