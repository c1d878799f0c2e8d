#pragma once

// The checks that both job bodies share.

#include <QDateTime>
#include <QString>

#include <optional>
#include <stop_token>

#include "FileChecksum.hpp"
#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

// Below this size, the work a second thread could take over (hashing, the server's checksum,
// the flush to disk) takes less time than the thread itself: the job thread does it in turn.
inline constexpr qint64 overlapFrom = qint64(1) << 20;

// Compares a local file with the server file as the mode asks; throws
// PemoError::verificationFailed(failurePath) on a mismatch. asked: what the server answered
// when its checksum was asked for already; it is not asked again.
QString verify(const QString& local, const QString& remotePath, RemoteFileSystem& fs, TransferVerification mode,
              const QString& failurePath, std::stop_token stop,
              const std::optional<std::optional<FileChecksum>>& asked = std::nullopt);

struct LocalState {
    qint64 size;
    std::optional<QDateTime> modified;
};
// Size and date of a local file; nothing for a folder or what cannot be read.
std::optional<LocalState> localState(const QString& path);

// Equal within 0.01 s, or both absent.
bool sameDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

} // namespace pemo
