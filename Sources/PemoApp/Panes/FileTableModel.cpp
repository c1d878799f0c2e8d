/*
 * Shows a folder listing as a sorted, filtered table and keeps its selection by path. setItems(),
 * sort() and setFilter() only record what is wanted and call request(), which reuses what still
 * holds, has complete() derive the rest, at once or in the background, and passes the result to
 * show(). m_source is the listing on screen and m_wanted the one asked for; m_rows holds positions
 * in m_source, so the two must stay in step. m_itemsGeneration rises with each request, so that a
 * late background result is dropped. The selection model's rows are rebuilt from m_selection after
 * each reset.
 */
#include "Panes/FileTableModel.hpp"

#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

#include <QPointer>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "DateTexts.hpp"
#include "Panes/FileTableDrag.hpp"
#include "RemotePath.hpp"
#include "ServerText.hpp"
#include "Session/PaneState.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

const QString dash = u"\u2013"_s;

QString defaultDateText(const QDateTime& date) { return shortDateText(date); }

QString contentType(const FileItem& item)
{
    if (item.isDirectory)
        return u"inode/directory"_s;
    // By the name alone: reading the file to tell its type would wait for the disk.
    static const QMimeDatabase types;
    const QString extension = RemotePath::fileExtension(item.path);
    if (extension.isEmpty())
        return u"application/octet-stream"_s;
    return types.mimeTypeForFile(u"x."_s + extension, QMimeDatabase::MatchExtension).name();
}

} // namespace

FileTableModel::FileTableModel(PaneSide side, const QUuid& session, QObject* parent)
    : QAbstractTableModel(parent), m_side(side), m_session(session), m_dateText(defaultDateText),
      m_selectionModel(this)
{
    // show() and applySelection() set m_syncingSelection around their own changes. Without it,
    // rebuilding the selection would be reported as the user's edit and could drop paths that the
    // filter hides.
    connect(&m_selectionModel, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_syncingSelection)
            userChangedSelection();
    });
}

void FileTableModel::setItems(const QList<FileItem>& items)
{
    m_wanted = items;
    request(true, m_preparation == Preparation::inBackground);
}

// Uses no state of a model, so a listing can be prepared before one takes it. Filter and selection
// stay empty here; setPrepared() adds the model's own.
FileTableModel::Prepared FileTableModel::prepare(QList<FileItem> items, std::optional<FileTableColumn> key,
                                                 Qt::SortOrder order)
{
    Prepared prepared;
    prepared.items = std::move(items);
    prepared.key = key;
    prepared.order = order;
    complete(prepared);
    return prepared;
}

void FileTableModel::complete(Prepared& prepared)
{
    if (!prepared.ranked) {
        prepared.ranks = nameRanks(prepared.items);
        prepared.ranked = true;
    }
    if (!prepared.ordered) {
        prepared.sorted = sortedRows(prepared.items, prepared.ranks, prepared.key, prepared.order);
        prepared.ordered = true;
    }
    if (!prepared.filtered) {
        if (prepared.filter.isEmpty()) {
            prepared.rows = prepared.sorted;
        } else {
            // Matching is pure and costs about a microsecond a name: a big listing is split.
            std::vector<std::vector<qsizetype>> parts(maximumParts);
            // Each part writes to its own vector, so no lock is needed. Joining them in part order
            // keeps the sort, which relies on lower parts covering earlier rows.
            inParts(qsizetype(prepared.sorted.size()), [&prepared, &parts](int part, qsizetype begin, qsizetype end) {
                for (qsizetype row = begin; row < end; ++row) {
                    const qsizetype i = prepared.sorted[size_t(row)];
                    if (Glob::matches(prepared.items.at(i).name, prepared.filter))
                        parts[size_t(part)].push_back(i);
                }
            });
            prepared.rows.clear();
            for (const auto& part : parts)
                prepared.rows.insert(prepared.rows.end(), part.begin(), part.end());
        }
        prepared.filtered = true;
    }
    if (!prepared.pathsMade) {
        prepared.rowPaths.clear();
        prepared.rowPaths.reserve(qsizetype(prepared.rows.size()));
        for (const qsizetype i : prepared.rows)
            prepared.rowPaths.insert(prepared.items.at(i).path);
        prepared.pathsMade = true;
    }
    // Has no flag: a new order, filter or selection can change these rows, so they are found anew
    // each time.
    prepared.selectedRows.clear();
    if (!prepared.selection.isEmpty()) {
        for (size_t row = 0; row < prepared.rows.size(); ++row) {
            if (prepared.selection.contains(prepared.items.at(prepared.rows[row]).path))
                prepared.selectedRows.push_back(int(row));
        }
    }
}

