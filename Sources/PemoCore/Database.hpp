#pragma once

// The application database: one SQLite file shared with the command-line helper, opened
// once per run. Every operation is one transaction on the object's single connection;
// calls from any thread are serialised and the caller waits.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DatabaseError.hpp"
#include "DatabaseSchema.hpp"
#include "KnownHosts.hpp"
#include "MCPAccess.hpp"
#include "Models.hpp"
#include "TransferModels.hpp"

namespace SQLite {
class Database;
}

namespace pemo {

struct RecentBookmark {
    Bookmark bookmark;
    QDateTime lastUsed;

    bool operator==(const RecentBookmark&) const = default;
};

class PemoDatabase final : public TransferStore, public KnownHostsStore {
public:
    // PEMO_DB when set and not empty (a relative path is taken from the working folder),
    // else ftp-pemo/pemo.sqlite in the user's data folder. Computed on every call.
    static QString defaultURL();

    // Opens (creating when missing) the file database, copies it aside when migrations are
    // pending and migrates it, all under one write lock, so that openers in other processes
    // wait for each other. Throws DatabaseError (SQLite's failure), PemoError::localFile
    // (folder cannot be created, copy cannot be put in place) or PemoError::generic (written
    // by a newer version, or another program's tables without this program's migrations); a
    // file that cannot be opened is left as it was.
    explicit PemoDatabase(const QString& path);
    // A private, empty in-memory database with the full schema; never saved.
    PemoDatabase();
    ~PemoDatabase() override;

    PemoDatabase(const PemoDatabase&) = delete;
    PemoDatabase& operator=(const PemoDatabase&) = delete;

    // The seven migrations, in registration order.
    static std::vector<DatabaseMigration> migrator();
    // Copies the open database beside its file as "<name>.vor-<first pending>.bak" when it
    // has been migrated before and a migration is pending; keeps the two newest copies.
    static void backUpBeforeMigrating(SQLite::Database& db, const QString& path);

    // Bookmarks, by name with the locale's case-insensitive order.
    QList<Bookmark> bookmarks();
    void save(const Bookmark& bookmark);
    // Its history, watched synchronisations and grant go with it; its transfers stay.
    void deleteBookmark(const QUuid& id);

    // Adds a history row and keeps the 200 latest.
    void recordConnection(const QUuid& bookmarkID, const QDateTime& date);
    // At most limit bookmarks, most recently connected first, each once.
    QList<RecentBookmark> recentBookmarks(qint64 limit);
    void clearHistory();

    // By local path in binary text order.
    QList<SyncProfile> syncProfiles();
    void save(const SyncProfile& profile);
    // Stores the time of the watch's check and nothing else, so that what was changed meanwhile
    // stays; false when no such watch is stored (one deleted meanwhile stays deleted).
    bool setLastChecked(const QUuid& profileID, const QDateTime& checked);
    void deleteSyncProfile(const QUuid& id);

    void saveTransfer(const TransferRecord& record) override;
    // All of them in one transaction: every record or, on a failure, none.
    void saveTransfers(const QList<TransferRecord>& records) override;
    void deleteTransfer(const QUuid& id) override;
    void deleteTransfers(const QList<QUuid>& ids) override;
    // One transaction: every write or, on a failure, none.
    void writeTransfers(const QList<TransferRecord>& saves, const QList<QUuid>& deletes) override;
    // Oldest first.
    QList<TransferRecord> allTransfers() override;

    // The host is lower-cased for lookup, storage and removal.
    std::optional<KnownHost> knownHost(const QString& host, qint64 port) override;
    void trust(const KnownHost& host) override;
    void forget(const QString& host, qint64 port) override;
    // By host in binary text order.
    QList<KnownHost> allKnownHosts() override;

    // False also when the row is missing or cannot be read.
    bool mcpEnabled() noexcept;
    void setMcpEnabled(bool enabled);
    QList<McpGrant> mcpGrants();
    std::optional<McpGrant> mcpGrant(const QUuid& bookmarkID);
    void save(const McpGrant& grant);
    // Inserts the entry (an absent id is assigned by SQLite) and keeps ids within 1000 of
    // the largest.
    void appendMcpLog(const McpLogEntry& entry);
    // At most limit entries, newest first.
    QList<McpLogEntry> mcpLog(qint64 limit);
    void clearMcpLog();

    // The defaults when nothing readable is stored.
    AppSettings loadSettings() noexcept;
    void saveSettings(const AppSettings& settings);

private:
    struct Connection;
    enum class Access { read, write };

    explicit PemoDatabase(std::unique_ptr<Connection> connection);
    // Runs body as one transaction under the lock; SQLite's failures come out as
    // DatabaseError and roll the transaction back.
    void run(Access access, const std::function<void(Connection&)>& body);

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

} // namespace pemo
