/*
 * Compares planned copies with what already lies at their destinations and rewrites the plan by
 * the answers given. find collects the server folders involved, lists them through listFolders and
 * pairs each record with its existing target; choice settles a conflict by policy where it can;
 * apply drops the skipped records and renames the keepBoth ones through freeName. Names and folder
 * paths are compared in composed form throughout. Listings and taken names live only within one
 * call, so apply asks the server again instead of relying on what find saw.
 */
#include "TransferConflicts.hpp"

#include "L10n.hpp"
#include "LocalFileSystem.hpp"
#include "PemoError.hpp"
#include "RemotePath.hpp"

#include <QFile>
#include <QHashFunctions>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Inclusive in isIdentical and exclusive in sourceIsNewer, so no pair is both: a source exactly
// 2.0 s later is not newer, one 2.001 s later is.
constexpr double dateTolerance = 2.0; // seconds
constexpr int maxListingsInFlight = 4;

// The later date minus the earlier, in seconds.
double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

// An accented letter stored as one code point and the same letter stored as base plus combining
// mark give equal strings here. Every key must pass through this function both when stored and
// when looked up, or such names would miss each other.
QString nfc(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

const QString& TransferConflict::targetPath() const
{
    return record.direction == TransferDirection::download ? record.localPath : record.remotePath;
}

bool TransferConflict::isIdentical() const
{
    return sourceSize == targetSize && sourceModified && targetModified
        && std::abs(secondsBetween(*targetModified, *sourceModified)) <= dateTolerance;
}

bool TransferConflict::sourceIsNewer() const
{
    return sourceModified && targetModified && secondsBetween(*targetModified, *sourceModified) > dateTolerance;
}

size_t qHash(const TransferConflict& conflict, size_t seed)
{
    // Whether a date is present is hashed beside the date itself, so an absent date and a present
    // but invalid one feed different values.
    return qHashMulti(seed, conflict.record, conflict.sourceSize, conflict.sourceModified.has_value(),
                      conflict.sourceModified.value_or(QDateTime()), conflict.targetSize,
                      conflict.targetModified.has_value(), conflict.targetModified.value_or(QDateTime()));
}

QString toRaw(ConflictChoice choice)
{
    switch (choice) {
    case ConflictChoice::replace: return u"replace"_s;
    case ConflictChoice::skip: return u"skip"_s;
    case ConflictChoice::keepBoth: return u"keepBoth"_s;
    }
    return {};
}

template <> std::optional<ConflictChoice> fromRaw<ConflictChoice>(const QString& raw)
{
    return caseNamed(allConflictChoices, raw);
}

QString displayName(ConflictChoice choice)
{
    switch (choice) {
    case ConflictChoice::replace: return L(u"Ersetzen"_s, u"Replace"_s);
    case ConflictChoice::skip: return L(u"Überspringen"_s, u"Skip"_s);
    case ConflictChoice::keepBoth: return L(u"Beide behalten"_s, u"Keep both"_s);
    }
    return {};
}

size_t qHash(ConflictChoice choice, size_t seed)
{
    // The cast selects Qt's hash for integers instead of calling this overload again.
    return ::qHash(int(choice), seed);
}

namespace TransferConflicts {

namespace {

// Entries of one listed folder by composed name; the first of a repeated name stays.
using Entries = QHash<QString, FileItem>;

struct Listed {
    QString folder;
    Entries entries;
};

Entries entriesOf(const QList<FileItem>& items)
{
    Entries entries;
    entries.reserve(items.size());
    for (const FileItem& item : items) {
        // A name that fails this test never becomes a key, so no lookup can find it.
        if (!isSinglePathComponent(item.name))
            continue;
        const QString key = nfc(item.name);
        if (!entries.contains(key))
            entries.insert(key, item);
    }
    return entries;
}

// The folder's listing; a folder that does not exist is empty, every other failure is the
// caller's.
QList<FileItem> listDestination(RemoteFileSystem& fs, const QString& folder, std::stop_token stop)
{
    try {
        return fs.list(folder, stop);
    } catch (const PemoError& error) {
        if (error.kind() == PemoError::Kind::notFound)
            return {};
        throw;
    }
}

// Lists the folders, at most four at a time, and returns them in the order the listings
// finished. After a stop the remaining folders are not asked for and the pass ends with
// cancelled; after a failure no further listing starts and the first failure is thrown.
QList<Listed> listFolders(const QStringList& folders, RemoteFileSystem& fs, std::atomic<int>& counter, int total,
                          const Progress& progress, std::stop_token stop)
{
    QList<Listed> results;
    if (folders.isEmpty())
        return results;
    std::mutex mutex;
    // next, failure and results are shared by the workers and touched only under the mutex while
    // they run.
    qsizetype next = 0;
    std::exception_ptr failure;

    // Each worker takes one index at a time until none is left or a failure is recorded, so a slow
    // folder holds up one worker and not a fixed share of the list.
    const auto work = [&] {
        for (;;) {
            qsizetype index;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= folders.size())
                    return;
                index = next++;
            }
            const QString& folder = folders[index];
            Listed listed{folder, {}};
            try {
                // After a stop the folder still counts as done, with empty entries.
                // throwIfCancelled below discards the results before such a folder can pass for an
                // empty one.
                if (!stop.stop_requested())
                    listed.entries = entriesOf(listDestination(fs, folder, stop));
            } catch (...) {
                // An error that arrives after a stop is dropped, since the pass ends with
                // cancelled anyway.
                if (!stop.stop_requested()) {
                    std::lock_guard lock(mutex);
                    if (!failure)
                        failure = std::current_exception();
                    return;
                }
            }
            // Counting and reporting happen without the lock, so a slow callback does not block
            // the other workers.
            const int done = ++counter;
            try {
                if (progress)
                    progress(done, total);
            } catch (...) {
                // An exception that left the thread's function would end the program, so one from
                // the callback is kept and rethrown by the calling thread.
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
            std::lock_guard lock(mutex);
            results.append(std::move(listed));
        }
    };

    {
        // The threads join when this block ends, which is why failure and results can be read
        // without the lock after it. Ten folders get four threads, two folders get two.
        std::vector<std::jthread> workers;
        const qsizetype count = std::min<qsizetype>(maxListingsInFlight, folders.size());
        workers.reserve(size_t(count));
        for (qsizetype i = 0; i < count; ++i)
            workers.emplace_back(work);
    }
    // Checked before the failure, so a stop wins over an error recorded earlier in the same pass.
    throwIfCancelled(stop);
    if (failure)
        std::rethrow_exception(failure);
    return results;
}

// "/a/b" gives 2 and "/" gives 0; empty parts do not count, so a trailing slash changes nothing.
int depthOf(const QString& folder)
{
    return int(folder.split(u'/', Qt::SkipEmptyParts).size());
}

struct LocalAttributes {
    std::optional<qint64> size;
    std::optional<QDateTime> modified;
};

// What lstat tells of the path itself (a link describes itself).
LocalAttributes localAttributes(const QString& path)
{
    const FileItem item = LocalFileSystem::item(path);
    if (!item.permissions) // lstat failed
        return {};
    return {item.size, item.modified};
}

// Something that is not a folder is there, a link followed to its end.
bool holdsNonFolder(const QString& path)
{
    // A link whose end is missing makes stat fail and so counts as nothing there.
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Composed names given out or found in one folder.
using NameSet = QSet<QString>;

} // namespace

QList<TransferConflict> find(const QList<TransferRecord>& records, RemoteFileSystem& fs, const Progress& progress,
                             std::stop_token stop)
{
    QList<const TransferRecord*> uploads;
    QSet<QUuid> existingDownloads;
    // Ordered by depth, so that parents are listed before the folders inside them.
    std::map<int, QStringList> uploadFoldersByDepth;
    QSet<QString> uploadFolders; // composed
    QStringList downloadFolders;
    QSet<QString> allFolders; // composed
    for (const TransferRecord& record : records) {
        const QString folder = RemotePath::parent(record.remotePath);
        const QString key = nfc(folder);
        if (record.direction == TransferDirection::upload) {
            if (!uploadFolders.contains(key)) {
                uploadFolders.insert(key);
                uploadFoldersByDepth[depthOf(folder)].append(folder);
            }
        } else if (holdsNonFolder(record.localPath)) {
            existingDownloads.insert(record.id);
            if (!allFolders.contains(key) && !uploadFolders.contains(key))
                downloadFolders.append(folder);
        } else {
            // A download with no file in its way cannot conflict, so its server folder is not
            // listed on its account.
            continue;
        }
        allFolders.insert(key);
    }
    // The counter rises once for each distinct folder, whether it is listed or known to be empty,
    // and so ends at this number.
    const int total = int(allFolders.size());

    std::atomic<int> counter = 0;
    QHash<QString, Entries> listings; // by composed folder path
    // Each depth is finished before the next begins, because the parent's entries can spare a
    // request for the child.
    for (const auto& [depth, folders] : uploadFoldersByDepth) {
        QStringList toList;
        for (const QString& folder : folders) {
            const QString parent = RemotePath::parent(folder);
            const auto parentListing = listings.constFind(nfc(parent));
            // A folder that is its own parent, or whose parent was not listed, can only be judged
            // by asking for it.
            bool list = parent == folder || parentListing == listings.cend();
            if (!list) {
                const auto entry = parentListing->constFind(nfc(RemotePath::lastComponent(folder)));
                list = entry != parentListing->cend() && entry->isDirectory;
            }
            if (list) {
                toList.append(folder);
                continue;
            }
            // The parent's listing shows no such folder, so it is recorded as empty without a
            // request. With uploads into /a and /a/b, /a is listed first; if it holds no folder b,
            // /a/b ends here.
            listings.insert(nfc(folder), {});
            if (progress)
                progress(++counter, total);
        }
        for (Listed& listed : listFolders(toList, fs, counter, total, progress, stop))
            listings.insert(nfc(listed.folder), std::move(listed.entries));
    }
    // A folder met first in a download and later in an upload stands in both collections. It has
    // been listed above by now, and listing it again would also push the counter past the total.
    QStringList unlisted;
    for (const QString& folder : downloadFolders) {
        if (!listings.contains(nfc(folder)))
            unlisted.append(folder);
    }
    for (Listed& listed : listFolders(unlisted, fs, counter, total, progress, stop))
        listings.insert(nfc(listed.folder), std::move(listed.entries));

    // The returned pointer leads into listings, so nothing may be inserted there while it is in
    // use; all listing is done by this point.
    const auto lookup = [&](const QString& path) -> const FileItem* {
        const auto folder = listings.constFind(nfc(RemotePath::parent(path)));
        if (folder == listings.cend())
            return nullptr;
        const auto entry = folder->constFind(nfc(RemotePath::lastComponent(path)));
        return entry == folder->cend() ? nullptr : &*entry;
    };

    QList<TransferConflict> conflicts;
    // Walking the records again, rather than the listings, keeps the input order although listings
    // finish in any order.
    for (const TransferRecord& record : records) {
        if (record.direction == TransferDirection::upload) {
            const FileItem* target = lookup(record.remotePath);
            // A folder under the target's name is not reported as a conflict.
            if (!target || target->isDirectory)
                continue;
            const LocalAttributes source = localAttributes(record.localPath);
            // If the local file cannot be examined, the size noted in the record stands in and the
            // date stays unknown.
            conflicts.append(TransferConflict{record, source.size.value_or(record.totalBytes), source.modified,
                                              target->size, target->modified});
        } else if (existingDownloads.contains(record.id)) {
            const FileItem* source = lookup(record.remotePath);
            const LocalAttributes target = localAttributes(record.localPath);
            // A source missing from the listing gets the record's size and no date. It is then
            // neither identical nor newer, so the policy ask leads to a question and newer to a
            // skip.
            conflicts.append(TransferConflict{record, source ? source->size : record.totalBytes,
                                              source ? source->modified : std::nullopt, target.size.value_or(0),
                                              target.modified});
        }
    }
    return conflicts;
}

std::optional<ConflictChoice> choice(const TransferConflict& conflict, ExistingFilePolicy policy)
{
    switch (policy) {
    case ExistingFilePolicy::ask:
        // Even under ask, a file that already matches is skipped without a question.
        if (conflict.isIdentical())
            return ConflictChoice::skip;
        return std::nullopt;
    case ExistingFilePolicy::replace: return ConflictChoice::replace;
    case ExistingFilePolicy::skip: return ConflictChoice::skip;
    // An unknown date on either side makes sourceIsNewer false, so the existing file stays.
    case ExistingFilePolicy::newer: return conflict.sourceIsNewer() ? ConflictChoice::replace : ConflictChoice::skip;
    }
    return std::nullopt;
}

Resolution apply(const QHash<QUuid, ConflictChoice>& answers, const QList<TransferRecord>& records,
                 RemoteFileSystem& fs, std::stop_token stop)
{
    Resolution resolution;
    // By composed folder path, server and local folders apart.
    QHash<QString, NameSet> takenRemote;
    // Holds only names given out during this call, as the disk is asked about the others; the
    // server's set starts from a listing instead.
    QHash<QString, NameSet> takenLocal;
    for (const TransferRecord& record : records) {
        const auto answer = answers.constFind(record.id);
        // A record answered replace passes exactly like one without an answer.
        if (answer == answers.cend() || *answer == ConflictChoice::replace) {
            resolution.records.append(record);
            continue;
        }
        if (*answer == ConflictChoice::skip)
            continue;

        TransferRecord moved = record;
        if (record.direction == TransferDirection::download) {
            const qsizetype slash = record.localPath.lastIndexOf(u'/');
            // For "/x.txt" the slash is at 0, so the folder becomes "/" and the name "x.txt";
            // pathOf then adds no second slash.
            const QString folder = slash <= 0 ? u"/"_s : record.localPath.left(slash);
            const QString name = record.localPath.mid(slash + 1);
            NameSet& names = takenLocal[nfc(folder)];
            const auto pathOf = [&](const QString& candidate) {
                return folder.endsWith(u'/') ? folder + candidate : folder + u'/' + candidate;
            };
            const QString chosen = freeName(name, [&](const QString& candidate) {
                // Permissions are present whenever lstat finds something, so a link with a missing
                // end also blocks the name.
                return names.contains(nfc(candidate)) || LocalFileSystem::item(pathOf(candidate)).permissions;
            });
            // The file does not exist yet, so the disk cannot show that the name is gone. Two
            // records for a.txt in one folder become "a 2.txt" and "a 3.txt" if both are free.
            names.insert(nfc(chosen));
            moved.localPath = pathOf(chosen);
        } else {
            const QString folder = RemotePath::parent(record.remotePath);
            const QString key = nfc(folder);
            auto names = takenRemote.find(key);
            if (names == takenRemote.end()) {
                NameSet listed;
                // Every listed name blocks a candidate, folders included, since a copy could not
                // take their place either.
                for (const FileItem& item : listDestination(fs, folder, stop))
                    listed.insert(nfc(item.name));
                names = takenRemote.insert(key, listed);
            }
            const QString chosen = freeName(RemotePath::lastComponent(record.remotePath),
                                            [&](const QString& candidate) { return names->contains(nfc(candidate)); });
            // Later records for this folder reuse the set instead of a new listing, so the name
            // must be added here.
            names->insert(nfc(chosen));
            moved.remotePath = RemotePath::join(folder, chosen);
        }
        resolution.protectedIDs.insert(record.id);
        resolution.records.append(std::move(moved));
    }
    return resolution;
}

QString freeName(const QString& name, const std::function<bool(const QString&)>& isTaken)
{
    QString base = name;
    QString extension;
    // The search starts at the second character, so ".profile" has no extension and becomes
    // ".profile 2".
    const qsizetype firstDot = name.indexOf(u'.', 1);
    if (firstDot > 0) {
        const QString lower = name.toLower();
        const bool tarball = lower.endsWith(u".tar.gz"_s) || lower.endsWith(u".tar.bz2"_s)
            || lower.endsWith(u".tar.xz"_s);
        // "site.tar.gz" splits at the first dot into "site 2.tar.gz", "notes.v1.txt" at the last
        // into "notes.v1 2.txt". The comparison uses a lowercase copy, while the parts keep their
        // original case.
        const qsizetype start = tarball ? firstDot : name.lastIndexOf(u'.');
        base = name.left(start);
        extension = name.mid(start);
    }
    // The loop has no upper limit, so isTaken must refuse some number in the end.
    for (qint64 n = 2;; ++n) {
        QString candidate = base + u' ' + QString::number(n) + extension;
        if (!isTaken(candidate))
            return candidate;
    }
}

} // namespace TransferConflicts

} // namespace pemo
