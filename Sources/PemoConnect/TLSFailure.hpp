#pragma once

// The failure of an encrypted connection, in the person's language, for every backend that
// speaks TLS through curl (FTPS, WebDAV, S3).

#include <QString>

#include "PemoError.hpp"

namespace pemo {

// The title of the bookmark's switch that accepts a certificate that cannot be verified.
QString acceptInvalidCertificateTitle();

// A server certificate that cannot be verified (self-signed, or issued for another name): said
// as such, with the switch that accepts it.
PemoError untrustedCertificate(const QString& host);

// Any other TLS failure, with the transport's own description.
PemoError tlsFailure(const QString& host, const QString& description);

} // namespace pemo
