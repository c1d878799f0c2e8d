#pragma once

// A backend that passes every call on to another one. A test derives from it and overrides
// just the calls it watches or changes, calling the base to pass them on.
//
// Include as "Support/ForwardingFileSystem.hpp" from a test folder.

#include <QList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "RemoteFileSystem.hpp"

namespace pemo::testing {

class ForwardingFileSystem : public RemoteFileSystem {
public:
    explicit ForwardingFileSystem(std::shared_ptr<RemoteFileSystem> fs) : m_fs(std::move(fs)) {}

    bool isEncrypted() const override { return m_fs->isEncrypted(); }
    bool preservesModificationDates() const override { return m_fs->preservesModificationDates(); }
    bool uploadsAtomically() const override { return m_fs->uploadsAtomically(); }
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
    {
        return m_fs->serverChecksum(path, stop);
    }
    QString homeDirectory(std::stop_token stop) override { return m_fs->homeDirectory(stop); }
    QList<FileItem> list(const QString& path, std::stop_token stop) override { return m_fs->list(path, stop); }
    FileItem stat(const QString& path, std::stop_token stop) override { return m_fs->stat(path, stop); }
    void createDirectory(const QString& path, std::stop_token stop) override { m_fs->createDirectory(path, stop); }
    void removeFile(const QString& path, std::stop_token stop) override { m_fs->removeFile(path, stop); }
    void removeDirectory(const QString& path, std::stop_token stop) override { m_fs->removeDirectory(path, stop); }
    void rename(const QString& from, const QString& to, std::stop_token stop) override { m_fs->rename(from, to, stop); }
    bool renameOver(const QString& from, const QString& to, std::stop_token stop) override
    {
        return m_fs->renameOver(from, to, stop);
    }
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override
    {
        m_fs->setPermissions(path, mode, stop);
    }
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override
    {
        m_fs->setModificationDate(path, date, stop);
    }
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        m_fs->download(remotePath, localPath, resumeFrom, progress, stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        m_fs->upload(localPath, remotePath, resumeFrom, progress, stop);
    }
    void disconnect() override { m_fs->disconnect(); }

private:
    const std::shared_ptr<RemoteFileSystem> m_fs;
};

// Passes everything on and notes the offsets that downloads and uploads start at, in the
// order they start. With holdFirstAt(), the first transfer stops in its progress report once
// it has moved that many bytes and waits there until it is stopped, as over a network that
// went quiet: a pause then comes while it is surely under way, however fast the machine.
class OffsetRecorder : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;

    QList<qint64> offsets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offsets;
    }

    void holdFirstAt(qint64 bytes)
    {
        const std::lock_guard lock(m_mutex);
        m_holdAt = bytes;
    }
    // Whether the first transfer has reached the hold, waiting up to limit.
    bool waitUntilHeld(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_held; });
    }

    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        ForwardingFileSystem::download(remotePath, localPath, resumeFrom, held(note(resumeFrom), progress, stop), stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, held(note(resumeFrom), progress, stop), stop);
    }

protected:
    // The number of offsets noted before this one.
    qsizetype note(qint64 offset)
    {
        const std::lock_guard lock(m_mutex);
        m_offsets.append(offset);
        return m_offsets.size() - 1;
    }

    // The progress of the transfer noted as index, held when it is the first and a hold is set.
    TransferProgress held(qsizetype index, const TransferProgress& progress, std::stop_token stop)
    {
        std::optional<qint64> holdAt;
        {
            const std::lock_guard lock(m_mutex);
            holdAt = m_holdAt;
        }
        if (index != 0 || !holdAt)
            return progress;
        return [this, progress, stop, at = *holdAt](qint64 position) {
            if (progress)
                progress(position);
            if (position < at)
                return;
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, stop, [] { return false; });
        };
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QList<qint64> m_offsets;
    std::optional<qint64> m_holdAt;
    bool m_held = false;
};

} // namespace pemo::testing
