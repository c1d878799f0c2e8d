#pragma once

// The first requests of downloads expected to start soon, sent ahead over one SFTPClient:
// a STAT and an OPEN per file (startDownloadOverSFTP()), held by remote path until the
// download takes them, so that it only waits for its reads.
//
// What is not taken within the lifetime, or is pushed out of a full table, or is held when
// the table is cleared, is dropped: once the server has answered its OPEN, the handle is
// closed in the background, on a thread of the table's own. An entry leaves the table either
// to be taken or to be dropped, never both, so no handle is closed twice (the server may give
// a closed handle's value to the next file at once). Thread-safe.

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "SFTP/SFTPTransfer.hpp"

namespace pemo {

class SFTPPrefetch {
public:
    static constexpr std::chrono::milliseconds defaultLifetime {2000};
    static constexpr int defaultCapacity = 64;

    explicit SFTPPrefetch(std::shared_ptr<SFTPClient> client, std::chrono::milliseconds lifetime = defaultLifetime,
                          int capacity = defaultCapacity);
    // Drops what is held; a handle whose OPEN is still unanswered is awaited only while the
    // client is open (disconnect first).
    ~SFTPPrefetch();

    SFTPPrefetch(const SFTPPrefetch&) = delete;
    SFTPPrefetch& operator=(const SFTPPrefetch&) = delete;

    // Sends the requests for every path not held yet, all together and without waiting.
    // Past the capacity the oldest entries are dropped.
    void expect(const QStringList& paths);
    // The requests held for the path, which leave the table; nothing when none are held.
    std::optional<SFTPDownloadStart> take(const QString& path);
    // Drops everything held.
    void clear();
    // The entries held now.
    qsizetype size() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        QString path;
        SFTPDownloadStart requests;
        Clock::time_point expires;
    };

    void dropOldest(std::unique_lock<std::mutex>& lock, qsizetype keep);
    void closeDropped(std::stop_token stop);

    const std::shared_ptr<SFTPClient> m_client;
    const std::chrono::milliseconds m_lifetime;
    const int m_capacity;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Entry> m_entries;                 // oldest first, so also in order of expiry
    std::deque<SFTPDownloadStart> m_dropped;     // to be closed, oldest first
    std::jthread m_closer;                       // last: ends before the rest goes
};

} // namespace pemo
