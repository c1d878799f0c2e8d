#pragma once

// The one application-wide state: it owns the database, the keyring store, the activity log,
// the transfer engine, the connection cache and the questions, and publishes what the windows
// show (bookmarks, recent bookmarks, the transfer queue, the log, known host keys, settings,
// watched synchronisations). Lives on the main thread; every call that can wait on the disk,
// the keyring or the engine runs in the background.

#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "ActivityLog.hpp"
#include "Database.hpp"
#include "Keychain.hpp"
#include "Models.hpp"
#include "Prompts/Prompts.hpp"
#include "Seams/ConnectionOpener.hpp"
#include "Seams/Platform.hpp"
#include "Seams/PromptService.hpp"
#include "Seams/ToolRunner.hpp"
#include "State/ConnectionCache.hpp"
#include "State/EditWriteBack.hpp"
#include "State/QueueCommit.hpp"
#include "State/QueueFigures.hpp"
#include "TransferEngine.hpp"
#include "TransferJob.hpp"
#include "TransferModels.hpp"
#include "TransferSnapshot.hpp"

namespace pemo {

// The four lists a reload publishes, as they stand in the database.
struct StoredLists {
    QList<Bookmark> bookmarks;
    QList<Bookmark> recents;
    QList<KnownHost> knownHosts;
    QList<SyncProfile> syncProfiles;

    // A read that fails gives an empty list.
    static StoredLists read(PemoDatabase& db);
};

class AppState : public QObject, public std::enable_shared_from_this<AppState> {
    Q_OBJECT

public:
    // The keyring service of every secret of the application.
    static inline const QString keychainService = QStringLiteral("ftp-pemo");
    static constexpr qsizetype logLimit = 2000;
    static constexpr std::chrono::milliseconds quitLimit{3000};

    struct Services {
        std::shared_ptr<PromptService> prompts;
        std::shared_ptr<ConnectionOpener> opener = std::make_shared<FactoryOpener>();
        std::shared_ptr<SecretStore> keychain = std::make_shared<KeychainStore>(keychainService);
        JobBody jobBody = &runTransfer;
        std::shared_ptr<Platform> platform{}; // the desktop; the application passes its own
        std::shared_ptr<ToolRunner> tools = std::make_shared<ProcessToolRunner>();
        std::function<StoredLists(PemoDatabase&)> readLists = &StoredLists::read; // on a worker
        std::function<bool(TransferEngine&, const TransferConflicts::Resolution&, QueueCommit&)> queueing =
            &queuePrepared; // on a worker
    };

    static std::shared_ptr<AppState> create(Services services);
    ~AppState() override;

    // The start-up: opens the database (an empty one in memory when the file cannot be
    // opened, with an error line in the log), loads the settings, starts the engine, reloads
    // the lists, restores the queue paused and follows the engine from then on.
    QCoro::Task<void> start();
    // Quitting: stops every opening and every question, and waits for them at most quitLimit.
    void quit();
    // Whether start() has ended; until then the long-lived objects below do not exist.
    bool isStarted() const { return m_started; }
    // Resolves once start() has ended (at once after it).
    QCoro::Task<void> untilStarted();

    // ---- What the windows read ----
    const QList<Bookmark>& bookmarks() const { return m_bookmarks; }
    const QList<Bookmark>& recents() const { return m_recents; }
    const TransferQueueView& transfers() const { return m_transfers; }
    // Of transfers(), kept with it.
    const QueueFigures& transferFigures() const { return m_transferFigures; }
    const QList<LogEntry>& logEntries() const { return m_logEntries; }
    const QList<KnownHost>& knownHosts() const { return m_knownHosts; }
    const QList<SyncProfile>& syncProfiles() const { return m_syncProfiles; }
    // The number of pending changes per watched synchronisation; absent when none are.
    const QHash<QUuid, qint64>& pendingSync() const { return m_pendingSync; }
    // The pending-synchronisation banner was dismissed for this watch.
    void dismissPendingSync(const QUuid& profileID);
    const AppSettings& settings() const { return m_settings; }
    QList<Bookmark> favorites() const;

    // Saves changed settings and hands the transfer count to the engine; equal ones do nothing.
    // Before start-up has loaded the stored settings, the fields changed are kept and win
    // over the stored ones when they arrive.
    void setSettings(const AppSettings& settings);

    // A stored bookmark, else an ad-hoc one of that id.
    std::optional<Bookmark> bookmark(const QUuid& id) const;
    void addAdhocBookmark(const Bookmark& bookmark);
    bool isAdhoc(const QUuid& id) const { return m_adhocBookmarks.contains(id); }

