#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace pemo {

// Making an enumeration from its stored raw text; each enumeration specialises this and
// gives nothing for a text that names no case.
template <typename E> std::optional<E> fromRaw(const QString& raw);

// The case among cases whose toRaw() is raw; what a fromRaw specialisation returns.
template <typename E, std::size_t N> std::optional<E> caseNamed(const std::array<E, N>& cases, const QString& raw)
{
    for (const E value : cases) {
        if (toRaw(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace pemo
