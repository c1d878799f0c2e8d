/*
 * Turns transfer snapshots and queue figures into the texts, tints and button lists that the
 * widgets draw. Row functions work from one record or its state, the summary strip from
 * QueueTotals and the counts by state, and the focus view from the first running job. Buttons
 * carry a QueueOperation instead of acting themselves. Nothing is stored here, so a widget asks
 * again after each new snapshot. File names, paths and error messages pass through
 * visibleControls() before they are shown.
 */
#include "Queue/TransferPresentation.hpp"

#include <algorithm>

#include "L10n.hpp"
#include "Models.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::TransferPresentation {

QString directionSymbol(TransferDirection direction, bool filled)
{
    // The filled symbol is the outlined name plus a suffix: an upload gives "arrow.up.circle",
    // then "arrow.up.circle.fill".
    const QString base = direction == TransferDirection::upload ? u"arrow.up.circle"_s : u"arrow.down.circle"_s;
    return filled ? base + u".fill"_s : base;
}

QString directionLabel(TransferDirection direction)
{
    return direction == TransferDirection::upload ? u"Upload"_s : u"Download"_s;
}

Tint stateTint(TransferState state)
{
    switch (state) {
    case TransferState::pending:
    case TransferState::running:
        return Tint::accent;
    case TransferState::paused:
    case TransferState::cancelled:
        return Tint::secondary;
    case TransferState::completed:
        return Tint::green;
    case TransferState::failed:
        return Tint::red;
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new state is not handled.
    return Tint::secondary;
}

QString progressText(const TransferSnapshot& snapshot)
{
    const TransferRecord& record = snapshot.record;
    return Format::bytes(record.transferredBytes) + u" / "_s + Format::bytes(record.totalBytes) + u" · "_s
           + Format::speed(snapshot.bytesPerSecond) + u" · "_s + Format::duration(snapshot.remainingSeconds());
}

QString rowDetail(const TransferSnapshot& snapshot)
{
    const TransferRecord& record = snapshot.record;
    switch (record.state) {
    case TransferState::running:
        return progressText(snapshot);
    // A paused job moves no data, so the rate and the time left are omitted and only the bytes
    // remain.
    case TransferState::paused:
        return displayName(record.state) + u" · "_s + Format::bytes(record.transferredBytes) + u" / "_s
               + Format::bytes(record.totalBytes);
    case TransferState::completed:
        return displayName(record.state) + u" · "_s + Format::bytes(record.totalBytes);
    // These states show their name alone; the reason for a failure comes separately from
    // errorLine().
    case TransferState::pending:
    case TransferState::failed:
    case TransferState::cancelled:
        return displayName(record.state);
    }
    return {};
}

std::optional<QString> priorityBadge(TransferPriority priority)
{
    if (priority == TransferPriority::normal)
        return std::nullopt;
    return displayName(priority);
}

bool showsProgress(TransferState state)
{
    return state == TransferState::pending || state == TransferState::running || state == TransferState::paused;
}

QString percentText(double fraction)
{
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // The conversion cuts off the decimals instead of rounding: 0.999 gives "99 %", so a nearly
    // finished job does not read as complete. Clamping first turns 1.2 into "100 %" and a negative
    // fraction into "0 %".
    return QString::number(int(clamped * 100)) + u" %"_s;
}

std::optional<QString> errorLine(const TransferRecord& record)
{
    // The state is tested before the message, so a message still held by a record in another
    // state, such as one resumed after a failure, stays hidden.
    if (record.state != TransferState::failed)
        return std::nullopt;
    return record.errorMessage ? std::optional(visibleControls(*record.errorMessage)) : std::nullopt;
}

QString shownFileName(const TransferRecord& record)
{
    return visibleControls(fileName(record));
}

QString targetLine(const TransferRecord& record)
{
    return u"→ "_s
           + visibleControls(record.direction == TransferDirection::upload ? record.remotePath : record.localPath);
}

QList<RowButton> rowButtons(TransferState state)
{
    const RowButton cancel{u"xmark"_s, cancelTitle(), QueueOperation::cancel};
    switch (state) {
    case TransferState::pending:
    case TransferState::running:
        return {{u"pause.fill"_s, pauseTitle(), QueueOperation::pause}, cancel};
    case TransferState::paused:
        return {{u"play.fill"_s, L(u"Fortsetzen"_s, u"Resume"_s), QueueOperation::resume}, cancel};
    // Retrying has no operation of its own: it sends the same resume as a paused job's button,
    // only with another symbol and help text.
    case TransferState::failed:
        return {{u"arrow.clockwise"_s, L(u"Erneut versuchen (setzt fort)"_s, u"Retry (resumes)"_s),
                 QueueOperation::resume},
                cancel};
    // There is nothing left to pause or cancel, so removal is the single button.
    case TransferState::completed:
    case TransferState::cancelled:
        return {{u"minus.circle"_s, removeFromListTitle(), QueueOperation::remove}};
    }
    return {};
}

QList<RowButton> rowActions(TransferState state)
{
    // Builds on rowButtons() so that both lists stay in step. A running job gets pause, cancel and
    // remove; a completed one already has remove and gets no second entry.
    QList<RowButton> actions = rowButtons(state);
    const bool removes = std::any_of(actions.begin(), actions.end(),
                                     [](const RowButton& button) { return button.operation == QueueOperation::remove; });
    if (!removes)
        actions.append({u"minus.circle"_s, removeFromListTitle(), QueueOperation::remove});
    return actions;
}

QString rowAccessibleName(const TransferSnapshot& snapshot)
{
    const TransferRecord& record = snapshot.record;
    QString name = shownFileName(record) + u", "_s + displayName(record.state);
    // Uses the same condition as the progress bar, so a failed or finished row is read without a
    // percentage.
    if (showsProgress(record.state))
        name += u", "_s + percentText(fraction(record));
    return name;
}

QString buttonLabel(const RowButton& button, const QString& fileName)
{
    // The name is inserted as given; its control characters are visible only if the caller passes
    // the text from shownFileName().
    return button.help + u": "_s + fileName;
}

QString removeFromListTitle()
{
    return L(u"Aus Liste entfernen"_s, u"Remove from list"_s);
}

RowMenu rowMenu(const TransferRecord& record)
{
    RowMenu menu;
    menu.priorityTitle = L(u"Priorität"_s, u"Priority"_s);
    for (const TransferPriority priority : {TransferPriority::high, TransferPriority::normal, TransferPriority::low})
        menu.priorities.append({displayName(priority), priority});
    // Only a completed download has its finished result at a local destination. Otherwise
    // revealTitle stays empty, which tells the menu to leave the entry out.
    if (record.direction == TransferDirection::download && record.state == TransferState::completed)
        menu.revealTitle = L(u"Im Dateimanager zeigen"_s, u"Show in file manager"_s);
    menu.removeTitle = removeFromListTitle();
    return menu;
}

QueueTotals totals(const QueueFigures& figures)
{
    // The values fill QueueTotals by position, so their order must follow its fields; the two byte
    // sums could be swapped without a compiler error.
    return {figures.activeCount(), figures.totalBytes(), figures.doneBytes(), figures.rate()};
}

double overallFraction(const QueueTotals& totals)
{
    // Avoids dividing by zero for an empty queue or one whose jobs have no bytes. Above that, 50
    // of 200 bytes gives 0.25, and a done sum larger than the total is held at 1.
    if (totals.totalBytes < 1)
        return 0;
    return std::clamp(double(totals.doneBytes) / double(totals.totalBytes), 0.0, 1.0);
}

QString summaryText(const QueueTotals& totals)
{
    std::optional<double> left;
    // At 1 byte per second or less, left stays empty, as dividing by such a rate would give a
    // meaningless or infinite time. With 1000 bytes in all, 400 done and a rate of 200, it is 3
    // seconds.
    if (totals.rate > 1.0)
        left = double(totals.totalBytes - totals.doneBytes) / totals.rate;
    const QString count = QString::number(totals.active);
    const QString speed = Format::speed(totals.rate);
    const QString time = Format::duration(left);
    // Each language gets a whole sentence because the time stands in a different place: after
    // "noch" in German, before "left" in English.
    return L(count + u" aktiv · "_s + speed + u" · noch "_s + time,
             count + u" active · "_s + speed + u" · "_s + time + u" left"_s);
}

QList<SummaryButton> summaryButtons(const QueueFigures& figures)
{
    bool active = false;
    bool resumable = false;
    bool finished = false;
    // Goes through the states, not the jobs, so the work does not grow with the queue. A flag once
    // set stays set, so the order of the states does not matter; the button order comes from the
    // three tests below.
    for (const TransferState state : QueueFigures::states) {
        if (figures.count(state) == 0)
            continue;
        active = active || isActive(state);
        resumable = resumable || state == TransferState::paused || state == TransferState::failed;
        finished = finished || isFinished(state);
    }
    QList<SummaryButton> buttons;
    if (active)
        buttons.append({L(u"Alle pausieren"_s, u"Pause all"_s), QueueOperation::pauseAll});
    if (resumable)
        buttons.append({L(u"Alle fortsetzen"_s, u"Resume all"_s), QueueOperation::resumeAll});
    if (finished)
        buttons.append({L(u"Erledigte entfernen"_s, u"Clear finished"_s), QueueOperation::clearFinished});
    return buttons;
}

QString overallProgressLabel()
{
    return L(u"Gesamtfortschritt"_s, u"Overall progress"_s);
}

QString queueListLabel()
{
    return L(u"Übertragungen"_s, u"Transfers"_s);
}

QString emptySymbol()
{
    return u"tray"_s;
}

QString emptyTitle()
{
    return L(u"Keine Übertragungen"_s, u"No transfers"_s);
}

QString emptyDescription()
{
    return L(u"Ziehe Dateien zwischen den beiden Seiten, um sie zu übertragen."_s,
             u"Drag files between the two sides to transfer them."_s);
}

FocusState focusState(const TransferQueueView& queue, const QueueFigures& figures)
{
    FocusState focus;
    // front() on an empty list is undefined, hence the test. The value is a position in queue, so
    // figures from another snapshot could pick the wrong job or reach past the end.
    if (!figures.running().empty())
        focus.shown = queue[figures.running().front()];
    // The counts are set even when no job is shown: with three pending jobs and none running,
    // shown is empty and waiting is 3.
    focus.running = figures.count(TransferState::running);
    focus.waiting = figures.count(TransferState::pending);
    return focus;
}

std::optional<QString> focusLine(qsizetype running, qsizetype waiting)
{
    // The job on display is not counted as a further one: 3 running and 2 waiting gives "2 more
    // active, 2 waiting", and 1 running with 4 waiting gives "0 more active, 4 waiting". With none
    // running there is no line, whatever is waiting, as the first number would be -1.
    if (running < 1 || (running == 1 && waiting == 0))
        return std::nullopt;
    const QString more = QString::number(running - 1);
    const QString rest = QString::number(waiting);
    return L(more + u" weitere aktiv, "_s + rest + u" warten"_s, more + u" more active, "_s + rest + u" waiting"_s);
}

QString focusIdleSymbol()
{
    return u"checkmark.circle"_s;
}

QString focusIdleText()
{
    return L(u"Keine aktive Übertragung"_s, u"No active transfer"_s);
}

QString pauseTitle()
{
    return L(u"Pausieren"_s, u"Pause"_s);
}

QString cancelTitle()
{
    return L(u"Abbrechen"_s, u"Cancel"_s);
}

QString leaveFocusTitle()
{
    return L(u"Fokus-Modus beenden"_s, u"Leave focus mode"_s);
}

} // namespace pemo::TransferPresentation
