#pragma once

// The name a bookmark goes by in the window's title and the server pane's header.

#include <QString>

#include <optional>

#include "Models.hpp"

namespace pemo {

// "ftp-pemo" without a bookmark, else its name, or its host when the name is empty, with its
// controls shown.
QString bookmarkTitle(const std::optional<Bookmark>& bookmark);

} // namespace pemo
