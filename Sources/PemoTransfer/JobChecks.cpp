/*
 * Reads a local file's size and date, compares dates with a tolerance, and checks a copy's content
 * against the server's checksum. The download job compares size and date first and then calls
 * verify, which compares no sizes itself and returns a note of what was checked.
 */
#include "JobChecks.hpp"

#include <QFileInfo>
#include <QScopeGuard>

#include <cstdlib>
#include <future>

#include "L10n.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

std::optional<LocalState> localState(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    const QDateTime modified = info.lastModified().toUTC();
    // An invalid date becomes an absent one, which sameDate matches only with another absent one.
    return LocalState{info.size(), modified.isValid() ? std::optional(modified) : std::nullopt};
}

bool sameDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    if (!a || !b)
        return !a && !b;
    // The limit is exclusive and works in both directions: 9 ms apart is equal, 10 ms is not.
    return std::abs(a->msecsTo(*b)) < 10;
}

QString verify(const QString& local, const QString& remotePath, RemoteFileSystem& fs, TransferVerification mode,
              const QString& failurePath, std::stop_token stop,
              const std::optional<std::optional<FileChecksum>>& asked)
{
    const QString sizeNote = L(u"Größe geprüft"_s, u"size verified"_s);
    if (mode == TransferVerification::off)
        return sizeNote;
    // The local SHA-256 (what SSH servers report) of a large file is taken while the server
    // works on its own.
    std::stop_source hashStop;
    // A stop source of its own lets the hash thread be ended on an early return or an error too,
    // not only when the job is stopped.
    const std::stop_callback forward(stop, [&] { hashStop.request_stop(); });
    std::future<QString> localSHA256;
    if (QFileInfo(local).size() >= overlapFrom)
        localSHA256 = std::async(std::launch::async, [&local, token = hashStop.get_token()] {
            return FileChecksum::hash(local, FileChecksum::Algorithm::sha256, token);
        });
    // The thread refers to `local`, so it must end before this call does. Requesting the stop
    // first avoids waiting for a hash no longer needed; after get() the future is invalid and the
    // wait is skipped.
    const auto settle = qScopeGuard([&] {
        hashStop.request_stop();
        if (localSHA256.valid())
            localSHA256.wait();
    });
    const bool readBack = mode == TransferVerification::full;
    std::optional<FileChecksum> checksum;
    // Not asked yet: ask now. Asked and answered: take the answer. Asked without an answer: only
    // full mode goes on to read the file back.
    if (!asked)
        checksum = fs.checksum(remotePath, readBack, stop);
    else if (*asked)
        checksum = *asked;
    else if (readBack)
        checksum = fs.readBackChecksum(remotePath, stop);
    if (!checksum) {
        // A stop may be why the checksum is missing; the job must then end as cancelled, not with
        // a note.
        throwIfCancelled(stop);
        return sizeNote;
    }
    // The hash begun early serves only when the server's checksum is SHA-256 too; otherwise the
    // file is hashed here with the server's algorithm.
    const QString hash = checksum->algorithm == FileChecksum::Algorithm::sha256 && localSHA256.valid()
                             ? localSHA256.get()
                             : FileChecksum::hash(local, checksum->algorithm, stop);
    if (hash != checksum->hex)
        throw PemoError::verificationFailed(failurePath);
    const QString name = displayName(checksum->algorithm);
    return checksum->readBack ? L(name + u" geprüft (zurückgelesen)"_s, name + u" verified (read back)"_s)
                              : L(name + u" geprüft"_s, name + u" verified"_s);
}

} // namespace pemo
