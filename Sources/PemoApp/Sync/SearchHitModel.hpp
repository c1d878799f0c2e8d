#pragma once

// The rows of the folder search's hit list, following its controller: hits appended as rows,
// a new search empties the list. Each row is one hit, identified by its path.

#include <QAbstractListModel>
#include <QPointer>

namespace pemo {

class SearchController;

class SearchHitModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        PathRole = Qt::UserRole + 1, // the hit's path, its identity
        FolderRole,                  // the folder it lies in
        SizeRole,                    // the size as text; empty for a folder
        SymbolRole,                  // "folder" or "doc"
    };

    explicit SearchHitModel(SearchController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The row of the hit with this path; -1 when there is none.
    int rowOf(const QString& path) const;

private:
    void follow();

    SearchController& m_controller;
    qsizetype m_rows = 0;
};

} // namespace pemo
