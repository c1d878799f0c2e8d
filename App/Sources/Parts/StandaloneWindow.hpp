#pragma once

// What the application's windows beside the main window (settings, help, licences) share:
// a screen reader announces them as windows, Escape and Ctrl+W close them, they open over the
// window they were asked from and stay on the screen.

class QWidget;

namespace pemo {

// To be called by the window's constructor.
void setUpStandaloneWindow(QWidget* window);

// Centres the window's frame over the anchor's, on the anchor's screen; nothing without an
// anchor.
void placeOver(QWidget* window, const QWidget* anchor);

} // namespace pemo
