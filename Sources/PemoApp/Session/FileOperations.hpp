#pragma once

// The everyday operations on the items of a window's two panes: a new folder, rename,
// delete (local items to the Trash, server items for good), duplicate, move and the
// permission bits of a server item. The window asks its questions with the specs below and
// reads the answers with the functions beside them; the bodies then run as coroutines on the
// main thread, their blocking work in the background. Server operations take the backend the
// window obtained; local ones touch only the computer. Each throws its first failure; what
// was done before it stays done (and, on the server, logged at level info). Reloading the
// pane afterwards is the caller's: on success, and for a server delete always.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "ActivityLog.hpp"
#include "Models.hpp"
#include "PaneSide.hpp"
#include "RemoteFileSystem.hpp"
#include "Seams/PromptService.hpp"

namespace pemo::FileOperations {

using Backend = std::shared_ptr<RemoteFileSystem>;

// ---- The questions ----

// "New Folder" with a text field holding the same text; Create, Cancel.
AlertSpec newFolderQuestion();
// "Rename “<name>”" with the field holding the current name; Rename, Cancel.
AlertSpec renameQuestion(const FileItem& item);
// „<name>“ for one item (those quotation marks in both languages), "<n> items" for several.
QString deleteLabel(const QList<FileItem>& items);
// The server delete's warning (always asked): Delete, Cancel.
AlertSpec deleteQuestion(const QList<FileItem>& items);
// The local delete's question (asked when the settings want it): Move to Trash, Cancel.
AlertSpec trashQuestion(const QList<FileItem>& items);

// The name typed into the new-folder question when it was confirmed and is not empty.
std::optional<QString> newFolderName(const AlertAnswer& answer);
// The new name when the rename was confirmed and the name is not empty, differs from the
// current one and holds no "/". The text is used as typed, untrimmed.
std::optional<QString> newName(const FileItem& item, const AlertAnswer& answer);
// The confirming button of either delete question.
bool deleteConfirmed(const AlertAnswer& answer);

// ---- The operations ----

// A folder `name` in the server folder `folder`; logs "Folder created: <path>".
QCoro::Task<void> createRemoteFolder(Backend fs, std::shared_ptr<ActivityLog> log, QString folder, QString name,
                                     std::stop_token stop);
// A folder `name` in the local folder; an existing name fails with the system's error.
QCoro::Task<void> createLocalFolder(QString folder, QString name);

// Renames in the item's own folder; an existing target fails with alreadyExists(newName).
QCoro::Task<void> renameRemote(Backend fs, std::shared_ptr<ActivityLog> log, FileItem item, QString newName,
                               std::stop_token stop);
// Never replaces what already carries the new name.
QCoro::Task<void> renameLocal(FileItem item, QString newName);

// Deletes each item with all it holds, in order, logging "Deleted: <path>" per item.
QCoro::Task<void> deleteRemote(Backend fs, std::shared_ptr<ActivityLog> log, QList<FileItem> items,
                               std::stop_token stop);
// Moves each item to the Trash, in order; never deletes anything for good.
QCoro::Task<void> trashLocal(QList<FileItem> items);

// Copies each item beside itself under the first free copy name; `listed` are the names the
// pane shows, and each copy's name joins them so that one call never collides with itself.
// Never replaces anything.
QCoro::Task<void> duplicateLocal(QList<FileItem> items, QString folder, QSet<QString> listed);
// The same for server files ("Duplicated: <path> → <new name>"); a folder fails as
// unsupported.
QCoro::Task<void> duplicateRemote(Backend fs, std::shared_ptr<ActivityLog> log, QList<FileItem> items,
                                  QSet<QString> listed, std::stop_token stop);

// Moves server items into `folder`; those already there, and the folder itself, are left
// alone; a name that exists in the folder fails with alreadyExists(<target path>). Logs
// "Moved: <path> → <target>" per item.
QCoro::Task<void> moveRemote(Backend fs, std::shared_ptr<ActivityLog> log, QStringList paths, QString folder,
                             std::stop_token stop);
// Moves local items into `folder`, skipping those already there; never replaces anything,
// also across file systems.
QCoro::Task<void> moveLocal(QStringList paths, QString folder);
// Copies local items, folders with their contents, into `folder` under their own names,
// skipping those already there; never replaces anything.
QCoro::Task<void> copyLocal(QStringList paths, QString folder);

// Sets the permission bits of a server item; logs "Permissions of <path> set to <octal>.".
QCoro::Task<void> setPermissions(Backend fs, std::shared_ptr<ActivityLog> log, FileItem item, quint16 mode,
                                 std::stop_token stop);

} // namespace pemo::FileOperations
