#pragma once

// A file pane of the browser window: its header (title, filter, up, editable path, reload),
// its file table and its footer, and for the server pane the panel it shows instead while not
// connected. The pane follows the window's session and acts on it; its context menu runs the
// menu bar's commands through the window where one does the same.

#include <QWidget>

#include <functional>
#include <memory>

#include "Command.hpp"
#include "MenuEntry.hpp"
#include "PaneSide.hpp"
#include "Panes/PaneMenus.hpp"
#include "Panes/PaneTexts.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pemo {

class FileTableView;
class PaneState;
class SessionModel;

class PaneHeader final : public QWidget {
    Q_OBJECT

public:
    explicit PaneHeader(QWidget* parent = nullptr);

    void setTitle(const QString& title, const QString& symbol);
    void setActive(bool active);
    // A new path replaces what was typed into the path field, unless it is being typed there now.
    void setPath(const QString& path);
    void setFilter(const QString& filter);
    void focusFilter();

    QLineEdit* filterField() const { return m_filter; }
    QLineEdit* pathField() const { return m_path; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* reloadButton() const { return m_reload; }
    QLabel* titleLabel() const { return m_title; }

Q_SIGNALS:
    void filterEdited(const QString& text);
    void pathSubmitted(const QString& text);
    void upClicked();
    void reloadClicked();

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLineEdit* m_filter = nullptr;
    QAction* m_clear = nullptr;
    QToolButton* m_up = nullptr;
    QLineEdit* m_path = nullptr;
    QToolButton* m_reload = nullptr;
    QString m_shownPath;
    bool m_hasPath = false;
};

class PaneFooter final : public QWidget {
    Q_OBJECT

public:
    explicit PaneFooter(QWidget* parent = nullptr);

    // `selected` items with `selectedBytes` in their files.
    void setCounts(qsizetype total, qsizetype visible, qsizetype selected, qint64 selectedBytes);
    // The count, and after a middle dot the selection, as shown.
    QString text() const;

private:
    QLabel* m_count = nullptr;
    QLabel* m_dot = nullptr;
    QLabel* m_selection = nullptr;
};

// The server pane's content while it is not connected.
class RemotePanelView final : public QWidget {
    Q_OBJECT

public:
    explicit RemotePanelView(QWidget* parent = nullptr);

    void setPanel(const PaneTexts::RemotePanel& panel);
    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }
    QList<QPushButton*> buttons() const { return m_buttons; }

Q_SIGNALS:
    void chosen(pemo::PaneTexts::RemotePanel::Button button);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_description = nullptr;
    QWidget* m_buttonRow = nullptr;
    QList<QPushButton*> m_buttons;
};

class FilePane final : public QWidget {
    Q_OBJECT

public:
    // `runCommand` chooses a menu bar command as the window does.
    FilePane(PaneSide side, std::shared_ptr<SessionModel> session, FileTableView* table,
             std::function<void(Command)> runCommand, QWidget* parent = nullptr);

    PaneSide side() const { return m_side; }
    PaneHeader* header() const { return m_header; }
    PaneFooter* footer() const { return m_footer; }
    FileTableView* table() const { return m_table; }
    // The server pane's panel; null for the local pane.
    RemotePanelView* panel() const { return m_panel; }
    // The busy sign shown while the server pane lists; null on the local side.
    QProgressBar* loadingIndicator() const { return m_loading; }
    // The context menu for the current selection.
    QList<MenuEntry> menu();
    // What a chosen menu entry asks for.
    void handle(const PaneRequest& request);
    // The double-click, Alt+Down and the menu's Open.
    void open(const FileItem& item);

private:
    void followSession();
    void showHeader();
    void showFooter();
    void showStatus();
    void goUp();
    void reload();
    void submitPath(const QString& text);
    void acceptDrops();

    const PaneSide m_side;
    const std::shared_ptr<SessionModel> m_session;
    PaneState& m_pane; // the session's pane of this side
    FileTableView* const m_table;
    const std::function<void(Command)> m_runCommand;
    PaneHeader* m_header = nullptr;
    PaneFooter* m_footer = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_content = nullptr;
    RemotePanelView* m_panel = nullptr;
    QProgressBar* m_loading = nullptr;
};

} // namespace pemo
