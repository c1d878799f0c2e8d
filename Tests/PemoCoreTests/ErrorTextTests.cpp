/*
 * Checks the texts and categories the program gives its errors, in German and English, and the
 * errors that creating local folders raises. Several tests are table-driven: a slot ending in
 * _data fills rows, and the slot without that ending runs once per row. Expected texts are either
 * spelled out in both languages and checked under a LanguageScope, or worded through L() in
 * whatever language the process runs in, so the same binary can pass under a German and an English
 * environment. Foreign exceptions travel as std::exception_ptr, because a table column needs one
 * type for values as different as a PemoError and a thrown int.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Support/ErrorOf.hpp"
#include "Support/LanguageScope.hpp"

// These types are used as columns of test tables, which Qt handles through its metatype system.
// The macro specialises a template of Qt's and therefore has to stand at global scope, before the
// namespaces below are opened.
Q_DECLARE_METATYPE(pemo::PemoError)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<pemo::PemoError::Kind>)

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::errorOf;
using testing::LanguageScope;
using Kind = PemoError::Kind;

namespace {

// An error with a description of its own, like the keyring's.
struct OwnDescriptionError : std::runtime_error, LocalizedError {
    // what() and errorDescription() give different texts on purpose, so that a test can tell which
    // of the two reached the user.
    OwnDescriptionError() : std::runtime_error("technical") {}
    std::optional<QString> errorDescription() const override { return u"own description"_s; }
};

} // namespace

class ErrorTextTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void languageFollowsFirstPreference_data()
    {
        // The first entry alone decides. The rows differ in their first entry, and a German entry
        // further down must not change the result.
        QTest::addColumn<QStringList>("preferences");
        QTest::addColumn<bool>("german");
        QTest::newRow("de-CH first") << QStringList{u"de-CH"_s, u"en-US"_s} << true;
        QTest::newRow("en-GB first") << QStringList{u"en-GB"_s, u"de-DE"_s} << false;
        QTest::newRow("fr-FR alone") << QStringList{u"fr-FR"_s} << false;
        // German is second here and the expected language is still English: an unsupported first
        // choice falls back to English and does not move on to the next entry.
        QTest::newRow("fr then de") << QStringList{u"fr-FR"_s, u"de-DE"_s} << false;
        QTest::newRow("empty list") << QStringList{} << false;
        QTest::newRow("exactly de") << QStringList{u"de"_s} << true;
        // The language part is matched with case: "DE-de" counts as unknown and ends in English,
        // while "de" and "de-CH" give German.
        QTest::newRow("upper-case DE") << QStringList{u"DE-de"_s} << false;
    }
    void languageFollowsFirstPreference()
    {
        QFETCH(QStringList, preferences);
        QFETCH(bool, german);
        // Has to come before the two comparisons, since L10n::current() and L() answer from the
        // preferences in force at the time of the call.
        LanguageScope scope(preferences);
        QCOMPARE(L10n::current(), german ? L10n::Language::german : L10n::Language::english);
        QCOMPARE(L(u"ja"_s, u"yes"_s), german ? u"ja"_s : u"yes"_s);
    }

    void systemPreferenceDecidesUnderTheTestLocale()
    {
        // CTest runs this binary once with LANGUAGE=de… and once with LANGUAGE=en….
        const QByteArray language = qgetenv("LANGUAGE");
        // Without the variable nothing says which language to expect, so the run is skipped and
        // not failed.
        if (language.isEmpty())
            QSKIP("LANGUAGE is not set for this run");
        // A prefix test, so a longer value such as "de_DE:de" counts as German. Any other value is
        // expected to give English.
        const bool german = language.startsWith("de");
        QCOMPARE(L10n::current(), german ? L10n::Language::german : L10n::Language::english);
        QCOMPARE(PemoError::cancelled().fullMessage(),
                 german ? u"Der Vorgang wurde abgebrochen."_s : u"The operation was cancelled."_s);
    }

    void overrideWins()
    {
        LanguageScope scope({u"de-DE"_s});
        // The preferences above say German, so an English answer can only come from the override.
        // It is static state shared by the whole process, not part of the scope object.
        L10n::override = L10n::Language::english;
        QCOMPARE(L10n::current(), L10n::Language::english);
        QCOMPARE(L(u"ja"_s, u"yes"_s), u"yes"_s);
        // Clearing the override brings the preference list back into effect, which the last
        // comparison shows. It also keeps the forced English out of the tests that run after this
        // one.
        L10n::override.reset();
        QCOMPARE(L10n::current(), L10n::Language::german);
    }

    void languageRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("expected"); // -1: no language
        QTest::newRow("de") << u"de"_s << int(L10n::Language::german);
        QTest::newRow("en") << u"en"_s << int(L10n::Language::english);
        QTest::newRow("DE") << u"DE"_s << -1;
        // Raw values are stricter than preferences: "de-DE" selects German in a preference list
        // but is no raw value. Only the exact lower-case codes "de" and "en" convert.
        QTest::newRow("de-DE") << u"de-DE"_s << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    void languageRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        const auto language = fromRaw<L10n::Language>(raw);
        // The sign alone tells whether a language is expected, which relies on no enumerator
        // having a negative value.
        QCOMPARE(language.has_value(), expected >= 0);
        if (language) {
            QCOMPARE(int(*language), expected);
            // The conversion must round-trip: "de" becomes german and german becomes "de" again.
            QCOMPARE(toRaw(*language), raw);
        }
    }

    void descriptionsAndSuggestions_data()
    {
        QTest::addColumn<PemoError>("error");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("germanSuggestion");
        QTest::addColumn<QString>("englishSuggestion");
        // Null, not merely empty. The test below reads isNull() as "this error offers no
        // suggestion", so an empty literal in its place would demand a suggestion that is present
        // but blank.
        const QString noSuggestion;
        const QString retryDe = u"„Erneut versuchen“ überträgt die Datei von vorn."_s;
        const QString retryEn = u"“Retry” transfers the file from the start."_s;
        QTest::newRow("hostUnreachable") << PemoError::hostUnreachable(u"h.example"_s)
            << u"Der Server „h.example“ ist nicht erreichbar."_s << u"The server “h.example” cannot be reached."_s
            << u"Prüfe Adresse, Port und deine Netzwerkverbindung."_s << u"Check the address, port and your network connection."_s;
        QTest::newRow("hostKeyChanged") << PemoError::hostKeyChanged(u"h"_s)
            << u"Der Schlüssel des Servers „h“ hat sich geändert. Die Verbindung wurde aus Sicherheitsgründen abgebrochen."_s
            << u"The key of server “h” has changed. The connection was cancelled for security reasons."_s
            << u"Wenn der Server neu aufgesetzt wurde, entferne den alten Schlüssel in den Einstellungen unter „Sicherheit“ und verbinde dich erneut. Andernfalls könnte jemand die Verbindung abfangen."_s
            << u"If the server was reinstalled, remove the old key in Settings under “Security” and reconnect. Otherwise someone may be intercepting the connection."_s;
        QTest::newRow("permissionDenied") << PemoError::permissionDenied(u"/a"_s)
            << u"Keine Berechtigung für „/a“."_s << u"Permission denied for “/a”."_s << noSuggestion << noSuggestion;
        QTest::newRow("notFound") << PemoError::notFound(u"/a"_s)
            << u"„/a“ wurde nicht gefunden."_s << u"“/a” was not found."_s << noSuggestion << noSuggestion;
        // An empty path is not treated specially: the quotation marks stay and enclose nothing.
        QTest::newRow("notFound empty") << PemoError::notFound(QString())
            << u"„“ wurde nicht gefunden."_s << u"“” was not found."_s << noSuggestion << noSuggestion;
        QTest::newRow("unsupported") << PemoError::unsupported(u"Dropbox"_s)
            << u"Dropbox wird noch nicht unterstützt."_s << u"Dropbox is not supported yet."_s << noSuggestion << noSuggestion;
        QTest::newRow("keyFileUnreadable") << PemoError::keyFileUnreadable(u"/k"_s)
            << u"Die Schlüsseldatei „/k“ kann nicht gelesen werden."_s << u"The key file “/k” cannot be read."_s
            << noSuggestion << noSuggestion;
        QTest::newRow("alreadyExists") << PemoError::alreadyExists(u"/a"_s)
            << u"„/a“ existiert bereits."_s << u"“/a” already exists."_s << noSuggestion << noSuggestion;
        QTest::newRow("localFile") << PemoError::localFile(u"disk full"_s)
            << u"Lokaler Dateifehler: disk full"_s << u"Local file error: disk full"_s << noSuggestion << noSuggestion;
        QTest::newRow("verificationFailed") << PemoError::verificationFailed(u"a.txt"_s)
            << u"„a.txt“ ist nach der Übertragung nicht identisch mit der Quelle. Die fehlerhafte Kopie wurde verworfen."_s
            << u"“a.txt” is not identical to the source after the transfer. The faulty copy was discarded."_s
            << retryDe << retryEn;
        QTest::newRow("sourceChanged") << PemoError::sourceChanged(u"a.txt"_s)
            << u"„a.txt“ wurde während der Übertragung geändert. Die unvollständige Kopie wurde verworfen."_s
            << u"“a.txt” was modified during the transfer. The incomplete copy was discarded."_s << retryDe << retryEn;
        QTest::newRow("generic") << PemoError::generic(u"raw text"_s) << u"raw text"_s << u"raw text"_s
            << noSuggestion << noSuggestion;
        QTest::newRow("generic empty") << PemoError::generic(QString()) << QString() << QString() << noSuggestion
            << noSuggestion;
        QTest::newRow("authenticationFailed") << PemoError::authenticationFailed()
            << u"Anmeldung fehlgeschlagen. Benutzername, Passwort oder Schlüssel wurden vom Server abgelehnt."_s
            << u"Sign-in failed. The server rejected the user name, password or key."_s
            << u"Prüfe die Zugangsdaten im Bookmark."_s << u"Check the credentials in the bookmark."_s;
        QTest::newRow("hostKeyRejected") << PemoError::hostKeyRejected()
            << u"Die Verbindung wurde abgebrochen, weil dem Server-Schlüssel nicht vertraut wurde."_s
            << u"The connection was cancelled because the server key was not trusted."_s << noSuggestion << noSuggestion;
        QTest::newRow("connectionLost") << PemoError::connectionLost()
            << u"Die Verbindung zum Server wurde unterbrochen."_s << u"The connection to the server was lost."_s
            << u"Unterbrochene Übertragungen lassen sich in der Warteschlange fortsetzen."_s
            << u"Interrupted transfers can be resumed from the queue."_s;
        QTest::newRow("notConnected") << PemoError::notConnected()
            << u"Es besteht keine Verbindung zu diesem Server."_s << u"There is no connection to this server."_s
            << noSuggestion << noSuggestion;
        QTest::newRow("keyFormatUnsupported") << PemoError::keyFormatUnsupported()
            << u"Dieses Schlüsselformat wird nicht unterstützt. Unterstützt werden Ed25519-Schlüssel im OpenSSH-Format und RSA-Schlüssel."_s
            << u"This key format is not supported. Ed25519 keys in OpenSSH format and RSA keys are supported."_s
            << noSuggestion << noSuggestion;
        QTest::newRow("keyPassphraseWrong") << PemoError::keyPassphraseWrong()
            << u"Der Schlüssel konnte nicht entsperrt werden. Bitte die Passphrase prüfen."_s
            << u"The key could not be unlocked. Please check the passphrase."_s << noSuggestion << noSuggestion;
        QTest::newRow("rsaKeyRejected") << PemoError::rsaKeyRejected()
            << u"Der Server hat den RSA-Schlüssel abgelehnt."_s
            << u"The server rejected the RSA key."_s
            << u"Verwende einen Ed25519-Schlüssel (ssh-keygen -t ed25519) oder die Anmeldung per Passwort."_s
            << u"Use an Ed25519 key (ssh-keygen -t ed25519) or password sign-in."_s;
        QTest::newRow("cancelled") << PemoError::cancelled() << u"Der Vorgang wurde abgebrochen."_s
            << u"The operation was cancelled."_s << noSuggestion << noSuggestion;
    }
    void descriptionsAndSuggestions()
    {
        QFETCH(PemoError, error);
        QFETCH(QString, german);
        QFETCH(QString, english);
        QFETCH(QString, germanSuggestion);
        QFETCH(QString, englishSuggestion);
        // The same error object is asked in both languages. It was built while the table was
        // filled, so its text must be worded when asked for and not fixed at construction.
        for (const bool inGerman : {true, false}) {
            LanguageScope scope({inGerman ? u"de-DE"_s : u"en-US"_s});
            const QString description = inGerman ? german : english;
            const QString suggestion = inGerman ? germanSuggestion : englishSuggestion;
            // The fallback text makes a missing description fail even in the row whose expected
            // description is empty.
            QCOMPARE(error.errorDescription().value_or(u"<none>"_s), description);
            // Guards the spelling of the texts themselves: an umlaut has to be one code point (ä),
            // not a letter followed by U+0308. QString compares code units, so a mixed form would
            // look right on screen and still be unequal.
            QCOMPARE(description.normalized(QString::NormalizationForm_C), description);
            QCOMPARE(error.recoverySuggestion().has_value(), !suggestion.isNull());
            QCOMPARE(error.recoverySuggestion().value_or(QString()), suggestion);
            // The full message is the description, one space and the suggestion, as in "The
            // connection to the server was lost. Interrupted transfers can be resumed from the
            // queue." Without a suggestion no space is left at the end.
            const QString full = suggestion.isNull() ? description : description + u' ' + suggestion;
            QCOMPARE(error.fullMessage(), full);
            QCOMPARE(userMessage(error), full);
        }
    }

    void equality()
    {
        QCOMPARE(PemoError::notFound(u"x"_s), PemoError::notFound(u"x"_s));
        QVERIFY(!(PemoError::notFound(u"x"_s) == PemoError::notFound(u"y"_s)));
        // The text is the same and only the kind differs, so comparing the text alone would not be
        // enough.
        QVERIFY(!(PemoError::notFound(u"x"_s) == PemoError::permissionDenied(u"x"_s)));
        QCOMPARE(PemoError::cancelled(), PemoError::cancelled());
        // "ü" composed and decomposed are the same text.
        QCOMPARE(PemoError::notFound(u"/m\u00FCll"_s), PemoError::notFound(u"/mu\u0308ll"_s));
    }

    void userMessageWordsForeignErrors_data()
    {
        // The expected texts go through L() here and the test sets no LanguageScope, so table and
        // test word them in the same language, whichever the process runs in.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("message");
        // The error's own description must win over its what(), which says "technical".
        QTest::newRow("own description") << std::make_exception_ptr(OwnDescriptionError()) << u"own description"_s;
        QTest::newRow("PemoError") << std::make_exception_ptr(PemoError::generic(u"g"_s)) << u"g"_s;
        // The system's English what() ("filesystem error: cannot create directories: …")
        // never reaches the user.
        QTest::newRow("file system error with a path")
            << std::make_exception_ptr(std::filesystem::filesystem_error(
                   "cannot create directories", std::filesystem::path("/tmp/f\xc3\xa4"),
                   std::make_error_code(std::errc::filename_too_long)))
            << L(u"Lokaler Dateifehler: /tmp/fä: Name zu lang"_s, u"Local file error: /tmp/fä: Name too long"_s);
        // The program path given to the exception is left out of the expected text, unlike the
        // path of a file system error. Only the reason belonging to E2BIG is worded.
        QTest::newRow("system error")
            << std::make_exception_ptr(std::system_error(E2BIG, std::generic_category(), "/usr/bin/curl"))
            << L(u"Systemfehler: Argumentliste zu lang"_s, u"System error: Argument list too long"_s);
        QTest::newRow("out of memory") << std::make_exception_ptr(std::bad_alloc())
                                       << L(u"Nicht genug Arbeitsspeicher."_s, u"Not enough memory."_s);
        const QString unexpected = L(u"Ein unerwarteter Fehler ist aufgetreten."_s, u"An unexpected error occurred."_s);
        // The what() text "disk I/O error" must not show through: an exception of unknown type
        // gets the general sentence.
        QTest::newRow("any other exception") << std::make_exception_ptr(std::runtime_error("disk I/O error"))
                                             << unexpected;
        // An int can be thrown too but has no std::exception base, so this row passes only if the
        // handling also covers values of unrelated types.
        QTest::newRow("not an exception") << std::make_exception_ptr(42) << unexpected;
    }
    void userMessageWordsForeignErrors()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, message);
        QCOMPARE(userMessage(error), message);
    }

    void localFileErrorsNamePathAndReason()
    {
        // The form with two arguments joins them with ": " and gives an equal error, so path and
        // reason are not kept apart for comparison.
        QCOMPARE(PemoError::localFile(u"/a/b"_s, u"why"_s), PemoError::localFile(u"/a/b: why"_s));
        // localFileError() takes an errno value and words it itself. The path comes first and the
        // reason after it.
        QCOMPARE(localFileError(ENOSPC, u"/a/b"_s).fullMessage(),
                 L(u"Lokaler Dateifehler: /a/b: Kein Platz mehr auf dem Datenträger"_s,
                   u"Local file error: /a/b: No space left on the disk"_s));
        // A code without a worded reason still says which one it is.
        QVERIFY(systemErrorText(ECHILD).contains(QString::number(ECHILD)));
    }

    void errorsAreClassifiedOnce_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        // An empty optional stands for an error that is no PemoError, or for no error at all.
        QTest::addColumn<std::optional<Kind>>("kind");
        QTest::addColumn<bool>("cancellation");
        QTest::addColumn<bool>("discards");
        QTest::newRow("cancelled") << std::make_exception_ptr(PemoError::cancelled())
                                   << std::optional(Kind::cancelled) << true << false;
        QTest::newRow("verification failed") << std::make_exception_ptr(PemoError::verificationFailed(u"f"_s))
                                             << std::optional(Kind::verificationFailed) << false << true;
        QTest::newRow("source changed") << std::make_exception_ptr(PemoError::sourceChanged(u"f"_s))
                                        << std::optional(Kind::sourceChanged) << false << true;
        QTest::newRow("connection lost") << std::make_exception_ptr(PemoError::connectionLost())
                                         << std::optional(Kind::connectionLost) << false << false;
        QTest::newRow("foreign") << std::make_exception_ptr(std::runtime_error("x")) << std::optional<Kind>()
                                 << false << false;
        // A null pointer means that nothing went wrong. It must be accepted and answered with no
        // kind and two times false.
        QTest::newRow("none") << std::exception_ptr() << std::optional<Kind>() << false << false;
    }
    void errorsAreClassifiedOnce()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(std::optional<Kind>, kind);
        QFETCH(bool, cancellation);
        QFETCH(bool, discards);
        QCOMPARE(errorKind(error), kind);
        QCOMPARE(isCancellation(error), cancellation);
        QCOMPARE(discardsCopy(error), discards);
        // Rethrowing a null exception_ptr is undefined behaviour, so the row without an error ends
        // here.
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& caught) {
                // Inside the handler the error is known only as std::exception, yet the overloads
                // for it must answer just as those for the pointer did. Catching by reference
                // keeps the real type; catching by value would slice it off.
                QCOMPARE(errorKind(caught), kind);
                QCOMPARE(isCancellation(caught), cancellation);
                QCOMPARE(discardsCopy(caught), discards);
            } catch (...) {
            }
        }
    }

    void localFoldersAreMadeWithTheirParents()
    {
        QTemporaryDir dir;
        const QString deep = dir.filePath(u"a/b/c"_s);
        createLocalFolders(deep);
        QVERIFY(QFileInfo(deep).isDir());
        createLocalFolders(deep); // an existing folder is fine
        QVERIFY(QFile(dir.filePath(u"file"_s)).open(QIODevice::WriteOnly));
        // A plain file sits where the folder should go. That must be reported as ENOTDIR, not
        // passed over like a folder that already exists.
        QCOMPARE(errorOf([&] { createLocalFolders(dir.filePath(u"file"_s)); }),
                 std::optional(localFileError(ENOTDIR, dir.filePath(u"file"_s))));
        // With a file in the middle of the path, the error names the whole requested path
        // "file/x/y" and not the file that blocks it.
        QCOMPARE(errorOf([&] { createLocalFolders(dir.filePath(u"file/x/y"_s)); }),
                 std::optional(localFileError(ENOTDIR, dir.filePath(u"file/x/y"_s))));
        // Takes away the right to write in "a", so creating "new" inside it fails. The execute bit
        // stays, since without it the path below could not even be looked up.
        QVERIFY(QFile::setPermissions(dir.filePath(u"a"_s), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString locked = dir.filePath(u"a/new/inner"_s);
        const std::optional<PemoError> refused = errorOf([&] { createLocalFolders(locked); });
        // Permissions are restored before the result is checked. A failing check returns at once,
        // and the temporary folder could then not be removed, because deleting "b" needs write
        // permission on "a".
        QVERIFY(QFile::setPermissions(dir.filePath(u"a"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ExeOwner));
        // Root is not bound by the permission bits, so the refusal is expected only for other
        // users. The error names "a/new", the first folder that could not be made, not the
        // requested "a/new/inner".
        if (::geteuid() != 0)
            QCOMPARE(refused, std::optional(localFileError(EACCES, dir.filePath(u"a/new"_s))));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ErrorTextTests)
#include "ErrorTextTests.moc"
