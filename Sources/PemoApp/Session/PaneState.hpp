#pragma once

// One file pane of a window's session: the folder shown, its listing, whether a listing is on
// its way, the selected paths and the filter typed. The session owns one per side and lists
// the folders; the views read the pane and set its selection and filter.
//
// The listing's fields (path, items, loading) are written by the session, which announces
// them with changed() once it has set all that goes together, so that the views see one
// consistent folder in the order of the session's own signals. Main thread only.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "Models.hpp"

namespace pemo {

// The items among `items` whose path is in `paths`, in listing order; at most `limit` unless
// it is negative. Pure, so that a selection of many rows can be read off the main thread.
QList<FileItem> itemsIn(const QList<FileItem>& items, const QSet<QString>& paths, qsizetype limit = -1);

class PaneState final : public QObject {
    Q_OBJECT

public:
    explicit PaneState(QString path, QObject* parent = nullptr);

    const QString& path() const { return m_path; }
    const QList<FileItem>& items() const { return m_items; }
    // A listing of the folder is on its way.
    bool loading() const { return m_loading; }
    const QSet<QString>& selection() const { return m_selection; }
    const QString& filter() const { return m_filter; }

    void setSelection(const QSet<QString>& paths);
    // Keeps only the paths that the listing holds: the selection across a new listing.
    void selectListed(const QSet<QString>& paths);
    void setFilter(const QString& filter);

    // The selected items in listing order; with a limit, only the first ones.
    QList<FileItem> selected(qsizetype limit = -1) const;

    // For the session; each takes effect silently until announce().
    void setPath(const QString& path) { m_path = path; }
    void setItems(QList<FileItem> items) { m_items = std::move(items); }
    void setLoading(bool loading) { m_loading = loading; }
    void announce();

Q_SIGNALS:
    // path, items or loading changed.
    void changed();
    void selectionChanged();
    void filterChanged();

private:
    QString m_path;
    QList<FileItem> m_items;
    bool m_loading = false;
    QSet<QString> m_selection;
    QString m_filter;
};

} // namespace pemo
