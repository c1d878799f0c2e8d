#include "UploadJob.hpp"

#include <functional>

#include "JobChecks.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A direct upload has written the destination itself, so a faulty copy that replaced an
// earlier file cannot be discarded; the message must not say it was.
PemoError unverifiedCopyKept(const PemoError& error, const QString& remotePath)
{
    const QString retry = L(u" „Erneut versuchen“ überträgt die Datei von vorn."_s,
                            u" “Retry” transfers the file from the start."_s);
    if (error.kind() == PemoError::Kind::sourceChanged)
        return PemoError::generic(L(u"„%1“ wurde während der Übertragung geändert. Am Ziel liegt jetzt diese ungeprüfte Kopie."_s,
                                    u"“%1” was modified during the transfer. The destination now holds this unverified copy."_s)
                                      .arg(error.payload())
                                  + retry);
    return PemoError::generic(L(u"„%1“ ist nach der Übertragung nicht identisch mit der Quelle. Am Ziel liegt jetzt diese ungeprüfte Kopie."_s,
                                u"“%1” is not identical to the source after the transfer. The destination now holds this unverified copy."_s)
                                  .arg(remotePath)
                              + retry);
}

// Throws PemoError::alreadyExists(path) when the path's folder holds the name in any case.
void requireFree(const QString& path, RemoteFileSystem& fs, std::stop_token stop)
{
    const QString wanted = RemotePath::lastComponent(path).normalized(QString::NormalizationForm_C).toLower();
    for (const auto& entry : fs.list(RemotePath::parent(path), stop))
        if (entry.name.normalized(QString::NormalizationForm_C).toLower() == wanted)
            throw PemoError::alreadyExists(path);
}

// The record with its server folders in the server's existing spelling, where the folder it
// names is missing as spelled.
TransferRecord inServerSpelling(const TransferRecord& record, RemoteFileSystem& fs, TransferJobContext* context,
                                std::stop_token stop)
{
    const QString parent = RemotePath::parent(record.remotePath);
    if (context && context->directories().listing(record.bookmarkID, parent, fs).items)
        return record;
    const QString spelled = existingSpelling(fs, parent, stop);
    if (spelled == parent)
        return record;
    TransferRecord respelled = record;
    respelled.remotePath = RemotePath::join(spelled, RemotePath::lastComponent(record.remotePath));
    return respelled;
}

// The file at path, or nothing when there is none; other failures are thrown.
std::optional<FileItem> statIfThere(RemoteFileSystem& fs, const QString& path, std::stop_token stop)
{
    try {
        return fs.stat(path, stop);
    } catch (const PemoError& error) {
        if (error.kind() != PemoError::Kind::notFound)
            throw;
        return std::nullopt;
    }
}

// Same second: SFTP carries whole seconds.
bool sameSecond(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    return a && b && a->toSecsSinceEpoch() == b->toSecsSinceEpoch();
}

// An earlier attempt that ended after its copy had been put in place, before the queue
// recorded it: the destination holds the unchanged source's size and date (and, with
// checksums, its checksum), and no part file is left. The note of that check, or nothing.
std::optional<QString> finishedBefore(const TransferRecord& record, const LocalState& source,
                                      const std::optional<FileItem>& existing, const std::function<bool()>& partLeft,
                                      RemoteFileSystem& fs, TransferVerification mode, std::stop_token stop)
{
    if (!record.sourceSize || *record.sourceSize != source.size || !sameDate(record.sourceModified, source.modified)
        || !existing || existing->isDirectory || existing->isSymlink || existing->size != source.size
        || !sameSecond(existing->modified, source.modified) || partLeft())
        return std::nullopt;
    try {
        return verify(record.localPath, record.remotePath, fs, mode, record.remotePath, stop);
    } catch (const PemoError& error) {
        if (error.kind() != PemoError::Kind::verificationFailed)
            throw;
        return std::nullopt;
    }
}

} // namespace

bool finishInterruptedReplace(const TransferRecord& record, RemoteFileSystem& fs, std::stop_token stop)
{
    const QString backup = remoteBackupPath(record);
    if (!statIfThere(fs, backup, stop))
        return false;
    // With the destination in place the swap got that far; else the old file goes back.
    if (statIfThere(fs, record.remotePath, stop))
        fs.removeFile(backup, stop);
    else
        fs.rename(backup, record.remotePath, stop);
    return true;
}

