#pragma once

// The synchronisation sheet without widgets: its options, the preview of the window's two
// folders with the rows' edits, the watched synchronisation of those folders, and the run.
//
// A preview belongs to what it was compared with: the bookmark's server, both folders and the
// options. When the window's session moves to another folder or server, the bookmark's
// connection is closed for everybody, or the direction or the orphan switch changes, the
// preview is dropped and a comparison still running is not applied. Comparing and
// Synchronize each take the bookmark's connection from the application state as they start,
// so a connection that died meanwhile is replaced; Synchronize runs exactly the preview shown,
// against the folders it was compared with, never the folders open at that moment.
// Main thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "Async/Detach.hpp"
#include "Async/Generation.hpp"
#include "Models.hpp"
#include "RemoteFileSystem.hpp"
#include "SyncPlanner.hpp"
#include "SyncRunner.hpp"

namespace pemo {

class SessionModel;

class SyncSheetController : public QObject, public std::enable_shared_from_this<SyncSheetController> {
    Q_OBJECT

public:
    static constexpr int minimumInterval = 1;
    static constexpr int maximumInterval = 720;
    static inline const QString defaultExcludes = QStringLiteral(".DS_Store, *.pemopart");

    static std::shared_ptr<SyncSheetController> create(std::shared_ptr<SessionModel> session);
    ~SyncSheetController() override;

    // The sheet appears: hidden files as the bookmark wants them, then the session's preset
    // (taken once) or the watch of the current folders; with one of them the sheet compares
    // by itself 0.6 s later.
    void open();

    SyncMode mode() const { return m_mode; }
    void setMode(SyncMode mode);
    bool deleteOrphans() const { return m_deleteOrphans; }
    void setDeleteOrphans(bool on);
    // The orphan switch means nothing in both directions (its value is still passed on).
    bool orphansEditable() const { return m_mode != SyncMode::twoWay; }
    bool includeHidden() const { return m_includeHidden; }
    void setIncludeHidden(bool on);
    const QString& excludes() const { return m_excludes; }
    void setExcludes(const QString& text);
    bool watch() const { return m_watch; }
    void setWatch(bool on);
    int interval() const { return m_interval; }
    void setInterval(int minutes);
    // Only a saved bookmark can keep a watched synchronisation.
    bool canWatch() const;

    SyncOptions options() const;
    // The watched synchronisation of the session's bookmark and current folders.
    std::optional<SyncProfile> existingProfile() const;

    // The preview's actions; nothing before a comparison and after the preview was dropped.
    std::optional<QList<SyncAction>> actions() const;
    bool hasPreview() const { return m_preview.has_value(); }
    qsizetype actionCount() const { return m_preview ? m_preview->result.actions.size() : 0; }
    // Nothing outside the preview.
    const SyncAction* actionAt(qsizetype row) const;
    void setActionEnabled(qsizetype row, bool enabled);
    void setConflictSource(qsizetype row, SyncSide source);
    void setResolution(qsizetype row, ConflictResolution resolution);
    bool deletionBlocked() const { return m_preview && m_preview->result.deletionBlockedByEmptySource; }
    bool busy() const { return m_comparing || m_running; }
    const std::optional<QString>& error() const { return m_error; }
    // The deletion question is open: until it is answered nothing of the sheet acts, no
    // option, row, comparison or run.
    bool asking() const { return m_asking; }

    QString summary() const;
    QString compareTitle() const;
    bool canCompare() const { return !busy() && !m_asking; }
    bool canSynchronize() const;

    // Compares the session's current folders; nothing without a connection.
    QCoro::Task<void> compare();
    // Asks before deletions, then runs the preview; success closes the sheet.
    QCoro::Task<void> execute();
    // Starts compare or execute for a button, which does not wait for it: a failure the flow
    // does not show itself goes to the warning output.
    void start(QCoro::Task<void> (SyncSheetController::*flow)()) { detach((this->*flow)(), {}); }
    // The sheet goes: its open question ends as Cancel, so that nothing of a closed sheet
    // holds the application's questions.
    void close() { m_closing.request_stop(); }

Q_SIGNALS:
    // Any option, state or text changed.
    void changed();
    // The preview was replaced or dropped: the rows are built anew.
    void actionsReplaced();
    // A row's action was edited.
    void actionEdited(qsizetype row);
    // A successful run: the sheet goes.
    void dismissRequested();

private:
    // What a preview was compared against: the server of the bookmark, as long as its
    // connection was not closed for everybody (a dead one replaced keeps it), and the folders.
    struct Basis {
        QUuid bookmarkID;
        quint64 closings = 0;
        QString localRoot;
        QString remoteRoot;
        bool operator==(const Basis&) const = default;
    };
    struct Preview {
        Basis basis;
        SyncOptions options;
        SyncRunner::Preview result;
    };

    explicit SyncSheetController(std::shared_ptr<SessionModel> session);

    std::optional<Basis> currentBasis() const;
    std::optional<SyncProfile> profileOf(const QUuid& bookmarkID, const QString& localRoot,
                                         const QString& remoteRoot) const;
    // Drops the preview and any comparison still running.
    void dropPreview();
    void followSession();
    void saveWatch();
    QCoro::Task<void> writeWatches();
    SyncAction* action(qsizetype row);

    const std::shared_ptr<SessionModel> m_session;

    SyncMode m_mode = SyncMode::upload;
    bool m_deleteOrphans = false;
    bool m_includeHidden = true;
    QString m_excludes = defaultExcludes;
    bool m_watch = false;
    int m_interval = 15;

    std::optional<Preview> m_preview;
    Generation m_previews; // a comparison and the preview it gives share a ticket
    std::optional<Basis> m_comparingBasis; // of the comparison whose result would be applied
    quint64 m_newestCompare = 0;
    bool m_comparing = false;
    bool m_running = false;
    bool m_asking = false;
    std::stop_source m_closing;
    std::optional<QString> m_error;
    bool m_writingWatches = false;
    bool m_watchesDirty = false;
};

} // namespace pemo
