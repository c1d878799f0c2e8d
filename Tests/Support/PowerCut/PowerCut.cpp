// A power cut for the program it is loaded into (LD_PRELOAD). It follows every change the
// process makes below one folder and, at a counted operation, puts that folder back to what a
// disk that keeps only flushed state would hold, then kills the process.
//
// The model is the strict one: a file's data survives as of its last fsync/fdatasync (a file
// never flushed since it was made survives empty); a folder's entries (create, rename, unlink,
// mkdir, rmdir, link) survive as of the folder's last fsync; sync() and syncfs() flush
// everything. What existed when the process started counts as flushed.
//
// Environment:
//   PEMO_POWERCUT_ROOT    the folder followed (absolute, as the program spells its paths)
//   PEMO_POWERCUT_SHADOW  a folder on the same file system, outside the root, for the copies
//   PEMO_POWERCUT_AT      cut right before the N-th counted operation (1 …); unset: never
//   PEMO_POWERCUT_COUNT   a file (outside the root) that gets the number of counted operations
//                         when the process ends normally
// Counted are the changes below the root: writes, truncations, creations, renames, unlinks,
// folder changes and flushes. Each takes one lock, so at the cut no change is half done.
// Writes through mmap, and descriptors duplicated with fcntl, are not followed.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// RTLD_NEXT searches the libraries loaded after this one, so a wrapper below finds the C library's
// function and not itself. The cast is unchecked: F must spell the function's exact signature.
template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Identifies a file by device and inode number, not by name, so what is remembered about it stays
// with it through renames and hard links. The ordering exists for use as a map key.
struct Key {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const Key& other) const { return dev != other.dev ? dev < other.dev : ino < other.ino; }
};

// What a folder's name pointed to. The type is stored because, when a cut brings the name back,
// there may be nothing left on disk to ask.
struct Entry {
    Key key;
    mode_t type = 0; // S_IFREG, S_IFDIR, S_IFLNK …
};

// A file with no record here, or one that is not dirty, holds just flushed data, so its current
// contents are what a cut leaves. Otherwise the flushed state is either no data or the copy at
// shadow.
struct Inode {
    bool dirty = false;         // changed since the last flush
    bool durableEmpty = false;  // dirty and made since: the flushed state is no data
    std::string shadow;         // dirty and not durableEmpty: a copy of the flushed data
};

// A clean folder is read from the disk at the cut; entries has a meaning only while dirty is set,
// when an empty map says that the flushed folder was empty.
struct Folder {
    bool dirty = false;
    std::map<std::string, Entry> entries; // dirty: the flushed entries
};

// An open file or folder below the root. The path is the one resolved at opening, empty for a file
// opened with O_TMPFILE, and serves as the base for relative names in the *at calls.
struct Descriptor {
    Key key;
    bool folder = false;
    std::string path;
};

// start() fills in the settings before it sets active. From then on the counters and maps belong
// to whoever holds the mutex, which is not recursive: code running under it must use the raw
// functions, not the wrappers.
struct State {
    bool active = false;
    pid_t pid = 0;
    std::string root;
    std::string shadow;
    std::string countFile;
    unsigned long long cutAt = 0; // 0: never
    unsigned long long count = 0;
    // Makes the names of data copies unique, since one file can be copied again after a flush.
    unsigned long long serial = 0;
    std::mutex mutex;
    std::map<int, Descriptor> descriptors;
    std::map<Key, Inode> inodes;
    std::map<Key, Folder> folders;
    std::map<Key, std::string> keptAlive; // removed files, linked into the shadow folder
};

// Calls may also come before start() has run; the State made here is inactive, so they pass
// straight through.
State& state()
{
    static State* s = new State; // never destroyed: calls may come after static destructors
    return *s;
}

// Real calls, looked up once.
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
// The pointer types are variadic like the functions themselves, since a variadic function must be
// called through a matching type.
OpenFn realOpen() { static auto f = next<OpenFn>("open"); return f; }
OpenFn realOpen64() { static auto f = next<OpenFn>("open64"); return f; }
OpenatFn realOpenat() { static auto f = next<OpenatFn>("openat"); return f; }
OpenatFn realOpenat64() { static auto f = next<OpenatFn>("openat64"); return f; }

