/*
 * Builds the wording and button layout of the application's alerts as plain values; nothing here
 * opens a dialog. Button positions carry meaning, because an answer comes back as an index: the
 * order of a button list, its default and cancel indices and the code that reads the answer must
 * change together. Questions for a secret share one helper, while questions about trusting a
 * server put Cancel first and make it the default.
 */
#include "Prompts/PromptTexts.hpp"

#include "L10n.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::PromptTexts {

namespace {

// The accepting button is number 0 and the default, so that the typed secret can be confirmed
// straight away; Cancel is number 1. The caller supplies only the wording.
AlertSpec secureFieldAlert(const QString& message, const QString& informative, const QString& accept)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::informational;
    spec.message = message;
    spec.informative = informative;
    spec.buttons = {accept, L(u"Abbrechen"_s, u"Cancel"_s)};
    spec.defaultButton = 0;
    spec.cancelButton = 1;
    spec.secureField = true;
    // Always, whatever the privacy settings say.
    spec.protectFromCapture = true;
    return spec;
}

} // namespace

AlertSpec password(const QString& subtitle)
{
    return secureFieldAlert(
        L(u"Passwort für %1"_s, u"Password for %1"_s).arg(subtitle),
        L(u"Das Passwort wird nur für diese Sitzung verwendet. Zum dauerhaften Speichern im Schlüsselbund "
          u"das Bookmark bearbeiten."_s,
          u"The password is used for this session only. Edit the bookmark to store it in the keyring."_s),
        L(u"Verbinden"_s, u"Connect"_s));
}

AlertSpec hostKey(const HostKeyChallenge& challenge)
{
    // All four values go in through one arg() call, which replaces the placeholders in a single
    // pass. With chained calls, a "%3" inside one value would be taken for a placeholder by the
    // next call.
    const QString details = L(u"Server: %1:%2\nSchlüsseltyp: %3\nFingerabdruck: %4"_s,
                              u"Server: %1:%2\nKey type: %3\nFingerprint: %4"_s)
                                .arg(challenge.host, QString::number(challenge.port), challenge.keyType,
                                     challenge.fingerprint);
    AlertSpec spec;
    QString accept;
    // A previous fingerprint means that a different key was known for this server, which calls for
    // the critical style and shows the old value under the new one. Without one the server counts
    // as unknown and gets the milder warning.
    if (const auto previous = challenge.verdict.previousFingerprint()) {
        spec.style = AlertSpec::Style::critical;
        spec.message = L(u"Warnung: Der Server-Schlüssel hat sich geändert!"_s, u"Warning: the server key has changed!"_s);
        spec.informative =
            L(u"Der Server meldet sich mit einem anderen Schlüssel als beim letzten Mal. Das passiert nach einer "
              u"Neuinstallation des Servers – oder wenn jemand die Verbindung abfängt. Verbinde dich nur, wenn du "
              u"den Grund kennst.\n\n"_s,
              u"The server presents a different key than last time. This happens after a server reinstall – or "
              u"when someone intercepts the connection. Only connect if you know the reason.\n\n"_s) +
            details + L(u"\nBisher: "_s, u"\nPrevious: "_s) + *previous;
        accept = L(u"Neuen Schlüssel trotzdem akzeptieren"_s, u"Accept the new key anyway"_s);
    } else {
        spec.style = AlertSpec::Style::warning;
        spec.message = L(u"Unbekannter Server"_s, u"Unknown server"_s);
        spec.informative =
            L(u"Mit diesem Server warst du noch nie verbunden. Vergleiche den Fingerabdruck mit der Angabe deines "
              u"Hosters oder Administrators, bevor du ihm vertraust.\n\n"_s,
              u"You have never connected to this server. Compare the fingerprint with the one from your hoster "
              u"or administrator before trusting it.\n\n"_s) +
            details;
        accept = L(u"Vertrauen und verbinden"_s, u"Trust and connect"_s);
    }
    spec.buttons = {L(u"Abbrechen"_s, u"Cancel"_s), accept};
    // Cancel is both the default and the cancel button, so accepting a key takes a deliberate
    // choice of button 1. This holds for the changed and the unknown key alike.
    spec.defaultButton = 0;
    spec.cancelButton = 0;
    return spec;
}

