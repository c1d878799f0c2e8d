/*
 * Keeps a bounded list of log entries and, beside it, one combined change that a reader can take
 * and apply to its own copy. Logging and clearing alter the list and the pending change under the
 * same lock, so the two never disagree; the notice goes out after the lock is released.
 */
#include "ActivityLog.hpp"

#include <QHashFunctions>

#include <algorithm>

#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

size_t qHash(const LogEntry& entry, size_t seed)
{
    return qHashMulti(seed, entry.id, entry.date, static_cast<int>(entry.level), entry.message);
}

QString toRaw(LogEntry::Level level)
{
    switch (level) {
    case LogEntry::Level::info:
        return u"info"_s;
    case LogEntry::Level::success:
        return u"success"_s;
    case LogEntry::Level::warning:
        return u"warning"_s;
    case LogEntry::Level::error:
        return u"error"_s;
    }
    return u"info"_s;
}

template <> std::optional<LogEntry::Level> fromRaw<LogEntry::Level>(const QString& raw)
{
    // Searches by way of toRaw(), so the names are spelled in one place; the match is exact, and
    // "Error" gives nothing.
    for (const auto level : {LogEntry::Level::info, LogEntry::Level::success, LogEntry::Level::warning,
                             LogEntry::Level::error}) {
        if (raw == toRaw(level))
            return level;
    }
    return std::nullopt;
}

ActivityLog::ActivityLog(qsizetype limit) : m_limit(limit < 0 ? 0 : limit) {}

void LogChange::apply(QList<LogEntry>& copy) const
{
    // Entries leave from the front, so a dropped appended entry means the whole copy went.
    copy.remove(0, std::min(copy.size(), dropped));
    copy.append(entries);
}

void ActivityLog::log(const QString& message, LogEntry::Level level, const QDateTime& date)
{
    LogEntry entry{QUuid::createUuid(), date, level, message};
    bool notice = false;
    {
        std::lock_guard lock(m_lock);
        m_storage.append(std::move(entry));
        // Filled under the log's lock, so that changes combine in the order of the entries.
        notice = m_changes.store([&](std::optional<LogChange>& slot) {
            LogChange& change = slot ? *slot : slot.emplace();
            ++change.appended;
            change.entries.append(m_storage.back());
            // With a limit of 0 the new entry is dropped again at once, yet the change still
            // counts it as appended and dropped.
            if (m_storage.size() > m_limit)
                dropFront(m_storage.size() - m_limit, change);
        });
    }
    // Sent outside the lock because m_lock is not recursive: a receiver that calls entries() on
    // this thread would otherwise block itself.
    if (notice)
        m_changes.notify();
}

void ActivityLog::dropFront(qsizetype count, LogChange& change)
{
    // The change's entries are the tail of the storage, so the rest are older ones the reader may
    // already hold. With 5 stored and 2 of them in the change, older is 3; dropping 4 also removes
    // 1 from the change and leaves 1 in both.
    const qsizetype older = m_storage.size() - change.entries.size();
    m_storage.remove(0, count);
    change.dropped += count;
    if (count > older)
        change.entries.remove(0, count - older);
}

QList<LogEntry> ActivityLog::entries() const
{
    std::lock_guard lock(m_lock);
    return m_storage;
}

QList<LogEntry> ActivityLog::restartChanges()
{
    // Discarding the change and copying the list under one lock leaves no gap in which an entry
    // could be missed or counted twice.
    std::lock_guard lock(m_lock);
    m_changes.take();
    return m_storage;
}

void ActivityLog::clear()
{
    bool notice = false;
    {
        std::lock_guard lock(m_lock);
        notice = m_changes.store([&](std::optional<LogChange>& slot) {
            dropFront(m_storage.size(), slot ? *slot : slot.emplace());
        });
    }
    if (notice)
        m_changes.notify();
}

QString ActivityLog::exportText() const
{
    const QList<LogEntry> copy = entries();
    QString text;
    for (const LogEntry& entry : copy) {
        text += entry.date.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
        text += u"  ["_s;
        text += toRaw(entry.level).toUpper();
        text += u"]  "_s;
        // A message with a line break of its own would let one entry pass for several.
        text += singleLineText(entry.message);
        text += u'\n';
    }
    // An empty log still exports one line break.
    return text.isEmpty() ? u"\n"_s : text;
}

} // namespace pemo
