#pragma once

// The progress values a transfer reports, in the order they came.
//
// Include as "Support/ProgressLog.hpp" from a test folder.

#include <QList>

#include <mutex>

#include "RemoteFileSystem.hpp"

namespace pemo::testing {

struct ProgressLog {
    std::mutex lock; // held while a value goes in; take it to read values while a transfer runs
    QList<qint64> values;

    TransferProgress callback()
    {
        return [this](qint64 position) {
            const std::lock_guard guard(lock);
            values.append(position);
        };
    }
};

} // namespace pemo::testing
