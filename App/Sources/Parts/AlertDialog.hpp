#pragma once

// One modal question drawn from an AlertSpec: an icon of its style, the message, the
// explanation, an optional hidden or plain text field and check box, and the buttons with
// the first rightmost. Return presses the default button, Escape and closing choose the
// cancel button.

#include <QDialog>

#include "Seams/PromptService.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pemo {

class AlertDialog : public QDialog {
    Q_OBJECT

public:
    AlertDialog(AlertSpec spec, QWidget* parent = nullptr);

    const AlertSpec& spec() const { return m_spec; }
    QLineEdit* field() const { return m_field; }
    QCheckBox* checkBox() const { return m_checkBox; }
    // In the order of the alert's buttons.
    const QList<QPushButton*>& buttons() const { return m_buttons; }

    // Closes the dialog with its cancel button.
    void reject() override;

Q_SIGNALS:
    // Once, when a button ends the dialog.
    void answered(pemo::AlertAnswer answer);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose(int button);

    AlertSpec m_spec;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_checkBox = nullptr;
    QList<QPushButton*> m_buttons;
    bool m_answered = false;
};

} // namespace pemo
