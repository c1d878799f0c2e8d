#pragma once

// The texts of the settings window: its fixed labels and the rows of watched
// synchronisations and trusted server keys.

#include <QDateTime>
#include <QString>

#include <optional>

#include "KnownHosts.hpp"
#include "Models.hpp"

namespace pemo {

// The bookmark's name, its host when the name is empty, "?" without a bookmark.
QString watchedSyncTitle(const std::optional<Bookmark>& bookmark);
// "<local>  ⇄  <remote>".
QString watchedSyncFolders(const SyncProfile& profile);
// "alle 15 min · zuletzt geprüft: …" / "every 15 min · last checked: …", "never" when unchecked.
QString watchedSyncSchedule(const SyncProfile& profile, const QDateTime& now = QDateTime::currentDateTime());
// "<host>:<port>".
QString knownHostTitle(const KnownHost& host);
// "<key type> · <fingerprint>".
QString knownHostDetail(const KnownHost& host);
// The stepper's label with its value.
QString concurrentTransfersLabel(qint64 count);
// The folder of the configured database file (also while the run works on its in-memory
// fallback).
QString databaseFolder();

struct SettingsLabels {
    QString windowTitle;
    QString generalTab, syncTab, securityTab, privacyTab, aiTab;

    QString appearanceHeader, singlePane, showHidden, appearanceCaption;
    QString transferHeader, transferCaption;
    QString editingHeader, editorPicker, confirmDeletes;

    QString watchedHeader, noWatchedSyncs, watchedNote, checkAllNow;

    QString captureHeader, protectCredentials, hideWindows, captureUnavailable;
    QString knownKeysHeader, noKnownKeys, keyringNote;

    QString privacyStatement, location, showInFileManager;
    QString historyHeader, clearHistory, clearFinished;

    QString remove;

    static SettingsLabels current();
};

} // namespace pemo