// For the library's own output. The write() wrapper would count it and wait for the mutex that the
// caller here already holds.
ssize_t rawWrite(int fd, const void* data, size_t size)
{
    static auto f = next<ssize_t (*)(int, const void*, size_t)>("write");
    return f(fd, data, size);
}

// Leaves the descriptor table alone and takes no lock, so it fits descriptors that the library
// opened for itself.
int rawClose(int fd)
{
    static auto f = next<int (*)(int)>("close");
    return f(fd);
}

int rawOpen(const char* path, int flags, mode_t mode = 0) { return realOpen()(path, flags, mode); }

// The library's own changes of names pass the followed ones by.
int rawUnlink(const char* path) { static auto f = next<int (*)(const char*)>("unlink"); return f(path); }
int rawRmdir(const char* path) { static auto f = next<int (*)(const char*)>("rmdir"); return f(path); }
int rawMkdir(const char* path, mode_t mode) { static auto f = next<int (*)(const char*, mode_t)>("mkdir"); return f(path, mode); }
int rawLink(const char* from, const char* to) { static auto f = next<int (*)(const char*, const char*)>("link"); return f(from, to); }
int rawSymlink(const char* target, const char* path) { static auto f = next<int (*)(const char*, const char*)>("symlink"); return f(target, path); }
int rawRename(const char* from, const char* to) { static auto f = next<int (*)(const char*, const char*)>("rename"); return f(from, to); }

// After a fork the child inherits active but has another pid, so it gets false. Wrappers ask this
// before locking: a child must not touch the mutex, which another thread may have held at the
// moment of the fork.
bool mine()
{
    State& s = state();
    return s.active && getpid() == s.pid;
}

// Works on the text alone and resolves no symbolic links, which is why the root must be spelled as
// the program spells its paths. "/a//b/../c/" gives "/a/c": the empty parts are dropped and ".."
// takes back "b". A ".." at the top is ignored.
std::string normalize(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    // The end position is allowed, so that a trailing slash yields one last empty part, which is
    // dropped, and the loop then ends.
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    std::string result;
    for (const auto& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

// Falls back to the link in /proc for descriptors that are not followed, such as a folder outside
// the root. The result is empty when the descriptor is not open.
std::string descriptorPath(int fd)
{
    State& s = state();
    if (const auto it = s.descriptors.find(fd); it != s.descriptors.end())
        return it->second.path;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    // readlink() does not terminate its result, so the length comes from its return value.
    return std::string(target, size_t(n));
}

// Resolves a path the way the *at calls do: an absolute one ignores dirfd. An empty result means
// it could not be resolved; inRoot() rejects that, and the real call is left to report the error.
std::string absolute(int dirfd, const char* path)
{
    if (!path)
        return {};
    if (path[0] == '/')
        return normalize(path);
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return {};
        base = cwd;
    } else {
        base = descriptorPath(dirfd);
        if (base.empty())
            return {};
    }
    return normalize(base + "/" + path);
}

// The character after the prefix must be a slash: with the root "/data", "/data/x" is inside and
// "/database" is not. The root itself counts as inside.
bool inRoot(const std::string& path)
{
    const std::string& root = state().root;
    return !path.empty() && (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0
                                              && path[root.size()] == '/'));
}

// "/a/b" gives "/a"; "/a" gives "/", because its one slash is at position 0.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Uses lstat(), so a symbolic link is an entry of its own and is not followed. On failure entry is
// left as it was.
bool entryOf(const std::string& path, Entry& entry)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    entry = {{st.st_dev, st.st_ino}, mode_t(st.st_mode & S_IFMT)};
    return true;
}

// Reads the folder as it is on disk now. A folder that cannot be opened gives an empty map, and a
// name that cannot be examined is left out.
std::map<std::string, Entry> listing(const std::string& path)
{
    std::map<std::string, Entry> entries;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return entries;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        // Both would lead the recursive callers, walk() and removeTree(), round in circles or out
        // of the folder.
        if (name == "." || name == "..")
            continue;
        Entry entry;
        if (entryOf(path + "/" + name, entry))
            entries[name] = entry;
    }
    closedir(dir);
    return entries;
}

