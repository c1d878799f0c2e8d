#pragma once

// Test helpers around a backend: a decorator that writes down every request it forwards
// (and can fail or interfere with one), and the short text form of a caught error.

#include <QStringList>

#include <exception>
#include <functional>
#include <mutex>
#include <system_error>

#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo::testing {

// Forwards every requirement to the inner backend and records it as one line of text, such
// as "stat /a" or "rename /s -> /t". `before` sees each line ahead of the forwarding; what it
// throws fails that request.
class RecordingFileSystem : public RemoteFileSystem {
public:
    explicit RecordingFileSystem(RemoteFileSystem& inner) : m_inner(inner) {}

    std::function<void(const QString& request)> before;
    // Like a real backend, fail a request whose stop token is triggered.
    bool honoursStop = false;

    QStringList trace() const
    {
        const std::lock_guard lock(m_mutex);
        return m_trace;
    }
    void clearTrace()
    {
        const std::lock_guard lock(m_mutex);
        m_trace.clear();
    }

    bool isEncrypted() const override { return m_inner.isEncrypted(); }
    bool preservesModificationDates() const override { return m_inner.preservesModificationDates(); }
    bool uploadsAtomically() const override { return m_inner.uploadsAtomically(); }
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override
    {
        record(QStringLiteral("serverChecksum ") + path, stop);
        return m_inner.serverChecksum(path, stop);
    }
    QString homeDirectory(std::stop_token stop) override
    {
        record(QStringLiteral("homeDirectory"), stop);
        return m_inner.homeDirectory(stop);
    }
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        record(QStringLiteral("list ") + path, stop);
        return m_inner.list(path, stop);
    }
    FileItem stat(const QString& path, std::stop_token stop) override
    {
        record(QStringLiteral("stat ") + path, stop);
        return m_inner.stat(path, stop);
    }
    void createDirectory(const QString& path, std::stop_token stop) override
    {
        record(QStringLiteral("createDirectory ") + path, stop);
        m_inner.createDirectory(path, stop);
    }
    void removeFile(const QString& path, std::stop_token stop) override
    {
        record(QStringLiteral("removeFile ") + path, stop);
        m_inner.removeFile(path, stop);
    }
    void removeDirectory(const QString& path, std::stop_token stop) override
    {
        record(QStringLiteral("removeDirectory ") + path, stop);
        m_inner.removeDirectory(path, stop);
    }
    void rename(const QString& from, const QString& to, std::stop_token stop) override
    {
        record(QStringLiteral("rename ") + from + QStringLiteral(" -> ") + to, stop);
        m_inner.rename(from, to, stop);
    }
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override
    {
        record(QStringLiteral("setPermissions ") + path + u' ' + QString::number(mode, 8), stop);
        m_inner.setPermissions(path, mode, stop);
    }
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override
    {
        record(QStringLiteral("setModificationDate ") + path, stop);
        m_inner.setModificationDate(path, date, stop);
    }
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override
    {
        record(QStringLiteral("download ") + remotePath + QStringLiteral(" -> ") + localPath +
               QStringLiteral(" @") + QString::number(resumeFrom), stop);
        m_inner.download(remotePath, localPath, resumeFrom, progress, stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override
    {
        record(QStringLiteral("upload ") + localPath + QStringLiteral(" -> ") + remotePath +
               QStringLiteral(" @") + QString::number(resumeFrom), stop);
        m_inner.upload(localPath, remotePath, resumeFrom, progress, stop);
    }
    void disconnect() override
    {
        record(QStringLiteral("disconnect"));
        m_inner.disconnect();
    }

private:
    void record(const QString& request, const std::stop_token& stop = {})
    {
        {
            const std::lock_guard lock(m_mutex);
            m_trace.append(request);
        }
        if (before)
            before(request);
        if (honoursStop)
            throwIfCancelled(stop);
    }

    RemoteFileSystem& m_inner;
    mutable std::mutex m_mutex;
    QStringList m_trace;
};

// "kind(payload)" of a PemoError, "system(<what>)" of a foreign std::system_error, "none" when the
// call returned.
template <typename Call> QString errorOf(Call&& call)
{
    try {
        call();
    } catch (const PemoError& error) {
        return QString::fromLatin1(error.what()) + u'(' + error.payload() + u')';
    } catch (const std::system_error& error) {
        return QStringLiteral("system(") + QString::fromStdString(error.code().message()) + u')';
    }
    return QStringLiteral("none");
}

} // namespace pemo::testing
