/*
 * Words the questions about files and folders, reads their answers and carries out the operations.
 * The questions put the confirming button at index 0 and Cancel at index 1, and the answer readers
 * depend on that layout. Each operation is a coroutine task whose blocking work runs in a lambda
 * given to background(), which owns copies of what it needs. Remote operations pass on the
 * caller's stop token and log each success; local ones pass an empty token and log nothing.
 * Batches go item by item without rollback, so an exception leaves the earlier items done and the
 * later ones untouched.
 */
#include "Session/FileOperations.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

#include "Async/Background.hpp"
#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "LocalFiles.hpp"
#include "PemoError.hpp"
#include "Posix/LocalMove.hpp"
#include "RemoteFileSystem.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::FileOperations {

namespace {

QString cancelText()
{
    return L(u"Abbrechen"_s, u"Cancel"_s);
}

// Button 0 confirms and button 1 cancels; newFolderName and newName test for index 0, so the order
// here must not change without them.
AlertSpec nameQuestion(const QString& message, const QString& prefill, const QString& confirm)
{
    AlertSpec spec;
    spec.message = message;
    spec.buttons = {confirm, cancelText()};
    spec.defaultButton = 0;
    spec.cancelButton = 1;
    spec.textField = prefill;
    return spec;
}

QString localPathIn(const QString& folder, const QString& name)
{
    // The name has to be a single component already: QDir::filePath returns an absolute name as it
    // is, ignoring the folder, and keeps ".." in the result.
    return QDir(folder).filePath(name);
}

} // namespace

AlertSpec newFolderQuestion()
{
    const QString title = L(u"Neuer Ordner"_s, u"New Folder"_s);
    return nameQuestion(title, title, L(u"Anlegen"_s, u"Create"_s));
}

AlertSpec renameQuestion(const FileItem& item)
{
    // Only the title shows the name through visibleControls. The text field gets the real name, so
    // confirming it untouched compares equal in newName and renames nothing.
    const QString shown = visibleControls(item.name);
    return nameQuestion(L(u"„"_s + shown + u"“ umbenennen"_s, u"Rename “"_s + shown + u"”"_s), item.name,
                        L(u"Umbenennen"_s, u"Rename"_s));
}

QString deleteLabel(const QList<FileItem>& items)
{
    // A single item is quoted by name, any other number is counted: three items give "3 items", an
    // empty list "0 items".
    if (items.size() == 1)
        return u"„"_s + visibleControls(items.first().name) + u"“"_s;
    const QString count = QString::number(items.size());
    return L(count + u" Objekte"_s, count + u" items"_s);
}

AlertSpec deleteQuestion(const QList<FileItem>& items)
{
    const QString label = deleteLabel(items);
    AlertSpec spec;
    spec.style = AlertSpec::Style::warning;
    spec.message = L(label + u" auf dem Server löschen?"_s, u"Delete "_s + label + u" on the server?"_s);
    spec.informative = L(u"Das Löschen auf dem Server kann nicht rückgängig gemacht werden. Ordner werden mit ihrem "
                         u"gesamten Inhalt gelöscht."_s,
                         u"Deleting on the server cannot be undone. Folders are deleted with all their contents."_s);
    spec.buttons = {L(u"Löschen"_s, u"Delete"_s), cancelText()};
    // Nothing deleted on the server comes back: Return cancels, only a click deletes.
    spec.defaultButton = 1;
    spec.cancelButton = 1;
    spec.destructiveButton = 0;
    return spec;
}

AlertSpec trashQuestion(const QList<FileItem>& items)
{
    const QString label = deleteLabel(items);
    AlertSpec spec;
    spec.message = L(label + u" in den Papierkorb legen?"_s, u"Move "_s + label + u" to the Trash?"_s);
    spec.buttons = {L(u"In den Papierkorb"_s, u"Move to Trash"_s), cancelText()};
    // defaultButton keeps its initial 0, so Return confirms here, whereas in deleteQuestion it
    // cancels.
    spec.cancelButton = 1;
    return spec;
}

// A name typed for an item is one path component: "x/y", ".." or "." would reach out of the
// folder shown.
std::optional<QString> newFolderName(const AlertAnswer& answer)
{
    if (answer.button != 0 || !isSinglePathComponent(answer.text))
        return std::nullopt;
    return answer.text;
}

