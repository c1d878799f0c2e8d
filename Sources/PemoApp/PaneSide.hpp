#pragma once

// Which of a window's two panes something belongs to.

namespace pemo {

enum class PaneSide { local, remote };

} // namespace pemo
