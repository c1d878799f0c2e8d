/*
 * Translates access levels, grants and log entries to and from text and JSON, and decides which
 * local folders may be shared. The folder check resolves the path first and then judges only the
 * resolved form, so links and ".." cannot hide the real place. Its tests run in a fixed order and
 * the first refusal supplies the message. The verdict depends on the disk at that moment and is
 * not cached.
 */
#include "MCPAccess.hpp"

#include "HomeFolder.hpp"
#include "L10n.hpp"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <cstdlib>
#include <memory>

#include <stdlib.h>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString toRaw(McpAccess access)
{
    switch (access) {
    case McpAccess::off:
        return u"off"_s;
    case McpAccess::read:
        return u"read"_s;
    case McpAccess::write:
        return u"write"_s;
    }
    // Reached only by a value that is none of the three enumerators; it falls back to the level
    // that grants nothing.
    return u"off"_s;
}

template <> std::optional<McpAccess> fromRaw<McpAccess>(const QString& raw)
{
    // Comparing against toRaw keeps the names in one place. The match is exact, so "Read" gives
    // nothing, and a new level must also join allMcpAccesses to be readable.
    for (const McpAccess access : allMcpAccesses) {
        if (raw == toRaw(access))
            return access;
    }
    return std::nullopt;
}

QString displayName(McpAccess access)
{
    switch (access) {
    case McpAccess::off:
        return L(u"Kein Zugriff"_s, u"No access"_s);
    case McpAccess::read:
        return L(u"Nur lesen"_s, u"Read only"_s);
    case McpAccess::write:
        return L(u"Lesen und schreiben"_s, u"Read and write"_s);
    }
    return L(u"Kein Zugriff"_s, u"No access"_s);
}

void to_json(Json& json, McpAccess access)
{
    json = toRaw(access).toStdString();
}

void from_json(const Json& json, McpAccess& access)
{
    access = readCase<McpAccess>(json);
}

size_t qHash(const McpGrant& grant, size_t seed)
{
    // Covers the same fields that operator== compares, so equal grants hash alike.
    return qHashMulti(seed, grant.bookmarkID, static_cast<int>(grant.access), grant.remoteRoot,
                      grant.localFolders, grant.allowHidden);
}

void to_json(Json& json, const McpGrant& grant)
{
    json = Json::object();
    // The keys must stay the same as those in from_json; a key renamed on one side alone no longer
    // finds its value.
    writeField(json, "bookmarkID", grant.bookmarkID);
    writeField(json, "access", grant.access);
    writeField(json, "remoteRoot", grant.remoteRoot);
    writeField(json, "localFolders", grant.localFolders);
    writeField(json, "allowHidden", grant.allowHidden);
}

void from_json(const Json& json, McpGrant& grant)
{
    readField(json, "bookmarkID", grant.bookmarkID);
    readField(json, "access", grant.access);
    readField(json, "remoteRoot", grant.remoteRoot);
    readField(json, "localFolders", grant.localFolders);
    readField(json, "allowHidden", grant.allowHidden);
}

size_t qHash(const McpLogEntry& entry, size_t seed)
{
    // Presence is hashed apart from the value, so an entry without an id is not mixed up with one
    // whose id is 0.
    return qHashMulti(seed, entry.id.has_value(), entry.id.value_or(0), entry.date, entry.tool,
                      entry.bookmark, entry.detail, entry.success, entry.message);
}

void to_json(Json& json, const McpLogEntry& entry)
{
    json = Json::object();
    writeField(json, "id", entry.id);
    writeField(json, "date", entry.date);
    writeField(json, "tool", entry.tool);
    writeField(json, "bookmark", entry.bookmark);
    writeField(json, "detail", entry.detail);
    writeField(json, "success", entry.success);
    writeField(json, "message", entry.message);
}

void from_json(const Json& json, McpLogEntry& entry)
{
    readField(json, "id", entry.id);
    readField(json, "date", entry.date);
    readField(json, "tool", entry.tool);
    readField(json, "bookmark", entry.bookmark);
    readField(json, "detail", entry.detail);
    readField(json, "success", entry.success);
    readField(json, "message", entry.message);
}

