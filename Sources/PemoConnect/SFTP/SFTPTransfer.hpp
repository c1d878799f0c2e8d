#pragma once

// Moving file contents over an SFTPClient: the download and upload loop that every backend
// speaking SFTP shares. Both keep several requests in flight and top them up as the oldest
// are answered, so the connection never runs empty between batches; progress and stops go
// by batches of a fixed number of pieces.

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "RemoteFileSystem.hpp"
#include "SFTP/SFTPClient.hpp"

namespace pemo {

// How a transfer cuts its file: every READ asks for pieceLength bytes and every WRITE
// carries at most that many; piecesPerBatch requests are in flight at a time, and a batch
// of that many pieces ends with one progress call (and, an upload, is one local read).
struct SFTPTransferShape {
    quint32 pieceLength = 0;
    int piecesPerBatch = 0;

    qint64 batchLength() const { return qint64(pieceLength) * piecesPerBatch; }
};

// Writes the remote file from resumeFrom on into the local file, in file order.
//
// The local file is cut to the offset first. A resume offset beyond what the local file
// holds, or beyond the size of the remote file, starts over at 0 (the local file is
// emptied), so the result never holds a gap or stale bytes. A local file that cannot be
// created: PemoError::localFile "Cannot create “<path>”."; other local failures are
// PemoError::localFile naming the path. A READ answered with a reply that is neither DATA nor
// STATUS, or with more bytes than asked for, is an unexpected reply.
//
// progress receives the absolute position after every batch and at the end. A stop is
// looked at between batches; while replies are awaited it leaves them a moment to come in
// and then gives up, so a silent server cannot hold the call. The remote handle is closed
// without waiting for the reply.
//
// With expectedSize (the file's size as the caller last learned it), the first reads ask only
// for the pieces up to one byte past that size (at most a batch; a longer file is read on as
// usual), and an FSTAT goes with them: when the file ends within them, its answer is returned
// as the file's item (what stat() would give just after the download), and its size spares
// the read that would ask a short last piece for more. Nothing otherwise.
std::optional<FileItem> downloadOverSFTP(SFTPClient& client, const QString& remotePath, const QString& localPath,
                                         qint64 resumeFrom, std::optional<qint64> expectedSize,
                                         const TransferProgress& progress, const SFTPTransferShape& shape,
                                         std::stop_token stop);

// The first reads of a download from from on and the FSTAT behind them, exactly as
// downloadOverSFTP() sends them with expectedSize, which leave together: pieces of
// shape.pieceLength up to one byte past expectedSize, at most a batch.
struct SFTPFirstReads {
    quint64 from = 0;
    quint32 pieceLength = 0;
    std::vector<SFTPClient::PendingRequest> reads; // in file order
    std::optional<SFTPClient::PendingRequest> fstat;
};
SFTPFirstReads startFirstReads(SFTPClient& client, const QByteArray& handle, qint64 from, qint64 expectedSize,
                               const SFTPTransferShape& shape);

// The first requests of a download from the start: a STAT of the file and an OPEN for
// reading, which leave together; and, once both were answered, perhaps the first reads
// through that handle with the STAT's size (SFTPPrefetch sends them).
struct SFTPDownloadStart {
    SFTPClient::PendingRequest stat;
    SFTPClient::PendingRequest open;
    std::optional<SFTPFirstReads> firstReads = {};
};
SFTPDownloadStart startDownloadOverSFTP(SFTPClient& client, const QString& remotePath);

// downloadOverSFTP() from 0 with the size that a STAT of the file tells as expectedSize; the
// STAT leaves together with the OPEN, and known receives its item before the local file is
// touched. A STAT that fails fails the call with its error, as stat() would.
//
// sentAhead: the call's STAT and OPEN, sent earlier by startDownloadOverSFTP(); they are
// taken instead of new ones when both succeeded. When either failed, the file may have
// changed since: they are dropped (a handle the OPEN got is closed) and new ones sent, so
// that the call fails as it would have without them. Its first reads stand in for the
// call's own when they are the very requests it would send; one the server refused is sent
// again, so that a failure is the call's own.
DownloadSeen statAndDownloadOverSFTP(SFTPClient& client, const QString& remotePath, const QString& localPath,
                                     const std::function<void(const FileItem&)>& known,
                                     const TransferProgress& progress, const SFTPTransferShape& shape,
                                     std::stop_token stop, std::optional<SFTPDownloadStart> sentAhead = {});

// Writes the local file from resumeFrom on into the remote file, batch by batch, with the
// next batch's writes leaving while the last ones are still being answered.
//
// The remote file is truncated when the upload starts at 0, and kept otherwise; a resume
// offset beyond the local file's size starts over at 0. A local file that cannot be opened:
// PemoError::localFile "<path>: <reason>". progress receives the absolute position once
// every write of a batch has been answered. A write or a CLOSE the server refuses fails the
// upload. Stops as for downloads; a failure before the CLOSE was sent closes the handle, and
// once sent it is never sent again (the server may reuse the handle at once).
//
// The requests in closing and the CLOSE leave right behind the last writes, together with
// them, without waiting for their answers; their answers (a refusal only leaves them out of
// the result) tell the size and whether the date is set.
struct UploadClosing {
    std::optional<QDateTime> date; // FSETSTAT of the file's access and modification time
    bool askSize = false;          // FSTAT
};
UploadEnd uploadOverSFTP(SFTPClient& client, const QString& localPath, const QString& remotePath, qint64 resumeFrom,
                         const UploadClosing& closing, const TransferProgress& progress,
                         const SFTPTransferShape& shape, std::stop_token stop);

} // namespace pemo
