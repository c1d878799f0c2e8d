/*
 * Presents the controller's hits as list rows without copying them: the model keeps just the
 * number of rows it has announced and reads each hit from the controller on demand. Both
 * controller signals lead to one method that turns the difference in count into a reset or an
 * insertion.
 */
#include "Sync/SearchHitModel.hpp"

#include "RemotePath.hpp"
#include "ServerText.hpp"
#include "Sync/SearchController.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

SearchHitModel::SearchHitModel(SearchController& controller, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller)
{
    m_rows = m_controller.results().size();
    connect(&m_controller, &SearchController::changed, this, &SearchHitModel::follow);
    connect(&m_controller, &SearchController::resultsAppended, this, &SearchHitModel::follow);
}

void SearchHitModel::follow()
{
    const qsizetype now = m_controller.results().size();
    // An append sends both signals, and other changes send one without new hits; equal counts make
    // these calls harmless.
    if (now == m_rows)
        return;
    if (now < m_rows) {
        beginResetModel();
        m_rows = now;
        endResetModel();
        return;
    }
    // The last row is inclusive: growing from 200 to 350 hits inserts rows 200 to 349.
    beginInsertRows({}, int(m_rows), int(now - 1));
    m_rows = now;
    endInsertRows();
}

int SearchHitModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows);
}

QVariant SearchHitModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const FileItem& hit = m_controller.results().at(index.row());
    switch (role) {
    // Shown names pass through visibleControls(), while the path role stays raw, because lookups
    // compare it exactly.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return visibleControls(hit.name);
    case PathRole: return hit.path;
    case FolderRole: return visibleControls(RemotePath::parent(hit.path));
    case SizeRole: return hit.isDirectory ? QString() : Format::bytes(hit.size);
    case SymbolRole: return hit.isDirectory ? u"folder"_s : u"doc"_s;
    default: return {};
    }
}

int SearchHitModel::rowOf(const QString& path) const
{
    const QList<FileItem>& results = m_controller.results();
    for (qsizetype row = 0; row < m_rows; ++row)
        if (results[row].path == path)
            return int(row);
    return -1;
}

} // namespace pemo
