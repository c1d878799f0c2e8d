#pragma once

// The value types of folder synchronisation and the planner that compares a scanned local
// tree with a scanned server tree. Everything here is pure: no file system, no network, no
// clock. Relative paths are "/"-separated without a leading "/"; two spellings of a path
// that are canonically equivalent (composed and decomposed characters) are the same path,
// letter case counts.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "RawValue.hpp"

namespace pemo {

// One entry of a scanned tree. A missing date hashes differently from any present date.
struct SyncEntry {
    QString relativePath;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    bool isDirectory = false;

    bool operator==(const SyncEntry&) const = default;
};

size_t qHash(const SyncEntry& entry, size_t seed = 0);

// The direction of a synchronisation. The raw values are what a watched synchronisation
// stores, so they are a stored format.
enum class SyncMode { upload, download, twoWay };

inline constexpr std::array<SyncMode, 3> allSyncModes{SyncMode::upload, SyncMode::download, SyncMode::twoWay};

QString toRaw(SyncMode mode);
template <> std::optional<SyncMode> fromRaw<SyncMode>(const QString& raw);
inline QString id(SyncMode mode) { return toRaw(mode); }
// Chosen in the language in force at each call.
QString displayName(SyncMode mode);
size_t qHash(SyncMode mode, size_t seed = 0);

struct SyncOptions {
    SyncMode mode;
    // In a mirror mode, delete destination entries that the source lacks.
    bool deleteOrphans;
    // Seconds; the largest difference between two modification times that is still the same time.
    double timeTolerance;
    bool includeHidden;
    // Name patterns matched against single path components, never against a whole path.
    QStringList excludePatterns;
    // False when the server keeps no real modification times: equal sizes then mean equal.
    bool datesComparable;

    bool operator==(const SyncOptions&) const = default;

    // True when some component of the path is hidden (while hidden entries are left out) or
    // matches an exclude pattern; an entry below an excluded folder is therefore excluded too.
    // Empty components are ignored, so "" and "/" are never excluded.
    bool excludes(const QString& relativePath) const;
    // The same test for one path component.
    bool excludesName(const QString& name) const;
};

enum class SyncSide { local, remote };

inline constexpr std::array<SyncSide, 2> allSyncSides{SyncSide::local, SyncSide::remote};

QString toRaw(SyncSide side);
template <> std::optional<SyncSide> fromRaw<SyncSide>(const QString& raw);
SyncSide other(SyncSide side);
size_t qHash(SyncSide side, size_t seed = 0);

// A conflict does nothing until a resolution other than skip is chosen.
enum class SyncOperation { upload, download, deleteLocal, deleteRemote, conflict };

inline constexpr std::array<SyncOperation, 5> allSyncOperations{
    SyncOperation::upload, SyncOperation::download, SyncOperation::deleteLocal, SyncOperation::deleteRemote,
    SyncOperation::conflict};

QString toRaw(SyncOperation operation);
template <> std::optional<SyncOperation> fromRaw<SyncOperation>(const QString& raw);
size_t qHash(SyncOperation operation, size_t seed = 0);

enum class SyncReason { onlyLocal, onlyRemote, localNewer, remoteNewer, sizeDiffers, destinationNewer, undecidable };

inline constexpr std::array<SyncReason, 7> allSyncReasons{
    SyncReason::onlyLocal,   SyncReason::onlyRemote,       SyncReason::localNewer, SyncReason::remoteNewer,
    SyncReason::sizeDiffers, SyncReason::destinationNewer, SyncReason::undecidable};

QString toRaw(SyncReason reason);
template <> std::optional<SyncReason> fromRaw<SyncReason>(const QString& raw);
QString displayName(SyncReason reason);
size_t qHash(SyncReason reason, size_t seed = 0);

enum class ConflictResolution { overwrite, skip, rename, keepBoth };

inline constexpr std::array<ConflictResolution, 4> allConflictResolutions{
    ConflictResolution::overwrite, ConflictResolution::skip, ConflictResolution::rename,
    ConflictResolution::keepBoth};

QString toRaw(ConflictResolution resolution);
template <> std::optional<ConflictResolution> fromRaw<ConflictResolution>(const QString& raw);
inline QString id(ConflictResolution resolution) { return toRaw(resolution); }
QString displayName(ConflictResolution resolution);
size_t qHash(ConflictResolution resolution, size_t seed = 0);

// One planned change, one per relative path. The sheet edits resolution and isEnabled.
struct SyncAction {
    QString relativePath;
    SyncOperation operation;
    SyncReason reason;
    std::optional<SyncEntry> local;
    std::optional<SyncEntry> remote;
    // For a conflict: the side whose entry is copied; the other side is the destination.
    SyncSide conflictSource;
    // Consulted only for a conflict.
    ConflictResolution resolution;
    bool isEnabled;

