#include "Queue/TransferQueueModel.hpp"

#include <QSet>

#include <algorithm>
#include <numeric>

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
    std::vector<qsizetype> candidates;
    if (changes.allChanged) {
        candidates.resize(size_t(kept));
        std::iota(candidates.begin(), candidates.end(), qsizetype(0));
    } else {
        candidates = changes.changed;
    }
    const std::vector<qsizetype> before = changes.previousPositions(candidates);
    std::vector<qsizetype> changed;
    for (size_t k = 0; k < candidates.size(); ++k)
        if (differs(m_queue[before[k]], queue[candidates[k]]))
            changed.push_back(candidates[k]);
    showKept(queue, kept, changed);
    insertNew();
}

void TransferQueueModel::compare(const TransferQueueView& queue)
{
    // The engine keeps its order: jobs leave from anywhere and new ones come at the end. So the
    // new list is the old one without the gone jobs, followed by the new ones.
    const qsizetype oldSize = m_queue.size();
    const qsizetype newSize = queue.size();
    std::vector<qsizetype> removed; // old positions
    std::vector<qsizetype> changed; // new positions
    std::optional<QSet<QUuid>> remaining; // ids of the new list from the current position on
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
        if (j < newSize && m_queue[i].id() == queue[j].id()) {
            if (differs(m_queue[i], queue[j]))
                changed.push_back(j);
            ++i;
            ++j;
            continue;
        }
        if (stillQueued(m_queue[i].id())) {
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
            gone.insert(m_queue[position].id());
        for (qsizetype k = j; k < newSize && !reordered; ++k)
            reordered = gone.contains(queue[k].id());
    }
    if (reordered) {
        replaceAll(queue);
        return;
    }
    removePositions(removed);
    showKept(queue, j, changed);
    insertNew();
}

void TransferQueueModel::removePositions(const std::vector<qsizetype>& positions)
{
    // The latest positions first, so that every run's positions are still those of the list
    // shown, no row before it having gone.
    for (size_t end = positions.size(); end > 0;) {
        size_t start = end - 1;
        while (start > 0 && positions[start - 1] == positions[start] - 1)
            --start;
        beginRemoveRows({}, rowAt(positions[end - 1]), rowAt(positions[start]));
        m_gone = std::span(positions).subspan(start);
        endRemoveRows();
        end = start;
    }
}

void TransferQueueModel::showKept(const TransferQueueView& queue, qsizetype kept, const std::vector<qsizetype>& changed)
{
    m_queue = queue;
    m_count = kept;
    m_gone = {};
    std::vector<int> rows;
    rows.reserve(changed.size());
    for (auto position = changed.rbegin(); position != changed.rend(); ++position)
        rows.push_back(rowAt(*position));
    forEachRun(rows, [&](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); });
}

// The jobs beyond those shown are new: on top.
void TransferQueueModel::insertNew()
{
    const qsizetype size = m_queue.size();
    if (m_count >= size)
        return;
    beginInsertRows({}, 0, int(size - m_count - 1));
    m_count = size;
    endInsertRows();
}

void TransferQueueModel::replaceAll(const TransferQueueView& queue)
{
    if (m_count > 0) {
        beginRemoveRows({}, 0, int(m_count) - 1);
        m_queue = TransferQueueView();
        m_count = 0;
        endRemoveRows();
    }
    m_queue = TransferQueueView();
    setQueue(queue);
}

qsizetype TransferQueueModel::queuePosition(qsizetype position) const
{
    // Before the k-th gone position lie g[k] - k of the shown jobs, which grows with k: the gone
    // positions before the one asked for are those with g[k] - k <= position.
    size_t low = 0;
    size_t high = m_gone.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (m_gone[middle] - qsizetype(middle) <= position)
            low = middle + 1;
        else
            high = middle;
    }
    return position + qsizetype(low);
}

const TransferSnapshot* TransferQueueModel::snapshotAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return &m_queue[queuePosition(rowCount() - 1 - row)];
}

int TransferQueueModel::rowOf(const QUuid& id) const
{
    const qsizetype shown = rowCount();
    for (qsizetype position = 0; position < shown; ++position)
        if (m_queue[queuePosition(position)].id() == id)
            return rowAt(position);
    return -1;
}

int TransferQueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_count - qsizetype(m_gone.size()));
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
