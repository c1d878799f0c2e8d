#pragma once

// ZIP archives through the system's zip and unzip: the listing of an archive, an archive of
// local items, and extracting one into a new folder beside it. Tools get argument vectors
// only; an extraction first lists the archive and refuses one that names an absolute path,
// a ".." part or a link, so that nothing is written outside its new folder. Blocking: call
// these off the main thread. A tool's failure is thrown (runTool()).

#include <QList>
#include <QString>

#include <stop_token>

#include "Models.hpp"
#include "Platform.hpp"
#include "ToolRunner.hpp"

namespace pemo {

namespace ZipArchives {

// `unzip -l` of the archive, run in workingFolder.
QString listing(ToolRunner& tools, Platform& platform, const QString& archive, const QString& workingFolder,
                std::stop_token stop);

// An archive of the items (by name, relative to `folder`, folders with their contents) under
// a free name in `folder`: the item's name + ".zip" for one item, else "Archiv.zip" /
// "Archive.zip". Names are taken literally, never as patterns or options. Returns its path.
QString compress(ToolRunner& tools, Platform& platform, const QList<FileItem>& items, const QString& folder,
                 std::stop_token stop);

// Extracts the archive into a new folder of `folder` named after it without its extension
// (the next free name when that is taken), never replacing anything. Returns that folder.
QString extract(ToolRunner& tools, Platform& platform, const FileItem& archive, const QString& folder,
                std::stop_token stop);

// The entries of a short zipinfo listing (`unzip -Z -s`) that must not be extracted: absolute
// paths, ".." parts (either slash counts) and links. `names` is the one-per-line listing
// (`unzip -Z -1`).
QStringList unsafeEntries(const QString& names, const QString& details);

} // namespace ZipArchives

} // namespace pemo
