#pragma once

// The state of one browser window: the server it is connected to, its two panes (the
// current server and local folders with their listings, selections and filters), the flags
// that open its sheets, the activity banner of a running preparation and the window's error
// text. It offers connecting (also through ftp-pemo://connect?bookmark=<name> links),
// browsing both sides, revealing an item, and running the window's actions with the standard
// error handling (perform, performWithActivity).
//
// The session owns no connection: every server call asks the application state for the
// bookmark's shared one at that moment. Main thread only; every change is announced by one
// of the signals below or of its panes. Flows that a newer one supersedes (connect, server
// listing, local listing, preparation) carry a generation, so a late answer never overwrites
// a newer state; close() stops all of them and answers an open existing-file question with a
// cancellation.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Async/Generation.hpp"
#include "HiddenFiles.hpp"
#include "Models.hpp"
#include "PaneSide.hpp"
#include "RemoteFileSystem.hpp"
#include "Seams/Platform.hpp"
#include "Session/ConflictPrompt.hpp"
#include "Session/PaneState.hpp"
#include "TransferConflicts.hpp"
#include "TransferPlanner.hpp"

namespace pemo {

class AppState;
class QueueCommit;

class SessionModel : public QObject, public std::enable_shared_from_this<SessionModel> {
    Q_OBJECT

public:
    struct Status {
        enum class Kind { failed, disconnected, connecting, connected };

        Kind kind = Kind::disconnected;
        QString message; // the user message of a failed attempt; empty otherwise

        static Status failed(QString message) { return {Kind::failed, std::move(message)}; }
        static Status disconnected() { return {Kind::disconnected, {}}; }
        static Status connecting() { return {Kind::connecting, {}}; }
        static Status connected() { return {Kind::connected, {}}; }
        bool operator==(const Status&) const = default;
    };

    enum class BottomTab { queue, log };

    struct ZipListing {
        QUuid id;
        QString name; // the archive's file name
        QString text; // the listing as shown
        bool operator==(const ZipListing&) const = default;
    };

    // An operation of a window's action; it ends with PemoError::cancelled() when its token
    // is stopped (the window closed, or the banner's Cancel for a preparation).
    using Operation = std::function<QCoro::Task<void>(std::stop_token)>;

    // Starts listing the home folder at once.
    static std::shared_ptr<SessionModel> create(std::shared_ptr<AppState> app);
    ~SessionModel() override;

    const QUuid& id() const { return m_id; }
    AppState& app() const { return *m_app; }

    // ---- Connection (SessionModel.cpp) ----
    // connect() and disconnect() hide QObject::connect/disconnect here: write those out.
    const std::optional<Bookmark>& bookmark() const { return m_bookmark; }
    const Status& status() const { return m_status; }
    // The last connection obtained for the bookmark; null after a failure or a disconnect.
    const std::shared_ptr<RemoteFileSystem>& fs() const { return m_fs; }

    // Connects the window (another bookmark than the current one disconnects that first);
    // returns at once. A newer connect or a disconnect drops what this one would still set.
    void connect(const Bookmark& bookmark);
    // Leaves the server and closes its shared connection for every window.
    void disconnect();
    // The bookmark's connection as the application state gives it at this moment, for every
    // flow that reaches the server: a connection that died is replaced there, and fs() follows.
    // PemoError::notConnected without a bookmark; cancelled when the window left the bookmark
    // while the connection opened.
    QCoro::Task<std::shared_ptr<RemoteFileSystem>> remote();

    // ---- The panes (SessionModel.cpp) ----
    // The local pane lists the home folder first, the server pane "/" until it is connected.
    PaneState& pane(PaneSide side) { return side == PaneSide::local ? m_local : m_remote; }
    const PaneState& pane(PaneSide side) const { return side == PaneSide::local ? m_local : m_remote; }

    // ---- The server pane (SessionModel.cpp) ----
    // Re-lists the server pane's folder; nothing unless connected. Never fails: an error is
    // logged and shown, the old listing stays.
    QCoro::Task<void> loadRemote();
    // loadRemote() as a flow of its own.
    void refresh();
    // Opens a server folder; when it cannot be listed the previous folder comes back.
    void navigateRemote(const QString& path);

