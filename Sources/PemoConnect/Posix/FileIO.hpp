#pragma once

// The read and write loops over file descriptors that every local file and pipe goes
// through: interrupted calls are repeated, short ones continued, and failures name the path.

#include <QByteArrayView>
#include <QString>

#include "LocalFiles.hpp"

namespace pemo {

// Throws localFileError(error, path) for error (an errno value).
[[noreturn]] void throwFileError(int error, const QString& path);

// Writes all of bytes from the file's position; false (errno set) when a write fails.
bool writeFully(int fd, QByteArrayView bytes);
// writeFully(), throwing throwFileError() for path on a failure.
void writeAll(int fd, QByteArrayView bytes, const QString& path);
// As writeAll(), at offset, without moving the file's position.
void writeAllAt(int fd, QByteArrayView bytes, qint64 offset, const QString& path);

// One read of up to capacity bytes (0 at the end of the file); an interrupted call is
// repeated; a failure throws throwFileError() for path.
qsizetype readSome(int fd, char* buffer, qsizetype capacity, const QString& path);
// Up to capacity bytes, fewer only at the end of the file.
qsizetype readUpTo(int fd, char* buffer, qsizetype capacity, const QString& path);

} // namespace pemo
