#pragma once

// The in-memory backend with listings that can be held, failed per folder, doubled and
// watched: which folders were listed and how many listings were in flight at most.

#include <QHash>
#include <QList>
#include <QScopeGuard>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"

namespace pemo::testing {

class ListingBackend : public InMemoryFileSystem {
public:
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        QList<FileItem> items;
        std::optional<PemoError> failure;
        {
            std::unique_lock lock(m_lock);
            m_listed.append(path);
            m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
            m_changed.notify_all();
            if (const auto found = m_failures.constFind(path); found != m_failures.cend())
                failure = *found;
            // Up to a minute, so that a caller running fewer at once fails instead of hanging.
            m_changed.wait_for(lock, stop, std::chrono::seconds(60), [this] { return m_inFlight >= m_holdUntil; });
            m_holdUntil = 0;
        }
        {
            const auto leave = qScopeGuard([this] {
                const std::lock_guard lock(m_lock);
                --m_inFlight;
            });
            if (failure)
                throw *failure;
            items = InMemoryFileSystem::list(path, stop);
        }
        const std::lock_guard lock(m_lock);
        if (const auto extra = m_extra.constFind(path); extra != m_extra.cend())
            items += *extra;
        return items;
    }

    void failListing(const QString& path, const PemoError& error)
    {
        const std::lock_guard lock(m_lock);
        m_failures.insert(path, error);
    }
    // Entries appended to the folder's listing after its own.
    void appendToListing(const QString& path, const FileItem& item)
    {
        const std::lock_guard lock(m_lock);
        m_extra[path].append(item);
    }
    // The next listings wait until count of them are in flight at once, then all go on.
    void holdUntilInFlight(int count)
    {
        const std::lock_guard lock(m_lock);
        m_holdUntil = count;
    }
    QStringList listed() const
    {
        const std::lock_guard lock(m_lock);
        return m_listed;
    }
    int maxInFlight() const
    {
        const std::lock_guard lock(m_lock);
        return m_maxInFlight;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    QHash<QString, PemoError> m_failures;
    QHash<QString, QList<FileItem>> m_extra;
    int m_holdUntil = 0;
    QStringList m_listed;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
};

} // namespace pemo::testing
