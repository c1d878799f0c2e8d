#include "Session/PaneState.hpp"

namespace pemo {

QList<FileItem> itemsIn(const QList<FileItem>& items, const QSet<QString>& paths, qsizetype limit)
{
    QList<FileItem> chosen;
    if (paths.isEmpty())
        return chosen;
    for (const FileItem& item : items) {
        if (chosen.size() == limit)
            break;
        if (paths.contains(item.path))
            chosen.append(item);
    }
    return chosen;
}

PaneState::PaneState(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {}

void PaneState::setSelection(const QSet<QString>& paths)
{
    if (paths == m_selection)
        return;
    m_selection = paths;
    Q_EMIT selectionChanged();
}

void PaneState::selectListed(const QSet<QString>& paths)
{
    if (paths.isEmpty()) {
        setSelection({});
        return;
    }
    // A listing names each path once: when it holds as many of the paths as there are, it
    // holds them all, and the selection, which a reload keeps tens of thousands of, stays
    // the very set it is.
    qsizetype found = 0;
    for (const FileItem& item : m_items)
        found += paths.contains(item.path) ? 1 : 0;
    if (found == paths.size()) {
        setSelection(paths);
        return;
    }
    QSet<QString> listed;
    listed.reserve(found);
    for (const FileItem& item : m_items)
        if (paths.contains(item.path))
            listed.insert(item.path);
    setSelection(listed);
}

void PaneState::setFilter(const QString& filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
}

QList<FileItem> PaneState::selected(qsizetype limit) const
{
    return itemsIn(m_items, m_selection, limit);
}

void PaneState::announce()
{
    Q_EMIT changed();
}

} // namespace pemo
