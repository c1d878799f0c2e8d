/*
 * Turns the transfer queue's enumerations, its records and the application settings into stored
 * text or JSON and back, and derives from a record the names, paths and progress that depend on
 * it. For the enumerations stored as text, toRaw() holds the only table of spellings and fromRaw()
 * searches it in reverse, so the two directions cannot disagree on a spelling. JSON is read into a
 * local value first and reaches the caller's object only once every field has been read. The
 * store's batch methods at the end fall back on the single-record methods that an implementation
 * supplies.
 */
#include "TransferModels.hpp"

#include <QHashFunctions>

#include <algorithm>
#include <limits>

#include "L10n.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// The last component as Foundation's path functions give it: trailing "/" ignored, "/" for
// the root, the empty text for the empty path.
QString lastPathComponent(const QString& path)
{
    // Stops at one character, so "///" shrinks to "/" and not to nothing, while "/a/b/" becomes
    // "/a/b".
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    const QStringView trimmed = QStringView(path).left(end);
    if (trimmed == u"/")
        return u"/"_s;
    // For "/a/b" the last "/" is at 2, so the result starts at 3: "b". Without any "/"
    // lastIndexOf() gives -1 and the whole text is kept.
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1).toString();
}


} // namespace

// ---------------------------------------------------------------------------------------------

QString toRaw(TransferDirection direction)
{
    // These texts are the stored form: changing one makes records already written unreadable. With
    // no default label, a compiler can warn when an enumerator has no text.
    switch (direction) {
    case TransferDirection::upload:
        return u"upload"_s;
    case TransferDirection::download:
        return u"download"_s;
    }
    // Reached only with a value that is no enumerator, such as one cast from an integer.
    return {};
}

template <> std::optional<TransferDirection> fromRaw<TransferDirection>(const QString& raw)
{
    // The comparison is exact, case included, so "Upload" names no direction.
    for (const auto direction : {TransferDirection::upload, TransferDirection::download})
        if (raw == toRaw(direction))
            return direction;
    return std::nullopt;
}

PEMO_TEXT_CASE_CODING(TransferDirection)

// ---------------------------------------------------------------------------------------------

QString toRaw(TransferState state)
{
    switch (state) {
    case TransferState::pending:
        return u"pending"_s;
    case TransferState::running:
        return u"running"_s;
    case TransferState::paused:
        return u"paused"_s;
    case TransferState::completed:
        return u"completed"_s;
    case TransferState::failed:
        return u"failed"_s;
    case TransferState::cancelled:
        return u"cancelled"_s;
    }
    return {};
}

template <> std::optional<TransferState> fromRaw<TransferState>(const QString& raw)
{
    // A new state belongs in this list as well as in toRaw(); otherwise it could be written but
    // not read back.
    for (const auto state : {TransferState::pending, TransferState::running, TransferState::paused,
                             TransferState::completed, TransferState::failed, TransferState::cancelled})
        if (raw == toRaw(state))
            return state;
    return std::nullopt;
}

bool isActive(TransferState state)
{
    // paused and failed are neither active nor finished, so the negation of one test does not
    // stand in for the other.
    return state == TransferState::pending || state == TransferState::running;
}

bool isFinished(TransferState state)
{
    return state == TransferState::completed || state == TransferState::cancelled;
}

QString displayName(TransferState state)
{
    switch (state) {
    case TransferState::pending:
        return L(u"Wartet"_s, u"Waiting"_s);
    case TransferState::running:
        return L(u"Läuft"_s, u"Running"_s);
    case TransferState::paused:
        return L(u"Pausiert"_s, u"Paused"_s);
    case TransferState::completed:
        return L(u"Fertig"_s, u"Done"_s);
    case TransferState::failed:
        return L(u"Fehlgeschlagen"_s, u"Failed"_s);
    case TransferState::cancelled:
        return L(u"Abgebrochen"_s, u"Cancelled"_s);
    }
    return {};
}

PEMO_TEXT_CASE_CODING(TransferState)

// ---------------------------------------------------------------------------------------------

qint64 toRaw(TransferPriority priority)
{
    return static_cast<qint64>(priority);
}

std::optional<TransferPriority> transferPriorityFromRaw(qint64 raw)
{
    // Compares integers instead of casting raw to the enumeration, since a cast would let 2
    // through as a priority without a name.
    for (const auto priority : allTransferPriorities)
        if (raw == toRaw(priority))
            return priority;
    return std::nullopt;
}

QString displayName(TransferPriority priority)
{
    switch (priority) {
    case TransferPriority::low:
        return L(u"Niedrig"_s, u"Low"_s);
    case TransferPriority::normal:
        return L(u"Normal"_s, u"Normal"_s);
    case TransferPriority::high:
        return L(u"Hoch"_s, u"High"_s);
    }
    return {};
}

