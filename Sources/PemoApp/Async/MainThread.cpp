/*
 * Both functions take the thread of the QCoreApplication as the main one.
 */
#include "Async/MainThread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace pemo {

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool postToMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // With app as context, a queued fn is discarded if app is destroyed first.
    return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace pemo
