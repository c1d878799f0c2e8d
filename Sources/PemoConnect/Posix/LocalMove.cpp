#include "Posix/LocalMove.hpp"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "LocalFiles.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

[[noreturn]] void fail(int code, const QString& from, const QString& to)
{
    if (code == EEXIST)
        throw PemoError::alreadyExists(to);
    const QString reason = systemErrorText(code);
    throw PemoError::localFile(from, L(u"Kann nicht in „"_s + to + u"“ umbenannt werden: "_s + reason,
                                       u"Cannot be renamed to “"_s + to + u"”: "_s + reason));
}

} // namespace

void moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOTSUP)
        fail(errno, from, to);

    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        fail(errno, from, to);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(target.constData(), 0700) != 0)
            fail(errno, from, to);
        if (::rename(source.constData(), target.constData()) != 0) {
            const int code = errno;
            ::rmdir(target.constData());
            fail(code, from, to);
        }
        return;
    }
    if (::link(source.constData(), target.constData()) != 0)
        fail(errno, from, to);
    if (::unlink(source.constData()) != 0) {
        const int code = errno;
        ::unlink(target.constData());
        fail(code, from, to);
    }
}

} // namespace pemo
