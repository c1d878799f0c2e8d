/*
 * Expands selected files and folders into pending transfer records plus the folders those need,
 * listed parents first. Uploads walk the local disk, while downloads walk the server and pass each
 * target through LocalFolders, which remembers where a local folder is spelled differently. That
 * memory makes order matter: a folder has to be planned before its contents. Planning only reads;
 * createLocalDirectories, which downloads() calls once the plan is complete, is the step that
 * writes.
 */
#include "TransferPlanner.hpp"

#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "LocalFiles.hpp"
#include "LocalPaths.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace pemo::TransferPlanner {

namespace {

// The values are positional and must follow the field order of TransferRecord. Each call draws a
// new id, so planning the same file twice gives two records that the engine, which leaves out only
// ids already queued, accepts both.
TransferRecord planned(const QUuid& bookmarkID, TransferDirection direction, const QString& localPath,
                       const QString& remotePath, qint64 size)
{
    return TransferRecord{QUuid::createUuid(),
                          bookmarkID,
                          direction,
                          localPath,
                          remotePath,
                          size,
                          0,
                          TransferState::pending,
                          TransferPriority::normal,
                          std::nullopt,
                          QDateTime::currentDateTimeUtc(),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
}

// An empty relative path means the folder itself. The slash test keeps a root folder right: "/"
// and "a" give "/a", not "//a".
QString joinLocal(const QString& folder, const QString& relative)
{
    if (relative.isEmpty())
        return folder;
    return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
}

// One bad part refuses the whole path. The split keeps empty parts, so for "a//b" the empty name
// in the middle is tested as well.
bool isSoundRelative(const QString& relative)
{
    const QStringList parts = relative.split(u'/');
    return std::all_of(parts.cbegin(), parts.cend(), isSinglePathComponent);
}

// The local folders of a download plan in the spelling they will have: an existing folder
// that the server spells in another Unicode form is used, not doubled by a look-alike.
class LocalFolders {
public:
    explicit LocalFolders(QString root) : m_root(std::move(root)) {}

    // The local path of a server path relative to the root (server spelling), its parent
    // folders spelled as planned; refused by the local path rule when it may not be made.
    QString pathOf(const QString& relative) const
    {
        // One lookup of the whole parent is enough, since folderOf() stores the full respelled
        // path, ancestors included. A parent not found keeps the server spelling, which is right
        // only if folderOf() has already seen it.
        const qsizetype slash = relative.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QString() : m_planned.value(relative.left(slash), relative.left(slash));
        const QString name = slash < 0 ? relative : relative.mid(slash + 1);
        return localPathBelow(m_root, parent.isEmpty() ? name : parent + u'/' + name);
    }

    // As pathOf(), for a folder: it takes the spelling of an existing one.
    QString folderOf(const QString& relative)
    {
        // If the server's folder X exists locally as Y, X maps to Y. For "X/Menu" the parent then
        // becomes Y, Menu is looked up inside Y, and "X/Menu" is stored as "Y/Menu" although Menu
        // itself is spelled alike. Without that second entry, files in Menu would be planned below
        // X.
        const qsizetype slash = relative.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QString() : m_planned.value(relative.left(slash), relative.left(slash));
        const QString name = existingSpelling(joinLocal(m_root, parent), slash < 0 ? relative : relative.mid(slash + 1));
        const QString spelled = parent.isEmpty() ? name : parent + u'/' + name;
        // Only differences are stored; the lookups fall back to the server spelling for the rest.
        if (spelled != relative)
            m_planned.insert(relative, spelled);
        return localPathBelow(m_root, spelled);
    }

private:
    QString m_root;
    // Relative folders (server spelling) whose local spelling differs.
    QHash<QString, QString> m_planned;
};

} // namespace

TransferPlan uploads(const QStringList& localPaths, const QString& remoteDirectory, const QUuid& bookmarkID)
{
    TransferPlan plan;
    for (const QString& location : localPaths) {
        const FileItem entry = LocalFileSystem::item(location);
        const QString target = RemotePath::join(remoteDirectory, entry.name);
        // A link to a folder takes this branch too and becomes a single record, so the walk never
        // starts at a link.
        if (!entry.isDirectory || entry.isSymlink) {
            plan.records.append(planned(bookmarkID, TransferDirection::upload, location, target, entry.size));
            continue;
        }
        const LocalFileSystem::WalkResult walked = LocalFileSystem::walk(location, true);
        // Throwing drops the whole plan, including records of locations already handled; the
        // message names the first unreadable folder only.
        if (!walked.unreadableDirectories.isEmpty()) {
            const QString folder = joinLocal(entry.path, walked.unreadableDirectories.first());
            throw PemoError::localFile(folder, L(u"Der Inhalt des Ordners kann nicht gelesen werden"_s,
                                                 u"The contents of the folder cannot be read"_s));
        }
        // The folder goes in ahead of its subfolders, and even when it holds no files, so an empty
        // folder still arrives at the destination.
        plan.directories.append(target);
        for (const QString& folder : walked.directories)
            plan.directories.append(RemotePath::join(target, folder));
        plan.records.reserve(plan.records.size() + walked.files.size());
        for (const LocalFileSystem::WalkedFile& file : walked.files)
            plan.records.append(planned(bookmarkID, TransferDirection::upload, file.item.path,
                                        RemotePath::join(target, file.relativePath), file.item.size));
    }
    return plan;
}

TransferPlan downloadPlan(const QList<FileItem>& items, RemoteFileSystem& fs, const QString& localDirectory,
                          const QUuid& bookmarkID, std::stop_token stop)
{
    TransferPlan plan;
    LocalFolders folders(localDirectory);
    // A name no local file can carry ends the plan before any of its folders is listed.
    const WalkOptions walkOptions{.strayFails = false, .accept = [](const FileItem& walked) { requireLocalName(walked.name, walked.path); }};
    for (const FileItem& item : items) {
        // The name becomes the first part of the local target, so it is tested before any path is
        // built from it.
        if (!isSinglePathComponent(item.name))
            continue;
        if (!item.isDirectory) {
            plan.records.append(planned(bookmarkID, TransferDirection::download, folders.pathOf(item.name), item.path,
                                        item.size));
            continue;
        }
        // Has to run before the walk's entries are planned: it records the local spelling that
        // their paths look up.
        plan.directories.append(folders.folderOf(item.name));
        for (const FileItem& walked : fs.walk(item.path, stop, walkOptions)) {
            // Skips entries that yield no path relative to the walked folder, the folder itself
            // (empty path), and paths with an unsound part. The rest of the walk goes on.
            const std::optional<QString> relative = RemotePath::relativeListed(walked.path, item.path);
            if (!relative || relative->isEmpty() || !isSoundRelative(*relative))
                continue;
            // Starts with item.name, the same key folderOf() was given above, so the spelling
            // found for the top folder carries over to everything below it.
            const QString below = item.name + u'/' + *relative;
            if (walked.isDirectory && !walked.isSymlink)
                plan.directories.append(folders.folderOf(below));
            else
                plan.records.append(
                    planned(bookmarkID, TransferDirection::download, folders.pathOf(below), walked.path, walked.size));
        }
    }
    return plan;
}

void createLocalDirectories(const QStringList& paths)
{
    for (const QString& path : paths)
        createLocalFolders(path);
}

QList<TransferRecord> downloads(const QList<FileItem>& items, RemoteFileSystem& fs, const QString& localDirectory,
                                const QUuid& bookmarkID, std::stop_token stop)
{
    // The whole plan is made before the first folder is created, so a walk error or a refused name
    // leaves the disk untouched.
    TransferPlan plan = downloadPlan(items, fs, localDirectory, bookmarkID, stop);
    createLocalDirectories(plan.directories);
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    return std::move(plan.records);
}

} // namespace pemo::TransferPlanner
