#pragma once

// Showing files in the desktop's file manager, the one way the application reveals a file:
// over D-Bus where a file manager answers, else by opening the folder.

#include <QString>
#include <QStringList>

namespace pemo {

// Asks the desktop's file manager to show the file selected
// (org.freedesktop.FileManager1.ShowItems); without one, or when it refuses, opens the
// file's folder. Returns at once; whether the file still exists is left to the file manager.
void revealInFileManager(const QString& path);
// The same for several files; without a file manager the first file's folder opens.
void revealInFileManager(const QStringList& paths);

} // namespace pemo
