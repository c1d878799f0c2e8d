#pragma once

#include <QString>

namespace pemo {

// A leading "~" alone or followed by "/" stands for the user's home folder, "~name" (alone or
// followed by "/") for the home folder of the user of that name; any other path, and one
// naming an unknown user, is returned unchanged.
QString expandTilde(const QString& path);

} // namespace pemo