    // Re-reads bookmarks, recent bookmarks, known hosts and watched synchronisations; a read
    // that fails gives an empty list. Lists read before the ones shown are never published.
    QCoro::Task<void> reload();
    // Stores the bookmark and, when given (also empty, which deletes it), its secret; throws
    // the database's or the keyring's failure.
    QCoro::Task<void> save(Bookmark bookmark, std::optional<QString> secret);
    // Hands a transfer preparation's records to the engine, unless the preparation was
    // cancelled first; whether it did.
    QCoro::Task<bool> enqueue(TransferConflicts::Resolution resolution, std::shared_ptr<QueueCommit> commit);
    // Runs the call on the engine in the engine's lane (State/EngineLane.hpp), behind every
    // engine call made before it; one made before start-up waits for the engine.
    QCoro::Task<void> callEngine(std::function<void(TransferEngine&)> call);
    // Asks for a file and writes the log's export text into it; a failed write shows the
    // failure alert.
    QCoro::Task<void> exportLog();
    // Starts exportLog for the Export button, which does not wait for it: a failure the flow
    // does not show itself goes to the warning output.
    void startExportLog();

    QCoro::Task<std::shared_ptr<RemoteFileSystem>> connection(QUuid id);
    void disconnect(const QUuid& id);
    // A window no longer shows the bookmark: its connection closes now, or, while transfers
    // of it are queued or running, once the last of them has ended. use() takes it back.
    void letGo(const QUuid& id);
    void use(const QUuid& id);

    // Compares every watched synchronisation whose bookmark is connected at its turn and that
    // is due (with force: every one) by a preview, stores when it was checked, publishes its
    // pending count and logs a warning when that count changes to another one above 0. A
    // failing preview is left for the next check. Never throws.
    QCoro::Task<void> checkSyncProfiles(bool force);

    // A server file downloaded into the edit cache, from now on uploaded on every save.
    void watchEdit(const QString& localPath, const QString& remotePath, const QUuid& bookmarkID,
                   std::optional<RemoteEditGuard::Snapshot> baseline, std::optional<QDateTime> modified);
    const QList<RemoteEdit>& edits() const;

    // ---- The long-lived objects (valid after start) ----
    const std::shared_ptr<PemoDatabase>& db() const { return m_db; }
    const std::shared_ptr<SecretStore>& keychain() const { return m_keychain; }
    const std::shared_ptr<ActivityLog>& log() const { return m_log; }
    Prompts& prompts() const { return *m_prompts; }
    ConnectionCache& connections() const { return *m_connections; }
    EditWriteBack& editWriteBack() const { return *m_edits; }
    const std::shared_ptr<Platform>& platform() const { return m_services.platform; }
    const std::shared_ptr<ToolRunner>& tools() const { return m_services.tools; }

    // The engine itself, for tests and benchmarks that set up or read a queue directly; the
    // application reaches it only through callEngine, on the engine's lane.
    TransferEngine& engineForTests() const { return *m_engine; }

    // Logs a failed flow at level error; a cancellation stays silent.
    void reportFailure(std::exception_ptr error);

Q_SIGNALS:
    void bookmarksChanged();
    void recentsChanged();
    void transfersChanged();
    void logEntriesChanged();
    void knownHostsChanged();
    void syncProfilesChanged();
    void pendingSyncChanged();
    void settingsChanged();
    // start() has ended.
    void started();
    // The number of completed jobs changed (in either direction).
    void transferFinished();

private:
    explicit AppState(Services services);

    QCoro::Task<void> followEngine();
    QCoro::Task<void> applyBookmarkLimits(QList<Bookmark> bookmarks);
    // Writes the newest settings until no newer ones are waiting, one write at a time, so
    // that an older value never lands after a newer one. Settings shown are on disk at most
    // two writes later: the one running when they changed, then theirs, which returns only
    // once it is flushed.
    QCoro::Task<void> applySettings();
    void receive(TransferQueueView view);
    bool hasActiveTransfers(const QUuid& bookmarkID) const;

    Services m_services;
    std::shared_ptr<PemoDatabase> m_db;
    std::shared_ptr<SecretStore> m_keychain;
    std::shared_ptr<ActivityLog> m_log;
    std::shared_ptr<TransferEngine> m_engine; // shared with the edit write-back's waits
    std::shared_ptr<Prompts> m_prompts;
    std::shared_ptr<ConnectionCache> m_connections;
    std::shared_ptr<EditWriteBack> m_edits;

    QList<Bookmark> m_bookmarks;
    QList<Bookmark> m_recents;
    TransferQueueView m_transfers;
    QueueFigures m_transferFigures;
    QList<LogEntry> m_logEntries;
    QList<KnownHost> m_knownHosts;
    QList<SyncProfile> m_syncProfiles;
    QHash<QUuid, qint64> m_pendingSync;
    AppSettings m_settings;
    bool m_applyingSettings = false;
    bool m_started = false;
    Json m_settingsChangedBeforeStart = Json::object(); // field name → value the person chose
    QSet<QUuid> m_previewingProfiles;                   // of watched checks under way
    QSet<QUuid> m_closeWhenIdle;                        // bookmarks let go while their transfers run
    QHash<QUuid, Bookmark> m_adhocBookmarks;
    quint64 m_reloadsStarted = 0;
    quint64 m_reloadShown = 0; // the number of the reload whose lists are published
    qsizetype m_completedCount = 0;
    QTimer m_profileTimer;
};

} // namespace pemo
