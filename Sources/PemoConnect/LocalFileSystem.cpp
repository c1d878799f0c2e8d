/*
 * Reads local folders through POSIX calls and turns their entries into file items, which describe
 * links themselves and not their targets. One folder reader serves both the flat listing and the
 * recursive walk, but they treat errors differently: the listing throws, while the walk notes the
 * folder and goes on. The remaining functions describe a single path, find an unused name and move
 * an item to the Trash.
 */
#include "LocalFileSystem.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QTimeZone>

#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "RemoteFileSystem.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Avoids a double slash when the folder is "/".
QString joinLocal(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Without info, for example when the entry vanished after it was listed, only name and path are
// filled in.
FileItem describe(const QString& name, const QString& path, const struct stat* info)
{
    FileItem item{name, path, false, false, 0, std::nullopt, std::nullopt};
    if (!info)
        return item;
    item.isDirectory = S_ISDIR(info->st_mode);
    item.isSymlink = S_ISLNK(info->st_mode);
    item.size = item.isDirectory ? 0 : qint64(info->st_size);
    // Whole milliseconds: 5 s and 250000000 ns give 5250.
    const qint64 msecs = qint64(info->st_mtim.tv_sec) * 1000 + info->st_mtim.tv_nsec / 1000000;
    item.modified = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    item.permissions = quint16(info->st_mode & 07777);
    return item;
}

struct FolderRead {
    QList<FileItem> items;
    int error = 0; // set when the folder could not be opened or read to its end
};

// The entries of one folder, each described relative to the open folder so that what is
// described is what was listed. A link as the folder itself is opened only when allowed.
FolderRead readFolder(const QString& path, bool showHidden, bool followLink)
{
    FolderRead read;
    // O_DIRECTORY makes open fail on anything that is not a folder. O_NOFOLLOW does the same for a
    // link, even one put in the folder's place after it was listed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        read.error = errno;
        return read;
    }
    // On success the stream owns fd and closedir closes it; only after a failure must fd be closed
    // by hand.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), &::closedir);
    if (!folder) {
        // Saved first, because close may overwrite errno.
        read.error = errno;
        ::close(fd);
        return read;
    }
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno before each call is
        // what tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (!entry) {
            read.error = errno;
            return read;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name == u"."_s || name == u".."_s)
            continue;
        if (!showHidden && name.startsWith(u'.'))
            continue;
        struct stat info;
        // Uses the raw entry name, so the lookup does not depend on how the name was decoded.
        const bool described = ::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        read.items.append(describe(name, joinLocal(path, name), described ? &info : nullptr));
    }
}

} // namespace

namespace LocalFileSystem {

QList<FileItem> list(const QString& folder, bool showHidden)
{
    FolderRead read = readFolder(folder, showHidden, true);
    // Unlike walk, this discards a partial listing and throws.
    if (read.error != 0)
        throw localFileError(read.error, folder);
    return std::move(read.items);
}

FileItem item(const QString& path)
{
    QString trimmed = path;
    // A trailing slash would make lstat follow a link and would leave the name empty. "/tmp/a//"
    // becomes "/tmp/a" with the name "a", while "/" stays.
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const QString name = trimmed == u"/"_s ? trimmed : trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
    struct stat info;
    const bool described = ::lstat(QFile::encodeName(trimmed).constData(), &info) == 0;
    // A path that cannot be examined gives a bare item, not an exception.
    return describe(name, trimmed, described ? &info : nullptr);
}

// Goes depth first with its own stack, so deep trees do not use up the call stack. A folder is
// added to the result before anything inside it.
WalkResult walk(const QString& root, bool showHidden)
{
    WalkResult result;
    // One open level of the walk: its path relative to the root, its entries and the index of the
    // next one to visit.
    struct Frame {
        QString relative;
        QList<FileItem> items;
        qsizetype next = 0;
    };
    std::vector<Frame> frames;
    // An unreadable root is reported as an empty relative path.
    const auto enter = [&](const QString& path, const QString& relative, bool followLink) {
        FolderRead read = readFolder(path, showHidden, followLink);
        // A folder read only in part still gives what was read, and is reported.
        if (read.error != 0)
            result.unreadableDirectories.append(relative);
        frames.push_back(Frame{relative, std::move(read.items)});
    };

    // The root may itself be a link the user chose; nothing below it is followed.
    enter(QDir::cleanPath(QFileInfo(root).absoluteFilePath()), QString(), true);
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.items.size()) {
            frames.pop_back();
            continue;
        }
        // Copied, because enter may grow the vector and so invalidate top and everything reached
        // through it.
        const FileItem entry = top.items.at(top.next++);
        const QString relative = top.relative.isEmpty() ? entry.name : top.relative + u'/' + entry.name;
        // Links, including those to folders, go to the files and are not entered.
        if (entry.isDirectory && !entry.isSymlink) {
            result.directories.append(relative);
            enter(entry.path, relative, false);
        } else {
            result.files.append(WalkedFile{relative, entry});
        }
    }
    return result;
}

QString freeName(const QString& name, const QString& folder)
{
    const NameParts parts = splitExtension(name);
    QString candidate = name;
    for (qint64 n = 2;; ++n) {
        struct stat info;
        // lstat also finds a link whose target is missing, so such a name counts as taken. For
        // "a.txt" the next candidates are "a 2.txt" and "a 3.txt".
        if (::lstat(QFile::encodeName(joinLocal(folder, candidate)).constData(), &info) != 0)
            return candidate;
        candidate = parts.base + u' ' + QString::number(n);
        if (!parts.extension.isEmpty())
            candidate += u'.' + parts.extension;
    }
}

void moveToTrash(const QString& path)
{
    QFile item(path);
    if (item.moveToTrash())
        return;
    struct stat info;
    QString reason;
    // lstat looks at the item itself while QFileInfo::exists follows links; together they single
    // out a link that is there but leads nowhere.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        reason = systemErrorText(errno);
    else if (S_ISLNK(info.st_mode) && !QFileInfo::exists(path))
        // The platform's Trash refuses such a link without saying why.
        reason = L(u"Der Papierkorb nimmt keine Verknüpfung auf, deren Ziel fehlt"_s,
                   u"The Trash does not take a link whose target is missing"_s);
    else
        reason = item.errorString();
    throw PemoError::localFile(path, L(u"Nicht in den Papierkorb gelegt: "_s + reason,
                                       u"Not moved to the Trash: "_s + reason));
}

} // namespace LocalFileSystem

size_t qHash(const LocalFileSystem::WalkedFile& file, size_t seed)
{
    // Combines path and item, so entries with the same item at different relative paths feed
    // different values into the hash.
    return qHashMulti(seed, file.relativePath, file.item);
}

} // namespace pemo
