/*
 * Carries out the clean-up commands of the settings. Three of them delete from the database in a
 * background job and then reload the application state, while clearing finished transfers goes
 * through the transfer engine and triggers no reload here.
 */
#include "Settings/SettingsActions.hpp"

#include "Async/Background.hpp"
#include "Queue/QueueControl.hpp"

namespace pemo::SettingsActions {

namespace {

// The app pointer is a by-value parameter, so it lives in the coroutine until the reload is over.
// The job gets its own copy of write, which must therefore capture values and no references.
template <typename Write> QCoro::Task<void> writeThenReload(std::shared_ptr<AppState> app, Write write)
{
    auto writing = background({}, [db = app->db(), write](std::stop_token) {
        try {
            write(*db);
        } catch (...) {
            // Dropped: the reload shows what is stored.
        }
    });
    co_await std::move(writing);
    auto reloading = app->reload();
    co_await std::move(reloading);
}

} // namespace

QCoro::Task<void> removeWatchedSync(std::shared_ptr<AppState> app, QUuid profileID)
{
    return writeThenReload(std::move(app), [profileID](PemoDatabase& db) { db.deleteSyncProfile(profileID); });
}

QCoro::Task<void> forgetKnownHost(std::shared_ptr<AppState> app, QString host, qint64 port)
{
    return writeThenReload(std::move(app), [host, port](PemoDatabase& db) { db.forget(host, port); });
}

QCoro::Task<void> clearHistory(std::shared_ptr<AppState> app)
{
    return writeThenReload(std::move(app), [](PemoDatabase& db) { db.clearHistory(); });
}

// Completes once the engine call has been carried out.
QCoro::Task<void> clearFinishedTransfers(std::shared_ptr<AppState> app)
{
    // The queue summary's "Clear finished", in the same lane.
    auto clearing = app->callEngine(
        [](TransferEngine& engine) { applyQueueCall(engine, {QueueOperation::clearFinished, {}}); });
    co_await std::move(clearing);
}

} // namespace pemo::SettingsActions
