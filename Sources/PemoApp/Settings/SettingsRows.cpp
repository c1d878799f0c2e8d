/*
 * Turns stored values into the texts the settings window shows. The functions keep no state, so a
 * text has to be asked for again when its value changes. Wording that differs by language goes
 * through L as a German and an English text, in that order, while names, paths, hosts and
 * fingerprints are inserted as they are.
 */
#include "Settings/SettingsRows.hpp"

#include <QFileInfo>

#include "Database.hpp"
#include "DateTexts.hpp"
#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

// A sync profile refers to its bookmark by id, and AppState::bookmark() gives nullopt for an id it
// does not know, so a missing bookmark is an ordinary input. An empty name with the host "nas"
// gives "nas".
QString watchedSyncTitle(const std::optional<Bookmark>& bookmark)
{
    if (!bookmark)
        return u"?"_s;
    return bookmark->name.isEmpty() ? bookmark->host : bookmark->name;
}

// The local side comes first and neither path is shortened: "/home/a" and "/srv/a" give "/home/a
// ⇄  /srv/a".
QString watchedSyncFolders(const SyncProfile& profile)
{
    return profile.localPath + u"  ⇄  "_s + profile.remotePath;
}

QString watchedSyncSchedule(const SyncProfile& profile, const QDateTime& now)
{
    // AppState::checkSyncProfiles() stores a time only after a preview has succeeded, so failing
    // previews leave "never" standing.
    const QString checked = profile.lastChecked ? shortDateText(*profile.lastChecked, now) : L(u"noch nie"_s, u"never"_s);
    // The number sits between two translated halves, which works only while both languages keep
    // this order. Minutes are not converted: 120 reads "every 120 min".
    return L(u"alle "_s, u"every "_s) + QString::number(profile.intervalMinutes) +
           L(u" min · zuletzt geprüft: "_s, u" min · last checked: "_s) + checked;
}

// For display only: SettingsActions::forgetKnownHost() takes host and port separately, so this
// text never has to be split again. The port is shown even when it is 22.
QString knownHostTitle(const KnownHost& host)
{
    return host.host + u':' + QString::number(host.port);
}

QString knownHostDetail(const KnownHost& host)
{
    return host.keyType + u" · "_s + host.fingerprint;
}

// The value is part of the text, so the label must be rebuilt on each step of the control.
QString concurrentTransfersLabel(qint64 count)
{
    return L(u"Gleichzeitige Übertragungen pro Server (Standard): "_s,
             u"Simultaneous transfers per server (default): "_s) +
           QString::number(count);
}

// QFileInfo works on the path alone here, so the file need not exist: "/home/a/data/x.db" gives
// "/home/a/data".
QString databaseFolder()
{
    return QFileInfo(PemoDatabase::defaultURL()).absolutePath();
}

