#pragma once

// The queued copy (TransferRecord), its small enumerations, the persistence interface of the
// transfer queue, and the application-wide settings.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

#include "JsonCoding.hpp"
#include "RawValue.hpp"

namespace pemo {

// ---------------------------------------------------------------------------------------------
// TransferDirection: stored by its text.

enum class TransferDirection { upload, download };

QString toRaw(TransferDirection direction);
template <> std::optional<TransferDirection> fromRaw<TransferDirection>(const QString& raw);
size_t qHash(TransferDirection direction, size_t seed = 0);

void to_json(Json& json, TransferDirection direction);
void from_json(const Json& json, TransferDirection& direction);

// ---------------------------------------------------------------------------------------------
// TransferState: stored by its text.

enum class TransferState { pending, running, paused, completed, failed, cancelled };

QString toRaw(TransferState state);
template <> std::optional<TransferState> fromRaw<TransferState>(const QString& raw);

// pending and running.
bool isActive(TransferState state);
// completed and cancelled; a failed transfer stays in the queue, so it is not finished.
bool isFinished(TransferState state);
// Chosen in the language in force at each call.
QString displayName(TransferState state);
size_t qHash(TransferState state, size_t seed = 0);

void to_json(Json& json, TransferState state);
void from_json(const Json& json, TransferState& state);

// ---------------------------------------------------------------------------------------------
// TransferPriority: stored by its integer -1, 0, 1.

enum class TransferPriority { low = -1, normal = 0, high = 1 };

inline constexpr std::array<TransferPriority, 3> allTransferPriorities{
    TransferPriority::low, TransferPriority::normal, TransferPriority::high};

qint64 toRaw(TransferPriority priority);
// Exactly -1, 0 and 1 name a priority; every other integer gives nothing.
std::optional<TransferPriority> transferPriorityFromRaw(qint64 raw);
QString displayName(TransferPriority priority);
size_t qHash(TransferPriority priority, size_t seed = 0);

void to_json(Json& json, TransferPriority priority);
void from_json(const Json& json, TransferPriority& priority);

// ---------------------------------------------------------------------------------------------
// TransferRecord: one upload or download, persisted in the table "transfer".

struct TransferRecord {
    static constexpr const char* databaseTableName = "transfer";

    QUuid id;
    QUuid bookmarkID;
    TransferDirection direction;
    QString localPath;
    QString remotePath;
    qint64 totalBytes;       // below 1: size unknown
    qint64 transferredBytes;
    TransferState state;
    TransferPriority priority;
    std::optional<QString> errorMessage;
    QDateTime createdAt;
    std::optional<QDateTime> finishedAt;
    std::optional<qint64> sourceSize;
    std::optional<QDateTime> sourceModified;
    // Never replace a file at the destination: a "keep both" copy whose free name another
    // file may have taken meanwhile.
    bool neverReplace = false;

    bool operator==(const TransferRecord&) const = default;
};

size_t qHash(const TransferRecord& record, size_t seed = 0);

// The partial file an upload writes beside its target: the target's name (at most 180
// characters), ".", the first 8 hex digits of the id in lower case, ".pemopart".
QString remotePartPath(const TransferRecord& record);
// Where an upload moves the file it replaces while it swaps its copy in: the target's name
// (at most 160 characters), ".", the same 8 hex digits, ".bak.pemopart". Named after the job,
// so that the job finds it again after a crash.
QString remoteBackupPath(const TransferRecord& record);
// The name shown for the transfer: the remote name for downloads, the local one for uploads.
QString fileName(const TransferRecord& record);
// 0…1; a completed transfer is 1 whatever its byte counts, an unknown size gives 0.
double fraction(const TransferRecord& record);

void to_json(Json& json, const TransferRecord& record);
// Throws when a required key is missing or a value has the wrong type or names no case.
void from_json(const Json& json, TransferRecord& record);

// ---------------------------------------------------------------------------------------------
// TransferStore: how the transfer engine persists its queue; the database implements it.

class TransferStore {
public:
    virtual ~TransferStore() = default;

    // Saves by id: replaces the stored record with the same id or adds it.
    virtual void saveTransfer(const TransferRecord& record) = 0;
    virtual void deleteTransfer(const QUuid& id) = 0;
    // Several at once; a store that can writes them in one transaction. By default one by one.
    virtual void saveTransfers(const QList<TransferRecord>& records);
    virtual void deleteTransfers(const QList<QUuid>& ids);
    // Saves and deletes of distinct ids, in one transaction where the store can. By default
    // the saves, then the deletes.
    virtual void writeTransfers(const QList<TransferRecord>& saves, const QList<QUuid>& deletes);
    // Oldest first (by createdAt).
    virtual QList<TransferRecord> allTransfers() = 0;
};

// ---------------------------------------------------------------------------------------------
// AppSettings: the preferences of the whole application, stored as one JSON text.

struct AppSettings {
    enum class Editor { systemDefault, vsCode };

    bool showHiddenFiles = false;
    bool singlePaneMode = false;
    qint64 defaultConcurrentTransfers = 2;
    Editor editor = Editor::systemDefault;
    bool hideFromScreenCapture = false;
    bool protectCredentialDialogs = true;
    bool confirmDeletes = true;
    bool telemetryConsent = false;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr std::array<AppSettings::Editor, 2> allEditors{AppSettings::Editor::systemDefault,
                                                               AppSettings::Editor::vsCode};

QString toRaw(AppSettings::Editor editor);
template <> std::optional<AppSettings::Editor> fromRaw<AppSettings::Editor>(const QString& raw);
// The stored text doubles as the editor's identity.
inline QString id(AppSettings::Editor editor) { return toRaw(editor); }
QString displayName(AppSettings::Editor editor);

void to_json(Json& json, AppSettings::Editor editor);
void from_json(const Json& json, AppSettings::Editor& editor);

// All eight members are written, and all eight are required when reading; a wrong JSON type
// or an unknown editor throws. Other members are ignored.
void to_json(Json& json, const AppSettings& settings);
void from_json(const Json& json, AppSettings& settings);

// The compact JSON text that is stored.
QString settingsJsonText(const AppSettings& settings);
// Nothing when the text is no JSON object holding all eight members with their types.
std::optional<AppSettings> settingsFromJsonText(const QString& text);

} // namespace pemo