// Takes a listing prepared elsewhere and redoes only what does not fit the model. If just the
// filter differs, the sorted rows are kept; if the order differs, the rows are sorted again from
// the kept ranks. The comparisons must come before the model's key, order and filter are copied
// in.
void FileTableModel::setPrepared(Prepared prepared)
{
    // Makes a background result still under way fail its generation check.
    ++m_itemsGeneration;
    m_preparing = false;
    m_wanted = prepared.items;
    if (prepared.key != m_sortKey || prepared.order != m_sortOrder)
        prepared.ordered = false;
    if (!prepared.ordered || prepared.filter != m_filter)
        prepared.filtered = false;
    if (prepared.filter != m_filter)
        prepared.pathsMade = false;
    prepared.key = m_sortKey;
    prepared.order = m_sortOrder;
    prepared.filter = m_filter;
    prepared.selection = m_selection;
    complete(prepared);
    show(std::move(prepared));
}

namespace {

// Compares size and data pointer, not the items, so it is quick for a large listing. Equal lists
// built separately count as different here.
bool sameList(const QList<FileItem>& a, const QList<FileItem>& b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

// Owns what it needs by value, since the model may change or go away while the work runs. A
// listing equal to the shown one is only marked unchanged; any other is completed.
QCoro::Task<void> showWhenPrepared(QPointer<FileTableModel> model, FileTableModel::Prepared prepared,
                                   std::optional<QList<FileItem>> shown, std::function<bool()> stillWanted,
                                   std::function<void(FileTableModel::Prepared)> show)
{
    auto preparing = computed({}, [prepared = std::move(prepared), shown = std::move(shown)](std::stop_token) mutable {
        if (shown && prepared.items == *shown)
            prepared.unchanged = true;
        else
            FileTableModel::complete(prepared);
        return prepared;
    });
    FileTableModel::Prepared done = co_await std::move(preparing);
    // Nothing suspends between this check and show(), so the callback can rely on the model. A
    // dropped result is freed on a worker, as freeing a big listing takes time too.
    if (!model || !stillWanted()) {
        releaseOnWorker(std::move(done));
        co_return;
    }
    show(std::move(done));
}

} // namespace

void FileTableModel::request(bool newItems, bool inBackground)
{
    // A change of order or filter goes with a listing still being prepared, so that it
    // neither shows the old listing again nor is overtaken by it.
    inBackground = inBackground || (m_preparing && !newItems);
    // Counted up even when nothing changes below, so that an older background run cannot put its
    // result over this request.
    const quint64 generation = ++m_itemsGeneration;
    // Compared with the shown values, not the last ones asked for, because only what is on screen
    // can be reused.
    const bool sameOrder = m_sortKey == m_shownKey && m_sortOrder == m_shownOrder;
    const bool sameView = sameOrder && m_filter == m_shownFilter;
    Prepared next;
    next.items = m_wanted;
    next.key = m_sortKey;
    next.order = m_sortOrder;
    next.filter = m_filter;
    next.selection = m_selection;
    if (sameList(m_wanted, m_source)) {
        if (sameView) {
            // What is shown is what is wanted; a request still running is superseded.
            if (std::exchange(m_preparing, false))
                Q_EMIT itemsShown();
            return;
        }
        // The ranks depend on the items alone and hold for any order or filter.
        next.ranks = m_nameRanks;
        next.ranked = true;
        if (m_filter == m_shownFilter) {
            next.rowPaths = m_rowPaths;
            next.pathsMade = true;
        }
        if (sameOrder) {
            next.sorted = m_sorted;
            next.ordered = true;
        }
    }
    // A listing read again is mostly the one shown: an equal one spares the table a reset.
    const bool maybeUnchanged = newItems && sameView;
    if (!inBackground) {
        m_preparing = false;
        // Equal lists hold the same items at the same positions, so m_rows and the selection stay
        // valid without a reset.
        if (maybeUnchanged && next.items == m_source) {
            // The same items: later requests know them by their data.
            releaseOnWorker(std::exchange(m_source, next.items));
            return;
        }
        complete(next);
        show(std::move(next));
        return;
    }
    // Stays set until the newest run ends; a superseded one returns before it would clear the
    // flag.
    m_preparing = true;
    QPointer<FileTableModel> self(this);
    // The shown listing is passed along only when an unchanged result is possible. It is an
    // implicitly shared copy, compared in the background while the table keeps showing m_source.
    detach(showWhenPrepared(
               self, std::move(next), maybeUnchanged ? std::optional(m_source) : std::nullopt,
               [self, generation] { return self && self->m_itemsGeneration == generation; },
               [self](Prepared prepared) {
                   self->m_preparing = false;
                   if (prepared.unchanged)
                       releaseOnWorker(std::exchange(self->m_source, std::move(prepared.items)));
                   else
                       self->show(std::move(prepared));
                   Q_EMIT self->itemsShown();
               }),
           {});
}

void FileTableModel::setFilter(const QString& pattern)
{
    if (pattern == m_filter)
        return;
    m_filter = pattern;
    request(false, m_preparation == Preparation::inBackground);
}

void FileTableModel::setDateText(std::function<QString(const QDateTime&)> dateText)
{
    m_dateText = dateText ? std::move(dateText) : defaultDateText;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, int(FileTableColumn::modified)), index(rowCount() - 1, int(FileTableColumn::modified)));
}

