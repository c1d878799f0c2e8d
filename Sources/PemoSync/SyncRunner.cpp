/*
 * Compares a local folder tree with one on a server and later carries out the resulting plan. A
 * preview scans both sides, has SyncPlanner compare them and returns the scans along with the
 * actions. execute() scans both sides again, expands each action into steps, and lets
 * DeletionCheck weigh every deletion against the old scans and the new ones. Renames, deletions
 * and new folders happen as their step is reached, whereas file copies are only collected as
 * pending TransferRecords, so none of them starts before the whole list has been worked through.
 */
#include "SyncRunner.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "LocalFiles.hpp"
#include "LocalPaths.hpp"
#include "PemoError.hpp"
#include "Posix/LocalMove.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::SyncRunner {

namespace {

PemoError outsideOf(const QString& path, const QString& root)
{
    return PemoError::generic(L(u"„"_s + path + u"“ liegt außerhalb von „"_s + root + u"“."_s,
                                u"“"_s + path + u"” lies outside of “"_s + root + u"”."_s));
}

// Every component a name as one listing entry may carry it: nothing that climbs out of, or
// stays at, the folder it is joined to.
bool isSoundRelative(const QString& relative)
{
    // Empty parts are kept on purpose of the check: "a//b" is tested as "a", "" and "b", and an
    // empty text as one empty name.
    const QStringList parts = relative.split(u'/');
    return std::all_of(parts.cbegin(), parts.cend(), isSinglePathComponent);
}

bool hasDotComponent(const QString& path)
{
    // Empty parts are skipped here, so the leading slash of an absolute path does no harm.
    // "/srv/./a" and "/srv/../a" have a dot component, "/srv/..a" has none, because whole names
    // are compared.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString& part) { return part == u"."_s || part == u".."_s; });
}

QString localJoin(const QString& root, const QString& relative)
{
    // With "/" as the root a further slash would give "//a" instead of "/a".
    return root.endsWith(u'/') ? root + relative : root + u'/' + relative;
}

QString remotePathOf(const QString& root, const QString& relative)
{
    // Tested before joining, so a path that fails throws and no server path is ever built from it.
    if (!isSoundRelative(relative))
        throw outsideOf(root + u'/' + relative, root);
    return RemotePath::join(root, relative);
}

qint64 localFileSize(const QString& path)
{
    // QFileInfo follows links, so a link counts with the size of its target. A file that has
    // vanished, or a link that leads nowhere, counts as 0 bytes and still gets its record.
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

TransferRecord makeRecord(TransferDirection direction, const QUuid& bookmarkID, const QString& localPath,
                          const QString& remotePath, qint64 totalBytes)
{
    // The values are matched by position, so their order must stay that of the members of
    // TransferRecord. Each record gets a new id and starts out pending, with normal priority.
    return TransferRecord{QUuid::createUuid(),
                          bookmarkID,
                          direction,
                          localPath,
                          remotePath,
                          totalBytes,
                          0,
                          TransferState::pending,
                          TransferPriority::normal,
                          std::nullopt,
                          QDateTime::currentDateTimeUtc(),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
}

// The folders of one side as they are spelled there, so that a copy goes into an existing
// folder that the other side spells in another Unicode form instead of a look-alike beside it.
class FolderSpelling {
public:
    explicit FolderSpelling(const QList<SyncEntry>& entries)
    {
        // insert() replaces an earlier value, so of two folders with the same key the later one
        // gives the spelling.
        for (const SyncEntry& entry : entries) {
            if (entry.isDirectory)
                m_folders.insert(SyncPlanner::pathKey(entry.relativePath), entry.relativePath);
        }
    }

    // relative with its parent folders in this side's spelling, as far as they exist.
    QString of(const QString& relative) const
    {
        // Tries the deepest parent first and then moves up one folder at a time. For "x/y/z.txt"
        // where only "x" exists, "x/y" is looked up in vain, then "x" is found, and the result is
        // its stored spelling followed by "/y/z.txt". The last name is never respelled.
        qsizetype end = relative.lastIndexOf(u'/');
        // Stops at 0 as well as at -1: a search from index -1 would begin at the end of the text
        // again and the loop would not finish.
        while (end > 0) {
            const auto found = m_folders.constFind(SyncPlanner::pathKey(relative.left(end)));
            if (found != m_folders.cend())
                return *found + relative.mid(end);
            end = relative.lastIndexOf(u'/', end - 1);
        }
        return relative;
    }

private:
    QHash<QString, QString> m_folders;
};

using EntryTable = QHash<QString, SyncEntry>;

// Keyed as the planner keys paths; of two spellings of one path the first counts, as there.
EntryTable byPath(const QList<SyncEntry>& entries)
{
    EntryTable table;
    table.reserve(entries.size());
    for (const SyncEntry& entry : entries) {
        const QString key = SyncPlanner::pathKey(entry.relativePath);
        // insert() alone would let a later spelling replace the first.
        if (!table.contains(key))
            table.insert(key, entry);
    }
    return table;
}

// Folders are judged by their kind only: what lies below them is compared entry by entry,
// and a folder's own date moves with any change inside it.
bool unchanged(const SyncEntry& before, const SyncEntry& now)
{
    if (before.isDirectory != now.isDirectory)
        return false;
    // Both sides are of the same kind by now, so asking one is enough. Two missing dates are
    // equal, which leaves the size to decide for such files.
    return before.isDirectory || (before.size == now.size && before.modified == now.modified);
}

// Holds a deletion back unless what it destroys is exactly what the preview showed.
class DeletionCheck {
public:
    DeletionCheck(const Scans& seen, const LocalScan& local, const QList<SyncEntry>& remote, QString localRoot)
        : m_seenLocal(byPath(seen.local.entries)), m_seenRemote(byPath(seen.remote)),
          m_localTable(byPath(local.entries)), m_remoteTable(byPath(remote)), m_localOrder(inKeyOrder(m_localTable)),
          m_remoteOrder(inKeyOrder(m_remoteTable)), m_localRoot(std::move(localRoot))
    {
        QSet<QString> unread;
        // Both scans matter: a folder unread at the preview may hold entries that the user was
        // never shown, and one unread now may hold entries that cannot be compared. A folder that
        // failed in both is kept once, in the spelling of the first.
        for (const QString& folder : seen.local.unreadable + local.unreadable) {
            const QString key = SyncPlanner::pathKey(folder);
            if (!unread.contains(key)) {
                unread.insert(key);
                m_unreadable.append({folder, key});
            }
        }
    }

    // The warning that stops the deletion of relative (shown as `shown`); nothing when it may go ahead.
    std::optional<QString> objection(SyncSide side, const QString& relative, const std::optional<SyncEntry>& planned,
                                     const QString& shown) const
    {
        // Tests run from the widest to the narrowest: unread folders first, then the entry itself,
        // then, for a folder, what lies below it. The first that fails gives the warning.
        const QString key = SyncPlanner::pathKey(relative);
        // Asked for deletions on the server too, since a local file that could not be read looks
        // absent and would make its server copy seem superfluous.
        for (const auto& [folder, unread] : m_unreadable) {
            // An empty key is the root and blocks every deletion. With "a/b" unread, the deletion
            // of "a", "a/b" or "a/b/c" is blocked, but not that of "a/bc": the added slash keeps
            // names that merely begin alike apart.
            if (unread.isEmpty() || unread == key || key.startsWith(unread + u'/') || unread.startsWith(key + u'/')) {
                const QString path = folder.isEmpty() ? m_localRoot : localJoin(m_localRoot, folder);
                return L(u"Nicht gelöscht, weil der Ordner „"_s + path + u"“ nicht vollständig gelesen werden konnte: "_s + shown,
                         u"Not deleted because the folder “"_s + path + u"” could not be read completely: "_s + shown);
            }
        }
        const QString changed = L(u"Nicht gelöscht, weil es sich seit der Vorschau geändert hat: "_s + shown,
                                  u"Not deleted because it has changed since the preview: "_s + shown);
        const EntryTable& now = side == SyncSide::local ? m_localTable : m_remoteTable;
        const auto current = now.constFind(key);
        // An entry that has disappeared since the preview counts as changed as well, so it is
        // skipped rather than deleted a second time.
        if (!planned || current == now.cend() || !unchanged(*planned, *current))
            return changed;
        if (!planned->isDirectory)
            return std::nullopt;
        const EntryTable& before = side == SyncSide::local ? m_seenLocal : m_seenRemote;
        // Everything below the folder is one run of the key order, found without a scan.
        const QString prefix = key + u'/';
        const KeyOrder& order = side == SyncSide::local ? m_localOrder : m_remoteOrder;
        // The search starts at the key with its slash, not at the folder's own key, because other
        // names can sort between the two. Among "a", "a-b", "a/x", "a/y" and "b", looking for "a/"
        // lands on "a/x", and the loop ends at "b" after two entries.
        for (auto it = std::lower_bound(order.cbegin(), order.cend(), prefix, [](const auto& item, const QString& text) {
                 return item.first < text;
             });
             it != order.cend() && it->first.startsWith(prefix); ++it) {
            // Only what exists now is walked, so an entry added or altered below the folder holds
            // the deletion back, while one that has gone meanwhile does not.
            const auto earlier = before.constFind(it->first);
            if (earlier == before.cend() || !unchanged(*earlier, *it->second))
                return changed;
        }
        return std::nullopt;
    }

private:
    using KeyOrder = std::vector<std::pair<QString, const SyncEntry*>>;

    // The result points at values inside the table, so the table must outlive it and stay
    // unmodified.
    static KeyOrder inKeyOrder(const EntryTable& table)
    {
        KeyOrder order;
        order.reserve(size_t(table.size()));
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            order.emplace_back(it.key(), &it.value());
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return order;
    }

    // Members are initialised in the order of their declaration, so the tables must stay above the
    // key orders, which are built from them and point into them. Being const, the tables cannot
    // move their values later.
    const EntryTable m_seenLocal;
    const EntryTable m_seenRemote;
    const EntryTable m_localTable;
    const EntryTable m_remoteTable;
    const KeyOrder m_localOrder;
    const KeyOrder m_remoteOrder;
    const QString m_localRoot;
    // Each folder as scanned and as its key.
    QList<std::pair<QString, QString>> m_unreadable;
};

} // namespace

LocalScan scanLocalTree(const QString& root)
{
    const LocalFileSystem::WalkResult walked = LocalFileSystem::walk(root, true);
    LocalScan scan;
    scan.entries.reserve(walked.files.size() + walked.directories.size());
    for (const LocalFileSystem::WalkedFile& file : walked.files)
        scan.entries.append(SyncEntry{file.relativePath, file.item.size, file.item.modified, false});
    // Folders carry neither size nor date, as unchanged() looks only at their kind.
    for (const QString& folder : walked.directories)
        scan.entries.append(SyncEntry{folder, 0, std::nullopt, true});
    scan.unreadable = walked.unreadableDirectories;
    return scan;
}

QList<SyncEntry> scanLocal(const QString& root)
{
    // The list of unread folders is lost here, so the result cannot tell a missing entry from one
    // that could not be read. Callers who decide about deletions need scanLocalTree().
    return scanLocalTree(root).entries;
}

QList<SyncEntry> scanRemote(RemoteFileSystem& fs, const QString& root, std::stop_token stop)
{
    // A listing that names something outside its folder is hostile or broken: the scan would
    // otherwise go on with part of the tree and a mirror take the rest for deleted.
    const QList<FileItem> items = fs.walk(root, stop, {.strayFails = true, .accept = {}});
    QList<SyncEntry> entries;
    entries.reserve(items.size());
    for (const FileItem& item : items) {
        // Yields an empty text for the root itself, which is no entry of its own tree and is
        // passed over.
        const std::optional<QString> relative = RemotePath::relativeListed(item.path, root);
        if (relative && relative->isEmpty())
            continue;
        // The dot test covers the whole path as listed, not only the part below the root. One
        // unsound item fails the entire scan, so no plan is made from a partial tree.
        if (!relative || !isSoundRelative(*relative) || hasDotComponent(item.path))
            throw strayEntry(item.path, root);
        // A link to a folder is entered as a file, so it is compared and deleted as a single entry
        // and not as a tree.
        if (item.isDirectory && !item.isSymlink)
            entries.append(SyncEntry{*relative, 0, item.modified, true});
        else
            entries.append(SyncEntry{*relative, item.size, item.modified, false});
    }
    return entries;
}

Preview previewDetailed(RemoteFileSystem& fs, const QString& localRoot, const QString& remoteRoot,
                        const SyncOptions& options, std::stop_token stop)
{
    Preview preview;
    // The local tree is read while the server's is: a compare takes the longer of the two.
    std::future<LocalScan> localScan = std::async(std::launch::async, [localRoot] { return scanLocalTree(localRoot); });
    // Should this throw, the destructor of the future still waits for the local scan, so the error
    // reaches the caller only when both have ended. The stop request reaches the server scan
    // alone.
    preview.scans.remote = scanRemote(fs, remoteRoot, stop);
    preview.scans.local = localScan.get();
    const QList<SyncEntry>& local = preview.scans.local.entries;
    const QList<SyncEntry>& remote = preview.scans.remote;

    // The plan, the test for an empty source and the filter below share this adjusted copy, so
    // they cannot disagree about dates or exclusions.
    SyncOptions adjusted = options;
    adjusted.datesComparable = options.datesComparable && fs.preservesModificationDates();
    preview.actions = SyncPlanner::plan(local, remote, adjusted);
    // Only reported to the caller; execute() does not receive this flag.
    preview.deletionBlockedByEmptySource = SyncPlanner::deletionBlockedBecauseSourceIsEmpty(local, remote, adjusted);
    // Exclusions are applied to this list only. The scans keep excluded entries, so a new one
    // inside a folder still holds back that folder's deletion.
    for (const SyncEntry& entry : adjusted.mode == SyncMode::upload ? remote : local) {
        if (!adjusted.excludes(entry.relativePath))
            preview.destination.append(entry);
    }
    return preview;
}

QList<SyncAction> preview(RemoteFileSystem& fs, const QString& localRoot, const QString& remoteRoot,
                          const SyncOptions& options, std::stop_token stop)
{
    return previewDetailed(fs, localRoot, remoteRoot, options, stop).actions;
}

Outcome execute(const QList<SyncAction>& actions, const Scans& seen, RemoteFileSystem& fs, const QString& localRoot,
                const QString& remoteRoot, const QUuid& bookmarkID, ActivityLog* log, std::stop_token stop)
{
    // Time may have passed while the user looked at the preview, so both trees are read afresh
    // before the first change. If the server scan throws, nothing has been touched yet.
    const LocalScan local = scanLocalTree(localRoot);
    const QList<SyncEntry> remote = scanRemote(fs, remoteRoot, stop);
    // Names are only ever added, so a name renamed away or deleted in this run stays taken.
    QSet<QString> takenLocal;
    QSet<QString> takenRemote;
    for (const SyncEntry& entry : local.entries)
        takenLocal.insert(entry.relativePath);
    for (const SyncEntry& entry : remote)
        takenRemote.insert(entry.relativePath);
    // These three describe the trees as they were before the first step and are not updated by the
    // steps that follow. A folder created during this run is therefore unknown to the spellings.
    const DeletionCheck check(seen, local, remote, localRoot);
    const FolderSpelling localSpelling(local.entries);
    const FolderSpelling remoteSpelling(remote);
    const auto write = [log](const QString& message, LogEntry::Level level) {
        if (log)
            log->log(message, level, QDateTime::currentDateTimeUtc());
    };

    Summary summary;
    QList<TransferRecord> batch;
    for (const SyncAction& action : actions) {
        // Worked out only when the action's turn comes, because the taken names grow with every
        // step before it and the planner has to see names that earlier actions have claimed.
        const QList<SyncStep> steps =
            SyncPlanner::steps(action, takenLocal, takenRemote, QDateTime::currentDateTimeUtc());
        if (steps.isEmpty())
            ++summary.skipped;
        for (const SyncStep& step : steps) {
            switch (step.kind) {
            case SyncStep::Kind::upload: {
                // as() is the name at the destination and relativePath() the one at the source;
                // they may differ. The parents are respelled first, and the result is then
                // checked.
                const QString target = remotePathOf(remoteRoot, remoteSpelling.of(step.as()));
                // A folder is created at once and appears in no count. A file only gets a record,
                // with its size measured on disk now.
                if (action.local && action.local->isDirectory) {
                    fs.createDirectories(target, stop);
                } else {
                    const QString source = localPathBelow(localRoot, step.relativePath());
                    batch.append(makeRecord(TransferDirection::upload, bookmarkID, source, target, localFileSize(source)));
                    ++summary.transfers;
                }
                // Claimed although the copy has not run yet, so that no later action picks the
                // same name.
                takenRemote.insert(step.as());
                break;
            }
            case SyncStep::Kind::download: {
                const QString target = localPathBelow(localRoot, localSpelling.of(step.as()));
                if (action.remote && action.remote->isDirectory) {
                    createLocalFolders(target);
                } else {
                    const QString source = remotePathOf(remoteRoot, step.relativePath());
                    // Unlike an upload, the size is not measured again: it is the one stored in
                    // the action, or 0 without a server entry.
                    batch.append(makeRecord(TransferDirection::download, bookmarkID, target, source,
                                            action.remote ? action.remote->size : 0));
                    ++summary.transfers;
                }
                takenLocal.insert(step.as());
                break;
            }
            // Done while the copies still wait in the batch, so a name cleared here is free before
            // the first copy starts.
            case SyncStep::Kind::renameLocal:
                moveWithoutReplacing(localPathBelow(localRoot, step.from()), localPathBelow(localRoot, step.to()));
                ++summary.renames;
                takenLocal.insert(step.to());
                break;
            case SyncStep::Kind::renameRemote:
                // Both names are checked before the server is asked, as the arguments are
                // evaluated first.
                fs.rename(remotePathOf(remoteRoot, step.from()), remotePathOf(remoteRoot, step.to()), stop);
                ++summary.renames;
                takenRemote.insert(step.to());
                break;
            case SyncStep::Kind::deleteLocal: {
                const QString& relative = step.relativePath();
                const QString path = localPathBelow(localRoot, relative);
                // An objection is no error: the break leaves only the switch, and the run goes on
                // with the next step.
                if (const auto objection = check.objection(SyncSide::local, relative, action.local, relative)) {
                    write(*objection, LogEntry::Level::warning);
                    ++summary.skipped;
                    break;
                }
                LocalFileSystem::moveToTrash(path);
                // Counted and logged after the move has returned, so a move that throws leaves
                // neither behind.
                ++summary.deletions;
                write(L(u"In den Papierkorb gelegt: "_s + relative, u"Moved to Trash: "_s + relative),
                      LogEntry::Level::info);
                break;
            }
            case SyncStep::Kind::deleteRemote: {
                // Built before the check because the messages show the full server path, whereas
                // local ones show the relative path.
                const QString path = remotePathOf(remoteRoot, step.relativePath());
                if (const auto objection = check.objection(SyncSide::remote, step.relativePath(), action.remote, path)) {
                    write(*objection, LogEntry::Level::warning);
                    ++summary.skipped;
                    break;
                }
                // Only name, path and kind are known at this point; the other fields get neutral
                // values. Unlike the local side, nothing goes to a Trash here.
                fs.removeRecursively(
                    FileItem{RemotePath::lastComponent(path), path, step.isDirectory, false, 0, std::nullopt, std::nullopt},
                    stop);
                ++summary.deletions;
                write(L(u"Auf dem Server gelöscht: "_s + path, u"Deleted on server: "_s + path), LogEntry::Level::info);
                break;
            }
            }
        }
    }
    return {summary, std::move(batch)};
}

} // namespace pemo::SyncRunner
