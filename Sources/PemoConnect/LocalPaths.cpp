/*
 * Turns names from outside into local paths below a chosen folder and refuses, by throwing, those
 * that could lead out of it. localPathBelow checks the folder's form, then each component of the
 * relative path, then the existing folders on disk for links. existingSpelling is a separate
 * lookup that adapts a name to an entry already there. No state is kept, so a result reflects the
 * disk only at the moment of the call.
 */
#include "LocalPaths.hpp"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "L10n.hpp"
#include "LocalFiles.hpp"
#include "RemoteFileSystem.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr qsizetype shownNameCharacters = 60;

QString shortened(const QString& name)
{
    return name.size() > shownNameCharacters ? name.left(shownNameCharacters) + u'…' : name;
}

// The root folder already ends in a slash: "/" and "a" give "/a", not "//a".
QString joined(const QString& folder, const QString& relative)
{
    return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
}

} // namespace

QString shownPath(const QString& path)
{
    // An absolute path splits into an empty first part, which brings the leading slash back on
    // joining.
    QStringList parts = path.split(u'/');
    for (QString& part : parts)
        part = shortened(part);
    return parts.join(u'/');
}

void requireLocalName(const QString& name, const QString& shownAs)
{
    if (!isSinglePathComponent(name))
        throw PemoError::localFile(shownPath(shownAs), L(u"Kein gültiger Name"_s, u"Not a valid name"_s));
    // The limit counts encoded bytes, not characters: 130 times "ä" is 260 bytes in UTF-8 and is
    // refused.
    if (QFile::encodeName(name).size() > maxLocalNameBytes) {
        const QString limit = QString::number(maxLocalNameBytes);
        throw PemoError::localFile(shownPath(shownAs), L(u"Der Name ist länger als "_s + limit + u" Byte"_s,
                                                         u"The name is longer than "_s + limit + u" bytes"_s));
    }
}

QString localPathBelow(const QString& folder, const QString& relative)
{
    // Built before any check so that every error can name the full path.
    const QString path = joined(folder, relative);
    if (!QDir::isAbsolutePath(folder) || QDir::cleanPath(folder) != folder)
        throw PemoError::localFile(shownPath(path), L(u"Kein gültiger lokaler Pfad"_s, u"Not a valid local path"_s));
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts) {
        if (!isSinglePathComponent(part))
            throw PemoError::localFile(shownPath(path), L(u"Liegt außerhalb von „"_s + folder + u"“"_s,
                                                          u"Lies outside of “"_s + folder + u"”"_s));
        requireLocalName(part, path);
    }
    // Only folders that exist can lead elsewhere; below the first missing one nothing does.
    QString parent = folder;
    // The last component is left out, so the target itself may be a link: for "a/b/c" only "a" and
    // "a/b" are examined.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        parent = joined(parent, parts.at(i));
        struct stat info {};
        if (::lstat(QFile::encodeName(parent).constData(), &info) != 0)
            break;
        if (S_ISLNK(info.st_mode))
            throw PemoError::localFile(shownPath(path), L(u"Führt über die Verknüpfung „"_s + shownPath(parent) + u"“ aus „"_s + folder + u"“ hinaus"_s,
                                                          u"Leads out of “"_s + folder + u"” through the link “"_s + shownPath(parent) + u"”"_s));
    }
    return path;
}

QString existingSpelling(const QString& folder, const QString& name)
{
    const QString path = joined(folder, name);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT)
        return name;
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    if (wanted == name && name.normalized(QString::NormalizationForm_D) == name)
        return name; // no accents to compose or decompose: the folder need not be read
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(QFile::encodeName(folder).constData()), &::closedir);
    if (!entries)
        return name;
    while (const dirent* entry = ::readdir(entries.get())) {
        const QString found = QFile::decodeName(entry->d_name);
        // Comparing composed forms lets "é" as one code point match "e" followed by a combining
        // accent; the first match in directory order wins.
        if (found != name && found.normalized(QString::NormalizationForm_C) == wanted)
            return found;
    }
    return name;
}

} // namespace pemo
