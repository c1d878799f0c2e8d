#pragma once

// The saved server (Bookmark) with its small enumerations, one listing entry (FileItem),
// the text functions for modes, sizes, speeds and durations, and the two small records of
// watched synchronisations and connection history.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

#include "JsonCoding.hpp"
#include "RawValue.hpp"

namespace pemo {

// ---------------------------------------------------------------------------------------------
// The bookmark's enumerations. Each is stored by its case name; fromRaw accepts exactly
// that text. The identity of a value is its stored text, and it hashes like that text.

enum class ProtocolKind { sftp, ftps, ftp, webdav, s3, b2, googleDrive, oneDrive, dropbox, nextcloud };

inline constexpr std::array<ProtocolKind, 10> allProtocolKinds{
    ProtocolKind::sftp,        ProtocolKind::ftps,     ProtocolKind::ftp,     ProtocolKind::webdav,
    ProtocolKind::s3,          ProtocolKind::b2,       ProtocolKind::googleDrive,
    ProtocolKind::oneDrive,    ProtocolKind::dropbox,  ProtocolKind::nextcloud};

QString toRaw(ProtocolKind kind);
template <> std::optional<ProtocolKind> fromRaw<ProtocolKind>(const QString& raw);
inline QString id(ProtocolKind kind) { return toRaw(kind); }
// One fixed text per kind, the same in both languages.
QString displayName(ProtocolKind kind);
// 22 for sftp, 21 for ftps and ftp, 443 for the rest.
qint64 defaultPort(ProtocolKind kind);
// The kind's own fact; a bookmark's plain-HTTP switch can still turn encryption off.
bool isEncrypted(ProtocolKind kind);
// False for the kinds that can be stored but have no backend.
bool isImplemented(ProtocolKind kind);
bool isHTTPBased(ProtocolKind kind);
bool usesTLS(ProtocolKind kind);
// The user name is the access key ID and the bookmark's region applies.
bool isObjectStorage(ProtocolKind kind);
size_t qHash(ProtocolKind kind, size_t seed = 0);
void to_json(Json& json, ProtocolKind kind);
void from_json(const Json& json, ProtocolKind& kind);

enum class AuthMethod { password, privateKey, systemSSH };

inline constexpr std::array<AuthMethod, 3> allAuthMethods{AuthMethod::password, AuthMethod::privateKey,
                                                          AuthMethod::systemSSH};

QString toRaw(AuthMethod method);
template <> std::optional<AuthMethod> fromRaw<AuthMethod>(const QString& raw);
inline QString id(AuthMethod method) { return toRaw(method); }
QString displayName(AuthMethod method);
size_t qHash(AuthMethod method, size_t seed = 0);
void to_json(Json& json, AuthMethod method);
void from_json(const Json& json, AuthMethod& method);

enum class TransferVerification { off, checksum, full };

inline constexpr std::array<TransferVerification, 3> allTransferVerifications{
    TransferVerification::off, TransferVerification::checksum, TransferVerification::full};

QString toRaw(TransferVerification verification);
template <> std::optional<TransferVerification> fromRaw<TransferVerification>(const QString& raw);
inline QString id(TransferVerification verification) { return toRaw(verification); }
QString displayName(TransferVerification verification);
size_t qHash(TransferVerification verification, size_t seed = 0);
void to_json(Json& json, TransferVerification verification);
void from_json(const Json& json, TransferVerification& verification);

enum class HiddenFilePolicy { ask, include, skip };

inline constexpr std::array<HiddenFilePolicy, 3> allHiddenFilePolicies{
    HiddenFilePolicy::ask, HiddenFilePolicy::include, HiddenFilePolicy::skip};

QString toRaw(HiddenFilePolicy policy);
template <> std::optional<HiddenFilePolicy> fromRaw<HiddenFilePolicy>(const QString& raw);
inline QString id(HiddenFilePolicy policy) { return toRaw(policy); }
QString displayName(HiddenFilePolicy policy);
size_t qHash(HiddenFilePolicy policy, size_t seed = 0);
void to_json(Json& json, HiddenFilePolicy policy);
void from_json(const Json& json, HiddenFilePolicy& policy);

enum class ExistingFilePolicy { ask, replace, skip, newer };

inline constexpr std::array<ExistingFilePolicy, 4> allExistingFilePolicies{
    ExistingFilePolicy::ask, ExistingFilePolicy::replace, ExistingFilePolicy::skip, ExistingFilePolicy::newer};

QString toRaw(ExistingFilePolicy policy);
template <> std::optional<ExistingFilePolicy> fromRaw<ExistingFilePolicy>(const QString& raw);
inline QString id(ExistingFilePolicy policy) { return toRaw(policy); }
QString displayName(ExistingFilePolicy policy);
size_t qHash(ExistingFilePolicy policy, size_t seed = 0);
void to_json(Json& json, ExistingFilePolicy policy);
void from_json(const Json& json, ExistingFilePolicy& policy);

// ---------------------------------------------------------------------------------------------
// Bookmark: one saved server, stored as a row of the table "bookmark".

struct Bookmark {
    static constexpr const char* databaseTableName = "bookmark";

