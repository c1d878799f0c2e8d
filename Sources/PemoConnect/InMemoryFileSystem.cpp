/*
 * Carries out file operations as lookups and edits of one path-keyed map, all guarded by a single
 * mutex. There is no tree: parents and children are found by comparing path strings, so paths are
 * normalised before they are used as keys. Transfers copy their source first and then move it in
 * chunks, taking the lock briefly for each one, so that settings, other calls and cancellation
 * take effect in between. The mutex is not recursive: itemLocked and hasChildrenLocked expect the
 * caller to hold it, whereas readLocked, writeLocked and the accessors built on them take it
 * themselves.
 */
#include "InMemoryFileSystem.hpp"

#include <QDir>
#include <QFile>
#include <QHashFunctions>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

#include <fcntl.h>
#include <unistd.h>

#include "JsonCoding.hpp"
#include "Posix/FileIO.hpp"
#include "Posix/UniqueFd.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Octal permission bits for nodes made without a mode of their own.
constexpr quint16 folderMode = 0755;
constexpr quint16 fileMode = 0644;

QByteArray readWholeFile(const QString& path)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throwFileError(errno, path);
    QByteArray bytes;
    char block[65536];
    // Reads block by block until readSome returns 0.
    while (const qsizetype count = readSome(fd.get(), block, sizeof block, path))
        bytes.append(block, count);
    return bytes;
}

// A cancellable pause on the monotonic clock.
void pause(std::chrono::nanoseconds delay, std::stop_token stop)
{
    std::mutex mutex;
    // The plain condition_variable has no wait that takes a stop token.
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing ever notifies, and the predicate stays false, so a spurious wake-up does not shorten
    // the pause. The wait ends when the delay is over or a stop is requested, and the next line
    // tells the two apart.
    wake.wait_for(lock, stop, delay, [] { return false; });
    throwIfCancelled(stop);
}

// Plain order of the Unicode scalars of the composed text.
QList<uint> sortKey(const QString& name)
{
    // Comparing UTF-16 units would put U+1F600, stored as D83D DE00, before U+FF21; as scalars it
    // comes after. Composing first gives "e" with a combining acute the same key as "é".
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

const QString isADirectory = u"is a directory"_s;
const QString notADirectory = u"not a directory"_s;
const QString directoryNotEmpty = u"directory not empty"_s;

} // namespace

// The copy is made before the lock is released, so the caller never holds a reference to shared
// state. Calling this with m_mutex already held would lock it twice.
template <typename T> T InMemoryFileSystem::readLocked(const T& field) const
{
    const std::lock_guard lock(m_mutex);
    return field;
}

// Takes the lock like readLocked, so it too must be called without it.
template <typename T> void InMemoryFileSystem::writeLocked(T& field, const T& value)
{
    const std::lock_guard lock(m_mutex);
    field = value;
}

InMemoryFileSystem::InMemoryFileSystem()
{
    // The root is the anchor for addFile, which climbs until it meets an existing node.
    m_nodes.insert(u"/"_s, Node{std::nullopt, QDateTime::currentDateTimeUtc(), folderMode});
}

void InMemoryFileSystem::addFile(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    const std::lock_guard lock(m_mutex);
    const QString p = RemotePath::normalize(path);
    // Climbs from the file towards the root and stops at the first folder that exists: for
    // "/a/b/c.txt" in an empty tree it adds "/a/b", then "/a", and stops at "/".
    for (QString q = RemotePath::parent(p); !m_nodes.contains(q); q = RemotePath::parent(q))
        m_nodes.insert(q, Node{std::nullopt, modified, folderMode});
    m_nodes.insert(p, Node{data, modified, fileMode});
}

std::optional<QByteArray> InMemoryFileSystem::data(const QString& path) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_nodes.constFind(RemotePath::normalize(path));
    if (found == m_nodes.cend())
        return std::nullopt;
    return found->data;
}

// A snapshot: later changes to the file system do not show in the returned map.
QMap<QString, InMemoryFileSystem::Node> InMemoryFileSystem::nodes() const
{
    return readLocked(m_nodes);
}

