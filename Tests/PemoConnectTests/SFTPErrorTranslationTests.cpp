/*
 * Checks how SFTPFileSystem::mapError turns a raw exception and an optional host name into a
 * PemoError. A data table supplies the exception, the host and the expected text; the test body
 * maps the exception and compares the full message. The expected texts are chosen with L, so a run
 * checks the language it was started in. Exceptions are built directly, so neither a server nor a
 * connection is involved.
 */
#include <QtTest>

#include <optional>
#include <system_error>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "SFTP/SFTPWire.hpp"
#include "SSH/SFTPFileSystem.hpp"
#include "SSH/SSHSession.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using SSHKind = SSHError::Kind;

// Both types are columns of the table below, and QTest keeps its cells as meta-types.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<QString>)

// Every failure the SFTP backend meets comes out as a PemoError with the text the user sees;
// run under German and English.
class SFTPErrorTranslationTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void translates_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<QString>("message");

        // Gives an exception_ptr without a throw, the form in which mapError takes its input.
        const auto ssh = [](SSHKind kind, const QString& text) { return std::make_exception_ptr(SSHError(kind, text)); };
        // The host tells mapError which phase failed: with a host it was connecting, without one
        // it was an operation on an open connection.
        const std::optional<QString> host = u"sftp.example"_s;
        const std::optional<QString> noHost;
        const QString signIn = L(u"Anmeldung fehlgeschlagen. Benutzername, Passwort oder Schlüssel wurden vom Server "
                                 u"abgelehnt. Prüfe die Zugangsdaten im Bookmark."_s,
                                 u"Sign-in failed. The server rejected the user name, password or key. Check the "
                                 u"credentials in the bookmark."_s);
        const QString lost = L(u"Die Verbindung zum Server wurde unterbrochen. Unterbrochene Übertragungen lassen sich "
                               u"in der Warteschlange fortsetzen."_s,
                               u"The connection to the server was lost. Interrupted transfers can be resumed from the "
                               u"queue."_s);
        const QString unreachable = L(u"Der Server „sftp.example“ ist nicht erreichbar. Prüfe Adresse, Port und deine "
                                      u"Netzwerkverbindung."_s,
                                      u"The server “sftp.example” cannot be reached. Check the address, port and your "
                                      u"network connection."_s);

        // Passes a host on purpose: an error that is already a PemoError must not be reworded as a
        // connection failure.
        QTest::newRow("PemoError unchanged") << std::make_exception_ptr(PemoError::notFound(u"/a"_s)) << host
                                             << L(u"„/a“ wurde nicht gefunden."_s, u"“/a” was not found."_s);
        QTest::newRow("cancelled") << std::make_exception_ptr(PemoError::cancelled()) << noHost
                                   << L(u"Der Vorgang wurde abgebrochen."_s, u"The operation was cancelled."_s);
        QTest::newRow("credential rejected") << ssh(SSHKind::authenticationDenied, u"Access denied"_s) << host << signIn;
        QTest::newRow("method not offered") << ssh(SSHKind::authenticationUnsupported, u"x"_s) << host << signIn;
        // Reads as a lost connection even though a host is given, unlike the io error in the next
        // row.
        QTest::newRow("channel refused") << ssh(SSHKind::channelRefused, u"Channel open failure"_s) << host << lost;
        // This row and the next hold the same error and differ only in the host, which turns
        // "unreachable" into "lost".
        QTest::newRow("broken, connecting") << ssh(SSHKind::io, u"Socket error: disconnected"_s) << host << unreachable;
        QTest::newRow("broken, operating") << ssh(SSHKind::io, u"Socket error: disconnected"_s) << noHost << lost;
        QTest::newRow("unreachable") << ssh(SSHKind::unreachable, u"Connection refused"_s) << host << unreachable;
        // Keeps the unreachable text even without a host, so the quotation marks end up with
        // nothing between them.
        QTest::newRow("unreachable without host")
            << ssh(SSHKind::unreachable, u"timeout"_s) << noHost
            << L(u"Der Server „“ ist nicht erreichbar. Prüfe Adresse, Port und deine Netzwerkverbindung."_s,
                 u"The server “” cannot be reached. Check the address, port and your network connection."_s);
        // Same kind and host as the next row, so the error's text must be what singles out the
        // host key case.
        QTest::newRow("invalid host key")
            << ssh(SSHKind::other, u"Invalid host key signature"_s) << host
            << L(u"Die Verbindung wurde abgebrochen, weil dem Server-Schlüssel nicht vertraut wurde."_s,
                 u"The connection was cancelled because the server key was not trusted."_s);
        QTest::newRow("other, connecting")
            << ssh(SSHKind::other, u"kex error : no match for method"_s) << host
            << L(u"Verbindung fehlgeschlagen: kex error : no match for method"_s,
                 u"Connection failed: kex error : no match for method"_s);
        // Without a host the text comes through bare; the "Connection failed: " prefix belongs to
        // connecting.
        QTest::newRow("other, operating") << ssh(SSHKind::other, u"kex error"_s) << noHost << u"kex error"_s;
        QTest::newRow("malformed reply")
            << std::make_exception_ptr(Wire::Reader::Truncated()) << noHost
            << L(u"Unerwartete Antwort des Servers."_s, u"Unexpected response from the server."_s);
        // The expected text comes from an equal system_error, so the platform's own wording for
        // ENOSPC is not spelled out here.
        QTest::newRow("local file")
            << std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "/tmp/x")) << noHost
            << QString::fromLocal8Bit(std::system_error(ENOSPC, std::generic_category(), "/tmp/x").what());
    }
    void translates()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(std::optional<QString>, host);
        QFETCH(QString, message);
        // Compares the finished text and not the kind, so a change of wording in either language
        // shows up here.
        QCOMPARE(SFTPFileSystem::mapError(error, host).fullMessage(), message);
    }
};

QTEST_GUILESS_MAIN(SFTPErrorTranslationTests)
#include "SFTPErrorTranslationTests.moc"
