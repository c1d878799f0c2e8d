/*
 * Feeds the activity log to a Qt view and turns each new copy of the log into row removals and
 * insertions. setEntries() matches the held and the new list by entry id, has removeFront() take
 * away what fell off the front and announces the rest as appended rows, so that a view can keep
 * its selection on the rows that stay. data() reads single rows through entryAt().
 */
#include "Queue/LogModel.hpp"

#include "DateTexts.hpp"
#include "L10n.hpp"
#include "ServerText.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

LogLevelStyle logLevelStyle(LogEntry::Level level)
{
    switch (level) {
    case LogEntry::Level::info:
        return {u"info.circle"_s, Tint::secondary, u"info"_s};
    case LogEntry::Level::success:
        return {u"checkmark.circle"_s, Tint::green, u"success"_s};
    case LogEntry::Level::warning:
        return {u"exclamationmark.triangle"_s, Tint::orange, u"warning"_s};
    case LogEntry::Level::error:
        return {u"xmark.octagon"_s, Tint::red, u"error"_s};
    }
    return {u"info.circle"_s, Tint::secondary, u"info"_s};
}

QString logListLabel()
{
    return L(u"Protokoll"_s, u"Log"_s);
}

QString logCopyTitle()
{
    return L(u"Kopieren"_s, u"Copy"_s);
}

LogModel::LogModel(QObject* parent) : QAbstractListModel(parent) {}

void LogModel::setEntries(const QList<LogEntry>& entries)
{
    // The log only drops entries at its front and appends at its end.
    qsizetype dropped = m_entries.size();
    if (!entries.isEmpty())
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].id == entries.first().id) {
                dropped = i;
                break;
            }
    const qsizetype kept = m_entries.size() - dropped;
    // With ids 1, 2, 3 held and 2, 3, 4 given, dropped is 1 and kept is 2; entries[1] has id 3,
    // the last one held, so one row goes and one is added. The size test must come first, as it
    // keeps the index kept - 1 in range.
    if (kept > entries.size() || (kept > 0 && entries[kept - 1].id != m_entries.last().id))
        dropped = m_entries.size(); // not a continuation: start over, row by row
    removeFront(dropped);
    const qsizetype from = m_entries.size();
    if (entries.size() > from) {
        beginInsertRows({}, int(from), int(entries.size() - 1));
        m_entries = entries;
        endInsertRows();
    } else {
        // Both lists have the same length here, so no row signal is due. Kept rows get no
        // dataChanged(), so a view is not told of changes inside an entry.
        m_entries = entries;
    }
}

void LogModel::removeFront(qsizetype count)
{
    // For a count of 0 the last row would be -1, before the first, which beginRemoveRows() does
    // not accept.
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, int(count - 1));
    m_entries.remove(0, count);
    endRemoveRows();
}

// An invalid index has row -1 and so gives nullptr. The pointer holds only until the next
// setEntries().
const LogEntry* LogModel::entryAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr;
}

int LogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const
{
    const LogEntry* entry = entryAt(index.row());
    if (!entry || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return visibleControls(entry->message);
    case Qt::AccessibleTextRole:
        // The level is spoken as a word, because a screen reader cannot convey the symbol and the
        // tint.
        return timeText(entry->date) + u" "_s + logLevelStyle(entry->level).label + u" "_s
               + visibleControls(entry->message);
    case TimeRole:
        return timeText(entry->date);
    case LevelRole:
        return int(entry->level);
    default:
        return {};
    }
}

Qt::ItemFlags LogModel::flags(const QModelIndex& index) const
{
    // Selectable, so that messages can be copied.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace pemo
