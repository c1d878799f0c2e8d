/*
 * Shows files selected in the desktop's file manager through an asynchronous D-Bus call. Without a
 * session bus, or when the reply is an error, it opens the folder of the first path instead,
 * through openInBackground().
 */
#include "FileManager.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

#include "LinuxPlatform.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

void openFolder(const QString& path)
{
    openInBackground(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

void revealInFileManager(const QString& path) { revealInFileManager(QStringList{path}); }

void revealInFileManager(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const QString path = paths.front();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    QStringList urls;
    for (const QString& each : paths)
        urls.append(QUrl::fromLocalFile(each).toString());
    // ShowItems takes the URIs and then a startup id, left empty here.
    call << urls << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The reply arrives after this function has returned, so the lambda holds its own copy of the
    // path, and the watcher, which has no parent, is deleted there.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            openFolder(path);
        finished->deleteLater();
    });
}

} // namespace pemo
