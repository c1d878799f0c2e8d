/*
 * Picks which folders an upload still has to create on the server and words the texts shown or
 * logged while a transfer is prepared. The choice compares the folders above two record lists,
 * planned and remaining, both gathered by one helper that climbs from each server path. No state
 * is kept between calls, so the functions can be called in any order. Each text hands its German
 * and English wording to L() when called.
 */
#include "Session/TransferPreparation.hpp"

#include <QSet>

#include "L10n.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::TransferPreparation {

namespace {

// Every folder above the records' server paths, up to but without "/" and ".".
QSet<QString> parentFolders(const QList<TransferRecord>& records)
{
    QSet<QString> folders;
    for (const TransferRecord& record : records) {
        // For "/a/b/c.txt" the climb adds "/a/b" and "/a" and ends at "/". A following
        // "/a/b/d.txt" ends at once, as "/a/b" is known.
        QString folder = RemotePath::parent(record.remotePath);
        // A folder already in the set has its ancestors there too.
        while (!folders.contains(folder) && folder != u"/"_s && folder != u"."_s && !folder.isEmpty()) {
            folders.insert(folder);
            folder = RemotePath::parent(folder);
        }
    }
    return folders;
}

} // namespace

QStringList neededDirectories(const QStringList& directories, const QList<TransferRecord>& planned,
                              const QList<TransferRecord>& remaining)
{
    const QSet<QString> plannedParents = parentFolders(planned);
    const QSet<QString> remainingParents = parentFolders(remaining);
    QStringList needed;
    // With "/a/x" and "/b/y" planned and only "/b/y" remaining, the list "/a", "/b", "/c" gives
    // "/b" and "/c". Folders are matched as exact strings, so they must be spelled as
    // RemotePath::parent returns them.
    for (const QString& folder : directories)
        if (remainingParents.contains(folder) || !plannedParents.contains(folder))
            needed.append(folder);
    return needed;
}

QString readingLocalFolders()
{
    return L(u"Lese lokale Ordner …"_s, u"Reading local folders…"_s);
}

QString readingServerFolders()
{
    return L(u"Lese Ordner auf dem Server …"_s, u"Reading folders on the server…"_s);
}

QString checkingExisting(int done, int total)
{
    const QString text = L(u"Prüfe, welche Dateien am Ziel schon vorhanden sind …"_s,
                           u"Checking which files already exist at the destination…"_s);
    // The default total of 0 ends here too, so a call without counts gives the plain sentence.
    if (total < 4)
        return text;
    return text + u" "_s + L(u"(%1 von %2 Ordnern)"_s, u"(%1 of %2 folders)"_s).arg(done).arg(total);
}

QString preparing()
{
    return L(u"Bereite die Übertragung vor …"_s, u"Preparing the transfer…"_s);
}

QString creatingFolders(qsizetype count, qsizetype total)
{
    return L(u"Lege Ordner auf dem Server an … (%1 von %2)"_s, u"Creating folders on the server… (%1 of %2)"_s)
        .arg(count)
        .arg(total);
}

QString queuedUploads(qsizetype count, const QString& folder)
{
    return L(u"%1 Datei(en) zum Hochladen nach %2 eingereiht."_s, u"%1 file(s) queued for upload to %2."_s)
        .arg(QString::number(count), folder);
}

QString queuedDownloads(qsizetype count, const QString& folder)
{
    return L(u"%1 Datei(en) zum Herunterladen nach %2 eingereiht."_s, u"%1 file(s) queued for download to %2."_s)
        .arg(QString::number(count), folder);
}

QString transferCancelled()
{
    return L(u"Übertragung abgebrochen: Es wurde nichts übertragen."_s, u"Transfer cancelled: nothing was transferred."_s);
}

QString hiddenLeftOut(const HiddenFinding& finding)
{
    QString list = finding.names.mid(0, 5).join(u", "_s);
    // Exactly five names get no ellipsis, as nothing was cut.
    if (finding.names.size() > 5)
        list += u" …"_s;
    // Both values go into one arg() call, so a name holding "%2" stays as it is. A chained second
    // arg() would put the file count there.
    return L(u"Versteckte Einträge ausgelassen: %1 (%2 Datei(en))."_s, u"Hidden items left out: %1 (%2 file(s))."_s)
        .arg(list, QString::number(finding.files));
}

QString existingSkipped(qsizetype count)
{
    return QString::number(count) + L(u" vorhandene Datei(en) übersprungen."_s, u" existing file(s) skipped."_s);
}

QString nothingToTransferTitle()
{
    return L(u"Nichts zu übertragen"_s, u"Nothing to transfer"_s);
}

QString nothingToTransfer(ExistingFilePolicy policy)
{
    // Under `ask`, the reason given is that the files are identical; under other policies it is
    // the bookmark's setting.
    if (policy == ExistingFilePolicy::ask)
        return L(u"Alle ausgewählten Dateien sind am Ziel schon vorhanden und identisch (gleiche Größe, gleiches Datum)."_s,
                 u"All selected files already exist at the destination and are identical (same size, same date)."_s);
    // The sentence is cut around the policy name, and each language brings its own quote marks, so
    // both halves must be changed together.
    return L(u"Alle ausgewählten Dateien sind am Ziel schon vorhanden. Nach der Einstellung dieses Bookmarks („"_s,
             u"All selected files already exist at the destination. According to this bookmark’s setting (“"_s)
           + displayName(policy)
           + L(u"“) wurde keine ersetzt."_s, u"”) none was replaced."_s);
}

} // namespace pemo::TransferPreparation
