/*
 * Turns the end of a curl run into a return or exactly one thrown error. The signal is looked at
 * before the status, because a signal number shares its field with the exit status and would be
 * read as one. The message text is searched only for statuses that do not settle the cause by
 * themselves.
 */
#include "FTP/CurlErrors.hpp"

#include <csignal>
#include <cstring>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "ServerText.hpp"
#include "TLSFailure.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

[[noreturn]] void refused(const QString& path, const QString& message)
{
    const QString shown = boundedServerText(message);
    throw PemoError::generic(L(u"Der Server hat die Aktion für „%1“ abgelehnt (%2)."_s.arg(path, shown),
                               u"The server refused the action for “%1” (%2)."_s.arg(path, shown)));
}

} // namespace

void checkCurlResult(const CurlResult& result, const QString& host, const QString& path)
{
    if (!result.signalled && result.status == 0)
        return;
    // "curl: (6) Could not resolve host" becomes "(6) Could not resolve host".
    const QString message = QString(result.error).remove(u"curl: "_s).trimmed();

    if (result.signalled) {
        switch (result.status) {
        case SIGTERM:
        case SIGKILL:
        case SIGINT:
        case SIGHUP:
            throw PemoError::cancelled();
        default:
            // Any other signal, such as SIGSEGV, counts as a failure; if curl wrote nothing, the
            // signal's description stands in for its message.
            refused(path, message.isEmpty() ? QString::fromLocal8Bit(::strsignal(result.status)) : message);
        }
    }

    switch (result.status) {
    case 6:
    case 7:
    case 28:
        throw PemoError::hostUnreachable(host);
    case 9:
    case 19:
    case 78:
        throw PemoError::notFound(path);
    case 51:
    case 60:
        throw untrustedCertificate(host);
    case 35:
    case 53:
    case 58:
    case 59:
    case 64:
    case 77:
    case 83:
        throw tlsFailure(host, boundedServerText(message));
    case 18:
    case 55:
    case 56:
        // A transfer cut short, a send or a receive that failed: the connection broke.
        throw PemoError::connectionLost();
    case 67:
        throw PemoError::authenticationFailed();
    default:
        break;
    }
    // Servers send 550 for a missing file and for a forbidden one, so only the wording separates
    // them: "550 Permission denied" gives permissionDenied, "550 No such file" gives notFound.
    if (message.contains("550"_L1)) {
        if (message.toLower().contains("permission"_L1))
            throw PemoError::permissionDenied(path);
        throw PemoError::notFound(path);
    }
    if (message.contains("530"_L1))
        throw PemoError::authenticationFailed();
    refused(path, message);
}

} // namespace pemo
