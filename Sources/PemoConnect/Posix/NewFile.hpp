#pragma once

#include <QByteArray>

#include <sys/types.h>

#include "Posix/UniqueFd.hpp"

namespace pemo {

// Makes path a new, empty file open for writing, with mode (less the umask); nothing, with
// errno set, when that fails (EEXIST: something carries the name, ENOENT: its folder is not
// there). The file is made unnamed and then linked under path, so that its folder is locked
// only for the link: where finding a free inode is slow, files made together in one folder
// do not wait for one another, nor do renames in it.
UniqueFd createNewFile(const QByteArray& path, mode_t mode);

} // namespace pemo