int InMemoryFileSystem::checksumCalls() const
{
    return readLocked(m_checksumCalls);
}

int InMemoryFileSystem::listCalls() const
{
    return readLocked(m_listCalls);
}

int InMemoryFileSystem::statCalls() const
{
    return readLocked(m_statCalls);
}

std::optional<qint64> InMemoryFileSystem::failAfterBytes() const
{
    return readLocked(m_failAfterBytes);
}

void InMemoryFileSystem::setFailAfterBytes(std::optional<qint64> bytes)
{
    writeLocked(m_failAfterBytes, bytes);
}

std::chrono::nanoseconds InMemoryFileSystem::chunkDelay() const
{
    return readLocked(m_chunkDelay);
}

void InMemoryFileSystem::setChunkDelay(std::chrono::nanoseconds delay)
{
    writeLocked(m_chunkDelay, delay);
}

qint64 InMemoryFileSystem::chunkSize() const
{
    return readLocked(m_chunkSize);
}

void InMemoryFileSystem::setChunkSize(qint64 size)
{
    writeLocked(m_chunkSize, size);
}

bool InMemoryFileSystem::providesChecksum() const
{
    return readLocked(m_providesChecksum);
}

void InMemoryFileSystem::setProvidesChecksum(bool provides)
{
    writeLocked(m_providesChecksum, provides);
}

bool InMemoryFileSystem::corruptNextTransfer() const
{
    return readLocked(m_corruptNextTransfer);
}

void InMemoryFileSystem::setCorruptNextTransfer(bool corrupt)
{
    writeLocked(m_corruptNextTransfer, corrupt);
}

qint64 InMemoryFileSystem::dropTailBytes() const
{
    return readLocked(m_dropTailBytes);
}

void InMemoryFileSystem::setDropTailBytes(qint64 bytes)
{
    writeLocked(m_dropTailBytes, bytes);
}

PemoError InMemoryFileSystem::failure() const
{
    return readLocked(m_failure);
}

void InMemoryFileSystem::setFailure(const PemoError& error)
{
    writeLocked(m_failure, error);
}

QSet<QString> InMemoryFileSystem::failRenamesTo() const
{
    return readLocked(m_failRenamesTo);
}

void InMemoryFileSystem::setFailRenamesTo(const QSet<QString>& paths)
{
    writeLocked(m_failRenamesTo, paths);
}

std::optional<FileChecksum> InMemoryFileSystem::serverChecksum(const QString& path, std::stop_token stop)
{
    QByteArray bytes;
    {
        const std::lock_guard lock(m_mutex);
        // Counted before any check, so calls that return nothing or throw are counted too.
        ++m_checksumCalls;
        if (!m_providesChecksum)
            return std::nullopt;
        const auto found = m_nodes.constFind(RemotePath::normalize(path));
        if (found == m_nodes.cend())
            throw PemoError::notFound(path);
        // A folder holds no bytes; the dereference below depends on this check.
        if (found->isDirectory())
            return std::nullopt;
        // Only the copy is taken under the lock. Writing and hashing the scratch file happen
        // without it, so other calls need not wait for the disk.
        bytes = *found->data;
    }

    const QString scratch = QDir::temp().filePath(u"pemo-mem-"_s + uuidString(QUuid::createUuid()));
    // Deletes the scratch file on every way out, including an exception from the write or the
    // hash. It is declared after scratch because it keeps a reference to it.
    struct Remover {
        const QString& path;
        ~Remover() { QFile::remove(path); }
    } remover{scratch};
    {
        // O_EXCL refuses a name that already exists, even as a link, and 0600 keeps the bytes
        // readable by the owner only. The block ends the descriptor's scope before the file is
        // hashed by path.
        const UniqueFd fd(::open(QFile::encodeName(scratch).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd)
            throwFileError(errno, scratch);
        writeAllAt(fd.get(), bytes, 0, scratch);
    }
    const QString hex = FileChecksum::hash(scratch, FileChecksum::Algorithm::sha256, stop).toLower();
    return FileChecksum(FileChecksum::Algorithm::sha256, hex, false);
}

QString InMemoryFileSystem::homeDirectory(std::stop_token)
{
    return u"/"_s;
}

// The caller holds the lock and passes a normalised key, which becomes the item's path as it is.
// Folders get size 0, and no node is ever reported as a link.
FileItem InMemoryFileSystem::itemLocked(const QString& key, const Node& node) const
{
    return FileItem{RemotePath::lastComponent(key),
                    key,
                    node.isDirectory(),
                    false,
                    node.data ? node.data->size() : 0,
                    node.modified,
                    node.permissions};
}

bool InMemoryFileSystem::hasChildrenLocked(const QString& key) const
{
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        // The root is left out so that it cannot count as a child, of itself or of anything else.
        // The search goes through the whole map in the worst case.
        if (it.key() != u"/"_s && RemotePath::parent(it.key()) == key)
            return true;
    }
    return false;
}