    QUuid id;
    QString name;            // may be empty: displayName() then shows the host
    ProtocolKind kind;
    QString host;            // for object storage the endpoint host
    qint64 port;
    QString username;        // for object storage the access key ID
    AuthMethod authMethod;
    QString privateKeyPath;
    QString remoteStartPath; // empty: the account's home folder
    QString localStartPath;  // empty: the local pane stays where it is
    QString colorHex;
    QString symbol;
    QString notes;
    bool isFavorite;
    qint64 maxConcurrentTransfers;
    QDateTime createdAt;
    QString region;
    bool plainHTTP;               // HTTP-based kinds only
    bool allowInvalidCertificate; // ftps and HTTP-based kinds over TLS
    bool agentForwarding;
    TransferVerification verification;
    ExistingFilePolicy existingFilePolicy;
    HiddenFilePolicy hiddenFilePolicy;

    bool operator==(const Bookmark&) const = default;

    // name, or host when name is empty; neither is trimmed.
    QString displayName() const;
    // [username@]host[:port], the port only when it is not the kind's default.
    QString subtitle() const;
    // False for ftp and for HTTP-based kinds with plainHTTP set.
    bool isEncrypted() const;
    // The account of the bookmark's secret: the upper-case UUID text of id.
    QString keychainAccount() const;
    // A host that is not blank (spaces and tabs only) and a port of 1 to 65535.
    bool isValid() const;
};

size_t qHash(const Bookmark& bookmark, size_t seed = 0);

// All 23 keys are written and all are required when reading; a wrong type or an enumeration
// text that names no case throws. Unknown keys are ignored.
void to_json(Json& json, const Bookmark& bookmark);
void from_json(const Json& json, Bookmark& bookmark);

// ---------------------------------------------------------------------------------------------
// FileItem: one entry of a local or remote listing; never stored.

struct FileItem {
    QString name; // the last component of path
    QString path;
    bool isDirectory;
    bool isSymlink;
    qint64 size;
    std::optional<QDateTime> modified;
    std::optional<quint16> permissions; // Unix mode bits

    bool operator==(const FileItem&) const = default;

    const QString& id() const { return path; }
    // The name begins with "."; nothing else hides an entry.
    bool isHidden() const;
};

size_t qHash(const FileItem& item, size_t seed = 0);

// Unix mode bits as text.
namespace Permissions {

// Nine characters rwx for owner, group and others; higher bits are ignored.
QString symbolic(quint16 mode);
// The low twelve bits in base 8, at least three digits.
QString octal(quint16 mode);
// Three or four octal digits, blanks and tabs around them allowed; nothing otherwise.
std::optional<quint16> parseOctal(const QString& text);

} // namespace Permissions

// Short texts for sizes, speeds and remaining times.
namespace Format {

// A byte count in decimal units, numbers in the system locale's form.
QString bytes(qint64 count);
// "–" unless the rate is above 0; otherwise the whole bytes per second with "/s".
QString speed(double bytesPerSecond);
// "–" for nothing, a negative, infinite or undefined value; else "<s> s", "<m> min <s> s"
// or "<h> h <m> min".
QString duration(std::optional<double> seconds);

} // namespace Format

// ---------------------------------------------------------------------------------------------
// SyncProfile: a watched synchronisation, stored as a row of the table "syncProfile".

struct SyncProfile {
    static constexpr const char* databaseTableName = "syncProfile";

    QUuid id;
    QUuid bookmarkID;
    QString localPath;
    QString remotePath;
    QString mode; // a synchronisation mode's raw text ("upload", "download", "twoWay"); kept as given
    bool deleteOrphans;
    qint64 intervalMinutes;
    std::optional<QDateTime> lastChecked; // nothing until the first check

    bool operator==(const SyncProfile&) const = default;
};

size_t qHash(const SyncProfile& profile, size_t seed = 0);

// lastChecked is written only when present and read as nothing when missing or null; every
// other key is required.
void to_json(Json& json, const SyncProfile& profile);
void from_json(const Json& json, SyncProfile& profile);

// ---------------------------------------------------------------------------------------------
// HistoryEntry: one connection made to a bookmark, stored as a row of the table "history".

struct HistoryEntry {
    static constexpr const char* databaseTableName = "history";

    QUuid id;
    QUuid bookmarkID;
    QDateTime date;

    bool operator==(const HistoryEntry&) const = default;
};

size_t qHash(const HistoryEntry& entry, size_t seed = 0);

void to_json(Json& json, const HistoryEntry& entry);
void from_json(const Json& json, HistoryEntry& entry);

} // namespace pemo
