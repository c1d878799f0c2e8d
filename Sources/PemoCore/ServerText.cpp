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
        } else if (!isControl(c)) {
            line += QChar(c);
        }
    }
    return line;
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
