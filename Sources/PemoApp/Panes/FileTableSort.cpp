#include "Panes/FileTableSort.hpp"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

void inParts(qsizetype count, const std::function<void(int, qsizetype, qsizetype)>& work)
{
    constexpr qsizetype perPart = 8192;
    const int parts = int(std::clamp<qsizetype>(count / perPart, 1, maximumParts));
    std::vector<std::jthread> workers;
    for (int part = 1; part < parts; ++part)
        workers.emplace_back([&, part] { work(part, count * part / parts, count * (part + 1) / parts); });
    work(0, 0, count / parts);
}

namespace {

QCollator nameCollator()
{
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// The collator's order of the printable ASCII characters, for names made of nothing else:
// comparing their places is what the collator does for such names, at a fraction of its
// cost. Only for languages whose collation keeps the root order of ASCII (no contractions
// such as Danish "aa" or Czech "ch", no Turkish dotless i).
class AsciiOrder {
public:
    AsciiOrder()
    {
        static const QStringList untailored{u"C"_s,  u"en"_s, u"de"_s, u"fr"_s, u"it"_s,
                                            u"es"_s, u"pt"_s, u"nl"_s, u"ca"_s, u"ga"_s};
        const QCollator collator = nameCollator();
        if (!untailored.contains(QLocale::languageToCode(collator.locale().language())))
            return;
        std::vector<char16_t> characters;
        for (char16_t c = first; c <= last; ++c)
            characters.push_back(c);
        const auto compare = [&](char16_t a, char16_t b) {
            return collator.compare(QStringView(&a, 1), QStringView(&b, 1));
        };
        std::stable_sort(characters.begin(), characters.end(), [&](char16_t a, char16_t b) { return compare(a, b) < 0; });
        quint8 place = 0;
        for (size_t i = 0; i < characters.size(); ++i) {
            if (i == 0 || compare(characters[i - 1], characters[i]) != 0)
                ++place;
            m_place[characters[i] - first] = place;
        }
        // The digits must follow one another, so that one place stands for any number.
        for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
            if (m_place[digit - first] != m_place[digit - 1 - first] + 1)
                return;
        }
        m_usable = true;
    }

    bool usable() const { return m_usable; }

    // Appends the name's key to `into`: each character's place, and for a run of digits the
    // place of "0", the count of its digits without leading zeros and those digits, so that
    // numbers compare by their value. False for a name that is not printable ASCII or has a
    // run of more than 250 digits: the collator must rank it.
    bool appendKey(const QString& name, std::string& into) const
    {
        const qsizetype size = name.size();
        for (qsizetype i = 0; i < size;) {
            const char16_t c = name[i].unicode();
            if (c < first || c > last)
                return false;
            if (c < u'0' || c > u'9') {
                into.push_back(char(m_place[c - first]));
                ++i;
                continue;
            }
            while (i < size && name[i] == u'0')
                ++i;
            qsizetype end = i;
            while (end < size && name[end] >= u'0' && name[end] <= u'9')
                ++end;
            if (end - i > 250)
                return false;
            into.push_back(char(m_place[u'0' - first]));
            into.push_back(char(end - i + 1));
            for (; i < end; ++i)
                into.push_back(char(name[i].unicode()));
        }
        return true;
    }

private:
    static constexpr char16_t first = 0x20;
    static constexpr char16_t last = 0x7e;
    std::array<quint8, last - first + 1> m_place{};
    bool m_usable = false;
};

// A collator's sort key, made after its place in the list exists.
struct CollatedKey {
    std::optional<QCollatorSortKey> key;
    int compare(const CollatedKey& other) const { return key->compare(*other.key); }
};

// Ranks by keys that each part of the listing makes for its share (the parts run at once,
// each with a buffer of its own for the keys' contents), sorted per part and merged; equal
// keys keep the items' order. Nothing when a part could not make its keys.
template <typename Key, typename MakeKeys>
std::optional<std::vector<qsizetype>> ranksByKeys(qsizetype count, MakeKeys makeKeys)
{
    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::vector<Key> keys(static_cast<size_t>(count));
    std::array<std::string, maximumParts> buffers;
    std::vector<qsizetype> bounds;
    std::atomic<bool> failed = false;
    const auto byKey = [&keys](qsizetype a, qsizetype b) {
        const int compared = keys[size_t(a)].compare(keys[size_t(b)]);
        return compared < 0 || (compared == 0 && a < b);
    };
    std::mutex boundsLock;
    inParts(count, [&](int part, qsizetype begin, qsizetype end) {
        if (!makeKeys(keys, begin, end, buffers[size_t(part)])) {
            failed = true;
            return;
        }
        for (qsizetype i = begin; i < end; ++i)
            order[size_t(i)] = i;
        std::sort(order.begin() + begin, order.begin() + end, byKey);
        const std::lock_guard lock(boundsLock);
        bounds.push_back(end);
    });
    if (failed)
        return std::nullopt;
    std::sort(bounds.begin(), bounds.end());
    for (size_t merged = 1; merged < bounds.size(); ++merged)
        std::inplace_merge(order.begin(), order.begin() + bounds[merged - 1], order.begin() + bounds[merged], byKey);

    std::vector<qsizetype> ranks(static_cast<size_t>(count));
    for (qsizetype place = 0; place < count; ++place)
        ranks[size_t(order[size_t(place)])] = place;
    return ranks;
}

} // namespace

