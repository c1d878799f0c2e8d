/*
 * Builds whole operations, such as walking a tree, replacing a file, creating nested folders or
 * verifying content, from the single calls a file system offers: list(), stat(), download(),
 * upload(), rename() and the removals. walk() goes through a tree with an explicit stack and may
 * have ListingsAhead fetch the next folders on other threads; removeRecursively() works from its
 * result. Names and paths reported by the server pass isListedChild() before walk() uses them.
 * Stop tokens are handed down to the calls, so blocks that swallow exceptions must consider that a
 * cancellation arrives as one too.
 */
#include "RemoteFileSystem.hpp"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "JsonCoding.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A local file in the system's temporary folder that is deleted when this goes, whatever
// the outcome; a failing delete is ignored. Nothing is created here: the download does that.
class ScratchFile {
public:
    explicit ScratchFile(const QString& prefix)
        : m_path(QDir::temp().filePath(prefix + uuidString(QUuid::createUuid())))
    {
    }
    ~ScratchFile() { QFile::remove(m_path); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};

const TransferProgress ignoreProgress = [](qint64) {};

// Listings of the folders a walk reaches next, run on threads of their own so that their
// requests travel together. Each waits for the walk to take it, in the walk's own order, so
// what the walk finds and which error ends it stay as listing one folder after another gives.
class ListingsAhead {
public:
    // Shared by the walk and one worker, with its flags changed under m_lock. started marks who
    // lists it, so a folder is listed once; done is set together with items or error, after which
    // the worker leaves it alone.
    struct Listing {
        QString path;
        bool started = false;
        bool done = false;
        QList<FileItem> items;
        std::exception_ptr error;
    };

