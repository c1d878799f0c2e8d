#pragma once

// Turns a saved server into a connected backend: picks the backend by kind and sign-in
// method, reads the stored secret and hands each backend exactly the settings it needs.

#include <QString>

#include <memory>
#include <stop_token>

#include "ConnectionPolicy.hpp"
#include "Keychain.hpp"
#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

namespace ConnectionFactory {

// The connected backend of bookmark. Runs on a worker thread and blocks until the backend is
// connected (the SSH kinds), including any time the user takes to answer host-key and ssh
// questions.
//
// A kind without a backend fails with PemoError::unsupported(displayName(kind)) before
// anything else happens: the secret store is not asked and nothing is contacted. Otherwise
// the secret comes from secrets (a failure of the store ends the attempt with its error;
// nothing stored means the empty text). The policy's known hosts and host-key question serve
// only the SFTP backend; its strict flag and ssh prompt go only to the system-SSH backend,
// which gets no stored secret since ssh asks through the prompt itself. Both questions get
// stop. The backends' own errors pass unchanged; a stop ends the attempt with
// PemoError::cancelled.
std::shared_ptr<RemoteFileSystem> connect(const Bookmark& bookmark, SecretStore& secrets,
                                          const ConnectionPolicy& policy, std::stop_token stop);

// Whether the bookmark's server can be reached, asked before anyone is asked for its
// password: a TCP connection to its host and port, closed at once. Throws
// PemoError::hostUnreachable(host) when none can be made within 15 seconds,
// PemoError::cancelled on a stop. Nothing is tried for system SSH (ssh's own configuration
// may name another host or a proxy), for a kind that curl reaches through a proxy named in
// the environment, nor for a kind without a backend.
void checkReachable(const Bookmark& bookmark, std::stop_token stop);

// The S3 region of bookmark: its region when set; else, for a host "s3.<region>.<domain>…"
// whose second label is not the provider's own domain, that label; else "us-east-1". Never
// empty.
QString region(const Bookmark& bookmark);

// Whether connect() opens the same server with the same sign-in for both: every field it
// reads is equal. A backend opened for one may then serve the other.
bool opensSameConnection(const Bookmark& a, const Bookmark& b);

} // namespace ConnectionFactory

} // namespace pemo