    bool operator==(const SyncAction&) const = default;

    const QString& id() const { return relativePath; }
    // Of local when present, else of remote, else false.
    bool isDirectory() const;
    // A folder on one side and a file on the other.
    bool kindsDiffer() const;
};

// One executable step. Paths are relative to the synchronised local or server folder.
struct SyncStep {
    enum class Kind { upload, download, renameLocal, renameRemote, deleteLocal, deleteRemote };

    Kind kind;
    // upload, download, deletions: the relative path; renames: the old path.
    QString path;
    // upload, download: the path written ("as"); renames: the new path; empty for deletions.
    QString target;
    // Deletions only.
    bool isDirectory = false;

    // Copy the local entry at relativePath to `as` on the server.
    static SyncStep upload(const QString& relativePath, const QString& as) { return {Kind::upload, relativePath, as, false}; }
    // Copy the server entry at relativePath to `as` on this computer.
    static SyncStep download(const QString& relativePath, const QString& as) { return {Kind::download, relativePath, as, false}; }
    static SyncStep renameLocal(const QString& from, const QString& to) { return {Kind::renameLocal, from, to, false}; }
    static SyncStep renameRemote(const QString& from, const QString& to) { return {Kind::renameRemote, from, to, false}; }
    static SyncStep deleteLocal(const QString& relativePath, bool isDirectory) { return {Kind::deleteLocal, relativePath, {}, isDirectory}; }
    static SyncStep deleteRemote(const QString& relativePath, bool isDirectory) { return {Kind::deleteRemote, relativePath, {}, isDirectory}; }

    const QString& relativePath() const { return path; }
    const QString& as() const { return target; }
    const QString& from() const { return path; }
    const QString& to() const { return target; }

    bool operator==(const SyncStep&) const = default;
};

namespace SyncPlanner {

// The numbers shown before deletions are carried out.
struct DeletionSummary {
    // Destination entries removed by the enabled deletions, entries below a deleted folder
    // included; never less than the number of deletions.
    qint64 items = 0;
    // Entries of the destination tree; never less than the number of deletions.
    qint64 destinationItems = 0;
    // The deleted paths in action order, a folder's followed by "/".
    QStringList names;
    bool onServer = false;

    bool operator==(const DeletionSummary&) const = default;

    // items / destinationItems; 0 when there are no destination items.
    double share() const;
    // At least one item and more than half of the destination; exactly half is not large.
    bool isLarge() const;
};

// The form under which paths are compared (NFC): keys, sets and prefix tests use it.
QString pathKey(const QString& relativePath);

// The actions for the two scanned trees, sorted by path the way a file manager lists names
// (letter case ignored, digit runs by value, current locale). Conflicts are planned with
// resolution skip, every action enabled. Deletions only with deleteOrphans in a mirror
// mode, and none at all when the mirror's source side is empty.
QList<SyncAction> plan(const QList<SyncEntry>& local, const QList<SyncEntry>& remote, const SyncOptions& options);

// True when plan() refuses deletions because the source side is empty after exclusion
// while the destination is not.
bool deletionBlockedBecauseSourceIsEmpty(const QList<SyncEntry>& local, const QList<SyncEntry>& remote,
                                         const SyncOptions& options);

// Nothing when no enabled action deletes. `destination` is the destination tree without
// excluded entries: the server tree in upload mode, otherwise the local tree.
std::optional<DeletionSummary> deletionSummary(const QList<SyncAction>& actions, const QList<SyncEntry>& destination);

// The resolutions that can be carried out for this action, in allConflictResolutions
// order. When the two sides differ in kind, overwrite is left out (a file cannot be copied
// over a folder, nor a folder over a file), and so is keep both for a folder source and
// rename for a file source: a folder source needs the file moved aside for its contents, a
// file source must leave the folder, whose contents other actions address, where it is.
QList<ConflictResolution> resolutions(const SyncAction& action);

// The steps of one action (none, one or two). The sets are only consulted to choose a free
// conflict name and may hold paths in any Unicode spelling; steps() adds nothing to them.
// A resolution that resolutions() does not offer produces no step.
QList<SyncStep> steps(const SyncAction& action, const QSet<QString>& existingLocal,
                      const QSet<QString>& existingRemote, const QDateTime& now);

// The path beside relativePath for a moved-aside entry or a second copy: the name with
// " (conflict <UTC date>[ n])" before its last extension; never one of `existing`.
QString conflictName(const QString& relativePath, const QSet<QString>& existing, const QDateTime& now);

} // namespace SyncPlanner

} // namespace pemo
