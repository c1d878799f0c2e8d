#pragma once

#include <QString>

namespace pemo {

// Asks the desktop's file manager to show the file selected
// (org.freedesktop.FileManager1.ShowItems); without one, or when it refuses, opens the
// file's folder. Returns at once; whether the file still exists is left to the file manager.
void revealInFileManager(const QString& path);

} // namespace pemo