QList<FileItem> InMemoryFileSystem::list(const QString& path, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    // Like the other counters, it rises before the path is looked up, so a failed call counts.
    ++m_listCalls;
    const QString p = RemotePath::normalize(path);
    const auto found = m_nodes.constFind(p);
    if (found == m_nodes.cend())
        throw PemoError::notFound(p);
    // Listing a file fails in the same way as listing a missing path.
    if (!found->isDirectory())
        throw PemoError::notFound(path);

    // Each sort key is computed once and kept beside its item, not rebuilt for every comparison.
    QList<std::pair<QList<uint>, FileItem>> children;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        if (it.key() == u"/"_s || RemotePath::parent(it.key()) != p)
            continue;
        FileItem item = itemLocked(it.key(), it.value());
        // The key is built from the name before the item is moved away.
        children.append({sortKey(item.name), std::move(item)});
    }
    // Names that compose to the same text compare equal; the stable sort leaves them in map order.
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<FileItem> items;
    items.reserve(children.size());
    for (auto& child : children)
        items.append(std::move(child.second));
    return items;
}

FileItem InMemoryFileSystem::stat(const QString& path, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    ++m_statCalls;
    const QString p = RemotePath::normalize(path);
    const auto found = m_nodes.constFind(p);
    if (found == m_nodes.cend())
        throw PemoError::notFound(p);
    return itemLocked(p, *found);
}

void InMemoryFileSystem::createDirectory(const QString& path, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    const QString p = RemotePath::normalize(path);
    if (m_nodes.contains(p))
        throw PemoError::alreadyExists(path);
    // Makes one level only: with just the root present, "/a/b" fails with notFound for "/a".
    // addFile, by contrast, fills in missing parents.
    const QString parent = RemotePath::parent(p);
    const auto above = m_nodes.constFind(parent);
    if (above == m_nodes.cend() || !above->isDirectory())
        throw PemoError::notFound(parent);
    m_nodes.insert(p, Node{std::nullopt, QDateTime::currentDateTimeUtc(), folderMode});
}

void InMemoryFileSystem::removeFile(const QString& path, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    const QString p = RemotePath::normalize(path);
    const auto found = m_nodes.find(p);
    if (found == m_nodes.end())
        throw PemoError::notFound(p);
    if (found->isDirectory())
        throw PemoError::generic(isADirectory);
    m_nodes.erase(found);
}

void InMemoryFileSystem::removeDirectory(const QString& path, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    const QString p = RemotePath::normalize(path);
    const auto found = m_nodes.constFind(p);
    if (found == m_nodes.cend())
        throw PemoError::notFound(p);
    if (!found->isDirectory())
        throw PemoError::generic(notADirectory);
    // Removing a folder that still has children would leave their keys in the map without a
    // parent.
    if (hasChildrenLocked(p))
        throw PemoError::generic(directoryNotEmpty);
    m_nodes.remove(p);
}

