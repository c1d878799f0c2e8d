/*
 * Assembles the main window around one session and turns menus, toolbar and pane requests into
 * calls on it. State flows one way: the session, the panes and the settings emit changes, and
 * refresh() works out titles, enabled states and visibility again from what they now hold.
 * Commands flow the other way through run(), which checks them and passes them on to
 * runOnSession() and then runFileAction() until one handles them. Dialogs are not opened by
 * commands directly; a command sets a session property, and a SheetPresenter shows the sheet that
 * belongs to it.
 */
#include "Window/MainWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "Async/Detach.hpp"
#include "Bookmarks/BookmarkTitle.hpp"
#include "Bookmarks/BookmarkViews.hpp"
#include "Bookmarks/NewBookmark.hpp"
#include "L10n.hpp"
#include "Panes/ConflictSheet.hpp"
#include "Panes/FilePane.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"
#include "Panes/PermissionsSheet.hpp"
#include "Panes/PreviewWindow.hpp"
#include "Panes/ZipListingSheet.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/Icons.hpp"
#include "Parts/RememberedGeometry.hpp"
#include "Parts/SheetPresenter.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Queue/FocusModeView.hpp"
#include "Queue/QueueControl.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "State/Updater.hpp"
#include "Sync/PendingSyncBanner.hpp"
#include "Sync/SearchSheet.hpp"
#include "Sync/SyncSheet.hpp"
#include "Window/ActivityBanner.hpp"
#include "Window/BottomPanel.hpp"
#include "Window/EncryptionBadge.hpp"
#include "Window/SidebarView.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Also the basis of the first splitter sizes: 780 less 200 for the bottom panel leaves 580 for the
// panes, and 1240 less 230 for the sidebar leaves 1010.
constexpr QSize defaultSize{1240, 780};
constexpr QSize smallestSize{900, 560};

// A place that a view of its own fills; empty until then.
QWidget* place(const QString& name, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return widget;
}

} // namespace

// The order matters. buildLayout() makes the tables and the views that refresh() updates, and
// followSheets() makes m_alert, which followSession() connects to. Toolbar and menu actions have
// to exist before the first refresh(), which gives them their texts and states.
MainWindow::MainWindow(std::shared_ptr<AppState> app, AppWindows windows, QWidget* parent)
    : QMainWindow(parent), m_app(std::move(app)), m_windows(std::move(windows)),
      m_session(SessionModel::create(m_app))
{
    setAttribute(Qt::WA_DeleteOnClose);
    keepOnScreen(this, smallestSize);
    resize(defaultSize);
    buildLayout();
    followSheets();
    buildToolbar();
    buildMenus();
    followSession();
    ConflictSheet::follow(m_session, this);
    // Settings belong to the application and not to the session, so a change made in one window
    // reaches the others through this signal.
    connect(m_app.get(), &AppState::settingsChanged, this, &MainWindow::refresh);
    // The pane signals report only later changes, so whatever the panes already hold is put into
    // the tables once here.
    for (FileTableView* table : {m_localTable, m_remoteTable})
        showListing(*table->fileModel(), m_session->pane(table->fileModel()->side()));
    refresh();
    rememberWindowFrame(this, u"main"_s);
}

// Closing releases the session: its flows stop, the connection and the transfers stay.
MainWindow::~MainWindow() { m_session->close(); }

