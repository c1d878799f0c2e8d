/*
 * Puts the sheet's conflicts before a list view without keeping a copy: queries read the sheet by
 * row number, and edits are written straight back to it. setData() changes one row and announces
 * that index, while setAll() and replaceNewerOnly() change the sheet first and then announce the
 * whole range through allChanged(). The sheet is held by reference and must outlive this model.
 */
#include "Panes/ConflictRowModel.hpp"

#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

ConflictRowModel::ConflictRowModel(ConflictSheetModel& sheet, QObject* parent) : QAbstractListModel(parent), m_sheet(sheet)
{
}

int ConflictRowModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_sheet.rowCount());
}

QVariant ConflictRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_sheet.rowCount())
        return {};
    const qsizetype row = index.row();
    switch (role) {
    case Qt::DisplayRole: return m_sheet.targetPath(row);
    case Qt::ToolTipRole: return plainToolTip(m_sheet.targetPath(row));
    case Qt::AccessibleTextRole: return m_sheet.targetPath(row);
    case Qt::AccessibleDescriptionRole:
        return m_sheet.sourceLine(row) + u"\n"_s + m_sheet.targetLine(row) + u"\n"_s
               + displayName(m_sheet.choice(row));
    case SourceLineRole: return m_sheet.sourceLine(row);
    case TargetLineRole: return m_sheet.targetLine(row);
    case ChoiceRole: return int(m_sheet.choice(row));
    case ChoiceTitleRole: return displayName(m_sheet.choice(row));
    case PickerNameRole: return m_sheet.pickerName(row);
    default: return {};
    }
}

bool ConflictRowModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int choice = value.toInt();
    // The bounds guard the sheet's unchecked row access and the lookup in allConflictChoices. The
    // number is a position in that array, while data() hands out the enum's value, so both must
    // keep the same order.
    if (!index.isValid() || index.row() >= m_sheet.rowCount() || role != ChoiceRole || choice < 0
        || choice >= int(allConflictChoices.size()))
        return false;
    m_sheet.setChoice(index.row(), allConflictChoices[size_t(choice)]);
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags ConflictRowModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags;
}

void ConflictRowModel::setAll(ConflictChoice choice)
{
    m_sheet.setAll(choice);
    allChanged();
}

void ConflictRowModel::replaceNewerOnly()
{
    m_sheet.replaceNewerOnly();
    allChanged();
}

void ConflictRowModel::allChanged()
{
    // With no rows there is no valid index to announce.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

} // namespace pemo
