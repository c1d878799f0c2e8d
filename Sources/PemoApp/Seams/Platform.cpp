/*
 * Turns an empty program lookup into an exception worded in German or English, so callers continue
 * only with a path.
 */
#include "Seams/Platform.hpp"

#include "L10n.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString requireProgram(Platform& platform, const QString& name)
{
    if (std::optional<QString> path = platform.findProgram(name))
        return *path;
    throw PemoError::localFile(L(u"„"_s + name + u"“ ist nicht installiert."_s, u"“"_s + name + u"” is not installed."_s));
}

} // namespace pemo