    // A stop on the caller's token is forwarded to m_end, which the destructor can also trigger by
    // itself. The threads call fs.list() concurrently, so it must allow that.
    ListingsAhead(RemoteFileSystem& fs, std::stop_token stop, int threads)
        : m_fs(fs), m_stop(stop), m_forward(stop, [this] { m_end.request_stop(); })
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    // Gives up what was not taken: listings under way end with their stop, the rest never start.
    ~ListingsAhead()
    {
        m_end.request_stop();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    std::shared_ptr<Listing> ask(const QString& path)
    {
        auto listing = std::make_shared<Listing>();
        listing->path = path;
        {
            const std::lock_guard lock(m_lock);
            m_queue.push_back(listing);
        }
        // Workers and take() wait on the same condition, so waking a single thread could pick one
        // that cannot use the news.
        m_changed.notify_all();
        return listing;
    }

    // The listing's items or its error; one that no thread has begun is listed right here.
    QList<FileItem> take(const std::shared_ptr<Listing>& listing)
    {
        std::unique_lock lock(m_lock);
        if (!listing->started) {
            // Claims the listing so that a worker drops it from the queue. The lock is released
            // before the request, or the workers would stand still for its duration.
            listing->started = true;
            lock.unlock();
            return m_fs.list(listing->path, m_stop);
        }
        // False means that a stop came before the listing was done.
        if (!m_changed.wait(lock, m_stop, [&] { return listing->done; }))
            throw PemoError::cancelled();
        if (listing->error)
            std::rethrow_exception(listing->error);
        // Moves the items out, so each listing can be taken only once.
        return std::move(listing->items);
    }

private:
    void run()
    {
        const std::stop_token end = m_end.get_token();
        for (;;) {
            std::shared_ptr<Listing> listing;
            {
                std::unique_lock lock(m_lock);
                if (!m_changed.wait(lock, end, [&] {
                        // Listings that take() claimed are still queued; they are discarded here
                        // until one is found that nobody has begun.
                        while (!m_queue.empty() && m_queue.front()->started)
                            m_queue.pop_front();
                        return !m_queue.empty();
                    }))
                    return;
                listing = std::move(m_queue.front());
                m_queue.pop_front();
                listing->started = true;
            }
            QList<FileItem> items;
            std::exception_ptr error;
            try {
                // Runs without the lock, which is what lets several listings be under way
                // together.
                items = m_fs.list(listing->path, end);
            } catch (...) {
                // An exception leaving a thread would end the program; it is stored, and take()
                // throws it when the walk reaches this folder.
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(m_lock);
                listing->items = std::move(items);
                listing->error = error;
                listing->done = true;
            }
            m_changed.notify_all();
        }
    }

    RemoteFileSystem& m_fs;
    const std::stop_token m_stop;
    // Separate from m_stop, so the destructor can end the workers without a stop by the caller. It
    // must be declared before m_forward, whose callback uses it and runs during construction if
    // the stop was already requested.
    std::stop_source m_end;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::deque<std::shared_ptr<Listing>> m_queue;
    const std::stop_callback<std::function<void()>> m_forward;
    // Declared last, so everything the threads use exists before the first one starts.
    std::vector<std::thread> m_threads;
};

} // namespace

PemoError listingTooLong(const QString& path, qint64 entries)
{
    const QString count = QString::number(entries);
    return PemoError::generic(L(u"„"_s + path + u"“ hat mehr als "_s + count +
                                    u" Einträge; die Auflistung wurde abgebrochen."_s,
                                u"“"_s + path + u"” holds more than "_s + count +
                                    u" entries; the listing was stopped."_s));
}

PemoError listingTooLarge(const QString& path, qint64 bytes)
{
    // Whole mebibytes, rounded down: a bound of 67108864 bytes reads as 64.
    const QString mebibytes = QString::number(bytes / (1024 * 1024));
    return PemoError::generic(L(u"Die Auflistung von „"_s + path + u"“ ist größer als "_s + mebibytes +
                                    u" MiB und wurde abgebrochen."_s,
                                u"The listing of “"_s + path + u"” is larger than "_s + mebibytes +
                                    u" MiB and was stopped."_s));
}

namespace {

// A text's heap block: its header, its UTF-16 units and the terminating one.
qint64 textBytes(const QString& text)
{
    // A capacity of 10 counts as the header plus 11 * 2 = 22 bytes. An empty text is counted as
    // having no block.
    return text.isEmpty() ? 0 : qint64(sizeof(QArrayData)) + (qint64(text.capacity()) + 1) * qint64(sizeof(char16_t));
}

} // namespace

qint64 keptBytes(const FileItem& item)
{
    return qint64(sizeof(FileItem)) + textBytes(item.name) + textBytes(item.path);
}

ListingBudget::ListingBudget(QString path, ListingBounds bounds) : m_path(std::move(path)), m_bounds(bounds) {}

// Adds to a running total over all calls. The bound itself is allowed: with 1000 entries, the
// 1000th passes and the 1001st throws.
void ListingBudget::count(qint64 entries)
{
    m_entries += entries;
    if (m_entries > m_bounds.entries)
        throw listingTooLong(m_path, m_bounds.entries);
}

void ListingBudget::keep(FileItem& item)
{
    // Spare capacity is given back first, so that the size counted is the size the caller goes on
    // holding; item is changed in place.
    item.name.squeeze();
    item.path.squeeze();
    m_bytes += keptBytes(item);
    if (m_bytes > m_bounds.keptBytes)
        throw listingTooLarge(m_path, m_bounds.keptBytes);
}

// The default for file systems without server checksums; checksum() then falls back to reading the
// file back, if allowed.
std::optional<FileChecksum> RemoteFileSystem::serverChecksum(const QString&, std::stop_token)
{
    return std::nullopt;
}

namespace {

// Asks when it is awaited.
class DeferredChecksum final : public ServerChecksumRequest {
public:
    // Keeps a reference to the file system, which must outlive the request.
    DeferredChecksum(RemoteFileSystem& fs, QString path) : m_fs(fs), m_path(std::move(path)) {}
    std::optional<FileChecksum> wait(std::stop_token stop) override { return m_fs.serverChecksum(m_path, stop); }

private:
    RemoteFileSystem& m_fs;
    const QString m_path;
};

} // namespace

std::unique_ptr<ServerChecksumRequest> RemoteFileSystem::requestServerChecksum(const QString& path)
{
    return std::make_unique<DeferredChecksum>(*this, path);
}

std::optional<FileItem> RemoteFileSystem::downloadAndStat(const QString& remotePath, const QString& localPath,
                                                          qint64 resumeFrom, qint64, const TransferProgress& progress,
                                                          std::stop_token stop)
{
    // The default has no second look at the file to offer, so it returns nothing and ignores the
    // expected size.
    download(remotePath, localPath, resumeFrom, progress, std::move(stop));
    return std::nullopt;
}

DownloadSeen RemoteFileSystem::statAndDownload(const QString& remotePath, const QString& localPath,
                                               const std::function<void(const FileItem&)>& known,
                                               const TransferProgress& progress, std::stop_token stop)
{
    DownloadSeen seen{stat(remotePath, stop), std::nullopt};
    // Called before the first byte is fetched, so an exception thrown by the callback prevents the
    // download.
    known(seen.before);
    seen.after = downloadAndStat(remotePath, localPath, 0, seen.before.size, progress, std::move(stop));
    return seen;
}

UploadEnd RemoteFileSystem::uploadAndFinish(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                            const std::optional<QDateTime>&, const std::optional<quint16>&,
                                            const TransferProgress& progress,
                                            std::stop_token stop)
{
    // The default only uploads; the date and the 16-bit value are ignored, and the empty UploadEnd
    // is returned.
    upload(localPath, remotePath, resumeFrom, progress, std::move(stop));
    return {};
}

// Tries the gentlest way first: replacing by rename, then a plain rename, then moving the old file
// aside. Returns true only if the last way was used, false if staged took the name directly.
bool RemoteFileSystem::replaceFile(const QString& target, const QString& staged, bool needsSwap,
                                   std::stop_token stop, const QString& backupPath)
{
    // The destination is never missing, whatever happens meanwhile.
    if (renameOver(staged, target, stop))
        return false;
    if (!needsSwap) {
        std::exception_ptr renameError;
        try {
            rename(staged, target, stop);
            return false;
        } catch (...) {
            renameError = std::current_exception();
        }
        // Only an existing file or link justifies the swap. If the target is a real folder, or
        // stat() fails as well, the rename's own error is thrown.
        bool nonFolderInTheWay = false;
        try {
            const FileItem found = stat(target, stop);
            nonFolderInTheWay = !found.isDirectory || found.isSymlink;
        } catch (...) {
        }
        if (!nonFolderInTheWay)
            std::rethrow_exception(renameError);
    }

    // Eight hex digits keep backups of the same file apart. The suffix adds 1 + 8 + 13 = 22
    // characters, so a long target name is shortened first.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    const QString name = RemotePath::firstCharacters(RemotePath::lastComponent(target), 160);
    const QString backup = backupPath.isEmpty()
                               ? RemotePath::join(RemotePath::parent(target), name + u'.' + tag + u".bak.pemopart"_s)
                               : backupPath;

    // From here until the next rename succeeds the target does not exist. A failure of this call
    // itself leaves both files where they were.
    rename(target, backup, stop);
    try {
        rename(staged, target, stop);
    } catch (...) {
        // Put the old file back even when the failure was a cancellation, so the target is
        // not left missing under a backup name.
        try {
            // An empty token can never be stopped, so the restore runs even after the caller
            // cancelled.
            rename(backup, target, std::stop_token());
        } catch (...) {
        }
        throw;
    }
    try {
        // The new file is already in place, so a backup that cannot be deleted does not turn the
        // replacement into a failure.
        removeFile(backup, stop);
    } catch (...) {
    }
    return true;
}

std::optional<FileChecksum> RemoteFileSystem::checksum(const QString& path, bool readBack, std::stop_token stop)
{
    try {
        if (auto reported = serverChecksum(path, stop))
            return reported;
    } catch (...) {
        // A failing server checksum counts as none.
    }
    // The block above also swallows a cancellation, which must not lead on to a full download.
    throwIfCancelled(stop);
    if (!readBack)
        return std::nullopt;
    return readBackChecksum(path, stop);
}

// Downloads the whole file into the temporary folder and hashes that copy, so it costs the file's
// full size in traffic and local space. The copy is deleted on return and on an exception.
FileChecksum RemoteFileSystem::readBackChecksum(const QString& path, std::stop_token stop)
{
    const ScratchFile copy(u"pemo-verify-"_s);
    download(path, copy.path(), 0, ignoreProgress, stop);
    const QString hex = FileChecksum::hash(copy.path(), FileChecksum::Algorithm::sha256, stop).toLower();
    return FileChecksum(FileChecksum::Algorithm::sha256, hex, true);
}

// False means that stat() failed for whatever reason, a lost connection or a cancellation
// included.
bool RemoteFileSystem::exists(const QString& path, std::stop_token stop)
{
    try {
        stat(path, stop);
        return true;
    } catch (...) {
        return false;
    }
}

// Works upwards until it meets an existing folder or the top, then creates downwards: for "/a/b/c"
// with only "/a" present, it makes "/a/b" and then "/a/b/c".
void RemoteFileSystem::createDirectories(const QString& path, std::stop_token stop)
{
    const QString p = RemotePath::normalize(path);
    if (p == u"/"_s || p == u"."_s)
        return;
    try {
        if (stat(p, stop).isDirectory)
            return;
    } catch (...) {
        // Missing or unreachable: creating it below tells which.
    }
    createDirectories(RemotePath::parent(p), stop);
    try {
        createDirectory(p, stop);
    } catch (...) {
        // Someone else may have created the folder since the first look, which is as good as
        // success. If it is still not a folder, the creation error is the one reported.
        const std::exception_ptr createError = std::current_exception();
        bool folderNow = false;
        try {
            folderNow = stat(p, stop).isDirectory;
        } catch (...) {
        }
        if (!folderNow)
            std::rethrow_exception(createError);
    }
}

// Finds how the server spells a folder whose name may differ only in Unicode composition,
// resolving the parents first. A path that exists as given comes back unchanged; parts without a
// match keep the given spelling.
QString existingSpelling(RemoteFileSystem& fs, const QString& folder, std::stop_token stop)
{
    const QString path = RemotePath::normalize(folder);
    if (RemotePath::isRoot(path) || path == u"."_s || path.isEmpty())
        return folder;
    // Must be called inside a catch block, since it examines and rethrows the current exception.
    // Other failures are passed over.
    const auto unlessCancelled = [&stop] {
        throwIfCancelled(stop);
        if (isCancellation(std::current_exception()))
            throw;
    };
    try {
        fs.stat(path, stop);
        return folder;
    } catch (...) {
        unlessCancelled();
    }
    const QString parent = existingSpelling(fs, RemotePath::parent(path), stop);
    const QString name = RemotePath::lastComponent(path);
    // An "ü" is one code unit in form C and two in form D; comparing both names in form C makes
    // them equal.
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    // No accents to compose or decompose: the parent need not be listed.
    if (wanted == name && name.normalized(QString::NormalizationForm_D) == name)
        return RemotePath::join(parent, name);
    try {
        for (const FileItem& item : fs.list(parent, stop)) {
            // The server's name becomes part of a path, so one containing a slash or equal to ".."
            // is not accepted.
            if (item.isDirectory && isSinglePathComponent(item.name)
                && item.name.normalized(QString::NormalizationForm_C) == wanted)
                return RemotePath::join(parent, item.name);
        }
    } catch (...) {
        unlessCancelled();
    }
    return RemotePath::join(parent, name);
}

PemoError strayEntry(const QString& path, const QString& folder)
{
    return PemoError::generic(L(u"Der Server nennt „"_s + path + u"“ außerhalb von „"_s + folder + u"“."_s,
                                u"The server lists “"_s + path + u"” outside of “"_s + folder + u"”."_s));
}

// Depth-first without recursion. A folder's entries are added before anything inside its
// subfolders, so parents precede their content in the result.
QList<FileItem> RemoteFileSystem::walk(const QString& root, std::stop_token stop, const WalkOptions& options)
{
    struct Folder {
        QString path;
        int depth; // levels below the root
        std::shared_ptr<ListingsAhead::Listing> listing = {};
    };
    const QString top = RemotePath::normalize(root);
    QList<Folder> pending{{top, 0}};
    QList<FileItem> found;
    // The folders next in line are asked for ahead, the top of the stack first.
    const int atOnce = listingsAtOnce();
    std::optional<ListingsAhead> ahead;
    if (atOnce > 1)
        ahead.emplace(*this, stop, atOnce);
    while (!pending.isEmpty()) {
        const Folder folder = pending.takeLast();
        throwIfCancelled(stop);
        // The root, and every folder when nothing is fetched ahead, has no listing and is listed
        // directly.
        const QList<FileItem> items = folder.listing ? ahead->take(folder.listing) : list(folder.path, stop);
        for (const FileItem& item : items) {
            if (!isListedChild(item, folder.path)) {
                if (options.strayFails)
                    throw strayEntry(item.path, folder.depth == 0 ? root : folder.path);
                continue;
            }
            // Checked per entry, so a folder at the greatest depth is accepted as long as it is
            // empty.
            if (folder.depth == maxWalkDepth) {
                const QString levels = QString::number(maxWalkDepth);
                throw PemoError::generic(
                    L(u"Die Ordner in „"_s + top + u"“ sind mehr als "_s + levels +
                          u" Ebenen tief verschachtelt; der Vorgang wurde abgebrochen."_s,
                      u"The folders in “"_s + top + u"” are nested more than "_s + levels +
                          u" levels deep; the operation was stopped."_s));
            }
            // Runs before the entry is kept; an exception from it ends the walk.
            if (options.accept)
                options.accept(item);
            found.append(item);
            // Links to folders are reported but not entered, so a link pointing upwards cannot
            // make the walk circle.
            if (item.isDirectory && !item.isSymlink)
                pending.append({item.path, folder.depth + 1});
        }
        if (ahead) {
            // With 10 folders pending and atOnce 4, indexes 9 down to 6 are asked for, the order
            // in which takeLast() will reach them. Those asked for earlier keep their listing.
            for (qsizetype i = pending.size() - 1; i >= std::max<qsizetype>(0, pending.size() - atOnce); --i) {
                if (!pending[i].listing)
                    pending[i].listing = ahead->ask(pending[i].path);
            }
        }
    }
    return found;
}

void RemoteFileSystem::removeRecursively(const FileItem& item, std::stop_token stop)
{
    // The normalized path is compared, so other spellings of the top folder are refused as well.
    const QString normalized = RemotePath::normalize(item.path);
    if (normalized == u"/"_s || normalized == u"."_s || normalized.isEmpty())
        throw PemoError::generic(L(u"Der oberste Ordner des Servers wird nicht gelöscht."_s,
                                   u"The server’s top folder is not deleted."_s));
    // A link to a folder is removed as a file, leaving the folder it points to untouched.
    if (!item.isDirectory || item.isSymlink) {
        removeFile(item.path, stop);
        return;
    }

    // The tree is listed completely before the first removal, so a failing walk deletes nothing.
    const QList<FileItem> below = walk(item.path, stop);
    QList<FileItem> folders;
    for (const FileItem& entry : below) {
        if (entry.isDirectory && !entry.isSymlink)
            folders.append(entry);
        else
            removeFile(entry.path, stop);
    }
    // Folders must be empty when removed. A nested path is longer than its parent's, so "/a/b/c"
    // with 6 characters goes before "/a/b" with 4.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FileItem& a, const FileItem& b) { return a.path.size() > b.path.size(); });
    for (const FileItem& folder : folders)
        removeDirectory(folder.path, stop);
    removeDirectory(item.path, stop);
}

// The content travels through a local temporary file, down completely and then up again, and the
// temporary file is deleted even if the upload fails.
void RemoteFileSystem::duplicateFile(const QString& source, const QString& destination, std::stop_token stop)
{
    const ScratchFile copy(u"pemo-dup-"_s);
    download(source, copy.path(), 0, ignoreProgress, stop);
    upload(copy.path(), destination, 0, ignoreProgress, stop);
}

NameParts splitExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading or trailing dot does not separate an extension: ".profile" and "notes." stay
    // whole, while "a.tar.gz" gives "a.tar" and "gz".
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

// For "report.txt" the English candidates are "report copy.txt", "report copy 2.txt", "report copy
// 3.txt" and so on; the first one absent from existing wins. The comparison is exact, including
// case.
QString uniqueCopyName(const QString& name, const QSet<QString>& existing)
{
    const NameParts parts = splitExtension(name);
    const QString word = L(u"Kopie"_s, u"copy"_s);
    for (qint64 n = 1;; ++n) {
        QString candidate = parts.base + u' ' + word;
        if (n >= 2)
            candidate += u' ' + QString::number(n);
        if (!parts.extension.isEmpty())
            candidate += u'.' + parts.extension;
        if (!existing.contains(candidate))
            return candidate;
    }
}

bool isSinglePathComponent(const QString& name)
{
    // A null character is refused because C functions would cut the name off there.
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') &&
           !name.contains(QChar(u'\0'));
}

// Tells whether a listed entry lies directly in folder, judging its name and its path separately,
// since both come from the listing.
bool isListedChild(const FileItem& item, const QString& folder)
{
    if (!isSinglePathComponent(item.name) || item.path.contains(QChar(u'\0')))
        return false;
    // Checked on the path as given: the server resolves ".." itself, possibly through a link.
    for (const QStringView part : QStringView(item.path).split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"." || part == u"..")
            return false;
    }
    const QString base = RemotePath::normalize(folder);
    std::optional<QString> below;
    if (base == u"."_s) {
        const QString path = RemotePath::normalize(item.path);
        // In a listing relative to ".", an absolute path cannot be shown to lie below the folder,
        // so below stays empty and the entry is refused.
        if (!path.startsWith(u'/'))
            below = path;
    } else {
        below = RemotePath::relativeListed(item.path, base);
    }
    // Exactly one component may remain: under "/a", the path "/a/b" leaves "b" and passes, while
    // "/a/b/c" leaves "b/c" and does not.
    return below && isSinglePathComponent(*below);
}

} // namespace pemo