// Copies contents, permission bits and times. False means that one of the two files could not be
// opened; callers then settle for an empty file.
bool copyData(const std::string& from, const std::string& to)
{
    const int in = rawOpen(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    // Taken before reading, which may itself move the access time.
    fstat(in, &st);
    const int out = rawOpen(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        rawClose(in);
        return false;
    }
    char buffer[65536];
    ssize_t n;
    // A write may take fewer bytes than asked, so the inner loop goes on from where it stopped.
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = rawWrite(out, buffer + done, size_t(n - done));
            if (w <= 0)
                break;
            done += w;
        }
    // The copy is created with 0600, whatever the source has; its real bits come once the data is
    // in.
    fchmod(out, st.st_mode & 07777);
    // Set after the last write, since writing moves the modification time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    rawClose(in);
    rawClose(out);
    return true;
}

// Numbers instead of names keep two files called the same in different folders apart. With the
// shadow folder "/s", the prefix "l-", device 5 and inode 77 this gives "/s/l-5-77".
std::string keyName(const char* prefix, const Key& key)
{
    return state().shadow + "/" + prefix + std::to_string(key.dev) + "-" + std::to_string(key.ino);
}

// Before a file's data changes: keep what a cut would leave of it.
void fileChanges(const Key& key, const std::string& readablePath)
{
    // Looks the file up, making a clean record for one not seen before. A file just created is
    // already dirty through opened(), so it goes no further than the next check.
    Inode& inode = state().inodes[key];
    // The first change since a flush made the copy. Copying again would replace the flushed data
    // with data that a cut should lose.
    if (inode.dirty)
        return;
    inode.dirty = true;
    inode.durableEmpty = false;
    // The serial follows the key, as in "d-5-77-3", so a second copy of the same inode gets a name
    // of its own.
    inode.shadow = keyName("d-", key) + "-" + std::to_string(++state().serial);
    if (!copyData(readablePath, inode.shadow))
        inode.durableEmpty = true;
}

// Descriptors that are not followed, and folders, have no file data to keep.
void fileChangesAt(int fd)
{
    const auto it = state().descriptors.find(fd);
    if (it == state().descriptors.end() || it->second.folder)
        return;
    // The link in /proc reopens the file behind the descriptor, even when that descriptor is
    // write-only or the file has lost its name.
    fileChanges(it->second.key, "/proc/self/fd/" + std::to_string(fd));
}

// Before a folder's entries change: keep its flushed entries.
void folderChanges(const std::string& path)
{
    // Without such a folder there is nothing to keep, and the call about to be made will fail by
    // itself.
    Entry entry;
    if (!entryOf(path, entry))
        return;
    Folder& folder = state().folders[entry.key];
    // As with file data, the listing from before the first change is the flushed one; later
    // changes must not overwrite it.
    if (folder.dirty)
        return;
    folder.dirty = true;
    folder.entries = listing(path);
}

// Called after a flush has succeeded. From here the state on disk is the state a cut leaves, so
// the saved copy or listing is dropped. Flushing a file does not flush its name: a new file that
// was synced is still lost at a cut if its folder was not.
void flushed(const Key& key, bool isFolder)
{
    State& s = state();
    if (isFolder) {
        if (auto it = s.folders.find(key); it != s.folders.end()) {
            it->second.dirty = false;
            it->second.entries.clear();
        }
        return;
    }
    if (auto it = s.inodes.find(key); it != s.inodes.end()) {
        if (!it->second.shadow.empty())
            rawUnlink(it->second.shadow.c_str());
        s.inodes.erase(it);
    }
}

// The same for everything recorded. Links in keptAlive stay, since a file removed once keeps its
// link for as long as the process runs.
void flushedAll()
{
    State& s = state();
    for (auto& [key, inode] : s.inodes)
        if (!inode.shadow.empty())
            rawUnlink(inode.shadow.c_str());
    s.inodes.clear();
    for (auto& [key, folder] : s.folders) {
        folder.dirty = false;
        folder.entries.clear();
    }
}

