#pragma once

// The upload job body: the local file into the job's server part (or straight to the
// destination where the server writes atomically), verified, then renamed into place.

#include "TransferJob.hpp"

namespace pemo {

// Returns the verification note or throws. Without a context it copies all the same,
// reports nothing and learns nothing: it asks the server where the engine's listings would
// answer.
QString runUpload(const TransferJob& job, TransferJobContext* context);

// Where an earlier attempt of the job ended inside the swap of its copy with the file it
// replaces (RemoteFileSystem::replaceFile with remoteBackupPath), completes it when the copy
// is in place or puts the old file back when it is not; no backup stays. True when there
// was one.
bool finishInterruptedReplace(const TransferRecord& record, RemoteFileSystem& fs, std::stop_token stop);

} // namespace pemo
