#pragma once

// What the settings window's buttons do to the application state. A failing database write
// is dropped: the reload that follows shows what the database really holds.

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

#include "Async/Detach.hpp"
#include "State/AppState.hpp"

namespace pemo::SettingsActions {

QCoro::Task<void> removeWatchedSync(std::shared_ptr<AppState> app, QUuid profileID);
// The key then counts as unknown: the next connection asks again.
QCoro::Task<void> forgetKnownHost(std::shared_ptr<AppState> app, QString host, qint64 port);
QCoro::Task<void> clearHistory(std::shared_ptr<AppState> app);
// Completed and cancelled transfers leave the queue and the database.
QCoro::Task<void> clearFinishedTransfers(std::shared_ptr<AppState> app);

// Starts one of the actions above for a button, which does not wait for it: a failure goes to
// the warning output.
template <typename... Params, typename... Args>
void start(QCoro::Task<void> (*action)(Params...), Args&&... args)
{
    detach(action(std::forward<Args>(args)...), {});
}

} // namespace pemo::SettingsActions
