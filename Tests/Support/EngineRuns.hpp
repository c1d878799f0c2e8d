#pragma once

// The real transfer engine over one connected backend, as the tests against real servers run
// it.
//
// Include as "Support/EngineRuns.hpp" from a test folder whose module links PemoTransfer.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "ActivityLog.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "TransferEngine.hpp"
#include "TransferModels.hpp"

namespace pemo::testing {

// An engine with the real job bodies that hands the one backend to every bookmark.
inline std::unique_ptr<TransferEngine> engineOver(std::shared_ptr<TransferStore> store, int limit,
                                                  std::shared_ptr<ActivityLog> log,
                                                  std::shared_ptr<RemoteFileSystem> fs)
{
    return std::make_unique<TransferEngine>(
        std::move(store), limit, std::move(log),
        [fs = std::move(fs)](const QUuid&, std::stop_token) { return fs; }, &runTransfer);
}

// The engine's record of the transfer; nothing when it has none.
inline std::optional<TransferRecord> recordIn(TransferEngine& engine, const QUuid& id)
{
    for (const auto& snapshot : engine.snapshot())
        if (snapshot.id() == id)
            return snapshot.record;
    return std::nullopt;
}

// Pauses the transfer once the recorder it runs through holds it (OffsetRecorder::holdFirstAt,
// set before it was enqueued), and waits until the engine is idle; false when it never got
// there.
inline bool pauseWhenHeld(TransferEngine& engine, const QUuid& id, OffsetRecorder& recorder)
{
    const bool held = recorder.waitUntilHeld(std::chrono::minutes(2));
    engine.pause(id);
    engine.waitUntilIdle();
    return held;
}

// A new pending copy of one file, of a bookmark of its own, its size not known yet.
inline TransferRecord pendingRecord(TransferDirection direction, const QString& localPath, const QString& remotePath)
{
    return TransferRecord{QUuid::createUuid(), QUuid::createUuid(), direction, localPath, remotePath, 0, 0,
                          TransferState::pending, TransferPriority::normal, std::nullopt,
                          QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
}

} // namespace pemo::testing