std::vector<qsizetype> nameRanks(const QList<FileItem>& items)
{
    const qsizetype count = items.size();
    const AsciiOrder ascii;
    if (ascii.usable()) {
        // The keys go into the part's buffer one after another; the views into it are made
        // once it has stopped growing.
        auto ranks = ranksByKeys<std::string_view>(
            count, [&](std::vector<std::string_view>& keys, qsizetype begin, qsizetype end, std::string& buffer) {
                std::vector<size_t> ends;
                ends.reserve(size_t(end - begin));
                for (qsizetype i = begin; i < end; ++i) {
                    if (!ascii.appendKey(items[i].name, buffer))
                        return false;
                    ends.push_back(buffer.size());
                }
                size_t start = 0;
                for (qsizetype i = begin; i < end; ++i) {
                    const size_t stop = ends[size_t(i - begin)];
                    keys[size_t(i)] = std::string_view(buffer).substr(start, stop - start);
                    start = stop;
                }
                return true;
            });
        if (ranks)
            return std::move(*ranks);
    }
    // Each part collates with a collator of its own.
    return *ranksByKeys<CollatedKey>(
        count, [&](std::vector<CollatedKey>& keys, qsizetype begin, qsizetype end, std::string&) {
            const QCollator collator = nameCollator();
            for (qsizetype i = begin; i < end; ++i)
                keys[size_t(i)].key = collator.sortKey(items[i].name);
            return true;
        });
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

std::vector<qsizetype> sortedRows(const QList<FileItem>& items, const std::vector<qsizetype>& ranks,
                                  std::optional<FileTableColumn> key, Qt::SortOrder order)
{
    const bool descending = order == Qt::DescendingOrder;
    if (!key || *key == FileTableColumn::name) {
        // The ranks are the order by name already: no comparisons, two passes. A new listing
        // is shown in this order, so a second sort of it would double its cost.
        std::vector<qsizetype> byName(size_t(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i)
            byName[size_t(ranks[size_t(i)])] = i;
        if (key && descending)
            std::reverse(byName.begin(), byName.end());
        std::vector<qsizetype> rows;
        rows.reserve(byName.size());
        for (const bool folders : {true, false}) {
            for (const qsizetype i : byName) {
                if (items[i].isDirectory == folders)
                    rows.push_back(i);
            }
        }
        return rows;
    }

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

    // The ranks tell every two items apart, so the sort needs not be stable.
    std::sort(rows.begin(), rows.end(), [&](qsizetype left, qsizetype right) {
        const SortFields& a = fields[size_t(left)];
        const SortFields& b = fields[size_t(right)];
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        if (const int decided = byKey(a, b))
            return decided < 0;
        return ranks[size_t(left)] < ranks[size_t(right)];
    });
    return rows;
}

} // namespace pemo
