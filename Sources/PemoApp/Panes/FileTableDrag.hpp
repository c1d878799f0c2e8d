#pragma once

// What a dragged file-table row carries and which drops a table takes.
//
// A server row is dragged under a MIME type of our own: the session id, a line feed and the
// path. Several rows are joined by NUL, which no path holds, so that a path keeps any line
// feed it has. A local row is dragged as its file URL.

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "Models.hpp"
#include "PaneSide.hpp"

namespace pemo {

QString remoteItemMimeType();

QByteArray encodeRemoteItems(const QUuid& session, const QStringList& paths);

// The paths of the rows that came from `session`, in their dragged order; rows of another
// session, empty parts and malformed data are left out.
QStringList decodeRemoteItems(const QByteArray& data, const QUuid& session);

struct DragContents {
    QStringList remotePaths; // server rows of this table's session
    QStringList files;       // local paths of the file URLs

    bool isEmpty() const { return remotePaths.isEmpty() && files.isEmpty(); }
};

DragContents readDrag(const QMimeData& data, const QUuid& session);

// The operation of a drop onto a table of `side`, or nothing when the table refuses it.
// `folder` is the folder row dropped onto, or none for the folder the table shows;
// `sameTable` says that the drag began in this very table. Server rows decide when both kinds
// are dragged; a folder never takes itself.
std::optional<Qt::DropAction> dropOperation(PaneSide side, const DragContents& contents, const FileItem* folder,
                                            bool sameTable);

} // namespace pemo
