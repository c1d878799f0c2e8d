#pragma once

// Short-lived listings of destination folders, keyed by bookmark and folder path, so that
// many uploads into one folder cost one listing. Concurrent lookups of one folder share one
// load; the caller that starts it lists on its own thread, or a prefetch's work on the thread
// it is handed to, while the others wait for its result, none of them holding the cache's
// lock meanwhile.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

struct DirectoryListing {
    // Keyed by the composed form of each name; absent when the folder could not be listed.
    std::optional<QHash<QString, FileItem>> items;
    QDateTime loaded;

    // The entry of that name, compared under canonical equivalence.
    std::optional<FileItem> item(const QString& name) const;
};

class DirectoryListingCache {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 lifetimeMs = 60'000;

    explicit DirectoryListingCache(Clock clock);

    // A listing younger than the lifetime, else a fresh one. Never throws: a failed listing
    // is a listing without items. The load is not bound to any job and is never stopped.
    DirectoryListing listing(const QUuid& bookmarkID, const QString& path, RemoteFileSystem& fs);
    // For a folder that jobs will soon look up: unless a young listing is cached or one is
    // loading, registers a load and returns the work that does it, for the caller to run on
    // another thread; lookups meanwhile wait for that work. A stop makes it a failed listing;
    // work dropped unrun fails the lookups that waited for it.
    std::function<void()> prefetch(const QUuid& bookmarkID, const QString& path,
                                   std::shared_ptr<RemoteFileSystem> fs, std::stop_token stop);
    // The folder has just been created: a missing entry, or one without items, becomes empty.
    void directoryCreated(const QUuid& bookmarkID, const QString& path);
    // Sets one entry of a cached listing that has items; its load time stays.
    void recordItem(const QUuid& bookmarkID, const QString& path, const FileItem& item);
    // Drops the listings of one bookmark, or all without one. Loads in progress still store
    // their result.
    void forgetDirectories(const std::optional<QUuid>& bookmarkID);

private:
    struct Key {
        QUuid bookmarkID;
        QString path; // composed form, otherwise as the caller gave it
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.bookmarkID, key.path); }

    static Key keyFor(const QUuid& bookmarkID, const QString& path);
    // The cached listing of key if younger than the lifetime; under m_mutex.
    const DirectoryListing* young(const Key& key) const;
    DirectoryListing load(const QString& path, RemoteFileSystem& fs, std::stop_token stop) const;
    // The load of key ended with result: it is cached and its waiters take it.
    void loaded(const Key& key, std::promise<DirectoryListing>& promise, const DirectoryListing& result);

    const Clock m_clock;
    std::mutex m_mutex;
    QHash<Key, DirectoryListing> m_cache;
    QHash<Key, std::shared_future<DirectoryListing>> m_loads;
};

} // namespace pemo
