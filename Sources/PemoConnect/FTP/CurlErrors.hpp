#pragma once

// What a failed curl run means for the user, by curl's exit status and, where that says
// little, by the server's reply code in curl's message.

#include <QString>

#include "FTP/CurlRun.hpp"

namespace pemo {

// Returns for status 0, whatever the error text holds. Otherwise throws the PemoError of the
// failure, naming host (the server's) or path (the operation's, as its caller gave it). A
// curl ended by a terminating signal (SIGTERM, SIGKILL, SIGINT, SIGHUP) throws
// PemoError::cancelled(): it was stopped, it did not fail.
void checkCurlResult(const CurlResult& result, const QString& host, const QString& path);

} // namespace pemo