    // ---- The local pane (SessionModel.cpp) ----
    // Re-lists the local pane's folder off the main thread; only the newest listing is
    // applied. A folder that cannot be read lists empty.
    void loadLocal();
    // Opens a local folder; a path that is no existing folder is ignored.
    void navigateLocal(const QString& path);

    // ---- Both panes (SessionModel.cpp) ----
    // navigateLocal() or navigateRemote(), for the pane of that side.
    void navigate(PaneSide side, const QString& path);
    // loadLocal() or refresh(), for the pane of that side.
    void reload(PaneSide side);
    // What opening an item of that side's pane does: a folder is navigated into; a server file
    // is edited (editRemote), a local one handed to the desktop's program for it.
    void open(const FileItem& item, PaneSide side);
    // Opens the item's folder and selects the item there.
    void reveal(const FileItem& item, PaneSide side);
    // Shows both folders of the profile and opens the synchronisation sheet with it.
    void openSync(const SyncProfile& profile);

    PaneSide activeSide() const { return m_activeSide; }
    void setActiveSide(PaneSide side);

    // Opens an ftp-pemo://connect?bookmark=<name> link: connects the saved bookmark of that
    // name (letter case ignored); anything else sets the error text naming the link.
    void handle(const QUrl& url);

    // ---- Actions (SessionModel.cpp) ----
    // Runs an action of a view or menu command: a cancellation is silent, any other failure
    // is logged and becomes the error text. Its token stops when the window closes.
    void perform(Operation operation);
    // Runs a preparation under the activity banner; a new one stops the running one. Stopped
    // or cancelled, it ends silently; its end clears the banner unless a newer one runs.
    void performWithActivity(const QString& text, Operation operation);
    // The banner's Cancel: stops the running preparation and logs that nothing was
    // transferred; nothing without one, or once it is queueing its records (it then ends on
    // its own).
    void cancelActivity();
    bool hasActivity() const { return bool(m_activityStop); }

    // ---- Transfers (SessionTransfers.cpp) ----
    // Prepares copies of local files and folders into a server folder (the server pane's when
    // none is given), or of server items into a local folder (the local pane's when none is given):
    // hidden entries and existing files are decided by the bookmark or the user, missing
    // folders are made, and the rest is queued. Runs under the activity banner; nothing
    // without a bookmark or with an empty list.
    void upload(const QStringList& localPaths, const std::optional<QString>& destination = std::nullopt);
    void download(const QList<FileItem>& items, const std::optional<QString>& destination = std::nullopt);
    // upload() of the selected local items, download() of the selected server items; a
    // selection of many rows is read in listing order off the main thread.
    void uploadSelection();
    void downloadSelection();
    // A drop onto the pane of `side`, into `folder` (a folder row) or, without one, into the
    // folder the pane shows. `from` tells what `paths` are: local files (of the local table or
    // another program) or server rows of this window; `operation` is the one the table showed.
    // Local files are uploaded onto the server pane; onto a local folder row they are moved
    // when they were moved within the table, else copied. Server rows are moved onto a server
    // folder row; onto the local pane, only those the server listing still holds are
    // downloaded, in its order.
    void drop(PaneSide side, PaneSide from, const QStringList& paths, const std::optional<FileItem>& folder,
              Qt::DropAction operation);

