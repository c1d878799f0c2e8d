/*
 * Turns failures into sentences for the user and sorts them by kind. A PemoError is a kind plus,
 * for some kinds, a text; errorDescription words the pair in German and English,
 * recoverySuggestion adds advice for certain kinds, and fullMessage joins the two. userMessage
 * accepts other exceptions as well, tries the more specific types first and ends in a general
 * sentence. The std::exception_ptr overloads rethrow what they hold to learn its type, and
 * errorKind is the base on which actionMessage, isCancellation and discardsCopy decide.
 */
#include "PemoError.hpp"

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "ServerText.hpp"

#include <QFile>

#include <filesystem>
#include <new>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A name or path from outside, as every message shows it.
QString quotedDe(const QString& text) { return u"„"_s + visibleControls(text) + u"“"_s; }
// The mark that opens an English quotation is the one that closes a German one, so each helper
// belongs to the sentence of its own language.
QString quotedEn(const QString& text) { return u"“"_s + visibleControls(text) + u"”"_s; }

} // namespace

// A text given to a kind without payload is dropped: Kind::cancelled with "x" ends up with an
// empty m_payload. hasPayload compares enumerator positions, so a new kind that carries a text
// must stand before or at generic in the enumeration.
PemoError::PemoError(Kind kind, QString payload)
    : m_kind(kind), m_payload(hasPayload(kind) ? std::move(payload) : QString())
{
}

PemoError PemoError::localFile(const QString& path, const QString& reason)
{
    return PemoError(Kind::localFile, path + u": "_s + reason);
}

// Gives a text for each enumerator, so callers may dereference the result for a known kind, as
// actionMessage does. Both language versions are assembled before L is called, with the German one
// first.
std::optional<QString> PemoError::errorDescription() const
{
    const QString& p = m_payload;
    switch (m_kind) {
    case Kind::hostUnreachable:
        return L(u"Der Server "_s + quotedDe(p) + u" ist nicht erreichbar."_s,
                 u"The server "_s + quotedEn(p) + u" cannot be reached."_s);
    case Kind::hostKeyChanged:
        return L(u"Der Schlüssel des Servers "_s + quotedDe(p)
                     + u" hat sich geändert. Die Verbindung wurde aus Sicherheitsgründen abgebrochen."_s,
                 u"The key of server "_s + quotedEn(p)
                     + u" has changed. The connection was cancelled for security reasons."_s);
    case Kind::permissionDenied:
        return L(u"Keine Berechtigung für "_s + quotedDe(p) + u"."_s,
                 u"Permission denied for "_s + quotedEn(p) + u"."_s);
    case Kind::notFound:
        return L(quotedDe(p) + u" wurde nicht gefunden."_s, quotedEn(p) + u" was not found."_s);
    case Kind::unsupported:
        return L(p + u" wird noch nicht unterstützt."_s, p + u" is not supported yet."_s);
    case Kind::keyFileUnreadable:
        return L(u"Die Schlüsseldatei "_s + quotedDe(p) + u" kann nicht gelesen werden."_s,
                 u"The key file "_s + quotedEn(p) + u" cannot be read."_s);
    case Kind::alreadyExists:
        return L(quotedDe(p) + u" existiert bereits."_s, quotedEn(p) + u" already exists."_s);
    case Kind::localFile:
        return L(u"Lokaler Dateifehler: "_s + p, u"Local file error: "_s + p);
    case Kind::verificationFailed:
        return L(quotedDe(p)
                     + u" ist nach der Übertragung nicht identisch mit der Quelle. Die fehlerhafte Kopie wurde verworfen."_s,
                 quotedEn(p)
                     + u" is not identical to the source after the transfer. The faulty copy was discarded."_s);
    case Kind::sourceChanged:
        return L(quotedDe(p)
                     + u" wurde während der Übertragung geändert. Die unvollständige Kopie wurde verworfen."_s,
                 quotedEn(p) + u" was modified during the transfer. The incomplete copy was discarded."_s);
    // The caller supplies the finished wording, so it appears unchanged in either language.
    case Kind::generic:
        return p;
    // The kinds from here on have no payload; p is empty and the sentences stand on their own.
    case Kind::authenticationFailed:
        return L(u"Anmeldung fehlgeschlagen. Benutzername, Passwort oder Schlüssel wurden vom Server abgelehnt."_s,
                 u"Sign-in failed. The server rejected the user name, password or key."_s);
    case Kind::hostKeyRejected:
        return L(u"Die Verbindung wurde abgebrochen, weil dem Server-Schlüssel nicht vertraut wurde."_s,
                 u"The connection was cancelled because the server key was not trusted."_s);
    case Kind::connectionLost:
        return L(u"Die Verbindung zum Server wurde unterbrochen."_s, u"The connection to the server was lost."_s);
    case Kind::notConnected:
        return L(u"Es besteht keine Verbindung zu diesem Server."_s, u"There is no connection to this server."_s);
    case Kind::keyFormatUnsupported:
        return L(u"Dieses Schlüsselformat wird nicht unterstützt. Unterstützt werden Ed25519-Schlüssel im OpenSSH-Format und RSA-Schlüssel."_s,
                 u"This key format is not supported. Ed25519 keys in OpenSSH format and RSA keys are supported."_s);
    case Kind::keyPassphraseWrong:
        return L(u"Der Schlüssel konnte nicht entsperrt werden. Bitte die Passphrase prüfen."_s,
                 u"The key could not be unlocked. Please check the passphrase."_s);
    case Kind::rsaKeyRejected:
        return L(u"Der Server hat den RSA-Schlüssel abgelehnt."_s,
                 u"The server rejected the RSA key."_s);
    case Kind::cancelled:
        return L(u"Der Vorgang wurde abgebrochen."_s, u"The operation was cancelled."_s);
    }
    // Reached only with a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new kind lacks its text.
    return p;
}

