/*
 * Checks the path and pattern helpers of RemotePath and Glob against tables of input and expected
 * output, then against hostile-looking and very large text. Qt Test pairs each slot with the
 * `_data` slot of the same name: that one fills named columns, and the test slot runs once per row
 * and reads them back with QFETCH, so column names and types must agree in both. Paths are treated
 * as pure text with "/" as separator; no server or file system takes part. The later tests link
 * the functions to one another, so a changed rule in normalize usually shows up in several of
 * them.
 */
#include <QtTest>

#include "RemotePath.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Spellings of the same folder name: precomposed é, and e with a combining acute accent.
const QString kCafeComposed = u"Caf\u00E9"_s;
// This spelling has five UTF-16 code units and the composed one four, so QString's == sees two
// different strings although they look the same on screen.
const QString kCafeDecomposed = u"Cafe\u0301"_s;

// Reserving the full length first avoids repeated reallocation, which matters for pieces repeated
// up to a million times. A count of zero gives an empty string.
QString repeated(const QString& piece, int count)
{
    QString text;
    text.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        text.append(piece);
    return text;
}

// Texts a server or a broken conversion can hand us.
QStringList oddPaths()
{
    // Each half of a surrogate pair stands alone here, in different components, so the text is not
    // valid UTF-16. It is built by appending QChar values because a string literal cannot hold a
    // lone surrogate.
    QString loneSurrogates;
    loneSurrogates.append(QChar(0xD800));
    loneSurrogates.append(u"/x/"_s);
    loneSurrogates.append(QChar(0xDC00));
    loneSurrogates.append(u".\u0301"_s);

    // The order counts, since the row names are made from the index. The `_s` literals take their
    // length from the compiler, so the embedded NULs and the final explicit one stay in the text.
    // The fromUtf8 entry contains bytes that are not valid UTF-8 and arrive as U+FFFD.
    return {
        repeated(u"segment/"_s, 2000),
        u"/"_s + repeated(u"../"_s, 100000) + u"a"_s,
        repeated(u"../"_s, 2000) + u"x"_s,
        u"/"_s + repeated(u"n"_s, 1000000) + u".EXT"_s,
        repeated(u"/"_s, 100000),
        repeated(u"\u0301"_s, 10000) + u"/.\u0301/\u0301."_s,
        loneSurrogates,
        QString::fromUtf8("/caf\xe9/\xff\xfe/\xc3"),
        u"/a\0b/c\0"_s,
        u"/\U0001F600/\U0001F1E9\U0001F1EA.\U0001F600"_s,
        u"\\server\\share/x"_s,
    };
}

} // namespace