// Nests the views: the sidebar stands beside a detail column, which holds the pending banner above
// a stack. The stack's normal page splits into the two file panes over the bottom panel, and its
// other page is focus mode. refresh() switches between the pages and hides parts, so everything is
// built once and kept.
void MainWindow::buildLayout()
{
    m_columns = new QSplitter(Qt::Horizontal, this);
    m_columns->setChildrenCollapsible(false);
    m_columns->setAccessibleName(L(u"Seitenleiste und Dateien"_s, u"Sidebar and files"_s));
    // A widget created with a splitter as its parent is added to it at once, so the order of
    // creation sets the position. The sidebar has to come before m_detail to be index 0, which the
    // stretch factors below count on; the same holds for the other two splitters.
    m_sidebar = place(L(u"Seitenleiste"_s, u"Sidebar"_s), m_columns);
    m_sidebar->setMinimumWidth(190);
    m_sidebar->setMaximumWidth(320);
    m_sidebar->layout()->addWidget(new SidebarView(m_app, m_session, m_sidebar));

    m_detail = new QWidget(m_columns);
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    // The banner of pending synchronisations stays above focus mode too.
    m_pendingBanner = place(L(u"Ausstehende Synchronisationen"_s, u"Pending synchronizations"_s), m_detail);
    m_pendingBanner->layout()->addWidget(new PendingSyncBanner(m_app, m_session, m_pendingBanner));
    detailLayout->setSpacing(0);
    detailLayout->addWidget(m_pendingBanner);
    m_content = new QStackedWidget(m_detail);
    detailLayout->addWidget(m_content, 1);

    auto* normal = new QWidget(m_content);
    m_normal = normal;
    auto* rows = new QVBoxLayout(normal);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    m_rows = new QSplitter(Qt::Vertical, normal);
    m_rows->setChildrenCollapsible(false);
    m_rows->setAccessibleName(L(u"Dateien und Warteschlange"_s, u"Files and queue"_s));
    rows->addWidget(m_rows, 1);
    m_panes = new QSplitter(Qt::Horizontal, m_rows);
    m_panes->setChildrenCollapsible(false);
    m_panes->setAccessibleName(L(u"Lokale Dateien und Server"_s, u"Local files and server"_s));
    m_panes->setMinimumHeight(220);
    const QUuid sessionID = m_session->id();
    m_localModel = new FileTableModel(PaneSide::local, sessionID, this);
    m_remoteModel = new FileTableModel(PaneSide::remote, sessionID, this);
    m_localModel->setPreparation(FileTableModel::Preparation::inBackground);
    m_remoteModel->setPreparation(FileTableModel::Preparation::inBackground);
    m_localTable = new FileTableView(m_localModel, L(u"Lokale Dateien"_s, u"Local files"_s));
    m_remoteTable = new FileTableView(m_remoteModel, L(u"Dateien auf dem Server"_s, u"Files on the server"_s));
    // Both panes get run() itself, so a command from a pane passes the same start-up and enabled
    // checks as one from a menu.
    const auto runCommand = [this](Command command) { run(command); };
    m_localPane = new FilePane(PaneSide::local, m_session, m_localTable, runCommand, m_panes);
    m_remotePane = new FilePane(PaneSide::remote, m_session, m_remoteTable, runCommand, m_panes);
    m_panes->setStretchFactor(0, 1);
    m_panes->setStretchFactor(1, 1);
    // Both panes have the same ideal width: until a divider is remembered they share evenly.
    m_panes->setSizes({600, 600});
    m_bottomPanel = place(MainWindowRules::panelTitle(), m_rows);
    m_bottomPanel->setMinimumHeight(110);
    m_bottomPanel->layout()->addWidget(new BottomPanel(m_app, m_session, m_bottomPanel));
    // When the window grows, the extra height goes to the panes and the bottom panel keeps its
    // own.
    m_rows->setStretchFactor(0, 1);
    m_rows->setStretchFactor(1, 0);
    m_rows->setSizes({defaultSize.height() - 200, 200});
    m_content->addWidget(normal);

    m_focusView = place(L(u"Fokus-Modus"_s, u"Focus mode"_s), m_content);
    auto* focus = new FocusModeView(*m_app, m_focusView);
    m_focusView->layout()->addWidget(focus);
    connect(focus, &FocusModeView::leaveRequested, this, [this] { m_session->setFocusMode(false); });
    m_content->addWidget(m_focusView);

    m_columns->setStretchFactor(0, 0);
    m_columns->setStretchFactor(1, 1);
    m_columns->setSizes({230, defaultSize.width() - 230});
    setCentralWidget(m_columns);

    // Over the detail column, centred, while an upload or download is being prepared.
    m_activityBanner = new ActivityBanner(m_detail);
    connect(m_activityBanner, &ActivityBanner::cancelRequested, this, [this] { m_session->cancelActivity(); });
    // The banner is a child of m_detail but in no layout, so it floats over the content and
    // placeActivityBanner() has to set its geometry. It stays hidden until refresh() finds an
    // activity.
    m_activityBanner->hide();

    rememberSplitPosition(m_panes, u"panes"_s, SplitPositionMemory::Mode::leadingFraction);
    rememberSplitPosition(m_rows, u"bottomPanel"_s, SplitPositionMemory::Mode::trailingLength);
}

