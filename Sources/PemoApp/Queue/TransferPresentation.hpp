#pragma once

// What the queue, its summary strip and the focus view show of the engine's snapshots: every
// text, every condition and the buttons by state. The widgets only draw what these say.

#include <QList>
#include <QString>

#include <optional>

#include "Queue/QueueControl.hpp"
#include "State/QueueFigures.hpp"
#include "Tint.hpp"
#include "TransferModels.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

// A symbol button of a row: its symbol, its help text (the tooltip) and what it calls.
struct RowButton {
    QString symbol;
    QString help;
    QueueOperation operation;

    bool operator==(const RowButton&) const = default;
};

// A text button of the summary strip.
struct SummaryButton {
    QString title;
    QueueOperation operation;

    bool operator==(const SummaryButton&) const = default;
};

// The sums over the active jobs of a queue.
struct QueueTotals {
    qsizetype active = 0;
    qint64 totalBytes = 0;
    qint64 doneBytes = 0;
    double rate = 0; // bytes per second, of the running jobs
};

// The row's context menu: the priority submenu, the reveal entry (a completed download only)
// and the removal.
struct RowMenu {
    struct PriorityEntry {
        QString title;
        TransferPriority priority;
    };
    QString priorityTitle;
    QList<PriorityEntry> priorities; // high, normal, low
    std::optional<QString> revealTitle;
    QString removeTitle;
};

// What the focus view derives from the queue.
struct FocusState {
    std::optional<TransferSnapshot> shown; // the first running job in queue order
    qsizetype running = 0;
    qsizetype waiting = 0;
};

namespace TransferPresentation {

// ---- A row ----
// "arrow.up.circle.fill" / "arrow.down.circle.fill"; filled is false for the focus view's
// outlined symbol.
QString directionSymbol(TransferDirection direction, bool filled = true);
// "Upload" or "Download" in both languages.
QString directionLabel(TransferDirection direction);
Tint stateTint(TransferState state);
// The text beside the file name, by state.
QString rowDetail(const TransferSnapshot& snapshot);
// Bytes so far and in all, the rate and the time left: a running row's detail and the focus
// view's progress line.
QString progressText(const TransferSnapshot& snapshot);
// Only for low and high.
std::optional<QString> priorityBadge(TransferPriority priority);
// A pending, running or paused job shows its progress bar.
bool showsProgress(TransferState state);
// The whole percentage of the fraction and " %", as the bar's accessible value.
QString percentText(double fraction);
// The job's file name as its row shows it (visibleDirectionControls).
QString shownFileName(const TransferRecord& record);
// The failed job's message, if it has one.
std::optional<QString> errorLine(const TransferRecord& record);
// "→ " and the destination: the server path of an upload, the local path of a download.
QString targetLine(const TransferRecord& record);
QList<RowButton> rowButtons(TransferState state);
// What a row offers without a mouse (the first entries of its menu, keys on the focused row,
// the actions a screen reader lists): its buttons, then "Remove from list" where none removes.
QList<RowButton> rowActions(TransferState state);
// The row's name for a screen reader: the file name, its state and, while it can move, its
// progress ("photo.jpg, Running, 42 %").
QString rowAccessibleName(const TransferSnapshot& snapshot);
// The help text, ": " and the file name.
QString buttonLabel(const RowButton& button, const QString& fileName);
// "Aus Liste entfernen" / "Remove from list": the button of a finished row and the menu entry.
QString removeFromListTitle();
RowMenu rowMenu(const TransferRecord& record);

// ---- The summary strip ----
QueueTotals totals(const QueueFigures& figures);
// Σdone ÷ Σtotal, 0 below a total of 1, never above 1.
double overallFraction(const QueueTotals& totals);
// "<n> aktiv · <speed> · noch <time>" / "<n> active · <speed> · <time> left".
QString summaryText(const QueueTotals& totals);
// Pause all while a job is active, Resume all while one is paused or failed, Clear finished
// while one is finished; in that order.
QList<SummaryButton> summaryButtons(const QueueFigures& figures);
QString overallProgressLabel();

// The list's accessible name.
QString queueListLabel();

// ---- The empty queue ----
QString emptySymbol();
QString emptyTitle();
QString emptyDescription();

// ---- The focus view ----
// figures: those of queue.
FocusState focusState(const TransferQueueView& queue, const QueueFigures& figures);
// "<r−1> weitere aktiv, <p> warten" / "<r−1> more active, <p> waiting"; nothing for one running
// job and none waiting.
std::optional<QString> focusLine(qsizetype running, qsizetype waiting);
QString focusIdleSymbol();
QString focusIdleText();
// "Pausieren" / "Pause" and "Abbrechen" / "Cancel": the help texts of the row buttons and the
// focus view's button titles.
QString pauseTitle();
QString cancelTitle();
QString leaveFocusTitle();

} // namespace TransferPresentation

} // namespace pemo
