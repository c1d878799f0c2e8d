/*
 * Decides from the profile and the arguments alone, with no state kept between calls, when a
 * watched sync is checked again, how its folders are compared and how the changes found are
 * worded.
 */
#include "State/WatchedSyncs.hpp"

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::WatchedSyncs {

bool isDue(const SyncProfile& profile, bool force, const QDateTime& now)
{
    if (force || !profile.lastChecked)
        return true;
    // The interval counts from the last check and its exact end is already due: with 15 minutes,
    // 899.9 seconds are too few and 900 are enough. A last check that lies in the future gives a
    // negative span and is not due.
    return double(profile.lastChecked->msecsTo(now)) / 1000.0 >= double(profile.intervalMinutes) * 60.0;
}

SyncOptions options(const SyncProfile& profile, const std::optional<Bookmark>& bookmark)
{
    return SyncOptions{fromRaw<SyncMode>(profile.mode).value_or(SyncMode::upload),
                       profile.deleteOrphans,
                       2.0,
                       !bookmark || bookmark->hiddenFilePolicy != HiddenFilePolicy::skip,
                       {u".DS_Store"_s, u"*.pemopart"_s},
                       true};
}

QString changesMessage(const SyncProfile& profile, qint64 count)
{
    const QString n = QString::number(count);
    return L(u"Überwachter Abgleich: "_s + n + u" Änderung(en) zwischen "_s + profile.localPath + u" und "_s +
                 profile.remotePath + u". Vorschau im Fenster öffnen, um sie zu übernehmen."_s,
             u"Watched sync: "_s + n + u" change(s) between "_s + profile.localPath + u" and "_s + profile.remotePath +
                 u". Open the preview in the window to apply them."_s);
}

} // namespace pemo::WatchedSyncs
