#pragma once

// The part of folder synchronisation that touches the disks: it scans the local and the
// server tree, has the planner compare them, and later carries out the confirmed actions.
// Renames, deletions and folder creations happen at once, in the order of the actions; every
// file copy comes back in one batch for the caller to hand to the transfer engine. Nothing here keeps state
// between calls. Everything blocks its caller's thread, which must not be the main thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <stop_token>

#include "ActivityLog.hpp"
#include "RemoteFileSystem.hpp"
#include "SyncPlanner.hpp"
#include "TransferModels.hpp"

namespace pemo::SyncRunner {

// A local tree as far as it could be read.
struct LocalScan {
    QList<SyncEntry> entries;
    // Relative paths of the folders whose contents could not be read completely, the root as
    // the empty text. What lies below them is unknown, so nothing there may be taken as absent.
    QStringList unreadable;
};

// Both trees as a preview saw them; execute() deletes only what is still exactly so.
struct Scans {
    LocalScan local;
    QList<SyncEntry> remote;
};

struct Preview {
    QList<SyncAction> actions;
    // The destination tree without excluded entries, in scan order: the server tree in
    // upload mode, otherwise the local tree.
    QList<SyncEntry> destination;
    bool deletionBlockedByEmptySource = false;
    // To be handed to execute() with the actions.
    Scans scans;
};

struct Summary {
    qint64 transfers = 0;
    // Local entries moved to the Trash plus server entries deleted.
    qint64 deletions = 0;
    qint64 renames = 0;
    // Actions that did nothing: no step (disabled, conflicts left at skip) or a deletion held
    // back because its entry is no longer as the preview saw it.
    qint64 skipped = 0;

    bool operator==(const Summary&) const = default;
};

struct Outcome {
    Summary summary;
    // The file copies, in the order of the actions, to be queued as one batch.
    QList<TransferRecord> transfers;
};

// Files (links of any kind among them) in walk order, then folders in walk order; hidden
// entries included. Never fails.
QList<SyncEntry> scanLocal(const QString& root);
LocalScan scanLocalTree(const QString& root);

// Every entry below the root in walk order, hidden ones included. Throws the backend's
// errors, and strayEntry() when a listing names an entry outside the folder listed.
QList<SyncEntry> scanRemote(RemoteFileSystem& fs, const QString& root, std::stop_token stop);

// The plan for the two trees; dates are compared only where the backend keeps them.
QList<SyncAction> preview(RemoteFileSystem& fs, const QString& localRoot, const QString& remoteRoot,
                          const SyncOptions& options, std::stop_token stop);
Preview previewDetailed(RemoteFileSystem& fs, const QString& localRoot, const QString& remoteRoot,
                        const SyncOptions& options, std::stop_token stop);

// Carries out the actions as the user left them. `seen` are the scans of the preview the
// actions come from: a deletion goes ahead only when its entry, and for a folder everything
// below it, is still as seen then, and no folder around or below it went unread; otherwise
// it is skipped with a warning in the log. A copy goes into the destination's existing
// spelling of its parent folders (one that differs only in its Unicode form). The first
// failing step ends the run with its error: what was done stays done and no copy comes back.
// Without a log nothing is logged.
Outcome execute(const QList<SyncAction>& actions, const Scans& seen, RemoteFileSystem& fs, const QString& localRoot,
                const QString& remoteRoot, const QUuid& bookmarkID, ActivityLog* log, std::stop_token stop);

} // namespace pemo::SyncRunner
