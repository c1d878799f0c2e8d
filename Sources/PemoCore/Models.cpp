/*
 * Gives the model types their raw texts, labels, hashes, JSON form and display texts. The enums
 * share one pattern: toRaw yields a text that does not depend on the language, fromRaw searches
 * the enum's case list, and displayName yields the label for people. Bookmarks, sync profiles and
 * history entries are read into a copy that replaces the target only once every field has been
 * read. The formatting functions keep no state, but sizes and speeds follow the default locale,
 * and speed builds on bytes.
 */
#include "Models.hpp"
#include "TextBlanks.hpp"

#include "L10n.hpp"

#include <QHashFunctions>
#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

template <typename T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    // The leading 1 or 0 marks presence, so an empty optional and one that holds a zero feed
    // different data into the hash.
    return value ? qHashMulti(seed, 1, *value) : qHashMulti(seed, 0);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ProtocolKind

QString toRaw(ProtocolKind kind)
{
    // There is no default branch, so a compiler with switch warnings on can point out a kind that
    // was added to the enum but not here. The return after the switch serves only values outside
    // the enum.
    switch (kind) {
    case ProtocolKind::sftp: return u"sftp"_s;
    case ProtocolKind::ftps: return u"ftps"_s;
    case ProtocolKind::ftp: return u"ftp"_s;
    case ProtocolKind::webdav: return u"webdav"_s;
    case ProtocolKind::s3: return u"s3"_s;
    case ProtocolKind::b2: return u"b2"_s;
    case ProtocolKind::googleDrive: return u"googleDrive"_s;
    case ProtocolKind::oneDrive: return u"oneDrive"_s;
    case ProtocolKind::dropbox: return u"dropbox"_s;
    case ProtocolKind::nextcloud: return u"nextcloud"_s;
    }
    return {};
}

template <> std::optional<ProtocolKind> fromRaw<ProtocolKind>(const QString& raw)
{
    return caseNamed(allProtocolKinds, raw);
}

QString displayName(ProtocolKind kind)
{
    switch (kind) {
    case ProtocolKind::sftp: return u"SFTP (SSH)"_s;
    case ProtocolKind::ftps: return u"FTPS (FTP über TLS)"_s;
    case ProtocolKind::ftp: return u"FTP"_s;
    case ProtocolKind::webdav: return u"WebDAV"_s;
    case ProtocolKind::s3: return u"Amazon S3"_s;
    case ProtocolKind::b2: return u"Backblaze B2"_s;
    case ProtocolKind::googleDrive: return u"Google Drive"_s;
    case ProtocolKind::oneDrive: return u"OneDrive"_s;
    case ProtocolKind::dropbox: return u"Dropbox"_s;
    case ProtocolKind::nextcloud: return u"Nextcloud"_s;
    }
    return {};
}

qint64 defaultPort(ProtocolKind kind)
{
    // FTPS shares port 21 with FTP, the usual port when a session starts plain and is then
    // upgraded to TLS. A new kind without a case of its own gets 443.
    switch (kind) {
    case ProtocolKind::sftp: return 22;
    case ProtocolKind::ftps:
    case ProtocolKind::ftp: return 21;
    default: return 443;
    }
}

bool isEncrypted(ProtocolKind kind)
{
    // Judges the kind alone. Bookmark::isEncrypted also takes the plain HTTP setting into account
    // and is the one to ask about a concrete connection.
    return kind != ProtocolKind::ftp;
}

bool isImplemented(ProtocolKind kind)
{
    // A list of exceptions: a newly added kind counts as implemented until it is named here.
    return kind != ProtocolKind::googleDrive && kind != ProtocolKind::oneDrive && kind != ProtocolKind::dropbox;
}

bool isHTTPBased(ProtocolKind kind)
{
    // A list of members: a new HTTP kind must be added here, or usesTLS and Bookmark::isEncrypted
    // will treat it as something else. The three kinds that isImplemented excludes answer false
    // here too, although their default port is 443.
    return kind == ProtocolKind::webdav || kind == ProtocolKind::s3 || kind == ProtocolKind::b2
           || kind == ProtocolKind::nextcloud;
}

bool usesTLS(ProtocolKind kind)
{
    // SFTP gives false although it is encrypted, because it runs over SSH and not over TLS.
    return kind == ProtocolKind::ftps || isHTTPBased(kind);
}

bool isObjectStorage(ProtocolKind kind)
{
    return kind == ProtocolKind::s3 || kind == ProtocolKind::b2;
}

