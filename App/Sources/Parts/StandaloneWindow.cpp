#include "Parts/StandaloneWindow.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeySequence>
#include <QList>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

#include "Parts/RememberedGeometry.hpp"

namespace pemo {

namespace {

constexpr const char* standaloneProperty = "pemoStandaloneWindow";

// Qt gives a plain widget the role of a client area, which AT-SPI reads as a "filler".
QAccessibleInterface* windowInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || !widget->property(standaloneProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void setUpStandaloneWindow(QWidget* window)
{
    static const bool installed = [] {
        QAccessible::installFactory(windowInterface);
        return true;
    }();
    (void)installed;
    window->setProperty(standaloneProperty, true);
    keepOnScreen(window);
    // Ctrl+W as the main window has it, whatever the platform's key scheme makes of Close.
    QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& close : QKeySequence::keyBindings(QKeySequence::Close))
        if (!keys.contains(close))
            keys.append(close);
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}

void placeOver(QWidget* window, const QWidget* anchor)
{
    if (!anchor)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(anchor->frameGeometry().center());
    window->move(frame.topLeft());
    fitOntoScreen(window);
}

} // namespace pemo
