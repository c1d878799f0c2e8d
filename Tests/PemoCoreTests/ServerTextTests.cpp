/*
 * Pins down how text from a server is made fit to show. singleLineText() folds breaks into blanks
 * and drops escape sequences and control characters; boundedServerText() also trims and caps the
 * length, while boundedServerLine() caps without trimming. visibleControls() takes the other way
 * and spells controls out instead of dropping them. By Qt Test's naming rule a slot ending in
 * _data() fills a table first, and the slot it is named after then runs once for each row.
 */
#include <QtTest>

#include "ServerText.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Appends whole pieces until the text has at least the given number of UTF-16 units, so it can
// overshoot: two-unit emoji asked for 299 units give 300. An empty piece would loop for ever.
QString repeated(const QString& piece, qsizetype length)
{
    QString text;
    while (text.size() < length)
        text += piece;
    return text;
}

// Looks for C0, DEL, C1 and the two Unicode separators. Direction controls such as U+202E are not
// part of this check.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c == u'\u2028' || c == u'\u2029')
            return true;
    }
    return false;
}

} // namespace

class ServerTextTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void singleLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain text unchanged") << u"  disk [full] „ü“ 😀 "_s << u"  disk [full] „ü“ 😀 "_s;
        QTest::newRow("LF") << u"a\nb"_s << u"a b"_s;
        QTest::newRow("CR LF is one break") << u"a\r\nb"_s << u"a b"_s;
        QTest::newRow("LF CR is two") << u"a\n\rb"_s << u"a  b"_s;
        QTest::newRow("lone CR") << u"a\rb"_s << u"a b"_s;
        QTest::newRow("tab, vertical tab, form feed") << u"a\tb\vc\fd"_s << u"a b c d"_s;
        QTest::newRow("NEL, line and paragraph separators") << u"a\u0085b\u2028c\u2029d"_s << u"a b c d"_s;
        QTest::newRow("colour sequences go whole") << u"\x1b[31mred\x1b[0m"_s << u"red"_s;
        QTest::newRow("cursor and erase sequences") << u"a\x1b[2J\x1b[1;1Hb\x1b[?25lc"_s << u"abc"_s;
        QTest::newRow("C1 CSI") << u"a\u009b31mb"_s << u"ab"_s;
        // The literal is split after \x07 because a hex escape takes in every hex digit that
        // follows: in one piece, the b would make it U+007B.
        QTest::newRow("window title up to BEL") << u"a\x1b]0;owned\x07" u"b"_s << u"ab"_s;
        QTest::newRow("window title up to ST") << u"a\x1b]2;owned\x1b\\b"_s << u"ab"_s;
        QTest::newRow("device control string") << u"a\x1bPq#0;2\x1b\\b"_s << u"ab"_s;
        // With neither BEL nor ST the sequence swallows text only up to the break, so the rest of
        // the message survives; the break itself still becomes a blank.
        QTest::newRow("unterminated title ends at a line break") << u"a\x1b]0;owned\nb"_s << u"a b"_s;
        // ESC ( takes one more character, here B, while ESC 7 and ESC c end after two; that leaves
        // a, b, c and d.
        QTest::newRow("character set and single-character sequences") << u"a\x1b(Bb\x1b" u"7c\x1b" u"cd"_s << u"abcd"_s;
        QTest::newRow("lone ESC at the end") << u"ab\x1b"_s << u"ab"_s;
        QTest::newRow("bidi overrides and isolates")
            << u"invoice\u202Efdp.exe \u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069x"_s << u"invoicefdp.exe x"_s;
        QTest::newRow("direction marks dropped") << u"a\u200Eb\u200Fc\u061Cd"_s << u"abcd"_s;
        // U+200D, U+206A and U+061B each lie right beside a dropped code point and must stay; a
        // range widened by one would lose them.
        QTest::newRow("neighbours of the direction controls kept") << u"a\u2029b\u200Dc\u206Ad\u061Be"_s
                                                                  << u"a b\u200Dc\u206Ad\u061Be"_s;
        // The _s literal carries its length, so the embedded NUL does not end the text early.
        QTest::newRow("NUL, BEL, backspace dropped") << QString(u"a\0b\ac\bd"_s) << u"abcd"_s;
        QTest::newRow("DEL dropped") << u"a\x7f" u"b"_s << u"ab"_s;
        QTest::newRow("C1 controls that begin no sequence dropped") << u"a\u0080b\u0081c\u009ad"_s << u"abcd"_s;
        QTest::newRow("just past C1 kept") << u"a\u00a0b"_s << u"a\u00a0b"_s;
        QTest::newRow("forged log line") << u"ok\n2024-05-01T09:30:05Z  [SUCCESS]  forged"_s
                                         << u"ok 2024-05-01T09:30:05Z  [SUCCESS]  forged"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void singleLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(singleLineText(text), line);
    }

    void bounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString ellipsis = u"…"_s;
        QTest::newRow("short text kept") << u"No such file"_s << u"No such file"_s;
        QTest::newRow("ends trimmed") << u" \t disk full\r\n"_s << u"disk full"_s;
        QTest::newRow("only breaks: empty") << u"\r\n\n\t"_s << QString();
        QTest::newRow("exactly 300 kept") << repeated(u"x"_s, 300) << repeated(u"x"_s, 300);
        QTest::newRow("301 cut to 299 and the ellipsis")
            << repeated(u"x"_s, 301) << repeated(u"x"_s, 299) + ellipsis;
        // Of 600 units 300 are dropped and the rest just fits, so the length has to be measured
        // after cleaning.
        QTest::newRow("dropped characters do not count")
            << repeated(u"x\x01"_s, 600) << repeated(u"x"_s, 300);
        // Lengths count UTF-16 units, as QString does: each emoji takes two.
        QTest::newRow("cut before a character it would halve")
            << repeated(u"😀"_s, 800) << repeated(u"😀"_s, 298) + ellipsis;
        // One x and 149 emoji make 299 units, and the ellipsis fills the limit of 300. Without the
        // x, a cut at 299 would split a surrogate pair, so the row above stops at 298.
        QTest::newRow("cut after a whole character")
            << u"x"_s + repeated(u"😀"_s, 800) << u"x"_s + repeated(u"😀"_s, 298) + ellipsis;
        const QString unit = u"\x1b[2J\x1b[31mline\r\n2024-05-01T09:30:05Z  [SUCCESS]  forged\n"_s;
        const QString cleaned = u"line 2024-05-01T09:30:05Z  [SUCCESS]  forged "_s;
        // A cleaned unit has 45 characters, so the cut falls after six units and 29 characters, on
        // the S of [SUCCESS].
        QTest::newRow("200 KiB of escapes and breaks")
            << repeated(unit, 200 * 1024) << repeated(cleaned, 299).left(299) + ellipsis;
    }
    void bounded()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const QString result = boundedServerText(text);
        QCOMPARE(result, shown);
        QVERIFY(result.size() <= maxServerTextLength);
        QVERIFY(!hasControlCharacter(result));
    }

    void visible_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text unchanged") << u"„bericht ü“ 😀 <b>"_s << u"„bericht ü“ 😀 <b>"_s;
        QTest::newRow("override") << u"invoice\u202Etxt.exe"_s << u"invoice<U+202E>txt.exe"_s;
        QTest::newRow("marks and isolates")
            << u"a\u200Eb\u200Fc\u061Cd\u2066e\u2069"_s << u"a<U+200E>b<U+200F>c<U+061C>d<U+2066>e<U+2069>"_s;
        QTest::newRow("line feed, NUL, escape") << QString(u"a\nb\0c\x1b"_s) << u"a<U+000A>b<U+0000>c<U+001B>"_s;
        QTest::newRow("DEL and C1") << u"a\x7f\u0085"_s << u"a<U+007F><U+0085>"_s;
        QTest::newRow("a message of its own around a quoted name")
            << u"The server refused the action for “/srv/invoice\u202Etxt.exe” (451)."_s
            << u"The server refused the action for “/srv/invoice<U+202E>txt.exe” (451)."_s;
    }
    // An error's message goes through visibleControls() where it names a path and again where a
    // view shows it: the second time changes nothing.
    void visible()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(visibleControls(text), shown);
        QCOMPARE(visibleControls(shown), shown);
    }

    // A line quoted as it stands keeps its blanks but is still cleaned and cut.
    void lineKeepsItsBlanks()
    {
        // The CR LF turns into one blank behind the one already there, hence two at the end. In
        // the next check the leading blank counts towards the limit: 1 + 298 + the ellipsis is
        // 300.
        QCOMPARE(boundedServerLine(u"  read: reset \x1b[31m\r\n"_s), u"  read: reset  "_s);
        QCOMPARE(boundedServerLine(u" "_s + repeated(u"x"_s, 400)), u" "_s + repeated(u"x"_s, 298) + u"…"_s);
    }
};

QTEST_GUILESS_MAIN(ServerTextTests)
#include "ServerTextTests.moc"
