#include "Sync/SyncSheetTexts.hpp"

#include "L10n.hpp"
#include "Models.hpp"
#include "TextBlanks.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::SyncSheetTexts {

namespace {

constexpr qsizetype shownNames = 12;

QString nameList(const QStringList& names)
{
    QStringList lines;
    for (qsizetype i = 0; i < names.size() && i < shownNames; ++i)
        lines << u"• "_s + names[i];
    QString text = lines.join(u'\n');
    if (names.size() > shownNames) {
        const QString more = QString::number(names.size() - shownNames);
        text += L(u"\n… und %1 weitere"_s, u"\n… and %1 more"_s).arg(more);
    }
    return text;
}

} // namespace

QStringList parseExcludes(const QString& text)
{
    QStringList patterns;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        QString pattern = trimmedBlanks(piece);
        if (!pattern.isEmpty())
            patterns << pattern;
    }
    return patterns;
}

QString summaryLine(const QList<SyncAction>& actions, const QList<SyncEntry>& destination)
{
    qint64 uploads = 0, downloads = 0, conflicts = 0;
    for (const SyncAction& action : actions) {
        if (!action.isEnabled)
            continue;
        switch (action.operation) {
        case SyncOperation::upload: ++uploads; break;
        case SyncOperation::download: ++downloads; break;
        case SyncOperation::deleteLocal:
        case SyncOperation::deleteRemote: break;
        case SyncOperation::conflict: ++conflicts; break;
        }
    }
    // A folder's one deletion takes what lies below it: counted as the confirmation counts it.
    const auto deleted = SyncPlanner::deletionSummary(actions, destination);
    return L(u"%1 hochladen · %2 herunterladen · %3 löschen · %4 Konflikte"_s,
             u"%1 to upload · %2 to download · %3 to delete · %4 conflicts"_s)
        .arg(QString::number(uploads), QString::number(downloads), QString::number(deleted ? deleted->items : 0),
             QString::number(conflicts));
}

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
    informative += u"\n\n"_s + nameList(summary.names);
    return {L(u"%1 Eintrag/Einträge am Ziel löschen?"_s, u"Delete %1 item(s) at the destination?"_s).arg(items),
            informative,
            large,
            L(u"Abbrechen"_s, u"Cancel"_s),
            L(u"Synchronisieren und löschen"_s, u"Synchronize and delete"_s)};
}

QString sizesText(const SyncAction& action)
{
    if (!action.local || !action.remote || action.local->isDirectory)
        return {};
    return L(u" · lokal %1, Server %2"_s, u" · local %1, server %2"_s)
        .arg(Format::bytes(action.local->size), Format::bytes(action.remote->size));
}

QString operationTitle(SyncOperation operation)
{
    switch (operation) {
    case SyncOperation::upload: return L(u"Hochladen"_s, u"Upload"_s);
    case SyncOperation::download: return L(u"Herunterladen"_s, u"Download"_s);
    case SyncOperation::deleteLocal: return L(u"Lokal löschen"_s, u"Delete locally"_s);
    case SyncOperation::deleteRemote: return L(u"Auf dem Server löschen"_s, u"Delete on server"_s);
    case SyncOperation::conflict: break;
    }
    return L(u"Konflikt"_s, u"Conflict"_s);
}

QString operationSymbol(SyncOperation operation)
{
    switch (operation) {
    case SyncOperation::upload: return u"arrow.up.circle"_s;
    case SyncOperation::download: return u"arrow.down.circle"_s;
    case SyncOperation::deleteLocal:
    case SyncOperation::deleteRemote: return u"trash"_s;
    case SyncOperation::conflict: break;
    }
    return u"exclamationmark.triangle"_s;
}

Tint operationTint(SyncOperation operation)
{
    switch (operation) {
    case SyncOperation::upload:
    case SyncOperation::download: return Tint::accent;
    case SyncOperation::deleteLocal:
    case SyncOperation::deleteRemote: return Tint::red;
    case SyncOperation::conflict: break;
    }
    return Tint::orange;
}

