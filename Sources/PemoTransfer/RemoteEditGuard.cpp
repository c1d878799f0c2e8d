/*
 * Compares the size and date kept from an earlier moment with those of a fresh stat and turns the
 * outcome into a verdict. check chains currentSnapshot and compare and folds what they throw into
 * the verdict; no state is kept between calls.
 */
#include "RemoteEditGuard.hpp"

#include "PemoError.hpp"

#include <cmath>
#include <exception>

namespace pemo::RemoteEditGuard {

namespace {

// The error's own description, without a suggestion.
QString describe(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        if (auto description = localized->errorDescription())
            return *description;
    }
    return userMessage(error);
}

} // namespace

Snapshot snapshot(const FileItem& item)
{
    return Snapshot{item.size, item.modified};
}

std::optional<Snapshot> currentSnapshot(RemoteFileSystem& fs, const QString& path, std::stop_token stop)
{
    try {
        return snapshot(fs.stat(path, stop));
    } catch (const PemoError& error) {
        if (error.kind() == PemoError::Kind::notFound)
            return std::nullopt;
        throw;
    }
}

Verdict compare(const Snapshot& baseline, const std::optional<Snapshot>& current)
{
    if (!current)
        return Verdict::gone();
    // Size is judged first and exactly, so equal dates never hide a different size.
    if (current->size != baseline.size)
        return Verdict::changed(*current);
    // With a date missing on either side, the equal size alone decides.
    if (!baseline.modified || !current->modified)
        return Verdict::unchanged();
    // The sign does not matter: 2000 ms either way is 2.0 and unchanged, 2001 ms is 2.001 and
    // changed.
    const double seconds = double(baseline.modified->msecsTo(*current->modified)) / 1000.0;
    if (std::abs(seconds) <= tolerance)
        return Verdict::unchanged();
    return Verdict::changed(*current);
}

Verdict check(RemoteFileSystem& fs, const QString& path, const Snapshot& baseline, std::stop_token stop)
{
    try {
        return compare(baseline, currentSnapshot(fs, path, stop));
    } catch (const std::exception& error) {
        return Verdict::unverifiable(describe(error));
    } catch (...) {
        return Verdict::unverifiable(userMessage(std::current_exception()));
    }
}

} // namespace pemo::RemoteEditGuard
