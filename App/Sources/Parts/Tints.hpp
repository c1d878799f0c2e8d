#pragma once

// The semantic colours of the views on the widget palette, and symbols drawn in one of them.

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include "Tint.hpp"

namespace pemo {

QColor tintColor(Tint tint, const QPalette& palette);
// The symbol's picture at that size (in device-independent pixels) recoloured in the tint.
QPixmap tintedSymbol(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio = 1.0);

} // namespace pemo
