/*
 * Lists, creates and unpacks ZIP archives by running zip and unzip through runTool, with no state
 * of its own. Extraction goes through two listings, which unsafeEntries examines, before the run
 * that writes, so a refused archive leaves no new folder behind. Both writing functions pick a
 * free name first and return the resulting path.
 */
#include "ZipArchives.hpp"

#include <QDir>
#include <QRegularExpression>

#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::ZipArchives {

namespace {

constexpr qsizetype shownEntries = 5;

} // namespace

QString listing(ToolRunner& tools, Platform& platform, const QString& archive, const QString& workingFolder,
                std::stop_token stop)
{
    return runTool(tools, {requireProgram(platform, u"unzip"_s), {u"-l"_s, archive}, workingFolder, std::nullopt},
                   stop);
}

QString compress(ToolRunner& tools, Platform& platform, const QList<FileItem>& items, const QString& folder,
                 std::stop_token stop)
{
    const QString base = items.size() == 1 ? items.first().name : L(u"Archiv"_s, u"Archive"_s);
    const QString target = QDir(folder).filePath(LocalFileSystem::freeName(base + u".zip"_s, folder));
    // -nw: names are never patterns, so "*" or "[ab].txt" archive only themselves.
    QStringList arguments{u"-r"_s, u"-q"_s, u"-nw"_s, target};
    // Names are relative and resolve against the folder that zip runs in. The "./" keeps a name
    // such as "-r.txt" from being read as an option.
    for (const FileItem& item : items)
        arguments << (item.name.startsWith(u'-') ? u"./"_s + item.name : item.name);
    runTool(tools, {requireProgram(platform, u"zip"_s), arguments, folder, std::nullopt}, stop);
    return target;
}

QStringList unsafeEntries(const QString& names, const QString& details)
{
    QStringList unsafe;
    for (const QString& name : names.split(u'\n', Qt::SkipEmptyParts)) {
        // Whole parts are compared, so "a/../b" and "a\..\b" are caught while "a..b" passes.
        const QStringList parts = name.split(QRegularExpression(u"[/\\\\]"_s));
        if (name.startsWith(u'/') || name.startsWith(u'\\') || parts.contains(u".."_s))
            unsafe << name;
    }
    for (const QString& line : details.split(u'\n', Qt::SkipEmptyParts)) {
        // An entry line begins with its ten-character Unix mode; a link's begins with "l".
        const QString mode = line.section(u' ', 0, 0);
        // The length test skips heading and summary lines, whose first word is no mode;
        // "lrwxrwxrwx" matches. A link whose name is also refused above appears twice in the
        // result.
        if (mode.size() == 10 && mode.startsWith(u'l'))
            unsafe << line.trimmed();
    }
    return unsafe;
}

QString extract(ToolRunner& tools, Platform& platform, const FileItem& archive, const QString& folder,
                std::stop_token stop)
{
    const QString unzip = requireProgram(platform, u"unzip"_s);
    // Two listings are needed: this one gives bare names, one per line, and the next adds the mode
    // column that reveals links.
    const QString names = runTool(tools, {unzip, {u"-Z"_s, u"-1"_s, archive.path}, folder, std::nullopt}, stop);
    const QString details = runTool(tools, {unzip, {u"-Z"_s, u"-s"_s, archive.path}, folder, std::nullopt}, stop);
    const QStringList unsafe = unsafeEntries(names, details);
    if (!unsafe.isEmpty()) {
        // The message stays short: seven refused entries show as the first five followed by an
        // ellipsis.
        const QString shown = QStringList(unsafe.mid(0, shownEntries)).join(u", "_s) +
                              (unsafe.size() > shownEntries ? u", …"_s : QString());
        throw PemoError::localFile(
            archive.path, L(u"Nicht entpackt: Das Archiv enthält absolute Pfade, „..“ oder Verknüpfungen ("_s + shown + u")"_s,
                            u"Not extracted: the archive holds absolute paths, “..” or links ("_s + shown + u")"_s));
    }

    const QString base = splitExtension(archive.name).base;
    // "photos.zip" unpacks into "photos", or into whatever free name freeName finds when that one
    // is taken.
    const QString destination = QDir(folder).filePath(LocalFileSystem::freeName(base, folder));
    // With -n unzip skips files that already exist instead of asking, so the run cannot stall on a
    // question about overwriting.
    runTool(tools, {unzip, {u"-n"_s, u"-q"_s, archive.path, u"-d"_s, destination}, folder, std::nullopt}, stop);
    return destination;
}

} // namespace pemo::ZipArchives
