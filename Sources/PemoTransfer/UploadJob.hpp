#pragma once

// The upload job body: the local file into the job's server part (or straight to the
// destination where the server writes atomically), verified, then renamed into place.

#include "TransferJob.hpp"

namespace pemo {

// Returns the verification note or throws. Without a context it copies all the same,
// reports nothing and learns nothing: it asks the server where the engine's listings would
// answer.
QString runUpload(const TransferJob& job, TransferJobContext* context);

} // namespace pemo