std::optional<QString> PemoError::recoverySuggestion() const
{
    switch (m_kind) {
    case Kind::hostUnreachable:
        return L(u"Prüfe Adresse, Port und deine Netzwerkverbindung."_s,
                 u"Check the address, port and your network connection."_s);
    case Kind::hostKeyChanged:
        return L(u"Wenn der Server neu aufgesetzt wurde, entferne den alten Schlüssel in den Einstellungen unter „Sicherheit“ und verbinde dich erneut. Andernfalls könnte jemand die Verbindung abfangen."_s,
                 u"If the server was reinstalled, remove the old key in Settings under “Security” and reconnect. Otherwise someone may be intercepting the connection."_s);
    // Both kinds tell the user that the copy was discarded, so a retry has nothing to continue
    // from.
    case Kind::verificationFailed:
    case Kind::sourceChanged:
        return L(u"„Erneut versuchen“ überträgt die Datei von vorn."_s,
                 u"“Retry” transfers the file from the start."_s);
    case Kind::authenticationFailed:
        return L(u"Prüfe die Zugangsdaten im Bookmark."_s, u"Check the credentials in the bookmark."_s);
    // This advice only fits work that sits in the queue; actionMessage leaves it out for other
    // actions.
    case Kind::connectionLost:
        return L(u"Unterbrochene Übertragungen lassen sich in der Warteschlange fortsetzen."_s,
                 u"Interrupted transfers can be resumed from the queue."_s);
    case Kind::rsaKeyRejected:
        return L(u"Verwende einen Ed25519-Schlüssel (ssh-keygen -t ed25519) oder die Anmeldung per Passwort."_s,
                 u"Use an Ed25519 key (ssh-keygen -t ed25519) or password sign-in."_s);
    // Kinds without advice end here, and so does a newly added kind until it gets a case of its
    // own.
    default:
        return std::nullopt;
    }
}

QString PemoError::fullMessage() const
{
    // Joining a list puts the space only between two existing parts. A notFound error gives its
    // description alone, while connectionLost gives "The connection to the server was lost.
    // Interrupted transfers can be resumed from the queue."
    QStringList parts;
    if (auto description = errorDescription())
        parts << *description;
    if (auto suggestion = recoverySuggestion())
        parts << *suggestion;
    return parts.join(u' ');
}

bool PemoError::operator==(const PemoError& other) const
{
    if (m_kind != other.m_kind)
        return false;
    // The plain comparison comes first and spares the normalisation when the texts are identical.
    // Otherwise a name with a composed "é" equals the same name written as "e" plus a combining
    // accent. For kinds without payload both texts are empty, so the kind alone decides.
    return m_payload == other.m_payload
        || m_payload.normalized(QString::NormalizationForm_C)
               == other.m_payload.normalized(QString::NormalizationForm_C);
}

