#pragma once

// One run of curl for an FTP operation, and reruns of the failures that are worth another
// try. The configuration text never appears among curl's arguments: it goes through curl's
// standard input, or, when that carries upload data, through a pipe that only this child
// holds (as its descriptor 3). Nothing of it is written to disk.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stop_token>

#include "RemoteFileSystem.hpp"

namespace pemo {

struct CurlResult {
    int status = 0;         // curl's exit status, 0 for success; the signal number when signalled
    bool signalled = false; // curl was ended by a signal
    QByteArray output;      // its standard output, unchanged
    QString error;          // its standard error, decoded as UTF-8
    bool outputTooLarge = false; // output passed outputLimit; curl was ended and the rest dropped
};

struct CurlRun {
    static constexpr qsizetype uploadChunk = 262144;
    static constexpr std::chrono::milliseconds tickInterval{250};
    // How long a stopped upload may take to hand the server what curl holds already.
    static constexpr std::chrono::milliseconds uploadStopGrace{5000};
    // A folder listing larger than this is not read into memory.
    static constexpr qsizetype defaultOutputLimit = 128 * 1024 * 1024;
    // Error text beyond this is drained and dropped.
    static constexpr qsizetype errorLimit = 64 * 1024;

    QString program;
    QStringList arguments; // the operation's own, after those naming the configuration
    QByteArray config;
    // When set, curl's standard input is this file's data from its current position.
    int uploadFrom = -1;
    QString uploadPath; // names that file in read errors
    qint64 startOffset = 0;
    // After each chunk handed to curl: startOffset plus the bytes handed over so far.
    TransferProgress progress;
    // Called on the calling thread every tickInterval while curl runs after its input ended.
    std::function<void()> tick;
    qsizetype outputLimit = defaultOutputLimit;
};

// Runs curl to its end. Throws notStarted() when it cannot be started, the read error of
// the upload file, and PemoError::cancelled() once curl has ended when stop was requested,
// whatever its status. A failed run is a result, not an error. A stop terminates curl, except
// in an upload: there curl's input ends, so that the server is left with exactly the bytes
// curl was given, and curl is terminated only when it has not ended uploadStopGrace later.
CurlResult runCurl(const CurlRun& run, std::stop_token stop);

// Status 52, 55 or 56, or the server's reply 421 in the error text.
bool isTransient(const CurlResult& result);

// runCurl() and up to three reruns while the result is transient, after 0.2, 0.4 and 0.6 s;
// the last result is returned as it is. Errors thrown by a run end it at once.
CurlResult runCurlRetrying(const CurlRun& run, std::stop_token stop);

} // namespace pemo
