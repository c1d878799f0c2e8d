/*
 * Shows the planned sync actions as checkable rows and passes the user's edits on to the sheet's
 * controller. Rows are read from a copy of the action list, which is replaced as a whole when the
 * plan is and updated row by row when the controller reports an edit. Edits therefore travel in a
 * circle: setData() calls the controller, and its signal brings the result back into the copy and
 * to the views.
 */
#include "Sync/SyncPreviewModel.hpp"

#include "ServerText.hpp"

#include "Sync/SyncSheetController.hpp"
#include "Sync/SyncSheetTexts.hpp"

namespace pemo {

SyncPreviewModel::SyncPreviewModel(SyncSheetController& controller, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller), m_actions(controller.actions().value_or(QList<SyncAction>()))
{
    // The copy is exchanged inside the reset, so views drop their old indexes together with the
    // old rows. A controller without actions yet gives an empty list.
    connect(&m_controller, &SyncSheetController::actionsReplaced, this, [this] {
        beginResetModel();
        m_actions = m_controller.actions().value_or(QList<SyncAction>());
        endResetModel();
    });
    connect(&m_controller, &SyncSheetController::actionEdited, this, [this](qsizetype row) {
        const SyncAction* edited = m_controller.actionAt(row);
        // A row that the controller no longer has, or that this copy does not hold, is ignored
        // instead of being written out of range.
        if (!edited || row >= m_actions.size())
            return;
        // The copy is updated before the signal, since views read the row again as soon as they
        // hear of it.
        m_actions[row] = *edited;
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed);
    });
}

int SyncPreviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_actions.size());
}

QVariant SyncPreviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_actions.size())
        return {};
    const SyncAction& action = m_actions.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return visibleControls(action.relativePath);
    case Qt::ToolTipRole: return plainToolTip(visibleControls(action.relativePath));
    case Qt::AccessibleTextRole: return SyncSheetTexts::includeLabel(visibleControls(action.relativePath));
    case Qt::CheckStateRole: return action.isEnabled ? Qt::Checked : Qt::Unchecked;
    case DetailRole: return SyncSheetTexts::detailLine(action);
    case SymbolRole: return SyncSheetTexts::operationSymbol(action.operation);
    case TintRole: return int(SyncSheetTexts::operationTint(action.operation));
    case OperationTitleRole: return SyncSheetTexts::operationTitle(action.operation);
    case ConflictRole: return action.operation == SyncOperation::conflict;
    case SourceRole: return int(action.conflictSource);
    case ResolutionRole: return int(action.resolution);
    // The choices depend on the single action, so they are worked out per row and handed over as
    // integers, the same form in which setData() takes the chosen one back.
    case ResolutionsRole: {
        QVariantList offered;
        for (const ConflictResolution resolution : SyncPlanner::resolutions(action))
            offered << int(resolution);
        return offered;
    }
    default: return {};
    }
}

bool SyncPreviewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_actions.size())
        return false;
    const qsizetype row = index.row();
    switch (role) {
    // Only a full check enables the action; a partial one, value 1, disables it just as an
    // unchecked box does.
    case Qt::CheckStateRole: m_controller.setActionEnabled(row, value.toInt() == Qt::Checked); return true;
    case SourceRole:
        // Source and resolution have a meaning for conflicts alone, so other rows refuse them and
        // the controller is not called.
        if (m_actions.at(row).operation != SyncOperation::conflict)
            return false;
        m_controller.setConflictSource(row, SyncSide(value.toInt()));
        return true;
    case ResolutionRole:
        if (m_actions.at(row).operation != SyncOperation::conflict)
            return false;
        m_controller.setResolution(row, ConflictResolution(value.toInt()));
        return true;
    default: return false;
    }
}

Qt::ItemFlags SyncPreviewModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    // The editable flag follows the same rule as setData(): rows without a conflict offer just
    // their check box.
    if (m_actions.at(index.row()).operation == SyncOperation::conflict)
        flags |= Qt::ItemIsEditable;
    return flags;
}

} // namespace pemo