void MainWindow::buildToolbar()
{
    m_toolbar = addToolBar(L(u"Symbolleiste"_s, u"Toolbar"_s));
    m_toolbar->setObjectName(u"toolbar"_s);
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_badge = new EncryptionBadge(m_toolbar);
    m_badgeAction = m_toolbar->addWidget(m_badge);
    // One action is made for each button of the connected state. refresh() looks actions up by
    // button and uses the result without a null test, so a button that any other state offers must
    // be in this list too.
    for (const ToolbarItem& item : MainWindowRules::toolbar({.connection = WindowConnection::connected})) {
        QAction* action = m_toolbar->addAction(symbolIcon(item.symbol), item.title);
        // The lambda takes a copy of the button, because item refers into a list that is gone
        // after the loop.
        const ToolbarButton button = item.button;
        connect(action, &QAction::triggered, this, [this, button] { runToolbar(button); });
        m_toolbarActions.insert(button, action);
    }
}

// The menus are laid out once from the state at construction. Later changes reach only the text
// and the enabled state of the actions in m_actions; no item is added or removed afterwards.
void MainWindow::buildMenus()
{
    const CommandState state = commandState(true);
    for (const CommandMenu& menu : CommandModel::menus(state)) {
        QMenu* qmenu = menuBar()->addMenu(menu.title);
        for (qsizetype i = 0; i < menu.items.size(); ++i) {
            const CommandItem& item = menu.items[i];
            if (item.kind == CommandItem::Kind::separator) {
                // A group's closing separator parts it from the items the system adds after it
                // elsewhere; nothing follows it here.
                if (i + 1 < menu.items.size())
                    qmenu->addSeparator();
                continue;
            }
            QAction* action = qmenu->addAction(item.title);
            QList<QKeySequence> keys;
            // Portable text has the same key names in every language, so the shortcuts parse alike
            // whatever the user's locale.
            for (const QString& key : item.shortcuts)
                keys.append(QKeySequence::fromString(key, QKeySequence::PortableText));
            action->setShortcuts(keys);
            // The shortcut acts only while this window is active, so several main windows can
            // carry the same keys without being ambiguous.
            action->setShortcutContext(Qt::WindowShortcut);
            const Command command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { run(command); });
            m_actions.insert(command, action);
        }
        // Titles and enabled states follow the moment the menu opens as well.
        connect(qmenu, &QMenu::aboutToShow, this, &MainWindow::refresh);
    }
}

// Takes a snapshot of what decides titles and enabled states. The session part is always filled
// in, which runFileAction() depends on when it reads the active side.
CommandState MainWindow::commandState(bool forDisplay) const
{
    // With forDisplay set, at most two rows are taken from each side: enough to tell none, one and
    // several apart without copying a large selection on every refresh.
    const qsizetype limit = forDisplay ? 2 : -1;
    CommandState state;
    state.settings = m_app->settings();
    state.updatesConfigured = UpdaterModel::shared().hasController();
    state.session = CommandState::Session{m_session->status().kind == SessionModel::Status::Kind::connected,
                                          m_session->activeSide(), m_session->pane(PaneSide::local).selected(limit),
                                          m_session->pane(PaneSide::remote).selected(limit), m_session->focusMode()};
    return state;
}