SettingsLabels SettingsLabels::current()
{
    // Designated initialisers must follow the order in which SettingsLabels declares its fields,
    // so a new label goes to the same place in both. A field left out here still compiles and
    // shows up as an empty text.
    return SettingsLabels{
        .windowTitle = L(u"Einstellungen"_s, u"Settings"_s),
        .generalTab = L(u"Allgemein"_s, u"General"_s),
        .syncTab = L(u"Abgleich"_s, u"Sync"_s),
        .securityTab = L(u"Sicherheit"_s, u"Security"_s),
        .privacyTab = L(u"Datenschutz"_s, u"Privacy"_s),
        .aiTab = L(u"KI-Zugriff"_s, u"AI Access"_s),

        .appearanceHeader = L(u"Darstellung"_s, u"Appearance"_s),
        .singlePane =
            L(u"Nur Server-Seite zeigen (Einzel-Fenster-Modus)"_s, u"Show server side only (single-pane mode)"_s),
        .showHidden = L(u"Versteckte Dateien anzeigen"_s, u"Show hidden files"_s),
        .appearanceCaption = L(u"Hell und Dunkel folgen automatisch der Systemeinstellung."_s,
                               u"Light and dark follow the system setting automatically."_s),
        .transferHeader = L(u"Übertragung"_s, u"Transfer"_s),
        .transferCaption =
            L(u"Pro Bookmark lässt sich ein eigener Wert festlegen."_s, u"Each bookmark can set its own value."_s),
        .editingHeader = L(u"Bearbeiten"_s, u"Editing"_s),
        .editorPicker = L(u"Remote-Dateien öffnen mit"_s, u"Open remote files with"_s),
        .confirmDeletes = L(u"Vor dem Löschen lokaler Dateien nachfragen"_s, u"Ask before deleting local files"_s),

        .watchedHeader = L(u"Überwachte Abgleiche"_s, u"Watched syncs"_s),
        .noWatchedSyncs =
            L(u"Noch keine. Im Abgleich-Dialog (Strg+Umschalt+S) „Diesen Abgleich überwachen“ einschalten."_s,
              u"None yet. Turn on “Watch this sync” in the sync dialog (Ctrl+Shift+S)."_s),
        .watchedNote =
            L(u"Geprüft wird nur, solange eine Verbindung zum Server besteht. Gefundene Unterschiede erscheinen als "
              u"Hinweis im Fenster; übertragen oder gelöscht wird erst nach deiner Bestätigung in der Vorschau."_s,
              u"Checks only run while connected to the server. Differences appear as a notice in the window; "
              u"nothing is transferred or deleted until you confirm the preview."_s),
        .checkAllNow = L(u"Jetzt alle prüfen"_s, u"Check all now"_s),

        .captureHeader = L(u"Bildschirmaufnahme"_s, u"Screen capture"_s),
        .protectCredentials = L(u"Dialoge mit Zugangsdaten in Screenshots und Freigaben ausblenden"_s,
                                u"Hide credential dialogs from screenshots and screen sharing"_s),
        .hideWindows = L(u"Alle ftp-pemo-Fenster ausblenden (Servernamen, Pfade, Dateilisten)"_s,
                         u"Hide all ftp-pemo windows (server names, paths, file lists)"_s),
        .captureUnavailable =
            L(u"Linux bietet keinen Schutz vor Bildschirmaufnahmen. Die Schalter bleiben gespeichert, "
              u"wirken hier aber nicht: Jedes Fenster kann aufgenommen werden."_s,
              u"Linux offers no protection from screen capture. The switches stay stored but have no "
              u"effect here: every window can be captured."_s),
        .knownKeysHeader = L(u"Bekannte Server-Schlüssel"_s, u"Known server keys"_s),
        .noKnownKeys = L(u"Noch keinem Server vertraut."_s, u"No trusted servers yet."_s),
        .keyringNote =
            L(u"Passwörter und Passphrasen liegen ausschließlich im Schlüsselbund – nie in der Datenbank oder "
              u"in Konfigurationsdateien."_s,
              u"Passwords and passphrases live only in the keyring – never in the database or in configuration "
              u"files."_s),

        .privacyStatement =
            L(u"ftp-pemo sendet keine Nutzungsdaten. Bookmarks, Verlauf, Transferhistorie und Einstellungen "
              u"liegen lokal in einer Datenbank auf diesem Computer."_s,
              u"ftp-pemo sends no usage data. Bookmarks, history, transfer history and settings are stored "
              u"locally in a database on this computer."_s),
        .location = L(u"Speicherort"_s, u"Location"_s),
        .showInFileManager = L(u"Im Dateimanager zeigen"_s, u"Show in file manager"_s),
        .historyHeader = L(u"Verlauf"_s, u"History"_s),
        .clearHistory = L(u"Verbindungsverlauf löschen"_s, u"Clear connection history"_s),
        .clearFinished =
            L(u"Erledigte Übertragungen aus der Historie entfernen"_s, u"Remove finished transfers from history"_s),

        .remove = L(u"Entfernen"_s, u"Remove"_s),
    };
}

} // namespace pemo