// A file about to lose a name: linked into the shadow folder, so that its data stays readable
// for a cut that brings the name back.
void keepAlive(const std::string& path)
{
    // A folder cannot be hard linked, so it is skipped; rebuild() makes it anew from its recorded
    // entries. This must run before the real call, while the path still names the old file.
    Entry entry;
    if (!entryOf(path, entry) || entry.type == S_IFDIR)
        return;
    State& s = state();
    // One link is enough to hold an inode, however many of its names go.
    if (s.keptAlive.count(entry.key))
        return;
    // A hard link cannot cross file systems, which is why the shadow folder must share one with
    // the root. While the link exists, the inode number cannot be given to a new file either, so
    // the key stays unambiguous.
    const std::string kept = keyName("l-", entry.key);
    if (rawLink(path.c_str(), kept.c_str()) == 0)
        s.keptAlive[entry.key] = kept;
}

// Symbolic links are removed, not followed. Children go first because rmdir() takes empty folders
// only, and the raw calls are used because the lock is held.
void removeTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const auto& [name, entry] : listing(path))
            removeTree(path + "/" + name);
        rawRmdir(path.c_str());
    } else {
        rawUnlink(path.c_str());
    }
}

// Maps each inode below path to a path where it can be read now. A key that already has a path
// keeps it; with hard links any one will do, as they all reach the same data.
void walk(const std::string& path, std::map<Key, std::string>& where)
{
    for (const auto& [name, entry] : listing(path)) {
        const std::string child = path + "/" + name;
        where.emplace(entry.key, child);
        if (entry.type == S_IFDIR)
            walk(child, where);
    }
}

// Builds in out the flushed contents of the folder with this key; current is its path now, or
// empty when it is gone. Example: "conf" is inode 10; "tmp", inode 11, is created, written, synced
// and renamed to "conf", without a sync of the folder. The entries saved when "tmp" was created
// say that "conf" is inode 10, so its old data returns, read through the kept link, and inode 11
// is lost.
void rebuild(const Key& key, const std::string& current, const std::string& out, std::map<Key, std::string>& where)
{
    State& s = state();
    std::map<std::string, Entry> entries;
    // Entries saved for a dirty folder win over what is on disk. A folder that is clean and gone
    // contributes nothing.
    if (const auto it = s.folders.find(key); it != s.folders.end() && it->second.dirty)
        entries = it->second.entries;
    else if (!current.empty())
        entries = listing(current);
    for (const auto& [name, entry] : entries) {
        const std::string target = out + "/" + name;
        const auto found = where.find(entry.key);
        const std::string now = found == where.end() ? std::string() : found->second;
        if (entry.type == S_IFDIR) {
            struct stat st;
            // The mode comes from the folder as it is now; one that has been removed has none to
            // read and gets 0755.
            rawMkdir(target.c_str(), !now.empty() && lstat(now.c_str(), &st) == 0 ? st.st_mode & 07777 : 0755);
            // An empty path is passed on for a removed folder, whose children can still come back
            // from its saved entries.
            rebuild(entry.key, now, target, where);
            continue;
        }
        // A link has no data to flush, so its target is read from wherever the link can be found.
        // If it cannot be read, the name is left out.
        if (entry.type == S_IFLNK) {
            char link[PATH_MAX];
            const ssize_t n = now.empty() ? -1 : readlink(now.c_str(), link, sizeof link - 1);
            if (n > 0) {
                link[n] = 0;
                rawSymlink(link, target.c_str());
            }
            continue;
        }
        // Dirty data is replaced by the flushed copy, or by an empty file if there is none. For a
        // file without unflushed changes the current contents are right, also when they are
        // reached through a kept link.
        const auto inode = s.inodes.find(entry.key);
        if (inode != s.inodes.end() && inode->second.dirty) {
            if (inode->second.durableEmpty || !copyData(inode->second.shadow, target)) {
                const int fd = rawOpen(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0)
                    rawClose(fd);
            }
        } else if (now.empty() || !copyData(now, target)) {
            const int fd = rawOpen(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0)
                rawClose(fd);
        }
    }
}

