/*
 * Gathers the fixed texts behind the licence window and the About panel. Entries and labels are
 * written out here in two languages, while the licence texts lie in the application's Qt resources
 * and are tied to an entry by its id alone. A caller takes the list, lets shownLicense turn the
 * selected id into an entry and asks that entry for its text. Nothing is kept between calls, so a
 * text is read and decoded again each time.
 */
#include "Settings/LicenseEntry.hpp"

#include <QFile>
#include <QHashFunctions>
#include <QStringDecoder>

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

// A new entry also needs a resource file named after its id, else its text stays empty. The first
// entry is what shownLicense falls back to, so the order decides what an unknown selection shows.
QList<LicenseEntry> LicenseEntry::all()
{
    return {
        {u"qt"_s, u"Qt 6"_s, L(u"Fenster, Texte und Daten"_s, u"windows, texts and data"_s)},
        {u"libssh"_s, u"libssh"_s, L(u"SFTP und SSH-Anmeldung"_s, u"SFTP and SSH sign-in"_s)},
        {u"openssh"_s, u"OpenSSH"_s, L(u"System-SSH und Terminal"_s, u"System SSH and terminal"_s)},
        {u"openssl"_s, u"OpenSSL"_s, L(u"Prüfsummen und Signaturen"_s, u"checksums and signatures"_s)},
        {u"curl"_s, u"curl und libcurl"_s, L(u"FTP, FTPS, WebDAV und S3"_s, u"FTP, FTPS, WebDAV and S3"_s)},
        {u"expat"_s, u"Expat"_s, L(u"Antworten von WebDAV und S3 lesen"_s, u"reading WebDAV and S3 replies"_s)},
        {u"sqlite"_s, u"SQLite"_s, L(u"Datenbank für Bookmarks und Warteschlange"_s, u"database for bookmarks and queue"_s)},
        {u"sqlitecpp"_s, u"SQLiteCpp"_s, L(u"Zugriff auf die Datenbank"_s, u"database access"_s)},
        {u"nlohmann-json"_s, u"JSON for Modern C++"_s, L(u"Einstellungen und Datensätze"_s, u"settings and records"_s)},
        {u"libsecret"_s, u"libsecret"_s, L(u"Passwörter im Schlüsselbund"_s, u"passwords in the keyring"_s)},
        {u"glib"_s, u"GLib"_s, L(u"Grundlage von libsecret"_s, u"foundation of libsecret"_s)},
        {u"qcoro"_s, u"QCoro"_s, L(u"asynchrone Abläufe"_s, u"asynchronous flows"_s)},
        {u"zip"_s, u"Zip (Info-ZIP)"_s, L(u"ZIP-Archive anlegen"_s, u"creating ZIP archives"_s)},
        {u"libarchive"_s, u"libarchive"_s, L(u"ZIP-Archive anzeigen und entpacken"_s, u"listing and extracting ZIP archives"_s)},
        {u"ftp-pemo"_s, u"ftp-pemo"_s, L(u"dieses Programm"_s, u"this program"_s)},
    };
}

QString LicenseEntry::text() const
{
    QFile file(u":/licenses/Lizenz-"_s + id + u".txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    // The decoder remembers invalid bytes, where QString::fromUtf8 would silently put replacement
    // characters. Decoding happens on the conversion to QString in the next line, so hasError can
    // only be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

// Mixes the same three fields that the defaulted comparison looks at, so equal entries get equal
// hashes.
size_t qHash(const LicenseEntry& entry, size_t seed)
{
    return qHashMulti(seed, entry.id, entry.title, entry.purpose);
}

std::optional<LicenseEntry> shownLicense(const QList<LicenseEntry>& entries, const QString& selection)
{
    for (const LicenseEntry& entry : entries)
        if (entry.id == selection)
            return entry;
    // first() must not be called on an empty list.
    if (entries.isEmpty())
        return std::nullopt;
    return entries.first();
}

LicenseLabels LicenseLabels::current()
{
    return LicenseLabels{
        .windowTitle = L(u"Lizenzen"_s, u"Licenses"_s),
        .note = L(u"ftp-pemo enthält freie Software. Hier stehen ihre Lizenzen im Wortlaut."_s,
                  u"ftp-pemo contains free software. Their licenses are reproduced here."_s),
    };
}

// PEMO_VERSION must expand to a string literal, since QStringLiteral puts a u prefix before it:
// "1.0" gives "Version 1.0". The credits bring their own two leading line breaks.
AboutTexts aboutTexts()
{
    return {L(u"Über ftp-pemo"_s, u"About ftp-pemo"_s),
            u"Version "_s + QStringLiteral(PEMO_VERSION),
            u"\n\n"_s
                + L(u"ftp-pemo ist freie Software: Sie können es unter den Bedingungen der GNU General Public "
                     "License, Version 3 oder (nach Ihrer Wahl) jeder späteren Version, weitergeben und verändern."_s,
                    u"ftp-pemo is free software: you can redistribute it and modify it under the terms of the GNU "
                     "General Public License, version 3 or (at your option) any later version."_s)
                + u"\n"_s
                + L(u"Lizenzen enthaltener Software: Menü „Hilfe“ ▸ „Lizenzen“."_s,
                    u"Licenses of included software: menu “Help” ▸ “Licenses”."_s)};
}

} // namespace pemo
