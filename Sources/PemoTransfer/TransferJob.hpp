#pragma once

// One file copy as the engine hands it to a job body, and the narrow interface through
// which the body reports to the queue. The bodies (runDownload, runUpload) know nothing of
// the engine beyond it.

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "DirectoryListingCache.hpp"
#include "Models.hpp"
#include "RemoteFileSystem.hpp"
#include "TransferModels.hpp"

namespace pemo {

// A download writes "<local path>.pemopart" beside its destination until the copy is whole.
inline const QString partFileSuffix = QStringLiteral(".pemopart");

struct TransferJob {
    TransferRecord record; // as it was when the job started
    std::shared_ptr<RemoteFileSystem> fs;
    TransferVerification mode;
    bool keep; // never replace an existing target
    std::stop_token stop;
    // Read from the store at start: an earlier run may have begun its replacement before
    // the store held anything of its source.
    bool restored = false;
};

// What a job body tells the queue about its job and asks of it, from the job's thread. No
// call waits on I/O.
class TransferJobContext {
public:
    virtual ~TransferJobContext() = default;

    // The source's size as soon as it is known; shown, written with setSource.
    virtual void setTotalBytes(qint64 size) = 0;
    // The source's size and date and the offset the copy resumes from; written at once.
    virtual void setSource(qint64 size, const std::optional<QDateTime>& modified, qint64 transferred) = 0;
    // The absolute position the copy has reached.
    virtual void progress(qint64 bytes) = 0;
    // Every byte has moved: what is left (the flush to disk, the wait for the server's
    // checksum, the move into place) takes no place under the bookmark's limit, so that its
    // next job transfers meanwhile. The job stays running until the body returns. As many
    // jobs of a bookmark as its limit may finish so at once; beyond that, nothing changes.
    virtual void transferred() = 0;
    // After transferred(): the copy waits only for the disk, together with the others
    // finishing then, so it holds neither a slot nor a finishing place until the body returns.
    // The more finish together, the fewer flushes they cost.
    virtual void waitingForDisk() = 0;
    // The destination folders' listings, shared by the jobs of every bookmark.
    virtual DirectoryListingCache& directories() = 0;
    // Whether the job's server refused a plain rename over an existing file before.
    virtual bool needsRemovalBeforeRename() = 0;
    virtual void learnRemovalBeforeRename() = 0;
};

// Copies one file; returns the verification note or throws.
using JobBody = std::function<QString(const TransferJob& job, TransferJobContext& context)>;

// The body that runs a download or an upload by the job's direction.
QString runTransfer(const TransferJob& job, TransferJobContext& context);

} // namespace pemo