PEMO_TEXT_CASE_CODING(ProtocolKind)

// ---------------------------------------------------------------------------------------------
// AuthMethod

QString toRaw(AuthMethod method)
{
    switch (method) {
    case AuthMethod::password: return u"password"_s;
    case AuthMethod::privateKey: return u"privateKey"_s;
    case AuthMethod::systemSSH: return u"systemSSH"_s;
    }
    return {};
}

template <> std::optional<AuthMethod> fromRaw<AuthMethod>(const QString& raw)
{
    return caseNamed(allAuthMethods, raw);
}

QString displayName(AuthMethod method)
{
    // L picks the language on each call, so a label should be fetched when it is shown and not be
    // kept or compared.
    switch (method) {
    case AuthMethod::password: return L(u"Passwort"_s, u"Password"_s);
    case AuthMethod::privateKey: return L(u"SSH-Schlüssel (Ed25519)"_s, u"SSH key (Ed25519)"_s);
    case AuthMethod::systemSSH:
        return L(u"System-SSH (Agent, 2FA, RSA, ~/.ssh/config)"_s, u"System SSH (agent, 2FA, RSA, ~/.ssh/config)"_s);
    }
    return {};
}

PEMO_TEXT_CASE_CODING(AuthMethod)

// ---------------------------------------------------------------------------------------------
// TransferVerification

QString toRaw(TransferVerification verification)
{
    switch (verification) {
    case TransferVerification::off: return u"off"_s;
    case TransferVerification::checksum: return u"checksum"_s;
    case TransferVerification::full: return u"full"_s;
    }
    return {};
}

template <> std::optional<TransferVerification> fromRaw<TransferVerification>(const QString& raw)
{
    return caseNamed(allTransferVerifications, raw);
}

QString displayName(TransferVerification verification)
{
    switch (verification) {
    // Off still promises a comparison of sizes; what it leaves out is the checksum.
    case TransferVerification::off: return L(u"Nur Größe vergleichen"_s, u"Compare size only"_s);
    case TransferVerification::checksum:
        return L(u"Prüfsumme, wenn der Server sie liefert"_s, u"Checksum if the server provides it"_s);
    case TransferVerification::full:
        return L(u"Immer Prüfsumme (liest notfalls zurück)"_s, u"Always checksum (reads back if needed)"_s);
    }
    return {};
}

PEMO_TEXT_CASE_CODING(TransferVerification)

// ---------------------------------------------------------------------------------------------
// HiddenFilePolicy

QString toRaw(HiddenFilePolicy policy)
{
    switch (policy) {
    case HiddenFilePolicy::ask: return u"ask"_s;
    case HiddenFilePolicy::include: return u"include"_s;
    case HiddenFilePolicy::skip: return u"skip"_s;
    }
    return {};
}

template <> std::optional<HiddenFilePolicy> fromRaw<HiddenFilePolicy>(const QString& raw)
{
    return caseNamed(allHiddenFilePolicies, raw);
}

QString displayName(HiddenFilePolicy policy)
{
    switch (policy) {
    case HiddenFilePolicy::ask: return L(u"Nachfragen"_s, u"Ask"_s);
    case HiddenFilePolicy::include: return L(u"Mitkopieren"_s, u"Copy them"_s);
    case HiddenFilePolicy::skip: return L(u"Auslassen"_s, u"Leave them out"_s);
    }
    return {};
}

PEMO_TEXT_CASE_CODING(HiddenFilePolicy)

// ---------------------------------------------------------------------------------------------
// ExistingFilePolicy

QString toRaw(ExistingFilePolicy policy)
{
    // "ask" and "skip" are also raw texts of HiddenFilePolicy. They are unique only within one
    // enum, so a stored text has to be read back as the right type.
    switch (policy) {
    case ExistingFilePolicy::ask: return u"ask"_s;
    case ExistingFilePolicy::replace: return u"replace"_s;
    case ExistingFilePolicy::skip: return u"skip"_s;
    case ExistingFilePolicy::newer: return u"newer"_s;
    }
    return {};
}

template <> std::optional<ExistingFilePolicy> fromRaw<ExistingFilePolicy>(const QString& raw)
{
    return caseNamed(allExistingFilePolicies, raw);
}

