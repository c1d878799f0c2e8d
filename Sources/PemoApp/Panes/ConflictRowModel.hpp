#pragma once

// The rows of the existing-file sheet for a list view, one per conflict in the prompt's
// order, over the sheet's ConflictSheetModel: the target path, both sides described and the
// row's choice, which is the one editable role. The for-all rules go through here too, so
// that every changed row is announced.

#include <QAbstractListModel>

#include "Panes/ConflictSheetModel.hpp"

namespace pemo {

class ConflictRowModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SourceLineRole = Qt::UserRole + 1,
        TargetLineRole,
        ChoiceRole,      // ConflictChoice, as int; editable
        ChoiceTitleRole, // the choice's name
        PickerNameRole,  // the accessible name of the row's picker
    };

    explicit ConflictRowModel(ConflictSheetModel& sheet, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setAll(ConflictChoice choice);
    void replaceNewerOnly();

private:
    void allChanged();

    ConflictSheetModel& m_sheet;
};

} // namespace pemo
