#pragma once

// ZIP archives: the listing of an archive and extracting one into a new folder beside it read
// the archive directly (ZipReader), so an archive's name is never a pattern or an option; an
// archive of local items is made by the system's zip, from argument vectors only. An
// extraction first reads every entry and refuses an archive that names an absolute path, a
// ".." part, a link pointing outside, a name twice, a control character or more than the disk
// holds; it then writes below its new folder only, never following a link, and stops when an
// entry holds more than it declared. Blocking: call these off the main thread.

#include <QList>
#include <QString>

#include <stop_token>

#include "Models.hpp"
#include "Seams/Platform.hpp"
#include "Seams/ToolRunner.hpp"
#include "Session/ZipReader.hpp"

namespace pemo {

namespace ZipArchives {

// The archive's table of contents as text: size, date and name of each entry, then the sums.
// Throws PemoError::localFile for what is no readable ZIP archive.
QString listing(const QString& archive, std::stop_token stop);

// An archive of the items (by name, relative to `folder`, folders with their contents) under
// a free name in `folder`: the item's name + ".zip" for one item, else "Archiv.zip" /
// "Archive.zip". Names are taken literally, never as patterns or options; links are stored as
// links, not followed. Returns its path.
QString compress(ToolRunner& tools, Platform& platform, const QList<FileItem>& items, const QString& folder,
                 std::stop_token stop);

struct ExtractionLimits {
    qint64 bytes = 0;   // the sum of the entries' sizes
    qint64 entries = 0;
};
// What `folder` can take: the bytes free on its disk, and a million entries.
ExtractionLimits extractionLimits(const QString& folder);

// Extracts the archive into a new folder of `folder` named after it without its extension
// (the next free name when that is taken), never replacing anything; an archive that holds
// one folder and nothing beside it gives that folder's contents. Returns the new folder. A
// failure removes it again and is thrown (PemoError::localFile naming the archive).
QString extract(const FileItem& archive, const QString& folder, std::stop_token stop);
QString extract(const FileItem& archive, const QString& folder, const ExtractionLimits& limits, std::stop_token stop);

// The log lines (level success) after compress() and extract().
QString compressedMessage(const QString& archive);
QString extractedMessage(const QString& name, const QString& folder);

// The entries that must not be extracted: an empty name, an absolute path, a ".." part
// (either slash counts), a control character, a name given twice or inside a link, a hard
// link or special file, and a link whose target is absolute or has a ".." part.
QStringList unsafeEntries(const QList<ZipEntry>& entries);

} // namespace ZipArchives

} // namespace pemo
