#pragma once

// What a screen reader hears for the controls of a window: every control it can move to must be
// known by a name for a person, never by nothing or by an internal name, and a combo box, spin
// box or check box by its label, not by its current value. On Linux a combo box is read by its
// current entry, so its label comes from a labelled-by relation (a label whose buddy it is).

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace pemo::testing {

// A name a developer gave, not a person: an icon or object name such as "folder.fill",
// "network-server-symbolic", "qt_spinbox_lineedit" or "sourceChosen", or a text still in its
// markup ("**Ctrl+K** connects", "the program `ssh`", "<b>bold</b>"), which is read out with
// its marks.
inline bool isInternalName(const QString& name)
{
    static const QRegularExpression internal(QStringLiteral(R"(^(qt_\w*|[a-z][a-z0-9]*([._-][a-z0-9]+)+|[a-z]+[A-Z]\w*)$)"));
    static const QRegularExpression markup(QStringLiteral(R"(\*\*|`|</?[a-zA-Z][^>]*>)"));
    return internal.match(name.trimmed()).hasMatch() || markup.match(name).hasMatch();
}

// The label a screen reader gives the control: its labelled-by relation, else its name; a
// combo box has no name of its own to give, that is its current entry.
inline QString spokenName(QAccessibleInterface* accessible)
{
    if (!accessible)
        return {};
    for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
        Q_UNUSED(relation);
        const QString text = label->text(QAccessible::Name).trimmed();
        if (!text.isEmpty())
            return text;
    }
    if (accessible->role() == QAccessible::ComboBox)
        return {};
    return accessible->text(QAccessible::Name).trimmed();
}

inline QString spokenLabel(QWidget* control)
{
    return spokenName(QAccessible::queryAccessibleInterface(control));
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

// Each control under root that a screen reader can move the focus to, found by walking its
// accessibility tree as the reader does (rows and cells of views included), whose spoken name
// is empty or a developer's: "<role> '<name>' <class> <object name> in <named ancestor>".
inline QStringList unnamedControls(QWidget* root)
{
    QStringList found;
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    const std::function<void(QAccessibleInterface*, const QString&)> walk = [&](QAccessibleInterface* node,
                                                                               const QString& within) {
        if (!node || !node->isValid() || node->state().invisible)
            return;
        const QString name = spokenName(node);
        // An item of a list or table is read by its content (a file called "index.html"):
        // only an empty one says nothing.
        const bool item = node->role() == QAccessible::Cell || node->role() == QAccessible::ListItem
                          || node->role() == QAccessible::TreeItem || node->role() == QAccessible::Row;
        if (node->state().focusable && (name.isEmpty() || (!item && isInternalName(name)))) {
            const QObject* object = node->object();
            found << QString::fromLatin1(roles.valueToKey(node->role())) + QStringLiteral(" '") + name
                         + QStringLiteral("' ")
                         + (object ? QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName()
                                   : QString())
                         + QStringLiteral(" in ") + within;
        }
        const QString inner = name.isEmpty() ? within : name;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), inner);
    };
    walk(QAccessible::queryAccessibleInterface(root), root->windowTitle());
    return found;
}

// Each visible image and scroll bar under root, which a screen reader reads out as it walks the
// window, whose name says nothing to a person: none, a developer's, or only what it is
// ("icon", "image"): "<role> '<name>' <class> in <named ancestor>".
inline QStringList unnamedImages(QWidget* root)
{
    QStringList found;
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    const std::function<void(QAccessibleInterface*, const QString&)> walk = [&](QAccessibleInterface* node,
                                                                               const QString& within) {
        if (!node || !node->isValid() || node->state().invisible)
            return;
        const QString name = spokenName(node);
        const bool looked = node->role() == QAccessible::Graphic || node->role() == QAccessible::ScrollBar;
        const QString lower = name.toLower();
        // The program's icon is called by the program's name, which reads like a developer's.
        const bool programName = name == QStringLiteral("ftp-pemo");
        if (looked && (name.isEmpty() || (isInternalName(name) && !programName) || lower == QStringLiteral("icon")
                       || lower == QStringLiteral("image"))) {
            const QObject* object = node->object();
            found << QString::fromLatin1(roles.valueToKey(node->role())) + QStringLiteral(" '") + name
                         + QStringLiteral("' ")
                         + (object ? QString::fromLatin1(object->metaObject()->className()) : QString())
                         + QStringLiteral(" in ") + within;
        }
        const QString inner = name.isEmpty() ? within : name;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), inner);
    };
    walk(QAccessible::queryAccessibleInterface(root), root->windowTitle());
    return found;
}

} // namespace pemo::testing
