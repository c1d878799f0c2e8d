#pragma once

// The first requests of downloads expected to start soon, sent ahead over one SFTPClient:
// a STAT and an OPEN per file (startDownloadOverSFTP()), held by remote path until the
// download takes them, so that it only waits for its reads. Once both are answered (the
// size known, the handle got), the first reads with that size and their FSTAT follow
// (startFirstReads()), so that a small file is in by the time its download starts.
//
// What is not taken within the lifetime, or is pushed out of a full table, or is held when
// the table is cleared, is dropped: once the server has answered its OPEN, the handle is
// closed in the background, on a thread of the table's own, and the answers of its reads
// are dropped. An entry leaves the table either to be taken or to be dropped, never both, so
// no handle is closed twice (the server may give a closed handle's value to the next file at
// once). At most capacity entries are held, each with at most a batch of reads. Thread-safe.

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

    // shape: that of the downloads, whose first reads are sent ahead.
    SFTPPrefetch(std::shared_ptr<SFTPClient> client, SFTPTransferShape shape,
                 std::chrono::milliseconds lifetime = defaultLifetime, int capacity = defaultCapacity);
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
        bool looked = false; // both answers were looked at for the first reads
    };
    // Tells the table's thread that something changed: an answer came (on the reader thread),
    // or the table did. Its own lock, which nothing holds while writing, so that an answer
    // never waits for the table.
    struct Wake {
        std::mutex mutex;
        std::condition_variable_any changed;
        quint64 count = 0;

        void notify();
        quint64 seen();
        // Until the count is no longer seen, or until, or the stop.
        void wait(quint64 seen, std::optional<Clock::time_point> until, std::stop_token stop);
    };

    void dropOldest(std::unique_lock<std::mutex>& lock, qsizetype keep);
    void readAhead(std::unique_lock<std::mutex>& lock);
    void work(std::stop_token stop);

    const std::shared_ptr<SFTPClient> m_client;
    const SFTPTransferShape m_shape;
    const std::chrono::milliseconds m_lifetime;
    const int m_capacity;
    // Shared with the requests' notifications, which may come after the table is gone.
    const std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;                 // oldest first, so also in order of expiry
    std::deque<SFTPDownloadStart> m_dropped;     // to be closed once their OPEN is answered
    std::jthread m_worker;                       // last: ends before the rest goes
};

} // namespace pemo
