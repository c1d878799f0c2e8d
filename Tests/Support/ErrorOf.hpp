#pragma once

// What an action threw, for tests that compare the error itself or show its message.
//
// Include as "Support/ErrorOf.hpp" from a test folder.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <functional>
#include <optional>

#include "PemoError.hpp"

namespace pemo {

// How QCOMPARE shows a PemoError that differs.
inline char* toString(const PemoError& error)
{
    return qstrdup((QByteArray(error.what()) + ": " + error.fullMessage().toUtf8()).constData());
}

} // namespace pemo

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
