/*
 * Splits a tilde path into user part and rest, takes the home folder from Qt or the user database,
 * and joins the two again.
 */
#include "HomeFolder.hpp"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace pemo {

namespace {

// The home folder the user database gives for the user name; empty for an unknown one.
QString homeOf(const QString& user)
{
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : size_t(16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return {};
    return QString::fromLocal8Bit(found->pw_dir);
}

} // namespace

QString expandTilde(const QString& path)
{
    if (path == u"~" || path.startsWith(u"~/"))
        return QDir::homePath() + path.mid(1);
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // In "~bob/docs" the slash is at 4, so three characters from index 1 give "bob" and "/docs" is
    // kept for the result. Without a slash, -1 takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString home = homeOf(user);
    if (home.isEmpty())
        return path;
    return home + (slash < 0 ? QString() : path.mid(slash));
}

} // namespace pemo
