/*
 * Keeps the whole text in m_fullText and gives QLabel a shortened copy whenever the text, the mode
 * or the size changes, so text() returns only what is drawn.
 */
#include "Parts/ElidedLabel.hpp"

#include <QResizeEvent>

#include "ServerText.hpp"

namespace pemo {

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored lets a layout make the label narrower than its text, which is when shortening is
    // needed.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = visibleControls(text);
    setToolTip(plainToolTip(m_fullText));
    elide();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().averageCharWidth() * 8, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, m_mode, qMax(width(), 1)));
}

} // namespace pemo