std::optional<QString> newName(const FileItem& item, const AlertAnswer& answer)
{
    // An unchanged name yields nothing, just like Cancel. Otherwise renameRemote would find the
    // item itself at the target path and throw alreadyExists.
    if (answer.button != 0 || answer.text == item.name || !isSinglePathComponent(answer.text))
        return std::nullopt;
    return answer.text;
}

bool deleteConfirmed(const AlertAnswer& answer)
{
    // Index 0 is the Delete button of deleteQuestion; any other index counts as a refusal.
    return answer.button == 0;
}

// The parameters are values because a coroutine can outlive the caller's expression; a reference
// could dangle after the first suspension. The same holds for the other operations below.
QCoro::Task<void> createRemoteFolder(Backend fs, std::shared_ptr<ActivityLog> log, QString folder, QString name,
                                     std::stop_token stop)
{
    auto work = background(stop, [fs, log, path = RemotePath::join(folder, name)](std::stop_token token) {
        fs->createDirectory(path, token);
        log->log(L(u"Ordner angelegt: "_s + path, u"Folder created: "_s + path), LogEntry::Level::info);
    });
    co_await std::move(work);
}

QCoro::Task<void> createLocalFolder(QString folder, QString name)
{
    auto work = background({}, [path = localPathIn(folder, name)](std::stop_token) {
        // The umask narrows 0777, so 022 gives a folder with 0755. mkdir makes no parents and
        // fails with EEXIST when the name is taken, so an existing folder is reported rather than
        // reused.
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
            throw localFileError(errno, path);
    });
    co_await std::move(work);
}

QCoro::Task<void> renameRemote(Backend fs, std::shared_ptr<ActivityLog> log, FileItem item, QString newName,
                               std::stop_token stop)
{
    auto work = background(stop, [fs, log, item, newName](std::stop_token token) {
        const QString target = RemotePath::join(RemotePath::parent(item.path), newName);
        // Asked before the rename is sent, so that a taken name ends in alreadyExists with the
        // item still under its old name.
        if (fs->exists(target, token))
            throw PemoError::alreadyExists(newName);
        fs->rename(item.path, target, token);
        log->log(L(u"Umbenannt: "_s + item.path + u" → "_s + newName, u"Renamed: "_s + item.path + u" → "_s + newName),
                 LogEntry::Level::info);
    });
    co_await std::move(work);
}

QCoro::Task<void> renameLocal(FileItem item, QString newName)
{
    auto work = background({}, [item, newName](std::stop_token) {
        // No exists() check as in renameRemote: refusing a taken target is left to the move
        // itself.
        moveItemWithoutReplacing(item.path, localPathIn(QFileInfo(item.path).path(), newName));
    });
    co_await std::move(work);
}

QCoro::Task<void> deleteRemote(Backend fs, std::shared_ptr<ActivityLog> log, QList<FileItem> items,
                               std::stop_token stop)
{
    auto work = background(stop, [fs, log, items](std::stop_token token) {
        for (const FileItem& item : items) {
            fs->removeRecursively(item, token);
            // Logged per item once its removal has returned, so after a failure or a stop the log
            // still tells which items are gone.
            log->log(L(u"Gelöscht: "_s + item.path, u"Deleted: "_s + item.path), LogEntry::Level::info);
        }
    });
    co_await std::move(work);
}

QCoro::Task<void> trashLocal(QList<FileItem> items)
{
    auto work = background({}, [items](std::stop_token) {
        for (const FileItem& item : items)
            LocalFileSystem::moveToTrash(item.path);
    });
    co_await std::move(work);
}

QCoro::Task<void> duplicateLocal(QList<FileItem> items, QString folder, QSet<QString> listed)
{
    auto work = background({}, [items, folder, taken = listed](std::stop_token) mutable {
        for (const FileItem& item : items) {
            const QString name = uniqueCopyName(item.name, taken);
            // Reserved for the rest of the batch: a later item must not be given this name, which
            // the listing passed in does not contain. The lambda is mutable because it adds to its
            // own copy of the set.
            taken.insert(name);
            copyWithoutReplacing(item.path, localPathIn(folder, name));
        }
    });
    co_await std::move(work);
}

