#pragma once

// Whether a server file opened in a local editor changed or vanished since it was
// downloaded, judged from one status request; the caller keeps the baseline and turns the
// verdict into an upload, a question or a re-creation.

#include <QDateTime>
#include <QString>

#include <optional>
#include <stop_token>

#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo::RemoteEditGuard {

// The largest difference of modification dates, in seconds, that still counts as the same.
inline constexpr double tolerance = 2.0;

struct Snapshot {
    qint64 size = 0;
    std::optional<QDateTime> modified; // absent when the server reports none

    // Exact; the tolerance applies only to compare().
    bool operator==(const Snapshot&) const = default;
};

struct Verdict {
    enum class Kind { changed, unverifiable, unchanged, gone };

    Kind kind;
    Snapshot current;  // changed only
    QString message;   // unverifiable only: the error's text for the user

    static Verdict changed(const Snapshot& current) { return {Kind::changed, current, {}}; }
    static Verdict unverifiable(const QString& message) { return {Kind::unverifiable, {}, message}; }
    static Verdict unchanged() { return {Kind::unchanged, {}, {}}; }
    static Verdict gone() { return {Kind::gone, {}, {}}; }

    bool operator==(const Verdict&) const = default;
};

Snapshot snapshot(const FileItem& item);

// One stat request; nothing when the file is not there (PemoError notFound). Every other
// error, cancelled included, is thrown unchanged.
std::optional<Snapshot> currentSnapshot(RemoteFileSystem& fs, const QString& path, std::stop_token stop);

Verdict compare(const Snapshot& baseline, const std::optional<Snapshot>& current);

// Never throws: a failed status request is unverifiable with the error's description.
Verdict check(RemoteFileSystem& fs, const QString& path, const Snapshot& baseline, std::stop_token stop);

} // namespace pemo::RemoteEditGuard
