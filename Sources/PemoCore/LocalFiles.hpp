#pragma once

// The one shape of a failed local file operation and the one way local folders are made.
// Every local failure that can reach a user is PemoError::localFile("<path>: <reason>").

#include <QString>

#include "PemoError.hpp"

namespace pemo {

// The reason of a failed system call (an errno value) in the user's language.
QString systemErrorText(int code);

// PemoError::localFile(path, systemErrorText(code)).
PemoError localFileError(int code, const QString& path);

// Creates the folder with its missing parents; an existing folder (also one made meanwhile)
// is fine. Throws localFileError naming the folder that could not be made or the item that
// stands in its way.
void createLocalFolders(const QString& path);

} // namespace pemo