QCoro::Task<void> duplicateRemote(Backend fs, std::shared_ptr<ActivityLog> log, QList<FileItem> items,
                                  QSet<QString> listed, std::stop_token stop)
{
    auto work = background(stop, [fs, log, items, taken = listed](std::stop_token token) mutable {
        for (const FileItem& item : items) {
            // Checked when the item's turn comes, not up front: for a file followed by a folder,
            // the file is duplicated and logged before the folder throws.
            if (item.isDirectory)
                throw PemoError::unsupported(
                    L(u"Das Duplizieren von Ordnern auf dem Server"_s, u"Duplicating folders on the server"_s));
            const QString name = uniqueCopyName(item.name, taken);
            taken.insert(name);
            // The copy lands beside its original, in the parent of the item's own path, while the
            // taken names are shared by the whole batch.
            fs->duplicateFile(item.path, RemotePath::join(RemotePath::parent(item.path), name), token);
            log->log(L(u"Dupliziert: "_s + item.path + u" → "_s + name, u"Duplicated: "_s + item.path + u" → "_s + name),
                     LogEntry::Level::info);
        }
    });
    co_await std::move(work);
}

QCoro::Task<void> moveRemote(Backend fs, std::shared_ptr<ActivityLog> log, QStringList paths, QString folder,
                             std::stop_token stop)
{
    auto work = background(stop, [fs, log, paths, folder](std::stop_token token) {
        for (const QString& path : paths) {
            // Passes over items already in the folder and the folder dropped onto itself: for
            // "/a", both "/a/x" and "/a" are skipped. The comparison is textual, so folder must be
            // written the way RemotePath::parent writes it.
            if (RemotePath::parent(path) == folder || path == folder)
                continue;
            const QString target = RemotePath::join(folder, RemotePath::lastComponent(path));
            // The first taken target ends the batch; the error carries the full path, not just the
            // name as in renameRemote, because the target lies in another folder.
            if (fs->exists(target, token))
                throw PemoError::alreadyExists(target);
            fs->rename(path, target, token);
            log->log(L(u"Verschoben: "_s + path + u" → "_s + target, u"Moved: "_s + path + u" → "_s + target),
                     LogEntry::Level::info);
        }
    });
    co_await std::move(work);
}

namespace {

// Each item into `folder` under its own name, those already there left alone.
QCoro::Task<void> intoLocalFolder(QStringList paths, QString folder, void (*step)(const QString&, const QString&))
{
    auto work = background({}, [paths, folder = QDir::cleanPath(folder), step](std::stop_token) {
        for (const QString& path : paths) {
            // Cleaning drops a trailing slash, without which QFileInfo would split wrongly:
            // "/a/b/" has an empty file name, "/a/b" has the name "b" and the path "/a". The
            // folder is cleaned too, so that both sides of the comparison below have the same
            // form. Symbolic links are not resolved.
            const QString clean = QDir::cleanPath(path);
            const QFileInfo info(clean);
            // Applies to copies as well: copying an item into its own folder does nothing, and
            // duplicateLocal is the way to get a second one there.
            if (info.path() == folder)
                continue;
            step(clean, localPathIn(folder, info.fileName()));
        }
    });
    co_await std::move(work);
}

} // namespace

QCoro::Task<void> moveLocal(QStringList paths, QString folder)
{
    // Not a coroutine itself: it returns the task of intoLocalFolder, whose frame takes over the
    // moved arguments, so nothing here has to outlive the call.
    return intoLocalFolder(std::move(paths), std::move(folder), &moveItemWithoutReplacing);
}

QCoro::Task<void> copyLocal(QStringList paths, QString folder)
{
    return intoLocalFolder(std::move(paths), std::move(folder), &copyWithoutReplacing);
}

QCoro::Task<void> setPermissions(Backend fs, std::shared_ptr<ActivityLog> log, FileItem item, quint16 mode,
                                 std::stop_token stop)
{
    auto work = background(stop, [fs, log, item, mode](std::stop_token token) {
        // Only the path of the item is used, and the item is a copy, so the caller's FileItem
        // keeps its former permissions. The log line follows only when the backend has not thrown.
        fs->setPermissions(item.path, mode, token);
        const QString octal = Permissions::octal(mode);
        log->log(L(u"Berechtigungen von "_s + item.path + u" auf "_s + octal + u" gesetzt."_s,
                   u"Permissions of "_s + item.path + u" set to "_s + octal + u"."_s),
                 LogEntry::Level::info);
    });
    co_await std::move(work);
}

} // namespace pemo::FileOperations
