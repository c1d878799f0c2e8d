#pragma once

// The application's in-memory, user-visible record of what happened. One log per run,
// shared by every thread; bounded so that its memory stays fixed.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <mutex>
#include <optional>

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

class ActivityLog {
public:
    // A negative limit keeps nothing, like 0.
    explicit ActivityLog(qsizetype limit);

    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Appends one entry, drops the oldest beyond the limit, then calls onChange.
    void log(const QString& message, LogEntry::Level level,
             const QDateTime& date = QDateTime::currentDateTimeUtc());

    // A copy, oldest first.
    QList<LogEntry> entries() const;

    void clear();

    // One line per entry: "<UTC date>  [<LEVEL>]  <message>", each ended by "\n". The message
    // goes in as singleLineText(), so that no entry spans more than its line.
    QString exportText() const;

    qsizetype limit() const { return m_limit; }

    // Called on the writer's thread after every change, outside the lock. Set once before
    // other threads use the log; it is not guarded.
    std::function<void()> onChange;

private:
    void notify() const;

    mutable std::mutex m_lock;
    QList<LogEntry> m_storage;
    const qsizetype m_limit;
};

} // namespace pemo
