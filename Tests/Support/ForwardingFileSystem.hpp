#pragma once

// A backend that passes every call on to another one. A test derives from it and overrides
// just the calls it watches or changes, calling the base to pass them on.
//
// Include as "../Support/ForwardingFileSystem.hpp" from a test folder.

#include <QList>

#include <memory>
#include <mutex>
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
// order they start.
class OffsetRecorder : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;

    QList<qint64> offsets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offsets;
    }

    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        note(resumeFrom);
        ForwardingFileSystem::download(remotePath, localPath, resumeFrom, progress, stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        note(resumeFrom);
        ForwardingFileSystem::upload(localPath, remotePath, resumeFrom, progress, stop);
    }

protected:
    // The number of offsets noted before this one.
    qsizetype note(qint64 offset)
    {
        const std::lock_guard lock(m_mutex);
        m_offsets.append(offset);
        return m_offsets.size() - 1;
    }

private:
    mutable std::mutex m_mutex;
    QList<qint64> m_offsets;
};

} // namespace pemo::testing
