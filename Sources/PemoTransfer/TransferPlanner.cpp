#include "TransferPlanner.hpp"

#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <filesystem>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace pemo::TransferPlanner {

namespace {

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

QString joinLocal(const QString& folder, const QString& relative)
{
    if (relative.isEmpty())
        return folder;
    return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
}

// The local path of a server path relative to the folder, when every part of it is a sound
// name; nothing otherwise.
std::optional<QString> localTarget(const QString& folder, const QString& relative)
{
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts) {
        if (!isSinglePathComponent(part))
            return std::nullopt;
    }
    return joinLocal(folder, relative);
}

} // namespace

TransferPlan uploads(const QStringList& localPaths, const QString& remoteDirectory, const QUuid& bookmarkID)
{
    TransferPlan plan;
    for (const QString& location : localPaths) {
        const FileItem entry = LocalFileSystem::item(location);
        const QString target = RemotePath::join(remoteDirectory, entry.name);
        if (!entry.isDirectory || entry.isSymlink) {
            plan.records.append(planned(bookmarkID, TransferDirection::upload, location, target, entry.size));
            continue;
        }
        const LocalFileSystem::WalkResult walked = LocalFileSystem::walk(location, true);
        if (!walked.unreadableDirectories.isEmpty()) {
            const QString folder = joinLocal(entry.path, walked.unreadableDirectories.first());
            throw PemoError::localFile(L(u"Der Inhalt des Ordners „%1“ kann nicht gelesen werden."_s,
                                         u"The contents of the folder “%1” cannot be read."_s)
                                           .arg(folder));
        }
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
    for (const FileItem& item : items) {
        if (!isSinglePathComponent(item.name))
            continue;
        const QString target = joinLocal(localDirectory, item.name);
        if (!item.isDirectory) {
            plan.records.append(planned(bookmarkID, TransferDirection::download, target, item.path, item.size));
            continue;
        }
        plan.directories.append(target);
        for (const FileItem& walked : fs.walk(item.path, stop)) {
            const std::optional<QString> relative = RemotePath::relativeListed(walked.path, item.path);
            if (!relative || relative->isEmpty())
                continue;
            const std::optional<QString> local = localTarget(target, *relative);
            if (!local)
                continue;
            if (walked.isDirectory && !walked.isSymlink)
                plan.directories.append(*local);
            else
                plan.records.append(
                    planned(bookmarkID, TransferDirection::download, *local, walked.path, walked.size));
        }
    }
    return plan;
}

void createLocalDirectories(const QStringList& paths)
{
    for (const QString& path : paths)
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

QList<TransferRecord> downloads(const QList<FileItem>& items, RemoteFileSystem& fs, const QString& localDirectory,
                                const QUuid& bookmarkID, std::stop_token stop)
{
    TransferPlan plan = downloadPlan(items, fs, localDirectory, bookmarkID, stop);
    createLocalDirectories(plan.directories);
    return std::move(plan.records);
}

} // namespace pemo::TransferPlanner