AlertSpec sshConfirm(const QString& host, const QString& prompt)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::warning;
    spec.message = L(u"Rückfrage von SSH"_s, u"Question from SSH"_s);
    // arg() applies only to the first piece, before the prompt is appended. A percent sign in
    // ssh's own prompt is therefore shown as it came and never replaced.
    spec.informative =
        L(u"ssh fragt vor dem Verbinden mit %1:\n\n"_s, u"ssh asks before connecting to %1:\n\n"_s).arg(host) + prompt +
        L(u"\n\nBestätige nur, wenn du dem Server vertraust. Er wird dann in ~/.ssh/known_hosts gemerkt."_s,
          u"\n\nOnly confirm if you trust the server. It is then remembered in ~/.ssh/known_hosts."_s);
    spec.buttons = {L(u"Abbrechen"_s, u"Cancel"_s), L(u"Ja, fortfahren"_s, u"Yes, continue"_s)};
    // As with a host key, button 0 refuses and is the default; only button 1 continues.
    spec.defaultButton = 0;
    spec.cancelButton = 0;
    return spec;
}

AlertSpec sshSecret(const QString& host, const QString& prompt, bool again)
{
    // After a refused answer this sentence goes above ssh's prompt, so that the repeated question
    // does not look like a new one.
    const QString notAccepted = again ? L(u"Die letzte Eingabe wurde nicht angenommen.\n\n"_s,
                                          u"The last answer was not accepted.\n\n"_s)
                                      : QString();
    return secureFieldAlert(L(u"SSH-Anmeldung bei %1"_s, u"SSH sign-in to %1"_s).arg(host), notAccepted + prompt,
                            L(u"Weiter"_s, u"Continue"_s));
}

AlertSpec hiddenFiles(const HiddenFinding& finding, TransferDirection direction, bool canRemember)
{
    constexpr qsizetype shown = 8;
    // Limits the height of the alert: 11 names give eight lines and then "… and 3 more". mid()
    // returns the whole list when it is shorter, and exactly eight names get no extra line.
    QString names = finding.names.mid(0, shown).join(u'\n');
    if (finding.names.size() > shown)
        names += u'\n' + L(u"… und %1 weitere"_s, u"… and %1 more"_s).arg(finding.names.size() - shown);

    AlertSpec spec;
    spec.style = AlertSpec::Style::informational;
    spec.message = direction == TransferDirection::upload
        ? L(u"Versteckte Dateien mit hochladen?"_s, u"Upload hidden files too?"_s)
        : L(u"Versteckte Dateien mit herunterladen?"_s, u"Download hidden files too?"_s);
    // The number in the brackets is finding.files, a figure of its own and not the length of the
    // list of names.
    spec.informative = L(u"Die ausgewählten Ordner enthalten versteckte Einträge ("_s,
                         u"The selected folders contain hidden items ("_s) +
        QString::number(finding.files) + L(u" Datei(en)):"_s, u" file(s)):"_s) + u"\n\n"_s + names;
    // hiddenFilesChoice() relies on this order: 0 leaves the hidden items out, 1 copies them, 2
    // gives no choice at all. The default is to leave them out.
    spec.buttons = {L(u"Auslassen"_s, u"Leave Out"_s), L(u"Mitkopieren"_s, u"Copy Them"_s),
                    L(u"Abbrechen"_s, u"Cancel"_s)};
    spec.defaultButton = 0;
    spec.cancelButton = 2;
    // Without this the check box text stays as AlertSpec sets it up.
    if (canRemember)
        spec.checkBox = L(u"Für dieses Bookmark merken"_s, u"Remember for this bookmark"_s);
    return spec;
}

AlertSpec info(const QString& title, const QString& message)
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::informational;
    spec.message = title;
    spec.informative = message;
    // With a single button there is nothing to decide, so the default and cancel indices stay as
    // AlertSpec sets them.
    spec.buttons = {u"OK"_s};
    return spec;
}

QString failureTitle()
{
    return L(u"Das hat nicht geklappt"_s, u"That didn’t work"_s);
}

AlertSpec failure(const QString& message)
{
    // The message can hold text from outside the application, so it goes through visibleControls()
    // before it is shown; the title is fixed wording and does not need it.
    return info(failureTitle(), visibleControls(message));
}

QString startFailed(const QString& reason)
{
    return L(u"ftp-pemo konnte nicht starten und wird beendet: %1"_s, u"ftp-pemo could not start and will quit: %1"_s)
        .arg(reason);
}

QString logExportName()
{
    // The file name is the same in both languages.
    return u"ftp-pemo-protokoll.txt"_s;
}

std::optional<HiddenFilesChoice> hiddenFilesChoice(const AlertAnswer& answer)
{
    // Cancel, and any index other than the two copying answers, gives no choice, which a caller
    // must keep apart from leaving the hidden files out. Button 1 with the box ticked gives {true,
    // true}; button 0 without it gives {false, false}.
    if (answer.button != 0 && answer.button != 1)
        return std::nullopt;
    return HiddenFilesChoice{answer.button == 1, answer.checked};
}

} // namespace pemo::PromptTexts
