#pragma once

// Icons from the desktop's theme. Offscreen and on a bare X server no theme is announced, so
// the start-up names one and the folders to find it in.

#include <QIcon>
#include <QString>

namespace pemo {

// Makes the theme's icons findable: the XDG data folders' icon folders on the search path and
// "Adwaita" as the theme when the platform names none.
void setUpIconTheme();

} // namespace pemo
