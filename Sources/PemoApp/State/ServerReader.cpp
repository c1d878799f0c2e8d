#include "State/ServerReader.hpp"

namespace pemo {

bool ServerReader::lostUnanswered(const RemoteFileSystem& fs, std::optional<quint64> before, std::exception_ptr failure)
{
    // A server that says the connection is lost (an SFTP status) has answered: its words count.
    return errorKind(failure) == PemoError::Kind::connectionLost && !fs.isConnected() && before
           && fs.receivedSoFar() == before;
}

} // namespace pemo
