#pragma once

// The rows of the synchronisation preview, one per planned action in the preview's order,
// following the sheet's controller: a new or dropped preview resets them, an edited action
// changes its row. A row's check state is the action's isEnabled; a conflict's winning side
// and settlement are edited through their roles. Every edit goes to the controller.

#include <QAbstractListModel>
#include <QList>

#include "SyncPlanner.hpp"

namespace pemo {

class SyncSheetController;

class SyncPreviewModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        DetailRole = Qt::UserRole + 1, // "<operation> – <reason><sizes>"
        SymbolRole,                    // the operation's symbol name
        TintRole,                      // the operation's Tint, as int
        ConflictRole,                  // bool
        SourceRole,                    // SyncSide, as int; editable for a conflict
        ResolutionRole,                // ConflictResolution, as int; editable for a conflict
        ResolutionsRole,               // the settlements offered, QVariantList of int
        OperationTitleRole,            // the operation's name
    };

    explicit SyncPreviewModel(SyncSheetController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    SyncSheetController& m_controller;
    QList<SyncAction> m_actions;
};

} // namespace pemo
