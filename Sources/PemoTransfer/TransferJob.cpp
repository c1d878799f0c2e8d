/*
 * Picks the body for a job: a download runs runDownload, any other direction runUpload.
 */
#include "TransferJob.hpp"

#include "DownloadJob.hpp"
#include "UploadJob.hpp"

namespace pemo {

QString runTransfer(const TransferJob& job, TransferJobContext& context)
{
    return job.record.direction == TransferDirection::download ? runDownload(job, &context) : runUpload(job, &context);
}

} // namespace pemo
