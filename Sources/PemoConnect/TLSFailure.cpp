/*
 * Words a failed TLS connection in German and English; the certificate case builds its explanation
 * first and hands it to the general message as the description.
 */
#include "TLSFailure.hpp"

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString acceptInvalidCertificateTitle()
{
    return L(u"Selbst signiertes Zertifikat akzeptieren (z. B. NAS)"_s, u"Accept self-signed certificate (e.g. NAS)"_s);
}

PemoError untrustedCertificate(const QString& host)
{
    // The hint takes the switch's title from acceptInvalidCertificateTitle(), so both name it
    // alike.
    return tlsFailure(
        host, L(u"Das Zertifikat des Servers ist nicht vertrauenswürdig (selbst signiert oder für einen anderen Namen "
                "ausgestellt). Gehört der Server dir, schalte im Bookmark „%1“ ein."_s,
                u"the server’s certificate is not trusted (self-signed or issued for another name). If the server is "
                "your own, switch on “%1” in its bookmark."_s)
                  .arg(acceptInvalidCertificateTitle()));
}

PemoError tlsFailure(const QString& host, const QString& description)
{
    // One arg() call fills both places in a single pass, so a "%2" inside the host stays plain
    // text.
    return PemoError::generic(
        L(u"Die verschlüsselte Verbindung (TLS) zu „%1“ konnte nicht aufgebaut werden: %2"_s.arg(host, description),
          u"The encrypted (TLS) connection to “%1” could not be established: %2"_s.arg(host, description)));
}

} // namespace pemo