// Called with the mutex held, so other threads wait in their followed calls while the folder is
// replaced. The flushed tree is first built beside the root, because the files under the root are
// its source; after that the root is emptied and the tree moved in.
[[noreturn]] void cut()
{
    State& s = state();
    // Any wrapper reached from here on passes straight through instead of waiting for the lock
    // this thread holds.
    s.active = false;
    std::map<Key, std::string> where;
    for (const auto& [key, path] : s.keptAlive)
        where[key] = path;
    walk(s.root, where); // a current name wins over a kept link
    for (const auto& [key, path] : s.keptAlive)
        if (where[key].empty())
            where[key] = path;
    Entry root;
    entryOf(s.root, root);
    const std::string tree = s.shadow + "/tree";
    removeTree(tree);
    rawMkdir(tree.c_str(), 0755);
    rebuild(root.key, s.root, tree, where);
    // The root folder itself stays and only its contents are exchanged. The renames work because
    // the shadow folder is on the same file system.
    for (const auto& [name, entry] : listing(s.root))
        removeTree(s.root + "/" + name);
    for (const auto& [name, entry] : listing(tree))
        rawRename((tree + "/" + name).c_str(), (s.root + "/" + name).c_str());
    rawRmdir(tree.c_str());
    // PowerCut::run() looks for this exact text, together with the death by a signal, to tell a
    // cut from a crash.
    static const char said[] = "power cut\n";
    rawWrite(2, said, sizeof said - 1);
    // SIGKILL runs no destructors, so finish() writes no count and nothing buffered in the program
    // is flushed.
    kill(getpid(), SIGKILL);
    _exit(137);
}

// One counted change: the cut comes before it when its turn has come.
void counted()
{
    // Needs the mutex, and must come before anything is saved or changed. With cutAt 3, the first
    // two operations take effect and the third does not happen. A counted call that then fails
    // still counts.
    State& s = state();
    ++s.count;
    if (s.cutAt != 0 && s.count >= s.cutAt)
        cut();
}

// Takes the key from the open descriptor, not from the path, which could name something else by
// now. An older record under the same number is replaced.
void track(int fd, const std::string& path)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return;
    state().descriptors[fd] = {{st.st_dev, st.st_ino}, S_ISDIR(st.st_mode), path};
}

// The caller holds the mutex.
bool tracked(int fd)
{
    return state().descriptors.count(fd) != 0;
}

// Opening: a creation changes the folder, a truncation the file.
template <typename Open> int opened(int dirfd, const char* path, int flags, mode_t mode, Open open)
{
    if (!mine())
        return open(mode);
    const std::string full = absolute(dirfd, path);
    // Opening outside the root is neither counted nor recorded, so later writes to that descriptor
    // are not followed.
    if (!inRoot(full))
        return open(mode);
    State& s = state();
    const std::lock_guard lock(s.mutex);
    // O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared; testing for any of
    // them would take the plain opening of a folder for a temporary file.
    const bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
    Entry entry;
    // With O_TMPFILE the path names the folder, not the file, so looking it up would say nothing
    // about the file.
    const bool existed = !temporary && entryOf(full, entry);
    const bool creates = !temporary && (flags & O_CREAT) && !existed;
    const bool truncates = existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && entry.type == S_IFREG;
    // An opening that changes nothing is not counted, so reading does not shift the numbering of
    // the cuts.
    if (creates || truncates || temporary)
        counted();
    // Both savings must precede the real call. If that then fails, they do no harm: what was saved
    // equals what is still on disk.
    if (creates)
        folderChanges(parentOf(full));
    if (truncates)
        fileChanges(entry.key, full);
    const int fd = open(mode);
    if (fd < 0)
        return fd;
    track(fd, temporary ? std::string() : full);
    // Nothing of a new file has been flushed, so it needs no copy: until its first sync a cut
    // leaves it empty.
    if (creates || temporary) {
        Inode& inode = s.inodes[s.descriptors[fd].key];
        inode.dirty = true;
        inode.durableEmpty = true;
    }
    return fd;
}

// Common path of all calls that change data through a descriptor: count, save the flushed data,
// then make the call, whose result is returned unexamined.
template <typename Call> auto onData(int fd, Call call) -> decltype(call())
{
    if (!mine())
        return call();
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (!tracked(fd)) {
        // The lock is released first, because a write to a pipe or a socket can block for long and
        // would hold up every other followed call.
        lock.unlock();
        return call();
    }
    counted();
    fileChangesAt(fd);
    // Still under the lock, so that a cut in another thread cannot fall between saving the data
    // and changing it.
    return call();
}

