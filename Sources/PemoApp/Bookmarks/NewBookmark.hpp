#pragma once

// The values a bookmark starts from before the person has chosen any: the one place that
// says what "a new bookmark" is, for the editor and quick connect.

#include "Models.hpp"

namespace pemo {

// A bookmark not stored yet, with the values every new one starts from: SFTP on port 22 with
// a password, the first colour and symbol, four parallel transfers, checksums, and asking
// about existing and hidden files. Each call has a new id and the current time.
Bookmark newBookmark();

} // namespace pemo
