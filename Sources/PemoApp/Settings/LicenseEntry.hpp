#pragma once

// The free software that this build links and runs, with the licence texts kept beside the
// sources (collected by scripts/collect-licenses.sh) and compiled into the application.

#include <QList>
#include <QString>

#include <optional>

namespace pemo {

struct LicenseEntry {
    QString id;      // names its licence file "Lizenz-<id>.txt"
    QString title;
    QString purpose; // in the language in force

    bool operator==(const LicenseEntry&) const = default;

    // The fixed list, in its fixed order.
    static QList<LicenseEntry> all();
    // The licence text as UTF-8; empty when the file is missing or is no UTF-8.
    QString text() const;
};

size_t qHash(const LicenseEntry& entry, size_t seed = 0);

// The entry with the selected id, else the first; nothing for an empty list.
std::optional<LicenseEntry> shownLicense(const QList<LicenseEntry>& entries, const QString& selection);

struct LicenseLabels {
    QString windowTitle;
    QString note;

    static LicenseLabels current();
};

// The About panel: its title, the version line and the credits below the application's name.
struct AboutTexts {
    QString title;
    QString version;
    QString credits;
};
AboutTexts aboutTexts();

} // namespace pemo
