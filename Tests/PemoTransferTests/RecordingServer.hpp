/*
 * Transfers, renames and listings note their arguments or pick up what a test has armed under one
 * mutex, then release it and hand over to the in-memory base class. A hook and a break at the
 * start are used up by the next transfer they apply to, while the upload refusal, the scripted
 * list and the hold stay in force. To catch a job in mid-listing, a test calls holdLists(true),
 * starts the job, waits with waitForHeldLists and lets go with holdLists(false).
 */
#pragma once

// The in-memory backend with what job tests need to watch and to break: the resume offsets
// and renames it was asked for, a hook at a byte position of a download, a download that
// breaks off before its first byte, and listings that can be held back or scripted.

#include <QFile>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "InMemoryFileSystem.hpp"

namespace pemo::testing {

class RecordingServer : public InMemoryFileSystem {
public:
    // The action runs once, at the first progress report at or beyond the position, on the thread
    // that reports it.
    struct Hook {
        qint64 position;
        std::function<void()> action;
    };

    bool uploadsAtomically() const override
    {
        const std::lock_guard lock(m_mutex);
        return m_atomic;
    }
    void setAtomic(bool atomic)
    {
        const std::lock_guard lock(m_mutex);
        m_atomic = atomic;
    }

    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        std::optional<Hook> hook;
        {
            const std::lock_guard lock(m_mutex);
            m_downloadOffsets.append(resumeFrom);
            // Taken before the break is checked, so a download that breaks at its start uses up a
            // waiting hook as well.
            hook = std::exchange(m_hook, std::nullopt);
            if (std::exchange(m_breakAtStart, false)) {
                // Truncating leaves an empty local file even where a partial download lay before.
                QFile file(localPath);
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                throw PemoError::connectionLost();
            }
        }
        InMemoryFileSystem::download(remotePath, localPath, resumeFrom, watched(hook, progress), stop);
    }

    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        std::optional<Hook> hook;
        {
            const std::lock_guard lock(m_mutex);
            m_uploadOffsets.append(resumeFrom);
            hook = std::exchange(m_hook, std::nullopt);
            // The offset is already recorded, so refused attempts show in uploadOffsets too. The
            // error function runs with the mutex held and must not call this object's locking
            // methods.
            if (m_uploadRefusal && resumeFrom >= m_uploadRefusal->first)
                throw m_uploadRefusal->second(remotePath);
        }
        InMemoryFileSystem::upload(localPath, remotePath, resumeFrom, watched(hook, progress), stop);
    }

    void rename(const QString& from, const QString& to, std::stop_token stop) override
    {
        {
            const std::lock_guard lock(m_mutex);
            // Recorded before the rename is tried, so one that fails is listed as well.
            m_renames.append({from, to});
        }
        InMemoryFileSystem::rename(from, to, stop);
    }

    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        // Counted even when nothing is held, but then the wait below returns without giving up the
        // mutex, so no other thread sees the count.
        m_listWaiting += 1;
        m_changed.notify_all();
        // Watches only the hold, not the stop token: a stopped listing also stays here until
        // holdLists(false).
        m_changed.wait(lock, [&] { return !m_holdLists; });
        m_listWaiting -= 1;
        // Read after the wait, so a list scripted while the listing was held still applies to it.
        const auto scripted = m_scriptedList;
        lock.unlock();
        // Runs for a scripted listing too, so an error from the base class still gets through.
        QList<FileItem> items = InMemoryFileSystem::list(path, stop);
        return scripted ? *scripted : items;
    }

    void setHook(Hook hook)
    {
        const std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Every upload that starts at offset or beyond fails with the error made for its path, as
    // a server that cannot write at an offset (offset 1) or refuses the file (offset 0) does.
    void refuseUploadsFrom(qint64 offset, std::function<PemoError(const QString&)> error)
    {
        const std::lock_guard lock(m_mutex);
        m_uploadRefusal.emplace(offset, std::move(error));
    }
    void breakNextDownloadAtStart()
    {
        const std::lock_guard lock(m_mutex);
        m_breakAtStart = true;
    }
    void holdLists(bool hold)
    {
        const std::lock_guard lock(m_mutex);
        m_holdLists = hold;
        m_changed.notify_all();
    }
    // Waits until this many listings are held back.
    bool waitForHeldLists(int count)
    {
        std::unique_lock lock(m_mutex);
        // Returns false if 60 seconds pass first, so a job that never lists cannot hang the test.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_listWaiting >= count; });
    }
    // An empty optional brings back the base class's own listings.
    void scriptList(std::optional<QList<FileItem>> items)
    {
        const std::lock_guard lock(m_mutex);
        m_scriptedList = std::move(items);
    }
    QList<qint64> downloadOffsets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_downloadOffsets;
    }
    QList<qint64> uploadOffsets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_uploadOffsets;
    }
    QList<std::pair<QString, QString>> renames() const
    {
        const std::lock_guard lock(m_mutex);
        return m_renames;
    }

private:
    // The returned function refers to the caller's hook, so it must not outlive that download or
    // upload call.
    static TransferProgress watched(std::optional<Hook>& hook, const TransferProgress& progress)
    {
        return [&hook, progress](qint64 position) {
            // The hook is emptied before its action runs, so a later report cannot fire it again.
            // The action comes before the job's own progress call for that position, and no mutex
            // is held, so it may call the setters.
            if (hook && position >= hook->position)
                std::exchange(hook, std::nullopt)->action();
            if (progress)
                progress(position);
        };
    }

    mutable std::mutex m_mutex;
    bool m_atomic = false;
    // Serves both held listings and waitForHeldLists, so notify_all is needed to reach the right
    // waiter.
    std::condition_variable m_changed;
    std::optional<Hook> m_hook;
    bool m_breakAtStart = false;
    bool m_holdLists = false;
    int m_listWaiting = 0;
    std::optional<QList<FileItem>> m_scriptedList;
    QList<qint64> m_downloadOffsets;
    QList<qint64> m_uploadOffsets;
    std::optional<std::pair<qint64, std::function<PemoError(const QString&)>>> m_uploadRefusal;
    QList<std::pair<QString, QString>> m_renames;
};

} // namespace pemo::testing
