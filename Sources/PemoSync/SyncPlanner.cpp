/*
 * Compares a local and a remote listing and works out what a synchronisation has to do. plan()
 * drops excluded paths, pairs the two sides by normalised path, classifies each pair or single
 * entry into at most one action, removes deletions already covered by a deleted folder, and sorts
 * the rest. The actions then go to deletionSummary(), which measures how much a run would delete,
 * to resolutions(), which lists the choices for a conflict, and to steps(), which turns one action
 * into transfers, renames or deletions. Nothing here touches a disk or a server.
 */
#include "SyncPlanner.hpp"

#include "L10n.hpp"
#include "RemotePath.hpp"

#include <QCollator>
#include <QHash>
#include <QHashFunctions>
#include <QLocale>
#include <QStringTokenizer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

// ---------------------------------------------------------------------------------------------
// Value types

size_t qHash(const SyncEntry& entry, size_t seed)
{
    // Whether a date exists is hashed beside the date, so an entry without one and an entry
    // holding an empty QDateTime feed different values into the hash.
    return qHashMulti(seed, entry.relativePath, entry.size, entry.modified.has_value(),
                      entry.modified.value_or(QDateTime()), entry.isDirectory);
}

// These raw names are what fromRaw() is given to find the value again, so changing one here breaks
// text that was stored with the old name. They are not translated, unlike displayName().
QString toRaw(SyncMode mode)
{
    switch (mode) {
    case SyncMode::upload: return u"upload"_s;
    case SyncMode::download: return u"download"_s;
    case SyncMode::twoWay: return u"twoWay"_s;
    }
    return {};
}

template <> std::optional<SyncMode> fromRaw<SyncMode>(const QString& raw)
{
    return caseNamed(allSyncModes, raw);
}

QString displayName(SyncMode mode)
{
    switch (mode) {
    case SyncMode::upload: return L(u"Lokal → Server (Spiegeln)"_s, u"Local → Server (mirror)"_s);
    case SyncMode::download: return L(u"Server → Lokal (Spiegeln)"_s, u"Server → Local (mirror)"_s);
    case SyncMode::twoWay: return L(u"Beide Richtungen"_s, u"Both directions"_s);
    }
    return {};
}

size_t qHash(SyncMode mode, size_t seed)
{
    // The leading :: is needed: the qHash overloads of this namespace hide Qt's integer overload
    // from an unqualified call.
    return ::qHash(int(mode), seed);
}

// Judges one path component, not a path. An empty name is never excluded, and the hidden-file rule
// comes before the patterns, so with includeHidden off ".git" is excluded whatever the patterns
// say.
bool SyncOptions::excludesName(const QString& name) const
{
    if (name.isEmpty())
        return false;
    if (!includeHidden && name.startsWith(u'.'))
        return true;
    return Glob::matchesAny(name, excludePatterns);
}

// One excluded component excludes the whole path: if "build" is excluded, so is
// "src/build/out/a.o". ExclusionFilter must give the same answers as this function.
bool SyncOptions::excludes(const QString& relativePath) const
{
    // Skipping empty parts makes "a//b" and "a/b/" behave like "a/b".
    for (const QStringView component : QStringTokenizer(relativePath, u'/', Qt::SkipEmptyParts)) {
        if (excludesName(component.toString()))
            return true;
    }
    return false;
}

QString toRaw(SyncSide side)
{
    switch (side) {
    case SyncSide::local: return u"local"_s;
    case SyncSide::remote: return u"remote"_s;
    }
    return {};
}

template <> std::optional<SyncSide> fromRaw<SyncSide>(const QString& raw)
{
    return caseNamed(allSyncSides, raw);
}

SyncSide other(SyncSide side)
{
    return side == SyncSide::local ? SyncSide::remote : SyncSide::local;
}

size_t qHash(SyncSide side, size_t seed)
{
    return ::qHash(int(side), seed);
}

QString toRaw(SyncOperation operation)
{
    switch (operation) {
    case SyncOperation::upload: return u"upload"_s;
    case SyncOperation::download: return u"download"_s;
    case SyncOperation::deleteLocal: return u"deleteLocal"_s;
    case SyncOperation::deleteRemote: return u"deleteRemote"_s;
    case SyncOperation::conflict: return u"conflict"_s;
    }
    return {};
}

template <> std::optional<SyncOperation> fromRaw<SyncOperation>(const QString& raw)
{
    return caseNamed(allSyncOperations, raw);
}

size_t qHash(SyncOperation operation, size_t seed)
{
    return ::qHash(int(operation), seed);
}