QString detailLine(const SyncAction& action)
{
    return operationTitle(action.operation) + u" – "_s + displayName(action.reason) + sizesText(action);
}

QString includeLabel(const QString& relativePath)
{
    return L(u"%1 einbeziehen"_s, u"Include %1"_s).arg(relativePath);
}

QString directionTitle(SyncSide source)
{
    return source == SyncSide::local ? L(u"Lokal → Server"_s, u"Local → Server"_s)
                                     : L(u"Server → Lokal"_s, u"Server → Local"_s);
}

Labels Labels::current()
{
    return Labels{
        .title = L(u"Ordner synchronisieren"_s, u"Synchronize folders"_s),
        .local = L(u"Lokal"_s, u"Local"_s),
        .server = u"Server"_s,
        .direction = L(u"Richtung"_s, u"Direction"_s),
        .deleteOrphans = L(u"Verwaiste Dateien am Ziel löschen"_s, u"Delete orphaned files at destination"_s),
        .hiddenFiles = L(u"Versteckte Dateien"_s, u"Hidden files"_s),
        .ignore = L(u"Ignorieren:"_s, u"Ignore:"_s),
        .compare = L(u"Vergleichen"_s, u"Compare"_s),
        .compareAgain = L(u"Neu vergleichen"_s, u"Compare again"_s),
        .watch = L(u"Diesen Abgleich überwachen"_s, u"Watch this sync"_s),
        .watchHelp =
            L(u"Solange die Verbindung besteht, vergleicht ftp-pemo beide Ordner regelmäßig und meldet Unterschiede. "
              u"Übertragen oder gelöscht wird erst, wenn du die Vorschau bestätigst."_s,
              u"While connected, ftp-pemo compares both folders regularly and reports differences. Nothing is "
              u"transferred or deleted until you confirm the preview."_s),
        .comparing = L(u"Vergleiche beide Seiten …"_s, u"Comparing both sides…"_s),
        .notComparedTitle = L(u"Noch nicht verglichen"_s, u"Not compared yet"_s),
        .notComparedText = L(
            u"„Vergleichen“ zeigt zuerst alle geplanten Änderungen. Nichts wird übertragen oder gelöscht, bevor du es "
            u"bestätigst."_s,
            u"“Compare” first shows every planned change. Nothing is transferred or deleted before you confirm."_s),
        .inSync = L(u"Alles ist synchron"_s, u"Everything is in sync"_s),
        .cancel = L(u"Abbrechen"_s, u"Cancel"_s),
        .synchronize = L(u"Synchronisieren"_s, u"Synchronize"_s),
    };
}

QString deletionBlockedText(SyncMode mode)
{
    if (mode == SyncMode::upload)
        return L(u"Der lokale Ordner ist leer, der Server-Ordner nicht. Deshalb wird nichts am Ziel gelöscht. Prüfe, ob "
                 u"der richtige Ordner gewählt und das Laufwerk verbunden ist."_s,
                 u"The local folder is empty but the server folder is not. Nothing at the destination will be deleted. "
                 u"Check that the right folder is chosen and the drive is connected."_s);
    return L(u"Der Server-Ordner ist leer, der lokale Ordner nicht. Deshalb wird nichts am Ziel gelöscht. Prüfe, ob der "
             u"richtige Ordner gewählt ist."_s,
             u"The server folder is empty but the local folder is not. Nothing at the destination will be deleted. "
             u"Check that the right folder is chosen."_s);
}

std::pair<QString, QString> intervalTitle()
{
    return {L(u"alle "_s, u"check every "_s), L(u" Minuten prüfen"_s, u" minutes"_s)};
}

QString compareAgainText()
{
    return L(u"Die Verbindung oder die Ordner haben sich seit dem Vergleich geändert. Bitte erneut vergleichen."_s,
             u"The connection or the folders changed since the comparison. Please compare again."_s);
}

QString questionWaitingText()
{
    return L(u"Die Frage zum Löschen erscheint, sobald die offene Frage beantwortet ist."_s,
             u"The deletion question appears once the open question has been answered."_s);
}

} // namespace pemo::SyncSheetTexts
