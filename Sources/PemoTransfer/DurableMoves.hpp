#pragma once

// Puts finished downloads under their final names so that a power cut keeps each one whole
// once the call returns. Calls that arrive while others are being put in place wait and go
// together as the next group: their part files are written back at once and then flushed,
// then renamed, then each folder holding a new name is flushed once. A file system that does not order its
// metadata may otherwise keep a rename's record of completion but not the rename.

#include <QDateTime>
#include <QString>

#include <optional>

namespace pemo {

struct FinishedCopy {
    QString part;        // written whole, flushed or not
    QString destination; // in the same folder
    bool keep = false;   // never replace a file there
    std::optional<QDateTime> modified; // given to the file before it is flushed
};

// Throws the copy's own error: the part file is discarded when the disk could not keep it or
// when `keep` found the name taken. Any thread; waits for the disk.
void moveIntoPlaceDurably(const FinishedCopy& copy);

// Flushes the folder holding `path`, so that its name in it survives a power cut. Folders on
// file systems that cannot flush them count as flushed.
void flushFolderOf(const QString& path);

} // namespace pemo
