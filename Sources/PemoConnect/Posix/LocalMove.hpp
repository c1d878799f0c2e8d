#pragma once

#include <QString>

namespace pemo {

// Gives a local file, link or folder a new path in one step and never replaces what already
// carries that path. Where the file system cannot rename exclusively, a file goes through a
// hard link (which refuses an existing name too) and a folder through an empty placeholder
// folder of its own (a rename replaces only an empty folder). Throws
// PemoError::alreadyExists(to) when the path is taken, PemoError::localFile otherwise.
void moveWithoutReplacing(const QString& from, const QString& to);

// Copies a file, link (as a link) or whole folder to `to` without replacing anything: an
// existing `to`, or anything that appears inside the copy meanwhile, fails the copy, and
// what the copy made is removed again. Modes and modification dates come along. Throws
// PemoError::alreadyExists(to) when the path is taken, PemoError::localFile otherwise.
void copyWithoutReplacing(const QString& from, const QString& to);

// moveWithoutReplacing(); across file systems the item is copied without replacing
// anything and only then removed from its old place.
void moveItemWithoutReplacing(const QString& from, const QString& to);

} // namespace pemo
