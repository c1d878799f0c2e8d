#pragma once

// Finding the controls of a dialog by their accessible names and typing into them, as the
// dialog tests do; screenshots go to the build tree for review.

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <QtTest>

namespace pemo::testing {

template <typename T> T* named(QWidget* root, const QString& name)
{
    for (T* widget : root->findChildren<T*>())
        if (widget->accessibleName() == name)
            return widget;
    qWarning("no control named %s", qPrintable(name));
    return nullptr;
}

// Replaces the field's text key by key.
inline void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

inline void saveGrab(QWidget* widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/dialogs");
    QDir().mkpath(folder);
    QTest::qWait(50); // lets the layouts follow rows that were just shown or hidden
    widget->grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace pemo::testing
