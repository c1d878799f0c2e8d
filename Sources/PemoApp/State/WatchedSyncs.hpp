#pragma once

// The rules of the watched synchronisations' checks: when one is due, what its preview
// compares, and the warning its changed pending count gives.

#include <QDateTime>
#include <QString>

#include <optional>

#include "Models.hpp"
#include "SyncPlanner.hpp"

namespace pemo::WatchedSyncs {

// With force every watch is due; otherwise one never checked, or one whose interval has
// passed since its last check.
bool isDue(const SyncProfile& profile, bool force, const QDateTime& now);

// The profile's mode (upload for a text that names none), its orphan switch, 2 seconds of
// tolerance, hidden files unless the bookmark skips them (included without a bookmark),
// ".DS_Store" and "*.pemopart" left out, dates compared.
SyncOptions options(const SyncProfile& profile, const std::optional<Bookmark>& bookmark);

// "Watched sync: <n> change(s) between <local> and <remote>. Open the preview in the window
// to apply them."
QString changesMessage(const SyncProfile& profile, qint64 count);

} // namespace pemo::WatchedSyncs
