#include "SFTP/SFTPPrefetch.hpp"

#include <algorithm>
#include <vector>

#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPWire.hpp"

namespace pemo {

void SFTPPrefetch::Wake::notify()
{
    {
        const std::lock_guard lock(mutex);
        ++count;
    }
    changed.notify_all();
}

quint64 SFTPPrefetch::Wake::seen()
{
    const std::lock_guard lock(mutex);
    return count;
}

void SFTPPrefetch::Wake::wait(quint64 seen, std::optional<Clock::time_point> until, std::stop_token stop)
{
    std::unique_lock lock(mutex);
    const auto changedSince = [&] { return count != seen; };
    if (until)
        changed.wait_until(lock, stop, *until, changedSince);
    else
        changed.wait(lock, stop, changedSince);
}

SFTPPrefetch::SFTPPrefetch(std::shared_ptr<SFTPClient> client, SFTPTransferShape shape,
                           std::chrono::milliseconds lifetime, int capacity)
    : m_client(std::move(client)), m_shape(shape), m_lifetime(lifetime), m_capacity(std::max(1, capacity))
{
}

SFTPPrefetch::~SFTPPrefetch()
{
    clear();
    // What is answered already is still closed; an OPEN still unanswered is not awaited.
    m_worker.request_stop();
}

void SFTPPrefetch::expect(const QStringList& paths)
{
    if (!m_client->isOpen())
        return;
    const auto held = [&](const QString& path) {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.path == path; });
    };
    QStringList fresh;
    {
        const std::lock_guard lock(m_mutex);
        for (const QString& path : paths)
            if (!held(path) && !fresh.contains(path))
                fresh.append(path);
    }
    if (fresh.isEmpty())
        return;
    std::vector<Entry> sent;
    sent.reserve(size_t(fresh.size()));
    {
        const SFTPWriteBatch together(m_client->transport());
        const Clock::time_point expires = Clock::now() + m_lifetime;
        for (const QString& path : fresh) {
            Entry entry {path, startDownloadOverSFTP(*m_client, path), expires};
            entry.requests.stat.whenDone([wake = m_wake] { wake->notify(); });
            entry.requests.open.whenDone([wake = m_wake] { wake->notify(); });
            sent.push_back(std::move(entry));
        }
    }
    std::unique_lock lock(m_mutex);
    for (Entry& entry : sent) {
        // Another hint may have sent the same meanwhile.
        if (held(entry.path))
            m_dropped.push_back(std::move(entry.requests));
        else
            m_entries.push_back(std::move(entry));
    }
    dropOldest(lock, m_capacity);
    if (!m_worker.joinable())
        m_worker = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
    lock.unlock();
    m_wake->notify();
}

std::optional<SFTPDownloadStart> SFTPPrefetch::take(const QString& path)
{
    std::unique_lock lock(m_mutex);
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.path == path; });
    if (found == m_entries.end())
        return std::nullopt;
    SFTPDownloadStart requests = std::move(found->requests);
    const bool fresh = found->expires > Clock::now();
    m_entries.erase(found);
    if (fresh)
        return requests;
    // Past its lifetime: what it tells may be outdated, and the table's thread is about to
    // drop it.
    m_dropped.push_back(std::move(requests));
    lock.unlock();
    m_wake->notify();
    return std::nullopt;
}

void SFTPPrefetch::clear()
{
    std::unique_lock lock(m_mutex);
    dropOldest(lock, 0);
    lock.unlock();
    m_wake->notify();
}

qsizetype SFTPPrefetch::size() const
{
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_entries.size());
}

void SFTPPrefetch::dropOldest(std::unique_lock<std::mutex>&, qsizetype keep)
{
    while (qsizetype(m_entries.size()) > keep) {
        m_dropped.push_back(std::move(m_entries.front().requests));
        m_entries.pop_front();
    }
}

void SFTPPrefetch::readAhead(std::unique_lock<std::mutex>&)
{
    // Sent under the table's lock, so that a download taking the entry finds them with it.
    // The reader thread never takes that lock, so a write that waits for the stream to drain
    // cannot hold up the answers.
    std::optional<SFTPWriteBatch> together;
    for (Entry& entry : m_entries) {
        SFTPDownloadStart& requests = entry.requests;
        if (entry.looked || !requests.stat.isDone() || !requests.open.isDone())
            continue;
        entry.looked = true;
        const std::optional<SFTPReply> stat = requests.stat.peek();
        const std::optional<SFTPReply> open = requests.open.peek();
        if (!stat || !open || stat->type != Wire::Type::attrs || open->type != Wire::Type::handle)
            continue;
        try {
            const qint64 size = SFTPClient::statResult(*stat, entry.path).size;
            const QByteArray handle = SFTPClient::openResult(*open, entry.path);
            if (!together)
                together.emplace(m_client->transport());
            requests.firstReads = startFirstReads(*m_client, handle, 0, size, m_shape);
        } catch (...) {
            // The download finds the same fault in these answers and fails with it.
        }
    }
}

void SFTPPrefetch::work(std::stop_token stop)
{
    for (;;) {
        // Taken before looking, so that a change while this looks is not missed.
        const quint64 seen = m_wake->seen();
        const bool stopping = stop.stop_requested();
        std::vector<SFTPDownloadStart> closing;
        std::optional<Clock::time_point> nextExpiry;
        {
            std::unique_lock lock(m_mutex);
            const Clock::time_point now = Clock::now();
            while (!m_entries.empty() && m_entries.front().expires <= now) {
                m_dropped.push_back(std::move(m_entries.front().requests));
                m_entries.pop_front();
            }
            if (!stopping)
                readAhead(lock);
            for (auto it = m_dropped.begin(); it != m_dropped.end();) {
                if (stopping || it->open.isDone()) {
                    closing.push_back(std::move(*it));
                    it = m_dropped.erase(it);
                } else {
                    ++it;
                }
            }
            if (!m_entries.empty())
                nextExpiry = m_entries.front().expires;
        }
        // The OPEN's handle is the one thing the server holds for a dropped entry: the
        // answers of its STAT and reads are dropped with their requests.
        for (SFTPDownloadStart& dropped : closing) {
            try {
                const SFTPReply reply = dropped.open.wait(stop);
                if (reply.type == Wire::Type::handle)
                    m_client->closeInBackground(SFTPClient::openResult(reply, {}));
            } catch (...) {
                // Refused, or the connection is gone (and the handle with it), or stopped
                // while still unanswered.
            }
        }
        if (stopping)
            return;
        m_wake->wait(seen, nextExpiry, stop);
    }
}

} // namespace pemo
