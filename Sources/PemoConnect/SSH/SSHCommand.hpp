#pragma once

// A command run on a channel of its own, next to the other channels of the same session.

#include <QByteArray>

#include <optional>
#include <stop_token>

namespace pemo {

class SSHSessionThread;

// Runs command on a new channel of the session and returns what it writes to its standard
// output; nothing when the channel cannot be opened or the command refused, when the output
// grows beyond maxOutput bytes, when the session ends first, or on a stop.
std::optional<QByteArray> runSSHCommand(SSHSessionThread& session, const QByteArray& command, qsizetype maxOutput,
                                        std::stop_token stop);

} // namespace pemo