// Rewrites the keys of the node and of everything below it; contents, dates and permissions are
// carried over unchanged. The checks come first, so a refused rename changes no node.
void InMemoryFileSystem::rename(const QString& from, const QString& to, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    const QString f = RemotePath::normalize(from);
    const QString t = RemotePath::normalize(to);
    if (!m_nodes.contains(f))
        throw PemoError::notFound(f);
    // Also catches a rename of a node onto its own path.
    if (m_nodes.contains(t))
        throw PemoError::alreadyExists(to);
    // remove both tests for the path and takes it out of the set, so the fault fires once. It
    // stands after the other checks, so a rename that fails there does not use it up.
    if (m_failRenamesTo.remove(t))
        throw PemoError::connectionLost();

    // The slash keeps "/ab" from being taken for something below "/a".
    const QString below = f + u'/';
    QList<std::pair<QString, Node>> moved;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        // Moving "/a" to "/b" turns "/a/x" into "/b" + "/x"; for the node itself the remainder is
        // empty.
        if (it.key() == f || it.key().startsWith(below))
            moved.append({t + it.key().mid(f.size()), it.value()});
    }
    // The old keys go before the new ones are inserted, so this pass cannot meet an entry already
    // moved.
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it.key() == f || it.key().startsWith(below))
            it = m_nodes.erase(it);
        else
            ++it;
    }
    for (const auto& [key, node] : moved)
        m_nodes.insert(key, node);
}

void InMemoryFileSystem::setPermissions(const QString& path, quint16 mode, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    const QString p = RemotePath::normalize(path);
    const auto found = m_nodes.find(p);
    if (found == m_nodes.end())
        throw PemoError::notFound(p);
    // Only the mode changes; the modification date stays as it was.
    found->permissions = mode;
}

void InMemoryFileSystem::setModificationDate(const QString& path, const QDateTime& date, std::stop_token)
{
    const std::lock_guard lock(m_mutex);
    const QString p = RemotePath::normalize(path);
    const auto found = m_nodes.find(p);
    if (found == m_nodes.end())
        throw PemoError::notFound(p);
    found->modified = date;
}

// Called before each chunk of either direction, and only while bytes remain, so the chunk it
// returns holds at least one byte.
InMemoryFileSystem::Chunk InMemoryFileSystem::nextChunk(qint64 offset, qint64 total, std::stop_token stop)
{
    throwIfCancelled(stop);
    // chunkDelay takes the lock itself, so it has to be called before the lock below. The pause
    // also runs unlocked, leaving other calls free to go on.
    const std::chrono::nanoseconds delay = chunkDelay();
    if (delay > std::chrono::nanoseconds::zero())
        pause(delay, stop);
    const std::lock_guard lock(m_mutex);
    // At least 1, because a size of 0 would return the same offset again and the transfer loop
    // would never end.
    const qint64 size = std::max<qint64>(1, m_chunkSize);
    // With offset 8192, total 10000 and size 4096 the end is 10000, not 12288. The flag is read
    // and cleared under one lock, so only one chunk gets it even when transfers run side by side.
    return Chunk{std::min(total, offset + size), std::exchange(m_corruptNextTransfer, false)};
}

// Runs after a chunk has been stored: with a limit of 5000 and chunks of 4096 a long transfer
// fails at 8192 bytes. moved leaves out the resume offset.
void InMemoryFileSystem::checkFailAfter(qint64 moved)
{
    const std::lock_guard lock(m_mutex);
    if (m_failAfterBytes && moved >= *m_failAfterBytes) {
        // Cleared before the throw, so a retry is not stopped by the same limit.
        m_failAfterBytes.reset();
        throw PemoError(m_failure);
    }
}

