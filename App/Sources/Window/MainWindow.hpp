#pragma once

// A browser window: the sidebar beside the detail column (pending-synchronisation banner,
// the two file panes over the queue and log panel, or the focus view), the activity banner
// over it, the toolbar and the window's own menu bar. It holds no rules of its own: titles,
// enabled states and menus come from MainWindowRules and CommandModel.

#include <QHash>
#include <QMainWindow>

#include <memory>

#include "Window/AppWindows.hpp"
#include "Window/CommandModel.hpp"
#include "Window/MainWindowRules.hpp"

class QAction;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace pemo {

class ActivityBanner;
class EncryptionBadge;
class AppState;
class FilePane;
class FileTableModel;
class FileTableView;
class SearchSheet;
class SessionModel;
class SheetPresenter;
class SyncSheet;
class ZipListingSheet;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(std::shared_ptr<AppState> app, AppWindows windows, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's own session, made with the window and closed with it.
    SessionModel& session() const { return *m_session; }

    // Links of the application's scheme opened with this window in front.
    void handle(const QStringList& urls);

    // The window's places, for the views that fill them.
    QWidget* sidebar() const { return m_sidebar; }
    QWidget* pendingSyncBanner() const { return m_pendingBanner; }
    // The synchronisation, search and ZIP listing sheets, while shown.
    SyncSheet* syncSheet() const;
    SearchSheet* searchSheet() const;
    ZipListingSheet* zipSheet() const;
    QWidget* bottomPanel() const { return m_bottomPanel; }
    QWidget* focusView() const { return m_focusView; }
    ActivityBanner* activityBanner() const { return m_activityBanner; }
    EncryptionBadge* encryptionBadge() const { return m_badge; }
    FileTableView* localTable() const { return m_localTable; }
    FileTableView* remoteTable() const { return m_remoteTable; }
    FilePane* localPane() const { return m_localPane; }
    FilePane* remotePane() const { return m_remotePane; }

    QString subtitle() const { return m_subtitle; }
    // The current state of the menu's rules; chosen commands read it again.
    // With `forDisplay`, the selections hold only their first two items: enough for every
    // title and enabled state, and quick with a hundred thousand selected.
    CommandState commandState(bool forDisplay = false) const;
    // Chooses the command as its menu item would: nothing when it is disabled now.
    void run(Command command);
    // The menu action and the toolbar action of a command or button.
    QAction* action(Command command) const { return m_actions.value(command); }
    QAction* action(ToolbarButton button) const { return m_toolbarActions.value(button); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void buildMenus();
    void buildToolbar();
    void followSession();
    void runOnSession(Command command, const CommandState& state);
    void runFileAction(Command command, const CommandState& state);
    void followSheets();
    void presentSheets();
    // Applies the current titles, enabled states and the layout's visible parts.
    void refresh();
    void runToolbar(ToolbarButton button);
    void placeActivityBanner();
    void toggleSetting(bool AppSettings::*field);

    std::shared_ptr<AppState> m_app;
    AppWindows m_windows;
    std::shared_ptr<SessionModel> m_session;
    SheetPresenter* m_alert = nullptr;
    // In the order they are looked at: a sheet that opens later comes to the front.
    QList<SheetPresenter*> m_sheets;
    SheetPresenter* m_sync = nullptr;
    SheetPresenter* m_search = nullptr;
    SheetPresenter* m_zip = nullptr;

    QSplitter* m_columns = nullptr;
    QWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_normal = nullptr;
    QWidget* m_pendingBanner = nullptr;
    QSplitter* m_rows = nullptr;
    QSplitter* m_panes = nullptr;
    FilePane* m_localPane = nullptr;
    FilePane* m_remotePane = nullptr;
    QWidget* m_bottomPanel = nullptr;
    QWidget* m_focusView = nullptr;
    ActivityBanner* m_activityBanner = nullptr;
    FileTableModel* m_localModel = nullptr;
    FileTableModel* m_remoteModel = nullptr;
    FileTableView* m_localTable = nullptr;
    FileTableView* m_remoteTable = nullptr;
    QToolBar* m_toolbar = nullptr;
    EncryptionBadge* m_badge = nullptr;
    QAction* m_badgeAction = nullptr;

    QHash<Command, QAction*> m_actions;
    QHash<ToolbarButton, QAction*> m_toolbarActions;
    QString m_subtitle;
};

} // namespace pemo
