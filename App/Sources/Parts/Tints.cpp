/*
 * Maps a tint to a palette colour or a fixed one, and paints symbols in a given colour, keeping
 * the results in a static hash.
 */
#include "Parts/Tints.hpp"

#include <QHash>
#include <QPainter>

#include "Parts/Icons.hpp"

namespace pemo {

QColor tintColor(Tint tint, const QPalette& palette)
{
    QColor text = palette.color(QPalette::Text);
    switch (tint) {
    case Tint::accent:
        return palette.color(QPalette::Highlight);
    case Tint::secondary:
        text.setAlphaF(0.62f);
        return text;
    case Tint::tertiary:
        text.setAlphaF(0.42f);
        return text;
    case Tint::green:
        return QColor(0x28, 0xA7, 0x45);
    case Tint::orange:
        return QColor(0xF0, 0x8C, 0x00);
    case Tint::red:
        return QColor(0xD7, 0x26, 0x1E);
    }
    return text;
}

QPixmap tintedSymbol(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio)
{
    // Rows draw the same few symbols over and over.
    static QHash<QString, QPixmap> cache;
    // The key holds all that the call varies: the colour with its alpha, since secondary and
    // tertiary differ in nothing else, and the pixel ratio for screens of different scale.
    const QString key = symbol + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + color.name(QColor::HexArgb)
                        + QLatin1Char('|') + QString::number(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QPixmap pixmap = tintableSymbolIcon(symbol).pixmap(QSize(size, size), devicePixelRatio);
    if (!pixmap.isNull()) {
        QPainter painter(&pixmap);
        // SourceIn keeps the symbol's alpha and replaces its colour, so the fill reaches only the
        // drawn shape.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace pemo
