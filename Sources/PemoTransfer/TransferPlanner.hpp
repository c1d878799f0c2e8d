#pragma once

// A selection of local or server files and folders expanded into transfer records and the
// folders that must exist at the destination before they are queued.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <stop_token>

#include "Models.hpp"
#include "RemoteFileSystem.hpp"
#include "TransferModels.hpp"

namespace pemo {

struct TransferPlan {
    QList<TransferRecord> records;
    // Server folders for an upload plan, local folders for a download plan; each folder
    // before the folders inside it.
    QStringList directories;

    bool operator==(const TransferPlan&) const = default;
};

namespace TransferPlanner {

// Folders are walked with hidden entries; links are copied as what they are and never
// entered. A location that does not exist becomes a record of size 0. Throws
// PemoError::localFile naming a folder whose contents cannot be read, since its files would
// otherwise silently be left out. Disk work: call it off the main thread.
TransferPlan uploads(const QStringList& localPaths, const QString& remoteDirectory, const QUuid& bookmarkID);

// Server folders are walked one after the other; the first walk error (or cancelled) is
// thrown. An entry whose name is no single path component is left out, so no local target
// lies outside localDirectory; one whose name no local file can carry (too long) or whose
// target lies behind a local link fails the plan with PemoError::localFile naming it. A
// folder takes the spelling of an existing local folder that differs only in its Unicode
// form. Creates nothing on disk.
TransferPlan downloadPlan(const QList<FileItem>& items, RemoteFileSystem& fs, const QString& localDirectory,
                          const QUuid& bookmarkID, std::stop_token stop);

// Creates each folder with its missing parents, in order; an existing folder is fine. The
// first failure is thrown as PemoError::localFile naming the folder; folders made before it
// stay.
void createLocalDirectories(const QStringList& paths);

// downloadPlan, then createLocalDirectories of its folders; the records alone.
QList<TransferRecord> downloads(const QList<FileItem>& items, RemoteFileSystem& fs, const QString& localDirectory,
                                const QUuid& bookmarkID, std::stop_token stop);

} // namespace TransferPlanner

} // namespace pemo
