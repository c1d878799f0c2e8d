#pragma once

#include <QString>

#include <optional>

namespace pemo {

// Making an enumeration from its stored raw text; each enumeration specialises this and
// gives nothing for a text that names no case.
template <typename E> std::optional<E> fromRaw(const QString& raw);

} // namespace pemo
