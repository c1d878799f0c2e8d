#pragma once

// The rows of the activity log view, oldest first, following the application state's copy of
// the log: entries dropped at the front are removed as rows, new ones appended, never the
// whole list reset.

#include <QAbstractListModel>
#include <QList>

#include "ActivityLog.hpp"
#include "Tint.hpp"

namespace pemo {

// How a level is drawn: its symbol, its colour and its accessible word.
struct LogLevelStyle {
    QString symbol;
    Tint tint;
    QString label;

    bool operator==(const LogLevelStyle&) const = default;
};

LogLevelStyle logLevelStyle(LogEntry::Level level);
// The log list's accessible name.
QString logListLabel();
// "Kopieren" / "Copy": the row menu's entry that copies the messages.
QString logCopyTitle();

class LogModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        TimeRole = Qt::UserRole + 1, // the entry's time of day as text
        LevelRole,                   // LogEntry::Level as int
    };

    explicit LogModel(QObject* parent = nullptr);

    void setEntries(const QList<LogEntry>& entries);
    const QList<LogEntry>& entries() const { return m_entries; }
    const LogEntry* entryAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void removeFront(qsizetype count);

    QList<LogEntry> m_entries;
};

} // namespace pemo