size_t qHash(TransferPriority priority, size_t seed)
{
    // The qualification is needed: the qHash overloads of this namespace hide the global one for
    // integers.
    return ::qHash(toRaw(priority), seed);
}

void to_json(Json& json, TransferPriority priority)
{
    json = toRaw(priority);
}

void from_json(const Json& json, TransferPriority& priority)
{
    // The target is assigned only after the check, so an unknown number throws and leaves it as it
    // was.
    const auto value = transferPriorityFromRaw(wholeNumber(json));
    if (!value)
        throw Json::other_error::create(501, "unknown transfer priority", &json);
    priority = *value;
}

// ---------------------------------------------------------------------------------------------

size_t qHash(const TransferRecord& record, size_t seed)
{
    // Covers the same fields as the defaulted operator==, so equal records hash alike; a new field
    // should be added here too. Each optional goes in as a presence flag plus a value, which tells
    // a sourceSize of 0 from none at all. Progress and state take part, so a record must not
    // change while it serves as a key in a hash.
    return qHashMulti(seed, record.id, record.bookmarkID, record.direction, record.localPath,
                      record.remotePath, record.totalBytes, record.transferredBytes, record.state,
                      record.priority, record.errorMessage.has_value(),
                      record.errorMessage.value_or(QString()), record.createdAt, record.finishedAt.has_value(),
                      record.finishedAt.value_or(QDateTime()), record.sourceSize.has_value(),
                      record.sourceSize.value_or(0), record.sourceModified.has_value(),
                      record.sourceModified.value_or(QDateTime()), record.neverReplace);
}

QString remotePartPath(const TransferRecord& record)
{
    // The name is cut before the suffix is added, so the tag and ending always survive: at most
    // 180 + 1 + 8 + 9 = 198 characters. For "/srv/a.txt" and an id starting 3F2A9C01 the result is
    // "/srv/a.txt.3f2a9c01.pemopart".
    const QString name = RemotePath::firstCharacters(RemotePath::lastComponent(record.remotePath), 180);
    const QString tag = uuidString(record.id).left(8).toLower();
    return RemotePath::join(RemotePath::parent(record.remotePath), name + u'.' + tag + u".pemopart"_s);
}

QString remoteBackupPath(const TransferRecord& record)
{
    // Depends only on the remote path and the id, so the same job computes the same path again
    // later. The ".bak" keeps it apart from remotePartPath(), as both files can lie beside the
    // target at once. The longest name here is 160 + 1 + 8 + 13 = 182 characters.
    const QString name = RemotePath::firstCharacters(RemotePath::lastComponent(record.remotePath), 160);
    const QString tag = uuidString(record.id).left(8).toLower();
    return RemotePath::join(RemotePath::parent(record.remotePath), name + u'.' + tag + u".bak.pemopart"_s);
}

QString fileName(const TransferRecord& record)
{
    // The two helpers differ: RemotePath normalises first, so "." and ".." components are
    // resolved, while the local path only loses its trailing "/".
    switch (record.direction) {
    case TransferDirection::download:
        return RemotePath::lastComponent(record.remotePath);
    case TransferDirection::upload:
        return lastPathComponent(record.localPath);
    }
    return {};
}

double fraction(const TransferRecord& record)
{
    // Must come before the size check, or a completed empty file would show 0 instead of 1.
    if (record.state == TransferState::completed)
        return 1.0;
    // Also keeps the division below from dividing by zero.
    if (record.totalBytes < 1)
        return 0.0;
    // Capped because more bytes can be counted than were announced: 120 of 100 gives 1.0, while 50
    // of 200 gives 0.25. The casts avoid integer division, which would give 0 until the end.
    return std::min(double(record.transferredBytes) / double(record.totalBytes), 1.0);
}

void to_json(Json& json, const TransferRecord& record)
{
    // Starts from an empty object, so nothing the value held before is kept. The keys must match
    // those in from_json() below.
    json = Json::object();
    writeField(json, "id", record.id);
    writeField(json, "bookmarkID", record.bookmarkID);
    writeField(json, "direction", record.direction);
    writeField(json, "localPath", record.localPath);
    writeField(json, "remotePath", record.remotePath);
    writeField(json, "totalBytes", record.totalBytes);
    writeField(json, "transferredBytes", record.transferredBytes);
    writeField(json, "state", record.state);
    writeField(json, "priority", record.priority);
    writeField(json, "errorMessage", record.errorMessage);
    writeField(json, "createdAt", record.createdAt);
    writeField(json, "finishedAt", record.finishedAt);
    writeField(json, "sourceSize", record.sourceSize);
    writeField(json, "sourceModified", record.sourceModified);
    writeField(json, "neverReplace", record.neverReplace);
}