QString toRaw(SyncReason reason)
{
    switch (reason) {
    case SyncReason::onlyLocal: return u"onlyLocal"_s;
    case SyncReason::onlyRemote: return u"onlyRemote"_s;
    case SyncReason::localNewer: return u"localNewer"_s;
    case SyncReason::remoteNewer: return u"remoteNewer"_s;
    case SyncReason::sizeDiffers: return u"sizeDiffers"_s;
    case SyncReason::destinationNewer: return u"destinationNewer"_s;
    case SyncReason::undecidable: return u"undecidable"_s;
    }
    return {};
}

template <> std::optional<SyncReason> fromRaw<SyncReason>(const QString& raw)
{
    return caseNamed(allSyncReasons, raw);
}

QString displayName(SyncReason reason)
{
    switch (reason) {
    case SyncReason::onlyLocal: return L(u"Nur lokal vorhanden"_s, u"Only exists locally"_s);
    case SyncReason::onlyRemote: return L(u"Nur auf dem Server vorhanden"_s, u"Only exists on the server"_s);
    case SyncReason::localNewer: return L(u"Lokale Datei ist neuer"_s, u"Local file is newer"_s);
    case SyncReason::remoteNewer: return L(u"Datei auf dem Server ist neuer"_s, u"Server file is newer"_s);
    case SyncReason::sizeDiffers: return L(u"Größe unterscheidet sich"_s, u"Size differs"_s);
    case SyncReason::destinationNewer:
        return L(u"Zieldatei ist neuer als die Quelle"_s, u"Destination is newer than the source"_s);
    case SyncReason::undecidable:
        return L(u"Inhalt unterscheidet sich, Zeitstempel sind gleich"_s, u"Content differs, timestamps are equal"_s);
    }
    return {};
}

size_t qHash(SyncReason reason, size_t seed)
{
    return ::qHash(int(reason), seed);
}

QString toRaw(ConflictResolution resolution)
{
    switch (resolution) {
    case ConflictResolution::overwrite: return u"overwrite"_s;
    case ConflictResolution::skip: return u"skip"_s;
    case ConflictResolution::rename: return u"rename"_s;
    case ConflictResolution::keepBoth: return u"keepBoth"_s;
    }
    return {};
}

template <> std::optional<ConflictResolution> fromRaw<ConflictResolution>(const QString& raw)
{
    return caseNamed(allConflictResolutions, raw);
}

QString displayName(ConflictResolution resolution)
{
    switch (resolution) {
    case ConflictResolution::overwrite: return L(u"Überschreiben"_s, u"Overwrite"_s);
    case ConflictResolution::skip: return L(u"Überspringen"_s, u"Skip"_s);
    case ConflictResolution::rename: return L(u"Vorhandene umbenennen"_s, u"Rename existing"_s);
    case ConflictResolution::keepBoth: return L(u"Beide behalten"_s, u"Keep both"_s);
    }
    return {};
}

size_t qHash(ConflictResolution resolution, size_t seed)
{
    return ::qHash(int(resolution), seed);
}

// When both sides exist and differ in kind, the local one decides; kindsDiffer() detects that
// case. An action with neither entry counts as a file.
bool SyncAction::isDirectory() const
{
    if (local)
        return local->isDirectory;
    if (remote)
        return remote->isDirectory;
    return false;
}

bool SyncAction::kindsDiffer() const
{
    return local && remote && local->isDirectory != remote->isDirectory;
}

namespace SyncPlanner {

// An empty destination gives 0 instead of a division by zero.
double DeletionSummary::share() const
{
    return destinationItems == 0 ? 0.0 : double(items) / double(destinationItems);
}

// The limit is strict: 5 of 10 items is a share of 0.5 and not large, 6 of 10 is.
bool DeletionSummary::isLarge() const
{
    return items >= 1 && destinationItems != 0 && share() > 0.5;
}

// Two spellings of one name must meet under one key: "é" can be a single code point or an "e"
// followed by a combining accent, and the two sides may store it differently. Keys serve
// comparison only; the actions keep the original spelling.
QString pathKey(const QString& relativePath)
{
    // Returns a shared copy, without allocating, when the text is already composed.
    return relativePath.normalized(QString::NormalizationForm_C);
}

namespace {

// The folder part of a path: everything before its last "/"; nothing for a single component.
std::optional<QString> parentOf(const QString& path)
{
    // "a/b/c" gives "a/b", then "a", then nothing, which is what ends the loops that walk up
    // through the folders.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    return path.left(slash);
}

// options.excludes() for the many paths of a scan. A path is excluded when its folder part
// is or its last component is; the folder parts' answers are remembered, since a scan
// lists many entries of the same folders.
class ExclusionFilter {
public:
    // Only a reference is kept, so the options must outlive the filter and stay unchanged while it
    // is used, or remembered answers would no longer fit.
    explicit ExclusionFilter(const SyncOptions& options) : m_options(options) {}

