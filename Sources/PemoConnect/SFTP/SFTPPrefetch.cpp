#include "SFTP/SFTPPrefetch.hpp"

#include <algorithm>
#include <vector>

#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPWire.hpp"

namespace pemo {

SFTPPrefetch::SFTPPrefetch(std::shared_ptr<SFTPClient> client, std::chrono::milliseconds lifetime, int capacity)
    : m_client(std::move(client)), m_lifetime(lifetime), m_capacity(std::max(1, capacity))
{
}

SFTPPrefetch::~SFTPPrefetch()
{
    clear();
    // What is answered already is still closed; an OPEN still unanswered is not awaited.
    m_closer.request_stop();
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
        for (const QString& path : fresh)
            sent.push_back(Entry {path, startDownloadOverSFTP(*m_client, path), expires});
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
    if (!m_closer.joinable())
        m_closer = std::jthread([this](std::stop_token stop) { closeDropped(std::move(stop)); });
    lock.unlock();
    m_changed.notify_all();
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
    // Past its lifetime: what it tells may be outdated, and the closer is about to take it.
    m_dropped.push_back(std::move(requests));
    lock.unlock();
    m_changed.notify_all();
    return std::nullopt;
}

void SFTPPrefetch::clear()
{
    std::unique_lock lock(m_mutex);
    dropOldest(lock, 0);
    lock.unlock();
    m_changed.notify_all();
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

void SFTPPrefetch::closeDropped(std::stop_token stop)
{
    for (;;) {
        std::optional<SFTPDownloadStart> dropping;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                const Clock::time_point now = Clock::now();
                while (!m_entries.empty() && m_entries.front().expires <= now) {
                    m_dropped.push_back(std::move(m_entries.front().requests));
                    m_entries.pop_front();
                }
                if (!m_dropped.empty())
                    break;
                if (stop.stop_requested())
                    return;
                if (m_entries.empty()) {
                    m_changed.wait(lock, stop, [&] { return !m_dropped.empty() || !m_entries.empty(); });
                } else {
                    // A copy: while this waits, the entry may be taken or cleared from the table.
                    const Clock::time_point next = m_entries.front().expires;
                    m_changed.wait_until(lock, stop, next, [&] { return !m_dropped.empty(); });
                }
            }
            dropping.emplace(std::move(m_dropped.front()));
            m_dropped.pop_front();
        }
        // The STAT's reply is not needed: dropping its request is enough. The OPEN's handle,
        // once it comes, is the one thing the server holds for the entry.
        try {
            const SFTPReply reply = dropping->open.wait(stop);
            if (reply.type == Wire::Type::handle)
                m_client->closeInBackground(SFTPClient::openResult(reply, {}));
        } catch (...) {
            // Refused, or the connection is gone (and the handle with it), or stopped.
        }
    }
}

} // namespace pemo
