/*
 * Checks the value types and text helpers of Models.hpp against fixed expectations: raw
 * enumeration texts, localised names, JSON, equality, hashing, permission modes, durations and
 * sizes. A slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
 * row. The enumeration tables carry the type as text, which casesOf, readAs and displayNameOf turn
 * into the matching template call. Tests of whole records start from sampleBookmark or
 * sampleProfile and alter one thing at a time, so the exact values of these samples matter in many
 * places. The default locale is process-wide state and is changed here through LocaleScope alone,
 * which puts it back.
 */
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "L10n.hpp"
#include "Models.hpp"
#include "Support/LanguageScope.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::LanguageScope;

namespace {

// Sets the default QLocale for as long as the object lives. The member is initialised before the
// constructor body runs, so it still sees the old default. Restoring in the destructor matters
// because a failing QCOMPARE returns from the test at once, and later tests would otherwise
// inherit the locale.
struct LocaleScope {
    explicit LocaleScope(const QLocale& locale) : previous(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous); }
    QLocale previous;
};

// N is deduced from the array, so a case added to one of the lists in Models.hpp turns up here by
// itself. The order of the array is kept, since casesInDeclarationOrder compares it.
template <typename E, size_t N> QStringList rawTexts(const std::array<E, N>& cases)
{
    QStringList texts;
    for (const E value : cases)
        texts << toRaw(value);
    return texts;
}

// The five enumerations by name, so that one data table can cover them all.
QStringList casesOf(const QString& type)
{
    if (type == u"ProtocolKind")
        return rawTexts(allProtocolKinds);
    if (type == u"AuthMethod")
        return rawTexts(allAuthMethods);
    if (type == u"TransferVerification")
        return rawTexts(allTransferVerifications);
    if (type == u"HiddenFilePolicy")
        return rawTexts(allHiddenFilePolicies);
    if (type == u"ExistingFilePolicy")
        return rawTexts(allExistingFilePolicies);
    // A misspelt type name ends here. The empty list then differs from the expected cases, so the
    // row fails instead of passing.
    return {};
}

// Going from text to value and back to text gives every enumeration the same result type, so one
// QCOMPARE can serve all five.
template <typename E> std::optional<QString> roundTrip(const QString& raw)
{
    const auto value = fromRaw<E>(raw);
    return value ? std::optional(toRaw(*value)) : std::nullopt;
}

// The raw text of the value made from raw, or nothing when no value results.
std::optional<QString> readAs(const QString& type, const QString& raw)
{
    if (type == u"ProtocolKind")
        return roundTrip<ProtocolKind>(raw);
    if (type == u"AuthMethod")
        return roundTrip<AuthMethod>(raw);
    if (type == u"TransferVerification")
        return roundTrip<TransferVerification>(raw);
    if (type == u"HiddenFilePolicy")
        return roundTrip<HiddenFilePolicy>(raw);
    if (type == u"ExistingFilePolicy")
        return roundTrip<ExistingFilePolicy>(raw);
    // An unknown type gives the same answer as a refused text. The type column of
    // onlyTheExactCaseNameMakesAValue must therefore be spelt exactly as above, or its rows would
    // pass without testing anything.
    return std::nullopt;
}

// The result of fromRaw is dereferenced unchecked, so raw must be an exact case of the given type.
// The name is looked up at the time of the call, which lets a test switch the language between two
// calls.
QString displayNameOf(const QString& type, const QString& raw)
{
    if (type == u"ProtocolKind")
        return displayName(*fromRaw<ProtocolKind>(raw));
    if (type == u"AuthMethod")
        return displayName(*fromRaw<AuthMethod>(raw));
    if (type == u"TransferVerification")
        return displayName(*fromRaw<TransferVerification>(raw));
    if (type == u"HiddenFilePolicy")
        return displayName(*fromRaw<HiddenFilePolicy>(raw));
    if (type == u"ExistingFilePolicy")
        return displayName(*fromRaw<ExistingFilePolicy>(raw));
    return {};
}

