/*
 * Draws a rounded card with a shadow around a spinner, a wrapped status text and a Cancel button.
 * The card does not place itself: setText changes the label, sizeHint then works out the size from
 * that text, and the owner applies it. Cancel is only passed on as cancelRequested.
 */
#include "Window/ActivityBanner.hpp"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Parts/FormParts.hpp"
#include "Window/MainWindowRules.hpp"

namespace pemo {

namespace {

constexpr int cardWidthLimit = 420;
constexpr int marginX = 28;
constexpr int marginY = 22;

// An indeterminate spinner: twelve spokes, the bright one going round while it is shown.
class Spinner final : public QWidget {
public:
    // The timer advances m_step every 80 ms, so twelve steps make a turn in 960 ms. It runs from
    // showEvent to hideEvent, so a hidden spinner causes no wake-ups or repaints.
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(24, 24);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 12;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor base = palette().color(QPalette::WindowText);
        for (int i = 0; i < 12; ++i) {
            QColor spoke = base;
            // Opacity climbs from 0.15 to 1.0 around the circle. At m_step 0 spoke 11 is the full
            // one and spoke 0 the faintest; at m_step 1 spoke 0 is full, so the bright spoke moves
            // clockwise.
            spoke.setAlphaF(0.15f + 0.85f * float((i + 12 - m_step) % 12) / 11.0f);
            painter.setPen(QPen(spoke, 2.2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -5), QPointF(0, -10));
            painter.rotate(30);
        }
    }

private:
    QTimer m_timer;
    int m_step = 0;
};

} // namespace

ActivityBanner::ActivityBanner(QWidget* parent)
    : QWidget(parent), m_text(new QLabel(this)), m_cancel(new QPushButton(MainWindowRules::cancelTitle(), this))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(marginX, marginY, marginX, marginY);
    stack->setSpacing(12);
    stack->addWidget(new Spinner(this), 0, Qt::AlignHCenter);
    m_text->setTextFormat(Qt::PlainText);
    // Word wrap also gives the layout a height for width, which sizeHint relies on.
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignHCenter);
    QFont headline = textFont(TextStyle::headline, m_text->font());
    headline.setBold(true);
    m_text->setFont(headline);
    stack->addWidget(m_text);
    m_cancel->setAccessibleName(m_cancel->text());
    stack->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &ActivityBanner::cancelRequested);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
}

void ActivityBanner::setText(const QString& text)
{
    m_text->setText(text);
    setAccessibleName(text);
    updateGeometry();
}

QString ActivityBanner::text() const { return m_text->text(); }

QSize ActivityBanner::sizeHint() const
{
    // A 100 pixel text with a narrower button gives content 120 and width 176. A 500 pixel text
    // would need 558, is held to 420 and wraps within the remaining 364.
    const int natural = m_text->fontMetrics().horizontalAdvance(m_text->text()) + 2;
    const int content = std::max({natural, m_cancel->sizeHint().width(), 120});
    const int width = std::min(cardWidthLimit, content + 2 * marginX);
    return {width, layout()->heightForWidth(width)};
}

void ActivityBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half pixel inset centres the one pixel outline on whole pixels and keeps it inside the
    // widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(card, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(card);
}

} // namespace pemo
