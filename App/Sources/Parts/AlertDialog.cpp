/*
 * Draws an AlertSpec as a dialog and reports one answer for it. A button's click goes straight to
 * choose(), Escape and closing the window get there through reject(). choose() collects the
 * field's text and the check box, emits answered and then ends the dialog; m_answered makes a
 * second call do nothing.
 */
#include "Parts/AlertDialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Prompts/AlertText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A secure field outranks the style: a critical alert that asks for a password shows the key, not
// the octagon.
QIcon alertIcon(const AlertSpec& spec)
{
    if (spec.secureField)
        return symbolIcon(u"key"_s);
    switch (spec.style) {
    case AlertSpec::Style::critical: return symbolIcon(u"exclamationmark.octagon"_s);
    case AlertSpec::Style::warning: return symbolIcon(u"exclamationmark.triangle"_s);
    case AlertSpec::Style::informational: break;
    }
    return symbolIcon(u"info.circle"_s);
}

QLabel* alertLabel(const QString& text, QWidget* parent)
{
    // A long word (a link) would make the label as wide as itself.
    return plainLabel(alertText(text), parent, {.named = true, .selectable = true});
}

} // namespace

AlertDialog::AlertDialog(AlertSpec spec, QWidget* parent) : QDialog(parent), m_spec(std::move(spec))
{
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(m_spec.message);
    setAccessibleName(m_spec.message);

    auto* icon = new QLabel(this);
    icon->setPixmap(alertIcon(m_spec).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    // Named by what the alert says, as its window is.
    icon->setAccessibleName(m_spec.message);

    auto* message = alertLabel(m_spec.message, this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = alertLabel(m_spec.informative, this);
    // Every alert is as wide as one with an explanation: a question alone would wrap into a
    // narrow column whose window cuts its title.
    message->setMinimumWidth(460);
    informative->setMinimumWidth(460);

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    // The empty explanation is a child of the dialog all the same. Outside the layout it would
    // appear in the top left corner with the dialog, hence the hide().
    if (!m_spec.informative.isEmpty())
        text->addWidget(informative);
    else
        informative->hide();
    // With both kinds of field asked for, the secure one wins and the text of textField is not
    // filled in.
    if (m_spec.secureField || m_spec.textField) {
        m_field = new QLineEdit(this);
        if (m_spec.secureField)
            m_field->setEchoMode(QLineEdit::Password);
        else
            m_field->setText(*m_spec.textField);
        m_field->setMinimumSize(280, 24);
        m_field->setAccessibleName(m_spec.message);
        text->addWidget(m_field);
    }
    if (m_spec.checkBox) {
        m_checkBox = new QCheckBox(*m_spec.checkBox, this);
        m_checkBox->setAccessibleName(*m_spec.checkBox);
        text->addWidget(m_checkBox);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int i = 0; i < m_spec.buttons.size(); ++i) {
        auto* button = new QPushButton(m_spec.buttons[i], this);
        button->setAccessibleName(m_spec.buttons[i]);
        // Push buttons in a QDialog are auto-default, so a focused one would take Return for
        // itself. Without that, Return stays with the default button.
        button->setAutoDefault(false);
        if (i == m_spec.defaultButton)
            button->setDefault(true);
        if (m_spec.destructiveButton == i) {
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, QColor(0xD7, 0x00, 0x15));
            button->setPalette(palette);
        }
        connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
        m_buttons.append(button);
    }
    // The first button is the rightmost.
    for (auto it = m_buttons.crbegin(); it != m_buttons.crend(); ++it)
        row->addWidget(*it);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(row);
    // The dialog follows the size its contents ask for and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

}

void AlertDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // So that the person can type at once.
    if (m_field) {
        m_field->setFocus();
        // With everything selected, the first key typed replaces a prefilled text.
        m_field->selectAll();
    }
    else if (m_spec.defaultButton >= 0 && m_spec.defaultButton < m_buttons.size())
        m_buttons[m_spec.defaultButton]->setFocus();
}

// Does not call QDialog::reject(): choose() ends the dialog with done(), so that a cancel also
// emits answered.
void AlertDialog::reject()
{
    choose(m_spec.cancelButton);
}

void AlertDialog::choose(int button)
{
    if (m_answered)
        return;
    // Set before the signal, so that a slot that closes the dialog comes back here without a
    // second answer.
    m_answered = true;
    // The text is copied into the answer before the field is cleared. Without a field it is empty,
    // without a check box the last value is false.
    AlertAnswer answer{button, m_field ? m_field->text() : QString(), m_checkBox && m_checkBox->isChecked()};
    if (m_field)
        m_field->clear();
    // Emitted before done(), which may set off the dialog's deletion. With cancelButton 1, button
    // 0 ends as Accepted and button 1 as Rejected.
    Q_EMIT answered(answer);
    done(button == m_spec.cancelButton ? QDialog::Rejected : QDialog::Accepted);
}

} // namespace pemo
