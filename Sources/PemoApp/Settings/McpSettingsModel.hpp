#pragma once

// The AI access settings: the master switch, one grant per bookmark, the log of the helper's
// calls, and the texts of their rows. Every change is written to the database at once, off
// the main thread; the grants of one bookmark are written in the order they were made.

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "Async/Detach.hpp"
#include "Database.hpp"
#include "MCPAccess.hpp"
#include "Models.hpp"
#include "Prompts/Prompts.hpp"

namespace pemo {

class McpSettingsModel : public QObject, public std::enable_shared_from_this<McpSettingsModel> {
    Q_OBJECT

public:
    static constexpr qint64 logLimit = 50;

    static std::shared_ptr<McpSettingsModel> create(std::shared_ptr<PemoDatabase> db, std::shared_ptr<Prompts> prompts,
                                                    QString home);

    bool enabled() const { return m_enabled; }
    const QList<McpLogEntry>& entries() const { return m_entries; }
    // The last failure or refusal; kept until a grant save or a switch change succeeds.
    const std::optional<QString>& error() const { return m_error; }
    // The bookmark's grant as last changed here (also while its write is under way), else as
    // stored, else the default grant: no access, nothing shared.
    McpGrant grant(const QUuid& bookmarkID) const;
    // Whether a grant of the bookmark is stored.
    bool hasStoredGrant(const QUuid& bookmarkID) const { return m_grants.contains(bookmarkID); }

    // Reads the switch (off when unreadable), the grants (none when unreadable) and the 50
    // newest log rows (none when unreadable); a later load wins over an earlier one.
    QCoro::Task<void> load();
    QCoro::Task<void> setEnabled(bool enabled);
    QCoro::Task<void> setAccess(QUuid bookmarkID, McpAccess access);
    QCoro::Task<void> setAllowHidden(QUuid bookmarkID, bool allow);
    // The server folder as the field hands it over when the user is done with it.
    QCoro::Task<void> commitServerFolder(QUuid bookmarkID, QString folder);
    // Removes every entry equal to the folder.
    QCoro::Task<void> removeFolder(QUuid bookmarkID, QString folder);
    // Asks for a folder, checks it against the folder policy and shares its resolved path.
    QCoro::Task<void> addFolder(QUuid bookmarkID);
    // A failure is ignored; the log is read again.
    QCoro::Task<void> clearLog();

    // Starts one of the flows above for a control, which does not wait for it: a failure the
    // flow does not show itself goes to the warning output.
    template <typename... Params, typename... Args>
    void start(QCoro::Task<void> (McpSettingsModel::*flow)(Params...), Args&&... args)
    {
        detach((this->*flow)(std::forward<Args>(args)...), {});
    }

Q_SIGNALS:
    void changed();

private:
    McpSettingsModel(std::shared_ptr<PemoDatabase> db, std::shared_ptr<Prompts> prompts, QString home);

    // The grant as the controls show it, changed and saved.
    QCoro::Task<void> change(const QUuid& bookmarkID, const std::function<void(McpGrant&)>& edit);
    QCoro::Task<void> save(McpGrant grant);
    QCoro::Task<void> writeGrants(QUuid bookmarkID);

    std::shared_ptr<PemoDatabase> m_db;
    std::shared_ptr<Prompts> m_prompts;
    QString m_home;

    bool m_enabled = false;
    QHash<QUuid, McpGrant> m_grants;   // as stored
    QHash<QUuid, McpGrant> m_unsaved;  // changed here, write not yet done
    QSet<QUuid> m_writing;             // bookmarks whose grants are being written
    QList<McpLogEntry> m_entries;
    std::optional<QString> m_error;
    quint64 m_loads = 0;
};

// ---- Row texts ----

// "leer = <start folder>" / "empty = <start folder>", or the home folder when it has none.
QString serverFolderPlaceholder(const Bookmark& bookmark);
// The path with the home folder written as "~".
QString abbreviatedPath(const QString& path, const QString& home);
// The text the server folder field hands over: trimmed of spaces and tabs, and nothing when
// that equals the stored value.
std::optional<QString> committedText(const QString& typed, const QString& value);
// The log row's first line: the tool and the bookmark joined by two spaces.
QString mcpLogHeadline(const McpLogEntry& entry);
// The second line: the detail, preceded by the message and two spaces for a failure.
QString mcpLogDetail(const McpLogEntry& entry);

// The fixed texts of the AI access settings in the language in force.
struct McpSettingsLabels {
    QString masterSwitch;
    QString explanation;
    QString sharedHeader;
    QString noBookmarks;
    QString serverFolder;
    QString localFolders;
    QString noLocalFolders;
    QString removeFolder;
    QString addFolder;
    QString chooseFolderTitle;
    QString allowHidden;
    QString setupHeader;
    QString commandTitle;
    QString configurationTitle;
    QString keyringNote;
    QString copy;
    QString logHeader;
    QString noAccess;
    QString reload;
    QString clearLog;
    QString done;
    QString refusedOrFailed;

    static McpSettingsLabels current();
};

} // namespace pemo