    // ---- Items (SessionFileActions.cpp) ----
    // Sets the mode of a server item (the bits as given), logs it and lists the folder again.
    void setPermissions(const FileItem& item, quint16 mode);
    // Copies local files and folders into a local folder under their own names, never
    // replacing anything, and lists the local folder again.
    void copyLocal(const QStringList& paths, const QString& folder);
    // ---- File operations (SessionFileActions.cpp) ----
    // Each asks its question first where it has one (a cancel ends it without a trace), runs
    // through perform() and lists the side it changed again: on success, and after a server
    // delete always. Operations over several items stop at the first failure and keep what
    // was done; server ones log what they did.
    //
    // Asks for a name and makes a folder in the folder shown on that side.
    void newFolder(PaneSide side);
    // Asks for a new name and renames the item in its own folder; never replaces anything.
    void rename(const FileItem& item, PaneSide side);
    // Deletes the items: on the server after asking, for good; local ones go to the Trash,
    // after asking when the settings want it.
    void remove(const QList<FileItem>& items, PaneSide side);
    // Copies each item beside itself under a free copy name (server folders are refused).
    void duplicate(const QList<FileItem>& items, PaneSide side);
    // A drop within a pane: moves the items into a folder of the same side, asking nothing.
    // Items already in that folder (and the folder itself) are left alone; a name that is
    // taken there stops the move, nothing is replaced.
    void moveRemote(const QStringList& paths, const QString& folder);
    void moveLocal(const QStringList& paths, const QString& folder);

    // ---- Files handed to other programs (SessionFileActions.cpp) ----
    // Sets previewPath for a file (a server file is downloaded into the preview cache first);
    // a folder does nothing.
    void preview(const FileItem& item, PaneSide side);
    // Downloads a server file into the edit cache, has the application upload it on every
    // save and opens it in the editor of the settings; nothing unconnected or for a folder.
    void editRemote(const FileItem& item);
    // Hands a local file or a link to the desktop's program for it; a program that cannot
    // start is reported like a failed action.
    void openWithDesktop(const QUrl& url);
    // Has the desktop's file manager show the local items selected; without a desktop, the
    // failure is reported like a failed action.
    void showInFileManager(const QList<FileItem>& items);
    // Sets zipListing to the archive's listing (a server archive is downloaded first).
    void showZipContents(const FileItem& item, PaneSide side);
    // Makes an archive of local items in the local folder shown.
    void compress(const QList<FileItem>& items);
    // Extracts a local archive into a new folder of the local folder shown.
    void extract(const FileItem& item);
    // An SSH session to the connected SFTP server in a terminal window; other kinds set the
    // error text.
    void openTerminal();
    // Mounts the connected server as a drive and shows it in the file manager; a kind that
    // cannot be mounted (or SFTP without sshfs) sets the error text.
    void mount();

    // ---- Closing (SessionModel.cpp) ----
    // Stops every flow of the window and cancels an open existing-file question. For the
    // window's closing; the connection and the transfers stay.
    void close();

    // ---- What the window shows (SessionModel.cpp) ----
    const std::optional<QString>& activity() const { return m_activity; }
    void setActivity(const std::optional<QString>& text);
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);
    // The existing-file question waiting for its sheet; the sheet clears it when it goes.
    const std::shared_ptr<ConflictPrompt>& conflictPrompt() const { return m_conflictPrompt; }
    void setConflictPrompt(std::shared_ptr<ConflictPrompt> prompt);

    const std::optional<QString>& previewPath() const { return m_previewPath; }
    void setPreviewPath(const std::optional<QString>& path);
    bool showSync() const { return m_showSync; }
    void setShowSync(bool shown);
    bool showQuickConnect() const { return m_showQuickConnect; }
    void setShowQuickConnect(bool shown);
    const std::optional<Bookmark>& editingBookmark() const { return m_editingBookmark; }
    void setEditingBookmark(const std::optional<Bookmark>& bookmark);
    const std::optional<FileItem>& permissionsTarget() const { return m_permissionsTarget; }
    void setPermissionsTarget(const std::optional<FileItem>& item);
    bool focusMode() const { return m_focusMode; }
    void setFocusMode(bool on);
    BottomTab bottomTab() const { return m_bottomTab; }
    void setBottomTab(BottomTab tab);
    bool showBottomPanel() const { return m_showBottomPanel; }
    void setShowBottomPanel(bool shown);
    bool showSearch() const { return m_showSearch; }
    void setShowSearch(bool shown);
    const std::optional<ZipListing>& zipListing() const { return m_zipListing; }
    void setZipListing(const std::optional<ZipListing>& listing);
    int focusFilterToken() const { return m_focusFilterToken; }
    // The menu command that moves the focus into the active pane's filter field.
    void requestFilterFocus();
    // The profile handed to the synchronisation sheet, once.
    std::optional<SyncProfile> takeSyncPreset();

Q_SIGNALS:
    // bookmark, status or fs changed.
    void connectionChanged();
    void activeSideChanged();
    void activityChanged();
    void errorMessageChanged();
    void conflictPromptChanged();
    // One of the sheet and layout flags changed (preview, sync, quick connect, bookmark
    // editor, permissions, focus mode, bottom tab and panel, search, ZIP listing).
    void presentationChanged();
    void focusFilterRequested();

private:
    explicit SessionModel(std::shared_ptr<AppState> app);