// The flush is counted before it is made, so a cut at this point loses what it would have saved.
// The records are cleared only when the real call reports success.
template <typename Call> int onFlush(int fd, Call call)
{
    if (!mine())
        return call();
    State& s = state();
    std::unique_lock lock(s.mutex);
    const auto it = s.descriptors.find(fd);
    if (it == s.descriptors.end()) {
        lock.unlock();
        return call();
    }
    counted();
    const int result = call();
    if (result == 0)
        flushed(it->second.key, it->second.folder);
    return result;
}

// A change of names: the folders of both paths change; a file replaced or removed is kept.
template <typename Call>
int onNames(const std::string& from, const std::string& to, bool replaces, bool makesFolder, Call call)
{
    // An empty from means that a name is only made, an empty to that one is only removed. One path
    // inside the root is enough for the call to be followed, as for a file moved in from
    // elsewhere.
    if (!mine() || (!inRoot(from) && !inRoot(to)))
        return call();
    State& s = state();
    const std::lock_guard lock(s.mutex);
    counted();
    if (!from.empty()) {
        folderChanges(parentOf(from));
        // A renamed file still has a name and needs no link; a removed one may have lost its last.
        if (to.empty())
            keepAlive(from);
    }
    if (!to.empty()) {
        folderChanges(parentOf(to));
        // The file now at to loses that name. If there is none, keepAlive() does nothing.
        if (replaces)
            keepAlive(to);
    }
    const int result = call();
    // A new folder's flushed state is empty, so it is recorded as dirty with no entries. What is
    // made in it later is lost at a cut until the folder itself is synced, even if its parent was.
    if (result == 0 && makesFolder) {
        Entry entry;
        if (entryOf(to, entry)) {
            Folder& folder = s.folders[entry.key];
            folder.dirty = true;
            folder.entries.clear();
        }
    }
    return result;
}

// Runs when the library is loaded, before main(). Without both folders in the environment the
// library stays inactive and every wrapper just forwards.
__attribute__((constructor)) void start()
{
    State& s = state();
    const char* root = getenv("PEMO_POWERCUT_ROOT");
    const char* shadow = getenv("PEMO_POWERCUT_SHADOW");
    if (!root || !*root || !shadow || !*shadow)
        return;
    s.root = normalize(root);
    s.shadow = normalize(shadow);
    // Text that is not a number gives 0, which means no cut.
    if (const char* at = getenv("PEMO_POWERCUT_AT"))
        s.cutAt = std::strtoull(at, nullptr, 10);
    if (const char* file = getenv("PEMO_POWERCUT_COUNT"))
        s.countFile = file;
    s.pid = getpid();
    // A child keeps nothing of this: its calls pass straight through.
    s.active = true;
}

// Runs at a normal exit, which is how a counting run reports its total. A forked child that exits
// is turned away by mine() and cannot overwrite the parent's count.
__attribute__((destructor)) void finish()
{
    State& s = state();
    if (!mine() || s.countFile.empty())
        return;
    const std::lock_guard lock(s.mutex);
    const std::string text = std::to_string(s.count) + "\n";
    const int fd = rawOpen(s.countFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        rawWrite(fd, text.data(), text.size());
        rawClose(fd);
    }
}

// Callers of open() pass a mode only with these flags; reading an argument that was not passed
// would be undefined.
mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

// The mode is read here once and handed on by value, because the variadic arguments cannot be
// forwarded as they are.
int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return opened(AT_FDCWD, path, flags, mode, [&](mode_t m) { return realOpen()(path, flags, m); });
}

// Programs built for 64-bit offsets bind to this name, so it needs a wrapper of its own; the same
// goes for the other functions ending in 64.
int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return opened(AT_FDCWD, path, flags, mode, [&](mode_t m) { return realOpen64()(path, flags, m); });
}

