#pragma once

// The sheet that edits the read, write and execute bits of one server item: a grid of
// checkboxes, the octal field that follows them and sets them when it parses, the symbolic
// form, Cancel and Apply. Apply reports the mode to send (the item's special bits kept) unless
// it is the item's mode already, then closes.

#include <QDialog>

#include "Panes/PermissionsEditor.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pemo {

class PermissionsSheet final : public QDialog {
    Q_OBJECT

public:
    explicit PermissionsSheet(const FileItem& item, QWidget* parent = nullptr);

    const PermissionsEditor& editor() const { return m_editor; }
    QCheckBox* checkbox(PermissionsEditor::Row row, PermissionsEditor::Column column) const;
    QLineEdit* octalField() const { return m_octal; }
    QLabel* symbolicLabel() const { return m_symbolic; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    // Apply with a mode that differs from the item's.
    void applied(quint16 mode);

private:
    void showMode();

    PermissionsEditor m_editor;
    QList<QCheckBox*> m_boxes; // rows owner, group, others; columns read, write, execute
    QLineEdit* m_octal = nullptr;
    QLabel* m_symbolic = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace pemo