    bool excludes(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0)
            return m_options.excludesName(path);
        // The last component is tested on its own first, because it usually differs from entry to
        // entry and is not worth remembering; only the folder part is.
        if (m_options.excludesName(path.mid(slash + 1)))
            return true;
        // Scans list a folder's entries together: compare with the previous folder first.
        if (m_lastFolder && slash == m_lastFolder->size() && QStringView(path).left(slash) == *m_lastFolder)
            return m_lastFolderExcluded;
        QString folder = path.left(slash);
        // This goes through the table of known folders, which also helps when a listing returns to
        // a folder it left earlier.
        const bool excluded = folderExcluded(folder);
        m_lastFolder = std::move(folder);
        m_lastFolderExcluded = excluded;
        return excluded;
    }

private:
    // Recurses towards the root and stores the answer for each folder it visits. For "a/b/c" it
    // may ask about "a/b" and "a"; a later "a/b/d" then finds "a/b" already known. An excluded
    // last component ends the climb early.
    bool folderExcluded(const QString& folder)
    {
        const auto known = m_folders.constFind(folder);
        if (known != m_folders.constEnd())
            return *known;
        const qsizetype slash = folder.lastIndexOf(u'/');
        const bool excluded = slash < 0 ? m_options.excludesName(folder)
                                        : (m_options.excludesName(folder.mid(slash + 1))
                                           || folderExcluded(folder.left(slash)));
        m_folders.insert(folder, excluded);
        return excluded;
    }

    const SyncOptions& m_options;
    QHash<QString, bool> m_folders;
    // The folder of the last path that needed a folder answer, with its result below. The two are
    // only valid together and are set together.
    std::optional<QString> m_lastFolder;
    bool m_lastFolderExcluded = false;
};

// Whether a path lies below one of a set of folders (all as path keys), testing each
// enclosing folder once; consecutive paths of the same folder share the answer.
class BelowFolders {
public:
    // The set is held by reference and must not change between tests, since the last answer is
    // reused.
    explicit BelowFolders(const QSet<QString>& folders) : m_folders(folders) {}

