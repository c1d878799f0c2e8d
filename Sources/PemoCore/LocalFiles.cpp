/*
 * Turns errno values into localized reasons, joins them with a path into a PemoError, and makes
 * folders together with their missing parents. Folder creation drives the rest: it tries mkdir
 * first, climbs to the parent only when told that one is missing, and throws what localFileError
 * builds from systemErrorText. The one piece of hidden state is errno, which has to be read right
 * after the call that failed.
 */
#include "LocalFiles.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// stat follows links, so a link to a folder counts as one; a failed stat, as on a dangling link,
// gives false.
bool isFolder(const QByteArray& path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString parentOf(const QString& path)
{
    // "/a/b" gives "/a", while "/a" (slash at 0) and "a" (no slash, -1) give an empty text, which
    // ends the climb in createLocalFolders.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QString() : path.left(slash);
}

} // namespace

QString systemErrorText(int code)
{
    switch (code) {
    case EACCES:
        return L(u"Zugriff verweigert"_s, u"Permission denied"_s);
    case EPERM:
        return L(u"Vorgang nicht erlaubt"_s, u"Operation not permitted"_s);
    case ENOENT:
        return L(u"Datei oder Ordner nicht vorhanden"_s, u"No such file or folder"_s);
    case EEXIST:
        return L(u"Ist bereits vorhanden"_s, u"Already exists"_s);
    case ENOTDIR:
        return L(u"Ist kein Ordner"_s, u"Not a folder"_s);
    case EISDIR:
        return L(u"Ist ein Ordner"_s, u"Is a folder"_s);
    case ENOTEMPTY:
        return L(u"Der Ordner ist nicht leer"_s, u"The folder is not empty"_s);
    case ENOSPC:
        return L(u"Kein Platz mehr auf dem Datenträger"_s, u"No space left on the disk"_s);
    case EDQUOT:
        return L(u"Speicherkontingent überschritten"_s, u"Disk quota exceeded"_s);
    case EFBIG:
        return L(u"Datei zu groß"_s, u"File too large"_s);
    case EROFS:
        return L(u"Der Datenträger ist schreibgeschützt"_s, u"The disk is read-only"_s);
    case ENAMETOOLONG:
        return L(u"Name zu lang"_s, u"Name too long"_s);
    case ELOOP:
        return L(u"Zu viele Verknüpfungen hintereinander"_s, u"Too many levels of links"_s);
    case EXDEV:
        return L(u"Liegt auf einem anderen Datenträger"_s, u"On another disk"_s);
    case EBUSY:
    case ETXTBSY:
        return L(u"Wird gerade verwendet"_s, u"In use"_s);
    case EMFILE:
    case ENFILE:
        return L(u"Zu viele offene Dateien"_s, u"Too many open files"_s);
    case EIO:
        return L(u"Ein-/Ausgabefehler"_s, u"Input/output error"_s);
    case ENOMEM:
        return L(u"Nicht genug Arbeitsspeicher"_s, u"Not enough memory"_s);
    case E2BIG:
        return L(u"Argumentliste zu lang"_s, u"Argument list too long"_s);
    case EINVAL:
        return L(u"Ungültiges Argument"_s, u"Invalid argument"_s);
    default: {
        // A code without its own wording keeps its number beside the system's text, as in "System
        // error 32 (Broken pipe)" on Linux.
        const QString system = QString::fromLocal8Bit(std::strerror(code));
        return L(u"Systemfehler "_s + QString::number(code) + u" ("_s + system + u')',
                 u"System error "_s + QString::number(code) + u" ("_s + system + u')');
    }
    }
}

PemoError localFileError(int code, const QString& path)
{
    return PemoError::localFile(path, systemErrorText(code));
}

void createLocalFolders(const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0777) == 0)
        return;
    // Saved at once, because later calls may overwrite errno.
    int code = errno;
    if (code == ENOENT) {
        const QString parent = parentOf(path);
        if (!parent.isEmpty()) {
            createLocalFolders(parent);
            if (::mkdir(encoded.constData(), 0777) == 0)
                return;
            // The retry may fail for another reason than the first try, for instance EEXIST when
            // someone else made the folder in between.
            code = errno;
        }
    }
    // EEXIST tells that the name is taken, not by what. A folder there is success; anything else
    // is reported as "Not a folder".
    if (code == EEXIST) {
        if (isFolder(encoded))
            return;
        code = ENOTDIR;
    }
    throw localFileError(code, path);
}

} // namespace pemo
