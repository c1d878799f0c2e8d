/*
 * Trims tabs and space separators from both ends of a text by moving two indexes inwards; an
 * all-blank text gives an empty one.
 */
#include "TextBlanks.hpp"

namespace pemo {

bool isBlank(QChar character)
{
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace pemo