// Wires the session's signals to the window. Most lead to refresh(), which reads everything again,
// so it doesn't matter which signal came first. presentationChanged also runs presentSheets(),
// because the same signal stands for views to show and sheets to open.
void MainWindow::followSession()
{
    SessionModel* session = m_session.get();
    connect(session, &SessionModel::connectionChanged, this, &MainWindow::refresh);
    connect(session, &SessionModel::activeSideChanged, this, &MainWindow::refresh);
    connect(session, &SessionModel::presentationChanged, this, &MainWindow::refresh);
    connect(session, &SessionModel::presentationChanged, this, &MainWindow::presentSheets);
    connect(session, &SessionModel::activityChanged, this, &MainWindow::refresh);
    // m_alert must already exist, so followSheets() has to run before this method.
    connect(session, &SessionModel::errorMessageChanged, m_alert, &SheetPresenter::present);

    // Each table binds to its side's pane: the listing and the selection both ways.
    for (FileTableView* table : {m_localTable, m_remoteTable}) {
        FileTableModel* model = table->fileModel();
        const PaneSide side = model->side();
        PaneState* pane = &m_session->pane(side);
        connect(pane, &PaneState::changed, this, [model, pane] { showListing(*model, *pane); });
        connect(pane, &PaneState::filterChanged, this, [model, pane] { showListing(*model, *pane); });
        // An edit in the table goes to the pane through selectionEdited below. The pane's own
        // selectionChanged then brings the result back to the model, and refresh() updates the
        // commands that depend on a selection.
        connect(pane, &PaneState::selectionChanged, this, [this, model, pane] {
            model->setSelection(pane->selection());
            refresh();
        });
        connect(model, &FileTableModel::selectionEdited, this,
                [pane](const QSet<QString>& paths) { pane->setSelection(paths); });
        // Both the model's request and focus entering the table make this side the active one,
        // which later decides where the file commands act.
        connect(model, &FileTableModel::focusWanted, this, [this, side] { m_session->setActiveSide(side); });
        connect(table, &FileTableView::focused, this, [this, side] { m_session->setActiveSide(side); });
    }
}

// Each sheet follows its session property: shown while it is set, and its closing resets it.
void MainWindow::followSheets()
{
    // One alert at a time: a newer message replaces the one shown.
    m_alert = new SheetPresenter(
        this, {
                  .wanted = [this] { return m_session->errorMessage().has_value(); },
                  .make = [this] { return new AlertDialog(PromptTexts::failure(*m_session->errorMessage()), this); },
                  .clear = [this] { m_session->setErrorMessage(std::nullopt); },
                  .key = [this] { return QVariant(*m_session->errorMessage()); },
              });

    // Adds a presenter to m_sheets, which presentSheets() goes through, and returns it so that a
    // few can be kept for the accessors. The alert stays out of the list since errorMessageChanged
    // drives it. Several make, key and show functions dereference an optional of the session, so
    // they may run only while wanted is true.
    const auto follow = [this](SheetPresenter::Sheet sheet) {
        m_sheets.append(new SheetPresenter(this, std::move(sheet)));
        return m_sheets.back();
    };
    follow({
        .wanted = [this] { return m_session->showQuickConnect(); },
        .make = [this] {
            auto* dialog = new QuickConnectDialog(m_app, this);
            connect(dialog, &QuickConnectDialog::connectRequested, this,
                    [this](const Bookmark& bookmark) { m_session->connect(bookmark); });
            return dialog;
        },
        .clear = [this] { m_session->setShowQuickConnect(false); },
    });
    follow({
        .wanted = [this] { return m_session->permissionsTarget().has_value(); },
        .make = [this] {
            auto* sheet = new PermissionsSheet(*m_session->permissionsTarget(), this);
            // The item is copied when the sheet is made, so the new mode goes to the entry the
            // sheet was opened for even if the session's target has been reset or replaced by
            // then.
            connect(sheet, &PermissionsSheet::applied, this,
                    [this, item = *m_session->permissionsTarget()](quint16 mode) { m_session->setPermissions(item, mode); });
            return sheet;
        },
        .clear = [this] { m_session->setPermissionsTarget(std::nullopt); },
    });
    // The preview follows previewPath: a new path is shown in the open window.
    follow({
        .wanted = [this] { return m_session->previewPath().has_value(); },
        .make = [this] {
            // A program that cannot start is reported as the session's other actions are.
            return new PreviewWindow([session = m_session](const QUrl& url) { session->openWithDesktop(url); }, this);
        },
        .clear = [this] { m_session->setPreviewPath(std::nullopt); },
        .show = [this](QDialog& dialog) {
            // The cast holds because make above returns nothing but a PreviewWindow.
            auto& preview = static_cast<PreviewWindow&>(dialog);
            // make creates the window without a file, so loading happens here. Comparing the paths
            // avoids loading the same file again when some other presentation change comes in.
            if (preview.path() != *m_session->previewPath())
                preview.showFile(*m_session->previewPath());
            preview.show();
            preview.raise();
        },
    });
    follow({
        .wanted = [this] { return m_session->editingBookmark().has_value(); },
        .make = [this] {
            // The editor tells a new bookmark by its id being among the stored ones.
            auto* dialog = new BookmarkEditorDialog(m_app, *m_session->editingBookmark(), this);
            // The dialog only reports the bookmark to connect to; the session makes the
            // connection, just as for quick connect above.
            connect(dialog, &BookmarkEditorDialog::connectRequested, this,
                    [this](const Bookmark& bookmark) { m_session->connect(bookmark); });
            return dialog;
        },
        .clear = [this] { m_session->setEditingBookmark(std::nullopt); },
    });
    m_sync = follow({
        .wanted = [this] { return m_session->showSync(); },
        .make = [this] { return new SyncSheet(m_session, this); },
        .clear = [this] { m_session->setShowSync(false); },
    });
    m_search = follow({
        .wanted = [this] { return m_session->showSearch(); },
        .make = [this] { return new SearchSheet(m_session, this); },
        .clear = [this] { m_session->setShowSearch(false); },
    });
    // A newer listing replaces the one shown.
    m_zip = follow({
        .wanted = [this] { return m_session->zipListing().has_value(); },
        .make = [this] { return new ZipListingSheet(*m_session->zipListing(), this); },
        .clear = [this] { m_session->setZipListing(std::nullopt); },
        .key = [this] { return QVariant(m_session->zipListing()->id); },
    });
}