// Fixing the zone to UTC keeps the expected date texts in the JSON tests the same on machines in
// any time zone.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// Shared by the sample bookmark, the sample profile and the history entry. It is written in lower
// case here, while the JSON tests expect the same digits in upper case.
const QUuid bookmarkId = QUuid::fromString(u"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_s);

// A fresh, fully filled record for each caller. Some tests rely on details of it: the broken UTF-8
// rows search its JSON for the name and the kind, and the field changes must each differ from the
// value given here.
Bookmark sampleBookmark()
{
    // The values are positional and follow the same order as bookmarkKeys. Neighbours of one type,
    // such as the two start paths or the three Booleans after the region, can be swapped without
    // the compiler noticing.
    return Bookmark{bookmarkId,
                    u"Web server"_s,
                    ProtocolKind::sftp,
                    u"example.org"_s,
                    22,
                    u"deploy"_s,
                    AuthMethod::privateKey,
                    u"/home/me/.ssh/id_ed25519"_s,
                    u"/var/www"_s,
                    u"/home/me/site"_s,
                    u"#FF8800"_s,
                    u"server.rack"_s,
                    u"Notizen äöü"_s,
                    true,
                    3,
                    utc(2024, 3, 5, 14, 7, 9, 250),
                    u"eu-central-1"_s,
                    false,
                    true,
                    false,
                    TransferVerification::full,
                    ExistingFilePolicy::newer,
                    HiddenFilePolicy::skip};
}

// The order counts, because bookmarkSerialisesInFieldOrder compares the whole list. The same list
// supplies the rows of bookmarkLackingAKeyIsUnreadable, so a key added here is also tested as
// mandatory.
const QStringList bookmarkKeys{
    u"id"_s, u"name"_s, u"kind"_s, u"host"_s, u"port"_s, u"username"_s, u"authMethod"_s, u"privateKeyPath"_s,
    u"remoteStartPath"_s, u"localStartPath"_s, u"colorHex"_s, u"symbol"_s, u"notes"_s, u"isFavorite"_s,
    u"maxConcurrentTransfers"_s, u"createdAt"_s, u"region"_s, u"plainHTTP"_s, u"allowInvalidCertificate"_s,
    u"agentForwarding"_s, u"verification"_s, u"existingFilePolicy"_s, u"hiddenFilePolicy"_s};

// Returns the keys in the order the object yields them. The expected lists are not alphabetical
// (id, name, kind), so comparisons with them hold only while Json keeps the order of insertion.
QStringList keysOf(const Json& json)
{
    QStringList keys;
    for (const auto& [key, value] : json.items())
        keys << QString::fromStdString(key);
    return keys;
}

// The mode is plain text, not an enumeration. The optional date is the last value, and leaving it
// empty stands for a profile that was never checked.
SyncProfile sampleProfile(std::optional<QDateTime> lastChecked)
{
    return SyncProfile{QUuid::fromString(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"_s), bookmarkId, u"/home/me/site"_s,
                       u"/var/www"_s, u"twoWay"_s, true, 15, lastChecked};
}

} // namespace

// These types appear as columns of test tables, and addColumn and QFETCH pass values through Qt's
// meta-type system. The macro specialises a template of the global namespace, so it has to stand
// outside the anonymous one.
Q_DECLARE_METATYPE(std::optional<quint16>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(pemo::ProtocolKind)

class ModelsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- enumerations ---------------------------------------------------------------------

    void casesInDeclarationOrder_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("cases");
        // These texts are also what the JSON holds. Renaming a case would make records with the
        // old text unreadable, because an unknown text is refused on reading.
        QTest::newRow("ProtocolKind") << u"ProtocolKind"_s
                                      << QStringList{u"sftp"_s, u"ftps"_s, u"ftp"_s, u"webdav"_s, u"s3"_s,
                                                     u"b2"_s, u"googleDrive"_s, u"oneDrive"_s, u"dropbox"_s,
                                                     u"nextcloud"_s};
        QTest::newRow("AuthMethod") << u"AuthMethod"_s
                                    << QStringList{u"password"_s, u"privateKey"_s, u"systemSSH"_s};
        QTest::newRow("TransferVerification") << u"TransferVerification"_s
                                              << QStringList{u"off"_s, u"checksum"_s, u"full"_s};
        QTest::newRow("HiddenFilePolicy") << u"HiddenFilePolicy"_s
                                          << QStringList{u"ask"_s, u"include"_s, u"skip"_s};
        QTest::newRow("ExistingFilePolicy") << u"ExistingFilePolicy"_s
                                            << QStringList{u"ask"_s, u"replace"_s, u"skip"_s, u"newer"_s};
    }
    void casesInDeclarationOrder()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, cases);
        // Compares content, length and order together, so a case added to an array in Models.hpp
        // fails here until the table lists it too.
        QCOMPARE(casesOf(type), cases);
        for (const QString& raw : cases)
            QCOMPARE(readAs(type, raw), std::optional(raw));
    }

    void onlyTheExactCaseNameMakesAValue_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("raw");
        QTest::newRow("upper case") << u"ProtocolKind"_s << u"SFTP"_s;
        QTest::newRow("one capital") << u"ProtocolKind"_s << u"Sftp"_s;
        QTest::newRow("trailing blank") << u"ProtocolKind"_s << u"sftp "_s;
        QTest::newRow("leading blank") << u"ProtocolKind"_s << u" sftp"_s;
        QTest::newRow("empty") << u"ProtocolKind"_s << QString();
        // Only one letter differs from googleDrive, so this row shows that a mixed-case name has
        // to match in its inner capitals as well.
        QTest::newRow("lower-cased camel case") << u"ProtocolKind"_s << u"googledrive"_s;
        // The literal operator receives the length, so the string has five characters, the last
        // being NUL. A comparison that stopped at the first NUL would see sftp and accept it.
        QTest::newRow("embedded NUL") << u"ProtocolKind"_s << QString(u"sftp\0"_s);
        QTest::newRow("replacement character") << u"ProtocolKind"_s << u"sft\uFFFD"_s;
        // Begins with a valid case and runs on to 100004 characters, so comparing only a prefix
        // would accept it.
        QTest::newRow("overlong") << u"ProtocolKind"_s << (u"sftp"_s + QString(100000, u'p'));
        QTest::newRow("display name") << u"ProtocolKind"_s << u"SFTP (SSH)"_s;
        QTest::newRow("auth upper case") << u"AuthMethod"_s << u"SystemSSH"_s;
        QTest::newRow("auth display name") << u"AuthMethod"_s << u"Password"_s;
        QTest::newRow("verification capital C") << u"TransferVerification"_s << u"Checksum"_s;
        QTest::newRow("verification newline") << u"TransferVerification"_s << u"full\n"_s;
        QTest::newRow("hidden upper case") << u"HiddenFilePolicy"_s << u"ASK"_s;
        // The text newer is a case of ExistingFilePolicy alone. Refusing it here shows that a text
        // is looked up within the requested enumeration and not across all of them.
        QTest::newRow("hidden other enum's case") << u"HiddenFilePolicy"_s << u"newer"_s;
        QTest::newRow("existing other enum's case") << u"ExistingFilePolicy"_s << u"include"_s;
        QTest::newRow("existing tab") << u"ExistingFilePolicy"_s << u"\tskip"_s;
    }
    void onlyTheExactCaseNameMakesAValue()
    {
        QFETCH(QString, type);
        QFETCH(QString, raw);
        QCOMPARE(readAs(type, raw), std::nullopt);
    }

    void protocolKindFacts_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("implemented");
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("objectStorage");
        // The typed parameters decide what is streamed into the row. A bare 22 would arrive as
        // int, and Qt Test stops when a value's type differs from that of its column, here qint64.
        auto row = [](ProtocolKind kind, const QString& name, qint64 port, bool encrypted, bool implemented,
                      bool http, bool tls, bool objectStorage) {
            // newRow copies its tag, so the temporary behind qPrintable may end with the
            // statement.
            QTest::newRow(qPrintable(toRaw(kind)))
                << kind << name << port << encrypted << implemented << http << tls << objectStorage;
        };
        // Encrypted without TLS, since the protection comes from SSH. This is why the two facts
        // need separate columns.
        row(ProtocolKind::sftp, u"SFTP (SSH)"_s, 22, true, true, false, false, false);
        // Shares port 21 with plain FTP, so the port alone cannot tell an encrypted kind from an
        // unencrypted one.
        row(ProtocolKind::ftps, u"FTPS (FTP über TLS)"_s, 21, true, true, false, true, false);
        row(ProtocolKind::ftp, u"FTP"_s, 21, false, true, false, false, false);
        // HTTP-based but not object storage, as is Nextcloud below. S3 and B2 are the kinds with
        // both flags set.
        row(ProtocolKind::webdav, u"WebDAV"_s, 443, true, true, true, true, false);
        row(ProtocolKind::s3, u"Amazon S3"_s, 443, true, true, true, true, true);
        row(ProtocolKind::b2, u"Backblaze B2"_s, 443, true, true, true, true, true);
        // This kind and the next two are encrypted but neither implemented nor counted as
        // HTTP-based or TLS kinds. The plainHTTP switch of a bookmark therefore has no effect on
        // them, as bookmarkEncryption expects.
        row(ProtocolKind::googleDrive, u"Google Drive"_s, 443, true, false, false, false, false);
        row(ProtocolKind::oneDrive, u"OneDrive"_s, 443, true, false, false, false, false);
        row(ProtocolKind::dropbox, u"Dropbox"_s, 443, true, false, false, false, false);
        row(ProtocolKind::nextcloud, u"Nextcloud"_s, 443, true, true, true, true, false);
    }
    void protocolKindFacts()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QString, name);
        QFETCH(qint64, port);
        QFETCH(bool, encrypted);
        QFETCH(bool, implemented);
        QFETCH(bool, http);
        QFETCH(bool, tls);
        QFETCH(bool, objectStorage);
        // The kind's name is one text for both languages.
        for (const QString& language : {u"de-DE"_s, u"en-US"_s}) {
            LanguageScope scope({language});
            QCOMPARE(displayName(kind), name);
        }
        // The ü in the FTPS name must be a single code point. The letter u followed by a combining
        // diaeresis looks the same on screen but compares unequal and has another length.
        QCOMPARE(displayName(kind), displayName(kind).normalized(QString::NormalizationForm_C));
        QCOMPARE(defaultPort(kind), port);
        QCOMPARE(isEncrypted(kind), encrypted);
        QCOMPARE(isImplemented(kind), implemented);
        QCOMPARE(isHTTPBased(kind), http);
        QCOMPARE(usesTLS(kind), tls);
        QCOMPARE(isObjectStorage(kind), objectStorage);
        // The identifier is the raw text and not the display name, so it stays the same when the
        // wording shown to users changes.
        QCOMPARE(id(kind), toRaw(kind));
    }

    void policyNamesFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("password") << u"AuthMethod"_s << u"password"_s << u"Passwort"_s << u"Password"_s;
        QTest::newRow("privateKey") << u"AuthMethod"_s << u"privateKey"_s << u"SSH-Schlüssel (Ed25519)"_s
                                    << u"SSH key (Ed25519)"_s;
        QTest::newRow("systemSSH") << u"AuthMethod"_s << u"systemSSH"_s
                                   << u"System-SSH (Agent, 2FA, RSA, ~/.ssh/config)"_s
                                   << u"System SSH (agent, 2FA, RSA, ~/.ssh/config)"_s;
        QTest::newRow("off") << u"TransferVerification"_s << u"off"_s << u"Nur Größe vergleichen"_s
                             << u"Compare size only"_s;
        QTest::newRow("checksum") << u"TransferVerification"_s << u"checksum"_s
                                  << u"Prüfsumme, wenn der Server sie liefert"_s
                                  << u"Checksum if the server provides it"_s;
        QTest::newRow("full") << u"TransferVerification"_s << u"full"_s
                              << u"Immer Prüfsumme (liest notfalls zurück)"_s
                              << u"Always checksum (reads back if needed)"_s;
        // The texts ask and skip exist in both file policies. The tags carry a prefix to stay
        // apart, and the type column is needed because skip reads Auslassen here but Immer
        // überspringen for existing files.
        QTest::newRow("hidden ask") << u"HiddenFilePolicy"_s << u"ask"_s << u"Nachfragen"_s << u"Ask"_s;
        QTest::newRow("hidden include") << u"HiddenFilePolicy"_s << u"include"_s << u"Mitkopieren"_s
                                        << u"Copy them"_s;
        QTest::newRow("hidden skip") << u"HiddenFilePolicy"_s << u"skip"_s << u"Auslassen"_s
                                     << u"Leave them out"_s;
        QTest::newRow("existing ask") << u"ExistingFilePolicy"_s << u"ask"_s << u"Nachfragen"_s << u"Ask"_s;
        QTest::newRow("existing replace") << u"ExistingFilePolicy"_s << u"replace"_s << u"Immer ersetzen"_s
                                          << u"Always replace"_s;
        QTest::newRow("existing skip") << u"ExistingFilePolicy"_s << u"skip"_s << u"Immer überspringen"_s
                                       << u"Always skip"_s;
        QTest::newRow("existing newer") << u"ExistingFilePolicy"_s << u"newer"_s
                                        << u"Nur ersetzen, wenn die Quelle neuer ist"_s
                                        << u"Replace only if the source is newer"_s;
    }
    void policyNamesFollowTheLanguage()
    {
        QFETCH(QString, type);
        QFETCH(QString, raw);
        QFETCH(QString, german);
        QFETCH(QString, english);
        {
            // The first language decides, and its region does not matter: de-AT gives the German
            // text although en-US follows it.
            LanguageScope scope({u"de-AT"_s, u"en-US"_s});
            QCOMPARE(displayNameOf(type, raw), german);
        }
        {
            // The reverse order checks that English wins by its place in the list, not as a
            // fallback. An implementation that searched the list for German would fail here.
            LanguageScope scope({u"en-GB"_s, u"de-DE"_s});
            QCOMPARE(displayNameOf(type, raw), english);
        }
        // The test process's own locale (German in one run, English in the other) decides
        // when nothing is overridden.
        const bool germanRun = qgetenv("LANGUAGE").startsWith("de");
        // qgetenv gives an empty array for an unset variable, and then there is nothing to expect,
        // so the check is left out. LANGUAGE may hold a list such as de:en, and testing only its
        // beginning looks at the first entry.
        if (!qgetenv("LANGUAGE").isEmpty())
            QCOMPARE(displayNameOf(type, raw), germanRun ? german : english);
        // Checks the table's own text. As the displayed name has just been found equal to it, the
        // result holds for the displayed name too.
        QCOMPARE(german, german.normalized(QString::NormalizationForm_C));
    }

    void valuesHashLikeTheirRawText()
    {
        // The hash must equal that of the QString with the same seed, so a value and its raw text
        // land on the same number. Both sides therefore take 17 here.
        QCOMPARE(qHash(ProtocolKind::googleDrive, 17), qHash(u"googleDrive"_s, 17));
        QCOMPARE(qHash(AuthMethod::systemSSH, 3), qHash(u"systemSSH"_s, 3));
        QCOMPARE(qHash(TransferVerification::checksum, 0), qHash(u"checksum"_s, 0));
        QCOMPARE(qHash(HiddenFilePolicy::include, 5), qHash(u"include"_s, 5));
        QCOMPARE(qHash(ExistingFilePolicy::newer, 9), qHash(u"newer"_s, 9));
        // A consequence of hashing the text alone: ask belongs to two enumerations and gives one
        // hash, whatever the type.
        QVERIFY(qHash(HiddenFilePolicy::ask, 1) == qHash(ExistingFilePolicy::ask, 1));
    }

    // ---- Bookmark -------------------------------------------------------------------------

    void bookmarkDisplayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << u"Web"_s << u"example.org"_s << u"Web"_s;
        QTest::newRow("empty name shows host") << QString() << u"example.org"_s << u"example.org"_s;
        // Only an empty name falls back to the host. A single blank counts as a name, so an
        // implementation that trimmed first would return example.org here.
        QTest::newRow("a blank is a name") << u" "_s << u"example.org"_s << u" "_s;
        QTest::newRow("host untrimmed") << QString() << u" example.org "_s << u" example.org "_s;
    }
    void bookmarkDisplayName()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        Bookmark bookmark = sampleBookmark();
        bookmark.name = name;
        bookmark.host = host;
        QCOMPARE(bookmark.displayName(), expected);
    }

    void bookmarkSubtitle_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("expected");
        // The port is shown only when it differs from the default of the bookmark's kind, so 22
        // disappears for SFTP and 2222 in the next row stays.
        QTest::newRow("sftp default port") << ProtocolKind::sftp << u"me"_s << u"h.example"_s << qint64(22)
                                           << u"me@h.example"_s;
        QTest::newRow("sftp other port") << ProtocolKind::sftp << u"me"_s << u"h.example"_s << qint64(2222)
                                         << u"me@h.example:2222"_s;
        // Without a user the @ is dropped as well, so the text does not begin with a lone sign.
        QTest::newRow("no user, other port") << ProtocolKind::sftp << QString() << u"h.example"_s << qint64(2222)
                                             << u"h.example:2222"_s;
        QTest::newRow("no user, default port") << ProtocolKind::sftp << QString() << u"h.example"_s << qint64(22)
                                               << u"h.example"_s;
        // The default of FTPS is 21, so 22 is shown here although it was hidden for SFTP. The
        // comparison is with the kind's own default and not with one fixed number.
        QTest::newRow("ftps on 22") << ProtocolKind::ftps << QString() << u"h.example"_s << qint64(22)
                                    << u"h.example:22"_s;
        QTest::newRow("google drive 443") << ProtocolKind::googleDrive << QString() << u"drive"_s << qint64(443)
                                          << u"drive"_s;
        // The host goes in as it is, without brackets. The result u@::1:8443 cannot be split back
        // into host and port without doubt, so it is unfit for building an address.
        QTest::newRow("ipv6 without brackets") << ProtocolKind::webdav << u"u"_s << u"::1"_s << qint64(8443)
                                               << u"u@::1:8443"_s;
        QTest::newRow("negative port") << ProtocolKind::ftp << QString() << u"h"_s << qint64(-5) << u"h:-5"_s;
        QTest::newRow("large port, no grouping") << ProtocolKind::s3 << QString() << u"h"_s << qint64(1234567)
                                                 << u"h:1234567"_s;
        QTest::newRow("host untrimmed") << ProtocolKind::ftp << QString() << u" h "_s << qint64(21) << u" h "_s;
    }
    void bookmarkSubtitle()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(QString, username);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, expected);
        Bookmark bookmark = sampleBookmark();
        bookmark.kind = kind;
        bookmark.username = username;
        bookmark.host = host;
        bookmark.port = port;
        // German groups digits with a dot, so a port formatted through the default locale would
        // read h:1.234.567 in the large port row instead of h:1234567.
        LocaleScope locale(QLocale(QLocale::German));
        QCOMPARE(bookmark.subtitle(), expected);
    }

    void bookmarkEncryption_data()
    {
        QTest::addColumn<ProtocolKind>("kind");
        QTest::addColumn<bool>("plainHTTP");
        QTest::addColumn<bool>("expected");
        for (const ProtocolKind kind : allProtocolKinds) {
            // The four kinds are written out instead of asking isHTTPBased. A mistake in that
            // function would otherwise change the expectation along with the result and go unseen.
            const bool http = kind == ProtocolKind::webdav || kind == ProtocolKind::s3 || kind == ProtocolKind::b2
                              || kind == ProtocolKind::nextcloud;
            for (const bool plain : {false, true}) {
                // Plain FTP is unencrypted either way, and the switch matters for the HTTP kinds
                // only. S3 with plain set gives false, SFTP with plain set stays true.
                const bool expected = kind != ProtocolKind::ftp && !(http && plain);
                // The suffix keeps the two rows of a kind apart, for example s3 and s3 plain.
                QTest::addRow("%s%s", qPrintable(toRaw(kind)), plain ? " plain" : "") << kind << plain << expected;
            }
        }
    }
    void bookmarkEncryption()
    {
        QFETCH(ProtocolKind, kind);
        QFETCH(bool, plainHTTP);
        QFETCH(bool, expected);
        Bookmark bookmark = sampleBookmark();
        bookmark.kind = kind;
        bookmark.plainHTTP = plainHTTP;
        QCOMPARE(bookmark.isEncrypted(), expected);
    }

    void bookmarkValidity_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"example.org"_s << qint64(22) << true;
        // The host needs at least one character that is left after trimming, so blanks alone count
        // as empty.
        QTest::newRow("two blanks") << u"  "_s << qint64(22) << false;
        QTest::newRow("empty") << QString() << qint64(22) << false;
        QTest::newRow("tab") << u"\t"_s << qint64(22) << false;
        // Trimming covers Unicode spaces too, not just the ASCII blank and tab.
        QTest::newRow("no-break and ideographic spaces") << u"\u00A0\u3000\u2009"_s << qint64(22) << false;
        // Line breaks are not among the trimmed characters, so a host made of one counts as
        // filled. Permissions::parseOctal draws the same line and refuses 755 followed by a line
        // break.
        QTest::newRow("line break is kept") << u"\n"_s << qint64(22) << true;
        QTest::newRow("carriage return is kept") << u"\r"_s << qint64(22) << true;
        QTest::newRow("port 0") << u"h"_s << qint64(0) << false;
        QTest::newRow("port 1") << u"h"_s << qint64(1) << true;
        QTest::newRow("port 65535") << u"h"_s << qint64(65535) << true;
        QTest::newRow("port 65536") << u"h"_s << qint64(65536) << false;
        QTest::newRow("negative port") << u"h"_s << qint64(-22) << false;
        // This is 2^32 + 22. Narrowed to 32 bits it would become 22 and pass, so the range has to
        // be checked on the full 64-bit value.
        QTest::newRow("port beyond 32 bits") << u"h"_s << qint64(4294967318LL) << false;
        QTest::newRow("port minimum") << u"h"_s << std::numeric_limits<qint64>::min() << false;
    }
    void bookmarkValidity()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(bool, valid);
        Bookmark bookmark = sampleBookmark();
        bookmark.host = host;
        bookmark.port = port;
        // Nothing else is examined.
        bookmark.name.clear();
        bookmark.username.clear();
        // One of the kinds that isImplemented denies. The rows marked valid still pass with it, so
        // validity speaks of host and port and not of whether a connection can be made.
        bookmark.kind = ProtocolKind::dropbox;
        QCOMPARE(bookmark.isValid(), valid);
    }

    void keychainAccountIsUpperCaseUuidText()
    {
        Bookmark bookmark = sampleBookmark();
        // An identifier with letters in every group but the second and third shows the change of
        // case. The expected text also lacks the braces that QUuid::toString adds by default.
        bookmark.id = QUuid::fromString(u"abcdef01-2345-4678-9abc-def012345678"_s);
        QCOMPARE(bookmark.keychainAccount(), u"ABCDEF01-2345-4678-9ABC-DEF012345678"_s);
    }

    void everyBookmarkFieldTakesPartInEqualityAndHash()
    {
        // One change per field, with the field's name as the failure message. Each change must
        // move away from the sample's value: verification goes from full to off, for example.
        // Nothing compares this list with the record, so a new field needs its entry added by
        // hand.
        const std::vector<std::pair<const char*, std::function<void(Bookmark&)>>> changes{
            {"id", [](Bookmark& b) { b.id = QUuid::createUuid(); }},
            {"name", [](Bookmark& b) { b.name += u'x'; }},
            {"kind", [](Bookmark& b) { b.kind = ProtocolKind::ftps; }},
            {"host", [](Bookmark& b) { b.host += u'x'; }},
            {"port", [](Bookmark& b) { b.port += 1; }},
            {"username", [](Bookmark& b) { b.username += u'x'; }},
            {"authMethod", [](Bookmark& b) { b.authMethod = AuthMethod::password; }},
            {"privateKeyPath", [](Bookmark& b) { b.privateKeyPath += u'x'; }},
            {"remoteStartPath", [](Bookmark& b) { b.remoteStartPath += u'x'; }},
            {"localStartPath", [](Bookmark& b) { b.localStartPath += u'x'; }},
            {"colorHex", [](Bookmark& b) { b.colorHex += u'x'; }},
            {"symbol", [](Bookmark& b) { b.symbol += u'x'; }},
            {"notes", [](Bookmark& b) { b.notes += u'x'; }},
            {"isFavorite", [](Bookmark& b) { b.isFavorite = !b.isFavorite; }},
            {"maxConcurrentTransfers", [](Bookmark& b) { b.maxConcurrentTransfers += 1; }},
            {"createdAt", [](Bookmark& b) { b.createdAt = b.createdAt.addMSecs(1); }},
            {"region", [](Bookmark& b) { b.region += u'x'; }},
            {"plainHTTP", [](Bookmark& b) { b.plainHTTP = !b.plainHTTP; }},
            {"allowInvalidCertificate", [](Bookmark& b) { b.allowInvalidCertificate = !b.allowInvalidCertificate; }},
            {"agentForwarding", [](Bookmark& b) { b.agentForwarding = !b.agentForwarding; }},
            {"verification", [](Bookmark& b) { b.verification = TransferVerification::off; }},
            {"existingFilePolicy", [](Bookmark& b) { b.existingFilePolicy = ExistingFilePolicy::ask; }},
            {"hiddenFilePolicy", [](Bookmark& b) { b.hiddenFilePolicy = HiddenFilePolicy::include; }},
        };
        const Bookmark original = sampleBookmark();
        // Two samples built separately must be equal, otherwise the differences found below would
        // prove nothing about the changed field.
        QCOMPARE(sampleBookmark(), original);
        // Equal values must hash alike under the same seed, or QHash and QSet would fail to find
        // them.
        QCOMPARE(qHash(sampleBookmark(), 11), qHash(original, 11));
        for (const auto& [field, change] : changes) {
            // Each round starts from a new copy, so the changes do not pile up and a failure
            // points to one field.
            Bookmark changed = original;
            change(changed);
            QVERIFY2(!(changed == original), field);
            // Both sides use seed 11, because a different seed could change the hash by itself and
            // hide a field that was left out.
            QVERIFY2(qHash(changed, 11) != qHash(original, 11), field);
            // Also reachable from the serialised form.
            QVERIFY2(Json(changed) != Json(original), field);
        }
    }

    void bookmarkSerialisesInFieldOrder()
    {
        const Bookmark bookmark = sampleBookmark();
        const Json json = bookmark;
        QCOMPARE(keysOf(json), bookmarkKeys);
        // Upper case, although bookmarkId was written in lower case. Code that compares
        // identifiers as text instead of through QUuid depends on this form.
        QCOMPARE(json.at("id").get<std::string>(), "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
        QCOMPARE(json.at("kind").get<std::string>(), "sftp");
        QCOMPARE(json.at("authMethod").get<std::string>(), "privateKey");
        QCOMPARE(json.at("port").get<qint64>(), 22);
        QVERIFY(json.at("isFavorite").is_boolean());
        // The date is text in UTC with a blank in the middle and three digits of milliseconds,
        // without a zone mark. The sample's 250 ms would show any loss of precision.
        QCOMPARE(json.at("createdAt").get<std::string>(), "2024-03-05 14:07:09.250");
        QCOMPARE(json.at("verification").get<std::string>(), "full");
        QCOMPARE(json.at("existingFilePolicy").get<std::string>(), "newer");
        QCOMPARE(json.at("hiddenFilePolicy").get<std::string>(), "skip");

        // Through text and back, as a row would travel.
        const Bookmark read = Json::parse(json.dump()).get<Bookmark>();
        QCOMPARE(read, bookmark);
        QCOMPARE(read.notes, u"Notizen äöü"_s);
    }

    void bookmarkReadingIgnoresUnknownKeysAndAcceptsLowerCaseIds()
    {
        Json json = sampleBookmark();
        json["colour"] = "unused";
        // Replaces the upper-case text that writing produced. The record is still equal because
        // QUuid compares the value, and the account text below comes out in upper case again.
        json["id"] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
        const Bookmark read = json.get<Bookmark>();
        QCOMPARE(read, sampleBookmark());
        QCOMPARE(read.keychainAccount(), u"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"_s);
    }

    void bookmarkLackingAKeyIsUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        // One row per key, which makes all fields of a bookmark mandatory. A record without one of
        // them is refused and not filled up with a default.
        for (const QString& key : bookmarkKeys)
            QTest::newRow(qPrintable(key)) << key;
    }
    void bookmarkLackingAKeyIsUnreadable()
    {
        QFETCH(QString, key);
        Json json = sampleBookmark();
        json.erase(key.toStdString());
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<Bookmark>());
        // The key was erased above, so this adds it again with null. Null is refused like a
        // missing key, unlike the lastChecked of a SyncProfile, which may be either.
        json[key.toStdString()] = nullptr;
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<Bookmark>());
    }

    void bookmarkWithABadValueIsUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value"); // JSON text
        QTest::newRow("kind no case") << u"kind"_s << QByteArray(R"("gopher")");
        QTest::newRow("kind other case") << u"kind"_s << QByteArray(R"("SFTP")");
        QTest::newRow("kind as number") << u"kind"_s << QByteArray("0");
        QTest::newRow("verification capital C") << u"verification"_s << QByteArray(R"("Checksum")");
        QTest::newRow("authMethod empty") << u"authMethod"_s << QByteArray(R"("")");
        // A valid case of hiddenFilePolicy under the wrong key, so each key has to be read with
        // its own enumeration.
        QTest::newRow("existingFilePolicy hidden case") << u"existingFilePolicy"_s << QByteArray(R"("include")");
        QTest::newRow("hiddenFilePolicy array") << u"hiddenFilePolicy"_s << QByteArray(R"(["ask"])");
        QTest::newRow("port as text") << u"port"_s << QByteArray(R"("22")");
        // Converting between number types must not come into play: true would become 1 and the
        // 22.5 of the next row 22, both of which would pass as ports.
        QTest::newRow("port as Boolean") << u"port"_s << QByteArray("true");
        QTest::newRow("port fraction") << u"port"_s << QByteArray("22.5");
        // This is 2^64 - 1, which fits an unsigned 64-bit number only. Taken over as signed it
        // would turn into -1, so the range has to be checked before the value is converted.
        QTest::newRow("port beyond 64 bits") << u"port"_s << QByteArray("18446744073709551615");
        QTest::newRow("port far beyond") << u"port"_s << QByteArray("1e300");
        QTest::newRow("transfers as text") << u"maxConcurrentTransfers"_s << QByteArray(R"("3")");
        // Only a JSON true or false counts as a Boolean, so the 1 that a database might use is
        // refused.
        QTest::newRow("isFavorite as 1") << u"isFavorite"_s << QByteArray("1");
        QTest::newRow("plainHTTP as text") << u"plainHTTP"_s << QByteArray(R"("false")");
        QTest::newRow("name as number") << u"name"_s << QByteArray("7");
        QTest::newRow("id not a UUID") << u"id"_s << QByteArray(R"("not-a-uuid")");
        QTest::newRow("id as 16 numbers") << u"id"_s << QByteArray("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]");
        QTest::newRow("createdAt not a date") << u"createdAt"_s << QByteArray(R"("yesterday")");
        // The sample's own createdAt, 2024-03-05 14:07:09, as seconds since 1970. Even a number
        // for the right moment is refused, since only the text form is read.
        QTest::newRow("createdAt as number") << u"createdAt"_s << QByteArray("1709647629");
    }
    void bookmarkWithABadValueIsUnreadable()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        Json json = sampleBookmark();
        json[key.toStdString()] = Json::parse(value.toStdString());
        Bookmark target = sampleBookmark();
        // Differs from the notes in the JSON, so a partial write would show. In the
        // hiddenFilePolicy row the bad value comes after notes in field order, and assigning field
        // by field would have replaced this text before the exception.
        target.notes = u"untouched"_s;
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get_to(target));
        QCOMPARE(target.notes, u"untouched"_s);
    }

    void bookmarkFromBrokenInputIsUnreadable_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The broken texts are made from a valid one, so each fails for the single reason its tag
        // gives.
        const QByteArray whole = QByteArray::fromStdString(Json(sampleBookmark()).dump());
        QTest::newRow("cut short") << whole.left(whole.size() / 2);
        QTest::newRow("not JSON") << QByteArray("kind=sftp");
        QTest::newRow("empty") << QByteArray();
        // This row and the next are well-formed JSON, so parsing succeeds and the exception has to
        // come from reading the record.
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("null") << QByteArray("null");
        QByteArray badUtf8 = whole;
        // The byte 0xFF occurs nowhere in valid UTF-8. The replacement does nothing when the
        // pattern is absent, so the sample must keep sftp as its kind, or the row would hold a
        // readable record.
        badUtf8.replace("\"sftp\"", "\"sft\xff\"");
        QTest::newRow("non-UTF-8 kind") << badUtf8;
        QByteArray overlongUtf8 = whole;
        // The bytes C0 AF are an overlong form of the slash, which UTF-8 forbids. The hex escape
        // ends because s is not a hex digit; a following letter from a to f would become part of
        // it.
        overlongUtf8.replace("\"Web server\"", "\"Web\xc0\xafserver\"");
        QTest::newRow("overlong UTF-8 in name") << overlongUtf8;
    }
    void bookmarkFromBrokenInputIsUnreadable()
    {
        QFETCH(QByteArray, text);
        // Parsing and reading stand inside one check, because some rows fail in the first step and
        // others in the second.
        QVERIFY_THROWS_EXCEPTION(Json::exception, Json::parse(text.toStdString()).get<Bookmark>());
    }

    void enumerationTextWithBrokenBytesIsNoCase()
    {
        // A text that reached the record from a stored row rather than parsed JSON.
        Json json = sampleBookmark();
        // A string assigned directly does not pass through the parser's UTF-8 check, so the bad
        // byte reaches the reading of the enumeration. That step has to refuse it by itself.
        json["kind"] = std::string("sftp\xff");
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<Bookmark>());
    }

    void bookmarkPortKeepsTheWholeSignedRange()
    {
        Bookmark bookmark = sampleBookmark();
        // None of these ports is usable, yet all must survive storage. The largest value is 2^63 -
        // 1, which a detour through double would round up to 2^63.
        for (const qint64 port : {std::numeric_limits<qint64>::min(), qint64(-1), qint64(0), qint64(65536),
                                  std::numeric_limits<qint64>::max()}) {
            bookmark.port = port;
            const Bookmark read = Json::parse(Json(bookmark).dump()).get<Bookmark>();
            QCOMPARE(read.port, port);
            // Reading and validity are separate steps: a record with an impossible port loads
            // unchanged, and the caller learns of it from isValid.
            QVERIFY(!read.isValid());
        }
    }

    // ---- FileItem, Permissions, Format ----------------------------------------------------

    void fileItemHidden_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hidden");
        QTest::newRow(".env") << u".env"_s << u"/srv/.env"_s << true;
        // Only the item's own name counts, so a file within .ssh is not hidden itself.
        QTest::newRow("inside a hidden folder") << u"config"_s << u"/home/me/.ssh/config"_s << false;
        // A name that is just a dot begins with a dot and so counts as hidden. There is no
        // exception for directory entries of this kind.
        QTest::newRow("dot") << u"."_s << u"/srv/."_s << true;
        QTest::newRow("dot inside") << u"a.b"_s << u"/a.b"_s << false;
        QTest::newRow("leading blank") << u" .x"_s << u"/ .x"_s << false;
        QTest::newRow("empty") << QString() << u"/"_s << false;
    }
    void fileItemHidden()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(bool, hidden);
        const FileItem item{name, path, false, false, 10, std::nullopt, std::nullopt};
        QCOMPARE(item.isHidden(), hidden);
        // The path serves as identifier, so it must be unique within a list that is keyed by it.
        QCOMPARE(item.id(), path);
    }

    void fileItemEqualityTakesEveryField()
    {
        const QDateTime when = utc(2023, 1, 2, 3, 4, 5, 6);
        // Starts without a date but with a mode, so the steps below can add the one and take away
        // the other.
        const FileItem item{u"a.txt"_s, u"/d/a.txt"_s, false, false, 12, std::nullopt, quint16(0644)};
        FileItem dated = item;
        dated.modified = when;
        QVERIFY(!(dated == item));
        // A new date makes the item unequal but leaves its identifier alone, so the same file can
        // be recognised after it has changed.
        QCOMPARE(dated.id(), item.id());
        QVERIFY(qHash(dated, 1) != qHash(item, 1));

        FileItem modeless = item;
        modeless.permissions.reset();
        QVERIFY(!(modeless == item));
        QVERIFY(qHash(modeless, 1) != qHash(item, 1));
        // Mode 0 is present, not absent.
        FileItem zeroMode = item;
        zeroMode.permissions = quint16(0);
        QVERIFY(!(zeroMode == modeless));
        // The hash has to take in whether a mode is present and not just its number, otherwise
        // absent and 0 would look the same.
        QVERIFY(qHash(zeroMode, 1) != qHash(modeless, 1));

        // Covers the five fields that have not been altered above. With the date and the mode,
        // each of the seven values given to the item takes part in equality and hash.
        for (auto change : std::initializer_list<std::function<void(FileItem&)>>{
                 [](FileItem& f) { f.name = u"b.txt"_s; }, [](FileItem& f) { f.path = u"/d/b.txt"_s; },
                 [](FileItem& f) { f.isDirectory = true; }, [](FileItem& f) { f.isSymlink = true; },
                 [](FileItem& f) { f.size = 13; }}) {
            FileItem changed = item;
            change(changed);
            QVERIFY(!(changed == item));
            QVERIFY(qHash(changed, 1) != qHash(item, 1));
        }
        FileItem copy = item;
        QCOMPARE(copy, item);
        QCOMPARE(qHash(copy, 1), qHash(item, 1));
    }

    void permissionTexts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("symbolic");
        QTest::addColumn<QString>("octal");
        QTest::newRow("755") << 0755 << u"rwxr-xr-x"_s << u"755"_s;
        QTest::newRow("644") << 0644 << u"rw-r--r--"_s << u"644"_s;
        // The setuid bit shows only as a fourth octal digit. The symbolic text keeps a plain x
        // where ls would print s, so the two texts do not carry the same information.
        QTest::newRow("setuid 4755") << 04755 << u"rwxr-xr-x"_s << u"4755"_s;
        // The leading 04 is the file type of a directory. The mode is cut to 07777 before it is
        // written, which leaves 755 and no fourth digit.
        QTest::newRow("folder 40755") << 040755 << u"rwxr-xr-x"_s << u"755"_s;
        QTest::newRow("regular file 100600") << 0100600 << u"rw-------"_s << u"600"_s;
        // At least three digits are written, so 0 becomes 000. This also keeps the text readable
        // by parseOctal, which refuses fewer than three.
        QTest::newRow("0") << 0 << u"---------"_s << u"000"_s;
        QTest::newRow("7") << 07 << u"------rwx"_s << u"007"_s;
        QTest::newRow("777") << 0777 << u"rwxrwxrwx"_s << u"777"_s;
        QTest::newRow("sticky 1777") << 01777 << u"rwxrwxrwx"_s << u"1777"_s;
        // One bit per group, each in another place: 4 is r for the owner, 2 is w for the group, 1
        // is x for the others. A swapped group or bit would show.
        QTest::newRow("single bits 421") << 0421 << u"r---w---x"_s << u"421"_s;
        QTest::newRow("all bits") << 0xFFFF << u"rwxrwxrwx"_s << u"7777"_s;
    }
    void permissionTexts()
    {
        QFETCH(int, mode);
        QFETCH(QString, symbolic);
        QFETCH(QString, octal);
        QCOMPARE(Permissions::symbolic(quint16(mode)), symbolic);
        QCOMPARE(Permissions::octal(quint16(mode)), octal);
        // What octal() writes, parseOctal() reads back (file-type bits aside).
        QCOMPARE(Permissions::parseOctal(octal), std::optional(quint16(mode & 07777)));
    }

    void parseOctal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<quint16>>("expected");
        // Octal 755 is 7 * 64 + 5 * 8 + 5 = 493. The number is given in decimal so that the
        // expectation does not lean on octal notation.
        QTest::newRow("755") << u"755"_s << std::optional<quint16>(493);
        QTest::newRow("blank around 0644") << u" 0644 "_s << std::optional<quint16>(420);
        QTest::newRow("0755") << u"0755"_s << std::optional<quint16>(493);
        QTest::newRow("7777") << u"7777"_s << std::optional<quint16>(4095);
        // Zero is a valid mode and must stay distinct from the empty result that stands for
        // unreadable text.
        QTest::newRow("000") << u"000"_s << std::optional<quint16>(0);
        QTest::newRow("tabs") << u"\t600\t"_s << std::optional<quint16>(0600);
        QTest::newRow("unicode spaces") << u"\u00A0\u2003640\u3000"_s << std::optional<quint16>(0640);
        QTest::newRow("empty") << QString() << std::optional<quint16>();
        QTest::newRow("blanks only") << u"   "_s << std::optional<quint16>();
        // Three or four digits are accepted. This row and the next lie just outside on either
        // side.
        QTest::newRow("two digits") << u"75"_s << std::optional<quint16>();
        QTest::newRow("five digits") << u"12345"_s << std::optional<quint16>();
        QTest::newRow("digit 8") << u"789"_s << std::optional<quint16>();
        // General number parsers often take a sign, so the characters have to be checked one by
        // one and not left to the conversion.
        QTest::newRow("plus sign") << u"+755"_s << std::optional<quint16>();
        QTest::newRow("minus sign") << u"-755"_s << std::optional<quint16>();
        QTest::newRow("inner blank") << u"7 55"_s << std::optional<quint16>();
        QTest::newRow("letter") << u"75a"_s << std::optional<quint16>();
        QTest::newRow("hex prefix") << u"0x1ff"_s << std::optional<quint16>();
        QTest::newRow("line break not trimmed") << u"755\n"_s << std::optional<quint16>();
        // These are digits to Unicode and to QChar::isDigit, so only the ASCII characters 0 to 7
        // may be let through.
        QTest::newRow("arabic-indic digits") << u"\u0667\u0665\u0665"_s << std::optional<quint16>();
        QTest::newRow("full-width digits") << u"\uFF17\uFF15\uFF15"_s << std::optional<quint16>();
        QTest::newRow("overlong") << QString(100000, u'7') << std::optional<quint16>();
        // Three characters long, the last being NUL. The length alone would pass, and stopping at
        // the NUL would leave only two digits.
        QTest::newRow("embedded NUL") << QString(u"75\0"_s) << std::optional<quint16>();
    }
    void parseOctal()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<quint16>, expected);
        QCOMPARE(Permissions::parseOctal(text), expected);
    }

    void duration_data()
    {
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::addColumn<QString>("expected");
        // The en dash stands for a duration that cannot be shown: absent, negative or not finite.
        const QString dash = u"\u2013"_s;
        QTest::newRow("0") << std::optional(0.0) << u"0 s"_s;
        // Negative zero is not less than zero, so it passes the check for negative values, and its
        // sign must not reach the text.
        QTest::newRow("negative zero") << std::optional(-0.0) << u"0 s"_s;
        QTest::newRow("0.49") << std::optional(0.49) << u"0 s"_s;
        QTest::newRow("0.5") << std::optional(0.5) << u"1 s"_s;
        QTest::newRow("59") << std::optional(59.0) << u"59 s"_s;
        // Rounding to whole seconds comes before the split into units: 59.5 becomes 60 and then 1
        // min 0 s. Splitting first would give 60 s.
        QTest::newRow("59.5") << std::optional(59.5) << u"1 min 0 s"_s;
        QTest::newRow("61") << std::optional(61.0) << u"1 min 1 s"_s;
        QTest::newRow("3599") << std::optional(3599.0) << u"59 min 59 s"_s;
        // The same rule one unit higher: 3599.5 becomes 3600, which is 1 h 0 min and not 59 min 60
        // s.
        QTest::newRow("3599.5") << std::optional(3599.5) << u"1 h 0 min"_s;
        QTest::newRow("3600") << std::optional(3600.0) << u"1 h 0 min"_s;
        QTest::newRow("3661") << std::optional(3661.0) << u"1 h 1 min"_s;
        // This is 90061 seconds: 25 hours, 1 minute and 1 second. From one hour on the seconds are
        // dropped, and the hours go past 24 without turning into days.
        QTest::newRow("25 h 61 s") << std::optional(25 * 3600.0 + 61) << u"25 h 1 min"_s;
        QTest::newRow("no grouping") << std::optional(12345.0 * 3600) << u"12345 h 0 min"_s;
        QTest::newRow("absent") << std::optional<double>() << dash;
        QTest::newRow("-1") << std::optional(-1.0) << dash;
        // Would round to zero, yet gives the dash, so the sign has to be tested before rounding.
        QTest::newRow("just below 0") << std::optional(-0.2) << dash;
        QTest::newRow("infinity") << std::optional(std::numeric_limits<double>::infinity()) << dash;
        QTest::newRow("NaN") << std::optional(std::numeric_limits<double>::quiet_NaN()) << dash;
    }
    void duration()
    {
        QFETCH(std::optional<double>, seconds);
        QFETCH(QString, expected);
        QCOMPARE(Format::duration(seconds), expected);
    }

    void durationBeyondTheRangeStaysDefined()
    {
        // Past 2^63 seconds the text is ours to choose; it must just not break.
        const QString text = Format::duration(1e300);
        // A huge value still takes the hour form, which ends in minutes. A minus in front would be
        // the mark of a conversion that wrapped round.
        QVERIFY(text.endsWith(u" min"_s));
        QVERIFY(!text.startsWith(u'-'));
    }

    void bytes_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("zero") << english << qint64(0) << u"0 B"_s;
        QTest::newRow("one") << english << qint64(1) << u"1 B"_s;
        QTest::newRow("999") << english << qint64(999) << u"999 B"_s;
        // Units go up in steps of 1000, not 1024.
        QTest::newRow("1000") << english << qint64(1000) << u"1 KB"_s;
        QTest::newRow("1499") << english << qint64(1499) << u"1 KB"_s;
        // KB has no decimals and rounds halves up: 1.5 becomes 2, while 1.499 in the row above
        // becomes 1.
        QTest::newRow("1500") << english << qint64(1500) << u"2 KB"_s;
        QTest::newRow("999 499") << english << qint64(999499) << u"999 KB"_s;
        // 999.5 KB would round to 1000 KB, so the value moves on to the next unit and reads 1 MB.
        // The unit therefore cannot be chosen from the unrounded number alone.
        QTest::newRow("999 500 carries") << english << qint64(999500) << u"1 MB"_s;
        // MB shows up to one decimal and GB up to two. Trailing zeros are dropped, which is why
        // the next row reads 1 MB and not 1.0 MB.
        QTest::newRow("1.5 MB") << english << qint64(1500000) << u"1.5 MB"_s;
        QTest::newRow("1 MB exact") << english << qint64(1000000) << u"1 MB"_s;
        QTest::newRow("1.23 GB") << english << qint64(1234567890) << u"1.23 GB"_s;
        QTest::newRow("German comma") << german << qint64(1500000) << u"1,5 MB"_s;
        QTest::newRow("German GB") << german << qint64(1234567890) << u"1,23 GB"_s;
        QTest::newRow("largest") << english << std::numeric_limits<qint64>::max() << u"9.22 EB"_s;
        QTest::newRow("negative") << english << qint64(-1500000) << u"-1.5 MB"_s;
        // The smallest qint64 has no positive counterpart, so negating it in the same type would
        // overflow. This row covers that edge.
        QTest::newRow("smallest") << english << std::numeric_limits<qint64>::min() << u"-9.22 EB"_s;
    }
    void bytes()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        LocaleScope scope(locale);
        QCOMPARE(Format::bytes(count), expected);
        // The application's language choice plays no part.
        LanguageScope language({u"de-DE"_s});
        QCOMPARE(Format::bytes(count), expected);
    }

    void speed_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("expected");
        const QString dash = u"\u2013"_s;
        QTest::newRow("zero") << 0.0 << dash;
        QTest::newRow("negative") << -5.0 << dash;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << dash;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << dash;
        // Any rate above zero gets a number. The 0.4 is cut to 0 bytes but does not turn into the
        // dash, which is kept for zero, negative rates and NaN.
        QTest::newRow("below one byte") << 0.4 << u"0 B/s"_s;
        // Cut to 1536 first, which is 1.536 KB and rounds to 2 KB.
        QTest::newRow("1536.9 cut down") << 1536.9 << u"2 KB/s"_s;
        // Cutting gives 999. Rounding would give 1000 and the text 1 KB/s.
        QTest::newRow("999.9 cut down") << 999.9 << u"999 B/s"_s;
        QTest::newRow("2.5 MB/s") << 2500000.0 << u"2.5 MB/s"_s;
        // Outside the measured range: shown as the largest count rather than undefined.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << u"9.22 EB/s"_s;
        // Twice the range of qint64 and more than a cast can hold, so the rate is limited to 2^63
        // - 1 before it is converted.
        QTest::newRow("2^64") << 18446744073709551616.0 << u"9.22 EB/s"_s;
    }
    void speed()
    {
        QFETCH(double, rate);
        QFETCH(QString, expected);
        LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(Format::speed(rate), expected);
        // The cast below is defined only within the range of qint64, and 1e18 lies well inside it.
        // The condition also leaves out the rows that expect a dash; NaN fails the first
        // comparison.
        if (rate >= 1 && std::isfinite(rate) && rate < 1e18)
            QCOMPARE(Format::speed(rate), Format::bytes(qint64(rate)) + u"/s"_s);
    }

    // ---- SyncProfile, HistoryEntry --------------------------------------------------------

    void syncProfileRoundTrip_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("never checked") << false;
        QTest::newRow("checked") << true;
    }
    void syncProfileRoundTrip()
    {
        QFETCH(bool, checked);
        const SyncProfile profile =
            sampleProfile(checked ? std::optional(utc(2024, 6, 1, 8, 30, 0, 987)) : std::nullopt);
        const Json json = profile;
        QStringList keys{u"id"_s,   u"bookmarkID"_s,    u"localPath"_s,       u"remotePath"_s,
                         u"mode"_s, u"deleteOrphans"_s, u"intervalMinutes"_s};
        // An absent date leaves the key out altogether instead of writing null, so the number of
        // keys depends on the value.
        if (checked)
            keys << u"lastChecked"_s;
        QCOMPARE(keysOf(json), keys);
        QCOMPARE(json.at("bookmarkID").get<std::string>(), "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
        if (checked)
            QCOMPARE(json.at("lastChecked").get<std::string>(), "2024-06-01 08:30:00.987");
        const SyncProfile read = Json::parse(json.dump()).get<SyncProfile>();
        QCOMPARE(read, profile);
        QCOMPARE(read.lastChecked.has_value(), checked);
        if (checked)
            QCOMPARE(read.lastChecked->toMSecsSinceEpoch(), profile.lastChecked->toMSecsSinceEpoch());
    }

    void syncProfileReading()
    {
        Json json = sampleProfile(utc(2024, 6, 1, 8, 30, 0, 0));
        // Null is accepted as never checked. Together with the missing key in the round trip, both
        // forms read as an empty date. The changed json stays in use for the checks below.
        json["lastChecked"] = nullptr;
        QCOMPARE(json.get<SyncProfile>().lastChecked, std::nullopt);

        json["mode"] = "sideways"; // the record keeps any text
        QCOMPARE(json.get<SyncProfile>().mode, u"sideways"_s);

        // The mandatory keys, which are all but lastChecked. Each round removes one key from its
        // own copy.
        for (const char* key : {"id", "bookmarkID", "localPath", "remotePath", "mode", "deleteOrphans",
                                "intervalMinutes"}) {
            Json lacking = json;
            lacking.erase(key);
            QVERIFY_THROWS_EXCEPTION(Json::exception, lacking.get<SyncProfile>());
        }
        // Each pair gives a key a value of the wrong JSON type or form. The last number is
        // 2024-06-01 08:30:00 in seconds since 1970, the very date used above, and is still
        // refused because dates are read as text.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, Json>>{
                 {"intervalMinutes", "15"},
                 {"intervalMinutes", 1.5},
                 {"intervalMinutes", true},
                 {"deleteOrphans", 0},
                 {"mode", 3},
                 {"lastChecked", "soon"},
                 {"lastChecked", 1717230600}}) {
            Json bad = json;
            bad[key] = value;
            // The exception is caught by hand so that QVERIFY2 can name the key on failure.
            // Exceptions of another type are not caught and would end the test.
            QVERIFY2(([&] {
                         try {
                             (void)bad.get<SyncProfile>();
                         } catch (const Json::exception&) {
                             return true;
                         }
                         return false;
                     }()),
                     key);
        }
    }

    void syncProfileEqualityAndHash()
    {
        const SyncProfile unchecked = sampleProfile(std::nullopt);
        const SyncProfile checked = sampleProfile(utc(2024, 6, 1, 8, 30, 0, 0));
        QVERIFY(!(unchecked == checked));
        // A profile that was checked and one that was not must also hash apart, so the optional
        // date has to enter the hash.
        QVERIFY(qHash(unchecked, 4) != qHash(checked, 4));
        QCOMPARE(sampleProfile(std::nullopt), unchecked);
        QCOMPARE(qHash(sampleProfile(std::nullopt), 4), qHash(unchecked, 4));
        // Built anew from the same date, so equal hashes come from equal content and not from
        // comparing one object with itself.
        QCOMPARE(qHash(sampleProfile(checked.lastChecked), 4), qHash(checked, 4));
        SyncProfile other = unchecked;
        other.intervalMinutes = 16;
        QVERIFY(!(other == unchecked));
        QVERIFY(qHash(other, 4) != qHash(unchecked, 4));
    }

    void historyEntryRoundTrip()
    {
        const HistoryEntry entry{QUuid::fromString(u"11111111-2222-4333-8444-555555555555"_s), bookmarkId,
                                 utc(2024, 3, 5, 14, 7, 9, 250)};
        const Json json = entry;
        QCOMPARE(keysOf(json), (QStringList{u"id"_s, u"bookmarkID"_s, u"date"_s}));
        // The same text form as the createdAt of a bookmark, so both dates can be read by the same
        // rules.
        QCOMPARE(json.at("date").get<std::string>(), "2024-03-05 14:07:09.250");
        QCOMPARE(Json::parse(json.dump()).get<HistoryEntry>(), entry);
        // All three keys are mandatory; an entry has no optional part.
        for (const char* key : {"id", "bookmarkID", "date"}) {
            Json lacking = json;
            lacking.erase(key);
            QVERIFY_THROWS_EXCEPTION(Json::exception, lacking.get<HistoryEntry>());
        }
        HistoryEntry later = entry;
        // One millisecond is the smallest step the stored text can hold, and it has to be enough
        // to tell two entries apart.
        later.date = later.date.addMSecs(1);
        QVERIFY(!(later == entry));
        QVERIFY(qHash(later, 2) != qHash(entry, 2));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The class with Q_OBJECT stands
// in a source file and not in a header, which is why the moc file has to be included after it.
QTEST_GUILESS_MAIN(ModelsTests)
#include "ModelsTests.moc"
