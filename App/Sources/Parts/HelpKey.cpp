/*
 * Sees the events of the whole application and, when the platform's help key is pressed in a
 * widget, calls the stored function and keeps the event from going further.
 */
#include "Parts/HelpKey.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace pemo {

HelpKey::HelpKey(std::function<void()> openHelp, QObject* parent) : QObject(parent), m_openHelp(std::move(openHelp))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event)
{
    // A key press reaches a QWindow before its widget; only the widget's is taken.
    if (event->type() == QEvent::KeyPress && m_openHelp && qobject_cast<QWidget*>(watched)
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::HelpContents)) {
        m_openHelp();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pemo