QString displayName(ExistingFilePolicy policy)
{
    switch (policy) {
    case ExistingFilePolicy::ask: return L(u"Nachfragen"_s, u"Ask"_s);
    case ExistingFilePolicy::replace: return L(u"Immer ersetzen"_s, u"Always replace"_s);
    case ExistingFilePolicy::skip: return L(u"Immer überspringen"_s, u"Always skip"_s);
    case ExistingFilePolicy::newer:
        return L(u"Nur ersetzen, wenn die Quelle neuer ist"_s, u"Replace only if the source is newer"_s);
    }
    return {};
}

PEMO_TEXT_CASE_CODING(ExistingFilePolicy)

// ---------------------------------------------------------------------------------------------
// Bookmark

QString Bookmark::displayName() const
{
    return name.isEmpty() ? host : name;
}

QString Bookmark::subtitle() const
{
    // An SFTP bookmark for user "web" reads "web@host" on port 22 and "web@host:2222" on port
    // 2222. Without a user name the "@" is left out too.
    QString text;
    if (!username.isEmpty())
        text += username + u'@';
    text += host;
    if (port != defaultPort(kind))
        text += u':' + QString::number(port);
    return text;
}

bool Bookmark::isEncrypted() const
{
    if (kind == ProtocolKind::ftp)
        return false;
    // The plain HTTP flag counts only for HTTP kinds, so one left set on an SFTP bookmark changes
    // nothing.
    if (isHTTPBased(kind))
        return !plainHTTP;
    return true;
}

QString Bookmark::keychainAccount() const
{
    // Depends on the id alone, so the account name survives a change of name, host or user;
    // changing the id would lose the link to whatever is stored under it.
    return uuidString(id);
}

bool Bookmark::isValid() const
{
    // A host made only of blanks is refused, and so is port 0. Nothing else is checked, so a valid
    // bookmark may still lack a user name.
    return !trimmedBlanks(host).isEmpty() && port >= 1 && port <= 65535;
}

size_t qHash(const Bookmark& b, size_t seed)
{
    // The first result seeds the second call, so both groups of fields end up in one value. Values
    // that compare equal must hash equal, so a field left out of the comparison must be left out
    // here as well.
    seed = qHashMulti(seed, b.id, b.name, b.kind, b.host, b.port, b.username, b.authMethod, b.privateKeyPath,
                      b.remoteStartPath, b.localStartPath, b.colorHex, b.symbol);
    return qHashMulti(seed, b.notes, b.isFavorite, b.maxConcurrentTransfers, b.createdAt, b.region, b.plainHTTP,
                      b.allowInvalidCertificate, b.agentForwarding, b.verification, b.existingFilePolicy,
                      b.hiddenFilePolicy);
}

void to_json(Json& json, const Bookmark& b)
{
    json = Json::object();
    // A new field needs a line here, one in from_json under the same key, and a place in qHash.
    writeField(json, "id", b.id);
    writeField(json, "name", b.name);
    writeField(json, "kind", b.kind);
    writeField(json, "host", b.host);
    writeField(json, "port", b.port);
    writeField(json, "username", b.username);
    writeField(json, "authMethod", b.authMethod);
    writeField(json, "privateKeyPath", b.privateKeyPath);
    writeField(json, "remoteStartPath", b.remoteStartPath);
    writeField(json, "localStartPath", b.localStartPath);
    writeField(json, "colorHex", b.colorHex);
    writeField(json, "symbol", b.symbol);
    writeField(json, "notes", b.notes);
    writeField(json, "isFavorite", b.isFavorite);
    writeField(json, "maxConcurrentTransfers", b.maxConcurrentTransfers);
    writeField(json, "createdAt", b.createdAt);
    writeField(json, "region", b.region);
    writeField(json, "plainHTTP", b.plainHTTP);
    writeField(json, "allowInvalidCertificate", b.allowInvalidCertificate);
    writeField(json, "agentForwarding", b.agentForwarding);
    writeField(json, "verification", b.verification);
    writeField(json, "existingFilePolicy", b.existingFilePolicy);
    writeField(json, "hiddenFilePolicy", b.hiddenFilePolicy);
}

