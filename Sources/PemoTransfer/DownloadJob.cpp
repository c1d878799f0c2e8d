#include "DownloadJob.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DurableMoves.hpp"
#include "JobChecks.hpp"
#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "LocalPaths.hpp"
#include "PemoError.hpp"
#include "Posix/UniqueFd.hpp"
#include "WriteBehind.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A copy the disk could not keep is no finished download. File systems that cannot sync
// (some FUSE mounts) keep what they were given as well as they can.
void forceToDisk(const QString& path)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw localFileError(errno, path);
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw localFileError(errno, path);
}

// An earlier attempt that ended after its copy had been moved into place, before the queue
// recorded it: no part file, and the destination holds the source's size and date as that
// attempt recorded them and the server still gives (and, with checksums, its checksum).
// The note of that check, or nothing.
std::optional<QString> finishedBefore(const TransferRecord& record, const QString& partPath, RemoteFileSystem& fs,
                                      TransferVerification mode, TransferJobContext* context, std::stop_token stop)
{
    if (!record.sourceSize || localState(partPath))
        return std::nullopt;
    const auto present = localState(record.localPath);
    if (!present || present->size != *record.sourceSize)
        return std::nullopt;
    const FileItem item = fs.stat(record.remotePath, stop);
    if (item.size != present->size || !sameDate(item.modified, record.sourceModified)
        || !sameDate(present->modified, item.modified))
        return std::nullopt;
    try {
        QString note = verify(record.localPath, record.remotePath, fs, mode, record.localPath, stop);
        // That attempt may have ended before its name was flushed.
        flushFolderOf(record.localPath);
        if (context) {
            context->setTotalBytes(item.size);
            context->setSource(item.size, item.modified, item.size);
        }
        return note;
    } catch (const PemoError& error) {
        if (error.kind() != PemoError::Kind::verificationFailed)
            throw;
        return std::nullopt;
    }
}

} // namespace

QString runDownload(const TransferJob& job, TransferJobContext* context)
{
    const TransferRecord& record = job.record;
    RemoteFileSystem& fs = *job.fs;
    const TransferVerification mode = job.mode;
    const std::stop_token stop = job.stop;
    const QString& localPath = record.localPath;
    // The destination comes from a server name joined to a local folder; it must name a
    // file in that folder and nothing else, before anything is asked or made.
    const QFileInfo destination(localPath);
    if (localPathBelow(destination.path(), destination.fileName()) != localPath)
        throw PemoError::localFile(localPath, L(u"Kein gültiger lokaler Pfad"_s, u"Not a valid local path"_s));
    const QString partPath = localPath + partFileSuffix;
    if (auto note = finishedBefore(record, partPath, fs, mode, context, stop))
        return *note;

    // The server hashes the file while the bytes come: the check of the source after the
    // transfer tells whether that checksum still describes it. A small file's checksum is only
    // sent ahead (a backend that cannot waits for it at the end); a large one's has a thread.
    std::stop_source checksumStop;
    const std::stop_callback forwardStop(stop, [&] { checksumStop.request_stop(); });
    std::future<std::optional<FileChecksum>> serverChecksum;
    std::unique_ptr<ServerChecksumRequest> sentAhead;
    const auto settleChecksum = qScopeGuard([&] {
        checksumStop.request_stop();
        if (serverChecksum.valid())
            serverChecksum.wait();
    });

    // What follows the source's state, before anything is written: a part file from an
    // earlier run is taken up where it still fits that state.
    qint64 offset = 0;
    std::optional<WriteBehind> writeBehind;
    const auto begin = [&](const FileItem& item, bool resumable) {
        if (context)
            context->setTotalBytes(item.size);
        createLocalFolders(destination.path());
        if (const auto part = resumable ? localState(partPath) : std::nullopt) {
            if (record.sourceSize && *record.sourceSize == item.size && sameDate(record.sourceModified, item.modified)
                && *record.sourceSize >= part->size)
                offset = part->size;
            else
                QFile::remove(partPath);
        }
        if (context)
            context->setSource(item.size, item.modified, offset);
        if (item.size - offset >= 2 * WriteBehind::stretch)
            writeBehind.emplace(partPath, offset);
        if (mode == TransferVerification::off)
            return;
        if (item.size >= overlapFrom)
            serverChecksum = std::async(std::launch::async, [&fs, &record, token = checksumStop.get_token()] {
                try {
                    return fs.serverChecksum(record.remotePath, token);
                } catch (...) {
                    return std::optional<FileChecksum>();
                }
            });
        else
            try {
                sentAhead = fs.requestServerChecksum(record.remotePath);
            } catch (...) {
                // No server checksum ahead (its shell could not start): the verification
                // asks for one itself and copes without.
            }
    };

    const TransferProgress progress = [context, &writeBehind](qint64 position) {
        if (writeBehind)
            writeBehind->reached(position);
        if (context)
            context->progress(position);
    };
    FileItem item;
    // The source as the download read its end, when the backend learned it on the way.
    std::optional<FileItem> seenAtEnd;
    if (localState(partPath)) {
        item = fs.stat(record.remotePath, stop);
        begin(item, true);
        // A part file as long as the server file holds it all; asking for the bytes after its
        // end fails on servers that answer ranges strictly.
        if (offset == 0 || offset < item.size)
            seenAtEnd = fs.downloadAndStat(record.remotePath, partPath, offset, item.size, progress, stop);
    } else {
        // Nothing begun: the source's state is asked for together with the download.
        DownloadSeen seen =
            fs.statAndDownload(record.remotePath, partPath, [&](const FileItem& known) { begin(known, false); },
                               progress, stop);
        item = std::move(seen.before);
        seenAtEnd = std::move(seen.after);
    }
    const bool overlaps = item.size >= overlapFrom;
    writeBehind.reset();
    throwIfCancelled(stop);
    // The flush, the checks and the rename overlap the next file's transfer.
    if (context)
        context->transferred();

    // A large copy's writing back to disk overlaps its verification; a small one is flushed
    // with the others that finish with it, when it is moved into place.
    // A copy the disk could not keep is discarded, so a retry cannot take it for complete.
    std::future<void> flushed;
    if (overlaps)
        flushed = std::async(std::launch::async, [partPath] {
            try {
                forceToDisk(partPath);
            } catch (...) {
                QFile::remove(partPath);
                throw;
            }
        });
    QString note;
    try {
        const FileItem after = seenAtEnd ? *seenAtEnd : fs.stat(record.remotePath, stop);
        if (after.size != item.size || !sameDate(after.modified, item.modified))
            throw PemoError::sourceChanged(record.remotePath);
        const auto copy = localState(partPath);
        if (!copy || copy->size != after.size)
            throw PemoError::verificationFailed(localPath);
        std::optional<std::optional<FileChecksum>> asked;
        if (serverChecksum.valid())
            asked = serverChecksum.get();
        else if (sentAhead)
            asked = [&]() -> std::optional<FileChecksum> {
                try {
                    return sentAhead->wait(stop);
                } catch (...) {
                    return std::nullopt;
                }
            }();
        throwIfCancelled(stop);
        note = verify(partPath, record.remotePath, fs, mode, localPath, stop, asked);
    } catch (const PemoError& error) {
        if (discardsCopy(error))
            QFile::remove(partPath);
        throw;
    }
    throwIfCancelled(stop);

    if (context)
        context->waitingForDisk();
    if (flushed.valid())
        flushed.get();
    moveIntoPlaceDurably(FinishedCopy{partPath, localPath, job.keep, item.modified});
    return note;
}

} // namespace pemo
