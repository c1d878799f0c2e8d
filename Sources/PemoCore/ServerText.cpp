#include "ServerText.hpp"

#include "TextBlanks.hpp"

namespace pemo {

namespace {

// Line breaks and tabs, Unicode's line and paragraph separators included.
bool breaksTheLine(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\u0085' ||
           c == u'\u2028' || c == u'\u2029';
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Embeddings, overrides, isolates and the direction marks: they reorder what follows them on
// screen, so that a name or a path could be made to read as another.
bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F
           || c == 0x061C;
}

bool inRange(const QString& text, qsizetype i, char16_t low, char16_t high)
{
    return i < text.size() && text.at(i).unicode() >= low && text.at(i).unicode() <= high;
}

// One past the end of the terminal escape sequence that begins at i with ESC or a C1 control.
// Sequences go whole, so that no "[31m" or window title is left behind.
qsizetype escapeSequenceEnd(const QString& text, qsizetype i)
{
    const char16_t first = text.at(i).unicode();
    qsizetype j = i + 1;
    char16_t function = 0; // the C1 function in its ESC form: "[" for CSI, "]" for OSC …
    if (first == 0x1B) {
        if (inRange(text, j, 0x20, 0x2F)) { // intermediates, then one final character
            while (inRange(text, j, 0x20, 0x2F))
                ++j;
            return inRange(text, j, 0x30, 0x7E) ? j + 1 : j;
        }
        if (!inRange(text, j, 0x30, 0x7E))
            return j; // a lone ESC
        function = text.at(j).unicode();
        ++j;
    } else {
        function = char16_t(first - 0x40);
    }
    switch (function) {
    case u'[': // parameters, intermediates, one final character
        while (inRange(text, j, 0x30, 0x3F))
            ++j;
        while (inRange(text, j, 0x20, 0x2F))
            ++j;
        return inRange(text, j, 0x40, 0x7E) ? j + 1 : j;
    case u']':
    case u'P':
    case u'X':
    case u'^':
    case u'_': // a string up to BEL or ST; any other control ends it and is kept
        for (; j < text.size(); ++j) {
            const char16_t c = text.at(j).unicode();
            if (c == 0x07 || c == 0x9C)
                return j + 1;
            if (c == 0x1B)
                return j + 1 < text.size() && text.at(j + 1) == u'\\' ? j + 2 : j;
            if (isControl(c))
                return j;
        }
        return j;
    default:
        return j;
    }
}

bool startsEscapeSequence(char16_t c)
{
    return c == 0x1B || (c >= 0x80 && c <= 0x9F);
}

} // namespace

QString singleLineText(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (breaksTheLine(c)) {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            line += u' ';
        } else if (startsEscapeSequence(c)) {
            i = escapeSequenceEnd(text, i) - 1;
        } else if (!isControl(c) && !isBidiControl(c)) {
            line += QChar(c);
        }
    }
    return line;
}

namespace {

template <typename Shown> QString withVisible(const QString& text, Shown shownVisibly)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (shownVisibly(c.unicode()))
            shown += QStringLiteral("<U+") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0') + u'>';
        else
            shown += c;
    }
    return shown;
}

} // namespace

QString visibleDirectionControls(const QString& text)
{
    return withVisible(text, isBidiControl);
}

QString visibleControls(const QString& text)
{
    return withVisible(text, [](char16_t c) { return isControl(c) || isBidiControl(c); });
}

QString plainToolTip(const QString& text)
{
    // Qt reads a text as markup only when it holds a tag or "&lt;".
    const QString shown = visibleDirectionControls(text);
    if (!shown.contains(u'<') && !shown.contains(u'&'))
        return shown;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {

QString cutToLength(QString text)
{
    if (text.size() <= maxServerTextLength)
        return text;
    qsizetype kept = maxServerTextLength - 1;
    if (text.at(kept - 1).isHighSurrogate()) // never half a character
        --kept;
    text.truncate(kept);
    text += u'…';
    return text;
}

} // namespace

QString boundedServerText(const QString& text)
{
    return cutToLength(trimmedBlanks(singleLineText(text)));
}

QString boundedServerLine(const QString& text)
{
    return cutToLength(singleLineText(text));
}

} // namespace pemo