void from_json(const Json& json, Bookmark& b)
{
    // Read into a copy so that a failure part-way leaves the target as it was.
    Bookmark read = b;
    // The copy starts from b and not from a blank bookmark, so a field that a read leaves
    // untouched keeps the value b had.
    readField(json, "id", read.id);
    readField(json, "name", read.name);
    readField(json, "kind", read.kind);
    readField(json, "host", read.host);
    readField(json, "port", read.port);
    readField(json, "username", read.username);
    readField(json, "authMethod", read.authMethod);
    readField(json, "privateKeyPath", read.privateKeyPath);
    readField(json, "remoteStartPath", read.remoteStartPath);
    readField(json, "localStartPath", read.localStartPath);
    readField(json, "colorHex", read.colorHex);
    readField(json, "symbol", read.symbol);
    readField(json, "notes", read.notes);
    readField(json, "isFavorite", read.isFavorite);
    readField(json, "maxConcurrentTransfers", read.maxConcurrentTransfers);
    readField(json, "createdAt", read.createdAt);
    readField(json, "region", read.region);
    readField(json, "plainHTTP", read.plainHTTP);
    readField(json, "allowInvalidCertificate", read.allowInvalidCertificate);
    readField(json, "agentForwarding", read.agentForwarding);
    readField(json, "verification", read.verification);
    readField(json, "existingFilePolicy", read.existingFilePolicy);
    readField(json, "hiddenFilePolicy", read.hiddenFilePolicy);
    // The only write to the target; an exception from any read above never gets this far.
    b = std::move(read);
}

// ---------------------------------------------------------------------------------------------
// FileItem, Permissions, Format

bool FileItem::isHidden() const
{
    // Looks at the item's own name only, so a file "a.txt" inside ".config" is not hidden by this
    // test.
    return name.startsWith(u'.');
}

size_t qHash(const FileItem& item, size_t seed)
{
    seed = qHashMulti(seed, item.name, item.path, item.isDirectory, item.isSymlink, item.size);
    // The two optional fields are chained through the seed, so a missing time or mode still takes
    // part in the hash.
    seed = hashOptional(item.modified, seed);
    return hashOptional(item.permissions, seed);
}

namespace Permissions {

QString symbolic(quint16 mode)
{
    static constexpr char16_t letters[3] = {u'r', u'w', u'x'};
    // Only the nine permission bits are shown; setuid, setgid, sticky and the file type are
    // ignored. Bit 8 lands at index 0 as "r" and bit 0 at index 8 as "x", so 0644 becomes
    // "rw-r--r--".
    QString text(9, u'-');
    for (int position = 8; position >= 0; --position) {
        if (mode & (1u << position))
            text[8 - position] = QChar(letters[(8 - position) % 3]);
    }
    return text;
}

QString octal(quint16 mode)
{
    // The mask drops the file type bits but keeps setuid, setgid and sticky: 0100644 gives "644",
    // 04755 gives "4755", and 5 is padded to "005".
    return QString::number(mode & 07777, 8).rightJustified(3, u'0');
}

std::optional<quint16> parseOctal(const QString& text)
{
    const QString digits = trimmedBlanks(text);
    // Three or four digits are required, so both "755" and "0755" are accepted while "75" is not.
    // Four octal digits reach at most 07777, which fits into quint16.
    if (digits.size() != 3 && digits.size() != 4)
        return std::nullopt;
    quint16 value = 0;
    for (const QChar digit : digits) {
        if (digit < u'0' || digit > u'7')
            return std::nullopt;
        // For "755" the value goes 7, 61, 493, which is 0755.
        value = quint16(value * 8 + (digit.unicode() - u'0'));
    }
    return value;
}

} // namespace Permissions

