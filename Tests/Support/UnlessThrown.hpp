#pragma once

// A probe for QTRY_… waits on a server's files: what it returns, or nothing while it throws.
// An upload that replaces a file may hold it under another name for a moment, and a probe
// that throws then would end the test instead of looking again.

#include <optional>

namespace pemo::testing {

template <typename Probe> auto unlessThrown(Probe probe) -> std::optional<decltype(probe())>
{
    try {
        return probe();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace pemo::testing