    // The flows behind the members above, each in the source file of its group.
    QCoro::Task<void> runConnect(Bookmark bookmark, Generation::Ticket ticket);
    // Leaves the server: closes its connection for everybody, or lets go of the window's use.
    void leave(bool closeForEverybody);
    // The server folder's items, the hidden ones only with showHidden.
    QCoro::Task<QList<FileItem>> listServer(QString path, bool showHidden, std::stop_token stop);
    QCoro::Task<void> runNavigateRemote(QString previous, Generation::Ticket ticket);
    QCoro::Task<void> runRemoteReloads();
    QCoro::Task<void> runLocalReloads();
    QCoro::Task<void> runLocalListing(QString folder, bool showHidden, Generation::Ticket ticket);
    QCoro::Task<void> runActivity(Operation operation, quint64 token, std::stop_token stop);
    // Starts a run… member through perform() or performWithActivity(), with the arguments given
    // and, when it takes one, the operation's stop token last. The operation holds the session
    // until it has started the flow; from its first step on, the flow holds it (its `self`).
    template <typename... Params, typename... Args>
    void performFlow(QCoro::Task<void> (SessionModel::*flow)(Params...), Args... args)
    {
        perform(flowOperation(flow, std::move(args)...));
    }
    template <typename... Params, typename... Args>
    void performFlowWithActivity(const QString& text, QCoro::Task<void> (SessionModel::*flow)(Params...), Args... args)
    {
        performWithActivity(text, flowOperation(flow, std::move(args)...));
    }
    template <typename... Params, typename... Args>
    Operation flowOperation(QCoro::Task<void> (SessionModel::*flow)(Params...), Args... args)
    {
        return [self = shared_from_this(), flow, ... args = std::move(args)]([[maybe_unused]] std::stop_token stop) {
            if constexpr (sizeof...(Args) < sizeof...(Params))
                return (self.get()->*flow)(args..., stop);
            else
                return (self.get()->*flow)(args...);
        };
    }
    QCoro::Task<void> runUpload(Bookmark bookmark, QStringList paths, QString target, std::stop_token stop);
    QCoro::Task<void> runDownload(Bookmark bookmark, QList<FileItem> items, QString target, std::stop_token stop);
    QCoro::Task<void> runUploadSelection(Bookmark bookmark, QList<FileItem> listed, QSet<QString> selection,
                                         QString target, std::stop_token stop);
    QCoro::Task<void> runDownloadSelection(Bookmark bookmark, QList<FileItem> listed, QSet<QString> selection,
                                           QString target, std::stop_token stop);
    QCoro::Task<std::optional<TransferPlan>> resolveHidden(HiddenSelection selection, Bookmark bookmark,
                                                           TransferDirection direction, std::stop_token stop);
    QCoro::Task<std::optional<TransferConflicts::Resolution>> resolveExisting(QList<TransferRecord> records,
                                                                              std::shared_ptr<RemoteFileSystem> fs,
                                                                              Bookmark bookmark,
                                                                              TransferDirection direction,
                                                                              std::stop_token stop);
    QCoro::Task<void> enqueue(TransferConflicts::Resolution resolution, std::stop_token stop);
    QCoro::Task<void> runSetPermissions(FileItem item, quint16 mode, std::stop_token stop);
    QCoro::Task<void> runCopyLocal(QStringList paths, QString folder);
    QCoro::Task<void> runNewFolder(PaneSide side, std::stop_token stop);
    QCoro::Task<void> runRename(FileItem item, PaneSide side, std::stop_token stop);
    QCoro::Task<void> runRemove(QList<FileItem> items, PaneSide side, std::stop_token stop);
    QCoro::Task<void> runDuplicate(QList<FileItem> items, PaneSide side, std::stop_token stop);
    QCoro::Task<void> runMoveRemote(QStringList paths, QString folder, std::stop_token stop);
    QCoro::Task<void> runMoveLocal(QStringList paths, QString folder);
    QCoro::Task<void> runPreview(FileItem item, std::stop_token stop);
    QCoro::Task<void> runEditRemote(Bookmark bookmark, FileItem item, std::stop_token stop);
    QCoro::Task<void> runOpenWithDesktop(QUrl url, std::stop_token stop);
    QCoro::Task<void> runShowZipContents(FileItem item, PaneSide side, std::stop_token stop);
    QCoro::Task<void> runCompress(QList<FileItem> items, std::stop_token stop);
    QCoro::Task<void> runExtract(FileItem item, std::stop_token stop);
    QCoro::Task<void> runOpenTerminal(Bookmark bookmark, std::stop_token stop);
    QCoro::Task<void> runMount(Bookmark bookmark, QString remotePath, std::stop_token stop);
    // The application's desktop; none is a failure (PemoError::unsupported).
    std::shared_ptr<Platform> desktop() const;
    // The banner as a preparation sets it; a stopped one leaves the banner to its successor.
    void setPreparationBanner(const std::stop_token& stop, const std::optional<QString>& text);
    void reportFailure(std::exception_ptr error);
    void logInfo(const QString& message);
    void setRemoteLoading(bool loading);
    void applyRemoteListing(QList<FileItem> items, std::optional<QSet<QString>> selection);
    void onTransferFinished();
    // A change of the hidden-files setting lists both sides again.
    void followSettings();

