/*
 * Turns dragged rows into bytes and back, and decides what a drop does. encodeRemoteItems() writes
 * the session into each item and decodeRemoteItems() compares it there, so both must build the id
 * in the same form, upper case without braces. readDrag() gathers server paths and local files,
 * from which dropOperation() picks copy, move or refusal.
 */
#include "Panes/FileTableDrag.hpp"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pemo {

QString remoteItemMimeType() { return u"application/x-ftp-pemo.remote-item"_s; }

QByteArray encodeRemoteItems(const QUuid& session, const QStringList& paths)
{
    const QString prefix = session.toString(QUuid::WithoutBraces).toUpper() + u'\n';
    QByteArray data;
    for (const QString& path : paths) {
        // The separator goes between items only: /a and /b give ID, line feed, /a, NUL, ID, line
        // feed, /b.
        if (!data.isEmpty())
            data.append('\0');
        data.append((prefix + path).toUtf8());
    }
    return data;
}

QStringList decodeRemoteItems(const QByteArray& data, const QUuid& session)
{
    const QString wanted = session.toString(QUuid::WithoutBraces).toUpper();
    QStringList paths;
    for (const QByteArray& item : data.split('\0')) {
        const qsizetype feed = item.indexOf('\n');
        // Skips an item with no line feed (-1), an empty id (0) or an empty path. Only the first
        // feed splits, so later ones stay in the path.
        if (feed <= 0 || feed == item.size() - 1)
            continue;
        if (QString::fromUtf8(item.first(feed)) != wanted)
            continue;
        paths.append(QString::fromUtf8(item.sliced(feed + 1)));
    }
    return paths;
}

DragContents readDrag(const QMimeData& data, const QUuid& session)
{
    DragContents contents;
    if (data.hasFormat(remoteItemMimeType()))
        contents.remotePaths = decodeRemoteItems(data.data(remoteItemMimeType()), session);
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile())
                contents.files.append(url.toLocalFile());
        }
    }
    return contents;
}

std::optional<Qt::DropAction> dropOperation(PaneSide side, const DragContents& contents, const FileItem* folder,
                                            bool sameTable)
{
    if (contents.isEmpty())
        return std::nullopt;
    // One match refuses the whole drag, even if other rows come with it.
    if (folder && (contents.remotePaths.contains(folder->path) || contents.files.contains(folder->path)))
        return std::nullopt;

    const bool serverRows = !contents.remotePaths.isEmpty();
    if (side == PaneSide::remote) {
        if (!serverRows)
            return Qt::CopyAction;
        // Server rows move only onto a folder row; a drop on the table itself is refused.
        return folder ? std::optional(Qt::MoveAction) : std::nullopt;
    }
    if (serverRows)
        return Qt::CopyAction;
    if (sameTable)
        return folder ? std::optional(Qt::MoveAction) : std::nullopt;
    return Qt::CopyAction;
}

} // namespace pemo
