#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pemo {

// Server paths are plain texts with "/" as the only separator, whatever the server kind.
// Every function here is pure and never fails.
namespace RemotePath {

// "/" for the root, "." for the empty relative path, otherwise components joined by single
// "/" with no "." or empty component; ".." survives only at the start of a relative path.
QString normalize(const QString& path);

// normalize(name) when name is absolute or base is empty, else normalize(base + "/" + name).
QString join(const QString& base, const QString& name);

// "/" for the root and top-level absolute names, "." for a single relative component.
QString parent(const QString& path);

// The last component of the normalised path; "/" for the root, "." for the empty path.
QString lastComponent(const QString& path);

// The first `count` user-perceived characters (grapheme clusters) of a name, so that a
// shortened name never splits a character.
QString firstCharacters(const QString& name, int count);

bool isRoot(const QString& path);

// The path below base without a leading "/", the empty text for base itself, nothing when
// the path does not lie below base. Compares code point by code point.
std::optional<QString> relative(const QString& path, const QString& base);

// As relative(), but for a path from a server listing: when the exact comparison fails it
// is repeated under canonical equivalence, so composed and decomposed spellings meet.
std::optional<QString> relativeListed(const QString& path, const QString& base);

// Every enclosing path, outermost first, the normalised path itself last.
QStringList ancestors(const QString& path);

// The lower-cased text after the last "." of the last component; empty when there is no
// "." or the only one begins the name.
QString fileExtension(const QString& path);

} // namespace RemotePath

// File-name patterns as the user types them.
namespace Glob {

// Filter fields: a blank pattern matches everything; a pattern holding "*", "?" or "["
// is matched shell-style against the whole name (both lower-cased); any other pattern is
// a case- and diacritic-insensitive substring search.
bool matches(const QString& name, const QString& pattern);

// Exclude lists: true when any untrimmed, lower-cased pattern matches the whole lower-cased
// name shell-style; false for an empty list.
bool matchesAny(const QString& name, const QStringList& patterns);

} // namespace Glob

} // namespace pemo
