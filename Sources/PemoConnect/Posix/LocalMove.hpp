#pragma once

#include <QString>

namespace pemo {

// Gives a local file, link or folder a new path in one step and never replaces what already
// carries that path. Where the file system cannot rename exclusively, a file goes through a
// hard link (which refuses an existing name too) and a folder through an empty placeholder
// folder of its own (a rename replaces only an empty folder). Throws
// PemoError::alreadyExists(to) when the path is taken, PemoError::localFile otherwise.
void moveWithoutReplacing(const QString& from, const QString& to);

} // namespace pemo
