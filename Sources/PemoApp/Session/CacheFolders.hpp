#pragma once

// Where the application keeps copies of server files and its terminal scripts: below
// "ftp-pemo" in the user's cache folder. Nothing here is ever removed by the application.

#include <QString>

namespace pemo::CacheFolders {

// The user's cache folder with "ftp-pemo/" + relative appended.
QString folder(const QString& relative);

// A fresh folder "ftp-pemo/<purpose>/<new UUID>" (made with its parents) and the path of
// `name` in it; the file itself is not made. A name that is not one sound local name is
// refused, so nothing lands outside that folder. Throws PemoError::localFile.
QString freshFile(const QString& name, const QString& purpose);

// `name` made into one sound path component for a folder the application names after
// something the user typed: "/" and NUL become "-", and "", "." and ".." become `fallback`
// (itself made safe the same way, "_" when that is unsound too).
QString safeComponent(const QString& name, const QString& fallback);

} // namespace pemo::CacheFolders
