#pragma once

// The semantic colours a view draws in; the widgets map them onto the palette.

namespace pemo {

enum class Tint { accent, secondary, tertiary, green, orange, red };

} // namespace pemo
