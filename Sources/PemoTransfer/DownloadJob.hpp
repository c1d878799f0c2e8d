#pragma once

// The download job body: the server file into "<local path>.pemopart", resumed where the
// part file and the recorded source agree, verified, then moved into place.

#include "TransferJob.hpp"

namespace pemo {

// Returns the verification note or throws. Without a context it copies all the same and
// reports nothing.
QString runDownload(const TransferJob& job, TransferJobContext* context);

} // namespace pemo
