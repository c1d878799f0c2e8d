/*
 * Answers folder lookups from two tables under one mutex: finished listings, and futures of loads
 * still running. Whoever finds neither registers a promise, lists without holding the lock and
 * ends in loaded(), which replaces the running load with its result and releases the waiters.
 * Later changes to a folder are entered into the cached listing, which saves listing it again.
 */
#include "DirectoryListingCache.hpp"

namespace pemo {

namespace {

QString composed(const QString& text)
{
    // "é" may be one code point or an "e" with a combining accent; both become the same key.
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

std::optional<FileItem> DirectoryListing::item(const QString& name) const
{
    // A failed listing and a missing name give the same empty answer; a caller who must tell them
    // apart looks at items.
    if (!items)
        return std::nullopt;
    const auto it = items->constFind(composed(name));
    return it == items->cend() ? std::nullopt : std::optional(*it);
}

DirectoryListingCache::DirectoryListingCache(Clock clock) : m_clock(std::move(clock)) {}

DirectoryListingCache::Key DirectoryListingCache::keyFor(const QUuid& bookmarkID, const QString& path)
{
    return Key{bookmarkID, composed(path)};
}

const DirectoryListing* DirectoryListingCache::young(const Key& key) const
{
    const auto cached = m_cache.constFind(key);
    // An age of 59,999 ms is still young, 60,000 ms is not. Failed listings count too, so a
    // failure is not retried within that time. The pointer leads into the table and holds only
    // under the lock.
    return cached != m_cache.cend() && cached->loaded.msecsTo(m_clock()) < lifetimeMs ? &*cached : nullptr;
}

DirectoryListing DirectoryListingCache::listing(const QUuid& bookmarkID, const QString& path, RemoteFileSystem& fs)
{
    const Key key = keyFor(bookmarkID, path);
    std::promise<DirectoryListing> promise;
    std::shared_future<DirectoryListing> running;
    {
        // Looking up and registering under one lock keeps two callers from both starting a load.
        const std::lock_guard lock(m_mutex);
        if (const DirectoryListing* cached = young(key))
            return *cached;
        if (const auto load = m_loads.constFind(key); load != m_loads.cend())
            running = *load;
        else
            m_loads.insert(key, promise.get_future().share());
    }
    // Waits without the lock, because the loading thread needs it in loaded() to finish.
    if (running.valid()) {
        try {
            return running.get();
        } catch (const std::future_error&) {
            // A prefetch whose work was dropped unrun: a failed listing, and the next lookup
            // loads again.
            const std::lock_guard lock(m_mutex);
            m_loads.remove(key);
            return DirectoryListing{std::nullopt, m_clock()};
        }
    }
    // A failing list() gives a listing without items instead of an exception, so the promise is
    // still fulfilled.
    DirectoryListing result = load(path, fs, std::stop_token());
    loaded(key, promise, result);
    return result;
}

std::function<void()> DirectoryListingCache::prefetch(const QUuid& bookmarkID, const QString& path,
                                                      std::shared_ptr<RemoteFileSystem> fs, std::stop_token stop)
{
    const Key key = keyFor(bookmarkID, path);
    auto promise = std::make_shared<std::promise<DirectoryListing>>();
    {
        const std::lock_guard lock(m_mutex);
        if (young(key) || m_loads.contains(key))
            return {};
        m_loads.insert(key, promise->get_future().share());
    }
    // The promise is shared because std::function needs a copyable callable. Dropping the last
    // copy unrun breaks it, which is what listing() catches. The work uses this cache, so the
    // cache must outlive it.
    return [this, key, path, fs = std::move(fs), stop = std::move(stop), promise] {
        loaded(key, *promise, load(path, *fs, stop));
    };
}

void DirectoryListingCache::loaded(const Key& key, std::promise<DirectoryListing>& promise,
                                   const DirectoryListing& result)
{
    {
        // Both tables change under one lock, so a lookup in between cannot miss the load and the
        // result alike.
        const std::lock_guard lock(m_mutex);
        m_loads.remove(key);
        m_cache.insert(key, result);
    }
    promise.set_value(result);
}

DirectoryListing DirectoryListingCache::load(const QString& path, RemoteFileSystem& fs, std::stop_token stop) const
{
    DirectoryListing listing;
    if (stop.stop_requested()) {
        listing.loaded = m_clock();
        return listing;
    }
    try {
        const QList<FileItem> entries = fs.list(path, stop);
        QHash<QString, FileItem> items;
        items.reserve(entries.size());
        // Names that are no single component are left out; of two with the same composed form the
        // first counts.
        for (const auto& entry : entries)
            if (isSinglePathComponent(entry.name))
                if (const QString key = composed(entry.name); !items.contains(key))
                    items.insert(key, entry);
        // Set only once every entry is in, so an exception never leaves half a listing.
        listing.items = std::move(items);
    } catch (...) {
    }
    listing.loaded = m_clock();
    return listing;
}

void DirectoryListingCache::directoryCreated(const QUuid& bookmarkID, const QString& path)
{
    const Key key = keyFor(bookmarkID, path);
    const std::lock_guard lock(m_mutex);
    const auto it = m_cache.find(key);
    // A listing that has items is kept, so entries already recorded in it are not lost.
    if (it == m_cache.end() || !it->items)
        m_cache.insert(key, DirectoryListing{QHash<QString, FileItem>(), m_clock()});
}

void DirectoryListingCache::recordItem(const QUuid& bookmarkID, const QString& path, const FileItem& item)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_cache.find(keyFor(bookmarkID, path));
    if (it != m_cache.end() && it->items)
        it->items->insert(composed(item.name), item);
}

void DirectoryListingCache::forgetDirectories(const std::optional<QUuid>& bookmarkID)
{
    const std::lock_guard lock(m_mutex);
    if (!bookmarkID) {
        m_cache.clear();
        return;
    }
    m_cache.removeIf([&](const auto& entry) { return entry.key().bookmarkID == *bookmarkID; });
}

} // namespace pemo
