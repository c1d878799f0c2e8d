#pragma once

// The rules and texts of preparing an upload or a download in a window: which server folders
// an upload must create, and the banner, log and alert texts of the preparation. The flows
// themselves are members of SessionModel.

#include <QList>
#include <QString>
#include <QStringList>

#include "HiddenFiles.hpp"
#include "Models.hpp"
#include "TransferModels.hpp"

namespace pemo::TransferPreparation {

// The server folders, in the order given, that receive a remaining file or hold no planned
// file at all (empty folders of the selection); a folder above planned files of which none
// remains is left out.
QStringList neededDirectories(const QStringList& directories, const QList<TransferRecord>& planned,
                              const QList<TransferRecord>& remaining);

// Banner texts.
QString readingLocalFolders();
QString readingServerFolders();
// The existing-file search; with the folder counter from four folders on.
QString checkingExisting(int done = 0, int total = 0);
QString preparing();
QString creatingFolders(qsizetype count, qsizetype total);

// Log lines.
QString queuedUploads(qsizetype count, const QString& folder);
QString queuedDownloads(qsizetype count, const QString& folder);
QString transferCancelled();
// The first five names, " …" after them when there are more, and the file count.
QString hiddenLeftOut(const HiddenFinding& finding);
QString existingSkipped(qsizetype count);

// The alert shown when every file was skipped without a question.
QString nothingToTransferTitle();
QString nothingToTransfer(ExistingFilePolicy policy);

} // namespace pemo::TransferPreparation
