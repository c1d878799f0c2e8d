#pragma once

// What an action threw, for tests that compare the error itself or show its message.
//
// Include as "../Support/ErrorOf.hpp" from a test folder.

#include <QString>

#include <exception>
#include <functional>
#include <optional>

#include "PemoError.hpp"

namespace pemo::testing {

// The PemoError the action threw; nothing when it returned. Any other exception passes.
inline std::optional<PemoError> errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const PemoError& error) {
        return error;
    }
    return std::nullopt;
}

// The user's message of what the action threw, empty when it returned; for a check that an
// action succeeds which shows the whole message when it did not.
inline QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return userMessage(error);
    }
    return {};
}

} // namespace pemo::testing
