/*
 * Shows one directory listing as a sorted, filtered table and keeps its selection by path. Items
 * arrive through setItems, or through setItemsInBackground, which prepares them on another thread
 * and ends in setPrepared. From there rebuild derives m_sorted from m_source and m_rows from
 * m_sorted; both hold indexes into m_source, so all three must change together inside a model
 * reset. The selection lives in m_selection as paths and is laid over the rows again after each
 * rebuild. Changes by the user travel the other way, through userChangedSelection, and
 * m_syncingSelection keeps the two directions apart.
 */
#include "FileTableModel.hpp"

#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

#include <QPointer>

#include "Background.hpp"
#include "Detach.hpp"
#include "FileTableDrag.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

const QString dash = u"\u2013"_s;

QString defaultDateText(const QDateTime& date) { return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat); }

// A cell shows one line: a line break in a name is drawn as a visible sign instead of
// cutting the name off.
QString oneLine(const QString& name)
{
    if (!name.contains(u'\n') && !name.contains(u'\r'))
        return name;
    QString shown = name;
    // The pair "\r\n" goes first; otherwise it would be drawn as two signs.
    shown.replace(u"\r\n"_s, u"\u21B5"_s).replace(u'\n', u'\u21B5').replace(u'\r', u'\u21B5');
    return shown;
}

QString contentType(const FileItem& item)
{
    if (item.isDirectory)
        return u"inode/directory"_s;
    // By the name alone: reading the file to tell its type would wait for the disk.
    static const QMimeDatabase types;
    const QString extension = RemotePath::fileExtension(item.path);
    if (extension.isEmpty())
        return u"application/octet-stream"_s;
    // The made-up name "x." plus the extension keeps the rest of the real name from influencing
    // the match.
    return types.mimeTypeForFile(u"x."_s + extension, QMimeDatabase::MatchExtension).name();
}

} // namespace

FileTableModel::FileTableModel(PaneSide side, const QUuid& session, QObject* parent)
    : QAbstractTableModel(parent), m_side(side), m_session(session), m_dateText(defaultDateText),
      m_selectionModel(this)
{
    // The selection model reports the table's own changes through this signal too. The flag
    // filters them out, so that only changes from outside, such as a click, are taken as the
    // user's.
    connect(&m_selectionModel, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_syncingSelection)
            userChangedSelection();
    });
}

void FileTableModel::setItems(const QList<FileItem>& items)
{
    // Counted up even when the list turns out to be the same, so that a background preparation
    // still running is dropped and cannot replace this newer list.
    ++m_itemsGeneration;
    m_preparing = false;
    if (items == m_source)
        return;
    m_source = items;
    m_nameRanks = nameRanks(m_source);
    rebuild(true);
}

// Works only on its arguments and touches no model, which is what allows it to run on another
// thread. The sort key and order are stored with the result so that setPrepared can tell whether
// they still apply.
FileTableModel::Prepared FileTableModel::prepare(QList<FileItem> items, std::optional<FileTableColumn> key,
                                                 Qt::SortOrder order)
{
    // items is moved from here, so the steps below must read prepared.items. The ranks come before
    // the sort because it reads them.
    Prepared prepared{std::move(items), {}, {}, key, order};
    prepared.ranks = nameRanks(prepared.items);
    prepared.sorted = sortedRows(prepared.items, prepared.ranks, key, order);
    return prepared;
}

void FileTableModel::setPrepared(Prepared prepared)
{
    ++m_itemsGeneration;
    m_preparing = false;
    m_source = std::move(prepared.items);
    m_nameRanks = std::move(prepared.ranks);
    // The user may have chosen another column while the work ran. The ranks depend on the names
    // alone and stay usable, but the prepared order is then dropped and rebuild sorts again.
    const bool sorted = prepared.key == m_sortKey && prepared.order == m_sortOrder;
    if (sorted)
        m_sorted = std::move(prepared.sorted);
    rebuild(!sorted);
}

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it, and
// references could dangle after the first wait. The QPointer turns null if the model is deleted
// meanwhile.
QCoro::Task<void> showWhenPrepared(QPointer<FileTableModel> model, QList<FileItem> items,
                                   std::optional<FileTableColumn> key, Qt::SortOrder order,
                                   std::function<bool()> stillWanted)
{
    auto preparing = background({}, [items, key, order](std::stop_token) {
        return FileTableModel::prepare(items, key, order);
    });
    FileTableModel::Prepared prepared = co_await std::move(preparing);
    // Tested after the wait, since that is when the model can have gone or a newer list can have
    // come. The model is tested first because the line below uses it.
    if (!model || !stillWanted())
        co_return;
    model->setPrepared(std::move(prepared));
    Q_EMIT model->itemsShown();
}

} // namespace

