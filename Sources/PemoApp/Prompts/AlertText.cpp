/*
 * Splits a text at its blanks, shortens and breaks each word by itself, and joins the result with
 * the original blanks, so line breaks and spacing survive. Lengths are counted in UTF-16 units.
 */
#include "Prompts/AlertText.hpp"

namespace pemo {

namespace {

constexpr qsizetype longestWord = 200;
constexpr qsizetype keptHead = 140;
constexpr qsizetype keptTail = 40;
constexpr qsizetype breakEvery = 60;

// Never between the halves of a surrogate pair.
qsizetype boundary(const QString& word, qsizetype at)
{
    return at > 0 && at < word.size() && word.at(at).isLowSurrogate() ? at - 1 : at;
}

QString fitWord(QString word)
{
    if (word.size() > longestWord) {
        // A word of 201 units keeps 140 and 40 around the ellipsis, 181 in all. A cut that would
        // split a surrogate pair moves one unit forward in the text.
        const qsizetype head = boundary(word, keptHead);
        const qsizetype tail = boundary(word, word.size() - keptTail);
        word = word.left(head) + QChar(0x2026) + word.mid(tail);
    }
    QString broken;
    qsizetype run = 0;
    for (qsizetype i = 0; i < word.size(); ++i) {
        // A break due inside a surrogate pair waits until the pair is complete. A word of exactly
        // 60 units gets none, as the check comes before the next unit is added.
        if (run >= breakEvery && !word.at(i).isLowSurrogate()) {
            broken += QChar(0x200B);
            run = 0;
        }
        broken += word.at(i);
        ++run;
    }
    return broken;
}

} // namespace

QString alertText(const QString& text)
{
    QString shown;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            shown += fitWord(word) + c;
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to trigger its output in the loop.
    return shown + fitWord(word);
}

} // namespace pemo
