#pragma once

// The few text styles of the windows, derived from the application's font.

#include <QFont>

class QWidget;

namespace pemo {

// The caption size, about 85 % of the body text.
QFont captionFont();
QFont captionMonospaceFont();
QFont monospaceFont();
// Draws the widget's text in the secondary colour (also the text of an edit field).
void setSecondary(QWidget* widget);

} // namespace pemo