void InMemoryFileSystem::download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                                  const TransferProgress& progress, std::stop_token stop)
{
    QByteArray source;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_nodes.constFind(RemotePath::normalize(remotePath));
        if (found == m_nodes.cend() || found->isDirectory())
            throw PemoError::notFound(remotePath);
        // The download works on this copy, so changes to the node during the transfer do not reach
        // it.
        source = *found->data;
    }

    // Without a resume offset whatever lies there is replaced by an empty file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumeFrom == 0 ? O_TRUNC : 0);
    const UniqueFd fd(::open(QFile::encodeName(localPath).constData(), flags, 0644));
    if (!fd)
        throwFileError(errno, localPath);
    // Makes the local file end exactly where writing starts: a longer one loses its tail, a
    // shorter one is filled with zeros up to resumeFrom.
    if (::ftruncate(fd.get(), resumeFrom) != 0)
        throwFileError(errno, localPath);

    qint64 moved = 0;
    // When resumeFrom is already at or past the end, no chunk is moved and progress is not called.
    for (qint64 offset = resumeFrom; offset < source.size();) {
        const Chunk chunk = nextChunk(offset, source.size(), stop);
        // mid makes a separate array, so a flipped bit reaches the local file but not the stored
        // data.
        QByteArray bytes = source.mid(offset, chunk.end - offset);
        if (chunk.corrupt)
            bytes[0] = char(bytes[0] ^ 1);
        writeAllAt(fd.get(), bytes, offset, localPath);
        moved += chunk.end - offset;
        // Reports the absolute position, resume offset included. It comes before the failure
        // check, so the chunk that triggers a failure is still reported.
        if (progress)
            progress(chunk.end);
        checkFailAfter(moved);
        offset = chunk.end;
    }
}

void InMemoryFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                                const TransferProgress& progress, std::stop_token stop)
{
    // Read before the map is touched: a local file that cannot be read leaves the target as it
    // was.
    const QByteArray source = readWholeFile(localPath);
    const QString t = RemotePath::normalize(remotePath);
    {
        const std::lock_guard lock(m_mutex);
        const QString parent = RemotePath::parent(t);
        const auto above = m_nodes.constFind(parent);
        if (above == m_nodes.cend() || !above->isDirectory())
            throw PemoError::notFound(parent);
        QByteArray base;
        quint16 permissions = fileMode;
        const auto previous = m_nodes.constFind(t);
        if (previous != m_nodes.cend()) {
            // Replacing a node keeps its permissions; a new file gets the default mode.
            permissions = previous->permissions;
            // A resumed upload keeps at most the first resumeFrom bytes of what is there; one from
            // the start begins empty. This is taken before the insert below replaces the old node.
            if (resumeFrom != 0 && previous->data)
                base = previous->data->left(std::min<qint64>(resumeFrom, previous->data->size()));
        }
        m_nodes.insert(t, Node{base, QDateTime::currentDateTimeUtc(), permissions});
    }

    qint64 moved = 0;
    for (qint64 offset = resumeFrom; offset < source.size();) {
        const Chunk chunk = nextChunk(offset, source.size(), stop);
        QByteArray bytes = source.mid(offset, chunk.end - offset);
        if (chunk.corrupt)
            bytes[0] = char(bytes[0] ^ 1);
        {
            // The node is looked up again for every chunk, because the lock was free in between
            // and an iterator kept from before could be stale. If the target was removed or
            // renamed meanwhile, the bytes are dropped and the upload carries on.
            const std::lock_guard lock(m_mutex);
            const auto target = m_nodes.find(t);
            if (target != m_nodes.end() && target->data)
                target->data->append(bytes);
        }
        moved += chunk.end - offset;
        if (progress)
            progress(chunk.end);
        checkFailAfter(moved);
        offset = chunk.end;
    }

    const std::lock_guard lock(m_mutex);
    const auto target = m_nodes.find(t);
    // Reached only when the transfer did not throw. With 10 bytes to drop, a file of 100 ends at
    // 90, while one of 4 stays whole and the setting waits for a later upload.
    if (m_dropTailBytes >= 1 && target != m_nodes.end() && target->data && target->data->size() >= m_dropTailBytes) {
        target->data->chop(m_dropTailBytes);
        m_dropTailBytes = 0;
    }
}

size_t qHash(const InMemoryFileSystem::Node& node, size_t seed)
{
    // has_value is hashed as well, because a folder and an empty file both give an empty array
    // here. The fields used are the ones operator== compares.
    seed = qHashMulti(seed, node.data.has_value(), node.data.value_or(QByteArray()));
    return qHashMulti(seed, node.modified, node.permissions);
}

} // namespace pemo
