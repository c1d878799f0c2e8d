#pragma once

// The columns of a file table and the order of its rows.

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <vector>

#include "Models.hpp"

namespace pemo {

enum class FileTableColumn { name, size, modified, permissions };

inline constexpr std::array<FileTableColumn, 4> allFileTableColumns{
    FileTableColumn::name, FileTableColumn::size, FileTableColumn::modified, FileTableColumn::permissions};

struct FileTableColumnLayout {
    FileTableColumn column;
    int width;
    int minimumWidth;
};

// The initial widths of the columns, in their initial order.
inline constexpr std::array<FileTableColumnLayout, 4> fileTableColumnLayouts{{
    {FileTableColumn::name, 260, 120},
    {FileTableColumn::size, 80, 60},
    {FileTableColumn::modified, 150, 100},
    {FileTableColumn::permissions, 90, 70},
}};

// "name", "size", "modified", "permissions": also the sort key of the column.
QString identifier(FileTableColumn column);
QString title(FileTableColumn column);

// Each item's place among the names in the order of the system's file manager:
// case-insensitive, digit runs compared by their value; equal names keep the items' order.
// Collating is the costly part of sorting, so a listing is ranked once and every sort
// compares the ranks.
std::vector<qsizetype> nameRanks(const QList<FileItem>& items);

// The indexes of items in display order: folders first in both directions, then the key (a
// missing date is the most distant past, a missing mode 0), then the names, which follow
// the direction only for the key name and run A to Z otherwise. `key` empty (no column)
// orders by name A to Z. `ranks` are nameRanks(items).
std::vector<qsizetype> sortedRows(const QList<FileItem>& items, const std::vector<qsizetype>& ranks,
                                  std::optional<FileTableColumn> key, Qt::SortOrder order);

// Runs work(part, begin, end) over [0, count) in a few parts on threads of their own when
// count is large; the parts are contiguous and in order.
void inParts(qsizetype count, const std::function<void(int, qsizetype, qsizetype)>& work);
inline constexpr int maximumParts = 4;

} // namespace pemo
