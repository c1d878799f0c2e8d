/*
 * Shows an encryption verdict as a tinted symbol and a title, and repeats both title and tooltip
 * for accessibility. All of it is set in setVerdict, while showing or hiding the badge is left to
 * its owner.
 */
#include "Window/EncryptionBadge.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "Parts/Tints.hpp"

namespace pemo {

EncryptionBadge::EncryptionBadge(QWidget* parent) : QWidget(parent), m_symbol(new QLabel(this)), m_title(new QLabel(this))
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 0, 4, 0);
    line->setSpacing(4);
    m_title->setTextFormat(Qt::PlainText);
    line->addWidget(m_symbol);
    line->addWidget(m_title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void EncryptionBadge::setVerdict(const std::optional<EncryptionVerdict>& verdict)
{
    // An equal verdict leaves the pixmap and style sheet alone. Without a verdict only m_verdict
    // changes and the old text stays, so the next verdict is drawn in full.
    if (verdict == m_verdict)
        return;
    m_verdict = verdict;
    if (!verdict)
        return;
    const QColor colour = tintColor(verdict->tint, palette());
    const int size = m_title->fontMetrics().height();
    m_symbol->setPixmap(tintedSymbol(verdict->symbol, size, colour, devicePixelRatioF()));
    m_title->setText(verdict->title);
    m_symbol->setAccessibleName(verdict->title);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    setToolTip(verdict->tooltip);
    setAccessibleName(verdict->title);
    setAccessibleDescription(verdict->tooltip);
}

} // namespace pemo
