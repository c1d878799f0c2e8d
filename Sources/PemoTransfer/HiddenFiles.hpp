#pragma once

// A planned copy split into everything that may be copied and the part without hidden
// entries, with the hidden names found, so that the bookmark's hidden-file policy can be
// applied or the user asked. An entry is hidden when a component below the selected item
// (never the item itself) begins with "."; ".DS_Store" files inside selected folders are
// never copied. Its time grows with the records and the depth of their paths, not with
// the number of selected roots; a stop ends it with PemoError::cancelled().

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "TransferModels.hpp"
#include "TransferPlanner.hpp"

namespace pemo {

struct HiddenFinding {
    // Each hidden name once, in file-manager order (letter case ignored, digit runs by value).
    QStringList names;
    // The records that lie below a hidden name.
    qint64 files = 0;

    bool operator==(const HiddenFinding&) const = default;
};

struct HiddenSelection {
    TransferPlan all;
    TransferPlan visible;
    std::optional<HiddenFinding> finding; // nothing when nothing hidden was found

    using RecordPath = std::function<QString(const TransferRecord&)>;

    // Roots are "/"-separated paths; a path is judged below the root that leaves the
    // shortest relative path.
    HiddenSelection(const QList<TransferRecord>& records, const QStringList& directories,
                    const RecordPath& recordPath, const QStringList& recordRoots,
                    const QStringList& directoryRoots, std::stop_token stop = {});

    // An upload plan of TransferPlanner::uploads with its arguments.
    static HiddenSelection uploads(const TransferPlan& plan, const QStringList& localPaths,
                                   const QString& remoteDirectory, std::stop_token stop = {});
    // A download plan of TransferPlanner::downloadPlan with its arguments.
    static HiddenSelection downloads(const TransferPlan& plan, const QList<FileItem>& items,
                                     const QString& localDirectory, std::stop_token stop = {});

    const TransferPlan& result(bool includeHidden) const { return includeHidden ? all : visible; }
};

// Compares as a file manager sorts names: letter case ignored, runs of digits by their value.
// Negative, zero or positive.
int compareNatural(const QString& a, const QString& b);

} // namespace pemo