namespace McpLocalFolderPolicy {

namespace {

// Places whose contents belong to the system; the home folder's own settings lie in hidden
// folders, which the hidden-name rule refuses.
const QStringList& protectedFolders()
{
    // Built once, on the first call. The entries must be in lower case, because approve compares
    // them with a lowercased path.
    static const QStringList folders{u"/etc"_s, u"/usr"_s,  u"/bin"_s,  u"/sbin"_s, u"/lib"_s,  u"/lib32"_s,
                                     u"/lib64"_s, u"/libx32"_s, u"/boot"_s, u"/dev"_s,  u"/proc"_s, u"/sys"_s,
                                     u"/run"_s, u"/var"_s,  u"/opt"_s,  u"/root"_s};
    return folders;
}

// Inside, equal to, or containing: the two paths overlap.
bool overlaps(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + u'/') || folder.startsWith(path + u'/');
}

} // namespace

std::optional<QString> resolve(const QString& path)
{
    const QString expanded = expandTilde(path);
    // A NUL would cut the name short at the system call and resolve some other path.
    if (expanded.isEmpty() || expanded.contains(QChar(u'\0')))
        return std::nullopt;
    const QByteArray encoded = QFile::encodeName(expanded);
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free, not delete.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr),
                                                               &std::free);
    if (!resolved)
        return std::nullopt;
    return QFile::decodeName(resolved.get());
}

Approval approve(const QString& path, const QString& home)
{
    // Refusals quote the path as it was passed in, not the resolved one, so the user recognizes
    // it.
    const auto refused = [](QString text) { return Approval{std::nullopt, std::move(text)}; };
    const std::optional<QString> resolved = resolve(path);
    if (!resolved)
        return refused(L(u"Den Ordner „"_s + path + u"“ gibt es nicht."_s,
                         u"The folder “"_s + path + u"” does not exist."_s));

    if (!QFileInfo(*resolved).isDir())
        return refused(L(u"„"_s + path + u"“ ist kein Ordner."_s, u"“"_s + path + u"” is not a folder."_s));

    // Lower case serves the comparisons only; the approved path keeps its spelling.
    const QString p = resolved->toLower();
    // Home is resolved as well, since a link within it would otherwise never equal the resolved p.
    // If that fails, the text is compared as given.
    const QString h = resolve(home).value_or(home).toLower();
    // With home "/home/u", both "/home/u" and "/home" are refused, while "/home/u/docs" passes
    // this test. The root needs its own test, because "/" plus a slash gives "//", which no
    // resolved home starts with.
    if (p == u"/"_s || p == h || h.startsWith(p + u'/'))
        return refused(L(u"Der Benutzerordner und Ordner darüber lassen sich nicht freigeben. Wähle einen Unterordner."_s,
                         u"The home folder and folders above it cannot be shared. Choose a subfolder."_s));

    for (const QString& folder : protectedFolders()) {
        // The slash added in overlaps keeps "/usr2" apart from "/usr", while "/usr/share" is
        // caught.
        if (overlaps(p, folder))
            return refused(L(u"System-, Programm- und Library-Ordner lassen sich nicht freigeben."_s,
                             u"System, application and Library folders cannot be shared."_s));
    }

    // Every component counts, so "/home/u/.config/app" is refused for its parent. After resolving,
    // no "." or ".." is left that could be taken for a hidden name.
    const QStringList pieces = p.split(u'/', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece.startsWith(u'.'))
            return refused(L(u"Versteckte Ordner (etwa ~/.ssh) lassen sich nicht freigeben."_s,
                             u"Hidden folders (such as ~/.ssh) cannot be shared."_s));
    }
    // Exactly one of the two members is set in each verdict.
    return Approval{resolved, std::nullopt};
}

std::optional<QString> objection(const QString& path, const QString& home)
{
    // Drops the resolved path. A caller that stores the folder should keep the path from approve,
    // as a second lookup may find the disk changed.
    return approve(path, home).objection;
}

} // namespace McpLocalFolderPolicy

} // namespace pemo