const char* PemoError::what() const noexcept
{
    // Indexed by the enumerator's position, so the names must keep the order of Kind:
    // connectionLost is 13 and finds the fourteenth entry. A kind added without its name here
    // shifts the later ones or reads past the end. The literals have static storage, so the
    // returned pointer outlives the exception.
    static constexpr const char* names[] = {
        "hostUnreachable", "hostKeyChanged", "permissionDenied", "notFound", "unsupported",
        "keyFileUnreadable", "alreadyExists", "localFile", "verificationFailed", "sourceChanged",
        "generic", "authenticationFailed", "hostKeyRejected", "connectionLost", "notConnected",
        "keyFormatUnsupported", "keyPassphraseWrong", "rsaKeyRejected", "cancelled",
    };
    return names[static_cast<int>(m_kind)];
}

QString userMessage(const std::exception& error)
{
    // Must come before the LocalizedError test: a PemoError is one too, and that branch would
    // return the description without the recovery suggestion.
    if (const auto* pemo = dynamic_cast<const PemoError*>(&error))
        return pemo->fullMessage();
    // LocalizedError does not derive from std::exception, so this cast crosses to another base of
    // the same object and needs its dynamic type. An error that offers no description falls
    // through to the tests below.
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        if (auto description = localized->errorDescription())
            return *description;
    }
    // Foreign errors are worded here: their what() is neither the user's language nor meant
    // for a reader.
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
        file && !file->path1().empty())
        return localFileError(file->code().value(), QFile::decodeName(file->path1().c_str())).fullMessage();
    // filesystem_error derives from system_error and therefore has to be tested earlier, or its
    // path would be lost. One with an empty first path is still worded here, by its code alone.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const QString reason = systemErrorText(system->code().value());
        return L(u"Systemfehler: "_s + reason, u"System error: "_s + reason);
    }
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return L(u"Nicht genug Arbeitsspeicher."_s, u"Not enough memory."_s);
    return L(u"Ein unerwarteter Fehler ist aufgetreten."_s, u"An unexpected error occurred."_s);
}

QString userMessage(std::exception_ptr error)
{
    // The content of an exception_ptr can only be examined by rethrowing it. Catching by reference
    // keeps the dynamic type, on which the casts of the other overload depend.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
    }
    // A null pointer ends up here because nothing was thrown, and so does a thrown value that is
    // not a std::exception.
    return L(u"Ein unerwarteter Fehler ist aufgetreten."_s, u"An unexpected error occurred."_s);
}

QString actionMessage(std::exception_ptr error)
{
    // An empty kind never equals connectionLost, so a null pointer or a foreign error goes on to
    // userMessage.
    if (errorKind(error) == PemoError::Kind::connectionLost)
        return *PemoError::connectionLost().errorDescription();
    return userMessage(error);
}

std::optional<PemoError::Kind> errorKind(const std::exception& error)
{
    if (const auto* pemo = dynamic_cast<const PemoError*>(&error))
        return pemo->kind();
    return std::nullopt;
}

std::optional<PemoError::Kind> errorKind(std::exception_ptr error)
{
    // The catch-all keeps this query from throwing: other exceptions end here quietly and, like a
    // null pointer, yield no kind.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const PemoError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

namespace {

// An empty optional compares unequal to a value, so an error that is not a PemoError does not
// count as a cancellation, whatever its code says.
bool isCancellationKind(std::optional<PemoError::Kind> kind) { return kind == PemoError::Kind::cancelled; }

bool discardsCopyKind(std::optional<PemoError::Kind> kind)
{
    // connectionLost is deliberately absent from this pair: its recovery suggestion promises that
    // an interrupted transfer can be resumed.
    return kind == PemoError::Kind::verificationFailed || kind == PemoError::Kind::sourceChanged;
}

} // namespace

// Each question has one overload for a caught reference and one for a stored pointer; both reduce
// the error to its kind first, so their answers agree.
bool isCancellation(const std::exception& error) { return isCancellationKind(errorKind(error)); }
bool isCancellation(std::exception_ptr error) { return isCancellationKind(errorKind(error)); }
bool discardsCopy(const std::exception& error) { return discardsCopyKind(errorKind(error)); }
bool discardsCopy(std::exception_ptr error) { return discardsCopyKind(errorKind(error)); }

} // namespace pemo
