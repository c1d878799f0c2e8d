/*
 * Builds a complete starting bookmark, so that a caller such as parseAddress only has to overwrite
 * the fields it knows.
 */
#include "Bookmarks/NewBookmark.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

Bookmark newBookmark()
{
    // The values are matched to Bookmark's members by position. A member added or moved there
    // needs the same change here, because neighbouring values of one type, such as the runs of
    // QString, could trade places without a compile error.
    return Bookmark{QUuid::createUuid(),
                    QString(),
                    ProtocolKind::sftp,
                    QString(),
                    22,
                    QString(),
                    AuthMethod::password,
                    QString(),
                    QString(),
                    QString(),
                    u"#3B82F6"_s,
                    u"server.rack"_s,
                    QString(),
                    false,
                    4,
                    QDateTime::currentDateTimeUtc(),
                    QString(),
                    false,
                    false,
                    false,
                    TransferVerification::checksum,
                    ExistingFilePolicy::ask,
                    HiddenFilePolicy::ask};
}

} // namespace pemo