// Q_OBJECT and the private slots are what let Qt Test find the functions through the meta-object;
// an ordinary private method would not be run as a test.
class RemotePathTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows pin down the canonical form: no doubled or trailing slash, no "." component, and ".."
    // kept only at the start of a relative path. The empty path and a path that cancels out both
    // become ".", so a normalised result is not empty.
    void normalize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << u""_s << u"."_s;
        QTest::newRow("root") << u"/"_s << u"/"_s;
        QTest::newRow("doubled root") << u"//"_s << u"/"_s;
        QTest::newRow("root dot") << u"/./"_s << u"/"_s;
        QTest::newRow("root up") << u"/.."_s << u"/"_s;
        QTest::newRow("trailing slash") << u"/a/b/"_s << u"/a/b"_s;
        QTest::newRow("doubled, dot, up") << u"a//./b/../c"_s << u"a/c"_s;
        QTest::newRow("leading up kept") << u"../a"_s << u"../a"_s;
        QTest::newRow("two leading ups kept") << u"../../x"_s << u"../../x"_s;
        // The first ".." removes "a"; the second has nothing left to remove and must stay, because
        // a relative path may climb above its start.
        QTest::newRow("up beyond relative start") << u"a/../.."_s << u".."_s;
        QTest::newRow("relative cancels to empty") << u"a/.."_s << u"."_s;
        QTest::newRow("absolute loses up at root") << u"/../a"_s << u"/a"_s;
        // "a" is cancelled by the first "..", the next two are dropped at the root, and "c" is
        // cancelled by the last one, which leaves "/b".
        QTest::newRow("absolute loses many ups") << u"/a/../../../b/./c/.."_s << u"/b"_s;
        // A kept ".." is not a folder name that a later ".." may cancel. Here "a" goes away, the
        // next ".." joins the first, and the result is "../../b" rather than "b".
        QTest::newRow("up after kept up") << u"../a/../../b"_s << u"../../b"_s;
        QTest::newRow("dot only") << u"."_s << u"."_s;
        QTest::newRow("dot slash") << u"./"_s << u"."_s;
        QTest::newRow("three dots ordinary") << u"/a/.../b"_s << u"/a/.../b"_s;
        QTest::newRow("dot blank ordinary") << u"/a/. /.. /b"_s << u"/a/. /.. /b"_s;
        QTest::newRow("hidden names ordinary") << u"/.ssh/.config"_s << u"/.ssh/.config"_s;
        QTest::newRow("backslash is a character") << u"a\\..\\b/c"_s << u"a\\..\\b/c"_s;
        QTest::newRow("backslash not a separator") << u"\\a"_s << u"\\a"_s;
        QTest::newRow("blank leading is relative") << u" /a"_s << u" /a"_s;
        // Normalising touches separators and dots only. Recomposing the accent would change the
        // name's code units, and with them the name being addressed.
        QTest::newRow("spellings kept apart") << u"/"_s + kCafeDecomposed + u"/"_s << u"/"_s + kCafeDecomposed;
    }
    // Besides the table value, each row checks that a normalised path is left unchanged by a
    // second pass and that one more trailing slash makes no difference.
    void normalize()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(RemotePath::normalize(path), expected);
        QCOMPARE(RemotePath::normalize(expected), expected);
        if (!path.isEmpty()) // "/" alone would make it absolute
            QCOMPARE(RemotePath::normalize(path + u"/"_s), expected);
    }

    void join_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("child") << u"/a"_s << u"b"_s << u"/a/b"_s;
        QTest::newRow("absolute name wins") << u"/a"_s << u"/b"_s << u"/b"_s;
        // Gluing base, "/" and name together without a special case would turn this relative name
        // into the absolute "/b".
        QTest::newRow("empty base") << u""_s << u"b"_s << u"b"_s;
        // The joined text is normalised as a whole, so "/a/../b" collapses to "/b". A name can
        // therefore lead out of its base, and join does not confine the result.
        QTest::newRow("relative with up") << u"/a"_s << u"../b"_s << u"/b"_s;
        QTest::newRow("empty name") << u"/a"_s << u""_s << u"/a"_s;
        QTest::newRow("root base") << u"/"_s << u"x"_s << u"/x"_s;
        QTest::newRow("base with trailing slash") << u"/a/"_s << u"b/"_s << u"/a/b"_s;
        QTest::newRow("relative base") << u"a"_s << u"b/c"_s << u"a/b/c"_s;
        QTest::newRow("up past absolute root") << u"/a"_s << u"../../../etc"_s << u"/etc"_s;
        QTest::newRow("up past relative base") << u"a"_s << u"../../b"_s << u"../b"_s;
        QTest::newRow("empty both") << u""_s << u""_s << u"."_s;
        QTest::newRow("dot base") << u"."_s << u"x"_s << u"x"_s;
        // With "/" as the only separator, "..\b" is one ordinary name and its two dots do not
        // climb.
        QTest::newRow("name with backslash") << u"/a"_s << u"..\\b"_s << u"/a/..\\b"_s;
    }
    void join()
    {
        QFETCH(QString, base);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(RemotePath::join(base, name), expected);
    }

    void parentAndLastComponent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("last");
        QTest::newRow("nested absolute") << u"/a/b"_s << u"/a"_s << u"b"_s;
        QTest::newRow("top-level absolute") << u"/a"_s << u"/"_s << u"a"_s;
        // The root is its own parent and its own last component, so a loop that climbs with parent
        // must stop on isRoot or on an unchanged path, not on an empty string.
        QTest::newRow("root") << u"/"_s << u"/"_s << u"/"_s;
        QTest::newRow("nested relative") << u"a/b"_s << u"a"_s << u"b"_s;
        QTest::newRow("single relative") << u"a"_s << u"."_s << u"a"_s;
        QTest::newRow("empty") << u""_s << u"."_s << u"."_s;
        QTest::newRow("dot") << u"."_s << u"."_s << u"."_s;
        // The parent is found by cutting off the last component as text. For ".." that gives ".",
        // not "../..", so this is not the folder above in the file system sense.
        QTest::newRow("up") << u".."_s << u"."_s << u".."_s;
        QTest::newRow("below up") << u"../x"_s << u".."_s << u"x"_s;
        QTest::newRow("trailing slash") << u"/a/b/"_s << u"/a"_s << u"b"_s;
        QTest::newRow("unnormalised") << u"//a/./b/../c//"_s << u"/a"_s << u"c"_s;
        // The slash still separates when a combining mark follows it. Splitting goes by code unit
        // here, and the mark becomes the first character of the last component.
        QTest::newRow("combining mark after slash") << u"/a/\u0301b"_s << u"/a"_s << u"\u0301b"_s;
    }
    void parentAndLastComponent()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QString, last);
        QCOMPARE(RemotePath::parent(path), parent);
        QCOMPARE(RemotePath::lastComponent(path), last);
    }

    void isRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("slash") << u"/"_s << true;
        // The question is put to the normalised path: both ups are used up at the root, so the
        // spelling does not matter. The empty path normalises to "." and is not the root.
        QTest::newRow("up from root") << u"/a/../.."_s << true;
        QTest::newRow("doubled") << u"///"_s << true;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("dot") << u"."_s << false;
        QTest::newRow("folder") << u"/a"_s << false;
        QTest::newRow("backslash") << u"\\"_s << false;
    }
    void isRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, root);
        QCOMPARE(RemotePath::isRoot(path), root);
    }

    void relative_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("below");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nested") << u"/a/b/c"_s << u"/a"_s << true << u"b/c"_s;
        // A path counts as below itself, with an empty remainder. That differs from "not below",
        // which is an optional without a value, so callers must test has_value and not emptiness.
        QTest::newRow("itself with trailing slash") << u"/a"_s << u"/a/"_s << true << u""_s;
        // A shared text prefix is not enough; the prefix has to end at a component boundary, and
        // here "b" follows instead of "/".
        QTest::newRow("sibling with common prefix") << u"/ab"_s << u"/a"_s << false << QString();
        // The root already ends in its separator. Adding another one before comparing would search
        // for "//" and find nothing.
        QTest::newRow("below root") << u"/a/b"_s << u"/"_s << true << u"a/b"_s;
        QTest::newRow("root itself") << u"/"_s << u"//"_s << true << u""_s;
        QTest::newRow("base below path") << u"/a"_s << u"/a/b"_s << false << QString();
        QTest::newRow("unnormalised both") << u"/a/./b//c/"_s << u"/x/../a"_s << true << u"b/c"_s;
        QTest::newRow("relative nested") << u"a/b"_s << u"a"_s << true << u"b"_s;
        QTest::newRow("relative under root") << u"a"_s << u"/"_s << false << QString();
        QTest::newRow("absolute under relative") << u"/a/b"_s << u"a"_s << false << QString();
        QTest::newRow("letter case differs") << u"/A/b"_s << u"/a"_s << false << QString();
        // This comparison is exact by code unit, so equivalent spellings are different folders
        // here. relativeListed is the variant that accepts them.
        QTest::newRow("decomposed under composed")
            << u"/"_s + kCafeDecomposed + u"/x"_s << u"/"_s + kCafeComposed << false << QString();
    }
    void relative()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(bool, below);
        QFETCH(QString, expected);
        const std::optional<QString> result = RemotePath::relative(path, base);
        // QCOMPARE leaves the function when it fails, so the dereference below is reached only
        // with a value present. In rows that are not below the base, the expected text is unused.
        QCOMPARE(result.has_value(), below);
        if (below)
            QCOMPARE(*result, expected);
    }

    void relativeListed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("below");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain nested") << u"/a/b/c"_s << u"/a"_s << true << u"b/c"_s;
        QTest::newRow("plain sibling") << u"/ab"_s << u"/a"_s << false << QString();
        QTest::newRow("listed decomposed, base composed")
            << u"/srv/"_s + kCafeDecomposed + u"/Menu/x.txt"_s << u"/srv/"_s + kCafeComposed
            << true << u"Menu/x.txt"_s;
        QTest::newRow("listed composed, base decomposed")
            << u"/"_s + kCafeComposed + u"/x"_s << u"/"_s + kCafeDecomposed + u"/"_s << true << u"x"_s;
        // The remainder comes from the path as listed, without recomposing it. The base has 5 code
        // units, but its counterpart in the path has 6, so the remainder starts at index 7;
        // cutting by the base's length would be one unit off.
        QTest::newRow("rest keeps the listed spelling")
            << u"/"_s + kCafeDecomposed + u"/"_s + kCafeDecomposed << u"/"_s + kCafeComposed
            << true << kCafeDecomposed;
        QTest::newRow("equal under equivalence")
            << u"/"_s + kCafeDecomposed + u"/"_s << u"/"_s + kCafeComposed << true << u""_s;
        QTest::newRow("equivalent sibling with common prefix")
            << u"/"_s + kCafeDecomposed + u"s/x"_s << u"/"_s + kCafeComposed << false << QString();
        // Only canonically equivalent spellings match. Unlike the substring search in
        // Glob::matches, this comparison does not strip accents.
        QTest::newRow("accent is not ignored")
            << u"/"_s + kCafeComposed + u"/x"_s << u"/Cafe"_s << false << QString();
        // The path's code units do start with "/e", but the next one is the accent belonging to
        // that letter, so the base would end in the middle of a character.
        QTest::newRow("base letter inside an accented character")
            << u"/e\u0301/x"_s << u"/e"_s << false << QString();
        // When the spellings differ, a slash with a combining mark on it does not end the base.
        // With identical spelling the plain comparison decides and such a slash does separate, as
        // one of the odd paths below requires.
        QTest::newRow("slash carrying a mark is no separator")
            << u"/\u00E9/\u0301x"_s << u"/e\u0301"_s << false << QString();
        QTest::newRow("relative paths") << kCafeDecomposed + u"/x"_s << kCafeComposed << true << u"x"_s;
        QTest::newRow("root decides plainly") << u"/"_s + kCafeDecomposed << u"/"_s << true << kCafeDecomposed;
        QTest::newRow("relative under root") << u"a"_s << u"/"_s << false << QString();
    }
    void relativeListed()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(bool, below);
        QFETCH(QString, expected);
        const std::optional<QString> result = RemotePath::relativeListed(path, base);
        QCOMPARE(result.has_value(), below);
        if (below)
            QCOMPARE(*result, expected);
    }

    void ancestors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("expected");
        // The chain runs from the top down and ends with the path itself, each entry one component
        // longer than the one before.
        QTest::newRow("absolute") << u"/a/b/c"_s << QStringList{u"/"_s, u"/a"_s, u"/a/b"_s, u"/a/b/c"_s};
        QTest::newRow("relative") << u"a/b"_s << QStringList{u"."_s, u"a"_s, u"a/b"_s};
        QTest::newRow("root") << u"/"_s << QStringList{u"/"_s};
        QTest::newRow("empty") << u""_s << QStringList{u"."_s};
        QTest::newRow("unnormalised") << u"//a/./b/"_s << QStringList{u"/"_s, u"/a"_s, u"/a/b"_s};
        // Entries are growing text prefixes, so for leading ups the chain begins at "." and then
        // moves upwards. An entry is not necessarily inside the one before it.
        QTest::newRow("leading ups") << u"../../x"_s << QStringList{u"."_s, u".."_s, u"../.."_s, u"../../x"_s};
    }
    void ancestors()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, expected);
        QCOMPARE(RemotePath::ancestors(path), expected);
    }

    void fileExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper-case extension") << u"/x/Photo.JPG"_s << u"jpg"_s;
        QTest::newRow("last dot counts") << u"archive.tar.gz"_s << u"gz"_s;
        // A dot at the very start marks a hidden name and opens no extension; ".config.YAML" below
        // has a second dot and so does have one.
        QTest::newRow("leading dot only") << u".bashrc"_s << u""_s;
        QTest::newRow("no dot") << u"README"_s << u""_s;
        QTest::newRow("trailing dot") << u"name."_s << u""_s;
        // Only the last component is searched, otherwise the folder's dot would yield "d/file".
        QTest::newRow("dotted folder") << u"/dir.d/file"_s << u""_s;
        QTest::newRow("trailing slash") << u"/a/b.TXT/"_s << u"txt"_s;
        QTest::newRow("hidden with extension") << u"/.config.YAML"_s << u"yaml"_s;
        QTest::newRow("dots only") << u"..."_s << u""_s;
        QTest::newRow("up component") << u"a/.."_s << u""_s;
        QTest::newRow("root") << u"/"_s << u""_s;
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("umlauts lower-cased") << u"Bericht.ÄÖÜ"_s << u"äöü"_s;
        // Lower-casing may lengthen the text: this one capital becomes "i" plus a combining dot,
        // two code units.
        QTest::newRow("full lower-casing") << u"x.\u0130"_s << u"i\u0307"_s;
        QTest::newRow("backslash is no separator") << u"a.b\\c"_s << u"b\\c"_s;
        // A dot with a combining mark on it is not taken as a plain dot, so no extension is found.
        // In the next row the search goes back to the earlier dot at index 1 and returns
        // everything after it.
        QTest::newRow("dot carrying a mark") << u"a.\u0301b"_s << u""_s;
        QTest::newRow("earlier plain dot") << u"a.x.\u0301b"_s << u"x.\u0301b"_s;
    }
    void fileExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(RemotePath::fileExtension(path), expected);
    }

    // The pattern is trimmed, then one of two modes applies. Without wildcard characters it is a
    // substring search that ignores case and diacritics; with them it must cover the whole name,
    // ignoring case but respecting diacritics. A blank pattern matches everything.
    void globMatches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty pattern") << u"x"_s << u""_s << true;
        QTest::newRow("two blanks") << u"anything"_s << u"  "_s << true;
        QTest::newRow("blanks and tabs") << u""_s << u" \t \t"_s << true;
        QTest::newRow("no-break and ideographic space")
            << u"x"_s << u"\u00A0\u3000\u2009"_s << true;
        // Blanks include tabs and Unicode spaces but not line breaks, so QString::trimmed, which
        // also strips line breaks, would give a different answer here.
        QTest::newRow("line break is not blank") << u"x"_s << u"\n"_s << false;
        QTest::newRow("trimmed wildcard") << u"Report.PDF"_s << u" *.pdf "_s << true;
        QTest::newRow("trimmed by tab and no-break space") << u"report.pdf"_s << u"\t\u00A0port\u00A0"_s << true;
        QTest::newRow("inner blank kept") << u"report.pdf"_s << u"re port"_s << false;
        QTest::newRow("line break not trimmed") << u"report.pdf"_s << u"port\n"_s << false;
        QTest::newRow("substring") << u"report.pdf"_s << u"port"_s << true;
        QTest::newRow("substring any case") << u"report.pdf"_s << u"PORT.P"_s << true;
        QTest::newRow("substring absent") << u"report.pdf"_s << u"ports"_s << false;
        QTest::newRow("name not trimmed") << u" a.txt"_s << u"a*"_s << false;
        QTest::newRow("name blank kept for wildcard") << u" a.txt"_s << u"?a.txt"_s << true;
        QTest::newRow("wildcard must match whole") << u"report.pdf"_s << u"*port"_s << false;
        QTest::newRow("question mark") << u"a1.log"_s << u"a?.LOG"_s << true;
        QTest::newRow("bracket class") << u"File7.txt"_s << u"file[0-9].txt"_s << true;
        QTest::newRow("bracket class miss") << u"FileX.txt"_s << u"file[0-9].txt"_s << false;
        QTest::newRow("lone bracket literal") << u"["_s << u"["_s << true;
        // The bracket alone switches to wildcard mode, where an unclosed "[" stands for itself and
        // must be the whole name. That is why it matches "[" but is not found inside "a[b".
        QTest::newRow("lone bracket no substring") << u"a[b"_s << u"["_s << false;
        // Slashes and leading dots get no special treatment. The default wildcard conversion of
        // QRegularExpression stops "*" at a slash and would fail this row.
        QTest::newRow("star matches slash") << u"a/b.txt"_s << u"*.txt"_s << true;
        QTest::newRow("star matches leading dot") << u".hidden"_s << u"*hidden"_s << true;
        QTest::newRow("question matches slash") << u"a/b"_s << u"a?b"_s << true;
        QTest::newRow("backslash escapes star") << u"*"_s << u"\\*"_s << true;
        QTest::newRow("escaped star is literal") << u"a"_s << u"\\*"_s << false;
        QTest::newRow("wildcard lower-cases umlauts") << u"ÄPFEL.txt"_s << u"äpfel*"_s << true;
        // The same difference in accent is ignored by the substring rows that follow, because only
        // that mode strips diacritics.
        QTest::newRow("wildcard keeps diacritics") << u"Cafe.txt"_s << u"café*"_s << false;
        QTest::newRow("diacritics ignored") << u"Café.txt"_s << u"cafe"_s << true;
        QTest::newRow("diacritics ignored in pattern") << u"cafe.txt"_s << u"CAFÉ"_s << true;
        QTest::newRow("decomposed name") << kCafeDecomposed + u".txt"_s << u"café."_s << true;
        QTest::newRow("decomposed pattern") << kCafeComposed << kCafeDecomposed << true;
        QTest::newRow("umlaut folds to base letter") << u"Übersicht.md"_s << u"uber"_s << true;
        QTest::newRow("sharp s folds to ss") << u"Straße.txt"_s << u"STRASSE"_s << true;
        QTest::newRow("ss finds sharp s") << u"STRASSE"_s << u"ß"_s << true;
        QTest::newRow("ligature folds") << u"\uFB01le"_s << u"FI"_s << true;
        QTest::newRow("dotless i stays apart") << u"\u0131"_s << u"i"_s << false;
        // Lower-casing gives "i" plus a combining dot; once the dot is stripped as a diacritic,
        // the name starts with plain "ist".
        QTest::newRow("dotted capital I") << u"\u0130stanbul"_s << u"ist"_s << true;
        // Case folding maps both the capital and the final sigma to the ordinary small sigma.
        // Lower-casing would leave the final form as it is.
        QTest::newRow("final sigma") << u"\u039F\u0394\u039F\u03A3"_s << u"\u03BF\u03B4\u03BF\u03C2"_s << true;
        // The letter and its vowel sign form one user-perceived character, so a hit may not end
        // between them. The vowel sign is not removed as an accent would be, and the next row
        // checks the same rule for the start of a hit.
        QTest::newRow("whole characters only") << u"\u0915\u093F.txt"_s << u"\u0915"_s << false;
        QTest::newRow("hit starting inside a character") << u"\u0915\u093F.txt"_s << u"\u093F.TXT"_s << false;
        // Stripping diacritics leaves nothing of this pattern. It must not then be treated like a
        // blank one, which would match every name.
        QTest::newRow("mark-only pattern") << u"Café"_s << u"\u0301"_s << false;
    }
    void globMatches()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(Glob::matches(name, pattern), matches);
    }

    // Patterns in a list are stricter than a single one: they are not trimmed, must cover the
    // whole name even without wildcards, and respect diacritics. An empty pattern matches only an
    // empty name, and an empty list matches nothing.
    void globMatchesAny_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("matches");
        QTest::newRow("second pattern") << u".DS_Store"_s << QStringList{u"*.tmp"_s, u".ds_store"_s} << true;
        QTest::newRow("no substring search") << u"notes.txt"_s << QStringList{u"notes"_s} << false;
        QTest::newRow("empty list") << u"anything"_s << QStringList{} << false;
        QTest::newRow("empty list, empty name") << u""_s << QStringList{} << false;
        QTest::newRow("not trimmed") << u"a.log"_s << QStringList{u"*.log "_s} << false;
        QTest::newRow("blank pattern is literal") << u"a"_s << QStringList{u" "_s} << false;
        QTest::newRow("empty pattern, empty name") << u""_s << QStringList{u""_s} << true;
        QTest::newRow("empty pattern, some name") << u"a"_s << QStringList{u""_s} << false;
        QTest::newRow("whole name any case") << u"NOTES.TXT"_s << QStringList{u"notes.txt"_s} << true;
        QTest::newRow("pattern upper-case") << u"build"_s << QStringList{u"BUILD"_s} << true;
        QTest::newRow("star leading dot") << u".git"_s << QStringList{u"*"_s} << true;
        QTest::newRow("star across slash") << u"a/b.o"_s << QStringList{u"*.o"_s} << true;
        QTest::newRow("diacritics count") << u"café"_s << QStringList{u"cafe"_s} << false;
        QTest::newRow("umlaut lower-cased") << u"ÜBER"_s << QStringList{u"über"_s} << true;
        QTest::newRow("none match") << u"main.cpp"_s << QStringList{u"*.o"_s, u"build"_s, u"*.tmp"_s} << false;
        QTest::newRow("lone bracket") << u"["_s << QStringList{u"["_s} << true;
    }
    void globMatchesAny()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, patterns);
        QFETCH(bool, matches);
        QCOMPARE(Glob::matchesAny(name, patterns), matches);
    }

    // Whatever a server lists or a conversion leaves behind: results stay consistent
    // with one another and nothing crashes.
    void oddInputKeepsTheRules_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList paths = oddPaths();
        // The index in the row name counts from zero in the order of oddPaths, so "odd 3" is the
        // fourth entry. The cast makes the argument fit %lld on platforms where qsizetype is
        // narrower.
        for (qsizetype i = 0; i < paths.size(); ++i)
            QTest::addRow("odd %lld", qlonglong(i)) << paths.at(i);
    }
    void oddInputKeepsTheRules()
    {
        QFETCH(QString, path);
        const QString n = RemotePath::normalize(path);
        QCOMPARE(RemotePath::normalize(n), n);
        QVERIFY(n == u"/"_s || !n.endsWith(u'/'));
        QVERIFY(!n.contains(u"//"_s));

        const QString parent = RemotePath::parent(path);
        const QString last = RemotePath::lastComponent(path);
        QCOMPARE(RemotePath::normalize(parent), parent);
        // For "/" and "." the last component is the path itself, while relative of a path to
        // itself is empty, so the round trip below cannot hold. Results ending in ".." are left
        // out as well, which includes names that merely end in two dots.
        if (n != u"/"_s && n != u"."_s && !n.endsWith(u".."_s)) {
            QCOMPARE(RemotePath::join(parent, last), n);
            QCOMPARE(RemotePath::relative(n, parent), std::optional<QString>(last));
            // This takes the raw path, not the normalised one, so relativeListed has to normalise
            // by itself to return the same last component.
            QCOMPARE(RemotePath::relativeListed(path, parent), std::optional<QString>(last));
        }
        QCOMPARE(RemotePath::relative(path, path), std::optional<QString>(u""_s));
        QCOMPARE(RemotePath::relativeListed(path, path), std::optional<QString>(u""_s));

        const QStringList chain = RemotePath::ancestors(path);
        QVERIFY(!chain.isEmpty());
        QCOMPARE(chain.last(), n);
        QVERIFY(chain.first() == u"/"_s || chain.first() == u"."_s);

        const QString extension = RemotePath::fileExtension(path);
        // An extension lacks at least the dot and one character before it, so it must come out
        // shorter than the component it was cut from.
        QVERIFY(extension.size() < last.size() || extension.isEmpty());

        QVERIFY(Glob::matches(last, u"*"_s));
        QVERIFY(Glob::matchesAny(last, {u"*"_s}));
        // The results are ignored on purpose: using a whole path as the pattern only has to
        // return, whatever brackets, backslashes or lengths it brings along.
        Glob::matches(path, last);
        Glob::matches(last, path);
        Glob::matchesAny(path, {path, last, u"[*"_s});
    }

    void overlongPatternsDoNotCrash()
    {
        const QString longName = repeated(u"a"_s, 200000);
        // Each "*a" needs at least one "a"; 100000 of them fit into a name of 200000, so this must
        // match.
        QVERIFY(Glob::matches(longName, repeated(u"*a"_s, 100000)));
        // The name has no "b", so no distribution of the stars can succeed. A matcher that tried
        // them all by backtracking would not finish, and one recursing per star could exhaust the
        // stack.
        QVERIFY(!Glob::matches(longName, repeated(u"*a"_s, 100000) + u"b"_s));
        // The odd number of backslashes leaves a last one with nothing to escape after 50000
        // pairs, and the brackets are never closed. Both must simply fail to match.
        QVERIFY(!Glob::matchesAny(longName, {repeated(u"["_s, 100000), repeated(u"\\"_s, 100001)}));
        // The only hit lies at the very end, so the long name has to be folded and searched all
        // the way through.
        QVERIFY(Glob::matches(longName + u"Caf\u00E9"_s, u"CAFE"_s));
        Glob::matches(longName, repeated(u"\u0301"_s, 100000) + u"a"_s);
    }

    void invalidUtf8BecomesReplacementCharacters()
    {
        // The byte 0xE9 announces a multi-byte sequence that the following dot does not continue,
        // so it decodes to U+FFFD and the dot and extension survive.
        const QString name = QString::fromUtf8("caf\xe9.TXT");
        QVERIFY(Glob::matches(name, u"*.txt"_s));
        QVERIFY(Glob::matches(name, u"caf"_s));
        // The replacement character carries no trace of the original letter, so a search for the
        // accented name cannot find it, while "caf" still does.
        QVERIFY(!Glob::matches(name, u"café"_s));
        QVERIFY(Glob::matchesAny(name, {u"caf?.txt"_s, u"caf*.txt"_s}));
        QCOMPARE(RemotePath::fileExtension(u"/x/"_s + name), u"txt"_s);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file, and it must come after the class
// definition.
QTEST_GUILESS_MAIN(RemotePathTests)
#include "RemotePathTests.moc"
