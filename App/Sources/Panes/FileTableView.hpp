#pragma once

// The table of one pane's files over a FileTableModel: sortable, resizable and movable
// columns whose widths are remembered per side, rows selected in any number, a context menu
// that follows the clicked row, the table's own keys, and drag and drop by the model's rules.
// It decides nothing about files: it reports what the user does through its signals and the
// model's drop signals.

#include <QMenu>
#include <QPointer>
#include <QTableView>

#include <array>
#include <functional>

#include "MenuEntry.hpp"
#include "Panes/FileTableModel.hpp"

namespace pemo {

class FileTableView final : public QTableView {
    Q_OBJECT

public:
    // `label` is the table's accessible name.
    FileTableView(FileTableModel* model, const QString& label, QWidget* parent = nullptr);

    FileTableModel* fileModel() const { return m_model; }
    // Supplies the context menu's entries each time it opens; no entries, no menu.
    void setMenuProvider(std::function<QList<MenuEntry>()> provider) { m_menuProvider = std::move(provider); }
    // The context menu while it is open.
    QMenu* openMenu() const { return m_menu; }

Q_SIGNALS:
    void openRequested(const pemo::FileItem& item);
    void renameRequested(const pemo::FileItem& item);
    void previewRequested(const pemo::FileItem& item);
    void goUpRequested();
    // The table takes the keyboard focus.
    void focused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;

private:
    // The row a drop at this viewport point is onto, or -1 for the table itself.
    int dropRow(const QPoint& position) const;
    std::optional<Qt::DropAction> dropOperation(const QDropEvent& event, int row) const;
    void setDropHighlight(std::optional<int> row);
    void setUpColumns();
    void keepPlace();
    // The smallest width of a column: its layout's, or what shows its texts whole.
    int smallestWidth(int column) const;

    FileTableModel* const m_model;
    const QString m_autosaveKey;
    std::function<QList<MenuEntry>()> m_menuProvider;
    QPointer<QMenu> m_menu;
    std::optional<int> m_dropHighlight; // -1: the whole table
    int m_viewportWidth = 0;
    bool m_fitting = false;                 // the table sets the widths, not the user
    std::array<int, 4> m_squeezed{};        // what each column gave way, by FileTableColumn
    std::array<int, 4> m_smallest{};        // smallestWidth() by FileTableColumn
    // Across a reset of the rows: the paths of the top and the current row.
    QString m_keptTop;
    QString m_keptCurrent;
    int m_keptColumn = 0;

};

} // namespace pemo