void FileTableModel::setItemsInBackground(const QList<FileItem>& items)
{
    // The number taken here identifies this request. If a list is set or requested later, the
    // counter moves on, stillWanted turns false and this result is discarded; m_preparing then
    // stays true until a list is really shown.
    const quint64 generation = ++m_itemsGeneration;
    m_preparing = true;
    QPointer<FileTableModel> self(this);
    detach(showWhenPrepared(self, items, m_sortKey, m_sortOrder,
                            [self, generation] { return self && self->m_itemsGeneration == generation; }),
           {});
}

void FileTableModel::setFilter(const QString& pattern)
{
    if (pattern == m_filter)
        return;
    m_filter = pattern;
    // The filter does not affect the order, so m_sorted is reused and only m_rows is derived
    // again.
    rebuild(false);
}

void FileTableModel::setDateText(std::function<QString(const QDateTime&)> dateText)
{
    m_dateText = dateText ? std::move(dateText) : defaultDateText;
    // Only the date column is redrawn. Without rows the last index would be row -1, so nothing is
    // sent.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, int(FileTableColumn::modified)), index(rowCount() - 1, int(FileTableColumn::modified)));
}

// The pointer leads into m_source and is good only until the items are replaced; copy the item to
// keep it longer. A row outside the table, such as -1 from an invalid index, gives null.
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

void FileTableModel::sort(int column, Qt::SortOrder order)
{
    std::optional<FileTableColumn> key;
    // A column outside the table, such as -1, means no sort key; sortedRows then puts folders
    // first and names in ascending order, whatever the direction.
    if (column >= 0 && column < int(allFileTableColumns.size()))
        key = FileTableColumn(column);
    if (key == m_sortKey && order == m_sortOrder)
        return;
    m_sortKey = key;
    m_sortOrder = order;
    rebuild(true);
}

// Pass true when the items or the sort order changed, and false when m_sorted already fits
// m_source. The reset makes indexes held by views invalid, which is why the selection is put back
// from paths at the end.
void FileTableModel::rebuild(bool sort)
{
    // Held across the reset so that a selection change it causes is not taken for the user's,
    // which would overwrite m_selection before it can be restored.
    m_syncingSelection = true;
    beginResetModel();
    if (sort)
        m_sorted = sortedRows(m_source, m_nameRanks, m_sortKey, m_sortOrder);
    if (m_filter.isEmpty()) {
        m_rows = m_sorted;
    } else {
        // Matching is pure and costs about a microsecond a name: a big listing is split.
        std::vector<std::vector<qsizetype>> parts(maximumParts);
        // Each part appends only to its own vector and merely reads the shared members, so no lock
        // is needed. at() is used because it cannot detach the list while other threads read it.
        inParts(qsizetype(m_sorted.size()), [this, &parts](int part, qsizetype begin, qsizetype end) {
            for (qsizetype row = begin; row < end; ++row) {
                const qsizetype i = m_sorted[size_t(row)];
                if (Glob::matches(m_source.at(i).name, m_filter))
                    parts[size_t(part)].push_back(i);
            }
        });
        // Joined in the order of the parts, not of their finishing, so the filtered rows keep the
        // order of m_sorted.
        m_rows.clear();
        for (const auto& part : parts)
            m_rows.insert(m_rows.end(), part.begin(), part.end());
    }
    endResetModel();
    m_syncingSelection = false;
    // The same paths now sit at other rows.
    applySelection(true);
}

void FileTableModel::setSelection(const QSet<QString>& paths)
{
    // Paths without a visible row are kept, so they show as selected again once a filter or a new
    // listing brings them back. Setting the selection here does not emit selectionEdited.
    m_selection = paths;
    applySelection(false);
}

std::vector<int> FileTableModel::selectedRows() const
{
    // A row can lie in several ranges when they cover different columns, so duplicates are removed
    // after sorting.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_selectionModel.selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Callers use these numbers as indexes into m_rows. The list is ascending, so rows beyond the
    // table can only be at its end.
    while (!rows.empty() && size_t(rows.back()) >= m_rows.size())
        rows.pop_back();
    return rows;
}

