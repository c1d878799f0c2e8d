/*
 * Chooses the text that stands for a bookmark and sends it through visibleControls, whether it
 * comes from the name or the host.
 */
#include "Bookmarks/BookmarkTitle.hpp"

#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString bookmarkTitle(const std::optional<Bookmark>& bookmark)
{
    if (!bookmark)
        return u"ftp-pemo"_s;
    return visibleControls(bookmark->name.isEmpty() ? bookmark->host : bookmark->name);
}

} // namespace pemo
