#pragma once

// What a screen reader hears for the controls of a window: a combo box, spin box or check box
// must be known by its label, never by nothing, by its current value or by an internal name.
// On Linux a combo box is read by its current entry, so its label comes from a labelled-by
// relation (a label whose buddy it is).

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

namespace pemo::testing {

// A name a developer gave, not a person: an icon or object name such as "folder.fill",
// "network-server-symbolic", "qt_spinbox_lineedit" or "sourceChosen".
inline bool isInternalName(const QString& name)
{
    static const QRegularExpression internal(QStringLiteral(R"(^(qt_\w*|[a-z][a-z0-9]*([._-][a-z0-9]+)+|[a-z]+[A-Z]\w*)$)"));
    return internal.match(name.trimmed()).hasMatch();
}

// The label a screen reader gives the control: its labelled-by relation, else its name.
inline QString spokenLabel(QWidget* control)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    if (!accessible)
        return {};
    for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
        Q_UNUSED(relation);
        const QString text = label->text(QAccessible::Name).trimmed();
        if (!text.isEmpty())
            return text;
    }
    if (qobject_cast<QComboBox*>(control))
        return {}; // its name is its current entry
    return accessible->text(QAccessible::Name).trimmed();
}

// Each visible combo box, spin box and check box under root without a label, as
// "<class> '<what it is read as>'".
inline QStringList unlabelledControls(QWidget* root)
{
    QStringList found;
    for (QWidget* control : root->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(root)
            || !(qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control)
                 || qobject_cast<QCheckBox*>(control)))
            continue;
        const QString label = spokenLabel(control);
        if (label.isEmpty() || isInternalName(label))
            found << QString::fromLatin1(control->metaObject()->className()) + QStringLiteral(" '") + label
                         + QStringLiteral("' ") + control->accessibleName();
    }
    return found;
}

} // namespace pemo::testing
