#pragma once

// One line of the synchronisation preview: the switch that includes the change, the
// operation's symbol, the path with what will happen and why, and for a conflict the side
// that wins and the settlement. The row edits nothing itself; it reports each choice.

#include <QWidget>

#include "SyncPlanner.hpp"

class QCheckBox;
class QComboBox;
class QLabel;

namespace pemo {

class ElidedLabel;

class SyncRow final : public QWidget {
    Q_OBJECT

public:
    explicit SyncRow(const SyncAction& action, QWidget* parent = nullptr);

    // Shows the action as it now is.
    void show(const SyncAction& action);

    QCheckBox* includeSwitch() const { return m_include; }
    // Null unless the action is a conflict.
    QComboBox* directionPicker() const { return m_direction; }
    QComboBox* resolutionPicker() const { return m_resolution; }
    QString detailText() const;

Q_SIGNALS:
    void enabledChosen(bool enabled);
    void sourceChosen(pemo::SyncSide source);
    void resolutionChosen(pemo::ConflictResolution resolution);

private:
    QCheckBox* m_include = nullptr;
    QLabel* m_symbol = nullptr;
    ElidedLabel* m_path = nullptr;
    QLabel* m_detail = nullptr;
    QComboBox* m_direction = nullptr;
    QComboBox* m_resolution = nullptr;
};

} // namespace pemo