    bool test(const QString& key)
    {
        if (m_folders.isEmpty())
            return false;
        const qsizetype slash = key.lastIndexOf(u'/');
        // A path without a folder part cannot lie below anything. The test starts at the parent,
        // so a folder is not below itself: with "a" in the set, "a" gives false and "a/b" gives
        // true.
        if (slash < 0)
            return false;
        if (m_lastFolder && slash == m_lastFolder->size() && QStringView(key).left(slash) == *m_lastFolder)
            return m_lastAnswer;
        QString folder = key.left(slash);
        bool answer = false;
        // Climbs from the parent to the topmost folder and stops at the first hit, so the cost
        // depends on the depth of the path and not on the size of the set.
        for (std::optional<QString> walk = folder; walk; walk = parentOf(*walk)) {
            if (m_folders.contains(*walk)) {
                answer = true;
                break;
            }
        }
        m_lastFolder = std::move(folder);
        m_lastAnswer = answer;
        return answer;
    }

private:
    const QSet<QString>& m_folders;
    std::optional<QString> m_lastFolder;
    bool m_lastAnswer = false;
};

// Both sides after exclusion, keyed by path in one table; the first entry of a path on a
// side wins. Each entry is looked up once, and the server pass records the matches.
struct Keyed {
    // Three parallel vectors: index i means the same path in each of them, in the order of the
    // scan.
    struct Side {
        // These point into the lists given to keyed(), which must stay alive and unmodified as
        // long as the result is used.
        std::vector<const SyncEntry*> entries;
        std::vector<QString> keys;
        // Position of the entry of the same path on the other side, -1 when there is none.
        std::vector<qint32> match;
    };
    Side local;
    Side remote;
};

// Takes expected linear time in the number of entries. Each side keeps its scan order, so the
// result does not depend on the hash seed.
Keyed keyed(const QList<SyncEntry>& local, const QList<SyncEntry>& remote, const SyncOptions& options)
{
    // Open addressing over the keys' hashes: a slot holds a hash and the path's position on
    // each side (32 bits suffice: two billion entries would not fit in memory), and keys are
    // compared only where the hashes agree. A batch of hashes is computed and its slots
    // prefetched before probing, since with a million paths nearly every probe misses the cache.
    struct Slot {
        quint32 hash = 0;
        qint32 local = -1;
        qint32 remote = -1;
    };
    size_t capacity = 16;
    // The capacity is a power of two, so that a mask can replace the modulo, and at least twice
    // the number of entries. At least half the slots therefore stay free, which keeps probes short
    // and guarantees that the search loop ends. With 10 and 7 entries it grows from 16 to 64, the
    // first power not below 34.
    while (capacity < 2 * size_t(local.size() + remote.size()))
        capacity *= 2;
    std::vector<Slot> slots(capacity);
    const size_t mask = capacity - 1;
    const size_t seed = QHashSeed::globalSeed();

    Keyed result;
    // May be asked only about an occupied slot. When both sides are present their keys are equal,
    // so either would do.
    const auto keyOf = [&](const Slot& slot) -> const QString& {
        return slot.local >= 0 ? result.local.keys[size_t(slot.local)] : result.remote.keys[size_t(slot.remote)];
    };
    // One routine serves both sides: the two member pointers say which position in a slot belongs
    // to the side being added and which to the opposite one.
    const auto add = [&](const QList<SyncEntry>& list, Keyed::Side& side, Keyed::Side& otherSide,
                         qint32 Slot::*own, qint32 Slot::*other) {
        struct Pending {
            const SyncEntry* entry = nullptr;
            QString key;
            quint32 hash = 0;
        };
        constexpr size_t batch = 16;
        std::array<Pending, batch> pending;
        size_t count = 0;
        // Places the waiting entries in their scan order, which is what lets the first entry of a
        // path win, even when both copies are in the same batch.
        const auto probe = [&] {
            for (size_t k = 0; k < count; ++k) {
                Pending& item = pending[k];
                size_t i = item.hash & mask;
                // Linear probing: moves on past slots of other paths, wrapping at the end of the
                // table, and stops at the slot of this path or at a free one. Slots are never
                // emptied, so a free one proves that the path is new.
                while (slots[i].local >= 0 || slots[i].remote >= 0) {
                    if (slots[i].hash == item.hash && keyOf(slots[i]) == item.key)
                        break;
                    i = (i + 1) & mask;
                }
                Slot& slot = slots[i];
                // This side already has the path, for instance as two spellings with the same key.
                // The later entry is dropped.
                if (slot.*own >= 0)
                    continue;
                const qint32 position = qint32(side.entries.size());
                slot.hash = item.hash;
                slot.*own = position;
                // During the local pass this is still -1 throughout. In the server pass it is the
                // local position, and the line below writes the link back to the local side, so
                // both directions are known without a third pass.
                const qint32 match = slot.*other;
                if (match >= 0)
                    otherSide.match[size_t(match)] = position;
                side.entries.push_back(item.entry);
                // The key must be stored before the next item is probed, because keyOf() may read
                // it through the slot just filled. Moving it is fine, as the comparison is over.
                side.keys.push_back(std::move(item.key));
                side.match.push_back(match);
            }
            count = 0;
        };

        ExclusionFilter filter(options);
        side.entries.reserve(size_t(list.size()));
        side.keys.reserve(size_t(list.size()));
        side.match.reserve(size_t(list.size()));
        for (const SyncEntry& entry : list) {
            if (filter.excludes(entry.relativePath))
                continue;
            Pending& item = pending[count++];
            item.entry = &entry;
            // Entries are normalised only after the exclusion test, which sees the path as it was
            // listed.
            item.key = pathKey(entry.relativePath);
            item.hash = quint32(qHash(item.key, seed));
            __builtin_prefetch(&slots[item.hash & mask]);
            if (count == batch)
                probe();
        }
        // Places the last batch, which holds fewer than 16 entries and may be empty.
        probe();
    };
    // The passes must not overlap: the second one fills in the matches of the first and needs its
    // vectors complete.
    add(local, result.local, result.remote, &Slot::local, &Slot::remote);
    add(remote, result.remote, result.local, &Slot::remote, &Slot::local);
    return result;
}

// Every folder that has an entry below it, as path keys.
QSet<QString> foldersWithContent(const Keyed::Side& side)
{
    QSet<QString> folders;
    QString lastParent;
    for (const QString& key : side.keys) {
        // For "a/b/c.txt" this adds "a/b" and "a". A following "a/b/d.txt" has the same parent and
        // is skipped at once. A folder without entries below it never gets into the set by its own
        // path.
        std::optional<QString> parent = parentOf(key);
        if (!parent || *parent == lastParent)
            continue;
        // Ancestors of a folder already in the set are in it too.
        for (std::optional<QString> walk = parent; walk && !folders.contains(*walk); walk = parentOf(*walk))
            folders.insert(*walk);
        lastParent = std::move(*parent);
    }
    return folders;
}

// Stops at the first entry that survives exclusion, so on a typical listing it reads very little.
bool anyKept(const QList<SyncEntry>& list, const SyncOptions& options)
{
    ExclusionFilter filter(options);
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const SyncEntry& entry) { return !filter.excludes(entry.relativePath); });
}

// The mirror's source is empty while its destination is not.
bool sourceEmpty(bool anyLocal, bool anyRemote, SyncMode mode)
{
    // Two empty sides give false, since there is nothing that could be deleted. Without a source
    // side, two-way mode has no such case.
    switch (mode) {
    case SyncMode::upload: return !anyLocal && anyRemote;
    case SyncMode::download: return !anyRemote && anyLocal;
    case SyncMode::twoWay: return false;
    }
    return false;
}

enum class Verdict { equal, localNewer, remoteNewer, different };

