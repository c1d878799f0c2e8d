#pragma once

// The application's in-memory, user-visible record of what happened. One log per run,
// shared by every thread; bounded so that its memory stays fixed.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

#include "LatestValue.hpp"
#include "RawValue.hpp"

namespace pemo {

struct LogEntry {
    enum class Level { info, success, warning, error };

    QUuid id;
    QDateTime date;
    Level level;
    QString message;

    bool operator==(const LogEntry&) const = default;
};

size_t qHash(const LogEntry& entry, size_t seed = 0);

QString toRaw(LogEntry::Level level);
template <> std::optional<LogEntry::Level> fromRaw<LogEntry::Level>(const QString& raw);

// What changed in the log since the last change a reader took. A reader whose copy matched
// the log then brings it up to date with apply().
struct LogChange {
    qsizetype appended = 0;  // entries appended
    qsizetype dropped = 0;   // entries removed from the front (trimmed or cleared), appended ones included
    QList<LogEntry> entries; // the appended entries the log still holds, oldest first

    void apply(QList<LogEntry>& copy) const;
};

class ActivityLog {
public:
    // A negative limit keeps nothing, like 0.
    explicit ActivityLog(qsizetype limit);

    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Appends one entry, drops the oldest beyond the limit, then publishes the change.
    void log(const QString& message, LogEntry::Level level,
             const QDateTime& date = QDateTime::currentDateTimeUtc());

    // A copy, oldest first.
    QList<LogEntry> entries() const;
    // A copy, oldest first, that the changes published from now on are relative to: an
    // unread change is discarded. For a reader that starts while others log.
    QList<LogEntry> restartChanges();

    void clear();

    // One line per entry: "<UTC date>  [<LEVEL>]  <message>", each ended by "\n". The message
    // goes in as singleLineText(), so that no entry spans more than its line.
    QString exportText() const;

    qsizetype limit() const { return m_limit; }

    // Every change, combined with the unread ones; its notice fires on the writer's thread,
    // outside the log's lock, when the change lands in an empty slot.
    LatestValue<LogChange>& changes() { return m_changes; }

private:
    // Under m_lock: removes count entries from the front and records it in the change.
    void dropFront(qsizetype count, LogChange& change);

    mutable std::mutex m_lock;
    QList<LogEntry> m_storage;
    const qsizetype m_limit;
    LatestValue<LogChange> m_changes;
};

} // namespace pemo
