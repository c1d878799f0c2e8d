#pragma once

// The rules and texts of the synchronisation sheet and its preview rows that do not depend
// on widgets: the exclusion field, the count line, the deletion confirmation and the sizes
// of a row.

#include <QList>
#include <QString>
#include <QStringList>

#include "SyncPlanner.hpp"
#include "Tint.hpp"

namespace pemo::SyncSheetTexts {

// The exclusion field's comma-separated patterns: pieces trimmed of spaces and tabs (not of
// line breaks), empty pieces dropped, order kept.
QStringList parseExcludes(const QString& text);

// "<U> to upload · <D> to download · <X> to delete · <C> conflicts" over the enabled actions;
// every count is written, 0 included. X counts the entries of destination that the deletions
// remove, as the deletion confirmation does.
QString summaryLine(const QList<SyncAction>& actions, const QList<SyncEntry>& destination);

// The alert shown before enabled deletions run. Return chooses the first button, which
// cancels; only the second confirms.
struct DeletionConfirmation {
    QString message;
    QString informativeText;
    // Critical style for a large deletion, warning style otherwise.
    bool critical = false;
    QString cancelTitle;
    // Marked as destructive.
    QString confirmTitle;

    bool operator==(const DeletionConfirmation&) const = default;
};

// items ÷ destinationItems as a whole percentage, halves away from zero; 0 without a
// destination.
qint64 deletionPercent(const SyncPlanner::DeletionSummary& summary);

DeletionConfirmation confirmationText(const SyncPlanner::DeletionSummary& summary);

// " · local <L>, server <R>" for a file present on both sides, otherwise empty.
QString sizesText(const SyncAction& action);

// A preview row: the operation's name, symbol and colour, the line under the path
// ("<title> – <reason><sizes>"), the switch's accessible name and a conflict's directions.
QString operationTitle(SyncOperation operation);
QString operationSymbol(SyncOperation operation);
Tint operationTint(SyncOperation operation);
QString detailLine(const SyncAction& action);
QString includeLabel(const QString& relativePath);
QString directionTitle(SyncSide source);

// The sheet's fixed texts, in the language in force when asked.
struct Labels {
    QString title, local, server, direction, deleteOrphans, hiddenFiles, ignore, compare, compareAgain, watch,
        watchHelp, comparing, notComparedTitle, notComparedText, inSync, cancel, synchronize;

    static Labels current();
};

// The note shown when a comparison held deletions back because the source side is empty.
QString deletionBlockedText(SyncMode mode);
// Why a preview went without the person moving: it belongs to a connection or folders that
// are no longer the window's.
QString compareAgainText();
// The deletion question waits until the question shown now is answered.
QString questionWaitingText();
// The interval stepper's title around its number: "check every " and " minutes".
std::pair<QString, QString> intervalTitle();

} // namespace pemo::SyncSheetTexts
