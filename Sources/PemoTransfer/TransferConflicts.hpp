#pragma once

// Planned copies whose destination already holds a file: finding them (one listing per
// server folder, at most four at a time), deciding them by the bookmark's policy, and
// applying the answers, with free numbered names for "keep both".

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "RawValue.hpp"
#include "RemoteFileSystem.hpp"
#include "TransferModels.hpp"

namespace pemo {

// A planned copy whose target exists. For an upload the source is the local file and the
// target the server entry; for a download the other way round.
struct TransferConflict {
    TransferRecord record;
    qint64 sourceSize;
    std::optional<QDateTime> sourceModified;
    qint64 targetSize;
    std::optional<QDateTime> targetModified;

    bool operator==(const TransferConflict&) const = default;

    const QUuid& id() const { return record.id; }
    // localPath for a download, remotePath for an upload.
    const QString& targetPath() const;
    // Equal sizes and both dates known, at most 2 s apart.
    bool isIdentical() const;
    // Both dates known and the source more than 2 s later.
    bool sourceIsNewer() const;
};

size_t qHash(const TransferConflict& conflict, size_t seed = 0);

enum class ConflictChoice { replace, skip, keepBoth };

inline constexpr std::array<ConflictChoice, 3> allConflictChoices{ConflictChoice::replace, ConflictChoice::skip,
                                                                  ConflictChoice::keepBoth};

QString toRaw(ConflictChoice choice);
template <> std::optional<ConflictChoice> fromRaw<ConflictChoice>(const QString& raw);
inline QString id(ConflictChoice choice) { return toRaw(choice); }
// Chosen in the language in force at each call.
QString displayName(ConflictChoice choice);
size_t qHash(ConflictChoice choice, size_t seed = 0);

namespace TransferConflicts {

// Folders done and folders in total. Called from the listing threads, possibly at the same
// time; each count from 1 to the total comes exactly once, not necessarily in order.
using Progress = std::function<void(int done, int total)>;

// The records (all of one bookmark) whose target exists, in input order. A destination
// folder that does not exist counts as empty; any other listing failure is thrown, since
// an unknown folder must never pass for an empty one. Throws PemoError::cancelled() when
// stopped by the end of a listing pass.
QList<TransferConflict> find(const QList<TransferRecord>& records, RemoteFileSystem& fs, const Progress& progress,
                             std::stop_token stop);

// The policy's answer; nothing when the user must be asked.
std::optional<ConflictChoice> choice(const TransferConflict& conflict, ExistingFilePolicy policy);

struct Resolution {
    // The records to queue, in input order.
    QList<TransferRecord> records;
    // The records answered "keep both": queue them so that they never replace an existing
    // target, since their free name was free only when it was chosen.
    QSet<QUuid> protectedIDs;

    bool operator==(const Resolution&) const = default;
};

// Applies the answers (by record id; records without one pass unchanged). Server folders of
// uploads answered keepBoth are listed once each; a missing folder has no taken names, any
// other listing failure is thrown.
Resolution apply(const QHash<QUuid, ConflictChoice>& answers, const QList<TransferRecord>& records,
                 RemoteFileSystem& fs, std::stop_token stop);

// "<base> <n><extension>" for the first n = 2, 3, … that isTaken refuses; the extension
// begins at the first "." after the first character for .tar.gz, .tar.bz2 and .tar.xz,
// otherwise at the last "." after the first character.
QString freeName(const QString& name, const std::function<bool(const QString&)>& isTaken);

} // namespace TransferConflicts

} // namespace pemo
