/*
 * Shows a local file on one of three stacked pages: text, image or message. showFile notes the
 * path and starts runLoad, which has load read and decode in the background and then hands the
 * result to apply on the window. apply stores the result, picks the page and emits loaded. m_path
 * decides whether a finished read is still wanted, and m_image keeps the image at full size so
 * that scaleImage can fit it anew at each resize.
 */
#include "Panes/PreviewWindow.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/RememberedGeometry.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace Texts = PreviewContent;
using Kind = PreviewContent::Content::Kind;

PreviewWindow::PreviewWindow(std::function<void(const QUrl&)> openFile, QWidget* parent)
    : QDialog(parent), m_openFile(std::move(openFile))
{
    resize(sizeOnScreenOf(parent, QSize(760, 560)));

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFont(monospaceFont());
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);

    // Has no parent here because setWidget below makes the scroll area its owner.
    m_imageLabel = new QLabel;
    m_imageLabel->setAlignment(Qt::AlignCenter);
    m_imageArea = new QScrollArea(this);
    m_imageArea->setWidget(m_imageLabel);
    // The label fills the viewport, so an image smaller than the area is centred in it.
    m_imageArea->setWidgetResizable(true);
    m_imageArea->setAlignment(Qt::AlignCenter);
    m_imageArea->setFrameShape(QFrame::NoFrame);

    m_messagePage = new QWidget(this);
    m_messageIcon = new QLabel(m_messagePage);
    m_messageIcon->setPixmap(symbolIcon(u"doc"_s).pixmap(64, 64));
    m_messageIcon->setAlignment(Qt::AlignCenter);
    m_message = new QLabel(m_messagePage);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_detail = secondaryLabel(QString());
    m_detail->setAlignment(Qt::AlignCenter);
    auto* messageLayout = new QVBoxLayout(m_messagePage);
    messageLayout->addStretch(1);
    messageLayout->addWidget(m_messageIcon);
    messageLayout->addWidget(m_message);
    messageLayout->addWidget(m_detail);
    messageLayout->addStretch(1);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(m_text);
    m_pages->addWidget(m_imageArea);
    m_pages->addWidget(m_messagePage);

    m_note = secondaryLabel(QString());
    m_note->setWordWrap(false);
    m_open = new QPushButton(Texts::openWithDefaultTitle(), this);
    m_open->setAccessibleName(Texts::openWithDefaultTitle());
    m_open->setAutoDefault(false);
    // The path is read at the click, so the button opens the file given last, even while its
    // contents are still being read.
    connect(m_open, &QPushButton::clicked, this, [this] { m_openFile(QUrl::fromLocalFile(m_path)); });
    auto* close = new QPushButton(Texts::closeTitle(), this);
    close->setAccessibleName(Texts::closeTitle());
    // Enter closes the window; the open button gave up its auto-default above so that focus on it
    // does not change this.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(m_note, 1);
    row->addWidget(m_open);
    row->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addLayout(row);
}

// Names and notes change at once, but the page and content() stay those of the previous file until
// apply runs.
void PreviewWindow::showFile(const QString& path)
{
    m_path = path;
    setWindowTitle(QFileInfo(path).fileName());
    // The window, its image and its document symbol are all called by the file's name, its
    // text as the file's contents.
    m_text->setAccessibleName(Texts::textName(windowTitle()));
    m_imageLabel->setAccessibleName(windowTitle());
    m_messageIcon->setAccessibleName(windowTitle());
    m_message->setText(QString());
    m_detail->setText(QString());
    m_note->setText(QString());
    detach(runLoad(QPointer<PreviewWindow>(this), path), {});
}

// A static coroutine with its arguments by value: they live in its frame across the wait, and the
// QPointer becomes null if the window is destroyed meanwhile.
QCoro::Task<void> PreviewWindow::runLoad(QPointer<PreviewWindow> window, QString path)
{
    // The read ignores its stop token, so one overtaken by a newer file still runs to its end.
    auto reading = background({}, [path](std::stop_token) { return load(path); });
    Loaded result = co_await std::move(reading);
    // With a.txt and then b.txt given, a late result for a.txt finds m_path at b.txt and is
    // dropped, whichever read ends first.
    if (window && window->m_path == path)
        window->apply(std::move(result));
}

// Runs off the main thread, so it touches no widget or member and returns a QImage; the QPixmap is
// made later, in scaleImage.
PreviewWindow::Loaded PreviewWindow::load(const QString& path)
{
    Loaded result{Texts::read(path), {}};
    if (result.content.kind == Kind::image) {
        QImageReader reader(path);
        // Turns the image by the orientation stored in its metadata, as photos often need.
        reader.setAutoTransform(true);
        // A failed decode gives a null image, which apply answers with a message.
        result.image = reader.read();
    }
    return result;
}

void PreviewWindow::apply(Loaded result)
{
    m_content = std::move(result.content);
    // Replaced for every kind of file: a null image here keeps scaleImage from working on the
    // previous picture at later resizes.
    m_image = std::move(result.image);
    m_note->setText(m_content.kind == Kind::text && m_content.truncated ? Texts::truncatedNote(m_content) : QString());
    switch (m_content.kind) {
    case Kind::text:
        m_text->setPlainText(m_content.text);
        m_pages->setCurrentWidget(m_text);
        break;
    case Kind::image:
        if (!m_image.isNull()) {
            // The image page comes to the front first, since scaleImage measures its viewport.
            m_pages->setCurrentWidget(m_imageArea);
            scaleImage();
            break;
        }
        // Recognised as an image, but the reader could not decode it.
        m_message->setText(Texts::undecodableMessage());
        m_detail->setText(Texts::description(m_content));
        m_pages->setCurrentWidget(m_messagePage);
        break;
    case Kind::none:
        m_message->setText(Texts::noPreviewMessage());
        m_detail->setText(Texts::description(m_content));
        m_pages->setCurrentWidget(m_messagePage);
        break;
    case Kind::unreadable:
        // The detail line stays empty, as showFile left it.
        m_message->setText(Texts::unreadableMessage(m_content.text));
        m_pages->setCurrentWidget(m_messagePage);
        break;
    }
    // Comes last, so a listener finds content() and the page already set; message pages count as
    // loaded too.
    Q_EMIT loaded();
}

void PreviewWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    scaleImage();
}

// Large images fit the window; small ones keep their size.
void PreviewWindow::scaleImage()
{
    // No image yet, or a file of another kind: resizes arrive here in these cases as well.
    if (m_image.isNull())
        return;
    const QSize room = m_imageArea->viewport()->size();
    // Scales from the full image each time, so a window made larger again regains the detail. In a
    // room of 700 by 500, an image of 1400 by 800 is halved to 700 by 400.
    const QImage shown = m_image.width() > room.width() || m_image.height() > room.height()
                             ? m_image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : m_image;
    m_imageLabel->setPixmap(QPixmap::fromImage(shown));
}

} // namespace pemo
