#pragma once

// Checksum shells run on channels of their own, next to the other channels of the same session.

#include <QByteArray>

#include <memory>
#include <optional>
#include <stop_token>

namespace pemo {

class ChecksumShell;
class SSHSessionThread;

// A checksum shell on a new channel of the session, its input set; nullptr once the session
// has ended. The channel ends with the shell's close() or the session.
std::shared_ptr<ChecksumShell> startSSHChecksumShell(SSHSessionThread& session, qsizetype replyLimit);

} // namespace pemo