// dirfd is used both to resolve the path for the record and, unchanged, for the real call.
int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return opened(dirfd, path, flags, mode, [&](mode_t m) { return realOpenat()(dirfd, path, flags, m); });
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return opened(dirfd, path, flags, mode, [&](mode_t m) { return realOpenat64()(dirfd, path, flags, m); });
}

// Defined as open() with these flags, and it goes through the wrapper above, so the creation or
// truncation is counted once.
int creat(const char* path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode)
{
    return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// The record goes before the real close: afterwards another thread could be given the same number,
// and its new record would be erased. Closing flushes nothing, so the file's unflushed state
// stays, being stored by inode.
int close(int fd)
{
    static auto real = next<int (*)(int)>("close");
    if (mine()) {
        const std::lock_guard lock(state().mutex);
        state().descriptors.erase(fd);
    }
    return real(fd);
}

// Both numbers share the key, so a write through one and a sync through the other meet in the same
// record.
int dup(int fd)
{
    static auto real = next<int (*)(int)>("dup");
    if (!mine())
        return real(fd);
    const std::lock_guard lock(state().mutex);
    const int copy = real(fd);
    if (copy >= 0 && tracked(fd))
        state().descriptors[copy] = state().descriptors[fd];
    return copy;
}

// The target number is closed by the call, so its old record goes even when fd is not followed.
// With equal numbers nothing happens, and erasing would lose the record still in use.
int dup2(int fd, int to)
{
    static auto real = next<int (*)(int, int)>("dup2");
    if (!mine())
        return real(fd, to);
    const std::lock_guard lock(state().mutex);
    const int copy = real(fd, to);
    if (copy >= 0 && copy != fd) {
        state().descriptors.erase(copy);
        if (tracked(fd))
            state().descriptors[copy] = state().descriptors[fd];
    }
    return copy;
}

// Unlike dup2(), this fails for equal numbers, so success already means that the target was
// replaced.
int dup3(int fd, int to, int flags)
{
    static auto real = next<int (*)(int, int, int)>("dup3");
    if (!mine())
        return real(fd, to, flags);
    const std::lock_guard lock(state().mutex);
    const int copy = real(fd, to, flags);
    if (copy >= 0) {
        state().descriptors.erase(copy);
        if (tracked(fd))
            state().descriptors[copy] = state().descriptors[fd];
    }
    return copy;
}

// The lambda defers the real call until onData() has counted it and saved the flushed data.
ssize_t write(int fd, const void* data, size_t size)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return onData(fd, [&] { return real(fd, data, size); });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return onData(fd, [&] { return real(fd, data, size, offset); });
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return onData(fd, [&] { return real(fd, data, size, offset); });
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return onData(fd, [&] { return real(fd, iov, count); });
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset)
{
    static auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return onData(fd, [&] { return real(fd, iov, count, offset); });
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset)
{
    static auto real = next<ssize_t (*)(int, const struct iovec*, int, off64_t)>("pwritev64");
    return onData(fd, [&] { return real(fd, iov, count, offset); });
}

// Cutting off or extending changes the data as a write does, so it takes the same path.
int ftruncate(int fd, off_t length)
{
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    return onData(fd, [&] { return real(fd, length); });
}

int ftruncate64(int fd, off64_t length)
{
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    return onData(fd, [&] { return real(fd, length); });
}

// Depending on mode this can extend a file or clear a part of it, so it counts as a change of
// data.
int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    return onData(fd, [&] { return real(fd, mode, offset, length); });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    static auto real = next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    return onData(fd, [&] { return real(fd, mode, offset, length); });
}

// Returns an error number instead of setting errno; onData() hands it back as it is.
int posix_fallocate(int fd, off_t offset, off_t length)
{
    static auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
    return onData(fd, [&] { return real(fd, offset, length); });
}

int posix_fallocate64(int fd, off64_t offset, off64_t length)
{
    static auto real = next<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
    return onData(fd, [&] { return real(fd, offset, length); });
}

// The output descriptor is the one followed, since the input is only read.
ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    static auto real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    return onData(out, [&] { return real(out, in, offset, count); });
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count)
{
    static auto real = next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    return onData(out, [&] { return real(out, in, offset, count); });
}