void MainWindow::presentSheets()
{
    for (SheetPresenter* sheet : std::as_const(m_sheets))
        sheet->present();
}

// qobject_cast passes a null dialog through, so callers have to expect null from this and the next
// two accessors.
SyncSheet* MainWindow::syncSheet() const { return qobject_cast<SyncSheet*>(m_sync->dialog()); }

SearchSheet* MainWindow::searchSheet() const { return qobject_cast<SearchSheet*>(m_search->dialog()); }

ZipListingSheet* MainWindow::zipSheet() const { return qobject_cast<ZipListingSheet*>(m_zip->dialog()); }

// The settings are every window's: the local side follows them, and a change of the hidden
// files lists both sides again (opening a window does not).
void MainWindow::refresh()
{
    // Everything below is derived again from the current state and nothing is carried over from
    // the last call, so extra calls cost time but cannot leave the window half updated.
    const CommandState state = commandState(true);
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        it.value()->setText(CommandModel::title(it.key(), state));
        it.value()->setEnabled(CommandModel::isEnabled(it.key(), state));
    }

    using Kind = SessionModel::Status::Kind;
    const auto connection = [](Kind kind) {
        // There is no default label, so the compiler can warn when a kind is added and not
        // handled. A kind that matches no case ends up as disconnected.
        switch (kind) {
        case Kind::connected: return WindowConnection::connected;
        case Kind::connecting: return WindowConnection::connecting;
        case Kind::failed: return WindowConnection::failed;
        case Kind::disconnected: break;
        }
        return WindowConnection::disconnected;
    }(m_session->status().kind);
    // The values are matched by position: connection, rows selected on the local side, rows
    // selected on the remote side, single pane mode, focus mode. Swapping two of the flags would
    // still compile.
    const ToolbarState toolbar{connection, !m_session->pane(PaneSide::local).selection().isEmpty(),
                               !m_session->pane(PaneSide::remote).selection().isEmpty(), state.settings.singlePaneMode,
                               m_session->focusMode()};
    // All buttons are hidden first, then those in the current list are shown again. A button the
    // present state leaves out therefore disappears without being named anywhere.
    for (const ToolbarButton button : m_toolbarActions.keys())
        m_toolbarActions.value(button)->setVisible(false);
    for (const ToolbarItem& item : MainWindowRules::toolbar(toolbar)) {
        QAction* action = m_toolbarActions.value(item.button);
        action->setVisible(true);
        action->setText(item.title);
        action->setIcon(symbolIcon(item.symbol));
        action->setToolTip(item.tooltip);
        action->setEnabled(item.enabled);
    }

    const std::optional<Bookmark>& bookmark = m_session->bookmark();
    m_subtitle = MainWindowRules::subtitle(bookmark, connection);
    setWindowTitle(bookmarkTitle(bookmark) + u" — "_s + m_subtitle);
    const auto verdict = MainWindowRules::encryptionVerdict(m_session->status(), bookmark, m_session->fs().get());
    m_badge->setVerdict(verdict);
    // A widget in a toolbar is shown and hidden through its action; calling setVisible on the
    // badge itself would not work reliably.
    m_badgeAction->setVisible(verdict.has_value());

    m_localPane->setVisible(!state.settings.singlePaneMode);
    m_content->setCurrentWidget(m_session->focusMode() ? m_focusView : m_normal);
    m_bottomPanel->setVisible(m_session->showBottomPanel());
    const std::optional<QString>& activity = m_session->activity();
    // The text has to be set before placeActivityBanner() runs, because the banner's size is
    // worked out from it. Without an activity the text becomes empty and the banner is hidden.
    m_activityBanner->setText(activity.value_or(QString()));
    m_activityBanner->setVisible(activity.has_value());
    placeActivityBanner();
}

