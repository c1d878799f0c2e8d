/*
 * Builds the main window and routes its commands. A splitter holds the sidebar beside a detail
 * column, whose stack contains the normal view, with two file tables above a bottom panel, and a
 * focus view. Menu actions and toolbar buttons both end in run, which checks a fresh commandState
 * before it acts. Settings are changed on AppState, and its settingsChanged signal leads back to
 * refresh, which brings titles, enabled states, toolbar buttons and the local pane in line. The
 * layout, toolbar and menus must be built before the first refresh, since it uses their widgets
 * and actions.
 */
#include "MainWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "AppState.hpp"
#include "Background.hpp"
#include "Detach.hpp"
#include "FileTableModel.hpp"
#include "Icons.hpp"
#include "L10n.hpp"
#include "PemoTableView.hpp"
#include "RememberedGeometry.hpp"
#include "Updater.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Also the basis of the first splitter sizes in buildLayout: 1240 - 230 = 1010 for the detail
// column and 780 - 200 = 580 for the file panes.
constexpr QSize defaultSize{1240, 780};
// The width has room for the sidebar at its widest and both panes at their narrowest: 320 + 2 *
// 280 = 880, which leaves 20 for the splitter handles.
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

// Wraps a table so that the pane can be hidden and sized as a whole. The table is created without
// a parent; adding it to the layout makes the wrapper its owner.
QWidget* pane(PemoTableView* table, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setAccessibleName(table->accessibleName());
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(table);
    widget->setMinimumWidth(280);
    return widget;
}

// The engine's queue operations, off the main thread; the queue views follow its snapshots.
QCoro::Task<void> onEngine(std::shared_ptr<AppState> app, void (TransferEngine::*operation)())
{
    // The lambda holds its own reference to app, so the AppState outlives the operation even if
    // the window closes meanwhile.
    auto work = background({}, [app, operation](std::stop_token) { (app->engine().*operation)(); });
    co_await std::move(work);
}

} // namespace

MainWindow::MainWindow(std::shared_ptr<AppState> app, AppWindows windows, QWidget* parent)
    : QMainWindow(parent), m_app(std::move(app)), m_windows(std::move(windows))
{
    // The window deletes itself when closed, so it must be created with new and nobody may keep a
    // plain pointer to it beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(smallestSize);
    resize(defaultSize);
    // Creates the widgets that refresh and resizeEvent use without a null check. The resize()
    // above does no harm before this, because Qt holds back the resize event of a hidden widget
    // until it is shown.
    buildLayout();
    buildToolbar();
    buildMenus();
    connect(m_app.get(), &AppState::settingsChanged, this, &MainWindow::refresh);
    refresh();
    rememberWindowFrame(this, u"main"_s);
}

MainWindow::~MainWindow() = default;

