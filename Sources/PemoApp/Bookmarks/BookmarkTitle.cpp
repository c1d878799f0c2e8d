#include "Bookmarks/BookmarkTitle.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString bookmarkTitle(const std::optional<Bookmark>& bookmark)
{
    if (!bookmark)
        return u"ftp-pemo"_s;
    return bookmark->name.isEmpty() ? bookmark->host : bookmark->name;
}

} // namespace pemo
