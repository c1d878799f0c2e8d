#pragma once

// A complete backend whose server is a map from normalised path to node, for running code
// that takes a RemoteFileSystem without a network. It can be seeded and inspected, injects
// faults into transfers and renames, and counts its list, stat and checksum calls. Nothing
// in the application creates one.

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class InMemoryFileSystem : public RemoteFileSystem {
public:
    struct Node {
        std::optional<QByteArray> data; // absent: a folder; present (even empty): a file
        QDateTime modified;
        quint16 permissions;

        bool isDirectory() const { return !data.has_value(); }
        bool operator==(const Node&) const = default;
    };

    // Only the root folder "/" (0o755, modified now).
    InMemoryFileSystem();

    // Stores a file (0o644), replacing whatever lies at the path, and makes its missing
    // parent folders (0o755, with the same date).
    void addFile(const QString& path, const QByteArray& data, const QDateTime& modified);
    // The bytes of the file at the path; nothing for a folder or a missing path.
    std::optional<QByteArray> data(const QString& path) const;
    QMap<QString, Node> nodes() const;

    int checksumCalls() const;
    int listCalls() const;
    int statCalls() const;

    // Settings, read afresh for every chunk of a running transfer.

    // A transfer fails with failure() once the bytes it moved in this call reach this
    // number; cleared when it fires.
    std::optional<qint64> failAfterBytes() const;
    void setFailAfterBytes(std::optional<qint64> bytes);
    // Pause before each chunk; zero for none.
    std::chrono::nanoseconds chunkDelay() const;
    void setChunkDelay(std::chrono::nanoseconds delay);
    // Bytes per chunk (4096 at start); keep it at 1 or more.
    qint64 chunkSize() const;
    void setChunkSize(qint64 size);
    // Whether serverChecksum answers at all.
    bool providesChecksum() const;
    void setProvidesChecksum(bool provides);
    // Flips the lowest bit of the first byte of the next chunk written by either direction;
    // cleared when it fires.
    bool corruptNextTransfer() const;
    void setCorruptNextTransfer(bool corrupt);
    // The next upload that ends with a file at least this long loses this many bytes at its
    // end; back to 0 when it fires.
    qint64 dropTailBytes() const;
    void setDropTailBytes(qint64 bytes);
    // What failAfterBytes throws (connectionLost at start); kept after firing.
    PemoError failure() const;
    void setFailure(const PemoError& error);
    // Normalised target paths whose next rename fails once with connectionLost.
    QSet<QString> failRenamesTo() const;
    void setFailRenamesTo(const QSet<QString>& paths);

    bool isEncrypted() const override { return true; }
    bool preservesModificationDates() const override { return true; }
    bool uploadsAtomically() const override { return false; }
    // The SHA-256 of the stored bytes, hashed from a temporary file.
    std::optional<FileChecksum> serverChecksum(const QString& path, std::stop_token stop) override;
    QString homeDirectory(std::stop_token stop) override;
    // Sorted by name, by the Unicode scalars of the composed names.
    QList<FileItem> list(const QString& path, std::stop_token stop) override;
    FileItem stat(const QString& path, std::stop_token stop) override;
    void createDirectory(const QString& path, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    void removeDirectory(const QString& path, std::stop_token stop) override;
    // Moves a folder with everything below it; never onto an existing node.
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, quint16 mode, std::stop_token stop) override;
    void setModificationDate(const QString& path, const QDateTime& date, std::stop_token stop) override;
    // Local file errors are thrown as PemoError::localFile naming the path.
    void download(const QString& remotePath, const QString& localPath, qint64 resumeFrom,
                  const TransferProgress& progress, std::stop_token stop) override;
    // The target holds the base content at once and grows chunk by chunk.
    void upload(const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                const TransferProgress& progress, std::stop_token stop) override;
    // Does nothing; the object stays usable.
    void disconnect() override {}

private:
    struct Chunk {
        qint64 end;
        bool corrupt;
    };
    // Sleeps for the chunk delay, then takes the next chunk's end and corruption flag.
    Chunk nextChunk(qint64 offset, qint64 total, std::stop_token stop);
    // Throws failure() when failAfterBytes is reached by moved.
    void checkFailAfter(qint64 moved);
    FileItem itemLocked(const QString& key, const Node& node) const;
    bool hasChildrenLocked(const QString& key) const;
    // A field's value, or a new value for it, under the lock.
    template <typename T> T readLocked(const T& field) const;
    template <typename T> void writeLocked(T& field, const T& value);

    mutable std::mutex m_mutex;
    QMap<QString, Node> m_nodes;
    std::optional<qint64> m_failAfterBytes;
    std::chrono::nanoseconds m_chunkDelay{0};
    qint64 m_chunkSize = 4096;
    bool m_providesChecksum = true;
    bool m_corruptNextTransfer = false;
    qint64 m_dropTailBytes = 0;
    int m_checksumCalls = 0;
    PemoError m_failure = PemoError::connectionLost();
    QSet<QString> m_failRenamesTo;
    int m_listCalls = 0;
    int m_statCalls = 0;
};

size_t qHash(const InMemoryFileSystem::Node& node, size_t seed = 0);

} // namespace pemo