// A widget created with a QSplitter as its parent becomes the next section of it. The order of
// creation here thus decides the order on screen and the indexes passed to setStretchFactor and
// setSizes.
void MainWindow::buildLayout()
{
    m_columns = new QSplitter(Qt::Horizontal, this);
    m_columns->setChildrenCollapsible(false);
    m_sidebar = place(L(u"Seitenleiste"_s, u"Sidebar"_s), m_columns);
    m_sidebar->setMinimumWidth(190);
    m_sidebar->setMaximumWidth(320);

    m_detail = new QWidget(m_columns);
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_content = new QStackedWidget(m_detail);
    detailLayout->addWidget(m_content);

    auto* normal = new QWidget(m_content);
    auto* rows = new QVBoxLayout(normal);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_pendingBanner = place(L(u"Ausstehende Synchronisationen"_s, u"Pending synchronizations"_s), normal);
    rows->addWidget(m_pendingBanner);

    m_rows = new QSplitter(Qt::Vertical, normal);
    m_rows->setChildrenCollapsible(false);
    rows->addWidget(m_rows, 1);
    m_panes = new QSplitter(Qt::Horizontal, m_rows);
    m_panes->setChildrenCollapsible(false);
    m_panes->setMinimumHeight(220);
    // Both models get the same ID, which marks the two panes as belonging together; another window
    // draws a different one.
    const QUuid sessionID = QUuid::createUuid();
    m_localModel = new FileTableModel(PaneSide::local, sessionID, this);
    m_remoteModel = new FileTableModel(PaneSide::remote, sessionID, this);
    m_localTable = new PemoTableView(m_localModel, L(u"Lokale Dateien"_s, u"Local files"_s));
    m_remoteTable = new PemoTableView(m_remoteModel, L(u"Dateien auf dem Server"_s, u"Files on the server"_s));
    m_localPane = pane(m_localTable, m_panes);
    m_remotePane = pane(m_remoteTable, m_panes);
    m_panes->setStretchFactor(0, 1);
    m_panes->setStretchFactor(1, 1);
    m_bottomPanel = place(L(u"Warteschlange und Protokoll"_s, u"Queue and log"_s), m_rows);
    m_bottomPanel->setMinimumHeight(110);
    // Extra height goes to the file panes, while the bottom panel keeps its own when the window
    // grows.
    m_rows->setStretchFactor(0, 1);
    m_rows->setStretchFactor(1, 0);
    m_rows->setSizes({defaultSize.height() - 200, 200});
    // The first page added to a stack becomes the current one, so the window starts with the
    // normal view.
    m_content->addWidget(normal);

    m_focusView = place(L(u"Fokus-Modus"_s, u"Focus mode"_s), m_content);
    m_content->addWidget(m_focusView);

    // As with the rows, a wider window gives its extra width to the detail column and not to the
    // sidebar.
    m_columns->setStretchFactor(0, 0);
    m_columns->setStretchFactor(1, 1);
    m_columns->setSizes({230, defaultSize.width() - 230});
    setCentralWidget(m_columns);

    // Over the detail column, centred, while an upload or download is being prepared.
    m_activityBanner = new QWidget(m_detail);
    // A plain child widget paints no background, so the file tables would show through the banner.
    m_activityBanner->setAutoFillBackground(true);
    m_activityBanner->setAccessibleName(L(u"Aktivität"_s, u"Activity"_s));
    auto* bannerLayout = new QHBoxLayout(m_activityBanner);
    m_activityText = new QLabel(m_activityBanner);
    m_activityText->setTextFormat(Qt::PlainText);
    bannerLayout->addWidget(m_activityText);
    auto* cancel = new QPushButton(L(u"Abbrechen"_s, u"Cancel"_s), m_activityBanner);
    cancel->setAccessibleName(cancel->text());
    bannerLayout->addWidget(cancel);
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
    // Asks for the connected state to create the actions once; refresh later picks from them. It
    // looks an action up without a null check, so a button that it may receive has to be in this
    // list.
    for (const ToolbarItem& item : MainWindowRules::toolbar({.connection = WindowConnection::connected})) {
        QAction* action = m_toolbar->addAction(symbolIcon(item.symbol), item.title);
        const ToolbarButton button = item.button;
        connect(action, &QAction::triggered, this, [this, button] { runToolbar(button); });
        m_toolbarActions.insert(button, action);
    }
}

// Builds the menus once, and refresh then changes only titles and enabled states. m_actions keeps
// one action per command, so a command listed in two menus would have just the later one updated.
void MainWindow::buildMenus()
{
    const CommandState state = commandState();
    for (const CommandMenu& menu : CommandModel::menus(state)) {
        QMenu* qmenu = menuBar()->addMenu(menu.title);
        for (const CommandItem& item : menu.items) {
            if (item.kind == CommandItem::Kind::separator) {
                qmenu->addSeparator();
                continue;
            }
            QAction* action = qmenu->addAction(item.title);
            QList<QKeySequence> keys;
            // PortableText reads the key names in Qt's fixed notation, independent of the language
            // and platform of the user.
            for (const QString& key : item.shortcuts)
                keys.append(QKeySequence::fromString(key, QKeySequence::PortableText));
            action->setShortcuts(keys);
            action->setShortcutContext(Qt::WindowShortcut);
            const Command command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { run(command); });
            m_actions.insert(command, action);
        }
        // Titles and enabled states follow the moment the menu opens as well.
        connect(qmenu, &QMenu::aboutToShow, this, &MainWindow::refresh);
    }
}