// Decides by size and date only; contents are not read. Both entries must be files, which the
// classifier makes sure of before it calls this.
Verdict compareFiles(const SyncEntry& local, const SyncEntry& remote, const SyncOptions& options)
{
    const bool sameSize = local.size == remote.size;
    if (!options.datesComparable && sameSize)
        return Verdict::equal;
    // With a date missing on either side the size alone decides, and no side can be called newer.
    if (!local.modified || !remote.modified)
        return sameSize ? Verdict::equal : Verdict::different;
    // Positive when the local file is later. A local time 5 seconds after the remote one gives
    // 5.0; with a tolerance of 2 that is localNewer, with a tolerance of 5 it is still within, as
    // the limit is inclusive.
    const double seconds = double(remote.modified->msecsTo(*local.modified)) / 1000.0;
    const bool withinTolerance = std::abs(seconds) <= options.timeTolerance;
    if (sameSize && withinTolerance)
        return Verdict::equal;
    // A clear time difference decides even when the sizes are equal.
    if (!withinTolerance)
        return seconds > 0 ? Verdict::localNewer : Verdict::remoteNewer;
    // What remains is a different size at practically the same time, so no side can be preferred
    // here.
    return Verdict::different;
}

// Turns one path into an action, or into nothing when the sides agree or the mode leaves the path
// alone. It holds references, so the options and both folder sets must outlive it.
struct Classifier {
    const SyncOptions& options;
    bool deletionsAllowed;
    const QSet<QString>& localFoldersWithContent;
    const QSet<QString>& remoteFoldersWithContent;

    // At least one of the two entries must be given; a null pointer means that the side lacks the
    // path.
    std::optional<SyncAction> operator()(const QString& key, const SyncEntry* local, const SyncEntry* remote) const
    {
        const SyncMode mode = options.mode;
        // The action carries copies of the entries, so it no longer depends on the scanned lists.
        // Its path is the local spelling where there is one. Conflicts start out as skip, so
        // steps() does nothing for them until another resolution is chosen.
        const auto action = [&](SyncOperation operation, SyncReason reason,
                                SyncSide source = SyncSide::local) -> std::optional<SyncAction> {
            return SyncAction{local ? local->relativePath : remote->relativePath,
                              operation,
                              reason,
                              local ? std::optional(*local) : std::nullopt,
                              remote ? std::optional(*remote) : std::nullopt,
                              source,
                              ConflictResolution::skip,
                              true};
        };

        // Only local: a mirror from the server sees an orphan, to be deleted or left alone, while
        // the other two modes upload it.
        if (!remote) {
            if (mode == SyncMode::download)
                return deletionsAllowed ? action(SyncOperation::deleteLocal, SyncReason::onlyLocal) : std::nullopt;
            // The entries below such a folder are classified on their own, so only a folder with
            // nothing kept below it needs an action to appear on the other side.
            if (local->isDirectory && localFoldersWithContent.contains(key))
                return std::nullopt;
            return action(SyncOperation::upload, SyncReason::onlyLocal);
        }
        // The same rules with the sides exchanged: an orphan for a mirror to the server, a
        // download otherwise.
        if (!local) {
            if (mode == SyncMode::upload)
                return deletionsAllowed ? action(SyncOperation::deleteRemote, SyncReason::onlyRemote) : std::nullopt;
            if (remote->isDirectory && remoteFoldersWithContent.contains(key))
                return std::nullopt;
            return action(SyncOperation::download, SyncReason::onlyRemote);
        }
        // Folders are equal by existing; their sizes and dates are not compared.
        if (local->isDirectory && remote->isDirectory)
            return std::nullopt;
        // A file against a folder is never settled automatically, not even in a mirror. The source
        // is the side the mode copies from, with local standing in for two-way mode.
        if (local->isDirectory != remote->isDirectory)
            return action(SyncOperation::conflict, SyncReason::undecidable,
                          mode == SyncMode::download ? SyncSide::remote : SyncSide::local);

        switch (compareFiles(*local, *remote, options)) {
        case Verdict::equal: return std::nullopt;
        case Verdict::localNewer:
            // The local file is the destination of this mirror. Copying over it would lose the
            // newer version, so it becomes a conflict for the user to settle.
            if (mode == SyncMode::download)
                return action(SyncOperation::conflict, SyncReason::destinationNewer, SyncSide::remote);
            return action(SyncOperation::upload, SyncReason::localNewer);
        case Verdict::remoteNewer:
            // The same protection for a newer file on the server when mirroring to it; the source
            // stays local by default.
            if (mode == SyncMode::upload)
                return action(SyncOperation::conflict, SyncReason::destinationNewer);
            return action(SyncOperation::download, SyncReason::remoteNewer);
        case Verdict::different:
            // A mirror has a fixed direction and simply copies. Two-way mode has no date to choose
            // by, so it asks.
            switch (mode) {
            case SyncMode::upload: return action(SyncOperation::upload, SyncReason::sizeDiffers);
            case SyncMode::download: return action(SyncOperation::download, SyncReason::sizeDiffers);
            case SyncMode::twoWay: return action(SyncOperation::conflict, SyncReason::undecidable);
            }
        }
        return std::nullopt;
    }
};