QString runUpload(const TransferJob& job, TransferJobContext* context)
{
    RemoteFileSystem& fs = *job.fs;
    const bool keep = job.keep;
    const std::stop_token stop = job.stop;
    const TransferRecord record = inServerSpelling(job.record, fs, context, stop);
    const QString& localPath = record.localPath;
    const QString& remotePath = record.remotePath;
    const auto st = localState(localPath);
    if (!st)
        throw PemoError::localFile(
            L(u"„%1“ ist nicht mehr vorhanden."_s, u"“%1” no longer exists."_s).arg(localPath));
    if (context)
        context->setTotalBytes(st->size);
    // Only an attempt that recorded its source, or one of an earlier run, which may have
    // ended before the store heard of its source, can have begun a swap.
    if ((record.sourceSize || job.restored) && !fs.uploadsAtomically() && finishInterruptedReplace(record, fs, stop) && context)
        context->directories().forgetDirectories(record.bookmarkID);

    const QString parent = RemotePath::parent(remotePath);
    const QString name = RemotePath::lastComponent(remotePath);
    std::optional<FileItem> existing;
    bool folderListed = false;
    std::optional<bool> partListed;
    if (context) {
        const DirectoryListing listing = context->directories().listing(record.bookmarkID, parent, fs);
        folderListed = listing.items.has_value();
        existing = listing.item(name);
        if (folderListed)
            partListed = listing.item(RemotePath::lastComponent(remotePartPath(record))).has_value();
    } else {
        try {
            existing = fs.stat(remotePath, stop);
        } catch (const PemoError& error) {
            if (isCancellation(error))
                throw;
        }
    }
    if (existing && existing->isDirectory)
        throw PemoError::alreadyExists(remotePath);

    const bool direct = fs.uploadsAtomically() || (existing && existing->isSymlink);
    const QString target = direct ? remotePath : remotePartPath(record);

    if (record.sourceSize && existing) {
        const auto partLeft = [&] {
            return !direct && (partListed ? *partListed : statIfThere(fs, target, stop).has_value());
        };
        if (const auto note = finishedBefore(record, *st, existing, partLeft, fs, job.mode, stop)) {
            if (context)
                context->setSource(st->size, st->modified, st->size);
            return *note;
        }
    }

    qint64 offset = 0;
    if (record.sourceSize && *record.sourceSize == st->size && record.transferredBytes >= 1
        && sameDate(record.sourceModified, st->modified)) {
        try {
            const FileItem staged = fs.stat(target, stop);
            if (!staged.isDirectory)
                offset = std::min({st->size, record.transferredBytes, staged.size});
        } catch (const PemoError& error) {
            if (isCancellation(error))
                throw;
        }
    }
    if (context)
        context->setSource(st->size, st->modified, offset);

    if (!folderListed) {
        fs.createDirectories(parent, stop);
        if (context)
            context->directories().directoryCreated(record.bookmarkID, parent);
    }
    if (direct && keep)
        requireFree(remotePath, fs, stop);

    const TransferProgress progress = [context](qint64 position) {
        if (context)
            context->progress(position);
    };
    // Where the backend can, the date goes on the file and its size comes back with the
    // requests that close it, and need no round trips of their own.
    // A copy that replaces a file takes on its permissions; a file written in place keeps its own.
    const std::optional<quint16> permissions =
        !direct && !keep && existing ? existing->permissions : std::nullopt;
    const auto upload = [&](qint64 from) {
        try {
            return fs.uploadAndFinish(localPath, target, from, st->modified, permissions, progress, stop);
        } catch (const PemoError& error) {
            // The part file is this job's own: a refusal of it is one of the file the user chose.
            if (target != remotePath && PemoError::hasPayload(error.kind()) && error.payload().contains(target))
                throw PemoError(error.kind(), QString(error.payload()).replace(target, remotePath));
            throw;
        }
    };
    UploadEnd uploaded;
    try {
        uploaded = upload(offset);
    } catch (const PemoError& error) {
        // A server that cannot write at an offset refuses every resume alike: start over once.
        const bool refused = error.kind() == PemoError::Kind::generic || error.kind() == PemoError::Kind::unsupported;
        if (offset == 0 || !refused || stop.stop_requested())
            throw;
        offset = 0;
        if (context)
            context->setSource(st->size, st->modified, 0);
        uploaded = upload(0);
    }
    throwIfCancelled(stop);
    // The wait for the server's checksum and the move into place overlap the next file's
    // transfer.
    if (context)
        context->transferred();

    QString note;
    LocalState after{};
    try {
        const auto now = localState(localPath);
        if (!now || now->size != st->size || !sameDate(now->modified, st->modified))
            throw PemoError::sourceChanged(localPath);
        after = *now;
        if ((uploaded.size ? *uploaded.size : fs.stat(target, stop).size) != after.size)
            throw PemoError::verificationFailed(remotePath);
        note = verify(localPath, target, fs, job.mode, remotePath, stop);
    } catch (const PemoError& error) {
        if (!discardsCopy(error))
            throw;
        if (direct && existing) {
            if (context)
                context->setSource(st->size, st->modified, 0);
            throw unverifiedCopyKept(error, remotePath);
        }
        try {
            fs.removeFile(target, stop);
        } catch (...) {
        }
        throw;
    }
    throwIfCancelled(stop);

    if (!direct) {
        if (keep) {
            try {
                requireFree(remotePath, fs, stop);
                fs.rename(target, remotePath, stop);
            } catch (...) {
                try {
                    fs.removeFile(target, std::stop_token());
                } catch (...) {
                }
                throw;
            }
        } else {
            if (permissions && !uploaded.permitted) {
                try {
                    fs.setPermissions(target, *permissions, stop);
                } catch (...) {
                }
            }
            const bool needsSwap = context && existing && context->needsRemovalBeforeRename();
            const bool swapped = fs.replaceFile(remotePath, target, needsSwap, stop, remoteBackupPath(record));
            if (context && swapped && !needsSwap)
                context->learnRemovalBeforeRename();
        }
    }
    if (st->modified && !uploaded.dated) {
        try {
            fs.setModificationDate(remotePath, *st->modified, stop);
        } catch (...) {
        }
    }
    if (context)
        context->directories().recordItem(
            record.bookmarkID, parent,
            FileItem{name, remotePath, false, false, after.size, st->modified,
                     existing ? existing->permissions : std::nullopt});
    return note;
}

} // namespace pemo
