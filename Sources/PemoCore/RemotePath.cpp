/*
 * Works on slash-separated paths as pure text, without asking a server or the disk, and matches
 * names against filter patterns. The path functions bring their input into the form of normalize
 * first, so they agree on spellings such as "/a//b/" and "/a/b" and can rely on there being no
 * trailing slash except in the root. Where characters matter, positions come from grapheme
 * boundaries rather than UTF-16 units. The pattern functions choose between a shell-style match of
 * the whole name and a substring search over folded keys.
 */
#include "RemotePath.hpp"
#include "TextBlanks.hpp"

#include <QTextBoundaryFinder>

#include <algorithm>

#include <fnmatch.h>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

const QString kRoot = u"/"_s;
// Also the normal form of a relative path with nothing left in it, which makes it the end point
// when climbing up a relative path.
const QString kCurrent = u"."_s;
const QString kUp = u".."_s;

// Positions of the user-perceived character boundaries of text, 0 and size() included.
QList<qsizetype> characterBoundaries(const QString& text)
{
    // For n characters the list has n + 1 entries, and character i spans entries i to i + 1. An
    // "e" with a combining accent followed by "x" gives 0, 2, 3; an empty text gives just 0.
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        boundaries.append(at);
    if (boundaries.last() != text.size())
        boundaries.append(text.size());
    return boundaries;
}

// Used for comparing only; results are cut from the path itself and keep its spelling.
QString canonical(QStringView text)
{
    return text.toString().normalized(QString::NormalizationForm_C);
}

// Whole-name shell-style match; both texts reach the C library as UTF-8.
bool shellMatch(const QString& name, const QString& pattern)
{
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray patternBytes = pattern.toUtf8();
    // Without flags, "*" and "?" also match a slash or a leading dot. The pattern has to cover the
    // whole name: "*.tx" does not match "a.txt".
    return ::fnmatch(patternBytes.constData(), nameBytes.constData(), 0) == 0;
}

// Full case folding. Qt's toCaseFolded() folds one unit to one unit only, so the
// expanding cases (ß → ss, ligatures, Greek iota subscripts) go through the full upper
// case mapping first; toLower() afterwards gives İ its i + combining dot.
QString fullCaseFolded(const QString& text)
{
    QString folded;
    folded.reserve(text.size());
    // Going by code points keeps surrogate pairs together.
    for (const char32_t codePoint : text.toUcs4()) {
        if (codePoint < 0x80) {
            folded.append(QChar(char16_t(codePoint)).toLower());
            continue;
        }
        const QString one = QString::fromUcs4(&codePoint, 1);
        // An upper form longer than the original marks an expanding character: "ß" becomes "SS"
        // and is then folded to "ss". The others take the simple folding.
        const QString upper = one.toUpper();
        if (upper.size() > one.size())
            folded.append(upper.toCaseFolded());
        else
            folded.append(one.toCaseFolded().toLower());
    }
    return folded;
}

// The form in which the filter's substring search compares: case folded, accents
// (non-spacing marks after canonical decomposition) removed, recomposed.
QString searchKey(const QString& text)
{
    // Decomposition splits accents off as marks of their own, which the loop can then drop: "Éß"
    // is folded to "éss" and ends as "ess".
    const QString decomposed = fullCaseFolded(text).normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            stripped.append(c);
    }
    return stripped.normalized(QString::NormalizationForm_C);
}

// Substring search without regard to case and accents that only accepts hits covering
// whole characters of the name.
bool containsFolded(const QString& name, const QString& needleText)
{
    const QString haystack = searchKey(name);
    const QString needle = searchKey(needleText);
    // A pattern made only of combining accents has an empty key, which indexOf would find in every
    // name.
    if (needle.isEmpty())
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, haystack);
    // The search resumes one unit after a rejected hit, so overlapping later hits are still
    // examined. Both ends must lie on a boundary: a single emoji is not found inside a joined
    // sequence that begins with it.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        finder.setPosition(at);
        if (!finder.isAtBoundary())
            continue;
        finder.setPosition(at + needle.size());
        if (finder.isAtBoundary())
            return true;
    }
    return false;
}

} // namespace

