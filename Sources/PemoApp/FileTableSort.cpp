#include "FileTableSort.hpp"

#include <QCollator>

#include <algorithm>
#include <limits>
#include <thread>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString identifier(FileTableColumn column)
{
    switch (column) {
    case FileTableColumn::name: return u"name"_s;
    case FileTableColumn::size: return u"size"_s;
    case FileTableColumn::modified: return u"modified"_s;
    case FileTableColumn::permissions: return u"permissions"_s;
    }
    return {};
}

QString title(FileTableColumn column)
{
    switch (column) {
    case FileTableColumn::name: return L(u"Name"_s, u"Name"_s);
    case FileTableColumn::size: return L(u"Größe"_s, u"Size"_s);
    case FileTableColumn::modified: return L(u"Geändert"_s, u"Modified"_s);
    case FileTableColumn::permissions: return L(u"Rechte"_s, u"Permissions"_s);
    }
    return {};
}

std::vector<QCollatorSortKey> nameSortKeys(const QList<FileItem>& items)
{
    // A key costs about a microsecond; a large listing is split over a few threads, each
    // with a collator of its own.
    const auto keysOf = [&items](qsizetype begin, qsizetype end) {
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(end - begin));
        for (qsizetype i = begin; i < end; ++i)
            keys.push_back(collator.sortKey(items[i].name));
        return keys;
    };

    constexpr qsizetype perThread = 8192;
    const qsizetype count = items.size();
    const int threads = int(std::clamp<qsizetype>(count / perThread, 1, 4));
    if (threads == 1)
        return keysOf(0, count);

    std::vector<std::vector<QCollatorSortKey>> parts(static_cast<size_t>(threads));
    {
        std::vector<std::jthread> workers;
        for (int t = 1; t < threads; ++t)
            workers.emplace_back([&, t] { parts[size_t(t)] = keysOf(count * t / threads, count * (t + 1) / threads); });
        parts[0] = keysOf(0, count / threads);
    }
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(count));
    for (auto& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(keys));
    return keys;
}

namespace {

// What the comparisons read of an item, packed so that a sort touches little memory.
struct SortFields {
    qint64 size;
    qint64 modified; // ms since the epoch; a missing date is the lowest value
    quint16 permissions;
    bool isDirectory;
};

} // namespace

std::vector<qsizetype> sortedRows(const QList<FileItem>& items, const std::vector<QCollatorSortKey>& names,
                                  std::optional<FileTableColumn> key, Qt::SortOrder order)
{
    std::vector<SortFields> fields;
    fields.reserve(size_t(items.size()));
    for (const FileItem& item : items) {
        fields.push_back({item.size,
                          item.modified ? item.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(),
                          item.permissions.value_or(0), item.isDirectory});
    }

    std::vector<qsizetype> rows(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        rows[size_t(i)] = i;

    const bool descending = order == Qt::DescendingOrder;
    // -1, 0 or 1 as a comes before, ties with or comes after b in the key's own direction.
    const auto byKey = [&](const SortFields& a, const SortFields& b) -> int {
        const auto compare = [descending](auto x, auto y) { return x == y ? 0 : ((x < y) != descending ? -1 : 1); };
        switch (key.value_or(FileTableColumn::name)) {
        case FileTableColumn::size: return compare(a.size, b.size);
        case FileTableColumn::modified: return compare(a.modified, b.modified);
        case FileTableColumn::permissions: return compare(a.permissions, b.permissions);
        case FileTableColumn::name: return 0;
        }
        return 0;
    };
    const bool namesFollowDirection = key == FileTableColumn::name && descending;

    std::stable_sort(rows.begin(), rows.end(), [&](qsizetype left, qsizetype right) {
        const SortFields& a = fields[size_t(left)];
        const SortFields& b = fields[size_t(right)];
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        if (const int decided = byKey(a, b))
            return decided < 0;
        const int byName = names[size_t(left)].compare(names[size_t(right)]);
        return namesFollowDirection ? byName > 0 : byName < 0;
    });
    return rows;
}

} // namespace pemo
