#include "Settings/HelpContent.hpp"

#include <QHashFunctions>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

size_t qHash(const HelpTopic& topic, size_t seed)
{
    return qHashMulti(seed, topic.id, topic.title, topic.symbol, topic.paragraphs);
}

QString keyText(const QString& portable)
{
    if (L10n::current() == L10n::Language::english)
        return portable;
    QStringList parts = portable.split(u'+');
    for (QString& part : parts) {
        if (part == u"Ctrl"_s)
            part = u"Strg"_s;
        else if (part == u"Shift"_s)
            part = u"Umschalt"_s;
        else if (part == u"Del"_s)
            part = u"Entf"_s;
        else if (part == u"Space"_s)
            part = u"Leertaste"_s;
        else if (part == u"Return"_s)
            part = u"Eingabe"_s;
    }
    return parts.join(u'+');
}

namespace {

// A key in bold.
QString k(const QString& portable)
{
    return u"**"_s + keyText(portable) + u"**"_s;
}

HelpTopic start()
{
    return {u"start"_s, L(u"Erste Schritte"_s, u"Getting Started"_s), u"sparkles"_s,
            {L(u"ftp-pemo überträgt Dateien zwischen diesem Computer und deinen Servern – über SFTP, SSH, FTP und FTPS, "
               u"WebDAV und S3. Links im Fenster stehen deine Bookmarks, daneben die lokalen Dateien und die Dateien des "
               u"Servers, darunter Warteschlange und Protokoll."_s,
               u"ftp-pemo moves files between this computer and your servers – over SFTP, SSH, FTP and FTPS, WebDAV and "
               u"S3. The window shows your bookmarks on the left, next to them the local files and the server's files, "
               u"and below them the queue and the log."_s),
             L(u"**So geht es los**"_s, u"**How to begin**"_s),
             L(u"• "_s + k(u"Ctrl+B"_s) + u" legt ein neues Bookmark an."_s,
               u"• "_s + k(u"Ctrl+B"_s) + u" creates a new bookmark."_s),
             L(u"• "_s + k(u"Ctrl+K"_s) + u" verbindet schnell: ein paar Buchstaben eines Bookmarks tippen oder "
                                          u"`benutzer@server` eingeben."_s,
               u"• "_s + k(u"Ctrl+K"_s) + u" connects quickly: type a few letters of a bookmark, or `user@server`."_s),
             L(u"• Dateien zwischen den Seiten ziehen, oder "_s + k(u"Ctrl+U"_s) + u" zum Hochladen und "_s + k(u"Ctrl+D"_s) +
                   u" zum Herunterladen."_s,
               u"• Drag files between the sides, or press "_s + k(u"Ctrl+U"_s) + u" to upload and "_s + k(u"Ctrl+D"_s) +
                   u" to download."_s),
             L(u"• "_s + k(u"Ctrl+E"_s) + u" trennt die Verbindung."_s,
               u"• "_s + k(u"Ctrl+E"_s) + u" disconnects."_s),
             L(u"Voraussetzungen: ein Linux-Desktop mit Qt 6.4 oder neuer; für System-SSH und das Terminal das "
               u"Programm `ssh`, für FTP das Programm `curl`."_s,
               u"Requirements: a Linux desktop with Qt 6.4 or later; the program `ssh` for System SSH and the "
               u"terminal, the program `curl` for FTP."_s)}};
}

HelpTopic bookmarks()
{
    return {u"bookmarks"_s, L(u"Bookmarks und Anmeldung"_s, u"Bookmarks and Sign-In"_s), u"bookmark"_s,
            {L(u"Ein Bookmark merkt sich einen Server: Protokoll, Adresse, Port, Benutzer, Anmeldung, Startordner, "
               u"Farbe und Symbol sowie die Regeln für Übertragungen. Bookmarks stehen in der Seitenleiste; ein Klick "
               u"verbindet, das Kontextmenü bearbeitet oder löscht sie."_s,
               u"A bookmark remembers a server: protocol, address, port, user, sign-in, start folders, colour and "
               u"symbol, and the rules for transfers. Bookmarks are listed in the sidebar; a click connects, the "
               u"context menu edits or deletes them."_s),
             L(u"**Anmeldung bei SFTP**"_s, u"**Signing in with SFTP**"_s),
             L(u"• **Passwort**: liegt im Schlüsselbund, nie in der Datenbank."_s,
               u"• **Password**: kept in the keyring, never in the database."_s),
             L(u"• **SSH-Schlüssel (Ed25519)**: eine Schlüsseldatei, auf Wunsch mit Passphrase."_s,
               u"• **SSH key (Ed25519)**: a key file, optionally with a passphrase."_s),
             L(u"• **System-SSH**: nutzt das `ssh` des Systems mit Agent, RSA-Schlüsseln, Einmal-Codes und "
               u"`~/.ssh/config`; seine Fragen erscheinen als Dialoge."_s,
               u"• **System SSH**: uses the system's `ssh` with the agent, RSA keys, one-time codes and "
               u"`~/.ssh/config`; its questions appear as dialogs."_s),
             L(u"Beim ersten Kontakt mit einem Server zeigt ftp-pemo dessen Fingerabdruck zur Bestätigung. Hat sich "
               u"der Schlüssel eines bekannten Servers geändert, wird die Verbindung abgelehnt. Die bekannten "
               u"Schlüssel stehen in den Einstellungen unter „Sicherheit“."_s,
               u"On first contact with a server, ftp-pemo shows its fingerprint for you to confirm. When the key of "
               u"a known server has changed, the connection is refused. The known keys are listed in the settings "
               u"under “Security”."_s)}};
}

HelpTopic protocols()
{
    return {u"protocols"_s, L(u"Protokolle"_s, u"Protocols"_s), u"network"_s,
            {L(u"• **SFTP**: verschlüsselt über SSH, die erste Wahl für eigene Server."_s,
               u"• **SFTP**: encrypted over SSH, the first choice for your own servers."_s),
             L(u"• **FTPS**: FTP über TLS; das Zertifikat wird geprüft, ein selbst signiertes lässt sich für ein NAS "
               u"erlauben."_s,
               u"• **FTPS**: FTP over TLS; the certificate is verified, a self-signed one can be allowed for a NAS."_s),
             L(u"• **FTP**: unverschlüsselt – Passwort und Dateien gehen im Klartext über das Netz."_s,
               u"• **FTP**: unencrypted – password and files cross the network in plain text."_s),
             L(u"• **WebDAV / Nextcloud**: über https; einfaches http nur im lokalen Netz."_s,
               u"• **WebDAV / Nextcloud**: over https; plain http only within the local network."_s),
             L(u"• **Amazon S3 / Backblaze B2**: mit Zugangsschlüssel-Paar; Ordner lassen sich nicht umbenennen, "
               u"höchstens 5 GB pro Datei."_s,
               u"• **Amazon S3 / Backblaze B2**: with an access key pair; folders cannot be renamed, at most 5 GB per "
               u"file."_s),
             L(u"Google Drive, OneDrive und Dropbox werden noch nicht unterstützt."_s,
               u"Google Drive, OneDrive and Dropbox are not supported yet."_s)}};
}

HelpTopic files()
{
    return {u"files"_s, L(u"Mit Dateien arbeiten"_s, u"Working with Files"_s), u"doc.on.doc"_s,
            {L(u"Das Menü „Datei-Aktionen“ wirkt auf die Seite, die du zuletzt angeklickt hast."_s,
               u"The File Actions menu acts on the side you clicked last."_s),
             L(u"• Öffnen mit Doppelklick oder "_s + k(u"Alt+Down"_s) + u", eine Ebene höher mit "_s + k(u"Alt+Up"_s) + u"."_s,
               u"• Open with a double-click or "_s + k(u"Alt+Down"_s) + u", go up one level with "_s + k(u"Alt+Up"_s) + u"."_s),
             L(u"• Neuer Ordner "_s + k(u"Ctrl+Shift+N"_s) + u", umbenennen "_s + k(u"F2"_s) + u" oder "_s +
                   k(u"Return"_s) + u", löschen "_s + k(u"Del"_s) + u" (lokal in den Papierkorb)."_s,
               u"• New folder "_s + k(u"Ctrl+Shift+N"_s) + u", rename "_s + k(u"F2"_s) + u" or "_s + k(u"Return"_s) +
                   u", delete "_s + k(u"Del"_s) + u" (locally to the Trash)."_s),
             L(u"• Duplizieren "_s + k(u"Ctrl+Shift+D"_s) + u", Berechtigungen auf dem Server "_s + k(u"Ctrl+I"_s) + u"."_s,
               u"• Duplicate "_s + k(u"Ctrl+Shift+D"_s) + u", permissions on the server "_s + k(u"Ctrl+I"_s) + u"."_s),
             L(u"• Vorschau mit "_s + k(u"Space"_s) + u" oder "_s + k(u"Ctrl+Y"_s) + u"."_s,
               u"• Preview with "_s + k(u"Space"_s) + u" or "_s + k(u"Ctrl+Y"_s) + u"."_s),
             L(u"• Eine Server-Datei im Editor bearbeiten ("_s + k(u"Ctrl+Shift+O"_s) +
                   u"): Jedes Sichern lädt sie wieder hoch; hat sich die Datei auf dem Server inzwischen geändert, "
                   u"fragt ftp-pemo vorher."_s,
               u"• Edit a server file in an editor ("_s + k(u"Ctrl+Shift+O"_s) +
                   u"): every save uploads it again; when the server copy changed meanwhile, ftp-pemo asks first."_s),
             L(u"• Filtern mit "_s + k(u"Ctrl+F"_s) + u" (auch mit `*` und `?`), in Unterordnern suchen mit "_s +
                   k(u"Ctrl+Shift+F"_s) + u"."_s,
               u"• Filter with "_s + k(u"Ctrl+F"_s) + u" (also with `*` and `?`), search subfolders with "_s +
                   k(u"Ctrl+Shift+F"_s) + u"."_s),
             L(u"• Den Inhalt eines ZIP-Archivs ansehen, ohne es zu entpacken: im Kontextmenü."_s,
               u"• View the contents of a ZIP archive without extracting it: in the context menu."_s),
             L(u"• Versteckte Dateien ein- und ausblenden mit "_s + k(u"Ctrl+H"_s) + u"."_s,
               u"• Show and hide hidden files with "_s + k(u"Ctrl+H"_s) + u"."_s)}};
}

HelpTopic queue()
{
    return {u"queue"_s, L(u"Übertragen und Warteschlange"_s, u"Transfers and the Queue"_s), u"arrow.up.arrow.down"_s,
            {L(u"Die Warteschlange liegt unter den Dateilisten; "_s + k(u"Ctrl+J"_s) + u" blendet sie ein und aus."_s,
               u"The queue lies below the file lists; "_s + k(u"Ctrl+J"_s) + u" shows and hides it."_s),
             L(u"Alle Übertragungen anhalten mit "_s + k(u"Ctrl+Shift+P"_s) + u", fortsetzen mit "_s + k(u"Ctrl+Alt+P"_s) + u"."_s,
               u"Pause all transfers with "_s + k(u"Ctrl+Shift+P"_s) + u", resume them with "_s + k(u"Ctrl+Alt+P"_s) + u"."_s),
             L(u"Eine unterbrochene Übertragung setzt dort fort, wo sie stand; Uploads zu WebDAV und S3 beginnen von "
               u"vorn."_s,
               u"An interrupted transfer resumes where it stopped; uploads to WebDAV and S3 start over."_s),
             L(u"Enthält ein Ordner versteckte Dateien, fragt ftp-pemo, ob sie mitkommen sollen – je nach Einstellung "
               u"des Bookmarks."_s,
               u"When a folder holds hidden files, ftp-pemo asks whether they should come along – depending on the "
               u"bookmark's setting."_s),
             L(u"Gibt es Dateien am Ziel schon, zeigt ftp-pemo eine Liste: ersetzen, überspringen oder beide behalten, "
               u"für jede Datei einzeln oder für alle."_s,
               u"When files already exist at the destination, ftp-pemo lists them: replace, skip or keep both, for "
               u"each file or for all."_s),
             L(u"Während ftp-pemo eine Übertragung vorbereitet, zeigt ein Hinweis den Fortschritt; „Abbrechen“ beendet "
               u"die Vorbereitung, ohne etwas zu übertragen."_s,
               u"While ftp-pemo prepares a transfer, a notice shows its progress; “Cancel” ends the preparation "
               u"without transferring anything."_s),
             L(u"Viele kleine Dateien laufen gleichzeitig: bis zu 8 Übertragungen pro Server, einstellbar in den "
               u"Einstellungen und pro Bookmark."_s,
               u"Many small files run side by side: up to 8 transfers per server, set in the settings and per "
               u"bookmark."_s),
             L(u"Die Priorität einer Übertragung ändert ein Rechtsklick auf ihre Zeile."_s,
               u"A right-click on a transfer's row changes its priority."_s),
             L(u"„Erledigte entfernen“ räumt fertige und abgebrochene Übertragungen aus der Liste."_s,
               u"“Clear Finished” removes finished and cancelled transfers from the list."_s),
             L(u"Das Protokoll hält fest, was geschah, und lässt sich als Textdatei sichern."_s,
               u"The log records what happened and can be saved as a text file."_s)}};
}

HelpTopic integrity()
{
    return {u"integrity"_s, L(u"Datensicherheit"_s, u"Data Integrity"_s), u"checkmark.shield"_s,
            {L(u"Lieber eine Fehlermeldung als eine still beschädigte Datei: Das ist der Grundsatz jeder Übertragung."_s,
               u"Better an error message than a silently damaged file: that is the rule of every transfer."_s),
             L(u"Nach jeder Übertragung prüft ftp-pemo die Größe und ob sich die Quelle währenddessen geändert hat."_s,
               u"After every transfer ftp-pemo checks the size and whether the source changed meanwhile."_s),
             L(u"Unfertige Dateien heißen `….pemopart` und ersetzen eine Datei auf dem Server erst, wenn sie vollständig "
               u"und geprüft sind."_s,
               u"Unfinished files are named `….pemopart` and replace a server file only once they are complete and "
               u"verified."_s),
             L(u"Fortgesetzt wird nur, wenn die Quelle unverändert ist; sonst beginnt die Übertragung von vorn."_s,
               u"A transfer resumes only when its source is unchanged; otherwise it starts over."_s),
             L(u"**Kontrolle nach der Übertragung** (im Bookmark)"_s, u"**Check after transfer** (in the bookmark)"_s),
             L(u"• **Nur Größe vergleichen**: am schnellsten."_s, u"• **Compare size only**: the fastest."_s),
             L(u"• **Prüfsumme, wenn der Server sie liefert**: vergleicht SHA-256 oder MD5, wo der Server sie berechnet."_s,
               u"• **Checksum if the server provides it**: compares SHA-256 or MD5 where the server computes them."_s),
             L(u"• **Immer Prüfsumme (liest notfalls zurück)**: liest die Datei zurück, wenn der Server keine Prüfsumme "
               u"liefert."_s,
               u"• **Always checksum (reads back if needed)**: reads the file back when the server provides no "
               u"checksum."_s),
             L(u"Die Vorschau, das Herunterladen zum Bearbeiten und das Duplizieren laufen nicht über die Warteschlange "
               u"und ohne Prüfsumme."_s,
               u"Preview, downloads for editing and duplicating bypass the queue and the checksum."_s)}};
}

HelpTopic sync()
{
    return {u"sync"_s, L(u"Synchronisieren"_s, u"Synchronizing"_s), u"arrow.triangle.2.circlepath"_s,
            {L(k(u"Ctrl+Shift+S"_s) + u" vergleicht die beiden Ordner, die in den Dateilisten offen sind."_s,
               k(u"Ctrl+Shift+S"_s) + u" compares the two folders open in the file lists."_s),
             L(u"Die Richtung wählst du: hochladen, herunterladen oder in beide Richtungen."_s,
               u"You choose the direction: upload, download or both ways."_s),
             L(u"Zuerst zeigt eine Vorschau jede Änderung; übertragen wird erst, wenn du sie bestätigst."_s,
               u"A preview shows every change first; nothing is transferred until you confirm it."_s),
             L(u"Verwaiste Dateien am Ziel zu löschen ist aus, bis du es einschaltest. Dann bestätigst du Anzahl und "
               u"Liste, bei mehr als der Hälfte des Ziels mit einer zusätzlichen Warnung; ist die Quelle leer, wird "
               u"nichts gelöscht."_s,
               u"Deleting orphaned files at the destination is off until you turn it on. You then confirm the number "
               u"and the list, with an extra warning above half of the destination; when the source is empty, "
               u"nothing is deleted."_s),
             L(u"Konflikte entscheidest du in der Vorschau: welche Seite gewinnt und was mit der anderen geschieht."_s,
               u"You decide conflicts in the preview: which side wins and what happens to the other."_s),
             L(u"Ein überwachter Abgleich wird regelmäßig verglichen, solange der Server verbunden ist; Änderungen "
               u"erscheinen als Hinweis über den Dateilisten."_s,
               u"A watched sync is compared regularly while its server is connected; changes appear as a notice "
               u"above the file lists."_s)}};
}

HelpTopic windows()
{
    return {u"windows"_s, L(u"Fenster und Darstellung"_s, u"Windows and Appearance"_s), u"macwindow"_s,
            {L(u"Jedes Fenster hat seine eigene Verbindung; mehrere Fenster arbeiten nebeneinander."_s,
               u"Every window has its own connection; several windows work side by side."_s),
             L(k(u"Ctrl+Shift+L"_s) + u" blendet die lokale Seite aus und wieder ein."_s,
               k(u"Ctrl+Shift+L"_s) + u" hides and shows the local side."_s),
             L(u"Der Fokus-Modus ("_s + k(u"Ctrl+Alt+F"_s) + u") zeigt die laufende Übertragung groß."_s,
               u"Focus mode ("_s + k(u"Ctrl+Alt+F"_s) + u") shows the running transfer large."_s),
             L(u"Fenstergröße, Teilungen und Spaltenbreiten bleiben erhalten."_s,
               u"Window frames, split positions and column widths are remembered."_s),
             L(u"Hell und Dunkel folgen der Systemeinstellung."_s, u"Light and dark follow the system setting."_s)}};
}

HelpTopic more()
{
    return {u"more"_s, L(u"Terminal, Laufwerk, Kommandozeile"_s, u"Terminal, Drive, Command Line"_s), u"terminal"_s,
            {L(k(u"Ctrl+Shift+T"_s) + u" öffnet ein SSH-Terminal zum verbundenen Server."_s,
               k(u"Ctrl+Shift+T"_s) + u" opens an SSH terminal to the connected server."_s),
             L(k(u"Ctrl+Shift+M"_s) + u" bindet den Server als Laufwerk im Dateimanager ein: WebDAV zum Lesen und "
                                      u"Schreiben, FTP nur zum Lesen, SFTP braucht FUSE mit `sshfs`."_s,
               k(u"Ctrl+Shift+M"_s) + u" mounts the server as a drive in the file manager: WebDAV for reading and "
                                      u"writing, FTP for reading only, SFTP needs FUSE with `sshfs`."_s),
             L(u"Das Kommandozeilen-Programm `pemo` kennt `bookmarks`, `ls`, `get`, `put`, `rm` und `sync`, dazu die "
               u"Optionen `--skip-existing` und `--newer-only`."_s,
               u"The command-line program `pemo` knows `bookmarks`, `ls`, `get`, `put`, `rm` and `sync`, plus the "
               u"options `--skip-existing` and `--newer-only`."_s),
             L(u"Die Adresse `ftp-pemo://connect?bookmark=Name` verbindet ein Bookmark von außen."_s,
               u"The address `ftp-pemo://connect?bookmark=Name` connects a bookmark from outside."_s)}};
}

HelpTopic privacy(bool updatesConfigured)
{
    HelpTopic topic{
        u"privacy"_s, L(u"Sicherheit und Datenschutz"_s, u"Security and Privacy"_s), u"lock"_s,
        {L(u"Passwörter, Passphrasen und Zugangsschlüssel liegen nur im Schlüsselbund, nie in der Datenbank."_s,
           u"Passwords, passphrases and access keys live only in the keyring, never in the database."_s),
         L(u"Alle Daten bleiben auf diesem Computer; nichts geht an Dritte – außer über den KI-Zugriff, den du erst "
           u"einschalten musst."_s,
           u"All data stays on this computer; nothing goes to third parties – except through the AI access, which "
           u"you must turn on first."_s),
         L(u"Die Schalter zum Ausblenden aus Bildschirmaufnahmen bleiben gespeichert, wirken unter Linux aber nicht: "
           u"Linux bietet diesen Schutz nicht."_s,
           u"The switches that hide windows from screen capture stay stored but have no effect on Linux: Linux "
           u"offers no such protection."_s),
         L(u"Den Verbindungsverlauf löschst du unter „Datenschutz“, bekannte Server-Schlüssel unter „Sicherheit“ in "
           u"den Einstellungen."_s,
           u"Clear the connection history under “Privacy” and known server keys under “Security” in the "
           u"settings."_s)}};
    if (updatesConfigured)
        topic.paragraphs.append(L(u"„Nach Updates suchen …“ im Menü prüft auf eine neue Version; automatische Prüfungen "
                                  u"und Downloads stellst du unter „Allgemein“ in den Einstellungen ein."_s,
                                  u"“Check for Updates…” in the menu looks for a new version; automatic checks and "
                                  u"downloads are set under “General” in the settings."_s));
    return topic;
}

HelpTopic ai()
{
    return {u"ai"_s, L(u"KI-Zugriff (MCP)"_s, u"AI Access (MCP)"_s), u"wand.and.stars"_s,
            {L(u"Über MCP (Model Context Protocol) kann ein KI-Programm wie Claude mit dem Helfer `pemo` auf freigegebene "
               u"Server zugreifen."_s,
               u"Through MCP (Model Context Protocol) an AI app such as Claude can reach shared servers with the "
               u"helper `pemo`."_s),
             L(u"Der Zugriff ist aus, bis du ihn einschaltest."_s, u"Access is off until you turn it on."_s),
             L(u"**Einrichten**"_s, u"**Set up**"_s),
             L(u"• Den Hauptschalter unter Einstellungen ▸ „KI-Zugriff“ einschalten."_s,
               u"• Turn on the main switch under Settings ▸ “AI Access”."_s),
             L(u"• Pro Server den Zugriff wählen (nur lesen oder lesen und schreiben), dazu den Ordner auf dem Server "
               u"und die lokalen Ordner."_s,
               u"• Choose the access per server (read only, or read and write), with the server folder and the local "
               u"folders."_s),
             L(u"• Den angezeigten Befehl oder die Konfiguration kopieren und im KI-Programm eintragen."_s,
               u"• Copy the command or the configuration shown and enter it in your AI app."_s),
             L(u"**Was die KI kann**"_s, u"**What the AI can do**"_s),
             L(u"• Lesen: Ordner auflisten, Textdateien lesen, Dateien in freigegebene lokale Ordner herunterladen."_s,
               u"• Read: list folders, read text files, download files into shared local folders."_s),
             L(u"• Schreiben (bei „Lesen und schreiben“): Textdateien schreiben, Ordner anlegen, aus freigegebenen "
               u"lokalen Ordnern hochladen."_s,
               u"• Write (with “Read and write”): write text files, create folders, upload from shared local "
               u"folders."_s),
             L(u"**Was die KI nie kann**"_s, u"**What the AI can never do**"_s),
             L(u"• Etwas löschen."_s, u"• Delete anything."_s),
             L(u"• Mehr als 500 Dateien und 1 GB pro Aufruf übertragen; Textdateien über 1 MB lesen oder schreiben."_s,
               u"• Transfer more than 500 files and 1 GB per call; read or write text files above 1 MB."_s),
             L(u"• Außerhalb des freigegebenen Server-Ordners und der lokalen Ordner arbeiten, oder versteckte Dateien "
               u"sehen, solange du sie nicht freigibst."_s,
               u"• Work outside the shared server folder and local folders, or see hidden files unless you share "
               u"them."_s),
             L(u"**Gut zu wissen**"_s, u"**Good to know**"_s),
             L(u"• Dateinamen und gelesene Inhalte gehen an den Anbieter der KI."_s,
               u"• File names and the contents it reads are sent to the AI provider."_s),
             L(u"• Dateien können versteckte Anweisungen an die KI enthalten; gib nur Server frei, deren Inhalt du "
               u"vertraust."_s,
               u"• Files can contain hidden instructions to the AI; share only servers whose contents you trust."_s),
             L(u"• Ein KI-Programm, das selbst Befehle ausführen darf, ist durch diese Freigaben nicht eingeschränkt."_s,
               u"• An AI app that may run commands of its own is not limited by these grants."_s),
             L(u"• Der Schlüssel des Servers muss bekannt sein (einmal in ftp-pemo verbinden); jeder Zugriff steht im "
               u"Protokoll des KI-Zugriffs."_s,
               u"• The server's key must be known (connect once in ftp-pemo); every access is listed in the AI access "
               u"log."_s)}};
}

HelpTopic trouble(bool updatesConfigured)
{
    HelpTopic topic{
        u"trouble"_s, L(u"Wenn etwas nicht klappt"_s, u"Troubleshooting"_s), u"wrench.and.screwdriver"_s,
        {L(u"• **Anmeldung schlägt fehl**: Benutzer, Passwort oder Schlüssel im Bookmark prüfen; bei System-SSH "
           u"zeigt `ssh -v` im Terminal mehr."_s,
           u"• **Sign-in fails**: check the user, password or key in the bookmark; with System SSH, `ssh -v` in a "
           u"terminal tells more."_s),
         L(u"• **Server-Schlüssel geändert**: Wurde der Server neu eingerichtet, den alten Schlüssel unter "
           u"Einstellungen ▸ „Sicherheit“ entfernen und neu bestätigen; sonst nicht verbinden."_s,
           u"• **Server key changed**: when the server was set up anew, remove the old key under Settings ▸ "
           u"“Security” and confirm again; otherwise do not connect."_s),
         L(u"• **„ist nach der Übertragung nicht identisch mit der Quelle“**: Die Kopie wurde verworfen; die "
           u"Übertragung erneut starten."_s,
           u"• **“is not identical to the source after the transfer”**: the copy was discarded; start the "
           u"transfer again."_s),
         L(u"• **„wurde während der Übertragung geändert“**: Die Quelle änderte sich; ein neuer Versuch beginnt "
           u"von vorn."_s,
           u"• **“was modified during the transfer”**: the source changed; a retry starts over."_s),
         L(u"• **Übrige `.pemopart`-Dateien auf dem Server**: Reste abgebrochener Übertragungen; sie lassen sich "
           u"gefahrlos löschen."_s,
           u"• **Leftover `.pemopart` files on the server**: remains of interrupted transfers; they can be deleted "
           u"safely."_s),
         L(u"• **Der Schlüsselbund fragt nach einem Passwort**: Nach einer neuen Version oder Anmeldung muss er "
           u"einmal entsperrt werden."_s,
           u"• **The keyring asks for a password**: after a new version or sign-in it must be unlocked once."_s),
         L(u"Mehr Einzelheiten stehen im Protokoll ("_s + k(u"Ctrl+J"_s) + u")."_s,
           u"More detail is in the log ("_s + k(u"Ctrl+J"_s) + u")."_s),
         L(u"ftp-pemo kostet nichts und wird ohne Gewähr bereitgestellt; die Lizenzen der enthaltenen freien "
           u"Software stehen unter Hilfe ▸ „Lizenzen“."_s,
           u"ftp-pemo costs nothing and is provided without warranty; the licenses of the included free software "
           u"are under Help ▸ “Licenses”."_s),
         L(u"Hilfe und Kontakt: Beschreibe, was du getan hast, und lege das gesicherte Protokoll bei – es enthält "
           u"keine Passwörter."_s,
           u"Help and contact: describe what you did and attach the saved log – it contains no passwords."_s)}};
    if (updatesConfigured)
        topic.paragraphs.insert(6, L(u"• **Die Suche nach Updates schlägt fehl**: Netzverbindung prüfen und es später "
                                     u"erneut versuchen."_s,
                                     u"• **The update check fails**: check the network connection and try again "
                                     u"later."_s));
    return topic;
}

HelpTopic keys()
{
    const QString s = u" · "_s;
    const auto item = [](const QString& german, const QString& english, const QString& key) {
        return L(german, english) + u" "_s + k(key);
    };
    return {u"keys"_s, L(u"Tastaturkürzel"_s, u"Keyboard Shortcuts"_s), u"keyboard"_s,
            {L(u"**Verbindung**"_s, u"**Connection**"_s),
             u"• "_s + item(u"Neues Bookmark"_s, u"New bookmark"_s, u"Ctrl+B"_s) + s +
                 item(u"Schnell verbinden"_s, u"Quick connect"_s, u"Ctrl+K"_s) + s +
                 item(u"Trennen"_s, u"Disconnect"_s, u"Ctrl+E"_s),
             u"• "_s + item(u"Neues Fenster"_s, u"New window"_s, u"Ctrl+N"_s) + s +
                 item(u"Terminal"_s, u"Terminal"_s, u"Ctrl+Shift+T"_s) + s +
                 item(u"Als Laufwerk"_s, u"Mount as drive"_s, u"Ctrl+Shift+M"_s),
             L(u"**Dateien**"_s, u"**Files**"_s),
             u"• "_s + item(u"Öffnen"_s, u"Open"_s, u"Alt+Down"_s) + s + item(u"Ebene höher"_s, u"Up"_s, u"Alt+Up"_s) + s +
                 item(u"Neuer Ordner"_s, u"New folder"_s, u"Ctrl+Shift+N"_s) + s +
                 item(u"Umbenennen"_s, u"Rename"_s, u"F2"_s) + s + item(u"Löschen"_s, u"Delete"_s, u"Del"_s),
             u"• "_s + item(u"Duplizieren"_s, u"Duplicate"_s, u"Ctrl+Shift+D"_s) + s +
                 item(u"Berechtigungen"_s, u"Permissions"_s, u"Ctrl+I"_s) + s +
                 item(u"Vorschau"_s, u"Preview"_s, u"Ctrl+Y"_s) + s +
                 item(u"Im Editor bearbeiten"_s, u"Edit in editor"_s, u"Ctrl+Shift+O"_s),
             u"• "_s + item(u"Filtern"_s, u"Filter"_s, u"Ctrl+F"_s) + s +
                 item(u"In Unterordnern suchen"_s, u"Search subfolders"_s, u"Ctrl+Shift+F"_s) + s +
                 item(u"Neu laden"_s, u"Reload"_s, u"Ctrl+R"_s) + u" / "_s + k(u"F5"_s),
             L(u"**Übertragung**"_s, u"**Transfer**"_s),
             u"• "_s + item(u"Hochladen"_s, u"Upload"_s, u"Ctrl+U"_s) + s +
                 item(u"Herunterladen"_s, u"Download"_s, u"Ctrl+D"_s) + s +
                 item(u"Synchronisieren"_s, u"Synchronize"_s, u"Ctrl+Shift+S"_s) + s +
                 item(u"Alle pausieren"_s, u"Pause all"_s, u"Ctrl+Shift+P"_s) + s +
                 item(u"Alle fortsetzen"_s, u"Resume all"_s, u"Ctrl+Alt+P"_s),
             L(u"**Darstellung**"_s, u"**View**"_s),
             u"• "_s + item(u"Warteschlange und Protokoll"_s, u"Queue and log"_s, u"Ctrl+J"_s) + s +
                 item(u"Fokus-Modus"_s, u"Focus mode"_s, u"Ctrl+Alt+F"_s) + s +
                 item(u"Lokale Seite"_s, u"Local side"_s, u"Ctrl+Shift+L"_s) + s +
                 item(u"Versteckte Dateien"_s, u"Hidden files"_s, u"Ctrl+H"_s) + s +
                 item(u"Hilfe"_s, u"Help"_s, u"F1"_s)}};
}

} // namespace