// The pointer leads into m_source, so don't hold it across a call that may replace the listing.
const FileItem* FileTableModel::itemAt(int row) const
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return nullptr;
    return &m_source[m_rows[size_t(row)]];
}

const FileItem* FileTableModel::folderAt(int row) const
{
    const FileItem* item = itemAt(row);
    return item && item->isDirectory ? item : nullptr;
}

int FileTableModel::rowOf(const QString& path) const
{
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_source.at(m_rows[row]).path == path)
            return int(row);
    return -1;
}

void FileTableModel::sort(int column, Qt::SortOrder order)
{
    // A column outside the table, such as Qt's -1 for no sorting, leaves the key empty.
    std::optional<FileTableColumn> key;
    if (column >= 0 && column < int(allFileTableColumns.size()))
        key = FileTableColumn(column);
    if (key == m_sortKey && order == m_sortOrder)
        return;
    m_sortKey = key;
    m_sortOrder = order;
    request(false, m_preparation == Preparation::inBackground);
}

void FileTableModel::show(Prepared prepared)
{
    m_syncingSelection = true;
    // Items and rows are swapped within one reset, so that no view applies positions of one
    // listing to another. The old items and paths go to a worker to be freed.
    beginResetModel();
    releaseOnWorker(std::pair(std::exchange(m_source, std::move(prepared.items)),
                              std::exchange(m_rowPaths, std::move(prepared.rowPaths))));
    m_nameRanks = std::move(prepared.ranks);
    m_sorted = std::move(prepared.sorted);
    m_rows = std::move(prepared.rows);
    m_shownKey = prepared.key;
    m_shownOrder = prepared.order;
    m_shownFilter = prepared.filter;
    endResetModel();
    m_syncingSelection = false;
    // The same paths now sit at other rows; those of the selection asked with are known.
    const bool known = prepared.selection == m_selection;
    // Forced, because the reset has emptied the selection model.
    applySelection(true, known ? &prepared.selectedRows : nullptr);
    Q_EMIT rowsShown();
}