void from_json(const Json& json, TransferRecord& record)
{
    // The braces give direction, state, priority and the byte counts defined values; they have no
    // initialisers of their own.
    TransferRecord read{};
    readField(json, "id", read.id);
    readField(json, "bookmarkID", read.bookmarkID);
    readField(json, "direction", read.direction);
    readField(json, "localPath", read.localPath);
    readField(json, "remotePath", read.remotePath);
    readField(json, "totalBytes", read.totalBytes);
    readField(json, "transferredBytes", read.transferredBytes);
    readField(json, "state", read.state);
    readField(json, "priority", read.priority);
    readField(json, "errorMessage", read.errorMessage);
    readField(json, "createdAt", read.createdAt);
    readField(json, "finishedAt", read.finishedAt);
    readField(json, "sourceSize", read.sourceSize);
    readField(json, "sourceModified", read.sourceModified);
    // Absent in records written before the mark was kept.
    if (const auto mark = json.find("neverReplace"); mark != json.end() && !mark->is_null())
        mark->get_to(read.neverReplace);
    // Only reached when no field has thrown, so a failed read leaves the caller's record
    // untouched.
    record = std::move(read);
}

// ---------------------------------------------------------------------------------------------

QString toRaw(AppSettings::Editor editor)
{
    switch (editor) {
    case AppSettings::Editor::systemDefault:
        return u"systemDefault"_s;
    case AppSettings::Editor::vsCode:
        return u"vsCode"_s;
    }
    return {};
}

template <> std::optional<AppSettings::Editor> fromRaw<AppSettings::Editor>(const QString& raw)
{
    // Walks allEditors, so an editor missing from that array could be stored but not read back.
    for (const auto editor : allEditors)
        if (raw == toRaw(editor))
            return editor;
    return std::nullopt;
}

QString displayName(AppSettings::Editor editor)
{
    switch (editor) {
    case AppSettings::Editor::systemDefault:
        return L(u"Standardprogramm"_s, u"Default app"_s);
    case AppSettings::Editor::vsCode:
        // The same in both languages, so it does not go through L().
        return u"Visual Studio Code"_s;
    }
    return {};
}

void to_json(Json& json, AppSettings::Editor editor)
{
    json = toRaw(editor);
}

void from_json(const Json& json, AppSettings::Editor& editor)
{
    editor = readCase<AppSettings::Editor>(json);
}

void to_json(Json& json, const AppSettings& settings)
{
    json = Json::object();
    writeField(json, "showHiddenFiles", settings.showHiddenFiles);
    writeField(json, "singlePaneMode", settings.singlePaneMode);
    writeField(json, "defaultConcurrentTransfers", settings.defaultConcurrentTransfers);
    writeField(json, "editor", settings.editor);
    writeField(json, "hideFromScreenCapture", settings.hideFromScreenCapture);
    writeField(json, "protectCredentialDialogs", settings.protectCredentialDialogs);
    writeField(json, "confirmDeletes", settings.confirmDeletes);
    writeField(json, "telemetryConsent", settings.telemetryConsent);
}

void from_json(const Json& json, AppSettings& settings)
{
    // Filled apart from the caller's settings, so that a throw halfway cannot leave a mixture of
    // old and new preferences.
    AppSettings read;
    readField(json, "showHiddenFiles", read.showHiddenFiles);
    readField(json, "singlePaneMode", read.singlePaneMode);
    readField(json, "defaultConcurrentTransfers", read.defaultConcurrentTransfers);
    readField(json, "editor", read.editor);
    readField(json, "hideFromScreenCapture", read.hideFromScreenCapture);
    readField(json, "protectCredentialDialogs", read.protectCredentialDialogs);
    readField(json, "confirmDeletes", read.confirmDeletes);
    readField(json, "telemetryConsent", read.telemetryConsent);
    settings = read;
}

QString settingsJsonText(const AppSettings& settings)
{
    return QString::fromStdString(Json(settings).dump());
}

std::optional<AppSettings> settingsFromJsonText(const QString& text)
{
    // With exceptions switched off, malformed text gives a discarded value instead of a throw.
    // That is no object, so the next check turns it away together with valid JSON such as "[]" or
    // "3".
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    // An object can still lack a member or hold a wrong type, as "{}" does; the reader then
    // throws, and the caller gets nothing instead of partly default settings.
    try {
        return json.get<AppSettings>();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void TransferStore::saveTransfers(const QList<TransferRecord>& records)
{
    // Not atomic: if saveTransfer() throws, the records before it stay saved and those after it
    // are not tried.
    for (const TransferRecord& record : records)
        saveTransfer(record);
}

void TransferStore::deleteTransfers(const QList<QUuid>& ids)
{
    for (const QUuid& id : ids)
        deleteTransfer(id);
}

void TransferStore::writeTransfers(const QList<TransferRecord>& saves, const QList<QUuid>& deletes)
{
    // Goes through the virtual batch methods, so a store that overrides only those already
    // benefits, though the two steps stay separate. An id in both lists would end up deleted.
    saveTransfers(saves);
    deleteTransfers(deletes);
}

} // namespace pemo
