#pragma once

// The computer's own files in the vocabulary of the remote side: listings as FileItems, one
// entry described, a tree walked with paths relative to its root, and free names. Local
// paths are absolute file-system paths. Nothing here keeps state.

#include <QList>
#include <QString>
#include <QStringList>

#include "Models.hpp"

namespace pemo {

namespace LocalFileSystem {

struct WalkedFile {
    QString relativePath;
    FileItem item;

    bool operator==(const WalkedFile&) const = default;
};

struct WalkResult {
    // Everything that is not a real folder, links to folders included (never followed).
    QList<WalkedFile> files;
    // Relative paths of the folders below the root, each before what lies in it.
    QStringList directories;
    // Relative paths of the folders whose contents could not be read (the root as the empty
    // text), so that such a folder is never taken for an empty one. Such a subfolder is also
    // in directories.
    QStringList unreadableDirectories;
};

// The entries of a folder in the order the system returns them; names beginning with "."
// only with showHidden. Throws PemoError::localFile when the folder cannot be read.
QList<FileItem> list(const QString& folder, bool showHidden);

// One entry as lstat sees it (a link describes itself). Never fails: what cannot be read is
// false, 0 or absent.
FileItem item(const QString& path);

// Every entry below the root, in depth-first order; hidden entries (and everything inside a
// hidden folder) only with showHidden. Never fails.
WalkResult walk(const QString& root, bool showHidden);

// The name itself when nothing (not even a dangling link) is there, otherwise the first free
// "<base> <n>[.ext]" for n = 2, 3, … . Looks at the disk at the moment of the call.
QString freeName(const QString& name, const QString& folder);

// Moves a file, link or whole folder to the user's Trash; never deletes it any other way.
// Throws PemoError::localFile naming the path when the Trash does not take it.
void moveToTrash(const QString& path);

} // namespace LocalFileSystem

size_t qHash(const LocalFileSystem::WalkedFile& file, size_t seed = 0);

} // namespace pemo