bool isDeletion(const SyncAction& action)
{
    return action.operation == SyncOperation::deleteLocal || action.operation == SyncOperation::deleteRemote;
}

// Sorted the way a file manager lists names; equal-comparing paths (they differ in letter
// case only) keep a fixed order by their code points.
void sortByPath(QList<SyncAction>& actions)
{
    QCollator collator{QLocale()};
    // Runs of digits compare as numbers, so "file2" comes before "file10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // One key per path is computed up front, because sorting compares each path many times and a
    // key comparison is much cheaper than a full collation.
    std::vector<QCollatorSortKey> sortKeys;
    sortKeys.reserve(size_t(actions.size()));
    for (const SyncAction& action : std::as_const(actions))
        sortKeys.push_back(collator.sortKey(action.relativePath));
    // Positions are sorted instead of the actions, since the keys are found by position and each
    // large action is then moved just once.
    std::vector<qsizetype> order(size_t(actions.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int byCollation = sortKeys[size_t(a)].compare(sortKeys[size_t(b)]);
        if (byCollation != 0)
            return byCollation < 0;
        const int byCodePoint = actions[a].relativePath.compare(actions[b].relativePath);
        // The position breaks the last tie, so even identical paths have a fixed order.
        return byCodePoint != 0 ? byCodePoint < 0 : a < b;
    });
    QList<SyncAction> sorted;
    sorted.reserve(actions.size());
    for (const qsizetype position : order)
        sorted.append(std::move(actions[position]));
    actions = std::move(sorted);
}

// The entry's own spelling of the action's path, so that each side is addressed by the
// name it really has; the action's path when the entry is missing or names another path.
QString spelling(const SyncAction& action, const std::optional<SyncEntry>& entry)
{
    // The plain comparison comes first because it usually succeeds and saves normalising both
    // paths. If the action has the composed "é" from the local side and the server stores the
    // decomposed one, the server entry's own form is returned.
    if (entry && (entry->relativePath == action.relativePath
                  || pathKey(entry->relativePath) == pathKey(action.relativePath)))
        return entry->relativePath;
    return action.relativePath;
}

// The set may hold a name in either Unicode form, so a candidate counts as free only when its
// given, composed and decomposed forms are all absent.
bool taken(const QSet<QString>& existing, const QString& candidate)
{
    return existing.contains(candidate) || existing.contains(candidate.normalized(QString::NormalizationForm_C))
        || existing.contains(candidate.normalized(QString::NormalizationForm_D));
}

} // namespace

// Works in four stages: pair the sides, classify, drop deletions covered by a deleted folder,
// sort. Both lists must stay alive during the call only, as the returned actions hold copies.
QList<SyncAction> plan(const QList<SyncEntry>& local, const QList<SyncEntry>& remote, const SyncOptions& options)
{
    const Keyed sides = keyed(local, remote, options);
    const Keyed::Side& localSide = sides.local;
    const Keyed::Side& remoteSide = sides.remote;
    // Orphans are deleted only on request, only in a mirror, and not when the source has no kept
    // entries while the destination has some. An empty source may be a failed or wrong listing,
    // and obeying it would clear the whole destination.
    const bool deletionsAllowed = options.deleteOrphans && options.mode != SyncMode::twoWay
        && !sourceEmpty(!localSide.entries.empty(), !remoteSide.entries.empty(), options.mode);

    // Only the side a mode copies from can have a one-sided folder that needs its own action.
    const QSet<QString> localFolders =
        options.mode != SyncMode::download ? foldersWithContent(localSide) : QSet<QString>();
    const QSet<QString> remoteFolders =
        options.mode != SyncMode::upload ? foldersWithContent(remoteSide) : QSet<QString>();
    const Classifier classify{options, deletionsAllowed, localFolders, remoteFolders};

    QList<SyncAction> actions;
    // Path key of the action at the same position, kept so that the folder tests below need not
    // normalise the paths again.
    std::vector<QString> actionKeys;
    const auto add = [&](std::optional<SyncAction>&& action, const QString& key) {
        if (action) {
            actions.append(std::move(*action));
            actionKeys.push_back(key);
        }
    };
    // This pass handles the local entries, with or without a partner on the server.
    for (size_t i = 0; i < localSide.entries.size(); ++i) {
        const qsizetype match = localSide.match[i];
        add(classify(localSide.keys[i], localSide.entries[i],
                     match >= 0 ? remoteSide.entries[size_t(match)] : nullptr),
            localSide.keys[i]);
    }
    for (size_t j = 0; j < remoteSide.entries.size(); ++j) {
        // Paths with a local partner were classified in the first pass; taking them again would
        // report them twice.
        if (remoteSide.match[j] < 0)
            add(classify(remoteSide.keys[j], nullptr, remoteSide.entries[j]), remoteSide.keys[j]);
    }

    // Deleting a folder deletes what lies below it: no separate deletions there.
    QSet<QString> deletedFolders;
    // The set has to be complete before anything is dropped, because a folder can come after its
    // contents in a listing.
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (isDeletion(actions[i]) && actions[i].isDirectory())
            deletedFolders.insert(actionKeys[size_t(i)]);
    }
    if (!deletedFolders.isEmpty()) {
        BelowFolders below(deletedFolders);
        QList<SyncAction> kept;
        kept.reserve(actions.size());
        for (qsizetype i = 0; i < actions.size(); ++i) {
            // With deletions of "a", "a/b" and "a/b/c.txt", only "a" remains, since a folder is
            // not below itself. Actions other than deletions are kept wherever they lie.
            if (!(isDeletion(actions[i]) && below.test(actionKeys[size_t(i)])))
                kept.append(std::move(actions[i]));
        }
        // From here on the positions no longer match actionKeys, which must not be used any more.
        actions = std::move(kept);
    }

    sortByPath(actions);
    return actions;
}

