// The download job body and the checks that both job bodies share.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "LocalPaths.hpp"
#include "PemoError.hpp"
#include "Posix/LocalMove.hpp"
#include "Posix/UniqueFd.hpp"
#include "TransferEngine.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

void forceToDisk(const QString& path)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

void setModified(const QString& path, const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    times[1].tv_nsec = long((ms - qint64(times[1].tv_sec) * 1000) * 1000000);
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Moves the copy into place only where nothing carries the destination name; a copy that
// cannot go there is discarded.
void moveExclusively(const QString& part, const QString& destination)
{
    try {
        moveWithoutReplacing(part, destination);
    } catch (const PemoError&) {
        QFile::remove(part);
        throw;
    }
}

} // namespace

std::optional<TransferEngine::LocalState> TransferEngine::localState(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    const QDateTime modified = info.lastModified().toUTC();
    return LocalState{info.size(), modified.isValid() ? std::optional(modified) : std::nullopt};
}

bool TransferEngine::sameDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    if (!a || !b)
        return !a && !b;
    return std::abs(a->msecsTo(*b)) < 10;
}

QString TransferEngine::verify(const QString& local, const QString& remotePath, RemoteFileSystem& fs,
                               TransferVerification mode, const QString& failurePath, std::stop_token stop,
                               const std::optional<std::optional<FileChecksum>>& asked)
{
    const QString sizeNote = L(u"Größe geprüft"_s, u"size verified"_s);
    if (mode == TransferVerification::off)
        return sizeNote;
    // The local SHA-256 (what SSH servers report) is taken while the server works on its own.
    std::stop_source hashStop;
    const std::stop_callback forward(stop, [&] { hashStop.request_stop(); });
    auto localSHA256 = std::async(std::launch::async, [&local, token = hashStop.get_token()] {
        return FileChecksum::hash(local, FileChecksum::Algorithm::sha256, token);
    });
    const auto settle = qScopeGuard([&] {
        hashStop.request_stop();
        if (localSHA256.valid())
            localSHA256.wait();
    });
    const bool readBack = mode == TransferVerification::full;
    std::optional<FileChecksum> checksum;
    if (!asked)
        checksum = fs.checksum(remotePath, readBack, stop);
    else if (*asked)
        checksum = *asked;
    else if (readBack)
        checksum = fs.readBackChecksum(remotePath, stop);
    if (!checksum) {
        throwIfCancelled(stop);
        return sizeNote;
    }
    const QString hash = checksum->algorithm == FileChecksum::Algorithm::sha256
                             ? localSHA256.get()
                             : FileChecksum::hash(local, checksum->algorithm, stop);
    if (hash != checksum->hex)
        throw PemoError::verificationFailed(failurePath);
    const QString name = displayName(checksum->algorithm);
    return checksum->readBack ? L(name + u" geprüft (zurückgelesen)"_s, name + u" verified (read back)"_s)
                              : L(name + u" geprüft"_s, name + u" verified"_s);
}

QString TransferEngine::runDownload(const TransferRecord& record, RemoteFileSystem& fs, TransferVerification mode,
                                    bool keep, TransferEngine* engine, std::stop_token stop)
{
    const QString& localPath = record.localPath;
    // The destination comes from a server name joined to a local folder; it must name a
    // file in that folder and nothing else, before anything is asked or made.
    const QFileInfo destination(localPath);
    if (localPathBelow(destination.path(), destination.fileName()) != localPath)
        throw PemoError::localFile(localPath, L(u"Kein gültiger lokaler Pfad"_s, u"Not a valid local path"_s));
    const QString partPath = localPath + partSuffix;

    const FileItem item = fs.stat(record.remotePath, stop);
    if (engine)
        engine->setTotalBytes(record.id, item.size);

    createLocalFolders(destination.path());

    qint64 offset = 0;
    if (const auto part = localState(partPath)) {
        if (record.sourceSize && *record.sourceSize == item.size && sameDate(record.sourceModified, item.modified)
            && *record.sourceSize >= part->size)
            offset = part->size;
        else
            QFile::remove(partPath);
    }
    if (engine)
        engine->setSource(record.id, item.size, item.modified, offset);

    // The server hashes its file while the bytes come: the check of the source after the
    // transfer tells whether that checksum still describes it.
    std::stop_source checksumStop;
    const std::stop_callback forwardStop(stop, [&] { checksumStop.request_stop(); });
    std::future<std::optional<FileChecksum>> serverChecksum;
    if (mode != TransferVerification::off)
        serverChecksum = std::async(std::launch::async, [&fs, &record, token = checksumStop.get_token()] {
            try {
                return fs.serverChecksum(record.remotePath, token);
            } catch (...) {
                return std::optional<FileChecksum>();
            }
        });
    const auto settleChecksum = qScopeGuard([&] {
        checksumStop.request_stop();
        if (serverChecksum.valid())
            serverChecksum.wait();
    });

    // A part file as long as the server file holds it all; asking for the bytes after its
    // end fails on servers that answer ranges strictly.
    if (offset == 0 || offset < item.size) {
        const TransferProgress progress = [engine, id = record.id](qint64 position) {
            if (engine)
                engine->progress(id, position);
        };
        fs.download(record.remotePath, partPath, offset, progress, stop);
    }
    throwIfCancelled(stop);

    // Writing the copy back to disk overlaps its verification; the rename waits for both.
    auto flushed = std::async(std::launch::async, [partPath] { forceToDisk(partPath); });
    QString note;
    try {
        const FileItem after = fs.stat(record.remotePath, stop);
        if (after.size != item.size || !sameDate(after.modified, item.modified))
            throw PemoError::sourceChanged(record.remotePath);
        const auto copy = localState(partPath);
        if (!copy || copy->size != after.size)
            throw PemoError::verificationFailed(localPath);
        std::optional<std::optional<FileChecksum>> asked;
        if (serverChecksum.valid())
            asked = serverChecksum.get();
        throwIfCancelled(stop);
        note = verify(partPath, record.remotePath, fs, mode, localPath, stop, asked);
    } catch (const PemoError& error) {
        if (discardsCopy(error))
            QFile::remove(partPath);
        throw;
    }
    throwIfCancelled(stop);

    flushed.wait();
    if (keep) {
        moveExclusively(partPath, localPath);
    } else {
        if (QFileInfo(localPath).isDir())
            throw PemoError::alreadyExists(localPath);
        if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(localPath).constData()) != 0)
            throw localFileError(errno, localPath);
    }
    if (item.modified)
        setModified(localPath, *item.modified);
    return note;
}

} // namespace pemo
