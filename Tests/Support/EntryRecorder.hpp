#pragma once

// Records, inside the test process, which folder entries a power cut could take back: on a
// file system that does not order its metadata, a rename (or link) survives a cut only once
// an fsync or fdatasync of the folder holding the new name, or a syncfs, has followed it.
// Linking EntryRecorder.cpp into a test executable that exports its symbols puts the
// recorder in front of the C library for every caller in the process.

#include <QString>

namespace pemo::testing {

// Whether the last rename or link onto `path` has been flushed; a name no rename or link
// made since recording began counts as flushed.
bool entryIsDurable(const QString& path);

} // namespace pemo::testing