namespace HelpContent {

QList<HelpTopic> topics(bool updatesConfigured)
{
    return {start(),  bookmarks(), protocols(), files(),        queue(),           integrity(), sync(),
            windows(), more(),     privacy(updatesConfigured), ai(), trouble(updatesConfigured), keys()};
}

} // namespace HelpContent

QList<HelpTopic> filterTopics(const QList<HelpTopic>& topics, const QString& query)
{
    if (query.isEmpty())
        return topics;
    QList<HelpTopic> found;
    for (const HelpTopic& topic : topics) {
        const bool matches = topic.title.contains(query, Qt::CaseInsensitive) ||
                             std::any_of(topic.paragraphs.begin(), topic.paragraphs.end(), [&](const QString& text) {
                                 return text.contains(query, Qt::CaseInsensitive);
                             });
        if (matches)
            found.append(topic);
    }
    return found;
}

std::optional<HelpTopic> shownTopic(const QList<HelpTopic>& filtered, const std::optional<QString>& selection)
{
    if (selection) {
        for (const HelpTopic& topic : filtered)
            if (topic.id == *selection)
                return topic;
    }
    if (filtered.isEmpty())
        return std::nullopt;
    return filtered.first();
}

QString HelpLabels::noResults(const QString& query) const
{
    return L(u"Keine Ergebnisse für „"_s + query + u"“"_s, u"No Results for “"_s + query + u"”"_s);
}

HelpLabels HelpLabels::current()
{
    return HelpLabels{
        .windowTitle = L(u"ftp-pemo-Hilfe"_s, u"ftp-pemo Help"_s),
        .searchPrompt = L(u"Hilfe durchsuchen"_s, u"Search Help"_s),
    };
}

Paragraph classifyParagraph(const QString& paragraph)
{
    if (paragraph.startsWith(u"• "_s))
        return {ParagraphForm::bullet, paragraph.mid(2)};
    if (paragraph.size() >= 4 && paragraph.startsWith(u"**"_s) && paragraph.endsWith(u"**"_s))
        return {ParagraphForm::heading, paragraph};
    return {ParagraphForm::plain, paragraph};
}

} // namespace pemo