// Tells whether plan() held back deletions that were asked for. It applies the same conditions and
// exclusions, but reads the lists directly without pairing them.
bool deletionBlockedBecauseSourceIsEmpty(const QList<SyncEntry>& local, const QList<SyncEntry>& remote,
                                         const SyncOptions& options)
{
    if (!options.deleteOrphans || options.mode == SyncMode::twoWay)
        return false;
    return sourceEmpty(anyKept(local, options), anyKept(remote, options), options.mode);
}

// Measures the real extent of the deletions: one action on a folder counts with everything listed
// below it. In a destination of 10 entries, deleting a folder that holds 6 files is one action but
// 7 items, a share of 0.7. Gives nothing when no enabled action deletes.
std::optional<DeletionSummary> deletionSummary(const QList<SyncAction>& actions, const QList<SyncEntry>& destination)
{
    // Points into the given actions, which outlive this call; disabled ones are left out because
    // steps() does nothing for them.
    QList<const SyncAction*> deletions;
    for (const SyncAction& action : actions) {
        if (action.isEnabled && isDeletion(action))
            deletions.append(&action);
    }
    if (deletions.isEmpty())
        return std::nullopt;

    QSet<QString> deletedPaths;
    QSet<QString> deletedFolders;
    deletedPaths.reserve(deletions.size());
    DeletionSummary summary;
    for (const SyncAction* deletion : std::as_const(deletions)) {
        const QString key = pathKey(deletion->relativePath);
        deletedPaths.insert(key);
        if (deletion->isDirectory()) {
            deletedFolders.insert(key);
            // The trailing slash marks folders in the list of names.
            summary.names.append(deletion->relativePath + u'/');
        } else {
            summary.names.append(deletion->relativePath);
        }
    }

    QSet<QString> destinationPaths;
    destinationPaths.reserve(destination.size());
    qint64 covered = 0;
    BelowFolders below(deletedFolders);
    for (const SyncEntry& entry : destination) {
        QString key = pathKey(entry.relativePath);
        // A path listed twice counts once, as in plan(), so repeated entries cannot distort the
        // share.
        if (destinationPaths.contains(key))
            continue;
        // An entry counts once even when it is both deleted by name and below a deleted folder.
        if (deletedPaths.contains(key) || below.test(key))
            ++covered;
        destinationPaths.insert(std::move(key));
    }

    const qint64 deletionCount = deletions.size();
    // The listing may lack some of the deleted paths, so both totals are at least the number of
    // deletions. Raising both by the same limit also keeps items at or below destinationItems, and
    // the share at or below 1.
    summary.items = std::max(covered, deletionCount);
    summary.destinationItems = std::max(qint64(destinationPaths.size()), deletionCount);
    // Looking at the first one is enough for a plan, because a mirror deletes on its destination
    // side only and two-way mode does not delete.
    summary.onServer = deletions.first()->operation == SyncOperation::deleteRemote;
    return summary;
}