// The single entry for commands from menus, toolbar and panes. Commands for windows, settings, the
// updater and the transfer queue are handled here, and whatever falls through to default goes on
// to runOnSession(). A command handled there needs no case in this switch.
void MainWindow::run(Command command)
{
    // Until start-up has opened the database and made the engine, a command waits for it.
    if (!m_app->isStarted()) {
        // The connection fires once and then starts again from the top, so the command is checked
        // against the state at that time. With this window as context, the waiting command is
        // dropped if the window is destroyed first.
        connect(m_app.get(), &AppState::started, this, [this, command] { run(command); }, Qt::SingleShotConnection);
        return;
    }
    // Whether a command is enabled needs at most two selected rows; the commands that act on
    // the whole selection read it themselves, once.
    const CommandState state = commandState(true);
    // Tested again here because an action's enabled state dates from the last refresh(), and a
    // command that waited for start-up or came from a pane has not been tested at all.
    if (!CommandModel::isEnabled(command, state))
        return;
    switch (command) {
    case Command::newWindow:
        if (m_windows.newWindow)
            m_windows.newWindow();
        return;
    case Command::closeWindow: close(); return;
    // Closing the windows, and not ending the event loop directly, gives every main window its
    // closeEvent and so the chance to close its session.
    case Command::quit: QApplication::closeAllWindows(); return;
    case Command::settings:
        if (m_windows.settings)
            m_windows.settings();
        return;
    case Command::help:
        if (m_windows.help)
            m_windows.help();
        return;
    case Command::licenses:
        if (m_windows.licenses)
            m_windows.licenses();
        return;
    case Command::about:
        if (m_windows.about)
            m_windows.about();
        return;
    case Command::checkForUpdates: UpdaterModel::shared().check(); return;
    case Command::toggleSidebar: m_sidebar->setVisible(!m_sidebar->isVisible()); return;
    // The queue commands go to the application's engine and not to the session, so they are not
    // limited to this window's transfers.
    case Command::pauseAll: sendToEngine(*m_app, {QueueOperation::pauseAll, {}}); return;
    case Command::resumeAll: sendToEngine(*m_app, {QueueOperation::resumeAll, {}}); return;
    case Command::clearFinished: sendToEngine(*m_app, {QueueOperation::clearFinished, {}}); return;
    case Command::toggleLocalSide: toggleSetting(&AppSettings::singlePaneMode); return;
    case Command::toggleHiddenFiles: toggleSetting(&AppSettings::showHiddenFiles); return;
    default: break;
    }
    runOnSession(command, state);
}

// Handles the commands that concern the session as a whole. Many only set a property, and the
// visible result follows when the session reports the change. What is left falls through to the
// file actions.
void MainWindow::runOnSession(Command command, const CommandState& state)
{
    SessionModel& session = *m_session;
    // This list comes from the snapshot and holds at most two rows, which is enough for the first
    // one used below but not for acting on a whole selection.
    const QList<FileItem> selection = state.activeSelection();
    switch (command) {
    case Command::quickConnect: session.setShowQuickConnect(true); return;
    case Command::newBookmark: session.setEditingBookmark(newBookmark()); return;
    case Command::disconnect: session.disconnect(); return;
    // An empty selection gives no target, so no permissions sheet is asked for.
    case Command::permissions: session.setPermissionsTarget(selection.isEmpty() ? std::nullopt : std::optional(selection.front()));
        return;
    case Command::filterList: session.requestFilterFocus(); return;
    case Command::searchSubfolders: session.setShowSearch(true); return;
    case Command::reload:
        session.loadLocal();
        session.refresh();
        return;
    case Command::upload: session.uploadSelection(); return;
    case Command::download: session.downloadSelection(); return;
    case Command::synchronize: session.setShowSync(true); return;
    case Command::toggleFocusMode: session.setFocusMode(!session.focusMode()); return;
    case Command::toggleBottomPanel: session.setShowBottomPanel(!session.showBottomPanel()); return;
    case Command::openTerminal: session.openTerminal(); return;
    case Command::mount: session.mount(); return;
    default: break;
    }
    runFileAction(command, state);
}

