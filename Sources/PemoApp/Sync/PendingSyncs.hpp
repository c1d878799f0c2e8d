#pragma once

// The pending-synchronisation banner without widgets: which watched synchronisations of the
// window's bookmark have changes waiting, the line of each, and opening the preview of one.
// The preview opens only on the profile's own two folders: when the window shows others it
// goes there first, and says why when it cannot.

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

#include "Models.hpp"

namespace pemo {

class AppState;
class SessionModel;

namespace PendingSyncs {

struct Entry {
    SyncProfile profile;
    qint64 count = 0;
    bool operator==(const Entry&) const = default;
};

// The profiles of the session's connected bookmark with a pending count, in the order of
// the watched synchronisations; none while the window is not connected.
QList<Entry> entries(const AppState& app, const SessionModel& session);

// "<n> change(s) between <folder name> and <server path>".
QString line(const Entry& entry);
QString previewTitle();
QString dismissTitle();

// Opens the synchronisation sheet for the profile once the window shows both its folders,
// navigating there first; when that fails the window's error text says why.
QCoro::Task<void> openPreview(std::shared_ptr<SessionModel> session, SyncProfile profile);
// Starts openPreview for the banner's button, which does not wait for it: a failure the flow
// does not show itself goes to the warning output.
void startPreview(std::shared_ptr<SessionModel> session, SyncProfile profile);

} // namespace PendingSyncs

} // namespace pemo
