/*
 * A listing goes through three stages: under the lock it is recorded and picks up its folder's
 * failure and the delay, without the lock it sleeps and then throws or asks the base class, and
 * under the lock again it gains the extra entries. One mutex guards settings and counters, so a
 * test may change or read them while listings run on other threads. A failure or delay set after
 * the first stage no longer reaches that listing, while an extra entry still can.
 */
#pragma once

// The in-memory backend with listings that can be slowed, failed per folder, doubled and
// watched: which folders were listed and how many listings were in flight at most.

#include <QHash>
#include <QList>
#include <QScopeGuard>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <thread>

#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"

namespace pemo::testing {

class ListingBackend : public InMemoryFileSystem {
public:
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        QList<FileItem> items;
        std::optional<PemoError> failure;
        std::chrono::milliseconds delay{0};
        {
            const std::lock_guard lock(m_lock);
            m_listed.append(path);
            m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
            if (const auto found = m_failures.constFind(path); found != m_failures.cend())
                failure = *found;
            delay = m_delay;
        }
        {
            // Lowers the count when the listing throws as well as when it succeeds. It takes the
            // lock itself, so this block has to close before the lock below is taken, as
            // std::mutex is not recursive.
            const auto leave = qScopeGuard([this] {
                const std::lock_guard lock(m_lock);
                --m_inFlight;
            });
            // Sleeping without the lock lets listings overlap; under it the count in flight could
            // not rise above 1.
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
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
    void setDelay(std::chrono::milliseconds delay)
    {
        const std::lock_guard lock(m_lock);
        m_delay = delay;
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
    QHash<QString, PemoError> m_failures;
    QHash<QString, QList<FileItem>> m_extra;
    std::chrono::milliseconds m_delay{0};
    QStringList m_listed;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
};

} // namespace pemo::testing
