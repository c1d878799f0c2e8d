/*
 * Splits a planned copy into the entries with hidden ones included and those without, and collects
 * the hidden names met. The uploads and downloads factories turn the user's selection into root
 * paths and pass them to the constructor. It asks Roots for the components of a path below its
 * root and looks for a leading dot among them. Names found in records and in directories end in
 * one set, which compareNatural sorts for the finding.
 */
#include "HiddenFiles.hpp"

#include "PemoError.hpp"
#include "RemotePath.hpp"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// The roots of a selection, found for a path through its ancestors: a root under which
// relativeListed places a path is, as the canonical composition of both, one of the path's
// ancestors ("/" never composes), so only those roots are compared.
class Roots {
public:
    // The index is keyed by composed spellings, while m_roots keeps the caller's own, which
    // componentsBelow hands to relativeListed.
    explicit Roots(const QStringList& roots) : m_roots(roots)
    {
        QSet<QString> seen;
        for (qsizetype index = 0; index < roots.size(); ++index) {
            const QString normalized = RemotePath::normalize(roots[index]);
            // A root spelled as an earlier one gives the same relative paths and loses every tie.
            if (seen.contains(normalized))
                continue;
            seen.insert(normalized);
            m_byKey[key(normalized)].append(index);
        }
    }

    // The components of the path below the root that leaves the shortest relative path (in
    // UTF-8 bytes, the earlier root on a tie); none when it lies under no root.
    QStringList componentsBelow(const QString& path) const
    {
        const QString composed = key(RemotePath::normalize(path));
        QList<qsizetype> candidates;
        const auto collect = [&](const QString& ancestor) {
            if (const auto found = m_byKey.constFind(ancestor); found != m_byKey.cend())
                candidates.append(*found);
        };
        // The loop below searches from index 1 and so passes over the leading slash; "/" is looked
        // up here instead. For "/a/b" the lookups are "/", "/a" and "/a/b".
        if (composed.startsWith(u'/'))
            collect(u"/"_s);
        for (qsizetype slash = composed.indexOf(u'/', 1); slash > 0; slash = composed.indexOf(u'/', slash + 1))
            collect(composed.left(slash));
        if (composed != u"/"_s)
            collect(composed);
        // Candidates were gathered from the shortest ancestor to the longest, not in list order.
        // With sorted indices the strict comparison below keeps the earlier root on a tie.
        std::sort(candidates.begin(), candidates.end());

        std::optional<QString> shortest;
        qsizetype shortestBytes = 0;
        for (const qsizetype index : candidates) {
            // A matching key only nominates a root; relativeListed decides on the spellings as
            // given and can still answer with nothing.
            const std::optional<QString> relative = RemotePath::relativeListed(path, m_roots[index]);
            if (!relative)
                continue;
            const qsizetype bytes = relative->toUtf8().size();
            if (!shortest || bytes < shortestBytes) {
                shortest = relative;
                shortestBytes = bytes;
            }
        }
        // An empty result leaves no component to judge, so the constructor counts such a path as
        // visible.
        if (!shortest)
            return {};
        return shortest->split(u'/', Qt::SkipEmptyParts);
    }

private:
    static QString key(const QString& normalized) { return normalized.normalized(QString::NormalizationForm_C); }

    QStringList m_roots;
    QHash<QString, QList<qsizetype>> m_byKey; // root indices in list order
};

// Stops at the outermost hidden name: ".git/.cache/x" yields ".git", and ".cache" is not reported
// for that path.
std::optional<QString> firstHidden(const QStringList& components)
{
    for (const QString& component : components) {
        if (component.startsWith(u'.'))
            return component;
    }
    return std::nullopt;
}

// A folder that already ends in a slash gets no second one: "/" and "a" give "/a".
QString joinLocal(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

qsizetype digitRunEnd(const QString& text, qsizetype from)
{
    while (from < text.size() && text[from].isDigit())
        ++from;
    return from;
}

} // namespace

