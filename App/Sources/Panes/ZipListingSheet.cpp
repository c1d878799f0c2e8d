/*
 * Builds a window-modal sheet of fixed size that shows one archive listing as read-only monospace
 * text. The constructor does all the work: it keeps the listing's id and puts the text into the
 * view once, so a later change of the listing does not reach an open sheet. One title serves as
 * window title, heading and accessible name. Close ends the dialog through accept().
 */
#include "Panes/ZipListingSheet.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "L10n.hpp"
#include "Parts/FormParts.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString zipListingTitle(const QString& name)
{
    // A single arg() call, so a name that itself contains %1 is not substituted a second time.
    return L(u"Inhalt von „%1“"_s, u"Contents of “%1”"_s).arg(visibleControls(name));
}

ZipListingSheet::ZipListingSheet(const SessionModel::ZipListing& listing, QWidget* window)
    : QDialog(window), m_id(listing.id)
{
    const QString title = zipListingTitle(listing.name);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    setFixedSize(620, 460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    QLabel* heading = plainLabel(title);
    QFont bold = textFont(TextStyle::title3, heading->font());
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    // Plain text, never rich text: the names in an archive are outside text.
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = captionMonospaceFont();
    m_text->setFont(mono);
    m_text->setPlainText(listing.text);
    m_text->setAccessibleName(title);
    // Copies the view's accessible name to its scroll bars, so it must come after
    // setAccessibleName().
    nameScrollBars(m_text);
    m_text->document()->setDocumentMargin(8);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = m_text->palette();
    // The text colour at 6 % opacity makes a faint tint that stands out on a light and on a dark
    // theme alike.
    QColor background = palette.color(QPalette::Text);
    background.setAlphaF(0.06f);
    palette.setColor(QPalette::Base, background);
    m_text->setPalette(palette);
    layout->addWidget(m_text, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(L(u"Schließen"_s, u"Close"_s), this);
    m_close->setAccessibleName(m_close->text());
    m_close->setDefault(true);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    m_close->setFocus();
}

} // namespace pemo
