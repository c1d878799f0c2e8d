#pragma once

// The rows of one pane's file table: a listing in the table's own order, narrowed by the
// pane's filter, with the selection kept as the paths of the selected items.
//
// The selection the pane binds to is a set of paths. The model pushes it into its selection
// model whenever the rows change, and reads the selection model back (by walking its
// ranges) when the user changes it, so that the two never chase each other.

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

#include "Models.hpp"
#include "PaneSide.hpp"
#include "Panes/FileTableSort.hpp"

namespace pemo {

class PaneState;

class FileTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role {
        // The MIME type the row's icon stands for: "inode/directory" for a folder, else the
        // type the name's extension names, "application/octet-stream" when none.
        ContentTypeRole = Qt::UserRole + 1,
        // The cell's text is drawn in the secondary colour: every cell but the names of
        // visible items.
        SecondaryTextRole,
        PathRole,
    };

    FileTableModel(PaneSide side, const QUuid& session, QObject* parent = nullptr);

    PaneSide side() const { return m_side; }
    const QUuid& session() const { return m_session; }

    // Where the rows are made from the listing, the order and the filter. A window's table
    // prepares them in the background: each change there (a listing, a keystroke in the
    // filter, a click on a header) is ranked, sorted and filtered off the main thread and
    // swapped in once ready, unless a newer change was asked for meanwhile, which supersedes
    // it. The main thread then only swaps the rows and marks the selection.
    enum class Preparation { now, inBackground };
    void setPreparation(Preparation preparation) { m_preparation = preparation; }

    // Sorts and shows the items, unless they equal the ones shown already.
    void setItems(const QList<FileItem>& items);

    // The rows of a listing in the table's order, made anywhere (prepare is pure), shown by
    // setPrepared. What it holds already (ranks, the sorted order) is kept.
    struct Prepared {
        QList<FileItem> items;
        std::vector<qsizetype> ranks;
        std::vector<qsizetype> sorted;
        std::optional<FileTableColumn> key;
        Qt::SortOrder order = Qt::AscendingOrder;
        QString filter;
        std::vector<qsizetype> rows; // sorted, narrowed by the filter
        // The paths of the rows, made with them, so that selecting every row (a hundred
        // thousand, say) takes no set to build on the main thread. Another order keeps them.
        QSet<QString> rowPaths;
        bool pathsMade = false;
        // The rows of these selected paths.
        QSet<QString> selection;
        std::vector<int> selectedRows;
        bool ranked = false;
        bool ordered = false;
        bool filtered = false;
        // Equals what was shown when it was asked for: nothing to swap.
        bool unchanged = false;
    };
    static Prepared prepare(QList<FileItem> items, std::optional<FileTableColumn> key, Qt::SortOrder order);
    // Makes what the prepared rows still lack.
    static void complete(Prepared& prepared);
    // Shows the listing; one prepared for another order or filter than the table's is
    // completed for them first.
    void setPrepared(Prepared prepared);
    // The listing shown.
    const QList<FileItem>& items() const { return m_source; }
    // Rows asked for are still being prepared in the background.
    bool isPreparing() const { return m_preparing; }
    // Shows only the items whose names match the pattern (Glob::matches).
    void setFilter(const QString& pattern);
    // The filter asked for; the rows follow it once prepared.
    const QString& filter() const { return m_filter; }
    // How the modified column writes a date; a short local date and time unless set.
    void setDateText(std::function<QString(const QDateTime&)> dateText);

    // The item of a row; null beyond the rows.
    const FileItem* itemAt(int row) const;
    std::optional<FileTableColumn> sortKey() const { return m_sortKey; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // For the view: the selection the model keeps in step with the paths.
    QItemSelectionModel* selectionModel() { return &m_selectionModel; }
    // The selected paths, including those that no row shows now.
    const QSet<QString>& selection() const { return m_selection; }
    // Selects the rows of these paths (when that changes what is selected) and keeps the
    // paths, also those that no row shows.
    void setSelection(const QSet<QString>& paths);
    // The selected rows' items in row order.
    QList<FileItem> selectedItems() const;
    // How many items of the listing are selected, also those that no row shows, and the
    // bytes of their files.
    struct SelectedTotal {
        qsizetype count = 0;
        qint64 bytes = 0;
    };
    SelectedTotal selectedTotal() const;
    // The row that shows the path; -1 when none does.
    int rowOf(const QString& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the first sort column counts; a column beyond the four orders by name A to Z.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QStringList mimeTypes() const override;
    // The rows of the indexes in row order: server paths under our own type, local files as
    // file URLs. Null without rows.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

    // The operation a drop of `data` onto `row` (-1: the table itself) would have, or none
    // when it is refused. Only a folder row is a target; any other row stands for the table.
    std::optional<Qt::DropAction> dropOperation(const QMimeData& data, int row, bool sameTable) const;
    // Reports an accepted drop through remoteItemsDropped or filesDropped; false when the
    // data holds neither.
    bool drop(const QMimeData& data, int row, Qt::DropAction operation);

Q_SIGNALS:
    // Rows prepared in the background are shown now.
    void itemsShown();
    // New rows are shown, with their selection.
    void rowsShown();
    // The user changed the selection to these paths.
    void selectionEdited(const QSet<QString>& paths);
    // The user selected something: the table's pane becomes the active one.
    void focusWanted();
    // `operation` is the one shown to the user; for files a copy unless they were moved
    // within this table.
    void remoteItemsDropped(const QStringList& paths, const std::optional<FileItem>& folder, Qt::DropAction operation);
    void filesDropped(const QStringList& paths, const std::optional<FileItem>& folder, Qt::DropAction operation);

private:
    // Asks for the rows of the wanted listing, order and filter, now or in the background.
    void request(bool newItems, bool inBackground);
    void show(Prepared prepared);
    void applySelection(bool force, const std::vector<int>* rows = nullptr);
    std::vector<int> selectedRows() const;
    const FileItem* folderAt(int row) const;
    void userChangedSelection();

    const PaneSide m_side;
    const QUuid m_session;
    Preparation m_preparation = Preparation::now;
    // Shown:
    QList<FileItem> m_source;
    std::vector<qsizetype> m_nameRanks; // of m_source
    std::vector<qsizetype> m_sorted;    // m_source in the shown order
    std::vector<qsizetype> m_rows;      // m_sorted narrowed by the shown filter
    QSet<QString> m_rowPaths;           // the paths of m_rows
    std::optional<FileTableColumn> m_shownKey = FileTableColumn::name;
    Qt::SortOrder m_shownOrder = Qt::AscendingOrder;
    QString m_shownFilter;
    // Wanted, shown once prepared:
    QList<FileItem> m_wanted;
    QString m_filter;
    std::optional<FileTableColumn> m_sortKey = FileTableColumn::name;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::function<QString(const QDateTime&)> m_dateText;
    QSet<QString> m_selection;
    QItemSelectionModel m_selectionModel;
    bool m_syncingSelection = false;
    quint64 m_itemsGeneration = 0; // each request; a late background one is dropped
    bool m_preparing = false;
};

// What a window's table shows of its pane: the pane's whole listing and its filter, which the
// table sorts and narrows itself (off the main thread with Preparation::inBackground).
void showListing(FileTableModel& model, const PaneState& pane);

} // namespace pemo