namespace Format {

QString bytes(qint64 count)
{
    // Decimal units as file sizes are commonly shown; whole kilobytes, one decimal for
    // megabytes, two beyond, trailing zeros dropped.
    struct Unit {
        const char16_t* symbol;
        int decimals;
    };
    static constexpr Unit units[] = {{u"KB", 0}, {u"MB", 1}, {u"GB", 2}, {u"TB", 2}, {u"PB", 2}, {u"EB", 2}};

    const QLocale locale;
    const bool negative = count < 0;
    // Negating in unsigned arithmetic also works for the smallest qint64, whose positive
    // counterpart does not fit into qint64.
    const quint64 magnitude = negative ? quint64(0) - quint64(count) : quint64(count);
    QString text;
    if (magnitude < 1000) {
        text = locale.toString(magnitude) + u" B"_s;
    } else {
        double divisor = 1000;
        for (const Unit& unit : units) {
            const double scale = std::pow(10.0, unit.decimals);
            // Rounding comes before the choice of unit. 1 234 567 bytes round to 1235 KB, which is
            // too large, so the next pass gives 1.2 MB. The last unit is taken whatever the
            // number, so the loop always sets the text.
            const double rounded = std::round(double(magnitude) / divisor * scale) / scale;
            // 999 500 bytes round up to 1000 KB and are shown as 1 MB instead.
            if (rounded < 1000 || &unit == &units[std::size(units) - 1]) {
                // The shortest form drops trailing zeros, so 2 000 000 bytes read "2 MB"; the
                // decimal separator comes from the locale.
                text = locale.toString(rounded, 'f', QLocale::FloatingPointShortest) + u' '
                       + QString::fromUtf16(unit.symbol);
                break;
            }
            divisor *= 1000;
        }
    }
    // The sign goes in front at the end, so a negative count gets the same unit and rounding as
    // its positive counterpart.
    return negative ? locale.negativeSign() + text : text;
}

QString speed(double bytesPerSecond)
{
    // Written as a negated comparison so that NaN, which fails every ordering, also ends here and
    // never reaches the cast below.
    if (!(bytesPerSecond > 0))
        return u"–"_s;
    // A rate beyond the range of a byte count shows the largest count.
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Converting a double outside the range of qint64 is undefined, so the limit is tested first;
    // infinity is caught by it too. Fractions are cut off, so 0.4 reads "0 B/s".
    const qint64 whole = bytesPerSecond >= limit ? std::numeric_limits<qint64>::max() : qint64(bytesPerSecond);
    return bytes(whole) + u"/s"_s;
}

QString duration(std::optional<double> seconds)
{
    // Missing, infinite, NaN and negative values share the dash, so a caller can pass an estimate
    // without checking it first.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return u"–"_s;
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Rounding before the split carries over properly: 59.6 becomes 60 and reads "1 min 0 s", not
    // "60 s".
    const double rounded = std::round(*seconds);
    const qint64 s = rounded >= limit ? std::numeric_limits<qint64>::max() : qint64(rounded);
    if (s <= 59)
        return QString::number(s) + u" s"_s;
    if (s <= 3599)
        return QString::number(s / 60) + u" min "_s + QString::number(s % 60) + u" s"_s;
    // From one hour on, the seconds are cut off, not rounded: 7384 is 2 hours with 184 seconds
    // left, giving "2 h 3 min".
    return QString::number(s / 3600) + u" h "_s + QString::number(s % 3600 / 60) + u" min"_s;
}

} // namespace Format

// ---------------------------------------------------------------------------------------------
// SyncProfile, HistoryEntry

size_t qHash(const SyncProfile& p, size_t seed)
{
    seed = qHashMulti(seed, p.id, p.bookmarkID, p.localPath, p.remotePath, p.mode, p.deleteOrphans,
                      p.intervalMinutes);
    // lastChecked is part of the hash, so a profile kept in a hash container must not have it
    // changed in place.
    return hashOptional(p.lastChecked, seed);
}

void to_json(Json& json, const SyncProfile& p)
{
    json = Json::object();
    writeField(json, "id", p.id);
    writeField(json, "bookmarkID", p.bookmarkID);
    writeField(json, "localPath", p.localPath);
    writeField(json, "remotePath", p.remotePath);
    writeField(json, "mode", p.mode);
    writeField(json, "deleteOrphans", p.deleteOrphans);
    writeField(json, "intervalMinutes", p.intervalMinutes);
    writeField(json, "lastChecked", p.lastChecked);
}

void from_json(const Json& json, SyncProfile& p)
{
    // Same pattern as for Bookmark: p changes only after the last field was read, so a failed read
    // leaves the profile intact.
    SyncProfile read = p;
    readField(json, "id", read.id);
    readField(json, "bookmarkID", read.bookmarkID);
    readField(json, "localPath", read.localPath);
    readField(json, "remotePath", read.remotePath);
    readField(json, "mode", read.mode);
    readField(json, "deleteOrphans", read.deleteOrphans);
    readField(json, "intervalMinutes", read.intervalMinutes);
    readField(json, "lastChecked", read.lastChecked);
    p = std::move(read);
}

size_t qHash(const HistoryEntry& entry, size_t seed)
{
    // Takes in the same three fields that the JSON form carries.
    return qHashMulti(seed, entry.id, entry.bookmarkID, entry.date);
}

void to_json(Json& json, const HistoryEntry& entry)
{
    json = Json::object();
    writeField(json, "id", entry.id);
    writeField(json, "bookmarkID", entry.bookmarkID);
    writeField(json, "date", entry.date);
}

void from_json(const Json& json, HistoryEntry& entry)
{
    HistoryEntry read = entry;
    readField(json, "id", read.id);
    readField(json, "bookmarkID", read.bookmarkID);
    readField(json, "date", read.date);
    // Reached only when all three reads succeeded; until then the caller's entry is untouched.
    entry = std::move(read);
}

} // namespace pemo
