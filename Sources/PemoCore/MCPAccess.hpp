#pragma once

// What AI applications may reach through the command-line helper: the per-bookmark grant,
// the log of their calls (written by the helper), and the check of local folders offered
// to them.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>

#include "JsonCoding.hpp"
#include "RawValue.hpp"

namespace pemo {

enum class McpAccess { off, read, write };

inline constexpr std::array<McpAccess, 3> allMcpAccesses{McpAccess::off, McpAccess::read,
                                                            McpAccess::write};

QString toRaw(McpAccess access);
template <> std::optional<McpAccess> fromRaw<McpAccess>(const QString& raw);
// The identity of a level is its stored text.
inline QString id(McpAccess access) { return toRaw(access); }
QString displayName(McpAccess access);

void to_json(Json& json, McpAccess access);
void from_json(const Json& json, McpAccess& access);

struct McpGrant {
    static constexpr const char* databaseTableName = "mcpGrant";

    QUuid bookmarkID;
    McpAccess access;
    QString remoteRoot;       // empty: the login's home folder
    QStringList localFolders; // as the user chose them; empty: no uploads or downloads
    bool allowHidden;

    bool operator==(const McpGrant&) const = default;
};

size_t qHash(const McpGrant& grant, size_t seed = 0);

void to_json(Json& json, const McpGrant& grant);
void from_json(const Json& json, McpGrant& grant);

struct McpLogEntry {
    static constexpr const char* databaseTableName = "mcpLog";

    std::optional<qint64> id; // the row id, once inserted
    QDateTime date;
    QString tool;
    QString bookmark;
    QString detail;
    bool success;
    QString message;

    bool operator==(const McpLogEntry&) const = default;
};

size_t qHash(const McpLogEntry& entry, size_t seed = 0);

void to_json(Json& json, const McpLogEntry& entry);
void from_json(const Json& json, McpLogEntry& entry);

namespace McpLocalFolderPolicy {

// Expands a leading "~" (alone or before "/") to the home folder and resolves links, "."
// and ".."; nothing when a component is missing or the path cannot be a file name.
std::optional<QString> resolve(const QString& path);

// The verdict on one folder: the resolved path that was checked, or why it is refused.
// A grant stores the resolved path, so a link re-pointed later cannot widen it.
struct Approval {
    std::optional<QString> resolvedPath; // set when the folder may be shared
    std::optional<QString> objection;    // set when it may not

    bool operator==(const Approval&) const = default;
};

// Reads the file system once: the folder is resolved, and that resolved path is checked.
Approval approve(const QString& path, const QString& home);

// Why the folder may not be shared with AI applications, or nothing when it may. Reads
// the file system, so the answer follows the disk.
std::optional<QString> objection(const QString& path, const QString& home);

} // namespace McpLocalFolderPolicy

} // namespace pemo