void FileTableModel::setSelection(const QSet<QString>& paths)
{
    // The rows follow m_selection whenever it changes, so the same paths change nothing.
    if (paths == m_selection)
        return;
    // This change comes from the program, so selectionEdited() is not emitted. Paths without a row
    // stay in m_selection and are selected once a listing or filter shows them.
    m_selection = paths;
    applySelection(false);
}

std::vector<int> FileTableModel::selectedRows() const
{
    const QItemSelection selection = m_selectionModel.selection();
    // The heights only give a size to reserve, since two ranges may cover the same row in
    // different columns; duplicates go below. Ranges 5 to 6 and 1 to 2 give [5, 6, 1, 2], sorted
    // to [1, 2, 5, 6].
    qsizetype count = 0;
    for (const QItemSelectionRange& range : selection)
        count += range.height();
    std::vector<int> rows;
    rows.reserve(size_t(count));
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    // Mostly one range, or ranges in row order already.
    if (!std::is_sorted(rows.begin(), rows.end()))
        std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The rows are sorted, so any past the end of m_rows are at the back; callers index m_rows
    // without a check.
    while (!rows.empty() && size_t(rows.back()) >= m_rows.size())
        rows.pop_back();
    return rows;
}

void FileTableModel::applySelection(bool force, const std::vector<int>* rows)
{
    std::vector<int> wanted;
    if (rows) {
        wanted = *rows;
    } else if (!m_selection.isEmpty()) {
        for (size_t row = 0; row < m_rows.size(); ++row) {
            if (m_selection.contains(m_source.at(m_rows[row]).path))
                wanted.push_back(int(row));
        }
    }
    if (!force && wanted == selectedRows())
        return;

    // One range per run of adjacent rows. Clearing first keeps the selection model from
    // comparing every old range with every new one.
    QItemSelection selection;
    const int lastColumn = columnCount() - 1;
    // For rows [2, 3, 4, 7] this makes the ranges 2 to 4 and 7 to 7. They span all columns, so
    // whole rows are selected.
    for (size_t begin = 0; begin < wanted.size();) {
        size_t end = begin + 1;
        while (end < wanted.size() && wanted[end] == wanted[end - 1] + 1)
            ++end;
        selection.append(QItemSelectionRange(index(wanted[begin], 0), index(wanted[end - 1], lastColumn)));
        begin = end;
    }
    m_syncingSelection = true;
    m_selectionModel.clearSelection();
    if (!selection.isEmpty())
        m_selectionModel.select(selection, QItemSelectionModel::Select);
    m_syncingSelection = false;
}

// Rebuilds m_selection from the rows on screen, so paths hidden by the filter leave the selection
// with the user's next edit. selectionEdited() is emitted only for a real change, focusWanted()
// whenever something is left selected.
void FileTableModel::userChangedSelection()
{
    const std::vector<int> rows = selectedRows();
    QSet<QString> paths;
    if (!rows.empty() && rows.size() == m_rows.size()) {
        paths = m_rowPaths;
    } else {
        paths.reserve(qsizetype(rows.size()));
        for (const int row : rows)
            paths.insert(m_source.at(m_rows[size_t(row)]).path);
    }
    if (paths != m_selection) {
        m_selection = paths;
        Q_EMIT selectionEdited(m_selection);
    }
    if (!paths.isEmpty())
        Q_EMIT focusWanted();
}

QList<FileItem> FileTableModel::selectedItems() const
{
    QList<FileItem> items;
    for (const int row : selectedRows())
        items.append(*itemAt(row));
    return items;
}

// Counts by path, so selected items that the filter hides are included; folders count but add no
// bytes. With 3 selected paths and 2 of them in rows, the whole listing is searched.
FileTableModel::SelectedTotal FileTableModel::selectedTotal() const
{
    SelectedTotal total;
    if (m_selection.isEmpty())
        return total;
    const auto add = [&total](const FileItem& item) {
        ++total.count;
        if (!item.isDirectory)
            total.bytes += item.size;
    };
    const std::vector<int> rows = selectedRows();
    if (qsizetype(rows.size()) == m_selection.size()) {
        // Every selected path has its row: no need to look through the whole listing.
        for (const int row : rows)
            add(*itemAt(row));
        return total;
    }
    for (const FileItem& item : m_source)
        if (m_selection.contains(item.path))
            add(item);
    return total;
}

int FileTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int FileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(allFileTableColumns.size());
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const
{
    const FileItem* item = itemAt(index.row());
    // An invalid index has row -1, for which itemAt() returns null; the column is checked before
    // it is cast to the enum.
    if (!item || index.column() < 0 || index.column() >= columnCount())
        return {};
    const auto column = FileTableColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FileTableColumn::name: return visibleControls(item->name);
        case FileTableColumn::size: return item->isDirectory ? dash : Format::bytes(item->size);
        case FileTableColumn::modified: return item->modified ? m_dateText(*item->modified) : dash;
        case FileTableColumn::permissions:
            return item->permissions ? Permissions::symbolic(*item->permissions) : dash;
        }
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter
                                   | (column == FileTableColumn::size ? Qt::AlignRight : Qt::AlignLeft));
    case ContentTypeRole:
        return column == FileTableColumn::name ? QVariant(contentType(*item)) : QVariant();
    case SecondaryTextRole: return column != FileTableColumn::name || item->isHidden();
    case PathRole: return item->path;
    default: return {};
    }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const auto column = FileTableColumn(section);
    if (role == Qt::DisplayRole)
        return title(column);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter
                                   | (column == FileTableColumn::size ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const
{
    const FileItem* item = itemAt(index.row());
    // The space outside the rows takes drops for the folder shown; a file row gets no drop flag.
    if (!index.isValid() || !item)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (item->isDirectory)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList FileTableModel::mimeTypes() const { return {remoteItemMimeType(), u"text/uri-list"_s}; }

QMimeData* FileTableModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<int> rows;
    // A view passes one index per cell, so a row comes once per selected column and must be
    // reduced to one entry.
    for (const QModelIndex& index : indexes) {
        if (itemAt(index.row()))
            rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return nullptr;

    auto* data = new QMimeData;
    if (m_side == PaneSide::remote) {
        // Means nothing outside this application: no file, no text.
        QStringList paths;
        for (const int row : rows)
            paths.append(itemAt(row)->path);
        data->setData(remoteItemMimeType(), encodeRemoteItems(m_session, paths));
    } else {
        QList<QUrl> urls;
        for (const int row : rows)
            urls.append(QUrl::fromLocalFile(itemAt(row)->path));
        data->setUrls(urls);
    }
    return data;
}

// What a drag offers every target, other applications too: a file manager given Move would
// take the user's local file away. Moves within the window are the tables' own drop rule.
Qt::DropActions FileTableModel::supportedDragActions() const
{
    return m_side == PaneSide::local ? Qt::DropActions(Qt::CopyAction) : Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FileTableModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

// A row of -1 or a file row gives no folder, which stands for the folder the table shows.
std::optional<Qt::DropAction> FileTableModel::dropOperation(const QMimeData& data, int row, bool sameTable) const
{
    return pemo::dropOperation(m_side, readDrag(data, m_session), folderAt(row), sameTable);
}

bool FileTableModel::drop(const QMimeData& data, int row, Qt::DropAction operation)
{
    // A copy, not the pointer: a slot may replace the listing while the signal is being handled.
    std::optional<FileItem> folder;
    if (const FileItem* item = folderAt(row))
        folder = *item;
    const DragContents contents = readDrag(data, m_session);
    // Server rows win over file URLs, in line with dropOperation(), and a drop emits one signal at
    // most.
    if (!contents.remotePaths.isEmpty()) {
        Q_EMIT remoteItemsDropped(contents.remotePaths, folder, operation);
        return true;
    }
    if (!contents.files.isEmpty()) {
        Q_EMIT filesDropped(contents.files, folder, operation);
        return true;
    }
    return false;
}

void showListing(FileTableModel& model, const PaneState& pane)
{
    // The items go first, so that a changed filter is applied to the new listing; the other way
    // round the old one could be filtered and shown first. In the background the filter's request
    // supersedes the one just started.
    model.setItems(pane.items());
    model.setFilter(pane.filter());
}

} // namespace pemo
