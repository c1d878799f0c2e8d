#include "Queue/TransferQueueModel.hpp"

#include <QSet>

#include <algorithm>

#include "Queue/TransferPresentation.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Calls emit(first, last) for each run of consecutive values of the sorted list.
template <typename Emit> void forEachRun(const std::vector<int>& sorted, Emit emit)
{
    for (size_t start = 0; start < sorted.size();) {
        size_t end = start;
        while (end + 1 < sorted.size() && sorted[end + 1] == sorted[end] + 1)
            ++end;
        emit(sorted[start], sorted[end]);
        start = end + 1;
    }
}

} // namespace

TransferQueueModel::TransferQueueModel(QObject* parent) : QAbstractListModel(parent) {}

void TransferQueueModel::setQueue(const TransferQueueView& queue)
{
    if (const TransferQueueChanges* changes = queue.changesSince(m_queue))
        follow(queue, *changes);
    else
        compare(queue);
}

void TransferQueueModel::follow(const TransferQueueView& queue, const TransferQueueChanges& changes)
{
    removePositions(changes.removed);
    const qsizetype kept = changes.keptCount();
    std::vector<int> rows;
    const auto changed = [&](qsizetype position) {
        if (m_jobs[size_t(position)] == queue[position])
            return;
        m_jobs[size_t(position)] = queue[position];
        rows.push_back(rowAt(position));
    };
    if (changes.allChanged) {
        for (qsizetype position = 0; position < kept; ++position)
            changed(position);
    } else {
        for (const qsizetype position : changes.changed)
            changed(position);
    }
    std::sort(rows.begin(), rows.end());
    forEachRun(rows, [&](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); });
    insertFrom(queue, kept);
    m_queue = queue;
}

void TransferQueueModel::compare(const TransferQueueView& queue)
{
    // The engine keeps its order: jobs leave from anywhere and new ones come at the end. So the
    // new list is the old one without the gone jobs, followed by the new ones.
    const qsizetype oldSize = qsizetype(m_jobs.size());
    const qsizetype newSize = queue.size();
    std::vector<qsizetype> removed;                  // old positions
    std::vector<std::pair<qsizetype, qsizetype>> changed; // old position, new position
    std::optional<QSet<QUuid>> remaining;            // ids of the new list from the current position on
    bool reordered = false;
    qsizetype i = 0;
    qsizetype j = 0;
    const auto stillQueued = [&](const QUuid& id) {
        if (!remaining) {
            remaining.emplace();
            remaining->reserve(newSize - j);
            for (qsizetype k = j; k < newSize; ++k)
                remaining->insert(queue[k].id());
        }
        return remaining->contains(id);
    };
    while (i < oldSize) {
        if (i == j && i % TransferQueueView::chunkSize == 0 && queue.sharesChunk(m_queue, i / TransferQueueView::chunkSize)) {
            const qsizetype step = std::min(TransferQueueView::chunkSize, newSize - j);
            i += step;
            j += step;
            continue;
        }
        if (j < newSize && m_jobs[size_t(i)].id() == queue[j].id()) {
            if (!(m_jobs[size_t(i)] == queue[j]))
                changed.emplace_back(i, j);
            ++i;
            ++j;
            continue;
        }
        if (stillQueued(m_jobs[size_t(i)].id())) {
            reordered = true;
            break;
        }
        removed.push_back(i);
        ++i;
    }
    if (!reordered && !removed.empty() && j < newSize) {
        // A job that came back at the end would be a move, which the engine never makes.
        QSet<QUuid> gone;
        for (const qsizetype position : removed)
            gone.insert(m_jobs[size_t(position)].id());
        for (qsizetype k = j; k < newSize && !reordered; ++k)
            reordered = gone.contains(queue[k].id());
    }
    if (reordered) {
        replaceAll(queue);
        return;
    }

    // Changed rows first, while the old positions hold.
    std::vector<int> rows;
    rows.reserve(changed.size());
    for (const auto& [from, to] : changed) {
        m_jobs[size_t(from)] = queue[to];
        rows.push_back(rowAt(from));
    }
    std::sort(rows.begin(), rows.end());
    forEachRun(rows, [&](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); });

    removePositions(removed);
    insertFrom(queue, j);
    m_queue = queue;
}

void TransferQueueModel::removePositions(const std::vector<qsizetype>& positions)
{
    // The latest positions first so that earlier ones keep their place.
    for (auto run = positions.rbegin(); run != positions.rend();) {
        auto end = run;
        while (std::next(end) != positions.rend() && *std::next(end) == *end - 1)
            ++end;
        const qsizetype lastPosition = *run;
        const qsizetype firstPosition = *end;
        beginRemoveRows({}, rowAt(lastPosition), rowAt(firstPosition));
        m_jobs.erase(m_jobs.begin() + firstPosition, m_jobs.begin() + lastPosition + 1);
        endRemoveRows();
        run = std::next(end);
    }
}

// The jobs of queue from first on are new: on top.
void TransferQueueModel::insertFrom(const TransferQueueView& queue, qsizetype first)
{
    const qsizetype size = queue.size();
    if (first >= size)
        return;
    beginInsertRows({}, 0, int(size - first - 1));
    for (qsizetype k = first; k < size; ++k)
        m_jobs.push_back(queue[k]);
    endInsertRows();
}

void TransferQueueModel::replaceAll(const TransferQueueView& queue)
{
    if (!m_jobs.empty()) {
        beginRemoveRows({}, 0, int(m_jobs.size()) - 1);
        m_jobs.clear();
        endRemoveRows();
    }
    m_queue = TransferQueueView();
    setQueue(queue);
}

const TransferSnapshot* TransferQueueModel::snapshotAt(int row) const
{
    if (row < 0 || row >= int(m_jobs.size()))
        return nullptr;
    return &m_jobs[m_jobs.size() - 1 - size_t(row)];
}

int TransferQueueModel::rowOf(const QUuid& id) const
{
    for (size_t position = 0; position < m_jobs.size(); ++position)
        if (m_jobs[position].id() == id)
            return rowAt(qsizetype(position));
    return -1;
}

int TransferQueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_jobs.size());
}

QVariant TransferQueueModel::data(const QModelIndex& index, int role) const
{
    const TransferSnapshot* snapshot = snapshotAt(index.row());
    if (!snapshot || index.column() != 0)
        return {};
    const TransferRecord& record = snapshot->record;
    switch (role) {
    case Qt::DisplayRole:
        return TransferPresentation::shownFileName(record);
    case Qt::AccessibleTextRole:
        return TransferPresentation::rowAccessibleName(*snapshot);
    case Qt::AccessibleDescriptionRole: {
        QStringList parts{TransferPresentation::directionLabel(record.direction), TransferPresentation::rowDetail(*snapshot)};
        if (const auto badge = TransferPresentation::priorityBadge(record.priority))
            parts.append(*badge);
        if (TransferPresentation::showsProgress(record.state))
            parts.append(TransferPresentation::percentText(fraction(record)));
        parts.append(TransferPresentation::errorLine(record).value_or(TransferPresentation::targetLine(record)));
        return parts.join(u", "_s);
    }
    case JobIdRole:
        return record.id;
    default:
        return {};
    }
}

Qt::ItemFlags TransferQueueModel::flags(const QModelIndex& index) const
{
    // No selection: everything happens through a row's buttons and menu.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace pemo
