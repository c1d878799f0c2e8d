#include "HiddenFiles.hpp"

#include "RemotePath.hpp"

#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// The components of the path below the nearest root; none when it lies under no root.
QStringList componentsBelow(const QString& path, const QStringList& roots)
{
    std::optional<QString> shortest;
    qsizetype shortestBytes = 0;
    for (const QString& root : roots) {
        const std::optional<QString> relative = RemotePath::relativeListed(path, root);
        if (!relative)
            continue;
        const qsizetype bytes = relative->toUtf8().size();
        if (!shortest || bytes < shortestBytes) {
            shortest = relative;
            shortestBytes = bytes;
        }
    }
    if (!shortest)
        return {};
    return shortest->split(u'/', Qt::SkipEmptyParts);
}

std::optional<QString> firstHidden(const QStringList& components)
{
    for (const QString& component : components) {
        if (component.startsWith(u'.'))
            return component;
    }
    return std::nullopt;
}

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
            while (startA + 1 < endA && a[startA] == u'0')
                ++startA;
            while (startB + 1 < endB && b[startB] == u'0')
                ++startB;
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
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
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

HiddenSelection::HiddenSelection(const QList<TransferRecord>& records, const QStringList& directories,
                                 const RecordPath& recordPath, const QStringList& recordRoots,
                                 const QStringList& directoryRoots)
{
    QSet<QString> names;
    for (const TransferRecord& record : records) {
        const QStringList components = componentsBelow(recordPath(record), recordRoots);
        if (!components.isEmpty() && components.last() == u".DS_Store"_s)
            continue;
        all.records.append(record);
        if (const auto hidden = firstHidden(components))
            names.insert(*hidden);
        else
            visible.records.append(record);
    }
    for (const QString& directory : directories) {
        all.directories.append(directory);
        if (const auto hidden = firstHidden(componentsBelow(directory, directoryRoots)))
            names.insert(*hidden);
        else
            visible.directories.append(directory);
    }
    if (names.isEmpty())
        return;
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
    finding = HiddenFinding{sorted, all.records.size() - visible.records.size()};
}

HiddenSelection HiddenSelection::uploads(const TransferPlan& plan, const QStringList& localPaths,
                                         const QString& remoteDirectory)
{
    QStringList roots;
    for (const QString& location : localPaths) {
        QString trimmed = location;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        roots.append(RemotePath::join(remoteDirectory, trimmed.mid(trimmed.lastIndexOf(u'/') + 1)));
    }
    return HiddenSelection(plan.records, plan.directories, [](const TransferRecord& r) { return r.remotePath; },
                           roots, roots);
}

HiddenSelection HiddenSelection::downloads(const TransferPlan& plan, const QList<FileItem>& items,
                                           const QString& localDirectory)
{
    QStringList recordRoots;
    QStringList directoryRoots;
    for (const FileItem& item : items) {
        recordRoots.append(item.path);
        directoryRoots.append(joinLocal(localDirectory, item.name));
    }
    return HiddenSelection(plan.records, plan.directories, [](const TransferRecord& r) { return r.remotePath; },
                           recordRoots, directoryRoots);
}

} // namespace pemo