namespace RemotePath {

// Resolves "." and ".." textually: "/a/./b/../c" becomes "/a/c". At the root ".." has no effect,
// while a relative path keeps leading ones, so "../a/../.." becomes "../..". Empty input gives
// ".". The stack holds views into path, so nothing is copied until the parts are joined.
QString normalize(const QString& path)
{
    const bool absolute = path.startsWith(u'/');
    QList<QStringView> stack;
    for (const QStringView component : QStringView(path).split(u'/', Qt::SkipEmptyParts)) {
        if (component == kCurrent)
            continue;
        if (component == kUp) {
            // A ".." already on the stack could not be resolved, so a further one must be added to
            // it instead of cancelling it.
            if (!stack.isEmpty() && stack.last() != kUp)
                stack.removeLast();
            else if (!absolute)
                stack.append(component);
            continue;
        }
        stack.append(component);
    }

    QString joined;
    for (const QStringView component : stack) {
        if (!joined.isEmpty())
            joined.append(u'/');
        joined.append(component);
    }
    if (absolute)
        return kRoot + joined;
    return joined.isEmpty() ? kCurrent : joined;
}

QString join(const QString& base, const QString& name)
{
    // An absolute name replaces the base. Otherwise ".." in the name may climb out of the base:
    // "/a" with "../b" gives "/b".
    if (name.startsWith(u'/') || base.isEmpty())
        return normalize(name);
    return normalize(base + u'/' + name);
}

namespace {

// Expects a normalised path. "/a/b" gives "/a", "/a" gives "/", and a single relative component
// gives "."; root and "." are their own parents.
QString parentOfNormalized(const QString& n)
{
    if (n == kRoot)
        return kRoot;
    const qsizetype slash = n.lastIndexOf(u'/');
    if (slash < 0)
        return kCurrent;
    if (slash == 0)
        return kRoot;
    return n.left(slash);
}

} // namespace

QString parent(const QString& path)
{
    return parentOfNormalized(normalize(path));
}

QString firstCharacters(const QString& name, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    for (int kept = 0; kept < count; ++kept) {
        end = finder.toNextBoundary();
        // The finder reports -1 once the text is used up, so a name with fewer characters than
        // count comes back whole.
        if (end < 0)
            return name;
    }
    return name.left(end);
}

QString lastComponent(const QString& path)
{
    const QString n = normalize(path);
    if (n == kRoot)
        return kRoot;
    // Without a slash lastIndexOf gives -1, and the cut starts at 0 with the whole name.
    return n.mid(n.lastIndexOf(u'/') + 1);
}

bool isRoot(const QString& path)
{
    return normalize(path) == kRoot;
}

std::optional<QString> relative(const QString& path, const QString& base)
{
    const QString n = normalize(path);
    const QString b = normalize(base);
    if (n == b)
        return u""_s;
    // The closing slash keeps "/a/bc" from counting as lying inside "/a/b". The root already ends
    // in one and must not get a second.
    const QString prefix = b == kRoot ? kRoot : b + u'/';
    if (n.startsWith(prefix))
        return n.mid(prefix.size());
    return std::nullopt;
}

std::optional<QString> relativeListed(const QString& path, const QString& base)
{
    if (auto exact = relative(path, base))
        return exact;

    const QString n = normalize(path);
    const QString b = normalize(base);
    // Equality needs its own test, because the prefix below ends in a slash that the normalised
    // path lacks.
    if (canonical(n) == canonical(b))
        return u""_s;

    // Character by character, each compared under canonical equivalence, so that a hit
    // never ends inside a character of the path.
    const QString prefix = b + u'/';
    const QList<qsizetype> pathBounds = characterBoundaries(n);
    const QList<qsizetype> prefixBounds = characterBoundaries(prefix);
    const qsizetype prefixCharacters = prefixBounds.size() - 1;
    if (pathBounds.size() - 1 < prefixCharacters)
        return std::nullopt;
    for (qsizetype i = 0; i < prefixCharacters; ++i) {
        const QStringView ofPath = QStringView(n).sliced(pathBounds[i], pathBounds[i + 1] - pathBounds[i]);
        const QStringView ofPrefix = QStringView(prefix).sliced(prefixBounds[i], prefixBounds[i + 1] - prefixBounds[i]);
        if (ofPath != ofPrefix && canonical(ofPath) != canonical(ofPrefix))
            return std::nullopt;
    }
    // The cut uses the path's own boundaries, since equivalent prefixes may differ in length: with
    // an accented letter stored as two units, "/é/x" is cut at 4, although the composed prefix
    // "/é/" has only 3.
    return n.mid(pathBounds[prefixCharacters]);
}

QStringList ancestors(const QString& path)
{
    QStringList chain;
    QString n = normalize(path);
    // Ends at "/" or ".", whichever parentOfNormalized reaches; after the reversal "/a/b" yields
    // "/", "/a", "/a/b".
    while (true) {
        chain.append(n);
        if (n == kRoot || n == kCurrent)
            break;
        n = parentOfNormalized(n);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

QString fileExtension(const QString& path)
{
    const QString name = lastComponent(path);
    // A "." that carries a combining mark is a different character, not a separator.
    const QList<qsizetype> bounds = characterBoundaries(name);
    // Searches from the end, so "archive.tar.gz" gives "gz". A dot at the very start marks a
    // hidden name, not an extension: ".profile" gives nothing, and neither does a name ending in
    // its only dot.
    for (qsizetype i = bounds.size() - 2; i >= 0; --i) {
        if (bounds[i + 1] - bounds[i] == 1 && name.at(bounds[i]) == u'.') {
            if (i == 0)
                return QString();
            return name.mid(bounds[i + 1]).toLower();
        }
    }
    return QString();
}

} // namespace RemotePath

namespace Glob {

bool matches(const QString& name, const QString& pattern)
{
    const QString trimmed = trimmedBlanks(pattern);
    // A blank filter lets every name through.
    if (trimmed.isEmpty())
        return true;
    // One wildcard character switches to the whole-name match, which ignores case but not accents;
    // "rep" finds "Report", whereas "rep?" does not.
    if (trimmed.contains(u'*') || trimmed.contains(u'?') || trimmed.contains(u'['))
        return shellMatch(name.toLower(), trimmed.toLower());
    return containsFolded(name, trimmed);
}

bool matchesAny(const QString& name, const QStringList& patterns)
{
    const QString lowered = name.toLower();
    for (const QString& pattern : patterns) {
        // Patterns are neither trimmed nor searched as substrings here: "build" matches "Build"
        // but not "builds", and an empty list matches nothing.
        if (shellMatch(lowered, pattern.toLower()))
            return true;
    }
    return false;
}

} // namespace Glob

} // namespace pemo