// The File Actions act on the selection of the side clicked last, read when chosen.
void MainWindow::runFileAction(Command command, const CommandState& state)
{
    SessionModel& session = *m_session;
    // Safe to dereference only because commandState() always sets the session part; a state built
    // in another way would have to do the same.
    const PaneSide side = state.session->activeSide;
    // Read again without a limit. With 500 rows selected, state holds two of them, while duplicate
    // and remove have to get all 500.
    const QList<FileItem> selection = session.pane(side).selected();
    // Needs no selection, so it has to come before the test for an empty one.
    if (command == Command::newFolder) {
        session.newFolder(side);
        return;
    }
    if (selection.isEmpty())
        return;
    // Rename, quick look, edit and ZIP contents take the first selected row; duplicate and remove
    // take the whole list.
    switch (command) {
    case Command::rename: session.rename(selection.front(), side); return;
    case Command::duplicate: session.duplicate(selection, side); return;
    case Command::remove: session.remove(selection, side); return;
    case Command::quickLook: session.preview(selection.front(), side); return;
    case Command::editInEditor: session.editRemote(selection.front()); return;
    case Command::viewZipContents: session.showZipContents(selection.front(), side); return;
    default: return;
    }
}

// Each button is mapped to its command and sent through run(), so a click follows the same path as
// the menu item and waits for start-up in the same way.
void MainWindow::runToolbar(ToolbarButton button)
{
    switch (button) {
    case ToolbarButton::quickConnect: run(Command::quickConnect); return;
    case ToolbarButton::upload: run(Command::upload); return;
    case ToolbarButton::download: run(Command::download); return;
    case ToolbarButton::synchronize: run(Command::synchronize); return;
    case ToolbarButton::terminal: run(Command::openTerminal); return;
    case ToolbarButton::localSide: run(Command::toggleLocalSide); return;
    case ToolbarButton::focus: run(Command::toggleFocusMode); return;
    case ToolbarButton::disconnect: run(Command::disconnect); return;
    }
}

// The member pointer picks the flag to flip, so one method serves every boolean setting. The
// change is made on a full copy, which keeps the other settings, and the window updates when
// settingsChanged arrives.
void MainWindow::toggleSetting(bool AppSettings::*field)
{
    AppSettings settings = m_app->settings();
    settings.*field = !(settings.*field);
    m_app->setSettings(settings);
}

void MainWindow::handle(const QStringList& urls)
{
    for (const QString& url : urls)
        m_session->handle(QUrl(url));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The session is closed as soon as the window is. The destructor closes it as well, which
    // covers a window deleted without a close event.
    m_session->close();
    QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The banner is in no layout, so it has to be centred again after each change of size. The
    // resize() in the constructor comes before the banner exists, but Qt holds that event back
    // until the window is shown.
    placeActivityBanner();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A show event can come more than once and from several windows, all of which share this one
    // updater, hence the call that is meant to be repeated.
    UpdaterModel::shared().startOnce();
}

void MainWindow::placeActivityBanner()
{
    // The size is asked for each time because it changes with the text. In a detail area of 1010
    // by 700, a banner of 420 by 160 is placed at x 295 and y 270.
    const QSize size = m_activityBanner->sizeHint();
    m_activityBanner->setGeometry(QRect(QPoint((m_detail->width() - size.width()) / 2,
                                               (m_detail->height() - size.height()) / 2),
                                        size));
    // The banner shares its parent with the content stack, so it is lifted above it in case a
    // sibling has come to the front.
    m_activityBanner->raise();
}

} // namespace pemo