// Here the output is the third argument; the input's data does not change.
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned int flags)
{
    static auto real = next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    return onData(out, [&] { return real(in, inOffset, out, outOffset, length, flags); });
}

// Works by path, so there is no descriptor to look up and the file is identified on disk. One that
// does not exist is not counted; the real call reports it.
int truncate(const char* path, off_t length)
{
    static auto real = next<int (*)(const char*, off_t)>("truncate");
    const std::string full = absolute(AT_FDCWD, path);
    if (!mine() || !inRoot(full))
        return real(path, length);
    const std::lock_guard lock(state().mutex);
    Entry entry;
    if (entryOf(full, entry)) {
        counted();
        fileChanges(entry.key, full);
    }
    return real(path, length);
}

int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    return onFlush(fd, [&] { return real(fd); });
}

int fdatasync(int fd)
{
    static auto real = next<int (*)(int)>("fdatasync");
    return onFlush(fd, [&] { return real(fd); });
}

// Has no result to check, so everything counts as flushed once it returns.
void sync()
{
    static auto real = next<void (*)()>("sync");
    if (!mine())
        return real();
    const std::lock_guard lock(state().mutex);
    counted();
    real();
    flushedAll();
}

// The descriptor selects a file system, not a file, so it need not be one that is followed.
int syncfs(int fd)
{
    static auto real = next<int (*)(int)>("syncfs");
    if (!mine())
        return real(fd);
    const std::lock_guard lock(state().mutex);
    counted();
    const int result = real(fd);
    if (result == 0)
        flushedAll();
    return result;
}

// A rename replaces an existing target, whose data must stay readable in case a cut brings it
// back.
int rename(const char* from, const char* to)
{
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return onNames(absolute(AT_FDCWD, from), absolute(AT_FDCWD, to), true, false, [&] { return real(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return onNames(absolute(fromDir, from), absolute(toDir, to), true, false,
                   [&] { return real(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    // An exchange keeps both files under a name.
    return onNames(absolute(fromDir, from), absolute(toDir, to), (flags & RENAME_EXCHANGE) == 0, false,
                   [&] { return real(fromDir, from, toDir, to, flags); });
}

// No source is passed, because its folder does not change and the file keeps its name there. An
// existing target makes the call fail, so nothing is replaced.
int link(const char* from, const char* to)
{
    static auto real = next<int (*)(const char*, const char*)>("link");
    return onNames({}, absolute(AT_FDCWD, to), false, false, [&] { return real(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return onNames({}, absolute(toDir, to), false, false, [&] { return real(fromDir, from, toDir, to, flags); });
}

// The target is mere text stored in the link, so only the folder of the new name is recorded.
int symlink(const char* target, const char* path)
{
    static auto real = next<int (*)(const char*, const char*)>("symlink");
    return onNames({}, absolute(AT_FDCWD, path), false, false, [&] { return real(target, path); });
}

// The empty second path marks a removal, for which onNames() keeps the file by a link first.
int unlink(const char* path)
{
    static auto real = next<int (*)(const char*)>("unlink");
    return onNames(absolute(AT_FDCWD, path), {}, false, false, [&] { return real(path); });
}

// With AT_REMOVEDIR this removes a folder; keepAlive() recognises that from the entry's type, so
// the flags need no check here.
int unlinkat(int dir, const char* path, int flags)
{
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return onNames(absolute(dir, path), {}, false, false, [&] { return real(dir, path, flags); });
}

// The parent's saved entries still name the folder, and its own saved entries, if it was dirty,
// still name its former children: from both a cut can bring it back.
int rmdir(const char* path)
{
    static auto real = next<int (*)(const char*)>("rmdir");
    return onNames(absolute(AT_FDCWD, path), {}, false, false, [&] { return real(path); });
}

// Sets makesFolder, so that the new folder starts with an empty flushed state.
int mkdir(const char* path, mode_t mode)
{
    static auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return onNames({}, absolute(AT_FDCWD, path), false, true, [&] { return real(path, mode); });
}

int mkdirat(int dir, const char* path, mode_t mode)
{
    static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return onNames({}, absolute(dir, path), false, true, [&] { return real(dir, path, mode); });
}

} // extern "C"
