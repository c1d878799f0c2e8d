/*
 * Orders a file listing without moving its items: the results are index lists into it. nameRanks
 * does the costly language-aware comparison once, over several threads for a big listing, and
 * gives each item its place by name. sortedRows then needs only number comparisons and can run
 * again with the same ranks when the column or direction changes. Ranks belong to exactly the list
 * they were made from and must be made anew when it changes.
 */
#include "FileTableSort.hpp"

#include <QCollator>

#include <algorithm>
#include <limits>
#include <mutex>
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

// Splits 0 to count into adjacent ranges and returns when all are done. The work runs on several
// threads at once, so it may write only to places of its own or under a lock. It is called once
// even for a count of 0, with an empty range.
void inParts(qsizetype count, const std::function<void(int, qsizetype, qsizetype)>& work)
{
    constexpr qsizetype perPart = 8192;
    // Below 16384 entries there is one part and no extra thread. For 20000 the division gives 2,
    // with the ranges 0 to 10000 and 10000 to 20000. The upper limit lets callers size an array by
    // maximumParts.
    const int parts = int(std::clamp<qsizetype>(count / perPart, 1, maximumParts));
    // jthread joins when destroyed, so leaving the function waits for the workers; until then the
    // references they captured stay valid.
    std::vector<std::jthread> workers;
    for (int part = 1; part < parts; ++part)
        workers.emplace_back([&, part] { work(part, count * part / parts, count * (part + 1) / parts); });
    work(0, 0, count / parts);
}

std::vector<qsizetype> nameRanks(const QList<FileItem>& items)
{
    // Each part collates and sorts its share with a collator of its own; the sorted parts
    // are then merged.
    const qsizetype count = items.size();
    std::vector<qsizetype> order(static_cast<size_t>(count));
    // Sized in advance so that each thread fills its own elements without a lock. The optional is
    // there because a sort key has no default constructor.
    std::vector<std::optional<QCollatorSortKey>> keys(static_cast<size_t>(count));
    std::vector<qsizetype> bounds;
    // Names that collate alike, such as "a" and "A", are told apart by their index. Each item thus
    // gets a rank of its own, on which sortedRows relies.
    const auto byKey = [&keys](qsizetype a, qsizetype b) {
        const int compared = keys[size_t(a)]->compare(*keys[size_t(b)]);
        return compared < 0 || (compared == 0 && a < b);
    };
    std::mutex boundsLock;
    inParts(count, [&](int, qsizetype begin, qsizetype end) {
        QCollator collator;
        // Digits compare by value, so "file2" comes before "file10".
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        for (qsizetype i = begin; i < end; ++i) {
            keys[size_t(i)] = collator.sortKey(items[i].name);
            order[size_t(i)] = i;
        }
        std::sort(order.begin() + begin, order.begin() + end, byKey);
        // bounds is the one container that the parts change in common, since push_back can move
        // its storage.
        const std::lock_guard lock(boundsLock);
        bounds.push_back(end);
    });
    // The parts finish in any order, but each merge needs the sorted stretch so far directly
    // followed by the next one. Sorting the ends restores that sequence.
    std::sort(bounds.begin(), bounds.end());
    for (size_t merged = 1; merged < bounds.size(); ++merged)
        std::inplace_merge(order.begin(), order.begin() + bounds[merged - 1], order.begin() + bounds[merged], byKey);

    std::vector<qsizetype> ranks(static_cast<size_t>(count));
    // Turns the list around, from place to item into item to place: the order 2, 0, 1 becomes the
    // ranks 1, 2, 0.
    for (qsizetype place = 0; place < count; ++place)
        ranks[size_t(order[size_t(place)])] = place;
    return ranks;
}

namespace {

// What the comparisons read of an item, packed so that a sort touches little memory.
struct SortFields {
    qint64 size;
    qint64 modified; // ms since the epoch; a missing date is the lowest value
    // Missing permissions are stored as 0 and therefore sort like an item that has none set.
    quint16 permissions;
    bool isDirectory;
};

} // namespace

std::vector<qsizetype> sortedRows(const QList<FileItem>& items, const std::vector<qsizetype>& ranks,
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
        // Equal values give 0 in both directions, which passes the decision to the names. For 3
        // and 5 the result is -1 ascending and 1 descending.
        const auto compare = [descending](auto x, auto y) { return x == y ? 0 : ((x < y) != descending ? -1 : 1); };
        switch (key.value_or(FileTableColumn::name)) {
        case FileTableColumn::size: return compare(a.size, b.size);
        case FileTableColumn::modified: return compare(a.modified, b.modified);
        case FileTableColumn::permissions: return compare(a.permissions, b.permissions);
        case FileTableColumn::name: return 0;
        }
        return 0;
    };
    // Only a descending sort by name reverses the names. Sorted by size in descending order, files
    // of equal size still run from A to Z.
    const bool namesFollowDirection = key == FileTableColumn::name && descending;

    // The ranks tell every two items apart, so the sort needs not be stable.
    std::sort(rows.begin(), rows.end(), [&](qsizetype left, qsizetype right) {
        const SortFields& a = fields[size_t(left)];
        const SortFields& b = fields[size_t(right)];
        // Decided before the key and without regard to direction, so folders stay on top in a
        // descending sort too.
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        if (const int decided = byKey(a, b))
            return decided < 0;
        const qsizetype byName = ranks[size_t(left)] - ranks[size_t(right)];
        return namesFollowDirection ? byName > 0 : byName < 0;
    });
    return rows;
}

} // namespace pemo