    const QUuid m_id = QUuid::createUuid();
    const std::shared_ptr<AppState> m_app;

    std::optional<Bookmark> m_bookmark;
    Status m_status;
    std::shared_ptr<RemoteFileSystem> m_fs;

    PaneState m_local;
    PaneState m_remote;

    PaneSide m_activeSide = PaneSide::local;
    std::optional<QString> m_previewPath;
    bool m_showSync = false;
    bool m_showQuickConnect = false;
    std::optional<Bookmark> m_editingBookmark;
    std::optional<FileItem> m_permissionsTarget;
    bool m_focusMode = false;
    BottomTab m_bottomTab = BottomTab::queue;
    bool m_showBottomPanel = true;
    std::shared_ptr<ConflictPrompt> m_conflictPrompt;
    std::optional<QString> m_activity;
    std::optional<QString> m_errorMessage;
    int m_focusFilterToken = 0;
    bool m_showSearch = false;
    std::optional<ZipListing> m_zipListing;
    std::optional<SyncProfile> m_syncPreset;
    std::optional<QString> m_selectAfterLoad;
    bool m_showsHiddenFiles = false; // as the listings were last asked for
    std::optional<QSet<QString>> m_pendingLocalSelection; // of a reveal, for its navigation's listing
    // The local navigation whose listing is on its way: its folder, and the filter shown when it
    // began (one typed since is meant for the new folder, also when a reload lists it).
    struct LocalNavigation {
        QString folder;
        QString filterBefore;
    };
    std::optional<LocalNavigation> m_localNavigation;

    // The flows that a newer one supersedes.
    Generation m_connectGeneration;
    Generation m_remoteGeneration; // a connect, a disconnect or a navigation begins a new one
    Generation::Ticket m_remoteTicket;
    Generation m_localGeneration;
    // Reloads of each side (a finished transfer, Reload, a file operation): one runs, at most
    // one more waits behind it for all that asked meanwhile.
    CoalescedRuns m_remoteReloads;
    CoalescedRuns m_localReloads;
    std::optional<std::stop_source> m_activityStop; // set while a preparation runs
    std::shared_ptr<QueueCommit> m_activityCommit;  // and its handing over to the queue
    quint64 m_activityToken = 0;                    // of the newest preparation
    std::stop_source m_lifetime;                    // stopped by close()
};

QString toRaw(SessionModel::BottomTab tab);

} // namespace pemo