// Walks both names with separate indices, since digit runs of equal value may differ in length.
// The runs are never converted to integers, so a long one cannot overflow. Zero comes back only
// for identical strings, which fixes the sorted order whatever order the set yields.
int compareNatural(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype endA = digitRunEnd(a, i);
            const qsizetype endB = digitRunEnd(b, j);
            qsizetype startA = i;
            qsizetype startB = j;
            // The last digit stays even when it is a zero, so "000" is compared as "0".
            while (startA + 1 < endA && a[startA] == u'0')
                ++startA;
            while (startB + 1 < endB && b[startB] == u'0')
                ++startB;
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
            // Without leading zeros the longer run is the larger number: "file10" sorts after
            // "file9" because it has 2 digits against 1.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            const int digits = QStringView(a).mid(startA, lengthA).compare(QStringView(b).mid(startB, lengthB));
            if (digits != 0)
                return digits;
            i = endA;
            j = endB;
            continue;
        }
        const int letters = QString::compare(QString(a[i]), QString(b[j]), Qt::CaseInsensitive);
        if (letters != 0)
            return letters;
        ++i;
        ++j;
    }
    // One name is used up, and the one with text left sorts later: "a" comes before "a1".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // The names differ at most in letter case or leading zeros, so the exact text decides: "a01"
    // comes before "a1".
    return a.compare(b);
}

HiddenSelection::HiddenSelection(const QList<TransferRecord>& records, const QStringList& directories,
                                 const RecordPath& recordPath, const QStringList& recordRoots,
                                 const QStringList& directoryRoots, std::stop_token stop)
{
    // How many entries are judged between two looks at the stop.
    constexpr qsizetype stopCheck = 1024;
    QSet<QString> names;
    const Roots byRecord(recordRoots);
    for (qsizetype index = 0; index < records.size(); ++index) {
        // Index 0 is included, so a stop requested beforehand ends the work before the first
        // record; the next looks come at 1024 and 2048.
        if (index % stopCheck == 0)
            throwIfCancelled(stop);
        const TransferRecord& record = records[index];
        const QStringList components = byRecord.componentsBelow(recordPath(record));
        // Skipped before either plan is filled, so it adds neither a name nor a count. A record
        // without components below a root stays, whatever its name.
        if (!components.isEmpty() && components.last() == u".DS_Store"_s)
            continue;
        all.records.append(record);
        if (const auto hidden = firstHidden(components))
            names.insert(*hidden);
        else
            visible.records.append(record);
    }
    const Roots byDirectory(directoryRoots);
    for (qsizetype index = 0; index < directories.size(); ++index) {
        if (index % stopCheck == 0)
            throwIfCancelled(stop);
        const QString& directory = directories[index];
        all.directories.append(directory);
        if (const auto hidden = firstHidden(byDirectory.componentsBelow(directory)))
            names.insert(*hidden);
        else
            visible.directories.append(directory);
    }
    // The finding stays empty, and both plans then hold the same records and directories.
    if (names.isEmpty())
        return;
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
    // Skipped ".DS_Store" records are in neither plan and so do not count. Directories do not
    // count either: a hidden folder without records gives its name and 0 files.
    finding = HiddenFinding{sorted, all.records.size() - visible.records.size()};
}

// Records and directories share one list of roots here: the last name of each selected location,
// joined to remoteDirectory.
HiddenSelection HiddenSelection::uploads(const TransferPlan& plan, const QStringList& localPaths,
                                         const QString& remoteDirectory, std::stop_token stop)
{
    QStringList roots;
    for (const QString& location : localPaths) {
        QString trimmed = location;
        // Untrimmed, "/home/a/" would give an empty last name instead of "a". The size test keeps
        // a lone "/" from being cut to nothing.
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        roots.append(RemotePath::join(remoteDirectory, trimmed.mid(trimmed.lastIndexOf(u'/') + 1)));
    }
    return HiddenSelection(plan.records, plan.directories, [](const TransferRecord& r) { return r.remotePath; },
                           roots, roots, stop);
}

// Two lists of roots are needed because records are judged by their remote path below the item's
// path, but directories by a local path below localDirectory and the item's name.
HiddenSelection HiddenSelection::downloads(const TransferPlan& plan, const QList<FileItem>& items,
                                           const QString& localDirectory, std::stop_token stop)
{
    QStringList recordRoots;
    QStringList directoryRoots;
    for (const FileItem& item : items) {
        recordRoots.append(item.path);
        directoryRoots.append(joinLocal(localDirectory, item.name));
    }
    return HiddenSelection(plan.records, plan.directories, [](const TransferRecord& r) { return r.remotePath; },
                           recordRoots, directoryRoots, stop);
}

} // namespace pemo