void FileTableModel::applySelection(bool force)
{
    std::vector<int> wanted;
    if (!m_selection.isEmpty()) {
        for (size_t row = 0; row < m_rows.size(); ++row) {
            if (m_selection.contains(m_source.at(m_rows[row]).path))
                wanted.push_back(int(row));
        }
    }
    // Nothing is touched when the rows already match, which spares the views a clear and a new
    // selection.
    if (!force && wanted == selectedRows())
        return;

    // One range per run of adjacent rows. Clearing first keeps the selection model from
    // comparing every old range with every new one.
    QItemSelection selection;
    const int lastColumn = columnCount() - 1;
    // wanted is ascending, so neighbours differ by one: 2, 3, 4, 7 becomes the ranges 2 to 4 and 7
    // to 7, each as wide as the table.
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

void FileTableModel::userChangedSelection()
{
    QSet<QString> paths;
    for (const int row : selectedRows())
        paths.insert(m_source.at(m_rows[size_t(row)]).path);
    // Stored before the signal goes out, so a listener that passes the same paths back to
    // setSelection finds the rows already matching. Afterwards m_selection holds visible paths
    // only; hidden ones end with the user's first real change.
    if (paths != m_selection) {
        m_selection = paths;
        Q_EMIT selectionEdited(m_selection);
    }
    // Sent even when the paths are unchanged, but not when the selection was emptied.
    if (!paths.isEmpty())
        Q_EMIT focusWanted();
}

QList<FileItem> FileTableModel::selectedItems() const
{
    QList<FileItem> items;
    // The pointer needs no test because selectedRows leaves out rows beyond the table.
    for (const int row : selectedRows())
        items.append(*itemAt(row));
    return items;
}

// A valid parent has no children: the table is flat, and Qt asks this of cells as well.
int FileTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int FileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(allFileTableColumns.size());
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const
{
    const FileItem* item = itemAt(index.row());
    if (!item || index.column() < 0 || index.column() >= columnCount())
        return {};
    const auto column = FileTableColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FileTableColumn::name: return oneLine(item->name);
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
    // An invalid index is the empty area of the table. It accepts drops, which drop then reports
    // without a folder; a row accepts them only when it is a folder.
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
    // The view passes one index for each selected cell, so a row can come up once per column and
    // must be reduced to one entry.
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) {
        if (itemAt(index.row()))
            rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // With null, Qt's views start no drag. Otherwise the caller takes ownership of the returned
    // object.
    if (rows.empty())
        return nullptr;

    auto* data = new QMimeData;
    if (m_side == PaneSide::remote) {
        // Means nothing outside this application: no file, no text.
        QStringList paths;
        for (const int row : rows)
            paths.append(itemAt(row)->path);
        // The session id travels with the paths; the receiving table hands its own id to readDrag
        // when it decodes them.
        data->setData(remoteItemMimeType(), encodeRemoteItems(m_session, paths));
    } else {
        QList<QUrl> urls;
        for (const int row : rows)
            urls.append(QUrl::fromLocalFile(itemAt(row)->path));
        data->setUrls(urls);
    }
    return data;
}

Qt::DropActions FileTableModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions FileTableModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

std::optional<Qt::DropAction> FileTableModel::dropOperation(const QMimeData& data, int row, bool sameTable) const
{
    // The qualification is needed: inside the class the bare name would find this method instead
    // of the free function.
    return pemo::dropOperation(m_side, readDrag(data, m_session), folderAt(row), sameTable);
}

bool FileTableModel::drop(const QMimeData& data, int row, Qt::DropAction operation)
{
    // A copy, because a receiver of the signals may load a new listing, which would leave a
    // pointer into m_source dangling.
    std::optional<FileItem> folder;
    if (const FileItem* item = folderAt(row))
        folder = *item;
    const DragContents contents = readDrag(data, m_session);
    // Remote paths take precedence if the data holds both kinds. Their signal carries no
    // operation, unlike the one for files.
    if (!contents.remotePaths.isEmpty()) {
        Q_EMIT remoteItemsDropped(contents.remotePaths, folder);
        return true;
    }
    if (!contents.files.isEmpty()) {
        Q_EMIT filesDropped(contents.files, folder, operation);
        return true;
    }
    return false;
}

} // namespace pemo
