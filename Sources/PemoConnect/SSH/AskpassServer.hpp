#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "ConnectionPolicy.hpp"

namespace pemo {

// The prompt relay of one system-SSH connection: a private folder
// /tmp/pemo-<uid>-<8 hex digits> (0700) holding the askpass script, the socket it talks to
// and a lock file the relay keeps locked while it lives. ssh runs the script with
// SSH_ASKPASS / SSH_ASKPASS_REQUIRE=force and PEMO_ASKPASS_SOCKET = socketPath(); each run is
// one question for the handler.
class AskpassServer final {
public:
    // Removes the folders that relays of this user left when their process ended without
    // stop() (killed, crashed), then creates the folder, the script and the listening socket
    // and starts accepting. Throws std::system_error when the folder, its lock file or the
    // script cannot be made, PemoError::generic "socket", "socket path" or "bind" for the
    // socket; nothing is left behind then.
    explicit AskpassServer(SSHPromptHandler handler);
    // Stops, like stop().
    ~AskpassServer();

    AskpassServer(const AskpassServer&) = delete;
    AskpassServer& operator=(const AskpassServer&) = delete;

    // Closes the socket, asks open questions to stop (their scripts fail), waits for the
    // relay's threads and removes the folder with everything in it. Only the first call acts;
    // it may come from any thread except one of the handler's own calls.
    void stop();

    const QString& socketPath() const; // "ask.sock" in directory()
    const QString& helperPath() const; // "askpass.sh" in directory()
    const QString& directory() const;  // where the backend also puts ssh's sharing socket

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace pemo
