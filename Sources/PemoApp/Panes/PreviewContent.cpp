/*
 * Decides how a local file can be previewed and words the window around it. read() tries the
 * outcomes in a fixed order: a file that cannot be opened, an image judged by its type, then text
 * judged by its bytes; what fits none of these keeps the initial kind, none. Image data is not
 * loaded or checked here, which is why there is a separate message for an image that fails to
 * decode.
 */
#include "Panes/PreviewContent.hpp"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>

#include "L10n.hpp"
#include "Models.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::PreviewContent {

namespace {

bool isShownText(const QString& text)
{
    // One disallowed control character, such as a zero byte, is enough to treat the whole file as
    // not being text.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\n' && u != u'\r' && u != u'\t' && u != u'\f')
            return false;
    }
    return true;
}

// The decoded text, nothing when the bytes are no UTF-8. A sequence cut off at the limit
// does not count against the file.
std::optional<QString> utf8Text(const QByteArray& data, bool cut)
{
    // Stateless makes a sequence that is incomplete at the end count as an error instead of being
    // held back for a next call. That is why a cut file needs its end trimmed first.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QByteArray bytes = data;
    if (cut) {
        // Drop the last few bytes when they begin an incomplete sequence.
        qsizetype end = bytes.size();
        // Walks back over continuation bytes (10xxxxxx) to a lead byte (11xxxxxx) and cuts there;
        // a plain ASCII byte ends the search. If the limit falls after E2 82 of the three-byte E2
        // 82 AC, the second step finds E2 and drops both bytes. Three steps suffice, since an
        // incomplete sequence has at most three bytes.
        for (qsizetype back = 1; back <= 3 && end - back >= 0; ++back) {
            const uchar byte = uchar(bytes[end - back]);
            if ((byte & 0xC0) == 0xC0) {
                bytes.truncate(end - back);
                break;
            }
            if ((byte & 0x80) == 0)
                break;
        }
    }
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

Content read(const QString& path)
{
    Content content;
    content.path = path;
    const QFileInfo info(path);
    content.name = info.fileName();
    content.size = info.size();
    const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(path);
    // The catch-all type names nothing a person would learn from.
    if (!type.isDefault())
        content.typeName = type.comment();

    QFile file(path);
    // Opening comes before the type check, so an image without read permission is reported as
    // unreadable and not handed on as an image.
    if (!file.open(QIODevice::ReadOnly)) {
        content.kind = Content::Kind::unreadable;
        content.text = file.errorString();
        return content;
    }
    // SVG is left out because it is XML: it goes on to the text check and is shown as its source.
    if (type.name().startsWith(u"image/"_s) && type.name() != u"image/svg+xml"_s) {
        content.kind = Content::Kind::image;
        return content;
    }
    const QByteArray data = file.read(textLimit);
    // Empty data alone is no failure: an empty file has no error set and becomes text with nothing
    // in it.
    if (data.isEmpty() && file.error() != QFileDevice::NoError) {
        content.kind = Content::Kind::unreadable;
        content.text = file.errorString();
        return content;
    }
    // Must be taken after the read, when the position tells whether anything is left beyond the
    // limit.
    content.truncated = !file.atEnd();
    if (const std::optional<QString> text = utf8Text(data, content.truncated); text && isShownText(*text)) {
        content.kind = Content::Kind::text;
        content.text = *text;
    }
    return content;
}

QString noPreviewMessage()
{
    return L(u"Für diese Datei gibt es keine Vorschau."_s, u"There is no preview for this file."_s);
}

QString description(const Content& content)
{
    const QString size = Format::bytes(content.size);
    return content.typeName.isEmpty() ? size : content.typeName + u", "_s + size;
}

QString unreadableMessage(const QString& reason)
{
    return L(u"Die Datei lässt sich nicht lesen: "_s, u"The file cannot be read: "_s) + reason;
}

QString truncatedNote(const Content& content)
{
    const QString shown = Format::bytes(textLimit);
    const QString size = Format::bytes(content.size);
    return L(u"Gezeigt werden die ersten "_s + shown + u" von "_s + size + u"."_s,
             u"Showing the first "_s + shown + u" of "_s + size + u"."_s);
}

QString undecodableMessage()
{
    return L(u"Das Bild lässt sich nicht anzeigen."_s, u"The image cannot be shown."_s);
}

QString openWithDefaultTitle()
{
    return L(u"Mit Standardprogramm öffnen"_s, u"Open with Default Application"_s);
}

QString closeTitle()
{
    return L(u"Schließen"_s, u"Close"_s);
}

QString textName(const QString& name)
{
    return L(u"Inhalt von „%1“"_s, u"Contents of “%1”"_s).arg(name);
}

} // namespace pemo::PreviewContent