CommandState MainWindow::commandState() const
{
    CommandState state;
    state.settings = m_app->settings();
    state.updatesConfigured = UpdaterModel::shared().hasController();
    return state;
}

// Runs after construction, on a settings change and whenever a menu is about to open. It derives
// everything from one CommandState, so menus, toolbar and panes agree with each other.
void MainWindow::refresh()
{
    const CommandState state = commandState();
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        it.value()->setText(CommandModel::title(it.key(), state));
        it.value()->setEnabled(CommandModel::isEnabled(it.key(), state));
    }

    const ToolbarState toolbar{.singlePaneMode = state.settings.singlePaneMode};
    // Hides all buttons first, so that those missing from the list for the present state stay
    // hidden; the loop below shows the others again.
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

    const std::optional<Bookmark> bookmark;
    m_subtitle = MainWindowRules::subtitle(bookmark, WindowConnection::disconnected);
    setWindowTitle(MainWindowRules::title(bookmark) + u" — "_s + m_subtitle);

    m_localPane->setVisible(!state.settings.singlePaneMode);
}

// Checks again whether the command is enabled, because an action may have been enabled by an older
// refresh and toolbar buttons arrive here without a check of their own.
void MainWindow::run(Command command)
{
    const CommandState state = commandState();
    if (!CommandModel::isEnabled(command, state))
        return;
    switch (command) {
    case Command::newWindow:
        // The window callbacks are optional; without one the command does nothing.
        if (m_windows.newWindow)
            m_windows.newWindow();
        return;
    case Command::closeWindow: close(); return;
    // Sends each window a close event, which a window can refuse, instead of ending the event loop
    // directly.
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
    // The engine call runs in the background through onEngine, and run returns without waiting for
    // it.
    case Command::pauseAll: detach(onEngine(m_app, &TransferEngine::pauseAll), {}); return;
    case Command::resumeAll: detach(onEngine(m_app, &TransferEngine::resumeAll), {}); return;
    case Command::clearFinished: detach(onEngine(m_app, &TransferEngine::clearFinished), {}); return;
    // Changes just the stored setting; the pane itself is shown or hidden by refresh.
    case Command::toggleLocalSide: toggleSetting(&AppSettings::singlePaneMode); return;
    case Command::toggleHiddenFiles: toggleSetting(&AppSettings::showHiddenFiles); return;
    default: break;
    }
    // The rest act on the window's session.
    if (!state.session)
        return;
}

// Translates a button into its command and leaves the rest to run, so both ways share one check.
// The switch has no default, which lets the compiler warn about a button that was forgotten.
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

// Takes a pointer to the member, so one function serves any yes-or-no setting. It flips the field
// in a copy and hands the whole copy back, which leaves the other settings as they were.
void MainWindow::toggleSetting(bool AppSettings::*field)
{
    AppSettings settings = m_app->settings();
    settings.*field = !(settings.*field);
    m_app->setSettings(settings);
}

void MainWindow::handle(const QStringList& urls)
{
    Q_UNUSED(urls);
}

// The banner belongs to no layout, so nothing else moves it when the window changes size.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    placeActivityBanner();
}

// A window can be shown several times and there can be several windows, so the call here has to
// tolerate repetition.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    UpdaterModel::shared().startOnce();
}

// Centres the banner at its preferred size. In a detail column 1010 wide, a banner of 300 starts
// at (1010 - 300) / 2 = 355. Raising it keeps it above the stacked content, its sibling.
void MainWindow::placeActivityBanner()
{
    const QSize size = m_activityBanner->sizeHint();
    m_activityBanner->setGeometry(QRect(QPoint((m_detail->width() - size.width()) / 2,
                                               (m_detail->height() - size.height()) / 2),
                                        size));
    m_activityBanner->raise();
}

} // namespace pemo
