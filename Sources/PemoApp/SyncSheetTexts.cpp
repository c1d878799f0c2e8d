/*
 * Turns the exclusion field's input, planned actions and a deletion summary into the values and
 * texts the sheet shows. The functions work on their arguments alone and keep no state, so the
 * order of calls is free. The deletion alert is put together from smaller parts: the share of the
 * destination and a shortened list of names go into one text.
 */
#include "SyncSheetTexts.hpp"

#include "L10n.hpp"
#include "Models.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::SyncSheetTexts {

namespace {

constexpr qsizetype shownNames = 12;

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// A piece made of blanks only lets begin run up to end, so the second loop never starts and the
// result is empty. Blanks inside a pattern stay.
QString trimmedOfBlanks(const QString& piece)
{
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && isBlank(piece[begin]))
        ++begin;
    while (end > begin && isBlank(piece[end - 1]))
        --end;
    return piece.mid(begin, end - begin);
}

// 15 names give 12 lines and "… and 3 more"; exactly 12 give no closing line.
QString nameList(const QStringList& names)
{
    QStringList lines;
    for (qsizetype i = 0; i < names.size() && i < shownNames; ++i)
        lines << u"• "_s + names[i];
    QString text = lines.join(u'\n');
    if (names.size() > shownNames) {
        const QString more = QString::number(names.size() - shownNames);
        // arg works on the closing line alone, before it is appended, so a "%1" inside a file name
        // stays as it is.
        text += L(u"\n… und %1 weitere"_s, u"\n… and %1 more"_s).arg(more);
    }
    return text;
}

} // namespace

QStringList parseExcludes(const QString& text)
{
    QStringList patterns;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        QString pattern = trimmedOfBlanks(piece);
        // SkipEmptyParts drops only pieces without a single character: "a, ,b," still yields a
        // blank piece, which trimming empties and this test drops.
        if (!pattern.isEmpty())
            patterns << pattern;
    }
    return patterns;
}

QString summaryLine(const QList<SyncAction>& actions)
{
    qint64 uploads = 0, downloads = 0, deletions = 0, conflicts = 0;
    for (const SyncAction& action : actions) {
        if (!action.isEnabled)
            continue;
        switch (action.operation) {
        case SyncOperation::upload: ++uploads; break;
        case SyncOperation::download: ++downloads; break;
        case SyncOperation::deleteLocal:
        case SyncOperation::deleteRemote: ++deletions; break;
        case SyncOperation::conflict: ++conflicts; break;
        }
    }
    return L(u"%1 hochladen · %2 herunterladen · %3 löschen · %4 Konflikte"_s,
             u"%1 to upload · %2 to download · %3 to delete · %4 conflicts"_s)
        .arg(QString::number(uploads), QString::number(downloads), QString::number(deletions),
             QString::number(conflicts));
}

// Adding half the divisor before dividing does the rounding: 1 of 8 is (200 + 8) / 16 = 13, 1 of 3
// is (200 + 3) / 6 = 33.
qint64 deletionPercent(const SyncPlanner::DeletionSummary& summary)
{
    if (summary.destinationItems <= 0)
        return 0;
    // Whole numbers, so a half is exact; both counts are never negative.
    return (200 * summary.items + summary.destinationItems) / (2 * summary.destinationItems);
}

DeletionConfirmation confirmationText(const SyncPlanner::DeletionSummary& summary)
{
    const bool large = summary.isLarge();
    const QString items = QString::number(summary.items);
    QString informative;
    if (large) {
        informative = L(u"ACHTUNG: Das sind %1 % des Ziels (%2 von %3 Einträgen). Prüfe, ob Quelle und Ziel stimmen."_s,
                        u"WARNING: That is %1% of the destination (%2 of %3 items). Check that source and destination are right."_s)
                          .arg(QString::number(deletionPercent(summary)), items,
                               QString::number(summary.destinationItems))
                      + u"\n\n"_s;
    }
    informative += summary.onServer
                       ? L(u"Auf dem Server wird endgültig gelöscht, das lässt sich nicht rückgängig machen."_s,
                           u"Deletions on the server are permanent and cannot be undone."_s)
                       : L(u"Lokale Dateien wandern in den Papierkorb."_s, u"Local files go to the Trash."_s);
    // Joined on after the placeholders are filled, so file names never pass through arg.
    informative += u"\n\n"_s + nameList(summary.names);
    // The values follow the member order of DeletionConfirmation; the two titles at the end share
    // a type, so swapping them would still compile.
    return {L(u"%1 Eintrag/Einträge am Ziel löschen?"_s, u"Delete %1 item(s) at the destination?"_s).arg(items),
            informative,
            large,
            L(u"Abbrechen"_s, u"Cancel"_s),
            L(u"Synchronisieren und löschen"_s, u"Synchronize and delete"_s)};
}

QString sizesText(const SyncAction& action)
{
    // Both sides must be present before either is dereferenced below; a local folder gets no
    // sizes.
    if (!action.local || !action.remote || action.local->isDirectory)
        return {};
    return L(u" · lokal %1, Server %2"_s, u" · local %1, server %2"_s)
        .arg(Format::bytes(action.local->size), Format::bytes(action.remote->size));
}

} // namespace pemo::SyncSheetTexts
