/*
 * Derives the caption and fixed-width fonts from the application font anew on each call, so a
 * caller that keeps a font does not follow later changes.
 */
#include "Fonts.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace pemo {

namespace {

qreal captionPoints()
{
    return QApplication::font().pointSizeF() * 0.85;
}

} // namespace

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(captionPoints());
    return font;
}

// The system's fixed font brings its own size; it gets the body size so that both line up in one
// view.
QFont monospaceFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF());
    return font;
}

QFont captionMonospaceFont()
{
    QFont font = monospaceFont();
    font.setPointSizeF(captionPoints());
    return font;
}

void setSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget->setPalette(palette);
}

} // namespace pemo