// Lists the choices in the order of allConflictResolutions. Two files get all of them. A folder
// meeting a file is left without overwrite and keep both, a file meeting a folder without
// overwrite and rename; skip is offered in each case.
QList<ConflictResolution> resolutions(const SyncAction& action)
{
    QList<ConflictResolution> offered;
    const std::optional<SyncEntry>& source = action.conflictSource == SyncSide::local ? action.local : action.remote;
    const bool sourceIsFolder = source && source->isDirectory;
    for (const ConflictResolution resolution : allConflictResolutions) {
        if (action.kindsDiffer()) {
            // The destination is never removed, so nothing can be copied over it. A folder's
            // contents are copied by actions of their own to paths below the same name, so
            // its copy works only where the file there was moved aside (rename); a file's copy
            // works only beside the folder (keep both), since moving the folder aside would
            // pull the paths of the actions inside it away from under them.
            if (resolution == ConflictResolution::overwrite)
                continue;
            if (resolution == ConflictResolution::keepBoth && sourceIsFolder)
                continue;
            if (resolution == ConflictResolution::rename && !sourceIsFolder)
                continue;
        }
        offered.append(resolution);
    }
    return offered;
}

// Translates one action into steps to run in the given order. The sets name what exists on each
// side and serve only to find free names for conflicts; an empty result means that nothing is to
// be done.
QList<SyncStep> steps(const SyncAction& action, const QSet<QString>& existingLocal,
                      const QSet<QString>& existingRemote, const QDateTime& now)
{
    if (!action.isEnabled)
        return {};
    // Each side gets its own spelling of the path. Where a side lacks the entry, the action's path
    // is used, which makes it the name of the new copy.
    const QString localPath = spelling(action, action.local);
    const QString remotePath = spelling(action, action.remote);
    switch (action.operation) {
    case SyncOperation::upload: return {SyncStep::upload(localPath, remotePath)};
    case SyncOperation::download: return {SyncStep::download(remotePath, localPath)};
    case SyncOperation::deleteLocal: return {SyncStep::deleteLocal(localPath, action.isDirectory())};
    case SyncOperation::deleteRemote: return {SyncStep::deleteRemote(remotePath, action.isDirectory())};
    case SyncOperation::conflict: break;
    }

    // A resolution that is not offered for this conflict yields no steps, so a choice made for
    // many conflicts at once cannot force an overwrite where a file meets a folder.
    if (!resolutions(action).contains(action.resolution))
        return {};
    const bool fromLocal = action.conflictSource == SyncSide::local;
    switch (action.resolution) {
    case ConflictResolution::skip: return {};
    case ConflictResolution::overwrite:
        if (fromLocal)
            return {SyncStep::upload(localPath, remotePath)};
        return {SyncStep::download(remotePath, localPath)};
    case ConflictResolution::rename:
        // The rename has to come first: it frees the name that the copy then takes. The free name
        // is looked for on the destination side, where the existing item stays.
        if (fromLocal)
            return {SyncStep::renameRemote(remotePath, conflictName(remotePath, existingRemote, now)),
                    SyncStep::upload(localPath, remotePath)};
        return {SyncStep::renameLocal(localPath, conflictName(localPath, existingLocal, now)),
                SyncStep::download(remotePath, localPath)};
    case ConflictResolution::keepBoth:
        // The existing item keeps its name and the incoming copy gets the new one, so a single
        // step is enough.
        if (fromLocal)
            return {SyncStep::upload(localPath, conflictName(remotePath, existingRemote, now))};
        return {SyncStep::download(remotePath, conflictName(localPath, existingLocal, now))};
    }
    return {};
}

// Finds a free name beside the given path: "docs/a.txt" becomes "docs/a (conflict DATE).txt", and
// if that is taken, "docs/a (conflict DATE 2).txt". The name is free only as far as the given set
// knows, so several conflicts in one folder rely on that set being current.
QString conflictName(const QString& relativePath, const QSet<QString>& existing, const QDateTime& now)
{
    // UTC and the C locale make the date the same text whatever the user's time zone and number
    // format.
    const QString date = QLocale::c().toString(now.toUTC(), u"yyyy-MM-dd"_s);
    const QString tag = L(u"Konflikt"_s, u"conflict"_s) + u' ' + date;

    const qsizetype slash = relativePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : relativePath.left(slash);
    const QString name = relativePath.mid(slash + 1);
    // A leading "." starts a hidden name, not an extension; a trailing "." gives none.
    const qsizetype dot = name.lastIndexOf(u'.');
    // ".profile" has its last dot at 0 and "notes." at its end, so both are taken whole. For
    // "a.tar.gz" only "gz" is the extension, which gives "a.tar (conflict DATE).gz".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();

    // Counts up until a name is free. The set is finite and each round makes a new name, so the
    // loop ends.
    for (qint64 n = 1;; ++n) {
        const QString suffix = n == 1 ? tag : tag + u' ' + QString::number(n);
        QString candidate = base + u" ("_s + suffix + (hasExtension ? u")."_s + extension : u")"_s);
        // A path without a folder must not gain a leading slash, which would turn it into an
        // absolute one.
        if (!folder.isEmpty())
            candidate = folder + u'/' + candidate;
        if (!taken(existing, candidate))
            return candidate;
    }
}

} // namespace SyncPlanner

} // namespace pemo
