#pragma once

#include <QString>

namespace pemo {

// A leading "~" alone or followed by "/" stands for the user's home folder; any other path,
// "~user" included, is returned unchanged.
QString expandTilde(const QString& path);

} // namespace pemo
